// Entry point of lombarix.
#include <cstddef>

#include "lombarix.h"

// An exception that nothing catches ends the run through the tool's own
// handler (ConsoleEndOnUncaught), so the C++ runtime's verbose handler never
// runs, though the runtime links it in all the same. Its demangler is left
// out of the tool: the link (CMakeLists.txt) sends that handler's call of
// __cxa_demangle here, to an answer of "not a mangled name" (status -2), on
// which the handler would print the type's name as it stands.
extern "C" char* __wrap___cxa_demangle(const char*, char*, std::size_t*, int* status) {
  if (status) *status = -2;
  return nullptr;
}

int main(int argc, char** argv) { return LombarixMain(argc, argv); }
