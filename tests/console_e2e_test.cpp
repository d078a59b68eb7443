// Standard output end to end: one encoding per run, chosen by
// LOMBARIX_CONSOLE or else the locale, in a pipe as on a terminal; UTF-8
// arguments and CP932 file text each converted to it; the line end a
// terminal gets after a message left open; and a standard output that
// fails, which costs the messages and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"
#include "texts.h"

using namespace testing_support;

namespace {

// CP932 bytes as UTF-8, by iconv; fails the test on any byte that is no CP932.
std::string FromCp(const std::string& cp932) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  std::string out(cp932.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(cp932.data());
  char* o = out.data();
  std::size_t inleft = cp932.size(), outleft = out.size();
  const bool ok = iconv(cd, &in, &inleft, &o, &outleft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  EXPECT_TRUE(ok) << "not CP932: " << Hex(cp932);
  out.resize(out.size() - outleft);
  return out;
}

// The lines of standard error.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return lines;
}

// A shell word in single quotes.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

const std::string kIni =
    "[KEMU-L1]\nCatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n"
    "[RudirOdiverezi]\nMenuItems=1\nMenu1=ユーザ1,U1.BMP,U1\\U1\n";

int Picture(int r, int c, int ch) { return (r * 3 + c * 5 + ch * 60) & 0xFF; }

// Drive C: with the suite C:\SUITE, its user category 1 with a blank sheet,
// and a part whose files have UTF-8 names.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS/U1", "SUITE/SPARTS/U1"}) MakeDirs(drive_ / d);
    WriteFile(drive_ / "SUITE/KEMUL1.INI", Out(kIni));
    WriteFile(drive_ / "SUITE/CATALOG/U1.BMP", library_model::Sheet({}));
    WriteFile(drive_ / "椅子.SUF", "obj suf CHAIR {\r\n}\r\n");
    WriteFile(drive_ / "椅子.BMP", CatalogImage(Picture));
  }
  RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return drive_.RunTool(args, env);
  }
  // The tool on a terminal (script(1) gives it one), which turns each LF
  // into CR LF; standard error reaches the same terminal.
  RunResult OnTerminal(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    std::string cmd = Quoted(LOMBARIX_BIN);
    for (const std::string& a : args) cmd += " " + Quoted(a);
    env.emplace("SHELL", "/bin/sh");  // script's shell, which sets no locale of its own
    return RunProgram("script", {"script", "-qec", cmd, "/dev/null"}, drive_.Env(env), drive_.path());
  }
  // The tool with standard output on /dev/full.
  RunResult OnFullDevice(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", LOMBARIX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", argv, drive_.Env(), drive_.path());
  }
  bool Registered() {
    return Exists(drive_ / "SUITE/PARTS/U1/U101.SUF") && Exists(drive_ / "SUITE/SPARTS/U1/U101.SUF") &&
           ReadFile(drive_ / "SUITE/CATALOG/U1.BMP") == library_model::Sheet({{1, CatalogImage(Picture)}});
  }
  Drive drive_;
};

// The whole output of a replacement of U101 by the part with UTF-8 names.
const std::string kReplaced =
    "CatalogDir=C:\\SUITE\\CATALOG\\\nPartsDir=C:\\SUITE\\PARTS\\\nSimplePartsDir=C:\\SUITE\\SPARTS\\\n"
    "CopySuf 椅子.SUF to C:\\SUITE\\PARTS\\U1\\U101.SUF (U101)\n"
    "CopySuf 椅子.SUF to C:\\SUITE\\SPARTS\\U1\\U101.SUF (U101)\n"
    "AddCatalog 椅子.BMP to C:\\SUITE\\CATALOG\\U1.BMP (1)\n"
    "パーツデータのインストールは終了しました。\n";

struct Case {
  std::map<std::string, std::string> env;
  bool utf8;  // UTF-8 with LF expected, else CP932 with CR LF
};

// The variables in any case; the locale as the C library reads it: LC_ALL,
// else LC_CTYPE, else LANG, the first that is set and not empty.
const Case kCases[] = {
    {{{"LANG", "C.UTF-8"}}, true},
    {{{"LANG", "ja_JP.UTF-8"}}, true},
    {{{"LC_CTYPE", "en_US.utf8"}, {"LANG", "C"}}, true},
    {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_CTYPE", "C"}}, true},
    {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, false},
    {{{"LANG", "C"}}, false},
    {{{"LANG", "ja_JP.SJIS"}}, false},
    {{}, false},
    {{{"LANG", "C.UTF-8"}, {"LOMBARIX_CONSOLE", "CP932"}}, false},
    {{{"LANG", "C"}, {"LOMBARIX_CONSOLE", "Utf8"}}, true},
    {{{"LOMBARIX_CONSOLE", "utf-8"}}, true},
    {{{"LANG", "C.UTF-8"}, {"LOMBARIX_CONSOLE", "latin1"}}, true},  // a name it does not know: the locale decides
};

std::string Describe(const Case& c) {
  std::string s;
  for (const auto& [k, v] : c.env) s += k + "=" + v + " ";
  return s.empty() ? "(no variable)" : s;
}

TEST_F(Console, OneEncodingForTheWholeRunInAPipe) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c));
    RunResult r = Run({"lombarix", "椅子.SUF", "椅子.BMP", "C:\\SUITE", "U101"}, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.utf8 ? kReplaced : Out(kReplaced));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(Registered());
}

TEST_F(Console, OneEncodingForTheWholeRunOnATerminal) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c));
    RunResult r = OnTerminal({"椅子.SUF", "椅子.BMP", "C:\\SUITE", "U101"}, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Crlf(c.utf8 ? kReplaced : Out(kReplaced)));
  }
}

// On CP932 output a UTF-8 argument is converted, "?" for each character
// that CP932 lacks (资 and 这 are simplified Chinese, è and É Latin), so that the
// whole output reads as CP932; the host path itself is used as given.
TEST_F(Console, Utf8ArgumentsOnCp932Output) {
  const struct {
    std::string folder;  // on the host, below the drive
    std::string arg;
    std::string shown;  // UTF-8 here; the tool writes its CP932
  } cases[] = {
      {"资料/这个", "C:\\资料\\这个", "C:\\?料\\?个\\"},
      {"Crème/ÉTÉ", drive_ / "Crème/ÉTÉ/", drive_ / "Cr?me/?T?/"},
      {"ドキュメント/ソフト", "C:/ドキュメント/ソフト", "C:/ドキュメント/ソフト\\"},  // ソ is 83 5C in CP932
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    for (const char* d : {"/CATALOG", "/PARTS/U1", "/SPARTS/U1"}) MakeDirs(drive_ / (c.folder + d));
    WriteFile(drive_ / (c.folder + "/KEMUL1.INI"), Out(kIni));
    RunResult r = Run({"lombarix", "椅子.SUF", "椅子.BMP", c.arg}, {{"LANG", "C"}});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string& s = c.shown;
    EXPECT_EQ(FromCp(r.out), Crlf("CatalogDir=" + s + "CATALOG\\\nPartsDir=" + s + "PARTS\\\nSimplePartsDir=" + s +
                                  "SPARTS\\\nMenuItems=1\nCopySuf 椅子.SUF to " + s + "PARTS\\U1\\U101.SUF (U101)\n" +
                                  "CopySuf 椅子.SUF to " + s + "SPARTS\\U1\\U101.SUF (U101)\nAddCatalog 椅子.BMP to " +
                                  s + "CATALOG\\U1.BMP (1)\nパーツデータのインストールは終了しました。\n"));
    EXPECT_TRUE(Exists(drive_ / (c.folder + "/PARTS/U1/U101.SUF")));
    EXPECT_EQ(r.err, "");
  }
}

// Text read from a file is CP932, even where its bytes would pass for UTF-8:
// the folder ﾃｽ is C3 BD, which UTF-8 reads as ý. On UTF-8 output it is
// converted, after a settings folder given in UTF-8 that stays as it is.
TEST_F(Console, FileTextIsCp932EvenWhenItPassesForUtf8) {
  const std::string tesu = Cp("ﾃｽ");
  ASSERT_EQ(tesu, "\xC3\xBD");
  for (const std::string folder : {"TESU", "資料"}) {
    SCOPED_TRACE(folder);
    for (const char* d : {"/ﾃｽ", "/PARTS/U1", "/SPARTS/U1"}) MakeDirs(drive_ / (folder + d));
    WriteFile(drive_ / (folder + "/KEMUL1.INI"), Out("[KEMU-L1]\nCatalogDir=ﾃｽ\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n"
                                                     "[RudirOdiverezi]\nMenuItems=1\nMenu1=ユーザ1,U1.BMP,U1\\U1\n"));
    const std::string dir = "C:\\" + folder;
    RunResult r = Run({"lombarix", "椅子.SUF", "椅子.BMP", dir}, {{"LANG", "C.UTF-8"}});
    EXPECT_EQ(Head(r.out),
              "CatalogDir=" + dir + "\\ﾃｽ\\\nPartsDir=" + dir + "\\PARTS\\\nSimplePartsDir=" + dir + "\\SPARTS\\\n");
    EXPECT_NE(r.out.find("AddCatalog 椅子.BMP to " + dir + "\\ﾃｽ\\U1.BMP ("), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    // On CP932 output the same value keeps its bytes.
    r = Run({"lombarix", "椅子.SUF", "椅子.BMP", dir}, {{"LANG", "C"}});
    EXPECT_EQ(Head(r.out), Out("CatalogDir=" + dir + "\\ﾃｽ\\\nPartsDir=" + dir + "\\PARTS\\\nSimplePartsDir=" + dir +
                               "\\SPARTS\\\n"));
    EXPECT_TRUE(Exists(drive_ / (folder + "/ﾃｽ/U1.BMP")));
    EXPECT_FALSE(Exists(drive_ / (folder + "/ý")));
  }
}

// A message that ends without a line end (the usage text, the missing
// settings file) gets one on a terminal, before the line on standard error
// and the shell's prompt; a pipe gets the message's bytes exactly.
TEST_F(Console, LineEndOnATerminalOnly) {
  const std::string missing = "C:\\NOSUITE\\KEMUL1.INI";
  const struct {
    std::vector<std::string> args;
    std::string message;  // UTF-8, without a line end
  } cases[] = {
      {{}, text::kUsage.utf8},
      {{"椅子.SUF"}, text::kUsage.utf8},
      {{"椅子.SUF", "椅子.BMP", "C:\\NOSUITE"}, missing + "がありません。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 12));
    for (bool utf8 : {true, false}) {
      const std::map<std::string, std::string> env = {{"LANG", utf8 ? "C.UTF-8" : "C"}};
      const std::string message = utf8 ? c.message : Out(c.message);
      RunResult r = OnTerminal(c.args, env);
      EXPECT_EQ(r.status, 1);
      // The message, its line end (CR LF on CP932 output), then the one
      // line of standard error, each LF a CR LF on the terminal.
      const std::string head = Crlf(message + (utf8 ? "\n" : "\r\n"));
      ASSERT_EQ(r.out.substr(0, head.size()), head);
      const std::string rest = r.out.substr(head.size());
      EXPECT_EQ(rest.substr(0, 10), "lombarix: ");
      EXPECT_EQ(rest.find("\r\n"), rest.size() - 2) << rest;
      // In a pipe: the message's bytes and nothing after them.
      std::vector<std::string> argv = {"lombarix"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      r = Run(argv, env);
      EXPECT_EQ(r.out, message);
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    }
  }
}

// Standard output on a full device: the registration goes on as if nothing
// happened, its exit status tells how it ended, and standard error names
// standard output once.
TEST_F(Console, AFullStandardOutputCostsOnlyTheMessages) {
  auto names_stdout = [](const std::string& line) {
    return line.rfind("lombarix: standard output: No space left on device; ", 0) == 0;
  };
  // A registration that succeeds.
  RunResult r = OnFullDevice({"椅子.SUF", "椅子.BMP", "C:\\SUITE", "U101"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Registered());
  std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_TRUE(names_stdout(err[0])) << err[0];
  // One that fails: the line for standard output, then the failure's own.
  r = OnFullDevice({"椅子.SUF", "椅子.BMP", "C:\\NOSUITE"});
  EXPECT_EQ(r.status, 1);
  err = Lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_TRUE(names_stdout(err[0])) << err[0];
  EXPECT_EQ(err[1].find("standard output"), std::string::npos) << err[1];
  EXPECT_EQ(err[1].rfind("lombarix: ", 0), 0u) << err[1];
  // The usage text, and --help, whose whole work is its output.
  for (const char* arg : {"椅子.SUF", "--help", "--version"}) {
    r = OnFullDevice({arg});
    EXPECT_EQ(r.status, 1) << arg;
    err = Lines(r.err);
    ASSERT_GE(err.size(), 1u) << arg;
    EXPECT_TRUE(names_stdout(err[0])) << err[0];
    EXPECT_EQ(err.size(), std::string(arg) == "椅子.SUF" ? 2u : 1u) << r.err;
  }
}

// A reader that went away before the run began (the read end of the pipe is
// closed): the messages have nobody to miss them, so standard error stays
// quiet, and the registration is done.
TEST_F(Console, AReaderThatWentAwayIsNoFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  TempDir errdir;
  const std::string errpath = errdir / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int errfd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errfd, 2);
    setenv("LOMBARIX_DRIVE_C", drive_.path().c_str(), 1);
    if (chdir(drive_.path().c_str()) != 0) _exit(127);
    execl(LOMBARIX_BIN, "lombarix", "椅子.SUF", "椅子.BMP", "C:\\SUITE", "U101", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(ReadFile(errpath), "");
  EXPECT_TRUE(Registered());
}

}  // namespace
