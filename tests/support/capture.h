// Helpers for tests that look at what burnkit prints and writes: a capture
// of standard output, and a scratch directory that is the current directory
// while it lives (simulation files land in the current directory).
#pragma once

#include <string>
#include <vector>

class StdoutCapture {
 public:
  StdoutCapture();  // everything printed from here on goes to a temporary file
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns what was printed.
  std::string take();

 private:
  int saved_ = -1;
  int file_ = -1;
};

class ScratchDir {
 public:
  ScratchDir();  // creates a directory under TMPDIR and changes into it
  ~ScratchDir();  // changes back and removes it with its contents
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// The whole content of a file; empty when it cannot be read.
std::vector<unsigned char> read_file(const std::string& path);
bool file_exists(const std::string& path);
