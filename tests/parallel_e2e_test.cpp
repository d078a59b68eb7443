// Many runs of mode 1 against one suite at the same time, as from
// `xargs -P`: every part must land in a slot and a cell of its own.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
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
  char b[16];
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

// Starts all runs at once, then waits for them; the exit statuses in order.
std::vector<int> RunTogether(const std::string& drive, int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      setenv("LOMBARIX_DRIVE_C", drive.c_str(), 1);
      if (chdir(drive.c_str()) != 0) _exit(127);
      std::string suf = "P" + std::to_string(i) + ".SUF", bmp = "P" + std::to_string(i) + ".BMP";
      execl(LOMBARIX_BIN, "lombarix", suf.c_str(), bmp.c_str(), "C:\\SUITE", static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  std::vector<int> status;
  for (pid_t pid : pids) {
    int st = 0;
    waitpid(pid, &st, 0);
    status.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }
  return status;
}

// n parts registered at once into a suite whose category 1 holds `existing`
// parts already: slot after slot, category after category, each part once.
void CheckParallelRuns(int n, int existing) {
  TempDir drive;
  for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS/U1", "SUITE/SPARTS/U1"}) MakeDirs(drive / d);
  WriteFile(drive / "SUITE/KEMUL1.INI",
            Crlf(Cp("[KEMU-L1]\nCatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n"
                    "[RudirOdiverezi]\nMenuItems=2\nMenu1=基本,B.BMP,B\\B\nMenu2=ユーザ1,U1.BMP,U1\\U1\n")));
  for (int s = 1; s <= existing; ++s) {
    WriteFile(drive / ("SUITE/PARTS/U1/" + Obj(1, s) + ".SUF"), "old\r\n");
    WriteFile(drive / ("SUITE/SPARTS/U1/" + Obj(1, s) + ".SUF"), "old\r\n");
  }
  WriteFile(drive / "SUITE/CATALOG/U1.BMP", Sheet({}));
  std::vector<std::string> pictures;
  for (int i = 0; i < n; ++i) {
    pictures.push_back(Picture(i));
    WriteFile(drive / ("P" + std::to_string(i) + ".SUF"), "obj suf P {" + ShapeBody(i));
    WriteFile(drive / ("P" + std::to_string(i) + ".BMP"), pictures.back());
  }

  std::vector<int> status = RunTogether(drive.path(), n);
  EXPECT_EQ(status, std::vector<int>(static_cast<std::size_t>(n), 0));

  // Slots are taken in order: what is there tells which run took it.
  std::map<int, std::vector<std::pair<int, std::string>>> cells;  // category -> painted cells
  std::set<int> seen;
  int last = 1;
  for (int k = existing; k < existing + n; ++k) {
    int c = 1 + k / 16, s = 1 + k % 16;
    last = c;
    std::string rel = Cat(c) + "/" + Obj(c, s) + ".SUF";
    std::string shape = ReadFile(drive / ("SUITE/PARTS/" + rel));
    ASSERT_EQ(shape.rfind("obj suf " + Obj(c, s) + " {\r\n; part ", 0), 0u) << rel;
    int i = std::stoi(shape.substr(shape.find("; part ") + 7));
    EXPECT_TRUE(seen.insert(i).second) << "part " << i << " landed twice";
    EXPECT_EQ(shape, "obj suf " + Obj(c, s) + " {" + ShapeBody(i)) << rel;
    EXPECT_EQ(ReadFile(drive / ("SUITE/SPARTS/" + rel)), shape) << rel;
    cells[c].push_back({s, pictures[static_cast<std::size_t>(i)]});
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(n));
  EXPECT_FALSE(Exists(drive / ("SUITE/PARTS/" + Cat(last) + "/" + Obj(last, 1 + (existing + n) % 16) + ".SUF")));
  for (const auto& [c, painted] : cells)
    EXPECT_EQ(ReadFile(drive / ("SUITE/CATALOG/" + Cat(c) + ".BMP")), Sheet(painted)) << Cat(c);

  // The menu gained each new category once, in order.
  std::string menu = "[RudirOdiverezi]\nMenuItems=" + std::to_string(1 + last) +
                     "\nMenu1=基本,B.BMP,B\\B\nMenu2=ユーザ1,U1.BMP,U1\\U1\n";
  for (int c = 2; c <= last; ++c)
    menu += "Menu" + std::to_string(c + 1) + "=ユーザ" + std::to_string(c) + ",U" + std::to_string(c) + ".BMP,U" +
            std::to_string(c) + "\\U" + std::to_string(c) + "\n";
  EXPECT_EQ(ReadFile(drive / "SUITE/KEMUL1.INI"),
            Crlf(Cp("[KEMU-L1]\nCatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n" + menu)));
  EXPECT_FALSE(Exists(drive / "SUITE/KEMUL1.TMP"));
}

TEST(Parallel, EightRunsFillEightSlots) { CheckParallelRuns(8, 5); }

TEST(Parallel, FortyRunsOpenCategoriesOnceEach) { CheckParallelRuns(40, 10); }

}  // namespace
