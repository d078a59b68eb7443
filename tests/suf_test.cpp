// The shape file copy: header line, the rest as read, and a destination that
// is replaced whole or not at all.
#include "suf.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/inject.h"
#include "support.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

// Source bytes and the copy's exact bytes for the object name U102.
struct Copy {
  const char* what;
  std::string src;
  std::string dst;
};

const std::string k300 = std::string(255, 'a') + std::string(44, 'b') + "{";  // "{" past the first piece
const std::string k255 = std::string(254, 'a') + "{";

const Copy kCopies[] = {
    {"obj line with {", "obj suf CHAIR {\r\n  box 0 0 0\r\n}\r\n", "obj suf U102 {\r\n  box 0 0 0\r\n}\r\n"},
    {"{ on the next line", "obj suf CHAIR\r\n{\r\n}\r\n", "obj suf U102\r\n{\r\n}\r\n"},
    {"{ then blanks and tabs", "obj suf CHAIR { \t \r\n}\r\n", "obj suf U102 {\r\n}\r\n"},
    {"{ without a blank before it", "obj suf CHAIR{\r\n}\r\n", "obj suf U102 {\r\n}\r\n"},
    {"a remark", "; my chair\r\nobj suf CHAIR {\r\n", "obj suf U102\r\nobj suf CHAIR {\r\n"},
    {"empty first line", "\r\n{\r\n", "obj suf U102\r\n{\r\n"},
    {"blanks only", " \t \r\n{\r\n", "obj suf U102\r\n{\r\n"},
    {"ends in a character whose second byte is {", "obj suf \x83\x7B\r\n", "obj suf U102 {\r\n"},
    {"leading blanks, then {", "   {\r\nx\r\n", "obj suf U102 {\r\nx\r\n"},
    {"300-byte line: only the first 255 bytes are replaced", k300 + "\r\n}\r\n",
     "obj suf U102\r\n" + std::string(44, 'b') + "{\r\n}\r\n"},
    {"255-byte piece ending in {", k255 + "tail\r\n", "obj suf U102 {\r\ntail\r\n"},
    {"empty source", "", "obj suf U102\r\n"},
    {"last line without a line end", "obj suf A {\r\n}", "obj suf U102 {\r\n}"},
    {"LF-only source", "obj suf A {\n box\n}\n", "obj suf U102 {\r\n box\r\n}\r\n"},
    {"CR bytes are dropped", "obj suf A {\r\r\n bo\rx\r\n", "obj suf U102 {\r\n box\r\n"},
    {"0x1A ends the source", "obj suf A {\r\n}\r\n\x1A" "garbage\r\n", "obj suf U102 {\r\n}\r\n"},
    {"NUL bytes survive", "obj\r\na\0b\r\n\0\r\n"s, "obj suf U102\r\na\0b\r\n\0\r\n"s},
    {"Japanese text kept", "obj suf A {\r\n; \x83\x5C\x95\x5C\r\n", "obj suf U102 {\r\n; \x83\x5C\x95\x5C\r\n"},
};

TEST(SufInstall, TableOfSources) {
  for (const Copy& c : kCopies) {
    TempDir dir;
    WriteFile(dir / "SRC.SUF", c.src);
    std::string out = CaptureStdout([&] { EXPECT_EQ(SufInstall(dir / "U102.SUF", dir / "SRC.SUF", "U102"), 1) << c.what; });
    EXPECT_EQ(Hex(ReadFile(dir / "U102.SUF")), Hex(c.dst)) << c.what;
    EXPECT_EQ(ReadFile(dir / "SRC.SUF"), c.src) << c.what;
    EXPECT_EQ(out, "CopySuf " + dir / "SRC.SUF" + " to " + dir / "U102.SUF" + " (U102)\r\n") << c.what;
    EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"SRC.SUF", "U102.SUF"})) << c.what;
  }
}

TEST(SufInstall, ReplacesALongerDestinationWhole) {
  TempDir dir;
  WriteFile(dir / "SRC.SUF", "obj suf A {\r\n}\r\n");
  WriteFile(dir / "U102.SUF", "obj suf OLD {\r\n" + std::string(5000, 'x') + "\r\n}\r\n");
  CaptureStdout([&] { EXPECT_EQ(SufInstall(dir / "U102.SUF", dir / "SRC.SUF", "U102"), 1); });
  EXPECT_EQ(ReadFile(dir / "U102.SUF"), "obj suf U102 {\r\n}\r\n");
}

TEST(SufInstall, SourceThatIsTheDestinationComesOutWhole) {
  // The same file, also under another spelling of its path (case, "\").
  TempDir dir;
  MakeDirs(dir / "U1");
  const std::string body = "obj suf OLD {\r\n" + std::string(9000, 'y') + "\r\n}\r\n";
  const std::string want = "obj suf U102 {\r\n" + std::string(9000, 'y') + "\r\n}\r\n";
  for (const std::string& src : {dir / "U1/U102.SUF", dir.path() + "\\u1\\u102.suf"}) {
    WriteFile(dir / "U1/U102.SUF", body);
    CaptureStdout([&] { EXPECT_EQ(SufInstall(dir / "U1/U102.SUF", src, "U102"), 1) << src; });
    EXPECT_EQ(ReadFile(dir / "U1/U102.SUF"), want) << src;
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"U1/U102.SUF"}) << src;
  }
}

TEST(SufInstall, OpenFailures) {
  TempDir dir;
  WriteFile(dir / "SRC.SUF", "obj suf A {\r\n");
  WriteFile(dir / "U102.SUF", "old\r\n");
  // A missing source: the read message with src, dst untouched.
  std::string out = CaptureStdout([&] { EXPECT_EQ(SufInstall(dir / "U102.SUF", dir / "NONE.SUF", "U102"), 0); });
  EXPECT_EQ(out, "CopySuf " + dir / "NONE.SUF" + " to " + dir / "U102.SUF" + " (U102)\r\n" +
                     Cp("形状ファイル '") + dir / "NONE.SUF" + Cp("' を読み込めません。") + "\r\n");
  EXPECT_EQ(ReadFile(dir / "U102.SUF"), "old\r\n");
  // A missing destination folder: the write message with dst, nothing made.
  out = CaptureStdout([&] { EXPECT_EQ(SufInstall(dir / "U9/U902.SUF", dir / "SRC.SUF", "U902"), 0); });
  EXPECT_EQ(out, "CopySuf " + dir / "SRC.SUF" + " to " + dir / "U9/U902.SUF" + " (U902)\r\n" +
                     Cp("形状ファイル '") + dir / "U9/U902.SUF" + Cp("' を書き込めません。") + "\r\n");
  EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"SRC.SUF", "U102.SUF"}));
}

// ---- Real write failures ----------------------------------------------------

// A source of several stdio buffers, so that the copy takes several writes.
std::string BigSource() {
  std::string s = "obj suf CHAIR {\r\n";
  for (int i = 0; i < 400; ++i) s += "  box " + std::to_string(i) + " 0 0 40 4 40\r\n";
  return s + "}\r\n";
}

// Fails, in turn, every call of `syscall` in a copy over an existing dst,
// and checks the result and, byte for byte, the files after each.
void FailEachCopyCall(const std::string& syscall, const std::string& error) {
  // The step locks the folder and its parent, without waiting, to sweep
  // there; a parent of its own, which no other test locks, keeps the calls
  // the same from run to run (a lock found taken costs one more close).
  TempDir parent;
  TempDir dir(parent.path());
  const std::string src = BigSource(), old = "obj suf OLD\r\n" + std::string(20000, 'o') + "\r\n";
  std::string want = src;
  want.replace(0, want.find('\n') + 1, "obj suf U102 {\r\n");
  const std::string unwritable = Cp("形状ファイル '") + dir / "U102.SUF" + Cp("' を書き込めません。") + "\r\n";
  int failures = 0;
  testing_support::FailEachCall(5, 2000, [&](int n) {
    WriteFile(dir / "SRC.SUF", src);
    WriteFile(dir / "U102.SUF", old);
    Injected r = RunFailing(syscall, error, n, {"suf", dir / "U102.SUF", dir / "SRC.SUF", "U102"});
    const std::string at = syscall + " " + std::to_string(n) + " on '" + r.target + "'";
    const std::string got = ReadFile(dir / "U102.SUF");
    EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"SRC.SUF", "U102.SUF"})) << at;
    EXPECT_TRUE(ReadFile(dir / "SRC.SUF") == src) << at;
    const Outcome outcome = Expected(r, syscall, {dir / "U102.TMP"}, dir.path());
    switch (outcome) {
      case Outcome::kSucceeds:
        EXPECT_EQ(r.status, 0) << at;
        EXPECT_TRUE(got == want) << at;
        break;
      case Outcome::kFailsUnchanged:
      case Outcome::kFailsReplaced:
        ++failures;
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_EQ(r.out.substr(r.out.find("\r\n") + 2), unwritable) << at;
        EXPECT_TRUE(got == (outcome == Outcome::kFailsReplaced ? want : old)) << at;
        break;
      case Outcome::kNotStarted:
        EXPECT_TRUE(r.status == 0 ? got == want : got == old) << at;
        break;
    }
    return r.hit;  // the first run that meets no such call ends the sweep
  });
  EXPECT_GT(failures, 0) << syscall;
}

TEST(SufInstallFaults, EveryWriteFails) { FailEachCopyCall("write", "ENOSPC"); }
TEST(SufInstallFaults, EverySyncFails) { FailEachCopyCall("fsync", "EIO"); }
TEST(SufInstallFaults, EveryCloseFails) { FailEachCopyCall("close", "EIO"); }
TEST(SufInstallFaults, RenameFails) { FailEachCopyCall("renameat", "EXDEV"); }

TEST(SufInstallFaults, FileSizeLimitCutsTheCopy) {
  // 2 x 512 bytes: the copy of about 9 KB fails past its first kilobyte.
  TempDir dir;
  const std::string src = BigSource(), old = "obj suf OLD\r\n";
  WriteFile(dir / "SRC.SUF", src);
  WriteFile(dir / "U102.SUF", old);
  RunResult r = RunWithFileSizeLimit(2, {"suf", dir / "U102.SUF", dir / "SRC.SUF", "U102"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(Cp("' を書き込めません。")), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(dir / "U102.SUF"), old);
  EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"SRC.SUF", "U102.SUF"}));
}

}  // namespace
