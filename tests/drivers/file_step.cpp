// Runs one file step of the tool on the given arguments, for tests that make
// its system calls fail for real (under strace or a lowered file size limit):
//   file_step ini <inifile> <itemcount> <category>
//   file_step suf <dst> <src> <objname>
// Exit status 0 when the step succeeded, 1 when it failed, 2 on bad usage.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings.h"
#include "suf.h"

int main(int argc, char** argv) {
  std::string step = argc == 5 ? argv[1] : "";
  if (step == "ini")
    return IniUpdate(argv[2], static_cast<int16_t>(std::atoi(argv[3])), static_cast<int16_t>(std::atoi(argv[4]))) ? 0 : 1;
  if (step == "suf") return SufInstall(argv[2], argv[3], argv[4]) ? 0 : 1;
  return 2;
}
