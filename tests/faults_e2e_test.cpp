// Runs that meet a failing system call, or are killed at one, at every call
// in turn (strace fault injection), on four suites: a new part that opens a
// category (settings, backup, a new sheet), a new part in a free slot, a
// replacement, and a new part that opens a category through linked
// settings in folders of another user's. After each run every file the run
// could touch is checked: each is the old one or the new one, never in
// between; nothing else changed; a run that exits 0 did everything; a run
// that reports a failure left none of its new files. After a kill, the next
// run succeeds and leaves no new file of the killed one behind.
//
// Every call of each kind is failed in turn (support.h, FailEachCall);
// LOMBARIX_QUICK_SWEEP=1 fails a fixed sample of them, for a quick look.
// Each scenario is swept over the calls its run makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"

using namespace testing_support;
using namespace library_model;

namespace {

const std::string kIni = kKemu + kMenu2;

int Picture(int r, int c, int ch) { return (r * 5 + c * 3 + ch * 80) & 0xFF; }
int Old(int r, int c, int ch) { return (r + 2 * c + ch * 50) & 0xFF; }

enum class Kind { kOpensCategory, kFreeSlot, kReplacement, kLinkedSettings };

struct Scenario {
  const char* name;
  Kind kind;
  std::vector<std::string> args;
  // The system calls of the sweep that its run never makes: no link to
  // read (readlink), no folder of its own to put in place (renameat2), no
  // new folder at all (mkdir), no file or folder of another owner (fchown),
  // no settings update to keep a backup of as a second name (link), no
  // access ACL a folder's default gave a new file (fremovexattr), no old
  // sheet to copy (copy_file_range: a new category's is drawn blank), and no
  // file read twice, so no seek (lseek: a blank sheet is written from its
  // start to its end).
  std::vector<std::string> never;
};

const Scenario kScenarios[] = {
    {"OpensCategory",
     Kind::kOpensCategory,
     {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"},
     {"readlink", "renameat2", "fchown", "fremovexattr", "copy_file_range", "lseek"}},
    {"FreeSlot",
     Kind::kFreeSlot,
     {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"},
     {"readlink", "fchown", "renameat2", "link", "mkdir"}},
    {"Replacement",
     Kind::kReplacement,
     {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U101"},
     {"mkdir", "fchown", "renameat2", "link"}},
    {"LinkedSettings",
     Kind::kLinkedSettings,
     {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"},
     {"fremovexattr", "link", "copy_file_range", "lseek"}},
};

// The suite before the run: category 1 with all 16 parts (the run opens
// category 2), with parts 1 to 3 (the run takes slot 4), or with parts 1
// to 3 where U101 is replaced; an older backup, and a file outside the
// library that nothing may touch. The files replaced carry a user attribute
// or an access ACL. In the replacement, the simple shape file U101.SUF is a
// link into the folder SHARED outside the suite; in the linked settings
// suite (which opens category 2) KEMUL1.INI and KEMUL1.BAK are, and the
// catalog and parts folders are user 65534's, who gets the new folders and
// files made in them.
void Prepare(const TempDir& drive, Kind kind, bool leftover);

// A run killed as it syncs its second new file (the third sync, after the
// first copy and its folder), which it then leaves behind.
void LeaveAKilledRunsFile(const TempDir& drive, const std::vector<std::string>& args) {
  EXPECT_EQ(RunFaulted("fsync", "KILL", 3, args, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path()).run.status, 137);
}

// An access ACL: the owner rw, user 65534 rw, the group r, mask rw, others r
// (as setfacl -m u:65534:rw writes it for a 0664 file).
const std::string kAcl("\x02\0\0\0\x01\0\x06\0\xff\xff\xff\xff\x02\0\x06\0\xfe\xff\0\0\x04\0\x04\0\xff\xff\xff\xff"
                       "\x10\0\x06\0\xff\xff\xff\xff\x20\0\x04\0\xff\xff\xff\xff",
                       44);

void Prepare(const TempDir& drive, Kind kind, bool leftover) {
  for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS/U1", "SUITE/SPARTS/U1", "SHARED"}) MakeDirs(drive / d);
  WriteFile(drive / "CHAIR.SUF", "obj suf CHAIR {\r\n  box 0 0 0 1 1 1\r\n}\r\n");
  WriteFile(drive / "CHAIR.BMP", CatalogImage(Picture));
  WriteFile(drive / "SUITE/KEMUL1.INI", Out(kIni));
  WriteFile(drive / "SUITE/KEMUL1.BAK", "older backup\r\n");
  WriteFile(drive / "SUITE/README.TXT", "not the tool's\r\n");
  Category one;
  one.parts = kind == Kind::kOpensCategory || kind == Kind::kLinkedSettings ? 16 : 3;
  one.image = [](int) { return CatalogImage(Old); };
  PutCategory(drive, one);
  // Group-writable files, whose bits the umask takes from a new file: each
  // replacement of one gives them back, and that call is faulted too.
  umask(022);
  for (const char* f : {"SUITE/KEMUL1.INI", "SUITE/CATALOG/U1.BMP", "SUITE/PARTS/U1/U101.SUF", "SUITE/SPARTS/U1/U101.SUF"})
    ASSERT_EQ(chmod((drive / f).c_str(), 0664), 0) << f;
  // (A file system without them, ENOTSUP, is swept without them.)
  for (const char* f : {"SUITE/KEMUL1.INI", "SUITE/CATALOG/U1.BMP", "SUITE/PARTS/U1/U101.SUF"})
    ASSERT_TRUE(setxattr((drive / f).c_str(), "user.origin", f, std::strlen(f), 0) == 0 || errno == ENOTSUP) << f;
  for (const char* f : {"SUITE/KEMUL1.INI", "SUITE/SPARTS/U1/U101.SUF"})
    ASSERT_TRUE(setxattr((drive / f).c_str(), "system.posix_acl_access", kAcl.data(), kAcl.size(), 0) == 0 ||
                errno == ENOTSUP)
        << f;
  auto link = [&](const char* rel, const char* to, const char* target) {
    ASSERT_EQ(rename((drive / rel).c_str(), (drive / to).c_str()), 0) << rel;
    ASSERT_EQ(symlink(target, (drive / rel).c_str()), 0) << rel;
  };
  if (kind == Kind::kReplacement) link("SUITE/SPARTS/U1/U101.SUF", "SHARED/U101.SUF", "../../../SHARED/U101.SUF");
  if (kind == Kind::kLinkedSettings) {
    link("SUITE/KEMUL1.INI", "SHARED/kemul1.ini", "../SHARED/kemul1.ini");  // relative: the drives' paths differ
    link("SUITE/KEMUL1.BAK", "SHARED/kemul1.bak", "../SHARED/kemul1.bak");
    for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS"})
      ASSERT_EQ(chown((drive / d).c_str(), 65534, 65534), 0) << d;
  }
  if (leftover) {
    for (const Scenario& s : kScenarios)
      if (s.kind == kind) LeaveAKilledRunsFile(drive, s.args);
  }
}

// True for a file the tool makes while it works: its new files, and the
// settings update's KEMUL1.TMP.
bool WorkFile(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1);
  return name == "KEMUL1.TMP" || (name.size() == 12 && name.compare(0, 3, "~LX") == 0 && name.substr(8) == ".TMP");
}

std::vector<std::string> WorkFiles(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [rel, _] : files)
    if (WorkFile(rel)) out.push_back(rel);
  return out;
}

// The library before and after a clean run.
struct Reference {
  std::map<std::string, std::string> before, after;
  std::string out;
};

// The kind, permission bits and owners at the head of a snapshot entry.
std::string Meta(const std::string& entry) { return entry.substr(0, entry.find(' ', entry.find(' ') + 1) + 1); }

Reference MakeReference(const Scenario& s, bool leftover) {
  Reference ref;
  TempDir drive;
  Prepare(drive, s.kind, leftover);
  ref.before = Snapshot(drive.path());
  std::vector<std::string> argv = {"lombarix"};
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  RunResult r = RunTool(argv, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path());
  EXPECT_EQ(r.status, 0) << r.out;
  ref.out = r.out;
  ref.after = Snapshot(drive.path());
  return ref;
}

// The library after a clean run of the free-slot suite had the part gone to
// slot `slot` instead of 4 (as when the test of slot 4's shape file fails:
// a doubt counts as taken).
std::map<std::string, std::string> InSlot(const Reference& ref, int slot) {
  std::map<std::string, std::string> want = ref.before;
  char name[16];
  std::snprintf(name, sizeof name, "U1%02d", slot);
  for (const char* dir : {"SUITE/PARTS/U1/", "SUITE/SPARTS/U1/"}) {
    std::string copy = ref.after.at(std::string(dir) + "U104.SUF");
    copy.replace(copy.find("U104"), 4, name);
    want[std::string(dir) + name + ".SUF"] = copy;
  }
  const std::string sheet = "SUITE/CATALOG/U1.BMP";
  want[sheet] = Meta(ref.after.at(sheet)) + Sheet({{1, CatalogImage(Old)}, {2, CatalogImage(Old)},
                                                   {3, CatalogImage(Old)}, {slot, CatalogImage(Picture)}});
  return want;
}

// Every file is as before or as after a clean run (a new category's sheet
// may also be blank); work files are allowed only where `leftovers` says.
// The files that are not, each with what is wrong.
std::vector<std::string> OldOrNew(const Reference& ref, const std::map<std::string, std::string>& now, bool leftovers) {
  std::vector<std::string> wrong;
  std::map<std::string, bool> names;
  for (const auto& [rel, _] : ref.before) names[rel] = true;
  for (const auto& [rel, _] : ref.after) names[rel] = true;
  for (const auto& [rel, _] : now) names[rel] = true;
  for (const auto& entry : names) {
    const std::string& rel = entry.first;  // clang 14 cannot capture a structured binding
    auto find = [&](const std::map<std::string, std::string>& m) {
      auto it = m.find(rel);
      return it == m.end() ? std::string("(absent)") : it->second;
    };
    const std::string got = find(now);
    if (WorkFile(rel)) {
      if (!leftovers) wrong.push_back(rel + " left behind");
      continue;
    }
    const bool ok = got == find(ref.before) || got == find(ref.after) ||
                    (rel == "SUITE/CATALOG/U2.BMP" && got == Meta(got) + Sheet({}));
    if (!ok) wrong.push_back(rel + " is neither old nor new (" + std::to_string(got.size()) + " bytes)");
  }
  return wrong;
}

void CheckOldOrNew(const Reference& ref, const std::map<std::string, std::string>& now, bool leftovers,
                   const std::string& at) {
  for (const std::string& wrong : OldOrNew(ref, now, leftovers)) ADD_FAILURE() << at << ": " << wrong;
}

// The tool under strace with the n-th call of `syscall` failed with
// `error`, or killed there when error is "KILL"; `preload`: a library the
// tool runs with (LD_PRELOAD), "" for none.
FaultedRun RunFaulted(const TempDir& drive, const Scenario& s, const std::string& syscall, const std::string& error,
                      int n, const std::string& preload = "") {
  std::vector<std::string> options;
  if (!preload.empty()) options = {"-E", "LD_PRELOAD=" + preload, "-E", "ASAN_OPTIONS=" + PreloadAsanOptions()};
  return testing_support::RunFaulted(syscall, error, n, s.args, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path(),
                                     options);
}

struct Sweep {
  const char* syscall;
  const char* error;
  bool leftover = false;  // the suite holds a killed run's new file, for the removal to meet
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
void PrintTo(const Sweep& w, std::ostream* os) { *os << w.syscall << " " << w.error; }

// The failures: "no space" for writes, input/output errors for the rest,
// "no locks" for the lock; and a kill at every call that changes a file.
const Sweep kSweeps[] = {
    {"write", "ENOSPC"},      {"read", "EIO"},       {"openat", "EIO"},     {"newfstatat", "EIO"},
    {"lseek", "EIO"},         {"fsync", "EIO"},      {"close", "EIO"},      {"renameat", "EIO"},
    {"unlink", "EIO", true},  {"mkdir", "EIO"},      {"fchmod", "EIO"},     {"getdents64", "EIO"},
    {"flock", "ENOLCK"},      {"write", "KILL"},     {"renameat", "KILL"},  {"unlink", "KILL", true},
    {"close", "KILL"},        {"fsync", "KILL"},     {"openat", "KILL"},    {"fchmod", "KILL"},
    {"mkdir", "KILL"},
    // Links, owners and extended attributes.
    {"readlink", "EIO"},      {"listxattr", "EIO"},  {"getxattr", "EIO"},   {"fsetxattr", "ENOSPC"},
    {"fremovexattr", "EIO"},  {"fchown", "EIO"},     {"fsetxattr", "KILL"}, {"fremovexattr", "KILL"},
    {"fchown", "KILL"},       {"renameat2", "EIO"},  {"renameat2", "KILL"},
    // The backup as a second name of the settings file, and the writeback
    // started early.
    {"link", "EIO"},          {"link", "KILL"},      {"sync_file_range", "EIO"},
    // The work buffers' pages given at once: a failure leaves them to come
    // one by one, and the run goes on unchanged.
    {"madvise", "EIO"},
    // The sheet copied in the kernel: a failure leaves the rest to the plain
    // copy, which meets any error itself.
    {"copy_file_range", "EIO"},  {"copy_file_range", "KILL"},
};

using Pair = std::tuple<Scenario, Sweep>;

// Every scenario with every failure of a call it makes.
std::vector<Pair> Pairs() {
  std::vector<Pair> pairs;
  for (const Scenario& s : kScenarios)
    for (const Sweep& w : kSweeps)
      if (std::find(s.never.begin(), s.never.end(), w.syscall) == s.never.end()) pairs.emplace_back(s, w);
  return pairs;
}

// Whether the file system of the scratch folders keeps user attributes; a
// run makes no attribute calls where it does not.
bool UserAttributes() {
  TempDir dir;
  WriteFile(dir / "f", "");
  return setxattr((dir / "f").c_str(), "user.probe", "1", 1, 0) == 0;
}

class Faults : public ::testing::TestWithParam<Pair> {};

TEST_P(Faults, EveryFileIsOldOrNew) {
  const Scenario& s = std::get<0>(GetParam());
  const Sweep& w = std::get<1>(GetParam());
  const bool kill = std::string(w.error) == "KILL";
  const Reference ref = MakeReference(s, w.leftover);
  if (w.leftover) {
    ASSERT_NE(WorkFiles(ref.before), std::vector<std::string>{}) << "no leftover to remove";
  }
  const std::string done = Out("パーツデータのインストールは終了しました。\n");
  const int faults = FailEachCall(5, 2000, [&](int n) {
    TempDir drive;
    Prepare(drive, s.kind, w.leftover);
    const auto before = Snapshot(drive.path());
    const FaultedRun f = RunFaulted(drive, s, w.syscall, w.error, n);
    if (!f.hit) return false;  // the run got past its last such call
    const std::string at = std::string(w.syscall) + " #" + std::to_string(n) + " " + w.error + ": " + f.call;
    const auto now = Snapshot(drive.path());
    if (kill) {
      EXPECT_EQ(f.run.status, 137) << at;
      CheckOldOrNew(ref, now, true, at);
      // The next run succeeds, and the killed run's new files are gone.
      std::vector<std::string> argv = {"lombarix"};
      argv.insert(argv.end(), s.args.begin(), s.args.end());
      RunResult again = RunTool(argv, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path());
      EXPECT_EQ(again.status, 0) << at << "\n" << again.out;
      EXPECT_EQ(WorkFiles(Snapshot(drive.path())), std::vector<std::string>{}) << at;
      return true;
    }
    if (f.run.status == 127 && now == ref.before) return true;  // the loader itself could not start the tool
    // A file of the system's own (the loader's libraries, the C library's
    // data, a sanitizer's look at /proc): the run may end as it must, but the
    // library is still old or new.
    const bool system = f.call.find("</usr/") != std::string::npos || f.call.find("</etc/") != std::string::npos ||
                        f.call.find("</proc/") != std::string::npos || f.call.find("</lib") != std::string::npos;
    if (system) {
      CheckOldOrNew(ref, now, false, at);
      return true;
    }
    if (f.run.status != 0 && f.run.status != 1) {
      ADD_FAILURE() << at << ": status " << f.run.status << "\n" << f.run.out;
      return true;
    }
    // A failure is told in one line on standard error; a success says
    // nothing there, unless standard output itself failed: then that alone.
    const std::vector<std::string> told = ToolLines(f.run.err);
    const bool lost_output = f.call.find("write(1<") != std::string::npos;
    if (f.run.status == 1) {
      EXPECT_TRUE(told.size() == 1 && told[0].rfind("lombarix: ", 0) == 0) << at << "\n" << f.run.err;
    } else if (lost_output) {
      EXPECT_TRUE(told.size() == 1 && told[0].rfind("lombarix: standard output: ", 0) == 0) << at << "\n" << f.run.err;
    } else {
      EXPECT_EQ(told, std::vector<std::string>{}) << at;
    }
    if (f.run.status == 0) {
      // Done means done: the completion message (unless its own write was
      // the one that failed) and the whole new library. A leftover of an
      // earlier run that could not be removed may stay; no new one appears.
      if (!lost_output) {
        EXPECT_EQ(f.run.out.substr(f.run.out.size() - std::min(f.run.out.size(), done.size())), done) << at;
      }
      auto without = [](std::map<std::string, std::string> m) {
        for (const std::string& rel : WorkFiles(m)) m.erase(rel);
        return m;
      };
      for (const std::string& rel : WorkFiles(now)) EXPECT_EQ(before.count(rel), 1u) << at << ": new " << rel;
      const auto library = without(now);
      const std::size_t slot = f.run.out.find("(U10");
      if (s.kind == Kind::kFreeSlot && !w.leftover && slot != std::string::npos &&
          f.run.out.compare(slot, 6, "(U104)") != 0) {
        const int other = std::atoi(f.run.out.c_str() + slot + 4);
        EXPECT_TRUE(library == without(InSlot(ref, other))) << at << ": exit 0 in slot " << other << ", yet the library differs";
      } else {
        EXPECT_TRUE(library == without(ref.after)) << at << ": exit 0, yet the library differs from a clean run's";
      }
    } else {
      EXPECT_EQ(f.run.out.find(done), std::string::npos) << at;
      // A failed removal may leave the file it was to remove.
      CheckOldOrNew(ref, now, std::string(w.syscall) == "unlink", at);
    }
    return true;
  });
  if (faults == 0 && std::string(w.syscall).find("xattr") != std::string::npos && !UserAttributes())
    GTEST_SKIP() << "no extended attributes on this file system: the run makes no " << w.syscall << " call";
  EXPECT_GT(faults, 0) << "the run makes no " << w.syscall << " call: list it in the scenario's `never`";
  std::printf("%s: %d runs with %s %s\n", s.name, faults, w.syscall, w.error);
}

std::string Name(const ::testing::TestParamInfo<Pair>& info) {
  const Sweep& w = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" + w.syscall + "_" + w.error;
}

INSTANTIATE_TEST_SUITE_P(AllCalls, Faults, ::testing::ValuesIn(Pairs()), Name);

// The calls a scenario is not swept over are truly never made by its run
// (a sanitizer's look at /proc is not the tool's): a run that starts to
// make one must have it swept.
class NeverMade : public ::testing::TestWithParam<Scenario> {};

TEST_P(NeverMade, TheCallsTheSweepLeavesOutAreNeverMade) {
  const Scenario& s = GetParam();
  std::string calls;
  for (const std::string& c : s.never) calls += (calls.empty() ? "" : ",") + c;
  TempDir drive, logdir;
  Prepare(drive, s.kind, false);
  const std::string log = logdir / "strace.log";
  const RunResult r =
      RunTraced({"-y", "-o", log, "-e", "trace=" + calls}, s.args, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);)
    if (line.find("(\"/proc/") == std::string::npos && line.find(" +++ ") == std::string::npos &&
        line.find(" --- ") == std::string::npos)
      ADD_FAILURE() << "the run makes a call it is not swept over: " << line;
}

// The scenarios that leave calls out.
std::vector<Scenario> LeavingOut() {
  std::vector<Scenario> out;
  for (const Scenario& s : kScenarios)
    if (!s.never.empty()) out.push_back(s);
  return out;
}

INSTANTIATE_TEST_SUITE_P(LeftOut, NeverMade, ::testing::ValuesIn(LeavingOut()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// ---- Power cuts -------------------------------------------------------------------
//
// A kill keeps the page cache, so the sweep above would never show a missing
// sync. Here the run is killed at each call that changes a file, on ext4 and
// on xfs in an image file on a loop device, and the power is cut at once: the
// file system's shutdown ioctl without a log flush drops whatever is not on
// the disk yet, as a power cut does, and a remount replays the journal. Then
// every file must be old or new, a settings file that names the new category
// must find its shape files and sheet on the disk, and the next run must
// succeed and sweep the leftovers. A run that got past its last such call
// completes, the power is cut as it exits, and all of it must be there.
// LOMBARIX_POWERCUT_PRELOAD names a library the tool runs with in this sweep
// (libeatmydata.so.1, which skips every sync, shows that the test sees a
// missing one: it fails).

// The shutdown ioctl, the same number for ext4 (EXT4_IOC_SHUTDOWN) and xfs
// (XFS_IOC_GOINGDOWN), and its flag that writes nothing more to the log.
constexpr unsigned long kGoingDown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kNoLogFlush = 2;

// The calls that change a file, at each of which a run is killed.
const char* const kCutCalls[] = {"openat", "write", "fsync", "renameat", "close",
                                 "unlink", "mkdir", "fchmod", "fchown", "link"};

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file system of type `type` ("ext4", "xfs") made in an image file under
// the build folder, on a loop device of its own, mounted. skip() tells why it
// cannot be had (not root, no loop devices, no mkfs, a mount that fails).
class Disk {
 public:
  explicit Disk(const std::string& type);
  ~Disk();
  const std::string& skip() const { return skip_; }
  const std::string& mnt() const { return mnt_; }
  // Cuts the power and mounts the file system again. "" or what failed.
  std::string CutAndRemount();
  // Makes everything on the file system durable. "" or what failed.
  std::string Sync();

 private:
  std::string type_, dir_, image_, loop_, mnt_, skip_;
  bool mounted_ = false;
};

Disk::Disk(const std::string& type) : type_(type) {
  if (geteuid() != 0) {
    skip_ = "not root: loop devices and mounts need root";
    return;
  }
  if (access("/dev/loop-control", F_OK) != 0) {
    skip_ = Errno("/dev/loop-control");
    return;
  }
  std::string tmpl = std::string(LOMBARIX_BUILD_DIR) + "/powercut-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    skip_ = Errno(tmpl);
    return;
  }
  dir_ = tmpl;
  image_ = dir_ + "/" + type_ + ".img";
  mnt_ = dir_ + "/mnt";
  // 1. A sparse image: xfs takes 300 MB at least.
  const int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const off_t size = (type_ == "xfs" ? 320 : 64) << 20;
  if (fd < 0 || ftruncate(fd, size) != 0 || close(fd) != 0 || mkdir(mnt_.c_str(), 0755) != 0) {
    skip_ = Errno(image_);
    return;
  }
  // 2. The file system, its loop device, the mount.
  RunResult r = RunProgram("mkfs." + type_, {"mkfs." + type_, "-q", type_ == "xfs" ? "-f" : "-F", image_});
  if (r.status != 0) {
    skip_ = "mkfs." + type_ + " failed (" + std::to_string(r.status) + "): " + r.err;
    return;
  }
  r = RunProgram("losetup", {"losetup", "--find", "--show", image_});
  if (r.status != 0 || r.out.empty()) {
    skip_ = "losetup failed: " + r.err;
    return;
  }
  loop_ = r.out.substr(0, r.out.find('\n'));
  if (mount(loop_.c_str(), mnt_.c_str(), type_.c_str(), 0, nullptr) != 0) {
    skip_ = Errno("mount " + loop_);
    return;
  }
  mounted_ = true;
}

Disk::~Disk() {
  if (mounted_) umount2(mnt_.c_str(), 0);
  if (!loop_.empty()) RunProgram("losetup", {"losetup", "--detach", loop_});
  if (!image_.empty()) unlink(image_.c_str());
  if (!dir_.empty()) {
    rmdir(mnt_.c_str());
    rmdir(dir_.c_str());
  }
}

std::string Disk::CutAndRemount() {
  const int fd = open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::uint32_t flag = kNoLogFlush;
  if (fd < 0 || ioctl(fd, kGoingDown, &flag) != 0) return Errno("shutdown " + mnt_);
  close(fd);
  if (umount2(mnt_.c_str(), 0) != 0) return Errno("umount " + mnt_);
  mounted_ = false;
  if (mount(loop_.c_str(), mnt_.c_str(), type_.c_str(), 0, nullptr) != 0) return Errno("mount " + loop_);
  mounted_ = true;
  return "";
}

std::string Disk::Sync() {
  const int fd = open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) return Errno("syncfs " + mnt_);
  close(fd);
  return "";
}

// A settings file that names the new category finds all that the category
// got on the disk as a complete run left it: its folders, shape files and
// sheet.
std::vector<std::string> MenuNamesOnlyWhole(const Reference& ref, const std::map<std::string, std::string>& now) {
  const std::string ini = "SUITE/KEMUL1.INI";
  const auto it = now.find(ini);
  if (ref.after.at(ini) == ref.before.at(ini) || it == now.end() || it->second != ref.after.at(ini)) return {};
  std::vector<std::string> wrong;
  for (const auto& [rel, entry] : ref.after) {
    if (ref.before.count(rel)) continue;
    const auto got = now.find(rel);
    if (got == now.end() || got->second != entry)
      wrong.push_back("the menu names the new category, yet " + rel + " is not whole");
  }
  return wrong;
}

// One power cut: a prepared suite made durable, a run killed at call n of
// `call` (n 0: not killed), the power cut at once, the disk mounted again;
// then the checks above. hit: the run met that call. For the kills at
// unlink the suite holds a killed run's new file, for the sweep to remove.
struct Cut {
  bool hit = false;
  std::vector<std::string> wrong;
  std::string broken;  // the disk could not be synced or mounted again: no more cuts
};

Cut CutAt(Disk& disk, const Scenario& s, const Reference& ref, const std::string& call, int n,
          const std::string& preload) {
  Cut cut;
  TempDir drive(disk.mnt());
  Prepare(drive, s.kind, call == "unlink");
  if (std::string why = disk.Sync(); !why.empty()) return {false, {}, why};
  RunResult run;
  if (n > 0) {
    const FaultedRun f = RunFaulted(drive, s, call, "KILL", n, preload);
    cut.hit = f.hit;
    run = f.run;
  } else {
    std::vector<std::string> argv = {"lombarix"};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    std::map<std::string, std::string> env = {{"LOMBARIX_DRIVE_C", drive.path()}};
    if (!preload.empty()) env.insert({{"LD_PRELOAD", preload}, {"ASAN_OPTIONS", PreloadAsanOptions()}});
    run = RunTool(argv, env, drive.path());
  }
  if (std::string why = disk.CutAndRemount(); !why.empty()) return {cut.hit, {}, why};
  const auto now = Snapshot(drive.path());
  if (!cut.hit) {
    // A run that exited 0 is on the disk, all of it.
    if (run.status != 0) cut.wrong.push_back("the run failed (" + std::to_string(run.status) + "): " + run.err);
    for (const auto& [rel, entry] : ref.after) {
      const auto got = now.find(rel);
      if (got == now.end() || got->second != entry)
        cut.wrong.push_back("exit 0, yet " + rel + " is not as the run left it");
    }
    for (const std::string& rel : WorkFiles(now)) cut.wrong.push_back("exit 0, yet " + rel + " is left");
    return cut;
  }
  if (run.status != 137) cut.wrong.push_back("not killed: status " + std::to_string(run.status));
  for (const std::string& wrong : OldOrNew(ref, now, true)) cut.wrong.push_back(wrong);
  for (const std::string& wrong : MenuNamesOnlyWhole(ref, now)) cut.wrong.push_back(wrong);
  // The next run succeeds and sweeps what the killed one left.
  std::vector<std::string> argv = {"lombarix"};
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  const RunResult again = RunTool(argv, {{"LOMBARIX_DRIVE_C", drive.path()}}, drive.path());
  if (again.status != 0) cut.wrong.push_back("the next run failed: " + again.err);
  for (const std::string& rel : WorkFiles(Snapshot(drive.path())))
    cut.wrong.push_back(rel + " is left after the next run");
  return cut;
}

class PowerCuts : public ::testing::TestWithParam<std::tuple<const char*, Scenario>> {};

TEST_P(PowerCuts, EveryFileIsOldOrNewOnTheDisk) {
  const Scenario& s = std::get<1>(GetParam());
  Disk disk(std::get<0>(GetParam()));
  if (!disk.skip().empty()) GTEST_SKIP() << disk.skip();
  const char* preload = std::getenv("LOMBARIX_POWERCUT_PRELOAD");
  const Reference plain = MakeReference(s, false), leftover = MakeReference(s, true);
  int cuts = 0, lossy = 0;
  std::string kills;  // how many calls of each kind
  for (const char* call : kCutCalls) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 2000) << "runaway count of " << call;
      const Reference& ref = std::string(call) == "unlink" ? leftover : plain;
      const Cut cut = CutAt(disk, s, ref, call, n, preload ? preload : "");
      ASSERT_EQ(cut.broken, "") << call << " #" << n;
      ++cuts;
      lossy += !cut.wrong.empty();
      for (const std::string& wrong : cut.wrong)
        ADD_FAILURE() << call << " #" << n << (cut.hit ? " killed" : " (completed)") << ": " << wrong;
      if (!cut.hit) {
        kills += " " + std::string(call) + " " + std::to_string(n - 1);
        break;
      }
    }
  }
  std::printf("%s %s: %d power cuts, %d with damage; kills at%s\n", std::get<0>(GetParam()), s.name, cuts, lossy,
              kills.c_str());
}

// The test has teeth: a run whose syncs are skipped (libeatmydata) and
// whose power is cut as it exits is found not to be on the disk.
TEST_P(PowerCuts, SkippedSyncsAreSeen) {
  const Scenario& s = std::get<1>(GetParam());
  const std::string lib = "libeatmydata.so.1";
  if (!RunProgram("true", {"true"}, {{"LD_PRELOAD", lib}}).err.empty()) GTEST_SKIP() << lib << " is not installed";
  Disk disk(std::get<0>(GetParam()));
  if (!disk.skip().empty()) GTEST_SKIP() << disk.skip();
  const Reference ref = MakeReference(s, false);
  const Cut cut = CutAt(disk, s, ref, "", 0, lib);
  ASSERT_EQ(cut.broken, "");
  ASSERT_FALSE(cut.wrong.empty()) << "with every sync skipped, a power cut lost nothing";
  std::printf("%s %s, syncs skipped: %s\n", std::get<0>(GetParam()), s.name, cut.wrong.front().c_str());
}

std::string CutName(const ::testing::TestParamInfo<std::tuple<const char*, Scenario>>& info) {
  return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Disks, PowerCuts,
                         ::testing::Combine(::testing::Values("ext4", "xfs"), ::testing::ValuesIn(kScenarios)),
                         CutName);

}  // namespace
