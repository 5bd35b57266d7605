// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/whole_io.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"

namespace {

// The temporary file's name for the signal handler: make interrupts a
// build with Ctrl-C or stops it with SIGTERM, and the half-written file
// must not stay behind. A fixed buffer, because the handler may only call
// async-signal-safe functions (unlink, signal, raise).
char g_pending[4096];

void remove_pending_and_die(int sig) {
  if (g_pending[0] != '\0') unlink(g_pending);
  signal(sig, SIG_DFL);
  raise(sig);
}

void watch_signals(const std::string& temp_path) {
  if (temp_path.size() >= sizeof g_pending) return;  // too long to guard; mkstemp would have refused it anyway
  std::memcpy(g_pending, temp_path.c_str(), temp_path.size() + 1);
  struct sigaction sa {};
  sa.sa_handler = remove_pending_and_die;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void unwatch_signals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  g_pending[0] = '\0';
}

std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What open(path, O_CREAT, 0666) would have given: mkstemp's 0600 would
// make images unreadable to the rest of the build.
mode_t created_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The rename at the end replaces whatever stands at the final name. That
// is meant for an older image (or a symbolic link, which is replaced, not
// followed), never for a directory, a device or a pipe: as root, -o
// /dev/null would swap the host's /dev/null for an image. Prints one line
// and returns false for such a name.
bool replaceable(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return true;  // nothing there (or nothing we may see)
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) st.st_mode = 0;
  if (S_ISREG(st.st_mode)) return true;
  mkrom_error(MKROM_MSG_OUTPUT_RENAME, path.c_str(),
              S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : MKROM_REASON_NOT_REGULAR);
  return false;
}

}  // namespace

bool mkrom_output_open(const std::string& path, OutputFile* out) {
  out->path = path;
  if (!replaceable(path)) return false;
  std::string dir = directory_of(path);
  std::string temp = dir + "/.mkrom-XXXXXX";
  // Signals stay blocked between creating the file and registering its name.
  sigset_t block, saved;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &saved);
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    mkrom_error(MKROM_MSG_TEMP_CREATE, dir.c_str(), std::strerror(err));
    return false;
  }
  out->fd.reset(fd);
  out->temp_path = temp;
  watch_signals(temp);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return true;
}

bool mkrom_output_write(OutputFile* out, uint64_t position, const void* data, size_t length) {
  if (bk_pwrite_all(out->fd.get(), data, length, position)) return true;
  // ENOSPC also when the medium took nothing.
  mkrom_error(MKROM_MSG_OUTPUT_WRITE, out->path.c_str(), std::strerror(errno));
  return false;
}

bool mkrom_output_read(OutputFile* out, uint64_t position, void* data, size_t length) {
  if (bk_pread_all(out->fd.get(), data, length, position)) return true;
  // The file was just written: EIO for a file cut short from outside.
  mkrom_error(MKROM_MSG_OUTPUT_READ, out->path.c_str(), std::strerror(errno));
  return false;
}

bool mkrom_output_commit(OutputFile* out) {
  if (fchmod(out->fd.get(), created_file_mode()) != 0 || close(out->fd.release()) != 0) {
    mkrom_error(MKROM_MSG_OUTPUT_WRITE, out->path.c_str(), std::strerror(errno));
    mkrom_output_abandon(out);
    return false;
  }
  // Checked again: the build may have taken minutes.
  if (!replaceable(out->path)) {
    mkrom_output_abandon(out);
    return false;
  }
  if (rename(out->temp_path.c_str(), out->path.c_str()) != 0) {
    mkrom_error(MKROM_MSG_OUTPUT_RENAME, out->path.c_str(), std::strerror(errno));
    mkrom_output_abandon(out);
    return false;
  }
  out->temp_path.clear();
  unwatch_signals();
  return true;
}

void mkrom_output_abandon(OutputFile* out) {
  out->fd.reset();
  if (!out->temp_path.empty()) {
    unlink(out->temp_path.c_str());
    out->temp_path.clear();
  }
  unwatch_signals();
}
