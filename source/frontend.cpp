// The command line: usage, settings folder, registration name, mode.
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "encoding.h"
#include "help.h"
#include "host.h"
#include "library.h"
#include "lombarix.h"
#include "parts.h"
#include "texts.h"

namespace {

int IsAsciiLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
int IsAsciiDigit(unsigned char b) { return b >= '0' && b <= '9'; }

// A registration name is one ASCII letter and three ASCII digits, no more.
int IsRegistrationName(const char* s) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
  return IsAsciiLetter(b[0]) && IsAsciiDigit(b[1]) && IsAsciiDigit(b[2]) && IsAsciiDigit(b[3]) &&
         b[4] == '\0';
}

}  // namespace

int LombarixMain(int argc, char** argv) {
  // Arguments in the host's UTF-8 keep their reading in every path built on them.
  for (int i = 0; i < argc && i <= 4; ++i) HostTextArgument(argv[i]);
  // 1. --help or --version as the only argument: the Linux tool's own texts,
  //    in English; a status of 1 only when standard output failed.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0))
    HostExit(ConsoleText(argv[1][2] == 'h' ? help::kHelp : help::kVersion) ? 0 : 1);
  // The read-only check of the library (check.cpp) ends the process itself.
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) LibraryCheck(argc, argv);
  // 2. Fewer than two user arguments otherwise: the usage text, and on
  //    standard error what was wrong and where help is.
  if (argc < 3) {
    HostNoteReason("too few arguments", "give a shape file and a catalog image; 'lombarix --help' tells more");
    ConsoleFail(text::kUsage);
    HostExit(1);
  }
  // 3. The two input files.
  std::string suffile = argv[1];
  std::string bmpfile = argv[2];
  // 4. The settings directory: argument 3, or the directory of the tool.
  std::string execdir = SettingsDir(argc > 3 ? argv[3] : nullptr, argv[0]);
  // 5. Mode 2 with a registration name, its letter in upper case.
  if (argc > 4) {
    if (!IsRegistrationName(argv[4])) {
      HostNoteReason(argv[4], "not a registration name (one letter and three digits, such as U102)");
      ConsoleFail(text::kBadName);
      HostExit(1);
    }
    std::string name = argv[4];
    if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
    PartsReplace(suffile, bmpfile, execdir, name);
  } else {
    // 6. Mode 1.
    PartsAdd(suffile, bmpfile, execdir);
  }
  return 0;
}
