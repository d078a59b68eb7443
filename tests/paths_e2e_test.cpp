// Paths end to end: UTF-8 arguments beside CP932 settings values, doubts
// about a file that must never turn into "missing", and folders listed once
// a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"

using namespace testing_support;

namespace {

// The last menu entry is user category 1: mode 1 takes its first free slot.
const std::string kMenu = "[RudirOdiverezi]\nMenuItems=1\nMenu1=ユーザ1,U1.BMP,U1\\U1\n";


std::string Echo(const std::string& base) {
  return "CatalogDir=" + base + "CATALOG\\\r\nPartsDir=" + base + "PARTS\\\r\nSimplePartsDir=" + base + "SPARTS\\\r\n";
}

// A scratch drive C: holding the part's files; suites are made where asked.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    suf_ = ReadFile(LOMBARIX_SOURCE_DIR "/examples/CHAIR.SUF");
    bmp_ = ReadFile(LOMBARIX_SOURCE_DIR "/examples/CHAIR.BMP");
    WriteFile(drive_ / "CHAIR.SUF", suf_);
    WriteFile(drive_ / "CHAIR.BMP", bmp_);
  }
  // A suite in host folder `folder` (below the drive), with an empty category 1.
  void MakeSuite(const std::string& folder, const std::string& ini = kKemu + kMenu) {
    for (const char* d : {"/CATALOG", "/PARTS", "/SPARTS"}) MakeDirs(drive_ / (folder + d));
    WriteFile(drive_ / (folder + "/KEMUL1.INI"), Out(ini));
  }
  RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return drive_.RunTool(args, env);
  }
  Drive drive_;
  std::string suf_, bmp_;
};

// Settings folders in UTF-8 as argument 3; the names end in bytes that CP932
// would take for the first byte of a two-byte character (ト, 料, É).
TEST_F(Paths, Utf8SettingsFolders) {
  const std::string d = drive_.path();
  const struct {
    std::string folder;  // on the host, below the drive
    std::string arg;
    std::string shown = "";  // on the CP932 console, where it is not the argument's CP932 form
  } cases[] = {
      {"ドキュメント/suite", d + "/ドキュメント/suite"},
      {"ドキュメント", d + "/ドキュメント"},
      {"ドキュメント", d + "/ドキュメント/"},
      {"ドキュメント/SUITE", "C:\\ドキュメント\\SUITE"},
      {"資料", "C:/資料"},
      {"资料/这个", "C:\\资料\\这个\\", "C:\\?" + Cp("料\\?个") + "\\"},  // no CP932 form: "?"
      {"Crème/ÉTÉ", "C:\\Crème\\ÉTÉ", "C:\\Cr?me\\?T?\\"},
      {"資料", "資料"},  // relative to the current folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    MakeSuite(c.folder);
    RunResult r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", c.arg});
    std::string base = c.arg;
    if (base.back() != '/' && base.back() != '\\') base += '\\';
    EXPECT_EQ(Head(r.out), Echo(c.shown.empty() ? Cp(base) : c.shown));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Exists(drive_ / (c.folder + "/PARTS/U1/U101.SUF")));
    EXPECT_TRUE(Exists(drive_ / (c.folder + "/CATALOG/U1.BMP")));
    RunProgram("rm", {"rm", "-rf", drive_ / c.folder});
  }
}

TEST_F(Paths, Utf8InputFilesAndToolFolder) {
  MakeSuite("SUITE");
  MakeDirs(drive_ / "ドキュメント");
  WriteFile(drive_ / "ドキュメント/椅子.SUF", suf_);
  WriteFile(drive_ / "ドキュメント/椅子.BMP", bmp_);
  RunResult r = Run({"lombarix", "ドキュメント/椅子.SUF", "ドキュメント/椅子.BMP", "C:\\SUITE"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(Out("CopySuf ドキュメント/椅子.SUF to C:\\SUITE\\PARTS\\U1\\U101.SUF (U101)\n")),
            std::string::npos);
  EXPECT_EQ(ReadFile(drive_ / "SUITE/SPARTS/U1/U101.SUF").substr(0, 13), "obj suf U101 ");
  // Two arguments: the settings folder is where the tool was started from.
  MakeSuite("ドキュメント");
  r = Run({drive_ / "ドキュメント/lombarix", "CHAIR.SUF", "CHAIR.BMP"});
  EXPECT_EQ(Head(r.out), Echo(Cp(drive_ / "ドキュメント/")));
  EXPECT_EQ(r.status, 0);
}

// A CP932 argument keeps today's reading: ソ is 83 5C, its trail byte no
// separator; the folder has its UTF-8 name on the host.
TEST_F(Paths, Cp932ArgumentWithTrailByte5C) {
  MakeSuite("ソフト");
  const std::string arg = "C:\\" + Cp("ソフト");
  RunResult r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", arg});
  EXPECT_EQ(Head(r.out), Echo(arg + "\\"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Exists(drive_ / "ソフト/PARTS/U1/U101.SUF"));
}

// On a UTF-8 console the piece from a UTF-8 argument is shown as it is and
// the CP932 value after it converted; a CP932 console gets the argument
// converted and the value as it is.
TEST_F(Paths, MixedPathsOnTheConsole) {
  MakeSuite("資料", "[KEMU-L1]\nCatalogDir=カタログ\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n" + kMenu);
  MakeDirs(drive_ / "資料/カタログ");
  const std::string arg = drive_ / "資料";
  RunResult r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", arg}, {{"LOMBARIX_CONSOLE", "utf-8"}});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "CatalogDir=" + arg + "\\カタログ\\\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Exists(drive_ / "資料/カタログ/U1.BMP"));
  r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", arg});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "CatalogDir=" + Cp(arg) + "\\" + Cp("カタログ") + "\\\r\n");
}

// Every look at one file that is there fails with EIO (LookFailing).
// That is a doubt, never a missing file: U101 is passed over by the slot
// probe, not overwritten; the catalog list image is not made afresh, and the
// open that cannot check it reports it. The folders hold many other files,
// so that the run looks at each name rather than reading a listing of them.
TEST_F(Paths, ADoubtNeverOverwrites) {
  MakeSuite("SUITE");
  const std::string one = library_model::Sheet({{1, bmp_}});
  const struct {
    const char* path;
    int status;
    std::string sheet;
  } cases[] = {
      {"SUITE/PARTS/U1/U101.SUF", 0, library_model::Sheet({{1, bmp_}, {2, bmp_}})},
      {"SUITE/CATALOG/U1.BMP", 1, one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const char* d : {"SUITE/PARTS/U1", "SUITE/SPARTS/U1"}) {
      RunProgram("rm", {"rm", "-rf", drive_ / d});
      MakeDirs(drive_ / d);
      WriteFile(drive_ / (std::string(d) + "/U101.SUF"), "old\r\n");
    }
    for (const char* d : {"SUITE/PARTS/U1", "SUITE/CATALOG"})
      for (int i = 0; i < 300; ++i) WriteFile(drive_ / (std::string(d) + "/note" + std::to_string(i)), "");
    WriteFile(drive_ / "SUITE/CATALOG/U1.BMP", one);
    RunResult r = drive_.RunTool({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"}, LookFailing(drive_ / c.path));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(ReadFile(drive_ / "SUITE/PARTS/U1/U101.SUF"), "old\r\n");
    EXPECT_TRUE(Exists(drive_ / "SUITE/PARTS/U1/U102.SUF"));
    EXPECT_TRUE(ReadFile(drive_ / "SUITE/CATALOG/U1.BMP") == c.sheet);
  }
}

// A slot's name that is a dangling link names no part: the slot is free, and
// the new part's file takes the link's place, as a file that is new.
TEST_F(Paths, ADanglingLinkLeavesItsSlotFree) {
  MakeSuite("SUITE");
  for (const char* d : {"SUITE/PARTS/U1", "SUITE/SPARTS/U1"}) MakeDirs(drive_ / d);
  WriteFile(drive_ / "SUITE/PARTS/U1/U101.SUF", "old\r\n");
  WriteFile(drive_ / "SUITE/SPARTS/U1/U101.SUF", "old\r\n");
  ASSERT_EQ(symlink("nowhere", (drive_ / "SUITE/PARTS/U1/U102.SUF").c_str()), 0);
  RunResult r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(U102)"), std::string::npos) << r.out;
  struct stat st;
  ASSERT_EQ(lstat((drive_ / "SUITE/PARTS/U1/U102.SUF").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(drive_ / "SUITE/PARTS/U1/U102.SUF").substr(0, 14), "obj suf U102 {");
}

// A new part's file whose name stands in its folder in another case is that
// file: it is replaced, and no second file is made beside it; here the simple
// shape file, whose folder the run has not read before, and the sheet.
TEST_F(Paths, ANewFileTakesTheNameInAnotherCase) {
  MakeSuite("SUITE");
  for (const char* d : {"SUITE/PARTS/U1", "SUITE/SPARTS/U1"}) MakeDirs(drive_ / d);
  WriteFile(drive_ / "SUITE/PARTS/U1/U101.SUF", "old\r\n");
  WriteFile(drive_ / "SUITE/SPARTS/U1/U101.SUF", "old\r\n");
  WriteFile(drive_ / "SUITE/SPARTS/U1/u102.suf", "stale\r\n");
  WriteFile(drive_ / "SUITE/CATALOG/u1.bmp", library_model::Sheet({{1, bmp_}}));
  RunResult r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(drive_ / "SUITE/PARTS/U1/U102.SUF").substr(0, 14), "obj suf U102 {");
  EXPECT_EQ(ReadFile(drive_ / "SUITE/SPARTS/U1/u102.suf").substr(0, 14), "obj suf U102 {");
  EXPECT_FALSE(Exists(drive_ / "SUITE/SPARTS/U1/U102.SUF"));
  EXPECT_TRUE(ReadFile(drive_ / "SUITE/CATALOG/u1.bmp") == library_model::Sheet({{1, bmp_}, {2, bmp_}}));
  EXPECT_FALSE(Exists(drive_ / "SUITE/CATALOG/U1.BMP"));
}

// Every folder is read at most once a run, however many names the run looks
// for in it; a large one is not read at all: here a category folder of 3,000
// unrelated files, where a killed run's new file is still swept, and a file
// that merely looks like one stays.
TEST_F(Paths, EachFolderIsListedOnceARun) {
  MakeSuite("SUITE");
  MakeDirs(drive_ / "SUITE/PARTS/U1");
  MakeDirs(drive_ / "SUITE/SPARTS/U1");
  WriteFile(drive_ / "SUITE/PARTS/U1/U101.SUF", "old\r\n");
  WriteFile(drive_ / "SUITE/SPARTS/U1/U101.SUF", "old\r\n");
  for (int i = 0; i < 3000; ++i) WriteFile(drive_ / ("SUITE/PARTS/U1/note" + std::to_string(i)), "");
  WriteFile(drive_ / "SUITE/PARTS/U1/~LX00000.TMP", "the user's\r\n");
  // A run killed as it syncs its first shape file leaves it in PARTS/U1.
  ASSERT_EQ(drive_.RunFaulted("fsync", "KILL", 1, {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"}).run.status, 137);
  auto leftovers = [&] {
    std::vector<std::string> out;
    for (const std::string& rel : ListFiles(drive_ / "SUITE/PARTS/U1"))
      if (rel.rfind("~LX", 0) == 0 && rel != "~LX00000.TMP") out.push_back(rel);
    return out;
  };
  ASSERT_EQ(leftovers().size(), 1u);
  const std::string log = drive_ / "trace";
  RunResult r = drive_.RunTraced({"-y", "-o", log, "-e", "trace=getdents64"}, {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(drive_ / "SUITE/PARTS/U1/~LX00000.TMP"), "the user's\r\n");
  EXPECT_EQ(ReadFile(drive_ / "SUITE/PARTS/U1/U102.SUF").substr(0, 14), "obj suf U102 {");
  // A listing read to its end is one call that returns 0.
  std::map<std::string, int> ends;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    std::size_t open = line.find('<'), close = line.find('>');
    if (line.find("getdents64(") == std::string::npos || open == std::string::npos || close < open) continue;
    if (line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0) ++ends[line.substr(open + 1, close - open - 1)];
  }
  EXPECT_EQ(ends.count(drive_ / "SUITE/PARTS/U1"), 0u);
  for (const auto& [folder, n] : ends) EXPECT_EQ(n, 1) << folder;
}

// The whole path a look in a line of `strace -y` names: its name, after the
// folder of the descriptor it is relative to ("newfstatat(6</x/PARTS>,
// "U10/U1002.SUF", ...": /x/PARTS/U10/U1002.SUF), "" for none.
std::string LookedAt(const std::string& line) {
  const std::size_t call = line.find('('), quote = line.find('"', call);
  if (call == std::string::npos || quote == std::string::npos) return "";
  const std::string name = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
  const std::size_t open = line.find('<', call);
  if (name.empty() || name[0] == '/' || open == std::string::npos || open > quote) return name;
  return line.substr(open + 1, line.find('>', open) - open - 1) + "/" + name;
}

// A new part's shape file is looked up once: the slot scan's look answers
// the run's other mappings of it too, the note of a half registered part
// past category 9 (which names that file) among them. In a small folder the
// listing answers, with no look at all; a large one is probed by name.
TEST_F(Paths, ANewShapeFilesNameIsLookedUpOnce) {
  const struct {
    int others;  // files beside the shape files
    int looks;   // at the new shape file's name as spelled
  } cases[] = {{0, 0}, {300, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.others);
    RunProgram("rm", {"rm", "-rf", drive_ / "SUITE"});
    MakeSuite("SUITE", kKemu + "[RudirOdiverezi]\nMenuItems=1\nMenu1=ユーザ10,U10.BMP,U10\\U10\n");
    for (const char* d : {"SUITE/PARTS/U10", "SUITE/SPARTS/U10"}) {
      MakeDirs(drive_ / d);
      WriteFile(drive_ / (std::string(d) + "/U1001.SUF"), "old\r\n");
      for (int i = 0; i < c.others; ++i) WriteFile(drive_ / (std::string(d) + "/note" + std::to_string(i)), "");
    }
    const std::string shape = drive_ / "SUITE/PARTS/U10/U1002.SUF", log = drive_ / "trace";
    RunResult r = drive_.RunTraced({"-o", log, "-y", "-e", "trace=newfstatat,statx,lstat,stat"},
                                   {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(shape).substr(0, 15), "obj suf U1002 {");
    int looks = 0;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) looks += LookedAt(line) == shape;
    EXPECT_EQ(looks, c.looks) << ReadFile(log);
  }
}

}  // namespace
