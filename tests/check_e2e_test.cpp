// lombarix --check end to end: the report on a healthy library and on each
// kind of trouble, the exit statuses, a library left exactly as it was, the
// shared lock, and the check's word on the next run held against a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "library_model.h"
#include "support.h"

using namespace testing_support;
using namespace library_model;

namespace {

std::string Obj(int c, int s) {
  char b[16];
  std::snprintf(b, sizeof b, "U%d%02d", c, s);
  return b;
}

int Painted(int r, int c, int ch) { return (r * 3 + c * 7 + ch * 60 + 40) & 0xFF; }
// Black but for its top row: a cell that is not blank, yet 0 in its bottom rows.
int TopRowOnly(int r, int, int) { return r == 95 ? 255 : 0; }

const char kStandard[] = "Menu1=基本,B.BMP,B\\B\nMenu2=家具,F.BMP,F\\F\nMenu3=建物,K.BMP,K\\K\n";

// A library on drive C: category 1 full, category 2 with parts 1 to 3, each
// part with both shape files and a painted cell; the menu's last entry is
// category 2.
struct Suite {
  Suite() {
    for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS"}) MakeDirs(drive_ / d);
    WriteFile(drive_ / "CHAIR.SUF", ReadFile(LOMBARIX_SOURCE_DIR "/examples/CHAIR.SUF"));
    WriteFile(drive_ / "CHAIR.BMP", ReadFile(LOMBARIX_SOURCE_DIR "/examples/CHAIR.BMP"));
    SetMenu("MenuItems=5\n" + std::string(kStandard) + "Menu4=ユーザ1,U1.BMP,U1\\U1\nMenu5=ユーザ2,U2.BMP,U2\\U2\n");
    Category(1, 16);
    Category(2, 3);
  }
  void SetMenu(const std::string& menu) {
    WriteFile(drive_ / "SUITE/KEMUL1.INI", Out(kKemu + "[RudirOdiverezi]\n" + menu + "[Render]\nQuality=2\n"));
  }
  // Parts 1 to n of category c, whole.
  void Category(int c, int n) {
    testing_support::Category whole;
    whole.number = c;
    whole.parts = n;
    whole.shape = [c](int s) { return "obj suf " + Obj(c, s) + " {\r\n}\r\n"; };
    whole.image = [](int) { return CatalogImage(Painted); };
    PutCategory(drive_, whole);
  }
  void Shape(const std::string& folder, int c, int s) {
    MakeDirs(drive_ / ("SUITE/" + folder + "/U" + std::to_string(c)));
    WriteFile(ShapeFile(folder, c, s), "obj suf " + Obj(c, s) + " {\r\n}\r\n");
  }
  std::string ShapeFile(const std::string& folder, int c, int s) {
    return drive_ / ("SUITE/" + folder + "/U" + std::to_string(c) + "/" + Obj(c, s) + ".SUF");
  }
  std::string SheetFile(int c) { return drive_ / ("SUITE/CATALOG/U" + std::to_string(c) + ".BMP"); }
  std::map<std::string, std::string> Env() { return drive_.Env({{"LOMBARIX_CONSOLE", "utf-8"}}); }
  RunResult RunCheck(const std::vector<std::string>& args = {"C:\\SUITE"}) {
    std::vector<std::string> argv = {"lombarix", "--check"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, Env(), drive_.path());
  }
  RunResult Add() { return RunTool({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"}, Env(), drive_.path()); }
  Drive drive_;
};

class Check : public ::testing::Test, public Suite {};

const char kHealthyReport[] =
    "Settings file   C:\\SUITE\\KEMUL1.INI\n"
    "                @/SUITE/KEMUL1.INI\n"
    "CatalogDir      C:\\SUITE\\CATALOG\\\n"
    "                @/SUITE/CATALOG/\n"
    "PartsDir        C:\\SUITE\\PARTS\\\n"
    "                @/SUITE/PARTS/\n"
    "SimplePartsDir  C:\\SUITE\\SPARTS\\\n"
    "                @/SUITE/SPARTS/\n"
    "MenuItems=5, 2 of them user categories\n"
    "Category 1: Menu4 ユーザ1; taken 1-16\n"
    "Category 2: Menu5 ユーザ2; taken 1-3; free 4-16\n"
    "Next mode 1 run: registers U204 in slot 4 of category 2\n"
    "Nothing needs attention.\n";

std::string WithDrive(std::string text, const std::string& drive) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, drive);
  return text;
}

TEST_F(Check, AHealthyLibraryNeedsNothingAndTheNextRunTakesTheNamedSlot) {
  RunResult r = RunCheck();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, WithDrive(kHealthyReport, drive_.path()));
  EXPECT_EQ(r.err, "");
  // The run that follows does what the check said.
  ASSERT_EQ(Add().status, 0);
  EXPECT_TRUE(Exists(ShapeFile("PARTS", 2, 4)));
}

// A menu entry whose catalog list image is named "." or ".." names a folder
// that is there, as the folder's own listing never shows: nothing is missing.
TEST_F(Check, AnImageNamedAsTheFolderItselfOrItsParentIsThere) {
  for (const char* name : {".", ".."}) {
    SetMenu("MenuItems=5\n" + std::string(kStandard) + "Menu4=ユーザ1,U1.BMP,U1\\U1\nMenu5=ユーザ2," + name +
            ",U2\\U2\n");
    RunResult r = RunCheck();
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    EXPECT_EQ(r.out.find("which is missing"), std::string::npos) << name << "\n" << r.out;
  }
}

// The report by the console's rules: UTF-8 on a UTF-8 console, else CP932
// with CR LF; host paths in UTF-8 (a drive folder named in Japanese) are
// shown in the console's encoding as well.
TEST_F(Check, TheReportFollowsTheConsolesEncoding) {
  const std::string folder = drive_ / "ドライブ";
  MakeDirs(folder);
  ASSERT_EQ(rename((drive_ / "SUITE").c_str(), (folder + "/SUITE").c_str()), 0);
  const std::string want = WithDrive(kHealthyReport, folder);
  for (const char* console : {"utf-8", "cp932"}) {
    RunResult r = RunTool({"lombarix", "--check", "C:\\SUITE"},
                          {{"LOMBARIX_DRIVE_C", folder}, {"LOMBARIX_CONSOLE", console}}, drive_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(console) == "utf-8" ? want : Out(want)) << console;
  }
}

// The settings folder as a DOS path, as a host path, and as the tool's own
// folder when none is given: the same library, the same verdict.
TEST_F(Check, TheSettingsFolderAsADosPathAHostPathOrTheToolsFolder) {
  const std::vector<std::vector<std::string>> forms = {
      {"lombarix", "--check", "C:\\SUITE"},
      {"lombarix", "--check", "c:/suite/"},
      {"lombarix", "--check", drive_ / "SUITE"},
      {"C:\\SUITE\\LOMBARIX.EXE", "--check"},
  };
  for (const auto& args : forms) {
    RunResult r = RunTool(args, Env(), drive_.path());
    EXPECT_EQ(r.status, 0) << args.back() << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("                " + drive_.path() + "/SUITE/KEMUL1.INI\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Next mode 1 run: registers U204 in slot 4 of category 2\n"), std::string::npos) << r.out;
  }
  // With a half-registered part, the finishing command names the folder as given.
  unlink(ShapeFile("SPARTS", 2, 3).c_str());
  RunResult dos = RunCheck({"C:\\SUITE"});
  EXPECT_NE(dos.out.find("finish it: lombarix <shape file> <catalog image> 'C:\\SUITE' U203\n"), std::string::npos)
      << dos.out;
  RunResult host = RunCheck({drive_ / "SUITE"});
  EXPECT_NE(host.out.find("finish it: lombarix <shape file> <catalog image> " + drive_.path() + "/SUITE U203\n"),
            std::string::npos)
      << host.out;
}

// Each kind of trouble: exit 1, and a line marked "attention:" that names it.
struct Trouble {
  const char* name;
  std::function<void(Suite&)> make;
  std::vector<std::string> lines;  // '@' stands for the drive's host path
};

class Troubles : public Check, public ::testing::WithParamInterface<int> {};

std::vector<Trouble> TroubleCases() {
  return {
      {"ShapeFileInPartsOnly",
       [](Suite& t) { unlink(t.ShapeFile("SPARTS", 2, 3).c_str()); },
       {"Category 2: Menu5 ユーザ2; taken 1-2; half registered 3; free 4-16\n",
        "  attention: U203 has its shape file in C:\\SUITE\\PARTS\\U2 (@/SUITE/PARTS/U2) only, none in "
        "C:\\SUITE\\SPARTS\\U2\n    finish it: lombarix <shape file> <catalog image> 'C:\\SUITE' U203\n",
        "1 finding needs attention.\n"}},
      {"ShapeFileInSimplePartsOnly",
       [](Suite& t) { unlink(t.ShapeFile("PARTS", 1, 7).c_str()); },
       {"Category 1: Menu4 ユーザ1; taken 1-6, 8-16; half registered 7\n",
        "  attention: U107 has its shape file in C:\\SUITE\\SPARTS\\U1 (@/SUITE/SPARTS/U1) only, none in "
        "C:\\SUITE\\PARTS\\U1\n    finish it: lombarix <shape file> <catalog image> 'C:\\SUITE' U107\n"}},
      {"BothShapeFilesAndABlankCell",
       [](Suite& t) {
         WriteFile(t.SheetFile(2), Sheet({{1, CatalogImage(Painted)}, {3, CatalogImage(TopRowOnly)}}));
         t.Shape("PARTS", 2, 16);  // and in a cell row of its own
         t.Shape("SPARTS", 2, 16);
       },
       {"Category 2: Menu5 ユーザ2; taken 1, 3; half registered 2, 16; free 4-15\n",
        "  attention: U202 has both shape files, but its cell 2 in C:\\SUITE\\CATALOG\\U2.BMP is blank\n"
        "    finish it: lombarix <shape file> <catalog image> 'C:\\SUITE' U202\n",
        "  attention: U216 has both shape files, but its cell 16 in C:\\SUITE\\CATALOG\\U2.BMP is blank\n",
        "2 findings need attention.\n"}},
      {"ASheetOfTheWrongSize",
       [](Suite& t) {
         std::string s = ReadFile(t.SheetFile(1));
         s[19] = 1;  // 256 pixels wide
         WriteFile(t.SheetFile(1), s);
       },
       {"  attention: C:\\SUITE\\CATALOG\\U1.BMP (@/SUITE/CATALOG/U1.BMP) is damaged: not a 512x384 8-bit BMP with "
        "a palette\n"}},
      {"ASheetOfTwentyFourBits",
       [](Suite& t) {
         std::string s = ReadFile(t.SheetFile(2));
         s[28] = 24;
         WriteFile(t.SheetFile(2), s);
       },
       {"  attention: C:\\SUITE\\CATALOG\\U2.BMP (@/SUITE/CATALOG/U2.BMP) is damaged: not a 512x384"}},
      {"ASheetTooShortForItsCells",
       [](Suite& t) { WriteFile(t.SheetFile(2), ReadFile(t.SheetFile(2)).substr(0, 197685)); },
       {"  attention: C:\\SUITE\\CATALOG\\U2.BMP (@/SUITE/CATALOG/U2.BMP) is damaged: too short for its 16 cells\n"}},
      {"AMenuEntryWhoseSheetIsMissing",
       [](Suite& t) { unlink(t.SheetFile(2).c_str()); },
       {"  attention: Menu5 names the catalog list image C:\\SUITE\\CATALOG\\U2.BMP, which is missing\n"}},
      {"AKilledRunsNewFileAndASettingsUpdatesTemporaryFile",
       [](Suite& t) {
         // A replacement killed as it syncs its first new file leaves all
         // three: a run writes every new file before it syncs them.
         const FaultedRun r =
             RunFaulted("fsync", "KILL", 1, {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U101"}, t.Env(), t.drive_.path());
         ASSERT_EQ(r.run.status, 137);
         WriteFile(t.drive_ / "SUITE/KEMUL1.TMP", "half\r\n");
         WriteFile(t.drive_ / "SUITE/PARTS/U1/~LX00000.TMP", "a look-alike, not the tool's\r\n");
       },
       {"attention: C:\\SUITE\\PARTS\\U1\\~LX", ".TMP) is a leftover of a killed run; remove it",
        "attention: C:\\SUITE\\KEMUL1.TMP (@/SUITE/KEMUL1.TMP) is left by a settings update that was stopped; "
        "C:\\SUITE\\KEMUL1.INI is whole: remove it\n",
        "4 findings need attention.\n"}},
      {"ACategoryOpenedByARunThatWasStopped",
       [](Suite& t) {
         t.SetMenu("MenuItems=2\nMenu1=ユーザ1,U1.BMP,U1\\U1\nMenu2=ユーザ2,U2.BMP,U2\\U2\n");
         t.Category(2, 16);
         t.Category(3, 1);  // no menu entry yet
       },
       {"Category 3: no menu entry; taken 1; free 2-16\n",
        "  attention: category 3 has parts but no menu entry: the suite does not show them\n",
        "Next mode 1 run: opens category 3 (as Menu3) and registers U301\n",
        "attention: the next mode 1 run would write over U301, whose files stand without a menu entry\n"}},
      {"MenuEntriesThatAreMissing",
       [](Suite& t) { t.SetMenu("MenuItems=6\n" + std::string(kStandard) + "Menu6=ユーザ2,U2.BMP,U2\\U2\n"); },
       {"MenuItems=6, 1 of them user categories\n",
        "  attention: [RudirOdiverezi] has no Menu4= to Menu5=, yet MenuItems=6 counts them: the suite's menu lacks "
        "them\n",
        "Category 1: no menu entry; taken 1-16\n",
        "  attention: category 1 has parts but no menu entry: the suite does not show them\n",
        "Category 2: Menu6 ユーザ2; taken 1-3; free 4-16\n"}},
      {"AShapeFileWhoseOtherFolderIsMissing",
       [](Suite& t) {
         unlink(t.ShapeFile("SPARTS", 2, 1).c_str());
         unlink(t.ShapeFile("SPARTS", 2, 2).c_str());
         unlink(t.ShapeFile("SPARTS", 2, 3).c_str());
         rmdir((t.drive_ / "SUITE/SPARTS/U2").c_str());
       },
       {"  attention: U201 has its shape file in C:\\SUITE\\PARTS\\U2 (@/SUITE/PARTS/U2) only, none in "
        "C:\\SUITE\\SPARTS\\U2\n    its folder is missing too; make it first: mkdir @/SUITE/SPARTS/U2\n"
        "    finish it: lombarix <shape file> <catalog image> 'C:\\SUITE' U201\n"}},
      {"AHalfRegisteredPartBeyondCategoryNine",
       [](Suite& t) {
         t.SetMenu("MenuItems=1\nMenu1=ユーザ12,U12.BMP,U12\\U12\n");
         t.Category(12, 2);
         unlink(t.ShapeFile("PARTS", 12, 2).c_str());
       },
       {"  attention: U1202 has its shape file in C:\\SUITE\\SPARTS\\U12",
        "    mode 2 reaches categories 0 to 9 only: no lombarix command finishes U1202; mend its files by hand\n",
        "Next mode 1 run: registers U1202 in slot 2 of category 12\n"}},
  };
}

TEST_P(Troubles, ExitOneWithTheTroubleNamed) {
  const Trouble t = TroubleCases()[static_cast<std::size_t>(GetParam())];
  t.make(*this);
  RunResult r = RunCheck();
  EXPECT_EQ(r.status, 1) << t.name << "\n" << r.out;
  for (const std::string& line : t.lines)
    EXPECT_NE(r.out.find(WithDrive(line, drive_.path())), std::string::npos)
        << t.name << ": no " << WithDrive(line, drive_.path()) << " in\n"
        << r.out;
  EXPECT_EQ(r.out.find("~LX00000"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "lombarix: --check: the library needs attention; see the lines marked \"attention:\" above\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Troubles, ::testing::Range(0, static_cast<int>(TroubleCases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(TroubleCases()[static_cast<std::size_t>(info.param)].name);
                         });

// The commands the check gives finish the parts: after them, nothing needs
// attention.
TEST_F(Check, TheFinishingCommandsMendTheLibrary) {
  unlink(ShapeFile("SPARTS", 1, 5).c_str());                                                 // U105: one folder only
  WriteFile(SheetFile(2), Sheet({{1, CatalogImage(Painted)}, {2, CatalogImage(Painted)}}));  // U203: blank
  RunResult r = RunCheck();
  EXPECT_EQ(r.status, 1);
  for (const char* name : {"U105", "U203"}) {
    const std::string line = std::string("finish it: lombarix <shape file> <catalog image> 'C:\\SUITE' ") + name + "\n";
    ASSERT_NE(r.out.find(line), std::string::npos) << r.out;
    ASSERT_EQ(RunTool({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", name}, Env(), drive_.path()).status, 0);
  }
  RunResult again = RunCheck();
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Nothing needs attention.\n"), std::string::npos);
}

// The check's next name, held against the run that follows, for the ways a
// run picks its slot: a free slot left in the middle, a full last category,
// a last menu entry that is no user category.
TEST_F(Check, TheNextNameIsTheOneTheRunTakes) {
  struct Case {
    const char* menu;
    std::function<void(Suite&)> make;
    const char* line;
    int c, s;
  };
  const Case cases[] = {
      {nullptr,
       [](Suite& t) {
         unlink(t.ShapeFile("PARTS", 2, 2).c_str());
         unlink(t.ShapeFile("SPARTS", 2, 2).c_str());
       },
       "Next mode 1 run: registers U202 in slot 2 of category 2\n", 2, 2},
      {nullptr, [](Suite& t) { t.Category(2, 16); },
       "Next mode 1 run: opens category 3 (as Menu6) and registers U301\n", 3, 1},
      {"MenuItems=4\nMenu1=基本,B.BMP,B\\B\nMenu2=ユーザ1,U1.BMP,U1\\U1\nMenu3=ユーザ2,U2.BMP,U2\\U2\nMenu4=家具,F.BMP,"
       "F\\F\n",
       [](Suite&) {}, "Next mode 1 run: opens category 1 (as Menu5) and registers U101\n", 1, 1},
  };
  for (const Case& k : cases) {
    Suite fresh;  // a library of its own for each case
    if (k.menu) fresh.SetMenu(k.menu);
    k.make(fresh);
    RunResult r = fresh.RunCheck();
    EXPECT_NE(r.out.find(k.line), std::string::npos) << r.out;
    const std::string target = fresh.ShapeFile("PARTS", k.c, k.s);
    const std::string before = ReadFile(target);
    ASSERT_EQ(fresh.Add().status, 0);
    EXPECT_NE(ReadFile(target), before) << k.line << ": the run did not write " << target;
    EXPECT_NE(ReadFile(target).find("obj suf " + Obj(k.c, k.s)), std::string::npos) << k.line;
  }
}

// Access and modification times, with nanoseconds, of the paths below
// `dir` (found beforehand: a listing or a read would move them).
std::map<std::string, std::string> Times(const std::string& dir, const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : paths) {
    struct stat st;
    if (lstat((dir + "/" + rel).c_str(), &st) != 0) continue;
    char b[96];
    std::snprintf(b, sizeof b, "a %lld.%09ld m %lld.%09ld", static_cast<long long>(st.st_atim.tv_sec),
                  st.st_atim.tv_nsec, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    out[rel] = b;
  }
  return out;
}

// Every access time a day before the modification time: a read that
// touched it would move it on any mount but noatime.
void AgeAccessTimes(const std::string& dir, const std::vector<std::string>& paths) {
  for (const std::string& rel : paths) {
    const std::string path = dir + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    struct timespec t[2] = {st.st_mtim, st.st_mtim};
    t[0].tv_sec -= 86400;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
  }
}

// Nothing changes: bytes, kinds, bits, owners, modification and access
// times, on a healthy library and on one whose troubles a run would mend
// (a leftover and the settings update's temporary file).
TEST_F(Check, TheLibraryIsLeftExactlyAsItWas) {
  for (bool troubled : {false, true}) {
    if (troubled) {
      WriteFile(drive_ / "SUITE/KEMUL1.TMP", "half\r\n");
      unlink(SheetFile(2).c_str());
      unlink(ShapeFile("PARTS", 1, 5).c_str());
    }
    const auto before = Snapshot(drive_ / "SUITE");
    std::vector<std::string> paths;
    for (const auto& [rel, _] : before) paths.push_back(rel);
    AgeAccessTimes(drive_ / "SUITE", paths);
    const auto times = Times(drive_ / "SUITE", paths);
    RunResult r = RunCheck();
    EXPECT_EQ(r.status, troubled ? 1 : 0) << r.out;
    EXPECT_EQ(Times(drive_ / "SUITE", paths), times);
    EXPECT_EQ(Snapshot(drive_ / "SUITE"), before);
    // The test can see a change: a plain read of an aged file moves its access time.
    ReadFile(drive_ / "SUITE/KEMUL1.INI");
    EXPECT_NE(Times(drive_ / "SUITE", paths), times) << "no access times here; the test above shows less";
  }
}

// Under strace: no call that could write, and the lock taken shared.
TEST_F(Check, OnlyReadingCallsAndASharedLock) {
  TempDir logdir;
  const std::string log = logdir / "trace";
  RunResult r = RunTraced({"-o", log, "-e", "trace=%file,%desc"}, {"--check", "C:\\SUITE"}, Env(), drive_.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string trace = ReadFile(log);
  EXPECT_TRUE(trace.find(", LOCK_SH)") != std::string::npos || trace.find(", LOCK_SH|LOCK_NB)") != std::string::npos)
      << "no shared lock taken";
  for (const char* call : {"O_WRONLY", "O_RDWR", "O_CREAT", "unlink", "rename", "mkdir", "fsync", "fchmod", "LOCK_EX",
                           "utime", "ftruncate"})
    EXPECT_EQ(trace.find(call), std::string::npos) << call << " in\n" << trace.substr(trace.find(call) / 2, 400);
  // Every file it read, it opened without touching its access time.
  for (std::size_t at = 0; (at = trace.find("openat(", at)) != std::string::npos; ++at) {
    const std::string call = trace.substr(at, trace.find('\n', at) - at);
    if (call.find(drive_.path() + "/SUITE") != std::string::npos && call.find("O_DIRECTORY") == std::string::npos &&
        call.find("ENOENT") == std::string::npos) {
      EXPECT_NE(call.find("O_NOATIME"), std::string::npos) << call;
    }
  }
}

// A lock on the settings folder, held by this process in another open file
// description, and dropped by a helper thread after a while; `released`
// tells whether that happened.
class HeldLock {
 public:
  HeldLock(const std::string& dir, int how) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, how), 0);
  }
  ~HeldLock() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  void ReleaseLater() {
    thread_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      released = true;
      close(fd_);
      fd_ = -1;
    });
  }
  std::atomic<bool> released{false};

 private:
  int fd_;
  std::thread thread_;
};

TEST_F(Check, ACheckWaitsForARunAndARunForACheck) {
  {  // A run holds the lock: the check waits for it to end.
    HeldLock run(drive_ / "SUITE", LOCK_EX);
    run.ReleaseLater();
    RunResult r = RunCheck();
    EXPECT_TRUE(run.released) << "the check did not wait for the run";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Nothing needs attention.\n"), std::string::npos);
  }
  {  // Another check holds its shared lock: a check goes ahead, a run waits.
    HeldLock check(drive_ / "SUITE", LOCK_SH);
    RunResult second = RunCheck();
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_FALSE(check.released);
    check.ReleaseLater();
    ASSERT_EQ(Add().status, 0);
    EXPECT_TRUE(check.released) << "the run did not wait for the check";
  }
  // A check under flock(1) holding the shared lock as a check does.
  RunResult held = RunProgram("flock", {"flock", "-s", drive_ / "SUITE", LOMBARIX_BIN, "--check", "C:\\SUITE"}, Env(),
                              drive_.path());
  EXPECT_EQ(held.status, 0) << held.out << held.err;
}

// The library cannot be read: exit 2, a message, and the reason on
// standard error.
TEST_F(Check, ALibraryThatCannotBeReadEndsWithExitTwo) {
  struct Case {
    std::function<void(Suite&)> make;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {[](Suite& t) { unlink((t.drive_ / "SUITE/KEMUL1.INI").c_str()); },
       "The settings file C:\\SUITE\\KEMUL1.INI cannot be read; give the folder that holds KEMUL1.INI.\n",
       "lombarix: @/SUITE/KEMUL1.INI: No such file or directory\n"},
      {[](Suite& t) { t.SetMenu("Menu1=ユーザ1,U1.BMP,U1\\U1\n"); },
       "The settings file C:\\SUITE\\KEMUL1.INI has no MenuItems= in [RudirOdiverezi]; a run stops there as well.\n",
       "lombarix: @/SUITE/KEMUL1.INI: no MenuItems= in [RudirOdiverezi]\n"},
      {[](Suite& t) { t.SetMenu("MenuItems=6\nMenu1=ユーザ1,U1.BMP,U1\\U1\n"); },
       "The settings file C:\\SUITE\\KEMUL1.INI has no Menu6= in [RudirOdiverezi]; a run stops there as well.\n",
       "lombarix: @/SUITE/KEMUL1.INI: no Menu6= in [RudirOdiverezi]\n"},
      {[](Suite& t) { rename((t.drive_ / "SUITE/SPARTS").c_str(), (t.drive_ / "SPARTS").c_str()); },
       "The library folder C:\\SUITE\\SPARTS\\ cannot be read; a run could not use it either.\n",
       "lombarix: @/SUITE/SPARTS: No such file or directory\n"},
  };
  for (const Case& k : cases) {
    Suite fresh;
    k.make(fresh);
    RunResult r = fresh.RunCheck();
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(k.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, WithDrive(k.err, fresh.drive_.path()));
  }
  // A drive without its variable.
  RunResult r = RunTool({"lombarix", "--check", "D:\\SUITE"}, Env(), drive_.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lombarix: drive D: is not mapped; set LOMBARIX_DRIVE_D to the folder that holds it\n");
}

TEST_F(Check, MoreArgumentsAreAUsageError) {
  RunResult r = RunCheck({"C:\\SUITE", "U101"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("KEMU-L1 Lombarix Ver.1.02\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "lombarix: --check: takes one argument at most: the folder that holds KEMUL1.INI\n");
}

// The check under a failing system call, at every call in turn (a sample of
// them when LOMBARIX_QUICK_SWEEP is set), on a library with a leftover, the
// settings update's temporary file and a half-registered part: whatever
// fails, nothing below the suite changes, the exit status is one of the
// check's, and standard error holds one "lombarix: " line when it is not 0.
struct CheckFault {
  const char* syscall;
  const char* error;
};

class CheckFaults : public ::testing::TestWithParam<CheckFault> {};

TEST_P(CheckFaults, NothingChangesAndTheStatusTellsTheOutcome) {
  const CheckFault& f = GetParam();
  Suite lib;
  WriteFile(lib.drive_ / "SUITE/KEMUL1.TMP", "half\r\n");
  WriteFile(lib.drive_ / "SUITE/CATALOG/~LX00000.TMP", "look-alike\r\n");
  unlink(lib.ShapeFile("SPARTS", 2, 2).c_str());
  const auto before = Snapshot(lib.drive_ / "SUITE");
  const int faults = FailEachCall(7, 5000, [&](int n) {
    const FaultedRun faulted =
        RunFaulted(f.syscall, f.error, n, {"--check", "C:\\SUITE"}, lib.Env(), lib.drive_.path());
    if (!faulted.hit) return false;  // the check got past its last such call
    const RunResult& r = faulted.run;
    const std::string& call = faulted.call;
    EXPECT_EQ(Snapshot(lib.drive_ / "SUITE"), before) << call;
    if (r.status == 127) return true;  // the loader could not start the tool
    // A file of the system's own (the loader's libraries, a sanitizer's look
    // at /proc): the library stays as it was, but the run may end as it must.
    bool system = false;
    for (const char* where : {"</usr/", "</etc/", "</proc/", "</lib"})
      system = system || call.find(where) != std::string::npos;
    if (system) return true;
    // A report that could not be written is told first, in a line of its own.
    std::string err = r.err;
    if (call.find("write(1<") != std::string::npos) {
      EXPECT_EQ(err.rfind("lombarix: standard output: ", 0), 0u) << call << "\n" << err;
      err.erase(0, err.find('\n') + 1);
    }
    EXPECT_TRUE(r.status == 1 || r.status == 2 || (r.status == 0 && err.empty())) << call << "\n" << r.out << r.err;
    if (r.status != 0 && call.find("write(2<") == std::string::npos) {  // unless that line was the one lost
      EXPECT_EQ(err.rfind("lombarix: ", 0), 0u) << call << "\n" << r.err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << call << "\n" << r.err;
    }
    return true;
  });
  EXPECT_GT(faults, 0) << "the check makes no " << f.syscall << " call";
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CheckFaults,
                         ::testing::Values(CheckFault{"openat", "EIO"}, CheckFault{"openat", "EACCES"},
                                           CheckFault{"read", "EIO"}, CheckFault{"newfstatat", "EIO"},
                                           CheckFault{"getdents64", "EIO"}, CheckFault{"flock", "ENOLCK"},
                                           CheckFault{"lseek", "EIO"}, CheckFault{"close", "EIO"},
                                           CheckFault{"write", "EIO"}),
                         [](const ::testing::TestParamInfo<CheckFault>& info) {
                           return std::string(info.param.syscall) + "_" + info.param.error;
                         });

}  // namespace
