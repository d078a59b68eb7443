// DOS paths, text streams and directories on the host.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "host.h"
#include "support.h"

using namespace testing_support;

namespace {

// The pieces a text stream hands out for the file at `path`, to its end.
std::vector<std::string> StreamPieces(const std::string& path) {
  HostFile* f = HostOpen(path, HostMode::kText);
  if (!f) {
    ADD_FAILURE() << path << " does not open";
    return {};
  }
  char buf[256];
  std::vector<std::string> pieces;
  while (int n = HostReadLine(f, buf)) pieces.emplace_back(buf, static_cast<std::size_t>(n));
  HostClose(f);
  return pieces;
}

// Sets an environment variable for the length of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

std::string Mapped(const std::string& dos) {
  std::string host;
  return HostMapPath(dos, host) ? host : "<unreachable>";
}

TEST(HostPath, DrivesRootsAndSeparators) {
  TempDir dir;
  MakeDirs(dir / "SUITE/PARTS");
  ScopedEnv c("LOMBARIX_DRIVE_C", dir.path());
  EXPECT_EQ(Mapped("C:\\SUITE\\PARTS\\U1.SUF"), dir / "SUITE/PARTS/U1.SUF");
  EXPECT_EQ(Mapped("c:\\SUITE/PARTS\\"), dir / "SUITE/PARTS/");  // lower-case drive, both separators
  EXPECT_EQ(Mapped("C:SUITE"), dir / "SUITE");                    // drive-relative is the drive's root
  EXPECT_EQ(Mapped("C:"), dir.path());
  EXPECT_EQ(Mapped("\\tmp\\x"), "/tmp/x");
  EXPECT_EQ(Mapped("rel\\x"), "rel/x");
  unsetenv("LOMBARIX_DRIVE_Q");
  EXPECT_EQ(Mapped("Q:\\SUITE"), "<unreachable>");
  EXPECT_FALSE(HostExists("Q:\\"));
  EXPECT_EQ(HostOpen("Q:\\x", HostMode::kText), nullptr);
  EXPECT_FALSE(HostCreateBeside("Q:\\x", HostMode::kText, HostGuard::kWritable));
  EXPECT_FALSE(HostMakeDir("Q:\\NEW"));
}

TEST(HostPath, NamesAreMatchedWithoutRegardToCase) {
  TempDir dir;
  MakeDirs(dir / "Suite/parts");
  WriteFile(dir / "Suite/parts/U101.suf", "x");
  ScopedEnv c("LOMBARIX_DRIVE_C", dir.path());
  EXPECT_EQ(Mapped("C:\\SUITE\\PARTS\\U101.SUF"), dir / "Suite/parts/U101.suf");
  EXPECT_TRUE(HostExists("C:\\suite\\Parts\\u101.SUF"));
  // A missing component keeps its spelling, and so does all that follows it.
  EXPECT_EQ(Mapped("C:\\SUITE\\NEW\\Parts"), dir / "Suite/NEW/Parts");
}

TEST(HostPath, ExactNameWinsThenFirstVariantInByteOrder) {
  TempDir dir;
  WriteFile(dir / "abc", "1");
  WriteFile(dir / "ABc", "2");
  WriteFile(dir / "aBC", "3");
  EXPECT_EQ(Mapped(dir / "aBC"), dir / "aBC");
  EXPECT_EQ(Mapped(dir / "ABC"), dir / "ABc");  // "ABc" < "aBC" < "abc"
}

TEST(HostPath, CreatingReusesAnExistingCaseVariant) {
  TempDir dir;
  WriteFile(dir / "KEMUL1.INI", "old");
  HostNewFile f = HostCreateBeside(dir / "kemul1.ini", HostMode::kText, HostGuard::kWritable);
  ASSERT_TRUE(f);
  HostWriteText(f, "new\n");
  ASSERT_TRUE(HostCommitBeside(f, "%s", "kemul1.ini"));
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"KEMUL1.INI"});
  EXPECT_EQ(ReadFile(dir / "KEMUL1.INI"), "new\r\n");
}

TEST(HostPath, ShiftJisTrailBytesAreNeitherFoldedNorSeparators) {
  TempDir dir;
  const std::string so = "\x83\x5C";  // ソ: its second byte is "\"
  MakeDirs(dir / (so + "FT"));
  WriteFile(dir / (so + "FT/a"), "x");
  EXPECT_EQ(Mapped(dir.path() + "\\" + so + "FT\\A"), dir / (so + "FT/a"));
  EXPECT_TRUE(HostExists(dir.path() + "\\" + so + "ft\\A"));
  // 想 (91 7A) and 岨 (91 5A) differ only in a trail byte that looks like z/Z.
  WriteFile(dir / "\x91\x5A", "x");
  EXPECT_TRUE(HostExists(dir / "\x91\x5A"));
  EXPECT_FALSE(HostExists(dir / "\x91\x7A"));
}

TEST(HostPath, Cp932NameFindsItsUtf8Spelling) {
  TempDir dir;
  MakeDirs(dir / "ソファ");
  WriteFile(dir / "ソファ/Chair.suf", "x");
  EXPECT_EQ(Mapped(dir.path() + "\\" + Cp("ソファ") + "\\CHAIR.SUF"), dir / "ソファ/Chair.suf");
}

TEST(HostFile, DirectoryNeverOpensButExists) {
  TempDir dir;
  MakeDirs(dir / "D");
  EXPECT_EQ(HostOpen(dir / "D", HostMode::kText), nullptr);
  EXPECT_EQ(HostOpen(dir / "D", HostMode::kBinary), nullptr);
  EXPECT_TRUE(HostExists(dir / "D"));
  EXPECT_TRUE(HostExists(dir.path() + "\\D\\"));
}

TEST(HostFile, TextReadingDropsCrStopsAtCtrlZAndCutsPieces) {
  TempDir dir;
  std::string long_line(300, 'x');
  WriteFile(dir / "t", "a\r\nb\rc\n" + long_line + "\r\nlast\x1Ahidden\n");
  const std::vector<std::string> pieces = StreamPieces(dir / "t");
  std::vector<std::string> expected = {"a\n", "bc\n", std::string(255, 'x'), std::string(45, 'x') + "\n", "last"};
  EXPECT_EQ(pieces, expected);
}

TEST(HostFile, TextWritingTurnsLfIntoCrLfAndBinaryPassesBytes) {
  TempDir dir;
  HostNewFile t = HostCreateBeside(dir / "t", HostMode::kText, HostGuard::kWritable);
  ASSERT_TRUE(t);
  HostWriteText(t, std::string("a\nb\r\n\x1A", 6));
  ASSERT_TRUE(HostCommitBeside(t, "%s", "t"));
  EXPECT_FALSE(t);
  EXPECT_EQ(ReadFile(dir / "t"), std::string("a\r\nb\r\r\n\x1A", 8));
  HostNewFile b = HostCreateBeside(dir / "b", HostMode::kBinary, HostGuard::kWritable);
  ASSERT_TRUE(b);
  HostWrite(b, "a\nb\r", 4);
  ASSERT_TRUE(HostCommitBeside(b, "%s", "b"));
  EXPECT_EQ(ReadFile(dir / "b"), "a\nb\r");
}

// A new file's seek after a copy into it (which moves its offset in the
// kernel) lands where it is asked: the byte written there replaces the copy's.
TEST(HostFile, ASeekAfterACopyIntoANewFileLandsWhereAsked) {
  TempDir dir;
  WriteFile(dir / "in", std::string(100, 'c'));
  HostFile* in = HostOpen(dir / "in", HostMode::kBinary);
  ASSERT_NE(in, nullptr);
  HostNewFile out = HostCreateBeside(dir / "out", HostMode::kBinary, HostGuard::kWritable);
  ASSERT_TRUE(out);
  HostWrite(out, "hhhh", 4);
  ASSERT_TRUE(HostCopy(in, 0, 100, out));
  ASSERT_TRUE(HostSeek(out, 4));
  HostWrite(out, "ss", 2);
  EXPECT_TRUE(HostClose(in));
  ASSERT_TRUE(HostCommitBeside(out, "%s", "out"));
  EXPECT_EQ(ReadFile(dir / "out"), "hhhhss" + std::string(98, 'c'));
}

// A new file that is not handed over ends removed, whichever way it goes:
// out of scope, assigned over, or moved into one that does.
TEST(HostFile, ANewFileNotHandedOverLeavesNothing) {
  TempDir dir;
  WriteFile(dir / "KEMUL1.INI", "old");
  {
    HostNewFile f = HostCreateBeside(dir / "KEMUL1.INI", HostMode::kText, HostGuard::kWritable);
    ASSERT_TRUE(f);
    HostWriteText(f, "new\n");
    EXPECT_EQ(ListFiles(dir.path()).size(), 2u);
  }
  HostNewFile g = HostCreateBeside(dir / "KEMUL1.INI", HostMode::kText, HostGuard::kWritable);
  HostNewFile h = std::move(g);
  EXPECT_FALSE(g);
  h = HostCreateBeside(dir / "KEMUL1.INI", HostMode::kText, HostGuard::kWritable);  // the first one goes
  h = HostNewFile();
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"KEMUL1.INI"});
  EXPECT_EQ(ReadFile(dir / "KEMUL1.INI"), "old");
}

// A second name of the settings file takes the backup's place: the backup is
// then the old file itself, and the temporary name is gone.
TEST(HostFile, ASecondNameTakesTheBackupsPlace) {
  TempDir dir;
  WriteFile(dir / "KEMUL1.INI", "settings");
  WriteFile(dir / "KEMUL1.BAK", "older");
  WriteFile(dir / "KEMUL1.TMP", "stale");
  ASSERT_TRUE(HostClearNamed(dir / "KEMUL1.TMP", dir / "KEMUL1.INI"));
  HostNewFile f;
  ASSERT_EQ(HostLinkNamed(dir / "KEMUL1.TMP", dir / "KEMUL1.INI", dir / "KEMUL1.BAK", f), 1);
  ASSERT_TRUE(HostCommitBeside(f, "%s", "KEMUL1.BAK"));
  EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"KEMUL1.BAK", "KEMUL1.INI"}));
  EXPECT_EQ(ReadFile(dir / "KEMUL1.BAK"), "settings");
  // A file with a second name already, or a backup that is a link, gets a copy.
  ASSERT_EQ(link((dir / "KEMUL1.INI").c_str(), (dir / "OTHER").c_str()), 0);
  HostNewFile g;
  EXPECT_EQ(HostLinkNamed(dir / "KEMUL1.TMP", dir / "KEMUL1.INI", dir / "KEMUL1.BAK", g), 2);
  EXPECT_FALSE(g);
}

// The end of a run that memory running out or a fault of the standard
// library stops: one line saying so and what to do next, then SIGABRT, as
// a killed run ends.
TEST(HostConsole, AnAbruptEndIsToldInOneLine) {
  const struct {
    const char* fault;
    const char* line;
  } cases[] = {
      {nullptr,
       "lombarix: out of memory: the run stopped half way, as a killed run does; free some memory, let "
       "'lombarix --check' look at the library, then run again\n"},
      {"St12length_error",
       "lombarix: an internal fault (St12length_error): the run stopped half way, as a killed run does; let "
       "'lombarix --check' look at the library, and report the fault\n"},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(fds[1], STDERR_FILENO);
      ConsoleEndAbruptly(c.fault);
    }
    close(fds[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << st;
    EXPECT_EQ(err, c.line);
  }
}

}  // namespace

