// The C++ runtime's ends of a run, as the tool has them: memory that runs out
// and the faults the standard library meets (a string grown past its limit,
// a null pointer taken for a string) end the run at once through
// ConsoleEndAbruptly, as a killed run ends, where the library would throw.
//
// The tool is built without exceptions (CMakeLists.txt), so nothing of its
// own could catch one, and the end is the same as before: the line of the
// tool's own and SIGABRT. What changes is what the tool carries: with no
// throw anywhere, the runtime's exception machinery stays out of the link,
// and with it the work it does when every process starts (its emergency
// pool of memory for exceptions, the unwinder's registration, the binding
// of the C library functions it calls).
//
// Only the tool links this file; the tests, built with exceptions, keep the
// runtime's own. The runtime keeps the fault reports below in one file
// together, and a link takes that file whole for any one of them: so all of
// them are defined here. A link that reports one of them defined twice
// means that code now calls a report of that file which this list lacks.
#include <cstdlib>
#include <new>
#include <string>  // declares the standard library's fault reports

#include "host.h"

// Memory comes from malloc. When there is none, operator new ends the run
// (the runtime's would throw std::bad_alloc, which nothing in the tool
// catches); its nothrow forms give nullptr, as the runtime's do.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  ConsoleEndAbruptly(nullptr);
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// The standard library's reports of its faults, each ended under the C++
// name of the exception it would have thrown (the name the runtime's
// handler of an uncaught exception gave).
namespace std {
void __throw_bad_alloc() { ConsoleEndAbruptly(nullptr); }
void __throw_bad_array_new_length() { ConsoleEndAbruptly("St20bad_array_new_length"); }
void __throw_bad_cast() { ConsoleEndAbruptly("St8bad_cast"); }
void __throw_bad_typeid() { ConsoleEndAbruptly("St10bad_typeid"); }
void __throw_bad_exception() { ConsoleEndAbruptly("St13bad_exception"); }
void __throw_bad_function_call() { ConsoleEndAbruptly("St17bad_function_call"); }
void __throw_logic_error(const char*) { ConsoleEndAbruptly("St11logic_error"); }
void __throw_domain_error(const char*) { ConsoleEndAbruptly("St12domain_error"); }
void __throw_invalid_argument(const char*) { ConsoleEndAbruptly("St16invalid_argument"); }
void __throw_length_error(const char*) { ConsoleEndAbruptly("St12length_error"); }
void __throw_out_of_range(const char*) { ConsoleEndAbruptly("St12out_of_range"); }
void __throw_out_of_range_fmt(const char*, ...) { ConsoleEndAbruptly("St12out_of_range"); }
void __throw_runtime_error(const char*) { ConsoleEndAbruptly("St13runtime_error"); }
void __throw_range_error(const char*) { ConsoleEndAbruptly("St11range_error"); }
void __throw_overflow_error(const char*) { ConsoleEndAbruptly("St14overflow_error"); }
void __throw_underflow_error(const char*) { ConsoleEndAbruptly("St15underflow_error"); }
}  // namespace std
