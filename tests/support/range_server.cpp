// SPDX-License-Identifier: Apache-2.0
#include "tests/support/range_server.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

// Runs a Python script as a child process that serves a directory over HTTP or HTTPS, and learns
// its port from the first line the child prints into a pipe. A successful start must come before
// the URLs are built, since they use the port and scheme it stored. The log is a file whose path
// is handed to the child, and the counts are parsed afresh from it on every call.
extern char** environ;

namespace {

// Startup of a Python interpreter on a machine whose every core is busy
// takes seconds, not minutes.
constexpr int kStartTimeoutMs = 60000;

}  // namespace

// The guard matters because `kill` with -1 would signal every process it may reach. Waiting
// afterwards reaps the child, so no zombie stays behind.
RangeServer::~RangeServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool RangeServer::start(const std::string& root, const std::string& fault, std::string* why) {
  return start_tls(root, fault, "", "", why);
}

bool RangeServer::start_tls(const std::string& root, const std::string& fault, const std::string& cert,
                            const std::string& key, std::string* why) {
  tls_ = !cert.empty();
  // One log per server: a test may start several over the same files.
  static int started = 0;
  log_path_ = root + "/.requests-" + std::to_string(++started) + ".log";
  int out[2];
  if (pipe(out) != 0) {
    *why = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, which is where the port line
  // arrives.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string script = BURNKIT_RANGE_SERVER;
  std::string python = "python3";
  char* argv[] = {python.data(), const_cast<char*>(script.c_str()), const_cast<char*>(root.c_str()),
                  log_path_.data(), const_cast<char*>(fault.c_str()), const_cast<char*>(cert.c_str()),
                  const_cast<char*>(key.c_str()), nullptr};
  // Ends the argument list after the fault, so a plain HTTP server gets neither certificate nor
  // key argument.
  if (!tls_) argv[5] = nullptr;
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or a child that exits early would not show as end of file
  // and the loop below would wait for its timeout.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    // Keeps the destructor from signalling a process that was never started.
    pid_ = -1;
    *why = std::string("cannot start python3: ") + strerror(rc);
    return false;
  }
  std::string line;
  char c = 0;
  // Reads byte by byte up to the newline. The timeout applies to each wait for a byte, and a
  // timeout, error or end of file leaves a partial line for the check below.
  while (line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, kStartTimeoutMs) <= 0) break;
    if (read(out[0], &c, 1) != 1) break;
    line += c;
  }
  close(out[0]);
  // On this failure the child may still be running; `pid_` stays set so that the destructor ends
  // it.
  if (sscanf(line.c_str(), "port %d", &port_) != 1 || port_ <= 0) {
    *why = "the server printed '" + line + "' instead of its port";
    return false;
  }
  return true;
}

std::string RangeServer::url(const std::string& name) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::string RangeServer::log() const {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

RangeServer::Counts RangeServer::counts() const {
  Counts c;
  std::istringstream in(log());
  std::string line;
  // A set, because several requests on a kept connection repeat its number.
  std::set<int> conns;
  while (std::getline(in, line)) {
    int conn = 0;
    long long sent = 0;
    const char* s = strstr(line.c_str(), "sent=");
    if (sscanf(line.c_str(), "conn=%d", &conn) == 1) conns.insert(conn);
    const bool file_bytes = strstr(line.c_str(), "status=206") || strstr(line.c_str(), "status=200");
    // Only 200 and 206 lines add bytes: a 206 with sent=100 and a 404 with sent=20 on one
    // connection give 2 requests, 1 connection and 100 bytes.
    if (file_bytes && s != nullptr && sscanf(s, "sent=%lld", &sent) == 1) c.sent += sent;
    c.requests++;
  }
  c.connections = int(conns.size());
  return c;
}
