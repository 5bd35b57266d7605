// SPDX-License-Identifier: Apache-2.0
#include "trust/chunk_ahead.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/heap_buffer.h"
#include "common/whole_io.h"

struct ChunkAhead {
  int fd = -1;
  bool stream = false;
  const ChunkDigests* digests = nullptr;
  uint64_t count = 0;  // chunks of the image
  // Plain pthread locking: the C++ wrappers would bring their exceptions
  // (std::system_error and its strings) into the device binary.
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  // The reader may fill chunk i only while i < wanted + TRUST_AHEAD_CHUNKS;
  // it holds chunk i in slot i % TRUST_AHEAD_CHUNKS.
  uint64_t wanted = 0;  // the next chunk the taker may ask for
  struct Slot {
    uint64_t index = UINT64_MAX;
    uint32_t length = 0;
    int error = 0;  // 0: matched its digest
  } slots[TRUST_AHEAD_CHUNKS];
  uint64_t next = 0;   // the next chunk the reader reads
  bool finished = false;  // the reader has ended (the image's end, or a failure)
  int finish_error = 0;
  bool stop = false;
  HeapBuffer buffers{size_t(TRUST_AHEAD_CHUNKS) * TRUST_CHUNK_SIZE};
  pthread_t thread{};
};

namespace {

// Holds the lock for a scope.
struct Locked {
  explicit Locked(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Locked() { pthread_mutex_unlock(m_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  pthread_mutex_t* m_;
};

ssize_t read_chunk(ChunkAhead* a, uint64_t index, uint8_t* data, uint32_t length) {
  return a->stream ? bk_read_full(a->fd, data, length) : bk_pread_full(a->fd, data, length, index * TRUST_CHUNK_SIZE);
}

void* run(void* arg) {
  auto* a = static_cast<ChunkAhead*>(arg);
  // Signals are the installation's to take (a stop request at a chunk
  // boundary), never this thread's.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    uint64_t index;
    {
      Locked hold(&a->lock);
      while (!a->stop && a->next >= a->wanted + TRUST_AHEAD_CHUNKS) pthread_cond_wait(&a->changed, &a->lock);
      if (a->stop || a->next >= a->count) {
        a->finished = true;
        pthread_cond_broadcast(&a->changed);
        return nullptr;
      }
      index = a->next;
    }
    // Reading and hashing happen outside the lock: that is the overlap.
    uint8_t* data = a->buffers.data() + (index % TRUST_AHEAD_CHUNKS) * TRUST_CHUNK_SIZE;
    const uint32_t length = trust_chunk_length(a->digests->image_size, index);
    const ssize_t got = read_chunk(a, index, data, length);
    int error = 0;
    if (got < 0) {
      error = errno != 0 ? errno : EIO;
    } else if (!trust_chunk_matches(*a->digests, index, data, static_cast<size_t>(got))) {
      error = EBADMSG;
    }
    Locked hold(&a->lock);
    a->slots[index % TRUST_AHEAD_CHUNKS] = {index, length, error};
    a->next = index + 1;
    pthread_cond_broadcast(&a->changed);
    if (error != 0) {
      // Nothing after a failed chunk is read: the run stops there.
      a->finished = true;
      a->finish_error = error;
      return nullptr;
    }
  }
}

}  // namespace

ChunkAhead* trust_ahead_start(int fd, bool stream, const ChunkDigests* digests, uint64_t first) {
  auto* a = new (std::nothrow) ChunkAhead;
  if (a == nullptr) return nullptr;
  a->fd = fd;
  a->stream = stream;
  a->digests = digests;
  a->count = trust_chunk_count(digests->image_size);
  a->wanted = first;
  a->next = first;
  // A thread that cannot be started (no resources) leaves the reads to the
  // caller, as without one.
  if (!a->buffers || ::pthread_create(&a->thread, nullptr, run, a) != 0) {
    delete a;
    return nullptr;
  }
  return a;
}

ssize_t trust_ahead_take(ChunkAhead* a, uint64_t index, uint8_t* out) {
  Locked hold(&a->lock);
  if (index < a->wanted) {
    errno = ESPIPE;
    return -1;
  }
  a->wanted = index;  // the chunks before it are given up
  pthread_cond_broadcast(&a->changed);
  ChunkAhead::Slot& slot = a->slots[index % TRUST_AHEAD_CHUNKS];
  while (slot.index != index && !a->finished) pthread_cond_wait(&a->changed, &a->lock);
  if (slot.index != index) {
    errno = a->finish_error != 0 ? a->finish_error : EIO;
    return -1;
  }
  if (slot.error != 0) {
    errno = slot.error;
    return -1;
  }
  // The reader does not touch this slot until wanted moves past index.
  std::memcpy(out, a->buffers.data() + (index % TRUST_AHEAD_CHUNKS) * TRUST_CHUNK_SIZE, slot.length);
  a->wanted = index + 1;
  pthread_cond_broadcast(&a->changed);
  return static_cast<ssize_t>(slot.length);
}

void trust_ahead_stop(ChunkAhead* a) {
  if (a == nullptr) return;
  {
    Locked hold(&a->lock);
    a->stop = true;
    pthread_cond_broadcast(&a->changed);
  }
  ::pthread_join(a->thread, nullptr);
  delete a;
}
