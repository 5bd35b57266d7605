// SPDX-License-Identifier: Apache-2.0
#include "tests/support/emu_ubi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flash/ubi/ubi_platform.h"

namespace {

// Keeps an emulated UBI layer in memory and answers the platform calls from it. Tests set up
// attachments, volumes and errno faults in one shared state; the platform functions then look up a
// volume by name, open its node and map the descriptor to the volume's key. An update must be
// started on an open descriptor before writes are accepted, and the written bytes gather in
// `pending` until the announced size is reached.
struct EmuUbiState {
  std::map<int, int> attached;
  int query_errno = 0;
  int lookup_errno = 0;
  std::map<std::pair<int, int>, EmuUbiVolume> volumes;
  std::map<int, std::pair<int, int>> open;  // descriptor -> volume
};

EmuUbiState& state() {
  static EmuUbiState s;
  return s;
}

}  // namespace

std::map<int, int>& emu_ubi_attached() { return state().attached; }
int& emu_ubi_query_errno() { return state().query_errno; }

// Descriptors a test left open are real ones, so they are closed before the map that lists them is
// dropped. Volume pointers and references obtained earlier dangle after this.
void emu_ubi_reset() {
  for (const auto& [fd, key] : state().open) ::close(fd);
  state() = EmuUbiState{};
}

// Adding the same device and volume again resets the entry to defaults, faults and counters
// included. The reference stays valid while other volumes are added, since map nodes do not move.
EmuUbiVolume& emu_ubi_add_volume(int device, int volume, const std::string& name, uint64_t bytes) {
  EmuUbiVolume& v = state().volumes[{device, volume}];
  v = EmuUbiVolume{};
  v.device = device;
  v.volume = volume;
  v.name = name;
  v.bytes = bytes;
  return v;
}

EmuUbiVolume* emu_ubi_volume(int device, int volume) {
  auto it = state().volumes.find({device, volume});
  return it == state().volumes.end() ? nullptr : &it->second;
}

int& emu_ubi_lookup_errno() { return state().lookup_errno; }
int emu_ubi_open_descriptors() { return static_cast<int>(state().open.size()); }

namespace {

// Null for a descriptor that is not listed as open, which the callers report as EBADF.
EmuUbiVolume* volume_of(int fd) {
  auto it = state().open.find(fd);
  return it == state().open.end() ? nullptr : emu_ubi_volume(it->second.first, it->second.second);
}

int fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

// On failure `out` is left untouched. The map is ordered by device and volume, so of two volumes
// with the same name the lower number is found.
int ubi_platform_find_volume(int device, const char* name, UbiVolumeFacts* out) {
  if (state().lookup_errno != 0) return fail(state().lookup_errno);
  for (const auto& [key, v] : state().volumes) {
    if (v.device != device || v.name != name) continue;
    out->volume = v.volume;
    out->bytes = v.bytes;
    std::snprintf(out->node, sizeof out->node, "/dev/ubi%d_%d", v.device, v.volume);
    return 0;
  }
  return fail(ENOENT);
}

int ubi_platform_open_volume(const char* node) {
  int device = 0, volume = 0;
  if (std::sscanf(node, "/dev/ubi%d_%d", &device, &volume) != 2) return fail(ENOENT);
  EmuUbiVolume* v = emu_ubi_volume(device, volume);
  if (v == nullptr) return fail(ENOENT);
  if (v->open_errno != 0) return fail(v->open_errno);
  // /dev/null gives a real descriptor number that nothing else in the process shares; the data
  // itself never goes through it.
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  v->opens += 1;
  state().open[fd] = {device, volume};
  return fd;
}

int ubi_platform_start_update(int fd, int64_t bytes) {
  EmuUbiVolume* v = volume_of(fd);
  if (v == nullptr) return fail(EBADF);
  // Counted before the fault and the size check, so refused updates show in the count too.
  v->updates += 1;
  if (v->update_errno != 0) return fail(v->update_errno);
  if (bytes < 0 || uint64_t(bytes) > v->bytes) return fail(EINVAL);
  v->updating = true;
  v->announced = uint64_t(bytes);
  v->pending.clear();
  // With nothing announced no write would ever complete the update, so it finishes here and leaves
  // the volume empty.
  if (bytes == 0) {
    v->contents.clear();
    v->updating = false;
  }
  return 0;
}

ssize_t ubi_platform_write(int fd, const void* data, size_t length) {
  EmuUbiVolume* v = volume_of(fd);
  if (v == nullptr) return fail(EBADF);
  if (!v->updating) return fail(EPERM);
  // Checked before the bytes are taken, so one write may cross the limit: with a limit of 100, a
  // first write of 150 into an update of 200 is taken whole and the next one fails.
  if (v->pending.size() >= v->fail_after_bytes) return fail(EIO);
  const size_t room = size_t(v->announced - v->pending.size());
  if (room == 0) return fail(ENOSPC);
  // Takes no more than was announced: with 100 announced and 80 pending, a write of 50 returns 20.
  const size_t take = length < room ? length : room;
  const auto* bytes = static_cast<const uint8_t*>(data);
  v->pending.insert(v->pending.end(), bytes, bytes + take);
  if (v->pending.size() == v->announced) {
    v->contents = v->pending;
    v->updating = false;
  }
  return static_cast<ssize_t>(take);
}

int ubi_platform_close(int fd) {
  if (state().open.erase(fd) == 0) return fail(EBADF);
  return ::close(fd);
}

int ubi_platform_attached_device(int mtd_number) {
  const EmuUbiState& s = state();
  // The injected error comes first, so it also hides a partition that is attached.
  if (s.query_errno != 0) {
    errno = s.query_errno;
    return -1;
  }
  const auto it = s.attached.find(mtd_number);
  if (it == s.attached.end()) {
    errno = ENOENT;
    return -1;
  }
  return it->second;
}
