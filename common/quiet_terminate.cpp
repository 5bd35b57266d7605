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

// The runtime's helpers that its containers, strings and operator new call
// to throw (a length past max_size, a position out of range, a failed
// allocation). Thrown, nothing would catch these, since our code builds
// without exceptions: the runtime would end in the handler above. Defined
// here, they end there at once, and the runtime's member that defines them,
// with the exception classes, their message strings and the formatter of
// __throw_out_of_range_fmt, stays out of the link (the armhf burnkit: 4 KB
// less). That member defines all of these; each is defined here, so that
// no program needs it for one of them and then meets two definitions.
namespace std {
[[noreturn]] void __throw_bad_exception() { std::terminate(); }
[[noreturn]] void __throw_bad_alloc() { std::terminate(); }
[[noreturn]] void __throw_bad_array_new_length() { std::terminate(); }
[[noreturn]] void __throw_bad_cast() { std::terminate(); }
[[noreturn]] void __throw_bad_typeid() { std::terminate(); }
[[noreturn]] void __throw_logic_error(const char*) { std::terminate(); }
[[noreturn]] void __throw_domain_error(const char*) { std::terminate(); }
[[noreturn]] void __throw_invalid_argument(const char*) { std::terminate(); }
[[noreturn]] void __throw_length_error(const char*) { std::terminate(); }
[[noreturn]] void __throw_out_of_range(const char*) { std::terminate(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { std::terminate(); }
[[noreturn]] void __throw_runtime_error(const char*) { std::terminate(); }
[[noreturn]] void __throw_range_error(const char*) { std::terminate(); }
[[noreturn]] void __throw_overflow_error(const char*) { std::terminate(); }
[[noreturn]] void __throw_underflow_error(const char*) { std::terminate(); }
} // namespace std
