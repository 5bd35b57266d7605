// A scratch directory that is the current directory while it lives: the
// installation writes its simulation files into the current directory.
#pragma once

#include <string>

class ScratchDir {
 public:
  ScratchDir();   // creates a directory under /tmp and changes into it
  ~ScratchDir();  // changes back and removes it with its contents
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};
