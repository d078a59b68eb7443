// Uses of messages that must not compile, one per CASE (tests/message_misuse_test.sh
// compiles each and expects it refused, its error naming the words after
// "refused:"); CASE 0 holds the right uses, which must compile.
#include <string>

#include "host.h"
#include "texts.h"

void Uses(HostNewFile& f, char* buf, std::string name, long count) {
#if CASE == 0
  ConsolePrint(text::kLockFailed, name.c_str());
  ConsoleFail(text::kImageFormat, 128, 96, 24);
  ConsolePrint(text::kAddCatalog, name.data(), "B", static_cast<int>(count));
  ConsolePrint(Message<const char*, int>("%H %d%%\n"), "/x", short{7});
  FormatText(buf, 64, text::kEntryLine, 1, 2, 3, short{4}, 5);
  HostCommitBeside(f, text::kSheetUnwritable, name);
#elif CASE == 1   // refused: TheFormatHasAConversionTheToolDoesNotKnow
  constexpr Message<int> m = "%ld";
#elif CASE == 2   // refused: TheFormatHasAConversionTheToolDoesNotKnow
  constexpr Message<const char*> m = "%s and a lone %";
#elif CASE == 3   // refused: TheFormatHasMoreConversionsThanTheMessageTypeHasArguments
  constexpr Message<const char*> m = "%s to %s";
#elif CASE == 4   // refused: TheFormatHasFewerConversionsThanTheMessageTypeHasArguments
  constexpr Message<const char*, int> m = "%s (100%%)";
#elif CASE == 5   // refused: AConversionOfTheFormatTakesAnotherTypeThanTheMessageTypeSays
  constexpr Message<int, const char*> m = "%H %d";
#elif CASE == 6   // refused: AConversionOfTheFormatTakesAnotherTypeThanTheMessageTypeSays
  ConsolePrint("%s cannot be read\n", 42);
#elif CASE == 7   // refused: from .*Message<const char ?\*>.* to .*Message<(MessageArg<)?int>?>
  ConsoleFail(text::kLockFailed, 42);
#elif CASE == 8   // refused: from .*Message<int, int, int>.* to .*Message<(MessageArg<)?int>?, (MessageArg<)?int>?>
  ConsoleFail(text::kImageFormat, 128, 96);
#elif CASE == 9   // refused: MessageArgOf<std::.*string
  ConsoleFail(text::kShapeFileUnreadable, name);
#elif CASE == 10  // refused: MessageArgOf<long
  FormatText(buf, 64, text::kCountLine, count);
#elif CASE == 11  // refused: from .*Message<int, int, int>.* to .*Message<const char ?\*
  HostCommitBeside(f, text::kSheetFormat, name);
#elif CASE == 12  // refused: a message takes const char\* and int arguments only
  constexpr Message<long> m = "%d";
#endif
}
