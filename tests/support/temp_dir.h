// SPDX-License-Identifier: Apache-2.0
// A temporary directory under /tmp, removed with its contents when the
// object goes. Entered, it is also the current directory while it lives:
// the installation writes its simulation files into the current directory.
#pragma once

#include <string>

class TempDir {
 public:
  enum Use { kAside, kEntered };
  explicit TempDir(Use use = kAside);
  ~TempDir();  // changes back when it was entered, then removes the directory
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;  // the current directory before, when entered
};
