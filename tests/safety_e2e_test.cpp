// What the tool must never damage, run end to end: files that stand beside
// its targets, files the user may not write, a suite it cannot lock, inputs
// that are no regular files, and a doubt about whether a file exists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "library_model.h"
#include "support.h"

using namespace testing_support;
using namespace library_model;

namespace {

// A suite on a scratch drive C: category 1 holds `parts` parts (slots 1 up),
// each with its shape files and its cell; the part to register is CHAIR,
// and OUTSIDE is a file outside the suite.
class Library : public Drive {
 public:
  explicit Library(int parts = 3) {
    PutSuite(*this, parts);
    Put("OUTSIDE", "a file outside the suite\r\n");
  }
};

const std::vector<std::string> kAdd = {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"};
const std::vector<std::string> kReplace = {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U101"};

// `after` equals `before` but for the entries in `changed`, and `changed`
// did change.
void ExpectOnlyChanged(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after, const std::vector<std::string>& changed) {
  std::map<std::string, std::string> b = before, a = after;
  for (const std::string& c : changed) {
    EXPECT_NE(b[c], a[c]) << c << " did not change";
    b.erase(c);
    a.erase(c);
  }
  EXPECT_EQ(a, b);
}

// ---- Files beside the targets ------------------------------------------------

// A file, a folder or a link under a name the tool might once have used for
// its work beside a target stays as it is, and the run succeeds with the
// same library as without it. KEMUL1.TMP is the one name the settings
// update keeps: what stands there is replaced, never written through.
TEST(Safety, LookAlikesBesideTargetsStayAndTheRunSucceeds) {
  struct Plant {
    const char* what;
    const char* rel;
    char kind;  // f file, d folder, l link to OUTSIDE
  };
  const Plant plants[] = {
      {"old shape temporary, a file", "SUITE/PARTS/U1/U104.TMP", 'f'},
      {"old shape temporary, a folder", "SUITE/SPARTS/U1/U104.TMP", 'd'},
      {"old shape temporary, a link", "SUITE/PARTS/U1/U101.TMP", 'l'},
      {"old sheet temporary, a file", "SUITE/CATALOG/U1.TMP", 'f'},
      {"old sheet temporary, a link", "SUITE/CATALOG/U2.TMP", 'l'},
      {"a name like the tool's new files", "SUITE/PARTS/U1/~LX00000.TMP", 'f'},
      {"another such name", "SUITE/CATALOG/~LXABCDE.TMP", 'f'},
      {"another such name, a link", "SUITE/SPARTS/U1/~LX12345.TMP", 'l'},
      {"settings backup, a link", "SUITE/KEMUL1.BAK", 'l'},
  };
  for (const std::vector<std::string>& args : {kAdd, kReplace}) {
    Library clean, planted;
    const RunResult want = clean.Run(args);
    ASSERT_EQ(want.status, 0) << want.out;
    for (const Plant& p : plants) {
      if (p.kind == 'f') planted.Put(p.rel, std::string("user's own ") + p.what + "\r\n");
      if (p.kind == 'd') MakeDirs(planted.Path(p.rel));
      if (p.kind == 'l') {
        ASSERT_EQ(symlink(planted.Path("OUTSIDE").c_str(), planted.Path(p.rel).c_str()), 0);
      }
    }
    const auto before = planted.Files();
    const RunResult got = planted.Run(args);
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(got.out, want.out);
    auto after = planted.Files(), reference = clean.Files();
    for (const Plant& p : plants) {
      EXPECT_EQ(after[p.rel], before.at(p.rel)) << p.what;
      after.erase(p.rel);
      reference.erase(p.rel);
    }
    EXPECT_EQ(after, reference) << "the library differs from a run without the look-alikes";
  }
}

// The settings update writes KEMUL1.TMP and KEMUL1.BAK: a link planted
// under KEMUL1.TMP is replaced, never followed, and so is a KEMUL1.BAK that
// links to nothing; the files they point to stay as they were (or missing).
TEST(Safety, LinksUnderTheSettingsWorkNamesAreReplacedNotWrittenThrough) {
  Library suite(16);  // category 1 full: the run opens category 2 and updates the settings
  ASSERT_EQ(symlink(suite.Path("OUTSIDE").c_str(), suite.Path("SUITE/KEMUL1.TMP").c_str()), 0);
  ASSERT_EQ(symlink(suite.Path("MISSING").c_str(), suite.Path("SUITE/KEMUL1.BAK").c_str()), 0);
  const std::string ini = suite.File("SUITE/KEMUL1.INI");
  const RunResult r = suite.Run(kAdd);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(suite.File("OUTSIDE"), "a file outside the suite\r\n");
  EXPECT_FALSE(Exists(suite.Path("MISSING")));
  EXPECT_EQ(suite.File("SUITE/KEMUL1.BAK"), ini);
  struct stat st;
  ASSERT_EQ(lstat(suite.Path("SUITE/KEMUL1.BAK").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(Exists(suite.Path("SUITE/KEMUL1.TMP")));
}

// A shape file or catalog image given under a name the tool once used for
// its work is read whole and kept, and the part is registered.
TEST(Safety, InputsUnderOldWorkNamesAreReadAndKept) {
  Library suite;
  const std::string shape = "obj suf MINE {\r\nmine\r\n}\r\n", image = Image(5);
  suite.Put("SUITE/PARTS/U1/U104.TMP", shape);
  suite.Put("SUITE/CATALOG/U1.TMP", image);
  const RunResult r = suite.Run({"SUITE\\PARTS\\U1\\U104.TMP", "SUITE\\CATALOG\\U1.TMP", "C:\\SUITE"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(suite.File("SUITE/PARTS/U1/U104.TMP"), shape);
  EXPECT_EQ(suite.File("SUITE/CATALOG/U1.TMP"), image);
  EXPECT_EQ(suite.File("SUITE/PARTS/U1/U104.SUF"), "obj suf U104 {\r\nmine\r\n}\r\n");
}

// ---- Write protection -----------------------------------------------------

// Run as another user (65534) in folders everybody may write: a file of
// the library that user may not write is refused with its message and left
// exactly as it was; the files before it in the run are written.
TEST(Safety, FilesTheUserMayNotWriteAreRefusedAndKept) {
  struct Case {
    const char* what;
    const char* rel;
    std::string message;
  } cases[] = {
      {"a shape file of root's, 0444", "SUITE/PARTS/U1/U101.SUF",
       Out("形状ファイル 'C:\\SUITE\\PARTS\\U1\\U101.SUF' を書き込めません。\n")},
      {"a simple shape file of root's, 0644", "SUITE/SPARTS/U1/U101.SUF",
       Out("形状ファイル 'C:\\SUITE\\SPARTS\\U1\\U101.SUF' を書き込めません。\n")},
      {"a sheet of root's, 0644", "SUITE/CATALOG/U1.BMP",
       Out("カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が書き込めません\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library suite;
    for (const char* d : {"SUITE", "SUITE/CATALOG", "SUITE/PARTS/U1", "SUITE/SPARTS/U1", "SUITE/PARTS", "SUITE/SPARTS"})
      chmod(suite.Path(d).c_str(), 0777);
    // Everything is nobody's but the one protected file, which stays root's.
    for (const auto& [rel, _] : suite.Files())
      if (rel != c.rel) {
        ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
      }
    chmod(suite.Path(c.rel).c_str(), std::string(c.what).find("0444") != std::string::npos ? 0444 : 0644);
    const auto before = suite.Files();
    const RunResult r = suite.Run(kReplace, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << "the message ends the run";
    auto after = suite.Files();
    EXPECT_EQ(after[c.rel], before.at(c.rel));
    for (const auto& [rel, desc] : after) EXPECT_EQ(rel.find("~LX"), std::string::npos) << rel << " left behind";
  }
}

// A file that is replaced keeps its permission bits and its group.
TEST(Safety, ReplacedFilesKeepTheirPermissionBitsAndGroup) {
  Library suite;
  // PARTS/U1 gives its new files group 100 (set-group-ID); its shape file
  // has the run's own group 0 and must keep it.
  ASSERT_EQ(chown(suite.Path("SUITE/PARTS/U1").c_str(), 0, 100), 0);
  ASSERT_EQ(chmod(suite.Path("SUITE/PARTS/U1").c_str(), 02775), 0);
  const struct {
    const char* rel;
    mode_t mode;
    gid_t gid;
  } files[] = {{"SUITE/PARTS/U1/U101.SUF", 0664, 0}, {"SUITE/SPARTS/U1/U101.SUF", 0600, 100},
               {"SUITE/CATALOG/U1.BMP", 0640, 100}};
  for (const auto& f : files) {
    ASSERT_EQ(chmod(suite.Path(f.rel).c_str(), f.mode), 0);
    ASSERT_EQ(chown(suite.Path(f.rel).c_str(), 0, f.gid), 0);
  }
  const RunResult r = suite.Run(kReplace);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& f : files) {
    struct stat st;
    ASSERT_EQ(stat(suite.Path(f.rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.rel;
    EXPECT_EQ(st.st_gid, f.gid) << f.rel;
  }
  EXPECT_EQ(suite.File("SUITE/PARTS/U1/U101.SUF").substr(0, 14), "obj suf U101 {");
}

// The settings file is replaced by its update even when it is read-only,
// as the renames of the update replace it.
TEST(Safety, AReadOnlySettingsFileIsStillUpdated) {
  Library suite(16);
  for (const char* d : {"SUITE", "SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS", "SUITE/PARTS/U1", "SUITE/SPARTS/U1"})
    chmod(suite.Path(d).c_str(), 0777);
  for (const auto& [rel, _] : suite.Files()) ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
  ASSERT_EQ(chown(suite.Path("SUITE/KEMUL1.INI").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(suite.Path("SUITE/KEMUL1.INI").c_str(), 0444), 0);
  const std::string ini = suite.File("SUITE/KEMUL1.INI");
  const RunResult r = suite.Run(kAdd, true);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(suite.File("SUITE/KEMUL1.INI").find(Cp("Menu3=ユーザ2,U2.BMP,U2\\U2")), std::string::npos);
  EXPECT_EQ(suite.File("SUITE/KEMUL1.BAK"), ini);
}

// ---- The lock -----------------------------------------------------------------

// A run that cannot lock the settings folder stops before it reads anything,
// with the one message, and writes nothing.
TEST(Safety, ARunThatCannotLockStopsAtOnce) {
  const std::string message = Out("設定フォルダ 'C:\\SUITE\\' をロックできません。\n");
  {
    SCOPED_TRACE("flock fails with ENOLCK");
    Library suite;
    const auto before = suite.Files();
    const RunResult r = suite.RunTraced({"-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"}, kAdd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(suite.Files(), before);
  }
  {
    SCOPED_TRACE("a settings folder that may be entered but not read (0733), as another user");
    Library suite;
    chmod(suite.Path("SUITE").c_str(), 0733);
    const auto before = suite.Files();
    const RunResult r = suite.Run(kAdd, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(suite.Files(), before);
  }
}

// A settings folder that does not exist, or lies on a drive without its
// variable, is no lock failure: the settings file is reported missing.
TEST(Safety, AMissingSettingsFolderIsReportedAsMissingSettings) {
  Library suite;
  RunResult r = suite.Run({"CHAIR.SUF", "CHAIR.BMP", "C:\\NOWHERE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Cp("C:\\NOWHERE\\KEMUL1.INIがありません。"));
  r = suite.Run({"CHAIR.SUF", "CHAIR.BMP", "Q:\\SUITE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Cp("Q:\\SUITE\\KEMUL1.INIがありません。"));
}

// ---- Inputs that are not regular files ----------------------------------------

// A FIFO, a device or an empty name as the shape file or the catalog image is
// refused at once with the message for that file, nothing written; a run
// that waited on a FIFO would hold the suite's lock forever (the timeout
// ends it, status 124).
TEST(Safety, InputsThatAreNoRegularFilesAreRefusedAtOnce) {
  const std::string shape_msg = "形状データ'%s'が読み込めません\n", image_msg = "カタログ画像データ'%s'が読み込めません\n";
  struct Case {
    const char* what;
    std::string suf, bmp, message;
  } cases[] = {
      {"a FIFO as the shape file", "FIFO", "CHAIR.BMP", Out("形状データ'FIFO'が読み込めません\n")},
      {"a FIFO as the catalog image", "CHAIR.SUF", "FIFO", Out("カタログ画像データ'FIFO'が読み込めません\n")},
      {"/dev/zero as the shape file", "\\dev\\zero", "CHAIR.BMP", Out("形状データ'\\dev\\zero'が読み込めません\n")},
      {"/dev/zero as the catalog image", "CHAIR.SUF", "\\dev\\zero",
       Out("カタログ画像データ'\\dev\\zero'が読み込めません\n")},
      {"an empty shape file name", "", "CHAIR.BMP", Out("形状データ''が読み込めません\n")},
      {"an empty catalog image name", "CHAIR.SUF", "", Out("カタログ画像データ''が読み込めません\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library suite;
    ASSERT_EQ(mkfifo(suite.Path("FIFO").c_str(), 0644), 0);
    const auto before = suite.Files();
    std::vector<std::string> argv = {"timeout", "10", LOMBARIX_BIN, c.suf, c.bmp, "C:\\SUITE"};
    const RunResult r = RunProgram("timeout", argv, suite.Env(), suite.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(suite.Files(), before);
  }
}

// A folder as the shape file passes the first check, as a name that exists,
// and the copy then reports it.
TEST(Safety, AFolderAsTheShapeFileFailsAtTheCopy) {
  Library suite;
  MakeDirs(suite.Path("PART"));
  const RunResult r = suite.Run({"PART", "CHAIR.BMP", "C:\\SUITE"});
  EXPECT_EQ(r.status, 1);
  const std::string msg = Out("形状ファイル 'PART' を読み込めません。\n");
  EXPECT_EQ(r.out.substr(r.out.size() - msg.size()), msg);
  EXPECT_FALSE(Exists(suite.Path("SUITE/PARTS/U1/U104.SUF")));
}

// ---- A doubt about existence ------------------------------------------------

// Runs the tool with every look at one path failing with EIO (LookFailing).
RunResult RunWithStatFailing(Library& suite, const std::string& rel, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"lombarix"};
  argv.insert(argv.end(), args.begin(), args.end());
  return suite.RunTool(argv, LookFailing(suite.Path(rel)));
}

// Only "no such file" means missing: a shape file whose test fails is taken
// as there, and its slot is passed over; a sheet whose test fails is not
// made afresh, and the part is painted into it. The folders hold many other
// files, so that the run looks at each name rather than reading a listing.
void PutMany(Library& suite, const std::string& dir) {
  for (int i = 0; i < 300; ++i) suite.Put(dir + "/note" + std::to_string(i), "");
}

TEST(Safety, AFailedExistenceTestNeverLeadsToAnOverwrite) {
  {
    SCOPED_TRACE("the stat of U101.SUF fails: the part goes to slot 4, U101 stays");
    Library suite;
    PutMany(suite, "SUITE/PARTS/U1");
    suite.Put("SUITE/PARTS/U1/U102.SUF", "obj suf OLD\r\n");  // slots 1 to 3 taken, 4 free
    const auto before = suite.Files();
    const RunResult r = RunWithStatFailing(suite, "SUITE/PARTS/U1/U101.SUF", kAdd);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(U104)"), std::string::npos) << r.out;
    ExpectOnlyChanged(before, suite.Files(),
                      {"SUITE/CATALOG/U1.BMP", "SUITE/PARTS/U1/U104.SUF", "SUITE/SPARTS/U1/U104.SUF"});
  }
  {
    // Its size and permission bits unknown (the stat of the open file fails
    // too), the sheet is not replaced either: the run stops with one of the
    // sheet's messages, the sheet as it was.
    SCOPED_TRACE("the stat of U1.BMP fails: the sheet is neither made blank nor replaced");
    Library suite;
    PutMany(suite, "SUITE/CATALOG");
    const auto before = suite.Files();
    const RunResult r = RunWithStatFailing(suite, "SUITE/CATALOG/U1.BMP", kAdd);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string unwritable = Out("カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が書き込めません\n");
    const std::string unreadable = Out("カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が読み込めません\n");
    const std::string last = r.out.substr(r.out.rfind("\r\n", r.out.size() - 3) + 2);
    EXPECT_TRUE(last == unwritable || last == unreadable) << r.out;
    ExpectOnlyChanged(before, suite.Files(), {"SUITE/PARTS/U1/U104.SUF", "SUITE/SPARTS/U1/U104.SUF"});
  }
}

}  // namespace

namespace {

// ---- Reasons on standard error ----------------------------------------------

// Each failure adds one English line on standard error naming the host path
// and the system's reason; standard output keeps exactly the tool's own
// message; a run that succeeds says nothing there.
TEST(Reasons, EachFailureTellsWhyOnStandardError) {
  {
    SCOPED_TRACE("a drive without its variable");
    Library suite;
    const RunResult r = suite.Run({"CHAIR.SUF", "CHAIR.BMP", "D:\\SUITE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Cp("D:\\SUITE\\KEMUL1.INIがありません。"));
    EXPECT_EQ(r.err, "lombarix: drive D: is not mapped; set LOMBARIX_DRIVE_D to the folder that holds it\n");
  }
  {
    SCOPED_TRACE("a shape file the user may not write, as user 65534");
    Library suite;
    for (const char* d : {"SUITE", "SUITE/CATALOG", "SUITE/PARTS/U1", "SUITE/SPARTS/U1", "SUITE/PARTS", "SUITE/SPARTS"})
      chmod(suite.Path(d).c_str(), 0777);
    chmod(suite.Path("SUITE/PARTS/U1/U101.SUF").c_str(), 0444);
    const RunResult r = suite.Run(kReplace, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.rfind("\r\n", r.out.size() - 3) + 2),
              Out("形状ファイル 'C:\\SUITE\\PARTS\\U1\\U101.SUF' を書き込めません。\n"));
    EXPECT_EQ(r.err, "lombarix: " + suite.Path("SUITE/PARTS/U1/U101.SUF") + ": Permission denied\n");
  }
  {
    SCOPED_TRACE("a missing shape file");
    Library suite;
    const RunResult r = suite.Run({"NONE.SUF", "CHAIR.BMP", "C:\\SUITE"});
    EXPECT_EQ(r.out, Out("形状データ'NONE.SUF'が読み込めません\n"));
    EXPECT_EQ(r.err, "lombarix: NONE.SUF: No such file or directory\n");
  }
  {
    SCOPED_TRACE("success");
    Library suite;
    const RunResult r = suite.Run(kAdd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace

namespace {

// ---- Findings of a fault campaign ---------------------------------------------

// A run killed as it syncs its new files leaves them all behind; returns
// the name of the one in SPARTS\U1.

std::string LeftoverName(Library& suite) {
  suite.RunFaulted("fsync", "KILL", 3, kAdd);
  // Killed as it syncs its new files together, the run leaves all of them:
  // the one in SPARTS\U1 is the one the tests look for.
  for (const auto& [rel, _] : suite.Files())
    if (rel.find("SPARTS/U1/~LX") != std::string::npos) return rel.substr(rel.rfind('/') + 1);
  return "";
}

// Inputs named like a killed run's leftover (and shown in lower case, as a
// FAT folder may show them) are this run's inputs: read, kept, never swept.
TEST(Safety, InputsNamedLikeLeftoversAreNeverSwept) {
  Library suite;
  const std::string name = LeftoverName(suite);
  ASSERT_FALSE(name.empty());
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string image = Image(6);
  suite.Put("SUITE/CATALOG/" + name, image);
  suite.Put("SUITE/PARTS/U1/" + lower, "obj suf MINE\r\nmine\r\n");
  const RunResult r = suite.Run({"SUITE\\PARTS\\U1\\" + lower, "SUITE\\CATALOG\\" + name, "C:\\SUITE", "U102"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(suite.File("SUITE/CATALOG/" + name), image);
  EXPECT_EQ(suite.File("SUITE/PARTS/U1/" + lower), "obj suf MINE\r\nmine\r\n");
  // The killed run's own leftover in SPARTS\U1 is gone.
  EXPECT_FALSE(Exists(suite.Path("SUITE/SPARTS/U1/" + name)));
}

// A run in folders of another user (root's, open to all) still finds and
// removes its own user's leftovers there.
TEST(Safety, LeftoversInAnotherUsersFolderAreSwept) {
  Library suite;
  const std::string name = LeftoverName(suite);
  ASSERT_FALSE(name.empty());
  for (const auto& [rel, _] : suite.Files()) ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
  for (const char* d : {"SUITE", "SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS", "SUITE/PARTS/U1", "SUITE/SPARTS/U1"}) {
    ASSERT_EQ(chown(suite.Path(d).c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(suite.Path(d).c_str(), 0777), 0);
  }
  ASSERT_TRUE(Exists(suite.Path("SUITE/SPARTS/U1/" + name)));
  const RunResult r = suite.Run(kReplace, true);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Exists(suite.Path("SUITE/SPARTS/U1/" + name)));
}

// The tool's work files in folder `dir`.
std::vector<std::string> WorkFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& rel : ListFiles(dir))
    if (rel.rfind("~LX", 0) == 0) out.push_back(rel);
  return out;
}

// When the names a run tries first in a folder are all held by another
// user's files of the tool's pattern (killed runs of theirs), the run takes
// names past them; a leftover of such a run is still swept by the next run,
// and the other user's files stay: in a small folder, which the run lists,
// and in a large one, which it does not.
TEST(Safety, LeftoversPastTheFirstNamesAreSwept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "a large folder" : "a small folder");
    Library suite;
    const std::string dir = suite.Path("SUITE/SPARTS/U1");
    if (large) PutMany(suite, "SUITE/SPARTS/U1");
    // 1. Processes that end without cleaning up leave their new files, one
    //    each, more than there are first names to take; each is given to the
    //    other user at once (the next process would sweep it as root's own).
    for (int i = 0; i < 12; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        HostNewFile pending = HostCreateBeside(dir + "/U101.SUF", HostMode::kBinary, HostGuard::kReplaceAny);
        _exit(pending ? 0 : 1);  // held: a new file let go is removed
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      for (const std::string& rel : WorkFilesIn(dir)) ASSERT_EQ(lchown((dir + "/" + rel).c_str(), 65534, 65534), 0);
    }
    const std::vector<std::string> theirs = WorkFilesIn(dir);
    ASSERT_EQ(theirs.size(), 12u);
    // 2. A run killed as it syncs its new file there leaves it.
    std::vector<std::string> argv = {"strace",    "-f",
                                     "-o",        "/dev/null",
                                     "-E",        "LSAN_OPTIONS=detect_leaks=0",
                                     "-e",        "trace=fsync",
                                     "-e",        "inject=fsync:signal=KILL:when=3",
                                     LOMBARIX_BIN};
    argv.insert(argv.end(), kReplace.begin(), kReplace.end());
    ASSERT_EQ(RunProgram("strace", argv, {{"LOMBARIX_DRIVE_C", suite.Path("")}}, suite.Path("")).status, 137);
    ASSERT_EQ(WorkFilesIn(dir).size(), theirs.size() + 1) << "the killed run left no new file";
    // 3. The next run sweeps it, and only it.
    const RunResult r = suite.Run(kReplace);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(WorkFilesIn(dir), theirs);
  }
}

// Where the settings name one folder for both parts folders, a run makes
// both its shape files in the same folder; one killed between their two
// renames leaves the second, behind a first name the first one freed. The
// next run there sweeps it, in a large folder too.
TEST(Safety, ALeftoverBehindAFreedNameIsSwept) {
  Library suite;
  suite.Put("SUITE/KEMUL1.INI", Cp("[KEMU-L1]\r\nCatalogDir=CATALOG\r\nPartsDir=PARTS\r\nSimplePartsDir=PARTS\r\n"
                                   "[RudirOdiverezi]\r\nMenuItems=2\r\nMenu1=基本,B.BMP,B\\B\r\n"
                                   "Menu2=ユーザ1,U1.BMP,U1\\U1\r\n"));
  PutMany(suite, "SUITE/PARTS/U1");
  const std::string dir = suite.Path("SUITE/PARTS/U1");
  ASSERT_EQ(suite.RunFaulted("renameat", "KILL", 2, kAdd).run.status, 137);
  ASSERT_EQ(WorkFilesIn(dir).size(), 1u) << "the killed run left no new file";
  const RunResult r = suite.Run(kAdd);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(WorkFilesIn(dir), std::vector<std::string>{});
  EXPECT_EQ(suite.File("SUITE/PARTS/U1/U105.SUF").substr(0, 14), "obj suf U105 {");
}

// A root's run that replaces a user's part gives its new files to that user
// before they take their names, in the user's own folders and in folders
// the user does not own (root's, or a third user's, open to all); killed
// there, it leaves them so, and the user's next run removes them, in a
// small folder and in a large one.
TEST(Safety, RootsLeftoversGivenToAUserAreSweptByTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  for (const uid_t owner : {65534u, 0u, 1234u}) {
    for (const bool large : {false, true}) {
      SCOPED_TRACE(std::string(large ? "a large folder" : "a small folder") + " of user " + std::to_string(owner));
      Library suite;
      if (large) PutMany(suite, "SUITE/SPARTS/U1");
      for (const auto& [rel, _] : suite.Files()) ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
      for (const char* d : {"SUITE", "SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS", "SUITE/PARTS/U1",
                            "SUITE/SPARTS/U1"}) {
        ASSERT_EQ(chown(suite.Path(d).c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(suite.Path(d).c_str(), 0777), 0);
      }
      const std::string dir = suite.Path("SUITE/SPARTS/U1");
      ASSERT_EQ(suite.RunFaulted("fsync", "KILL", 3, kReplace).run.status, 137);
      const std::vector<std::string> left = WorkFilesIn(dir);
      ASSERT_EQ(left.size(), 1u) << "the killed run left no new file";
      struct stat st;
      ASSERT_EQ(lstat((dir + "/" + left[0]).c_str(), &st), 0);
      ASSERT_EQ(st.st_uid, 65534u);
      const RunResult r = suite.Run(kReplace, true);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(WorkFilesIn(dir), std::vector<std::string>{});
    }
  }
}

// Opens the suite's files and folders to every user.
void OpenToAll(const Library& suite) {
  for (const auto& [rel, _] : suite.Files()) ASSERT_EQ(chmod(suite.Path(rel).c_str(), 0666), 0) << rel;
  for (const char* d : {"SUITE", "SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS", "SUITE/PARTS/U1", "SUITE/SPARTS/U1"})
    ASSERT_EQ(chmod(suite.Path(d).c_str(), 0777), 0);
}

// The run of user `uid` on `suite`: killed at its first fsync, or to its
// end. Its exit status.
int RunAs(const Library& suite, const std::string& uid, bool killed, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", LOMBARIX_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  if (killed) return RunFaulted("fsync", "KILL", 1, argv, suite.Env(), suite.Path(""), {}, "setpriv").run.status;
  argv.insert(argv.begin(), "setpriv");
  return RunProgram("setpriv", argv, suite.Env(), suite.Path("")).status;
}

// Two users (65534 and 4685) take turns in a large folder, each run of
// theirs killed once: the second user's leftover lies past the first
// user's, and a run of the first user's there frees no slot below it. Each
// user's next run removes what is left of theirs (the first user's, once
// the second user's is gone: it lay below it).
TEST(Safety, LeftoversOfUsersWhoShareTheSlotsAreSwept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  Library suite;
  PutMany(suite, "SUITE/SPARTS/U1");
  OpenToAll(suite);
  const std::string dir = suite.Path("SUITE/SPARTS/U1");
  // The owners of the work files in SPARTS\U1.
  const auto owners = [&] {
    std::vector<uid_t> out;
    for (const std::string& rel : WorkFilesIn(dir)) {
      struct stat st;
      if (lstat((dir + "/" + rel).c_str(), &st) == 0) out.push_back(st.st_uid);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(RunAs(suite, "65534", true, kAdd), 137);
  ASSERT_EQ(RunAs(suite, "4685", true, kAdd), 137);
  ASSERT_EQ(owners(), (std::vector<uid_t>{4685, 65534})) << "the killed runs left no new files";
  ASSERT_EQ(RunAs(suite, "65534", false, kReplace), 0);
  ASSERT_EQ(RunAs(suite, "4685", false, kReplace), 0);
  const std::vector<uid_t> left = owners();
  EXPECT_EQ(std::count(left.begin(), left.end(), 4685u), 0);
  ASSERT_EQ(RunAs(suite, "65534", false, kReplace), 0);
  EXPECT_EQ(owners(), std::vector<uid_t>{});
}

// A small folder is swept from its listing, a large one by its slots; a
// sweep of the listing frees no slot below another user's leftover either,
// so that the folder, grown large, still shows that user's next run where
// to look. Root's and 65534's runs, each killed once, leave theirs in a
// small folder (root's first); root's run there leaves its own, which lies
// below 65534's; once the folder is large, 65534's run removes theirs and
// root's next run its own.
TEST(Safety, ASweepOfAListingFreesNoSlotBelowAnotherUsersLeftover) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  Library suite;
  OpenToAll(suite);
  const std::string dir = suite.Path("SUITE/SPARTS/U1");
  ASSERT_EQ(RunAs(suite, "0", true, kAdd), 137);
  ASSERT_EQ(RunAs(suite, "65534", true, kAdd), 137);
  ASSERT_EQ(WorkFilesIn(dir).size(), 2u) << "the killed runs left no new files";
  ASSERT_EQ(RunAs(suite, "0", false, kReplace), 0);
  PutMany(suite, "SUITE/SPARTS/U1");
  ASSERT_EQ(RunAs(suite, "65534", false, kReplace), 0);
  ASSERT_EQ(RunAs(suite, "0", false, kReplace), 0);
  EXPECT_EQ(WorkFilesIn(dir), std::vector<std::string>{});
}

// A sheet whose biSize makes the header size negative puts the span of the
// bottom cells before the start of the file: refused as unreadable, never
// painted (the sum of offset and span length is figured without a wrap).
TEST(Safety, ASheetWhoseSpanWrapsAroundIsRefused) {
  Library suite;
  std::string sheet = suite.File("SUITE/CATALOG/U1.BMP");
  const uint32_t bisize = 63522;
  for (int i = 0; i < 4; ++i) sheet[14 + i] = static_cast<char>(bisize >> (8 * i) & 0xFF);
  suite.Put("SUITE/CATALOG/U1.BMP", sheet);
  const RunResult r = suite.Run({"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U113"});
  EXPECT_EQ(r.status, 1);
  const std::string msg = Out("カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が読み込めません\n");
  EXPECT_EQ(r.out.substr(r.out.size() - msg.size()), msg);
  EXPECT_TRUE(suite.File("SUITE/CATALOG/U1.BMP") == sheet);
}

// A settings file whose permission bits cannot be looked at is not replaced
// by one with other bits: the update stops, nothing changed (or the look is
// made again and the bits are kept). The failed look is the last stat of
// KEMUL1.INI, at its path or of the file opened, before its new file is
// made, found in a first, traced run.
TEST(Safety, UnknownPermissionBitsStopTheUpdate) {
  auto traced = [](Library& suite, const std::string& inject, const std::string& log) {
    std::vector<std::string> options = {"-y", "-o", log, "-e", "trace=newfstatat,openat"};
    if (!inject.empty()) options.insert(options.end(), {"-e", inject});
    return suite.RunTraced(options, kAdd);
  };
  TempDir logs;
  // The stat that learns the settings file's bits: the last one before the
  // new settings file is made beside it.
  int n = 0, which = 0, last = 0;
  {
    Library dry(16);
    ASSERT_EQ(traced(dry, "", logs / "dry").status, 0);
    std::istringstream lines(ReadFile(logs / "dry"));
    for (std::string line; std::getline(lines, line) && which == 0;) {
      // Made at its path, or by its name through the folder's descriptor.
      const bool named = line.find(dry.Path("SUITE/~LX")) != std::string::npos ||
                         line.find(dry.Path("SUITE") + ">, \"~LX") != std::string::npos;
      const bool made = named && line.find("O_CREAT") != std::string::npos;
      if (made) which = last;
      if (line.find("newfstatat(") == std::string::npos) continue;
      ++n;
      const bool at_path = line.find("newfstatat(AT_FDCWD") != std::string::npos;
      if (at_path && line.find(", \"" + dry.Path("SUITE/KEMUL1.INI")) != std::string::npos) last = n;
      if (line.find("<" + dry.Path("SUITE/KEMUL1.INI") + ">, \"\"") != std::string::npos) last = n;  // open
    }
  }
  ASSERT_GT(which, 0) << "no stat of the settings file before its new file was made";
  Library suite(16);
  chmod(suite.Path("SUITE/KEMUL1.INI").c_str(), 0640);
  const auto before = suite.Files();
  const RunResult r = traced(suite, "inject=newfstatat:error=EIO:when=" + std::to_string(which), logs / "run");
  const auto after = suite.Files();
  if (r.status == 0) {  // the look was made again and found the bits: they are kept
    EXPECT_EQ(after.at("SUITE/KEMUL1.INI").substr(0, 7), "100640 ") << r.out;
    return;
  }
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(after.at("SUITE/KEMUL1.INI"), before.at("SUITE/KEMUL1.INI"));
  EXPECT_EQ(after.count("SUITE/KEMUL1.BAK"), 0u) << "no backup was made";
  for (const auto& [rel, _] : after) EXPECT_EQ(rel.find("~LX"), std::string::npos) << rel;
  EXPECT_FALSE(Exists(suite.Path("SUITE/KEMUL1.TMP")));
}

// The old sheet a new part's run replaces is closed once, after every sync
// of the run: its blocks are given back then, not ahead of the syncs.
TEST(Safety, TheReplacedSheetIsLetGoAfterTheSyncs) {
  TempDir logs;
  Library suite;
  const RunResult r = suite.RunTraced({"-y", "-o", logs / "run", "-e", "trace=openat,close,fsync"}, kAdd);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(ReadFile(logs / "run"));
  const std::string sheet = "<" + suite.Path("SUITE/CATALOG/U1.BMP");  // " (deleted)" may follow
  int n = 0, last_sync = 0, closed = 0, closes = 0;
  for (std::string line; std::getline(lines, line);) {
    ++n;
    if (line.find("fsync(") != std::string::npos) last_sync = n;
    if (line.find("close(") != std::string::npos && line.find(sheet) != std::string::npos) closed = n, ++closes;
  }
  EXPECT_EQ(closes, 1) << ReadFile(logs / "run");
  EXPECT_GT(closed, last_sync) << ReadFile(logs / "run");
}

// A reader that goes away (a closed pipe) does not end the run half way.
TEST(Safety, AClosedPipeDoesNotStopTheRun) {
  Library suite;
  const RunResult r = RunProgram(
      "sh", {"sh", "-c", "\"$0\" CHAIR.SUF CHAIR.BMP 'C:\\SUITE' | true; exit ${PIPESTATUS:-0}", LOMBARIX_BIN},
      suite.Env(), suite.path());
  (void)r;
  // Whatever the shell saw, the part is registered whole.
  EXPECT_TRUE(Exists(suite.Path("SUITE/PARTS/U1/U104.SUF")));
  EXPECT_TRUE(Exists(suite.Path("SUITE/SPARTS/U1/U104.SUF")));
  EXPECT_NE(suite.File("SUITE/SPARTS/U1/U104.SUF").find("U104"), std::string::npos);
}

}  // namespace

namespace {

// A folder the user may write but not read (0733) takes the new files: the
// replacement is done and reported done, though the folder cannot be opened
// to be synced.
TEST(Safety, AWriteOnlyFolderTakesTheReplacement) {
  Library suite;
  for (const char* d : {"SUITE", "SUITE/CATALOG", "SUITE/SPARTS/U1", "SUITE/PARTS", "SUITE/SPARTS"})
    chmod(suite.Path(d).c_str(), 0777);
  for (const auto& [rel, _] : suite.Files()) ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
  ASSERT_EQ(lchown(suite.Path("SUITE/PARTS/U1").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(suite.Path("SUITE/PARTS/U1").c_str(), 0733), 0);
  const RunResult r = suite.Run(kReplace, true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(suite.File("SUITE/PARTS/U1/U101.SUF").substr(0, 14), "obj suf U101 {");
  EXPECT_EQ(suite.File("SUITE/SPARTS/U1/U101.SUF").substr(0, 14), "obj suf U101 {");
}

}  // namespace

// Another user's run in folders that are root's but open to it: the locks
// and listings there cannot keep the access times (O_NOATIME is the owner's),
// and the run registers the part all the same.
TEST(Safety, ARunInFoldersOfAnotherOwnerRegisters) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  Library suite(16);
  for (const char* d : {"SUITE", "SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS", "SUITE/PARTS/U1", "SUITE/SPARTS/U1"})
    chmod(suite.Path(d).c_str(), 0777);
  for (const auto& [rel, _] : suite.Files()) {
    struct stat st;
    ASSERT_EQ(lstat(suite.Path(rel).c_str(), &st), 0) << rel;
    if (!S_ISDIR(st.st_mode)) {
      ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
    }
  }
  const RunResult r = suite.Run(kAdd, true);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(suite.File("SUITE/KEMUL1.INI").find(Cp("Menu3=ユーザ2,U2.BMP,U2\\U2")), std::string::npos);
  EXPECT_EQ(suite.File("SUITE/PARTS/U2/U201.SUF").substr(0, 14), "obj suf U201 {");
  EXPECT_EQ(suite.File("SUITE/SPARTS/U2/U201.SUF").substr(0, 14), "obj suf U201 {");
}
