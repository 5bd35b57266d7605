// SPDX-License-Identifier: Apache-2.0
#include "cli/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/texts.h"
#include "common/number.h"
#include "common/report.h"
#include "common/unique_fd.h"
#include "flash/mtd/stop_request.h"

namespace {

// The keypad driver reads these as commands; the texts carry no newline.
constexpr const char* kWatchdogPing = "0";
constexpr const char* kWatchdogArmReboot = "201";
constexpr const char* kWatchdogReboot = "1";
constexpr const char* kBacklightOff = "0";

// The driver needs a moment between commands; the final wait only has to
// outlast the restart, which the driver carries out on its own.
constexpr unsigned kSettleSeconds = 1;
constexpr useconds_t kCommandGapMicros = 500000;
constexpr unsigned kRestartWaitSeconds = 60000;

// The largest id the kernel hands out (PID_MAX_LIMIT). A larger value
// cannot name a process, and truncating it to pid_t could turn it into 0
// or -1, which kill() reads as "our own group" or "everyone".
constexpr long kPidMax = 4194304;

// The id named by the leading digits of a /proc entry, or 0 when the name
// does not begin with a digit or its value cannot be a process id.
pid_t proc_entry_pid(const char* name) {
  if (name[0] < '0' || name[0] > '9') return 0;
  uint64_t value = 0;
  if (bk_read_digits(name, false, kPidMax, &value) != BkDigits::kRead) return 0;
  return static_cast<pid_t>(value);
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_earlier[sizeof kStopSignals / sizeof kStopSignals[0]];
bool g_caught[sizeof kStopSignals / sizeof kStopSignals[0]];

void on_stop_signal(int signal_number) { flash_request_stop(signal_number); }

}  // namespace

void stop_signals_catch() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // A write to the device that the signal interrupts goes on: the stop
  // waits for the chunk's end.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    g_caught[i] = false;
    if (::sigaction(kStopSignals[i], nullptr, &g_earlier[i]) != 0 || g_earlier[i].sa_handler == SIG_IGN) continue;
    g_caught[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

void stop_signals_restore() {
  for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    if (g_caught[i]) ::sigaction(kStopSignals[i], &g_earlier[i], nullptr);
    g_caught[i] = false;
  }
}

int proc_write_text(const char* path, const char* text) {
  UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return BK_EIO;
  // The driver acts on the text as it arrives; a short write has no remedy.
  if (::write(fd.get(), text, std::strlen(text)) < 0) {
  }
  return 0;
}

int watchdog_write(const char* text) {
  proc_write_text(PROC_WATCHDOG_PATH, text);
  return 0;
}

int backlight_write(const char* text) {
  proc_write_text(PROC_BACKLIGHT_PATH, text);
  return 0;
}

int kill_other_processes() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return BK_FAILED;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = proc_entry_pid(entry->d_name);
    if (pid == 0 || pid == 1 || pid == self) continue;
    // SIGKILL does the work; SIGTERM follows for whatever can still hear it.
    ::kill(pid, SIGKILL);
    ::kill(pid, SIGTERM);
  }
  ::closedir(dir);
  return 0;
}

int stop_other_processes() {
  // The watchdog is fed around each pass so that it does not fire while
  // the device is being emptied; the second pass catches what the first
  // one's victims had started.
  ::sync();
  ::sleep(kSettleSeconds);
  watchdog_write(kWatchdogPing);
  kill_other_processes();
  watchdog_write(kWatchdogPing);
  kill_other_processes();
  watchdog_write(kWatchdogPing);
  ::sync();
  ::sleep(kSettleSeconds);
  return 0;
}

int keep_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() hands out the lowest free number, which is this one.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return BK_ERRNO;
    if (null != fd) {
      ::close(null);
      return BK_ERRNO;
    }
  }
  return BK_OK;
}

int daemonize() {
  // The file-creation mask stays as the user set it: under umask 077 the
  // extracted and simulation files must not become writable for everyone
  // (anyone could then alter firmware before it is flashed).
  ::setsid();  // fails when already a group leader; the fork below fixes that
  // Whatever is still buffered belongs to the run so far; without this the
  // copy would print it a second time.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) {
    // The only message of this module: a run that never happened must not
    // end like a successful one.
    bk_report(CLI_MSG_FORK_FAILED);
    std::exit(1);
  }
  if (pid > 0) ::_exit(0);
  ::setsid();
  return 0;
}

void finish_and_reboot() {
  // Whatever the run printed must be out before the device goes down.
  std::fflush(stdout);
  ::sync();
  ::sleep(kSettleSeconds);
  backlight_write(kBacklightOff);
  ::usleep(kCommandGapMicros);
  watchdog_write(kWatchdogArmReboot);
  ::usleep(kCommandGapMicros);
  watchdog_write(kWatchdogReboot);
  ::sleep(kRestartWaitSeconds);
  std::exit(0);
}
