// SPDX-License-Identifier: Apache-2.0
#include "tests/cli/process_sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxSleepers = 8;
constexpr int kMaxOrphans = 8;
constexpr int kMaxEvents = 64;
constexpr int kMaxListing = 8;

// The report lives in a shared anonymous mapping: the init and the body
// write it, the test process reads it after they are gone.
struct SharedReport {
  int unavailable;
  // Text sits in fixed arrays because a std::string's heap storage would be private to the process
  // that wrote it.
  char message[256];
  int body_ran;
  int body_pid;
  int body_status;
  int body_stopped;
  int body_result;
  int sleeper_count;
  int sleeper_pid[kMaxSleepers];
  // -1 means not reaped before the stop, a value no real wait status has.
  int sleeper_status[kMaxSleepers];
  int orphan_count;
  int orphan_pid[kMaxOrphans];
  int orphan_status[kMaxOrphans];
  int orphan_killed[kMaxOrphans];
  int init_signalled;
  int timed_out;
  int listing_count;
  char listing[kMaxListing][32];
  int event_count;
  struct {
    double t;
    char source[16];
    char text[24];
  } events[kMaxEvents];
};

constexpr const char* kWatchdog = "/proc/keypad/watchdog";
constexpr const char* kBacklight = "/proc/keypad/lcd_bklight";

volatile sig_atomic_t g_init_got_sigterm = 0;
void note_sigterm(int) { g_init_got_sigterm = 1; }

// Call it straight after the failing call, because it reads errno. A later message replaces an
// earlier one.
void set_message(SharedReport* r, const char* what) {
  std::snprintf(r->message, sizeof r->message, "%s: %s", what, std::strerror(errno));
}

double now_seconds() {
  timespec ts;
  // Monotonic, so setting the system clock during a run cannot shift event times or the deadline.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void add_event(SharedReport* r, double t, const char* source, const std::string& text) {
  // When the table is full, later events are dropped and the earliest 64 stay.
  if (r->event_count >= kMaxEvents) return;
  auto& e = r->events[r->event_count++];
  e.t = t;
  std::snprintf(e.source, sizeof e.source, "%s", source);
  std::snprintf(e.text, sizeof e.text, "%s", text.c_str());
}

ino_t pid_namespace_inode() {
  struct stat st;
  if (stat("/proc/self/ns/pid", &st) != 0) return 0;
  return st.st_ino;
}

// Undoes in a child what the init set up for itself. A blocked signal stays blocked even across
// exec, so a program run as the body would otherwise start with SIGCHLD blocked.
void restore_child_signals(const sigset_t& original_mask) {
  signal(SIGTERM, SIG_DFL);
  sigprocmask(SIG_SETMASK, &original_mask, nullptr);
}

// Fills in the placeholders of an entry name. With sleeper 0 at pid 2, "{s0}abc" becomes "2abc"
// and "{s0+2^32}" becomes "4294967298"; a name without placeholders comes back unchanged.
std::string expand(std::string name, const SharedReport* r, pid_t body) {
  auto replace = [&name](const std::string& key, long long value) {
    // The search restarts from the beginning each time; it ends because the inserted number holds
    // no brace and so cannot form the key again.
    for (size_t at; (at = name.find(key)) != std::string::npos;) {
      name.replace(at, key.size(), std::to_string(value));
    }
  };
  for (int i = 0; i < r->sleeper_count; ++i) {
    const std::string key = "{s" + std::to_string(i);
    replace(key + "+2^32}", r->sleeper_pid[i] + (1LL << 32));
    replace(key + "}", r->sleeper_pid[i]);
  }
  // The init forks nothing after the body, so the next id in this namespace goes to the body's
  // first child.
  replace("{body+1}", body + 1);
  replace("{body}", body);
  return name;
}

bool write_empty_file(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string read_all(int fd) {
  char buf[64];
  // Reads at most 64 bytes from the start of the file; an error gives the same empty text as an
  // empty file.
  const ssize_t n = pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// State of the init's watch loop.
struct InitState {
  SharedReport* r;
  const SandboxSetup* setup;
  double t0;
  int fan_fd, signal_fd;
  ino_t proc_ino = 0, watchdog_ino = 0, backlight_ino = 0;
  bool body_done = false;
  bool stopped = false;
  int orphans_done = 0;
  bool sleeper_stopped[kMaxSleepers] = {};  // answered the SIGSTOP of the end
};

// Files a reaped child under body, sleeper or orphan. A pid that is neither body nor sleeper is a
// descendant of the body that the kernel handed to pid 1 when its parent ended.
void record_exit(InitState* s, pid_t pid, int status, bool at_stop) {
  SharedReport* r = s->r;
  const double t = now_seconds() - s->t0;
  if (pid == r->body_pid) {
    r->body_status = status;
    r->body_stopped = at_stop;
    s->body_done = true;
    if (!at_stop) add_event(r, t, "body-exit", std::to_string(pid));
    return;
  }
  for (int i = 0; i < r->sleeper_count; ++i) {
    if (r->sleeper_pid[i] == pid) {
      // At the stop every survivor is killed by us; that is not a result.
      if (!at_stop) r->sleeper_status[i] = status;
      return;
    }
  }
  if (r->orphan_count < kMaxOrphans) {
    const int i = r->orphan_count++;
    r->orphan_pid[i] = pid;
    r->orphan_status[i] = status;
    r->orphan_killed[i] = at_stop;
  }
  if (!at_stop) {
    ++s->orphans_done;
    add_event(r, t, "orphan-exit", std::to_string(pid));
  }
}

void note_stop(InitState* s, pid_t pid) {
  for (int i = 0; i < s->r->sleeper_count; ++i) {
    if (s->r->sleeper_pid[i] == pid) s->sleeper_stopped[i] = true;
  }
}

void reap_ready(InitState* s) {
  signalfd_siginfo info;
  while (read(s->signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  int status;
  for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG | WUNTRACED)) > 0;) {
    if (WIFSTOPPED(status)) {
      note_stop(s, pid);
    } else {
      record_exit(s, pid, status, false);
    }
  }
}

// Every opening of a watched file or of /proc itself waits for our answer,
// so the texts cannot overtake each other: a file is emptied before each
// opening is allowed, and read when that opening is closed, before the next
// one can start.
void read_watch_events(InitState* s) {
  alignas(fanotify_event_metadata) char buf[4096];
  const ssize_t n = read(s->fan_fd, buf, sizeof buf);
  if (n <= 0) return;
  auto* m = reinterpret_cast<const fanotify_event_metadata*>(buf);
  for (ssize_t left = n; FAN_EVENT_OK(m, left); m = FAN_EVENT_NEXT(m, left)) {
    if (m->fd < 0) continue;
    const double t = now_seconds() - s->t0;
    struct stat st;
    const ino_t ino = fstat(m->fd, &st) == 0 ? st.st_ino : 0;
    const char* source = ino == s->watchdog_ino ? "watchdog" : ino == s->backlight_ino ? "backlight" : nullptr;
    if (m->mask & FAN_OPEN_PERM) {
      // A process that ended before this opening was let through ended
      // before anything the opener writes: recorded first, however late
      // this loop got to run.
      reap_ready(s);
      if (ino == s->proc_ino) add_event(s->r, t, "scan", "");
      if (source && truncate(ino == s->watchdog_ino ? kWatchdog : kBacklight, 0) != 0) {
        add_event(s->r, t, source, "cannot empty");
      }
      const fanotify_response allow{m->fd, FAN_ALLOW};
      if (write(s->fan_fd, &allow, sizeof allow) != static_cast<ssize_t>(sizeof allow)) {
        add_event(s->r, t, "harness", "cannot answer");
      }
    }
    if ((m->mask & FAN_CLOSE_WRITE) && source) {
      const std::string text = read_all(m->fd);
      add_event(s->r, t, source, text);
      if (ino == s->watchdog_ino && !s->setup->stop_after_watchdog.empty() &&
          text == s->setup->stop_after_watchdog) {
        s->stopped = true;
      }
    }
    close(m->fd);
  }
}

// Waits for events until done_when() holds or the time runs out; false on timeout.
template <typename Done>
bool watch_until(InitState* s, double until, Done done_when) {
  // The condition is tested before the clock, so one that already holds counts as success even
  // when the time is up.
  while (!done_when()) {
    const double left = until - now_seconds();
    if (left <= 0) return false;
    pollfd fds[2] = {{s->fan_fd, POLLIN, 0}, {s->signal_fd, POLLIN, 0}};
    // Rounds up: with 0.4 ms left the cast gives 0, and the added 1 makes poll sleep instead of
    // spinning.
    const int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    // Files come before exits, so a text written just before the body ended is listed ahead of its
    // "body-exit".
    if (fds[0].revents & POLLIN) read_watch_events(s);
    if (fds[1].revents & POLLIN) reap_ready(s);
  }
  return true;
}

bool all_sleepers_dead_or_stopped(const InitState* s) {
  for (int i = 0; i < s->r->sleeper_count; ++i) {
    if (s->r->sleeper_status[i] == -1 && !s->sleeper_stopped[i]) return false;
  }
  return true;
}

[[noreturn]] void sleeper_main(const sigset_t& original_mask) {
  // Has to precede the SIG_IGN below, because it resets SIGTERM to its default action.
  restore_child_signals(original_mask);
  // Only SIGKILL can end a sleeper, so a dead one was killed for certain.
  signal(SIGTERM, SIG_IGN);
  for (;;) pause();
}

[[noreturn]] void body_main(SharedReport* r, const SandboxSetup& setup, const std::function<int()>& body,
                            int go_fd, const sigset_t& original_mask) {
  restore_child_signals(original_mask);
  char go;
  // Blocks until the init has its watches ready; end of file instead of a byte means the write end
  // closed without a go.
  if (read(go_fd, &go, 1) != 1) _exit(0);  // the init gave up
  close(go_fd);
  const char* out = setup.stdout_path.empty() ? "/dev/null" : setup.stdout_path.c_str();
  int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    close(fd);
  }
  // The test process's line buffering must not hide a missing flush.
  setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  // Set before the call, because a body that execs successfully never returns here; body_result
  // then keeps its initial 0.
  r->body_ran = 1;
  r->body_result = body();
  _exit(0);
}

// Sets up the /proc stand-in. Runs as pid 1 of the new namespace.
bool build_stand_in(SharedReport* r, const SandboxSetup& setup) {
  if (mount("burnkit-proc", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m") != 0) {
    set_message(r, "mount tmpfs on /proc");
    return false;
  }
  struct statfs fs;
  // Confirms what /proc now is before anything is created in it or any process is started.
  if (statfs("/proc", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    std::snprintf(r->message, sizeof r->message, "/proc is not the tmpfs stand-in");
    return false;
  }
  if (mkdir("/proc/keypad", 0755) != 0) {
    set_message(r, "mkdir /proc/keypad");
    return false;
  }
  if (setup.keypad_files &&
      (!write_empty_file(kWatchdog) || !write_empty_file(kBacklight))) {
    set_message(r, "create keypad files");
    return false;
  }
  return true;
}

[[noreturn]] void init_main(SharedReport* r, const SandboxSetup& setup, const std::function<int()>& body,
                            ino_t outer_namespace) {
  // Nothing below may signal anything unless we are the init of a namespace
  // of our own, with /proc replaced.
  if (getpid() != 1 || pid_namespace_inode() == 0 || pid_namespace_inode() == outer_namespace) {
    std::snprintf(r->message, sizeof r->message, "not inside a new PID namespace; refusing to run");
    _exit(0);
  }
  // Gives the sandbox its own process group, so a kill(0) from the body cannot reach the test
  // process's group.
  setsid();
  if (!build_stand_in(r, setup)) _exit(0);

  sigset_t chld, original_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  // Blocked before the first fork, so an early exit stays pending until the signalfd exists to
  // report it.
  sigprocmask(SIG_BLOCK, &chld, &original_mask);
  // The kernel discards a SIGTERM sent from inside the namespace to a pid 1 without a handler, so
  // only a handler can make it visible.
  signal(SIGTERM, note_sigterm);

  r->sleeper_count = setup.sleepers < kMaxSleepers ? setup.sleepers : kMaxSleepers;
  for (int i = 0; i < r->sleeper_count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) sleeper_main(original_mask);
    r->sleeper_pid[i] = pid;
    r->sleeper_status[i] = -1;
  }

  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) _exit(0);
  const pid_t body_pid = fork();
  if (body_pid == 0) {
    // If the body kept its own copy of the write end, its read could never see end of file.
    close(go[1]);
    body_main(r, setup, body, go[0], original_mask);
  }
  close(go[0]);
  r->body_pid = body_pid;

  // Made after the forks, because names may contain the pids, and before the go byte, so the
  // body's first scan finds them all. A duplicate name makes mkdir fail and ends the run.
  for (const std::string& entry : setup.entries) {
    const std::string path = "/proc/" + expand(entry, r, body_pid);
    if (mkdir(path.c_str(), 0555) != 0) {
      set_message(r, path.c_str());
      _exit(0);  // the kernel kills the sleepers and the waiting body with us
    }
  }

  // Values follow the member order of InitState. FAN_CLASS_CONTENT is needed for permission
  // events, and both descriptors are non-blocking so that draining them cannot hang the loop.
  InitState s{r, &setup, 0,
              fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_LARGEFILE),
              signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK)};
  if (s.fan_fd < 0) {
    r->unavailable = 1;  // a kernel without permission events
    set_message(r, "fanotify_init");
    _exit(0);
  }
  struct stat st;
  bool watched = stat("/proc", &st) == 0 &&
                 fanotify_mark(s.fan_fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, "/proc") == 0;
  s.proc_ino = st.st_ino;
  if (watched && setup.keypad_files) {
    const uint64_t mask = FAN_OPEN_PERM | FAN_CLOSE_WRITE;
    watched = stat(kWatchdog, &st) == 0 && fanotify_mark(s.fan_fd, FAN_MARK_ADD, mask, AT_FDCWD, kWatchdog) == 0;
    s.watchdog_ino = st.st_ino;
    watched = watched && stat(kBacklight, &st) == 0 &&
              fanotify_mark(s.fan_fd, FAN_MARK_ADD, mask, AT_FDCWD, kBacklight) == 0;
    s.backlight_ino = st.st_ino;
  }
  if (s.signal_fd < 0 || !watched) {
    set_message(r, "watch the stand-in");
    _exit(0);
  }

  // Taken just before the release, so event times and the deadline exclude the setup.
  s.t0 = now_seconds();
  if (write(go[1], "g", 1) != 1) _exit(0);
  close(go[1]);

  const double deadline = s.t0 + setup.deadline_ms / 1000.0;
  const bool finished = watch_until(&s, deadline, [&] {
    return s.stopped || (s.body_done && s.orphans_done >= setup.orphans);
  });
  // Which sleepers were killed: a killed process can no longer stop (the
  // kernel drops a stop signal to a process that is dying), so each one
  // either stops or is reaped as killed, whenever it gets to run.
  for (int i = 0; i < r->sleeper_count; ++i) {
    if (r->sleeper_status[i] == -1) kill(r->sleeper_pid[i], SIGSTOP);
  }
  const bool answered = watch_until(&s, now_seconds() + setup.deadline_ms / 1000.0,
                                    [&] { return all_sleepers_dead_or_stopped(&s); });
  if (!answered) add_event(r, now_seconds() - s.t0, "harness", "sleeper unanswered");
  r->timed_out = !finished || !answered;
  r->init_signalled = g_init_got_sigterm;

  // End whatever is left. From the init of a PID namespace, kill(-1) reaches
  // only the processes of that namespace.
  kill(-1, SIGKILL);
  int status;
  // Blocks this time, and ends when waitpid fails because no child is left.
  for (pid_t pid; (pid = waitpid(-1, &status, 0)) > 0;) record_exit(&s, pid, status, true);
  close(s.fan_fd);

  if (DIR* dir = opendir("/proc/keypad")) {
    while (const dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (r->listing_count < kMaxListing) std::snprintf(r->listing[r->listing_count++], 32, "%.31s", e->d_name);
    }
    closedir(dir);
  }
  _exit(0);
}

void copy_report(const SharedReport& r, SandboxResult* out) {
  out->unavailable = r.unavailable != 0;
  out->message = r.message;
  out->body_ran = r.body_ran != 0;
  out->body_pid = r.body_pid;
  out->body_status = r.body_status;
  out->body_stopped = r.body_stopped != 0;
  out->body_result = r.body_result;
  out->sleeper_status.assign(r.sleeper_status, r.sleeper_status + r.sleeper_count);
  for (int i = 0; i < r.orphan_count; ++i) {
    out->orphans.push_back({r.orphan_pid[i], r.orphan_status[i], r.orphan_killed[i] != 0});
  }
  out->init_signalled = r.init_signalled != 0;
  out->timed_out = r.timed_out != 0;
  for (int i = 0; i < r.listing_count; ++i) out->keypad_listing.push_back(r.listing[i]);
  for (int i = 0; i < r.event_count; ++i) {
    out->events.push_back({r.events[i].t, r.events[i].source, r.events[i].text});
  }
}

// The first half of every sandbox: a child of the test process, tied to
// it, that enters new namespaces; its first child becomes their init.
// Returns false (with the reason in r) when namespaces are unavailable.
bool enter_namespaces(SharedReport* r, pid_t test_pid, int flags) {
  // The signal is sent only for a parent that dies after this call, so the getppid() check catches
  // one that died earlier.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test_pid) _exit(0);
  // CLONE_NEWPID does not move the caller; only children forked afterwards are in the new
  // namespace, which is why callers fork again.
  if (unshare(flags) != 0) {
    r->unavailable = 1;
    set_message(r, "unshare");
    return false;
  }
  if ((flags & CLONE_NEWNS) && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Without private propagation the stand-in would cover the host's /proc.
    r->unavailable = 1;
    set_message(r, "make / private");
    return false;
  }
  return true;
}

// Must be called before the fork, so that parent and child share the same pages. Returns null on
// failure; the caller unmaps it.
SharedReport* map_report() {
  void* p = mmap(nullptr, sizeof(SharedReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memset(p, 0, sizeof(SharedReport));
  return static_cast<SharedReport*>(p);
}

}  // namespace

std::vector<std::string> SandboxResult::texts(const std::string& source) const {
  std::vector<std::string> out;
  for (const SandboxEvent& e : events) {
    if (e.source == source) out.push_back(e.text);
  }
  return out;
}

std::string SandboxResult::timeline() const {
  std::string out;
  // Source and text come from report arrays holding at most 15 and 23 characters, so a line fits.
  char line[96];
  for (const SandboxEvent& e : events) {
    std::snprintf(line, sizeof line, "%.3f %s:%s\n", e.t, e.source.c_str(), e.text.c_str());
    out += line;
  }
  return out;
}

// The -1 lies below every real event time, so a lower-bound check on a missing event fails.
double SandboxResult::first(const std::string& source, const std::string& text) const {
  for (const SandboxEvent& e : events) {
    if (e.source == source && (text.empty() || e.text == text)) return e.t;
  }
  return -1;
}

SandboxResult run_in_sandbox(const SandboxSetup& setup, const std::function<int()>& body) {
  SandboxResult result;
  SharedReport* r = map_report();
  if (r == nullptr) {
    result.message = "mmap failed";
    return result;
  }
  r->body_status = -1;
  // Taken outside the sandbox, so that init_main can prove it runs in a different namespace.
  const ino_t outer = pid_namespace_inode();
  const pid_t test_pid = getpid();
  std::fflush(nullptr);  // nothing buffered may be written twice by the copies

  const pid_t outer_child = fork();
  if (outer_child == 0) {
    if (!enter_namespaces(r, test_pid, CLONE_NEWPID | CLONE_NEWNS)) _exit(0);
    const pid_t init = fork();
    if (init == 0) {
      // A fork clears this setting, so the init has to make it again for itself.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      init_main(r, setup, body, outer);
    }
    // The outer child must stay until the init ends, because its own exit would trigger the init's
    // death signal.
    if (init > 0) waitpid(init, nullptr, 0);
    _exit(0);
  }
  if (outer_child > 0) waitpid(outer_child, nullptr, 0);
  copy_report(*r, &result);
  munmap(r, sizeof(SharedReport));
  return result;
}

std::function<int()> sandbox_exec(const std::string& program, const std::vector<std::string>& args) {
  // Captures copies, so the strings that argv points into live as long as the returned function.
  return [program, args] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Returns only on failure, so the 127 below shows up as body_result.
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
  };
}

int run_with_failing_fork(const std::function<void()>& body, const std::string& stdout_path, std::string* why) {
  SharedReport* r = map_report();
  if (r == nullptr) {
    *why = "mmap failed";
    return -1;
  }
  const pid_t test_pid = getpid();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!enter_namespaces(r, test_pid, CLONE_NEWPID)) _exit(0);
    // The first child becomes the namespace's init; once it is gone, every
    // further fork of ours fails with ENOMEM.
    const pid_t init = fork();
    if (init == 0) _exit(0);
    // The init must be gone before the body runs, or a fork there could still succeed.
    if (init < 0 || waitpid(init, nullptr, 0) != init) _exit(0);
    int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(0);
    dup2(fd, 1);
    close(fd);
    // Marks the setup as complete; if this is never reached, the caller gets -1.
    r->body_ran = 1;
    body();
    // Needed because _exit does not flush. A body that ends the process itself never gets here,
    // and its status reaches the caller through waitpid.
    std::fflush(stdout);
    _exit(0);
  }
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  const bool unavailable = r->unavailable != 0 || r->body_ran == 0;
  *why = r->message[0] ? r->message : "the forking process could not be set up";
  munmap(r, sizeof(SharedReport));
  // The raw wait status: exit code 1 arrives as 256, so it cannot be confused with -1.
  return unavailable ? -1 : status;
}
