// SPDX-License-Identifier: Apache-2.0
// The terminate handler of a program that carries the compiler's C++ runtime
// inside (the device builds). Our code throws nothing; only the runtime can
// (an allocation that fails), and then the program ends. The runtime's own
// handler would name the exception's type first, and for that it brings
// along a C++ name demangler of some 27 KB, a sixth of the armhf burnkit's
// budget. Defining the handler variable here keeps the runtime's definition,
// and with it the demangler, out of the link; the program still says why it
// stops and still aborts, as before.
#include <exception>

#include <cstdlib>
#include <unistd.h>

namespace {

[[noreturn]] void quiet_terminate() {
  static const char msg[] = "terminate called: out of memory or an internal error\n";
  ssize_t ignored = ::write(2, msg, sizeof msg - 1);
  (void)ignored;
  std::abort();
}

} // namespace

// The runtime reads its handler from this variable (std::terminate,
// std::get_terminate); linked as an object of the program, it comes before
// the runtime's archive, whose member with the default is then not needed.
namespace __cxxabiv1 {
extern std::terminate_handler __terminate_handler;
std::terminate_handler __terminate_handler = quiet_terminate;
} // namespace __cxxabiv1
