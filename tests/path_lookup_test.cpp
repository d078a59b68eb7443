// How DOS paths find their host files: what counts as missing, special
// files, the listings of folders kept for a run, and UTF-8 arguments.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "encoding.h"
#include "host.h"
#include "support.h"

using namespace testing_support;

namespace {

std::string Mapped(const std::string& dos) {
  std::string host;
  return HostMapPath(dos, host) ? host : "<unreachable>";
}

// Only "no such file" is missing; a test that fails any other way leaves a
// doubt, and a doubt must never let the tool take a file for missing.
TEST(PathLookup, OnlyNoSuchFileIsMissing) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  symlink("loop", (dir / "loop").c_str());
  symlink("nowhere", (dir / "dangling").c_str());
  unsetenv("LOMBARIX_DRIVE_Q");
  const struct {
    std::string dos;
    int exists;
  } cases[] = {
      {"", 0},                                    // names no file, not the current folder
      {dir / "missing", 0},                       // ENOENT
      {dir / "file/x", 0},                        // ENOTDIR
      {dir / "file\\", 0},                        // a file is no folder
      {dir / "dangling", 0},                      // the link is there, its file is not
      {dir / std::string(300, 'n'), 0},           // longer than any name the host can hold
      {"Q:\\x", 0},                               // a drive without its variable
      {dir / "loop", 1},                          // ELOOP: something stands there
      {dir / "loop/x", 1},                        // ELOOP on the way
      {dir / "FILE", 1},                          // another case
  };
  for (const auto& c : cases) EXPECT_EQ(HostExists(c.dos), c.exists) << c.dos;
}

// Runs fn in a child as user nobody (65534); its result is the exit status.
int AsNobody(int (*fn)(const std::string&), const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(fn(dir));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(PathLookup, AFolderThatCannotBeSearchedOrReadLeavesADoubt) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  MakeDirs(dir / "closed");
  WriteFile(dir / "closed/U101.SUF", "x");
  chmod((dir / "closed").c_str(), 0700);  // root's: nobody may not search it
  MakeDirs(dir / "blind");
  WriteFile(dir / "blind/U101.SUF", "x");
  chmod((dir / "blind").c_str(), 0711);  // searched, never listed
  int failed = AsNobody(
      [](const std::string& d) {
        int bad = 0;
        if (HostExists(d + "/closed/U101.SUF") != 1) bad |= 1;  // EACCES
        if (HostExists(d + "/closed/U102.SUF") != 1) bad |= 2;  // cannot tell either
        if (HostExists(d + "/blind/U101.SUF") != 1) bad |= 4;   // as spelled
        if (HostExists(d + "/blind/u101.suf") != 1) bad |= 8;   // its case variants cannot be looked for
        std::string host;
        if (!HostMapPath(d + "/blind/u101.suf", host) || host != d + "/blind/u101.suf") bad |= 16;
        return bad;
      },
      dir.path());
  EXPECT_EQ(failed, 0);
  chmod((dir / "closed").c_str(), 0755);
  chmod((dir / "blind").c_str(), 0755);
}

TEST(PathLookup, SpecialFiles) {
  TempDir dir;
  WriteFile(dir / "plain", "x");
  MakeDirs(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = dir / "sock";
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  sock.copy(addr.sun_path, sock.size());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  symlink("fifo", (dir / "tofifo").c_str());
  const struct {
    std::string dos;
    int special;
  } cases[] = {
      {dir / "FIFO", 1},  {dir / "tofifo", 1}, {dir / "sock", 1}, {"/dev/null", 1},
      {dir / "plain", 0}, {dir / "folder", 0}, {dir / "none", 0}, {"", 0},
  };
  for (const auto& c : cases) {
    int special = 0;
    EXPECT_EQ(HostExists(c.dos, &special) && special, c.special) << c.dos;
  }
  close(s);
}

// A folder is listed once per run; the listing must stay true to what the
// run itself makes and removes, and to the rule that a name as written is
// made unless some case of it is there.
TEST(PathLookup, ListingsFollowWhatTheRunMakesAndRemoves) {
  TempDir dir;
  MakeDirs(dir / "Sub");
  WriteFile(dir / "Sub/Old.txt", "x");
  EXPECT_FALSE(HostExists(dir / "SUB/new.txt"));         // lists Sub
  EXPECT_FALSE(HostExists(dir / "Sub/../Sub/new.txt"));  // and again, by another way
  HostNewFile f = HostCreateBeside(dir / "sub/NEW.TXT", HostMode::kText, HostGuard::kReplaceAny);
  ASSERT_TRUE(f);
  ASSERT_TRUE(HostCommitBeside(f, "%s", "NEW.TXT"));
  EXPECT_EQ(ListFiles(dir / "Sub"), (std::vector<std::string>{"NEW.TXT", "Old.txt"}));
  EXPECT_EQ(Mapped(dir / "sub/new.txt"), dir / "Sub/NEW.TXT");
  // Listed by another way, the folder knows what was made there too.
  EXPECT_EQ(Mapped(dir / "Sub/../Sub/New.Txt"), dir / "Sub/../Sub/NEW.TXT");
  // A name gone since the listing was read is not used.
  ASSERT_TRUE(HostRemove(dir / "Sub/OLD.TXT"));
  EXPECT_EQ(Mapped(dir / "Sub/OLD.TXT"), dir / "Sub/OLD.TXT");
  EXPECT_FALSE(HostExists(dir / "Sub/old.txt"));
  // Made outside the run, a name is seen once the folder is forgotten.
  WriteFile(dir / "Sub/Outside", "x");
  EXPECT_EQ(Mapped(dir / "Sub/OUTSIDE"), dir / "Sub/OUTSIDE");
  HostForgetFolder(dir / "Sub");
  EXPECT_EQ(Mapped(dir / "Sub/OUTSIDE"), dir / "Sub/Outside");
}

TEST(PathLookup, ManyUnrelatedNamesKeepEveryRule) {
  TempDir dir;
  MakeDirs(dir / "U1");
  for (int i = 0; i < 3000; ++i) WriteFile(dir / ("U1/note" + std::to_string(i)), "");
  WriteFile(dir / "U1/u101.suf", "x");
  WriteFile(dir / "U1/U101.sUF", "x");
  EXPECT_EQ(Mapped(dir / "U1/U101.SUF"), dir / "U1/U101.sUF");  // first in byte order
  EXPECT_EQ(Mapped(dir / "u1/NOTE2999"), dir / "U1/note2999");
  EXPECT_EQ(Mapped(dir / "U1/U102.SUF"), dir / "U1/U102.SUF");
  EXPECT_TRUE(HostExists(dir / "U1/Note0"));
  EXPECT_FALSE(HostExists(dir / "U1/note3000"));
  // So large a folder is not listed for a name that is there in upper case,
  // as its CP932 spelling or as the UTF-8 one; a name there only in a mix
  // of cases is not looked for.
  WriteFile(dir / "U1/U103.SUF", "x");
  WriteFile(dir / "U1/椅子.SUF", "x");
  WriteFile(dir / "U1/Mixed.Txt", "x");
  EXPECT_EQ(Mapped(dir / "U1/u103.suf"), dir / "U1/U103.SUF");
  EXPECT_EQ(Mapped(dir / ("U1/" + Cp("椅子.suf"))), dir / "U1/椅子.SUF");
  EXPECT_EQ(Mapped(dir / "U1/MIXED.TXT"), dir / "U1/MIXED.TXT");
}

// Arguments in UTF-8 are read by UTF-8 rules up to where the path goes on
// with names of its own; those stay CP932.
TEST(PathLookup, Utf8ArgumentsKeepTheirReading) {
  TempDir dir;
  const std::string docs = dir / "ドキュメント";  // ト ends in 0x88, a CP932 lead byte
  MakeDirs(docs + "/ソフト");
  WriteFile(docs + "/ソフト/Chair.suf", "x");
  WriteFile(docs + "/KEMUL1.INI", "x");
  ForgetHostText();
  EXPECT_NE(Mapped(docs + "\\KEMUL1.INI"), docs + "/KEMUL1.INI");  // read as CP932, the "\" is swallowed
  HostTextArgument(docs);
  HostTextArgument(dir / "資料/lombarix");
  HostTextArgument(Cp("C:\\ソフト"));  // CP932: stays CP932
  EXPECT_EQ(Mapped(docs + "\\KEMUL1.INI"), docs + "/KEMUL1.INI");
  EXPECT_TRUE(HostExists(docs + "\\kemul1.ini"));
  EXPECT_EQ(Mapped(docs + "\\" + Cp("ソフト") + "\\CHAIR.SUF"), docs + "/ソフト/Chair.suf");
  EXPECT_TRUE(EndsInSeparator(docs + "/"));
  EXPECT_FALSE(EndsInSeparator(docs));
  const std::string tool = dir / "資料/lombarix";
  EXPECT_EQ(tool.substr(0, AfterLastSeparator(tool)), dir / "資料/");
  EXPECT_EQ(AfterLastSeparator(Cp("C:\\ソフト")), 3u);  // the trail byte 0x5C is no separator
  ForgetHostText();
}

}  // namespace
