// Many runs at the same time, as from `xargs -P`: through one suite, through
// two suites whose settings name the same library folders, and through
// suites whose folders cross (one's catalog folder is another's parts
// folder, one's settings folder another's simple parts folder). Every part
// must land whole in a slot and a cell of its own, no run may wait forever,
// and a run that has to wait for another says so once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"

using namespace testing_support;
using namespace library_model;

namespace {

std::string Cat(int c) { return "U" + std::to_string(c); }
std::string Obj(int c, int s) {
  char b[32];
  std::snprintf(b, sizeof b, "U%d%02d", c, s);
  return b;
}

// Picture number i: a pattern of its own, so that cells can be told apart.
std::string Picture(int i) {
  std::string px;
  for (int r = 0; r < 96; ++r)
    for (int c = 0; c < 128; ++c)
      for (int ch = 0; ch < 3; ++ch) px += static_cast<char>((r * (3 + i) + c * 5 + ch * 70 + i * 37) & 0xFF);
  return Bmp24(128, 96, px);
}

std::string ShapeBody(int i) { return "\r\n; part " + std::to_string(i) + "\r\n}\r\n"; }

const std::string kOldShape = "old\r\n";
constexpr int kOld = -1;  // a slot's part from before the runs

// The inputs P0 .. P<n-1> in the drive's root; their pictures.
std::vector<std::string> MakeInputs(const TempDir& drive, int n) {
  std::vector<std::string> pictures;
  for (int i = 0; i < n; ++i) {
    pictures.push_back(Picture(i));
    WriteFile(drive / ("P" + std::to_string(i) + ".SUF"), "obj suf P {" + ShapeBody(i));
    WriteFile(drive / ("P" + std::to_string(i) + ".BMP"), pictures.back());
  }
  return pictures;
}

// One run: input i through settings folder C:\<suite>, mode 2 when `name` is given.
struct Job {
  int input;
  std::string suite;
  std::string name;
};

// Starts all runs at once, then waits for them; the exit statuses in order.
// A run still going after `seconds` is killed (status 137): runs that wait
// on each other in a ring would otherwise hang the test. What a run that did
// not exit 0 printed is shown.
std::vector<int> RunTogether(const TempDir& drive, const std::vector<Job>& runs, int seconds = 60) {
  TempDir logs;
  std::vector<pid_t> pids;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Job& run = runs[k];
    const std::string log = logs / std::to_string(k);
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(devnull, 0);
      dup2(out, 1);
      dup2(out, 2);
      setenv("LOMBARIX_DRIVE_C", drive.path().c_str(), 1);
      if (chdir(drive.path().c_str()) != 0) _exit(127);
      std::string suf = "P" + std::to_string(run.input) + ".SUF", bmp = "P" + std::to_string(run.input) + ".BMP";
      std::string dir = "C:\\" + run.suite;
      if (run.name.empty())
        execl(LOMBARIX_BIN, "lombarix", suf.c_str(), bmp.c_str(), dir.c_str(), static_cast<char*>(nullptr));
      else
        execl(LOMBARIX_BIN, "lombarix", suf.c_str(), bmp.c_str(), dir.c_str(), run.name.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  std::vector<int> status(runs.size(), -1);
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (std::size_t left = runs.size(); left > 0;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const bool late = now.tv_sec - start.tv_sec >= seconds;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      if (status[k] != -1) continue;
      if (late) kill(pids[k], SIGKILL);
      int st = 0;
      if (waitpid(pids[k], &st, late ? 0 : WNOHANG) != pids[k]) continue;
      status[k] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      --left;
      if (status[k] != 0)
        ADD_FAILURE() << "run " << k << " (input " << runs[k].input << " through " << runs[k].suite << ") status "
                      << status[k] << (late ? ", killed: still waiting" : "") << ":\n"
                      << ReadFile(logs / std::to_string(k));
    }
    if (left > 0) usleep(2000);
  }
  return status;
}

// The folders of a library, relative to the drive.
struct Lib {
  std::string catalog, parts, sparts;
};

// The menu of a suite whose user categories are 1 to last.
std::string Menu(int last) {
  std::string menu = "[RudirOdiverezi]\nMenuItems=" + std::to_string(1 + last) + "\nMenu1=基本,B.BMP,B\\B\n";
  for (int c = 1; c <= last; ++c)
    menu += "Menu" + std::to_string(c + 1) + "=ユーザ" + std::to_string(c) + ",U" + std::to_string(c) + ".BMP,U" +
            std::to_string(c) + "\\U" + std::to_string(c) + "\n";
  return menu;
}

// A suite: its settings folder, the [KEMU-L1] lines of its settings file,
// and the library folders these name.
struct Suite {
  std::string settings;
  std::string keys;
  Lib lib;
};

// A suite with its library in its settings folder.
const Suite kSuite{"SUITE", "CatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n",
                   {"SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS"}};

std::string IniText(const Suite& s, int last) { return Crlf(Cp("[KEMU-L1]\n" + s.keys + Menu(last))); }

// Category c of lib with parts in slots 1 to `parts` and a blank sheet.
void MakeCategory(const TempDir& drive, const Lib& lib, int c, int parts) {
  for (const std::string& d : {lib.catalog, lib.parts + "/" + Cat(c), lib.sparts + "/" + Cat(c)}) MakeDirs(drive / d);
  for (int s = 1; s <= parts; ++s)
    for (const std::string& d : {lib.parts, lib.sparts})
      WriteFile(drive / (d + "/" + Cat(c) + "/" + Obj(c, s) + ".SUF"), kOldShape);
  WriteFile(drive / (lib.catalog + "/" + Cat(c) + ".BMP"), Sheet({}));
}

// The suite's settings file, its menu listing user category 1 to last.
void MakeSuite(const TempDir& drive, const Suite& s, int last) {
  MakeDirs(drive / s.settings);
  WriteFile(drive / (s.settings + "/KEMUL1.INI"), IniText(s, last));
}

// What category c of lib holds: slot -> the input whose part is there, or
// kOld. Each shape file names its slot's object and holds one input's part
// whole, the same in both parts folders.
std::map<int, int> Landed(const TempDir& drive, const Lib& lib, int c) {
  std::map<int, int> landed;
  for (int s = 1; s <= 16; ++s) {
    const std::string rel = Cat(c) + "/" + Obj(c, s) + ".SUF";
    if (!Exists(drive / (lib.parts + "/" + rel))) {
      EXPECT_FALSE(Exists(drive / (lib.sparts + "/" + rel))) << rel << " is in one parts folder only";
      continue;
    }
    const std::string shape = ReadFile(drive / (lib.parts + "/" + rel));
    EXPECT_EQ(ReadFile(drive / (lib.sparts + "/" + rel)), shape) << rel << ": the two shape files differ";
    if (shape == kOldShape) {
      landed[s] = kOld;
      continue;
    }
    const std::string head = "obj suf " + Obj(c, s) + " {\r\n; part ";
    if (shape.rfind(head, 0) != 0) {
      ADD_FAILURE() << rel << " names another object: " << shape;
      continue;
    }
    const int i = std::stoi(shape.substr(head.size()));
    EXPECT_EQ(shape, "obj suf " + Obj(c, s) + " {" + ShapeBody(i)) << rel;
    landed[s] = i;
  }
  return landed;
}

// The sheet of category c shows each new part's picture in its slot's cell
// (the cells of the parts from before were blank).
void CheckSheet(const TempDir& drive, const Lib& lib, int c, const std::map<int, int>& landed,
                const std::vector<std::string>& pictures) {
  std::vector<std::pair<int, std::string>> cells;
  for (const auto& [s, i] : landed)
    if (i != kOld) cells.push_back({s, pictures[static_cast<std::size_t>(i)]});
  EXPECT_TRUE(ReadFile(drive / (lib.catalog + "/" + Cat(c) + ".BMP")) == Sheet(cells))
      << lib.catalog << "/" << Cat(c) << ".BMP does not show the parts in their slots";
}

// After mode 1 runs of `inputs` through suite s, whose category 1 held
// `existing` parts: slot after slot, category after category, each input's
// part once, each cell its picture, each new category in the menu once.
void CheckFilled(const TempDir& drive, const Suite& s, int existing, const std::vector<int>& inputs,
                 const std::vector<std::string>& pictures) {
  const int total = existing + static_cast<int>(inputs.size());
  const int last = 1 + (total - 1) / 16;
  std::set<int> seen;
  for (int c = 1; c <= last + 1; ++c) {
    const std::map<int, int> landed = Landed(drive, s.lib, c);
    const int want = std::max(0, std::min(16, total - 16 * (c - 1)));
    EXPECT_EQ(landed.size(), static_cast<std::size_t>(want)) << s.settings << ": parts in " << Cat(c);
    for (const auto& [slot, i] : landed) {
      EXPECT_LE(slot, want) << s.settings << ": " << Obj(c, slot) << " past the first free slot";
      if (i == kOld)
        EXPECT_TRUE(c == 1 && slot <= existing) << Obj(c, slot);
      else
        EXPECT_TRUE(seen.insert(i).second) << "part " << i << " landed twice";
    }
    if (c <= last) CheckSheet(drive, s.lib, c, landed, pictures);
  }
  EXPECT_EQ(seen, std::set<int>(inputs.begin(), inputs.end())) << s.settings;
  EXPECT_EQ(ReadFile(drive / (s.settings + "/KEMUL1.INI")), IniText(s, last)) << s.settings;
}

// No new file of a run (~LX?????.TMP, KEMUL1.TMP) is left anywhere.
void CheckNoWorkFiles(const TempDir& drive) {
  for (const std::string& rel : ListFiles(drive.path())) {
    const std::string name = rel.substr(rel.rfind('/') + 1);
    EXPECT_FALSE(name == "KEMUL1.TMP" || name.rfind("~LX", 0) == 0) << rel << " left behind";
  }
}

// n parts registered at once into one suite whose category 1 holds
// `existing` parts already.
void CheckParallelRuns(int n, int existing) {
  TempDir drive;
  const Suite& s = kSuite;
  MakeSuite(drive, s, 1);
  MakeCategory(drive, s.lib, 1, existing);
  const std::vector<std::string> pictures = MakeInputs(drive, n);
  std::vector<Job> runs;
  std::vector<int> inputs;
  for (int i = 0; i < n; ++i) {
    runs.push_back({i, s.settings, ""});
    inputs.push_back(i);
  }
  EXPECT_EQ(RunTogether(drive, runs), std::vector<int>(static_cast<std::size_t>(n), 0));
  CheckFilled(drive, s, existing, inputs, pictures);
  CheckNoWorkFiles(drive);
}

TEST(Parallel, EightRunsFillEightSlots) { CheckParallelRuns(8, 5); }

TEST(Parallel, FortyRunsOpenCategoriesOnceEach) { CheckParallelRuns(40, 10); }

// Two settings folders whose settings name the same library folders, one
// suite by their names, the other through a link and in other letter case:
// 20 runs at once, round after round, 12 new parts into category 2 and 8
// replacements in category 1, half through each suite. Every run succeeds
// (none loses its new file to another's sweep), every part is whole in a
// slot of its own with its picture in the cell, and no settings file
// changes (no category opens).
TEST(Parallel, TwoSuitesShareOneLibrary) {
  const Lib lib{"LIB/CATALOG", "LIB/PARTS", "LIB/SPARTS"};
  const Suite a{"A", "CatalogDir=C:\\LIB\\CATALOG\nPartsDir=C:\\LIB\\PARTS\nSimplePartsDir=C:\\LIB\\SPARTS\n", lib};
  const Suite b{"B", "CatalogDir=C:\\LINK\\catalog\nPartsDir=C:\\LINK\\Parts\nSimplePartsDir=C:\\lib\\sparts\n", lib};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir drive;
    MakeCategory(drive, lib, 1, 16);
    MakeCategory(drive, lib, 2, 4);
    ASSERT_EQ(symlink("LIB", (drive / "LINK").c_str()), 0);
    for (const Suite* s : {&a, &b}) MakeSuite(drive, *s, 2);
    const std::vector<std::string> pictures = MakeInputs(drive, 20);
    std::vector<Job> runs;
    for (int i = 0; i < 20; ++i) {
      const std::string& through = i % 2 ? b.settings : a.settings;
      runs.push_back({i, through, i < 12 ? "" : Obj(1, i - 11)});  // inputs 12 to 19 replace U101 to U108
    }
    std::shuffle(runs.begin(), runs.end(), std::mt19937(static_cast<unsigned>(round)));
    EXPECT_EQ(RunTogether(drive, runs), std::vector<int>(20, 0));

    std::map<int, int> replaced = Landed(drive, lib, 1), added = Landed(drive, lib, 2);
    std::map<int, int> want_replaced;
    for (int s = 1; s <= 16; ++s) want_replaced[s] = s <= 8 ? 11 + s : kOld;
    EXPECT_EQ(replaced, want_replaced);
    CheckSheet(drive, lib, 1, replaced, pictures);
    std::set<int> seen;
    for (const auto& [s, i] : added) {
      if (i == kOld)
        EXPECT_LE(s, 4) << Obj(2, s);
      else
        EXPECT_TRUE(seen.insert(i).second) << "part " << i << " landed twice";
    }
    EXPECT_EQ(added.size(), 16u);
    EXPECT_EQ(seen.size(), 12u);
    CheckSheet(drive, lib, 2, added, pictures);
    for (const Suite* s : {&a, &b}) EXPECT_EQ(ReadFile(drive / (s->settings + "/KEMUL1.INI")), IniText(*s, 2));
    CheckNoWorkFiles(drive);
    if (HasFailure()) break;
  }
}

// Suites whose folders cross: A's catalog folder is B's parts folder and
// the other way round, and each one's simple parts folder is the other's
// settings folder, so that each run waits on folders another run of the
// other suite locks in its own turn; C's catalog folder is its settings
// folder itself. 20 runs at once, round after round: none waits forever, and
// each suite's parts land as through a suite of its own.
TEST(Parallel, CrossedSuitesTakeTurnsWithoutDeadlock) {
  const Suite a{"SA", "CatalogDir=C:\\X\nPartsDir=C:\\Y\nSimplePartsDir=C:\\SB\n", {"X", "Y", "SB"}};
  const Suite b{"SB", "CatalogDir=C:\\Y\nPartsDir=C:\\X\nSimplePartsDir=C:\\SA\n", {"Y", "X", "SA"}};
  const Suite c{"SC", "CatalogDir=.\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n", {"SC", "SC/PARTS", "SC/SPARTS"}};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir drive;
    std::map<const Suite*, std::vector<int>> inputs;
    std::vector<Job> runs;
    for (int i = 0; i < 20; ++i) {
      const Suite* s = i % 5 == 4 ? &c : i % 2 ? &b : &a;
      inputs[s].push_back(i);
      runs.push_back({i, s->settings, ""});
    }
    for (const Suite* s : {&a, &b, &c}) {
      MakeSuite(drive, *s, 1);
      MakeCategory(drive, s->lib, 1, 12);
    }
    const std::vector<std::string> pictures = MakeInputs(drive, 20);
    EXPECT_EQ(RunTogether(drive, runs, 30), std::vector<int>(20, 0));
    for (const Suite* s : {&a, &b, &c}) CheckFilled(drive, *s, 12, inputs[s], pictures);
    CheckNoWorkFiles(drive);
    if (HasFailure()) break;
  }
}

// A run that finds a folder it must lock held by another process says so
// in one line on standard error, naming the folder, waits, and finishes
// once the holder lets go; a run that need not wait says nothing of it.
TEST(Parallel, ARunThatMustWaitSaysSoOnce) {
  const Suite& s = kSuite;
  for (const char* held : {"SUITE", "SUITE/CATALOG", "SUITE/SPARTS"}) {
    SCOPED_TRACE(held);
    TempDir drive;
    MakeSuite(drive, s, 1);
    MakeCategory(drive, s.lib, 1, 3);
    MakeInputs(drive, 2);
    const int holder = open((drive / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(err[1], 2);
      setenv("LOMBARIX_DRIVE_C", drive.path().c_str(), 1);
      if (chdir(drive.path().c_str()) != 0) _exit(127);
      execl(LOMBARIX_BIN, "lombarix", "P0.SUF", "P0.BMP", "C:\\SUITE", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    // 1. The line comes while the folder is held, and the run waits.
    std::string said;
    struct pollfd p = {err[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
      char buf[512];
      const ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    const std::string line = "lombarix: waiting for another run to finish with " + (drive / held) + " (locked)\n";
    EXPECT_EQ(said, line);
    usleep(100000);
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "the run did not wait";
    EXPECT_FALSE(Exists(drive / "SUITE/PARTS/U1/U104.SUF")) << "the run wrote while the folder was held";
    // 2. Let go: the run finishes, with nothing more said.
    close(holder);
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(said, line);
    EXPECT_EQ(ReadFile(drive / "SUITE/PARTS/U1/U104.SUF"), "obj suf U104 {" + ShapeBody(0));
    // 3. Nothing held: nothing said.
    const RunResult free =
        RunTool({"lombarix", "P1.SUF", "P1.BMP", "C:\\SUITE"}, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path());
    EXPECT_EQ(free.status, 0);
    EXPECT_EQ(free.err, "");
  }
}

// The new files a killed run left are swept only where the sweeping run
// holds a lock: in a category folder that is a link out of the library,
// only while no run of another library holds the folder it lies in (that
// run may be writing there), and then by a run through either library.
TEST(Parallel, ASweepStaysInFoldersTheRunHasLocked) {
  TempDir drive;
  const Suite& s = kSuite;
  const Suite other{
      "OTHER", "CatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=C:\\OUT\n", {"OTHER/CATALOG", "OTHER/PARTS", "OUT"}};
  for (const Suite* suite : {&s, &other}) MakeSuite(drive, *suite, 1);
  MakeCategory(drive, other.lib, 1, 3);  // OUT/U1 holds the simple shapes of both
  MakeCategory(drive, s.lib, 1, 3);
  ASSERT_EQ(rename((drive / "SUITE/SPARTS/U1").c_str(), (drive / "SUITE/SPARTS/U1.OLD").c_str()), 0);
  ASSERT_EQ(symlink((drive / "OUT/U1").c_str(), (drive / "SUITE/SPARTS/U1").c_str()), 0);
  MakeInputs(drive, 1);
  auto leftovers = [&] {
    std::vector<std::string> out;
    for (const std::string& rel : ListFiles(drive / "OUT/U1"))
      if (rel.rfind("~LX", 0) == 0) out.push_back(rel);
    return out;
  };
  // 1. A run killed as it syncs its simple shape file leaves it in OUT/U1.
  const std::vector<std::string> replace = {"P0.SUF", "P0.BMP", "C:\\SUITE", "U101"};
  ASSERT_EQ(RunFaulted("fsync", "KILL", 3, replace, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path()).run.status,
            137);
  const std::vector<std::string> left = leftovers();
  ASSERT_EQ(left.size(), 1u);
  // 2. While another library's run holds OUT, a run through the suite writes
  //    there through the link, but leaves the leftover alone.
  std::vector<std::string> args = {"lombarix"};
  args.insert(args.end(), replace.begin(), replace.end());
  {
    const int fd = open((drive / "OUT").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    RunResult r = RunTool(args, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path());
    close(fd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(drive / "OUT/U1/U101.SUF"), "obj suf U101 {" + ShapeBody(0));
    EXPECT_EQ(leftovers(), left);
  }
  // 3. With OUT free, the next run through the suite sweeps it.
  RunResult r = RunTool(args, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A run that cannot lock a library folder (the first in the order of
// device and inode, its second lock) stops with the message naming that
// folder and the reason on standard error, before it looks for a slot or
// writes anything.
TEST(Parallel, ARunThatCannotLockALibraryFolderStops) {
  TempDir drive;
  MakeSuite(drive, kSuite, 1);
  MakeCategory(drive, kSuite.lib, 1, 3);
  MakeInputs(drive, 1);
  std::map<ino_t, std::string> order;  // one device
  for (const char* name : {"CATALOG", "PARTS", "SPARTS"}) {
    struct stat st;
    ASSERT_EQ(stat((drive / "SUITE/" + name).c_str(), &st), 0);
    order[st.st_ino] = name;
  }
  const std::string first = order.begin()->second;
  const std::map<std::string, std::string> key = {{"CATALOG", "CatalogDir"}, {"PARTS", "PartsDir"}, {"SPARTS", "SimplePartsDir"}};
  const auto before = Snapshot(drive.path());
  const RunResult r = RunFaulted("flock", "ENOLCK", 2, {"P0.SUF", "P0.BMP", "C:\\SUITE"},
                                 {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path())
                          .run;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(Head(r.out).size()), Cp("フォルダ 'C:\\SUITE\\" + first + "\\' をロックできません。\r\n"));
  EXPECT_EQ(r.err, "lombarix: " + (drive / "SUITE/") + first + "/: No locks available (" + key.at(first) +
                       "= of the settings file names this folder)\n");
  EXPECT_EQ(Snapshot(drive.path()), before);
}

}  // namespace
