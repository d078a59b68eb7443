// The console's encoding chosen by LOMBARIX_CONSOLE, end to end: on a UTF-8
// terminal, where the variable has to win over the locale, and in a pipe.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support.h"
#include "texts.h"

using namespace testing_support;

namespace {

std::string Out(const std::string& utf8) { return Crlf(Cp(utf8)); }

// Runs the tool without arguments on a terminal (script(1) gives it one)
// whose locale is UTF-8, with LOMBARIX_CONSOLE set to `console` ("" leaves
// it unset). The terminal turns each LF into CR LF on the way out.
std::string OnTerminal(const std::string& console) {
  std::map<std::string, std::string> env = {
      {"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C.UTF-8"}, {"LOMBARIX_CONSOLE", console}};
  return RunProgram("script", {"script", "-qec", LOMBARIX_BIN, "/dev/null"}, env).out;
}

struct Case {
  const char* console;  // "" leaves the variable unset
  bool utf8;            // UTF-8 expected, else CP932 with CR LF
};

TEST(Console, VariableNamesTheEncodingInAnyCaseOnAUtf8Terminal) {
  const Case cases[] = {
      {"utf-8", true}, {"UTF-8", true}, {"Utf-8", true}, {"utf8", true}, {"UTF8", true},
      {"cp932", false}, {"CP932", false}, {"Cp932", false},
      // Not a name the tool knows: the terminal's locale decides.
      {"", true}, {"latin1", true}, {"utf-8 ", true}, {"cp-932", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("LOMBARIX_CONSOLE='") + c.console + "'");
    EXPECT_EQ(OnTerminal(c.console), Crlf(c.utf8 ? std::string(text::kUsage) : Out(text::kUsage)));
  }
}

TEST(Console, VariableNamesTheEncodingInAnyCaseInAPipe) {
  // A failure message with an inserted path, as a pipe to another program gets it.
  const Case cases[] = {{"UTF-8", true}, {"Utf8", true}, {"CP932", false}, {"", false}, {"UTF-16", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("LOMBARIX_CONSOLE='") + c.console + "'");
    RunResult r = RunTool({"lombarix", "ソファ.SUF", "x.bmp"}, {{"LOMBARIX_CONSOLE", c.console}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.utf8 ? std::string("形状データ'ソファ.SUF'が読み込めません\n")
                            : Out("形状データ'") + "ソファ.SUF" + Out("'が読み込めません\n"));
  }
}

}  // namespace
