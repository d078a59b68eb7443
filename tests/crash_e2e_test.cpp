// Runs killed at every write, rename, unlink, close and sync they make: the
// library they leave behind is never broken, and the next run succeeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"

using namespace testing_support;
using namespace library_model;

namespace {

const std::string kKemu = "[KEMU-L1]\nCatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n";
const std::string kOldIni = kKemu + "[RudirOdiverezi]\nMenuItems=1\nMenu1=基本,B.BMP,B\\B\n";
const std::string kNewIni = kKemu + "[RudirOdiverezi]\nMenuItems=2\nMenu1=基本,B.BMP,B\\B\nMenu2=ユーザ1,U1.BMP,U1\\U1\n";

std::string Picture() {
  return CatalogImage([](int r, int c, int ch) { return (r * 5 + c * 3 + ch * 80) & 0xFF; });
}

// Runs the tool under strace, killed at the n-th call of `syscall`. Returns
// false when the run ended before it made that many calls.
bool RunKilled(const std::string& drive, const std::string& syscall, int n, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + syscall,
                                   "-e", "inject=" + syscall + ":signal=KILL:when=" + std::to_string(n),
                                   LOMBARIX_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = RunProgram("strace", argv, {{"LOMBARIX_DRIVE_C", drive}}, drive);
  // strace passes on the status of the traced program: 128 + 9 once killed.
  return r.status == 137;
}

RunResult Run(const std::string& drive, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"lombarix"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, {{"LOMBARIX_DRIVE_C", drive}}, drive);
}



// Sets up the suite: no user category yet, or (for a replacement) part
// U101 registered with an old shape file and a painted cell.
void Prepare(const TempDir& drive, bool replaces) {
  for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS"}) MakeDirs(drive / d);
  WriteFile(drive / "CHAIR.SUF", "obj suf CHAIR {\r\n  box 0 0 0 1 1 1\r\n}\r\n");
  WriteFile(drive / "CHAIR.BMP", Picture());
  WriteFile(drive / "SUITE/KEMUL1.INI", Crlf(Cp(replaces ? kNewIni : kOldIni)));
  if (replaces) {
    MakeDirs(drive / "SUITE/PARTS/U1");
    MakeDirs(drive / "SUITE/SPARTS/U1");
    WriteFile(drive / "SUITE/PARTS/U1/U101.SUF", "obj suf U101\r\nold\r\n");
    WriteFile(drive / "SUITE/SPARTS/U1/U101.SUF", "obj suf U101\r\nold\r\n");
    WriteFile(drive / "SUITE/CATALOG/U1.BMP", Sheet({{1, CatalogImage([](int, int, int) { return 200; })}}));
  }
}

// What may stand after a kill: each file old or new, never in between.
void CheckNothingBroken(const TempDir& drive, bool replaces, const std::string& where) {
  const std::string ini = ReadFile(drive / "SUITE/KEMUL1.INI");
  EXPECT_TRUE(ini == Crlf(Cp(kOldIni)) || ini == Crlf(Cp(kNewIni))) << where;
  const std::string copy = "obj suf U101 {\r\n  box 0 0 0 1 1 1\r\n}\r\n";
  for (const char* dir : {"PARTS", "SPARTS"}) {
    std::string path = drive / (std::string("SUITE/") + dir + "/U1/U101.SUF");
    if (!replaces && !Exists(path)) continue;
    std::string shape = ReadFile(path);
    EXPECT_TRUE(shape == copy || (replaces && shape == "obj suf U101\r\nold\r\n")) << where << " " << dir;
  }
}

void CheckKillsEverywhere(bool replaces, const std::vector<std::string>& args) {
  int kills = 0;
  for (const char* syscall : {"write", "rename", "unlink", "close", "fsync"}) {
    for (int n = 1;; ++n) {
      TempDir drive;
      Prepare(drive, replaces);
      if (!RunKilled(drive.path(), syscall, n, args)) break;  // the run got past its last such call
      ++kills;
      std::string where = std::string(syscall) + " #" + std::to_string(n);
      CheckNothingBroken(drive, replaces, where);
      RunResult again = Run(drive.path(), args);
      EXPECT_EQ(again.status, 0) << where << "\n" << again.out;
      ASSERT_LT(n, 500) << "runaway count of " << syscall;
    }
  }
  EXPECT_GT(kills, 20);
  std::printf("%d kills survived\n", kills);
}

TEST(Crash, NewPartOpeningACategory) { CheckKillsEverywhere(false, {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"}); }

TEST(Crash, ReplacementOfARegisteredPart) {
  CheckKillsEverywhere(true, {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U101"});
}

}  // namespace
