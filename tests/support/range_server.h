// SPDX-License-Identifier: Apache-2.0
// Starts range_server.py (beside this file) on 127.0.0.1 for one test and
// stops it when the object goes: the HTTP server that the tests of
// installing from a URL fetch from, with the fault the test names. The
// server is ready once it printed its port, which start waits for.
#pragma once

#include <sys/types.h>

#include <string>

class RangeServer {
 public:
  RangeServer() = default;
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  // Serves the files of root with fault ("none", "drop:65536", ...; see
  // range_server.py). False, with the reason in *why, when the server did
  // not report its port within a generous time.
  bool start(const std::string& root, const std::string& fault, std::string* why);
  // The same over HTTPS with the certificate and key of these PEM files.
  bool start_tls(const std::string& root, const std::string& fault, const std::string& cert,
                 const std::string& key, std::string* why);
  int port() const { return port_; }
  // http://127.0.0.1:PORT/name (https:// when started so)
  std::string url(const std::string& name) const;
  // The request log, one line per request.
  std::string log() const;
  // Counts of the log: requests, distinct connections, bytes of the file
  // sent (error pages aside).
  struct Counts {
    int requests = 0;
    int connections = 0;
    long long sent = 0;
  };
  Counts counts() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  std::string log_path_;
};
