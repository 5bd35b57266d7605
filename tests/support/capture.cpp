/*
 * Redirects standard output into a temporary file, gives tests a throwaway working directory, and
 * reads back or looks for files. A StdoutCapture points descriptor 1 at an already unlinked file
 * until take() restores the saved descriptor and returns the text. A ScratchDir enters its new
 * directory on construction, and its destructor goes back and deletes the tree. Both change state
 * of the whole process, so nested objects must end in reverse order.
 */
#include "tests/support/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

StdoutCapture::StdoutCapture() {
  // Text still buffered from before the capture must reach the old output first, or it would land
  // in the file.
  std::fflush(stdout);
  char name[] = "/tmp/burnkit-stdout-XXXXXX";
  file_ = ::mkstemp(name);
  ::unlink(name);
  saved_ = ::dup(1);
  ::dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() { take(); }

std::string StdoutCapture::take() {
  // saved_ doubles as the "still capturing" flag, so a second take(), or the destructor after one,
  // returns empty and touches no descriptor.
  if (saved_ < 0) return {};
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
  saved_ = -1;
  std::string text;
  ::lseek(file_, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(file_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(file_);
  file_ = -1;
  return text;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/burnkit-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
  std::error_code ignored_cwd;
  previous_ = std::filesystem::current_path(ignored_cwd).string();
  std::error_code ignored;
  std::filesystem::current_path(path_, ignored);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Leaves the directory before deleting it, so the process is not left in a removed working
  // directory.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
