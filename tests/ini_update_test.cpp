// The menu list update: golden settings files, the open failures, and real
// write failures that must leave KEMUL1.INI exactly as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "drivers/inject.h"
#include "host.h"
#include "settings.h"
#include "support.h"

using namespace testing_support;

namespace {

// UTF-8 text with LF line ends as a DOS text file: CP932 with CR LF.
std::string Dos(const std::string& utf8) { return Crlf(Cp(utf8)); }

// The new entry for itemcount 6 and category 2.
const std::string kEntry = "Menu6=ユーザ2,U2.BMP,U2\\U2\n";
const std::string kLong = std::string(300, 'e');  // a value longer than a 255-byte piece

// A settings file and the exact bytes IniUpdate(.., 6, 2) makes of it.
struct Update {
  const char* what;
  std::string ini;
  std::string want;
};

const Update kUpdates[] = {
    {"count replaced, entry after Menu5, other sections as read",
     Dos("; settings\n[KEMU-L1]\nCatalogDir=CATALOG\n\n[RudirOdiverezi]\nMenuItems=5\nMenu1=基本\n"
         "Menu2=b\nMenu3=c\nMenu4=d\nMenu5=ユーザ1,U1.BMP,U1\\U1\n\n[Render]\nQuality=2\n"),
     Dos("; settings\n[KEMU-L1]\nCatalogDir=CATALOG\n\n[RudirOdiverezi]\nMenuItems=6\nMenu1=基本\n"
         "Menu2=b\nMenu3=c\nMenu4=d\nMenu5=ユーザ1,U1.BMP,U1\\U1\n" + kEntry + "\n[Render]\nQuality=2\n")},
    {"lines in any order",
     Dos("[RudirOdiverezi]\nMenu5=e\nMenu1=a\nMenuItems=5\nMenu2=b\n"),
     Dos("[RudirOdiverezi]\nMenu5=e\n" + kEntry + "Menu1=a\nMenuItems=6\nMenu2=b\n")},
    {"MenuItems with blanks and a remark replaced whole; blanks on Menu5 kept",
     Dos("[RudirOdiverezi]\n \t MenuItems \t=  5 ; five \n\t Menu5 = e  \n"),
     Dos("[RudirOdiverezi]\nMenuItems=6\n\t Menu5 = e  \n" + kEntry)},
    {"the keys in other sections and before any section are copied",
     Dos("MenuItems=5\nMenu5=x\n[Other]\nMenuItems=5\nMenu5=x\n[RudirOdiverezi]\nMenuItems=5\nMenu5=e\n[Next]\nMenu5=y\n"),
     Dos("MenuItems=5\nMenu5=x\n[Other]\nMenuItems=5\nMenu5=x\n[RudirOdiverezi]\nMenuItems=6\nMenu5=e\n" + kEntry +
         "[Next]\nMenu5=y\n")},
    {"[ RudirOdiverezi ] and other case name other sections",
     Dos("[ RudirOdiverezi ]\nMenuItems=5\nMenu5=e\n[rudirodiverezi]\nMenuItems=5\nMenu5=e\n"),
     Dos("[ RudirOdiverezi ]\nMenuItems=5\nMenu5=e\n[rudirodiverezi]\nMenuItems=5\nMenu5=e\n")},
    {"blanks around the brackets do not matter",
     Dos(" \t[RudirOdiverezi]  \nMenuItems=5\nMenu5=e\n"),
     Dos(" \t[RudirOdiverezi]  \nMenuItems=6\nMenu5=e\n" + kEntry)},
    {"no section: copied unchanged", Dos("[KEMU-L1]\nMenuItems=5\nMenu5=e\n"), Dos("[KEMU-L1]\nMenuItems=5\nMenu5=e\n")},
    {"no Menu5: count only", Dos("[RudirOdiverezi]\nMenuItems=5\nMenu4=d\nMenu55=x\n"),
     Dos("[RudirOdiverezi]\nMenuItems=6\nMenu4=d\nMenu55=x\n")},
    {"no MenuItems: entry only", Dos("[RudirOdiverezi]\nMenu5=e\nMenu=x\n"),
     Dos("[RudirOdiverezi]\nMenu5=e\n" + kEntry + "Menu=x\n")},
    {"two Menu5 lines and the section twice",
     Dos("[RudirOdiverezi]\nMenuItems=5\nMenu5=e\n[X]\n[RudirOdiverezi]\nMenu5=f\nMenuItems=4\n"),
     Dos("[RudirOdiverezi]\nMenuItems=6\nMenu5=e\n" + kEntry + "[X]\n[RudirOdiverezi]\nMenu5=f\n" + kEntry +
         "MenuItems=6\n")},
    {"blank, remark and lines without = copied",
     Dos("[RudirOdiverezi]\n\n   \n; Menu5 remark\nno equals\nMenu5=e\n"),
     Dos("[RudirOdiverezi]\n\n   \n; Menu5 remark\nno equals\nMenu5=e\n" + kEntry)},
    {"Menu5 longer than 255 bytes: the entry follows the whole line",
     Dos("[RudirOdiverezi]\nMenu5=" + kLong + "\nMenu1=a\n"),
     Dos("[RudirOdiverezi]\nMenu5=" + kLong + "\n" + kEntry + "Menu1=a\n")},
    {"a long line's later piece is tested as a line of its own",
     Dos("[RudirOdiverezi]\nx=" + std::string(253, 'a') + "Menu5=tail\nMenu1=a\n"),
     Dos("[RudirOdiverezi]\nx=" + std::string(253, 'a') + "Menu5=tail\n" + kEntry + "Menu1=a\n")},
    {"other long lines come out whole", Dos("[RudirOdiverezi]\n; " + kLong + kLong + "\nMenuItems=5\n"),
     Dos("[RudirOdiverezi]\n; " + kLong + kLong + "\nMenuItems=6\n")},
    {"last line Menu5 without a line end", Dos("[RudirOdiverezi]\nMenuItems=5\nMenu5=e"),
     Dos("[RudirOdiverezi]\nMenuItems=6\nMenu5=e\n" + kEntry)},
    {"long last line Menu5 without a line end", Dos("[RudirOdiverezi]\nMenu5=" + kLong),
     Dos("[RudirOdiverezi]\nMenu5=" + kLong + "\n" + kEntry)},
    {"last line MenuItems without a line end", Dos("[RudirOdiverezi]\nMenu5=e\nMenuItems=5"),
     Dos("[RudirOdiverezi]\nMenu5=e\n" + kEntry + "MenuItems=6\n")},
    {"LF-only file comes out with CR LF", Cp("[RudirOdiverezi]\nMenuItems=5\nMenu5=e\n"),
     Dos("[RudirOdiverezi]\nMenuItems=6\nMenu5=e\n" + kEntry)},
    {"0x1A ends the file", Dos("[RudirOdiverezi]\nMenu5=e\n") + "\x1A" "Menu9=junk\r\n",
     Dos("[RudirOdiverezi]\nMenu5=e\n" + kEntry)},
    {"empty file", "", ""},
};

// The update after a lookup of Menu5, which leaves it a plan of the file
// (copied byte for byte by it when the file is plain CR LF text), and
// without one (copied piece by piece).
int Updated(const std::string& ini, bool planned) {
  std::string value;
  ForgetProfile();
  if (planned) FindProfile(value, ini, "RudirOdiverezi", "Menu5");
  return IniUpdate(ini, 6, 2);
}

TEST(IniUpdate, GoldenSettingsFiles) {
  for (bool planned : {false, true}) {
    for (const Update& c : kUpdates) {
      SCOPED_TRACE(planned ? "after the lookup of Menu5" : "without a lookup");
      TempDir dir;
      const std::string ini = dir / "KEMUL1.INI";
      WriteFile(ini, c.ini);
      std::string out = CaptureStdout([&] { EXPECT_EQ(Updated(ini, planned), 1) << c.what; });
      EXPECT_EQ(Hex(ReadFile(ini)), Hex(c.want)) << c.what;
      EXPECT_EQ(ReadFile(dir / "KEMUL1.BAK"), c.ini) << c.what;
      EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"KEMUL1.BAK", "KEMUL1.INI"})) << c.what;
      EXPECT_EQ(out, "UpdateINI " + ini + "\r\n") << c.what;
    }
  }
}

// What IniUpdate(.., itemcount, category) makes of `file`, worked out the
// plain way: the text stream's pieces, each trimmed in a copy, written back
// through a text stream's LF to CR LF.
std::string PlainUpdate(const std::string& file, int itemcount, int category) {
  const std::string nkey = "Menu" + std::to_string(itemcount - 1);
  const std::string count = "MenuItems=" + std::to_string(itemcount) + "\r\n";
  const std::string entry = Crlf(Cp("Menu" + std::to_string(itemcount) + "=ユーザ" + std::to_string(category) + ",U" +
                                    std::to_string(category) + ".BMP,U" + std::to_string(category) + "\\U" +
                                    std::to_string(category) + "\n"));
  HostFile* in = HostOpen(file, HostMode::kText);
  std::string out;
  char buf[256], key[256];
  bool secflag = false;
  int owed = 0;
  int n;
  while ((n = HostReadLine(in, buf)) > 0) {
    std::strcpy(key, buf);
    char* p = chop(key);
    std::size_t len = std::strlen(p);
    char* k = nullptr;
    if (len >= 2 && p[0] == '[' && p[len - 1] == ']') {
      secflag = std::string(p + 1, len - 2) == "RudirOdiverezi";
    } else if (secflag && std::strchr(p, '=')) {
      *std::strchr(p, '=') = '\0';
      k = chop(p);
    }
    if (k && std::strcmp(k, "MenuItems") == 0) {
      out += count;
    } else {
      if (k && k == nkey) ++owed;
      for (int i = 0; i < n; ++i) out += buf[i] == '\n' ? std::string("\r\n") : std::string(1, buf[i]);
    }
    for (; owed > 0 && buf[n - 1] == '\n'; --owed) out += entry;
  }
  HostClose(in);
  if (owed > 0 && !out.empty() && out.back() != '\n') out += "\r\n";
  for (; owed > 0; --owed) out += entry;
  return out;
}

// The text as plain CR LF text: its CR and 0x1A bytes gone, every LF
// after a CR.
std::string PlainCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else if (c != '\r' && c != '\x1A') out += c;
  }
  return out;
}

// Files of random lines made of the bytes that matter (brackets, "=",
// blanks, CR, LF, NUL, 0x1A, lines longer than a piece, a section line that
// begins a long line's second piece), some of them longer
// than a read block, every other one plain CR LF text: the update writes
// what the plain way writes, after the lookup of Menu5 and without it.
TEST(IniUpdate, RandomFilesComeOutAsThePlainCopyWrites) {
  std::mt19937 rng(1221);
  const std::string x255(255, 'x');
  const std::vector<std::string> parts = {"[RudirOdiverezi]", "[B]", "MenuItems", "Menu5", "Menu", "=", " ", "\t", "\r",
                                          "\n", "\r\n", "\r\n", "v", "\x83\x40", "\x81[", "\r\n" + x255 + "[B]",
                                          "\r\n" + x255 + "[RudirOdiverezi]"};
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI";
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const std::string text = RandomSettingsText(rng, round, parts, "[RudirOdiverezi]\r\nMenu5=x\r\n");
    WriteFile(ini, round % 2 ? PlainCrLf(text) : text);
    const std::string want = PlainUpdate(ini, 6, 2);
    const std::string before = ReadFile(ini);
    for (bool planned : {false, true}) {
      WriteFile(ini, before);
      CaptureStdout([&] { EXPECT_EQ(Updated(ini, planned), 1); });
      EXPECT_EQ(Hex(ReadFile(ini)), Hex(want)) << (planned ? "after the lookup of Menu5" : "without a lookup");
    }
  }
}

// A settings file rewritten after the lookup, to the same size but with
// other lines, is updated as it stands now, not by the plan made of it
// before: rewritten in place (its time set apart, as a clock tick later
// would) and replaced by another file.
TEST(IniUpdate, APlanOfAnEarlierFileIsNotUsed) {
  const std::string before = Dos("[RudirOdiverezi]\nMenuItems=5\nMenu5=x\nMenu4=y\n");
  const std::string now = Dos("[RudirOdiverezi]\nMenu5=x\nMenuItems=5\nMenu4=y\n");
  ASSERT_EQ(before.size(), now.size());
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by another file" : "rewritten in place");
    TempDir dir;
    const std::string ini = dir / "KEMUL1.INI";
    WriteFile(ini, now);
    const std::string want = PlainUpdate(ini, 6, 2);
    WriteFile(ini, before);
    std::string value;
    ForgetProfile();
    ASSERT_EQ(FindProfile(value, ini, "RudirOdiverezi", "Menu5"), 1);
    if (replaced) {
      WriteFile(dir / "NEW", now);
      ASSERT_EQ(rename((dir / "NEW").c_str(), ini.c_str()), 0);
    } else {
      WriteFile(ini, now);
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), times, 0), 0);
    }
    CaptureStdout([&] { EXPECT_EQ(IniUpdate(ini, 6, 2), 1); });
    EXPECT_EQ(Hex(ReadFile(ini)), Hex(want));
  }
}

TEST(IniUpdate, StaleTemporaryAndBackupAreReplaced) {
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI", old = Dos("[RudirOdiverezi]\nMenuItems=1\nMenu1=a\n");
  WriteFile(ini, old);
  WriteFile(dir / "KEMUL1.TMP", std::string(9000, 't'));
  WriteFile(dir / "KEMUL1.BAK", std::string(9000, 'b'));
  CaptureStdout([&] { EXPECT_EQ(IniUpdate(ini, 2, 7), 1); });
  EXPECT_EQ(ReadFile(ini), Dos("[RudirOdiverezi]\nMenuItems=2\nMenu1=a\nMenu2=ユーザ7,U7.BMP,U7\\U7\n"));
  EXPECT_EQ(ReadFile(dir / "KEMUL1.BAK"), old);
  EXPECT_FALSE(Exists(dir / "KEMUL1.TMP"));
}

// The temporary file and the backup stand beside the settings file however
// long its path is spelled (a position of 16 bits would wrap past 32767 and
// 65535 bytes, and name a file of the current folder, or of another one).
TEST(IniUpdate, ALongPathKeepsTheTemporaryAndBackupBeside) {
  TempDir dir, elsewhere;
  const std::string old = Dos("[RudirOdiverezi]\nMenuItems=1\nMenu1=a\n");
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  for (std::size_t slashes : {33000, 65600}) {
    WriteFile(dir / "KEMUL1.INI", old);
    WriteFile(elsewhere / "TMP", "keep");
    const std::string ini = dir.path() + std::string(slashes, '/') + "KEMUL1.INI";
    CaptureStdout([&] { EXPECT_EQ(IniUpdate(ini, 2, 7), 1) << slashes; });
    EXPECT_EQ(ReadFile(dir / "KEMUL1.BAK"), old) << slashes;
    EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"KEMUL1.BAK", "KEMUL1.INI"})) << slashes;
    EXPECT_EQ(ListFiles(elsewhere.path()), std::vector<std::string>{"TMP"}) << slashes;
  }
  ASSERT_EQ(chdir(here), 0);
}

TEST(IniUpdate, OpenFailures) {
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI";
  // No settings file: the read message, nothing made.
  std::string out = CaptureStdout([&] { EXPECT_EQ(IniUpdate(ini, 6, 2), 0); });
  EXPECT_EQ(out, "UpdateINI " + ini + "\r\n" + Cp("設定ファイル '") + ini + Cp("' を読み込めません。") + "\r\n");
  EXPECT_TRUE(ListFiles(dir.path()).empty());
  // A temporary file that cannot be created (a folder holds its name).
  const std::string old = Dos("[RudirOdiverezi]\nMenuItems=5\nMenu5=e\n");
  WriteFile(ini, old);
  MakeDirs(dir / "KEMUL1.TMP");
  out = CaptureStdout([&] { EXPECT_EQ(IniUpdate(ini, 6, 2), 0); });
  EXPECT_EQ(out, "UpdateINI " + ini + "\r\n" + Cp("設定ファイル '") + dir / "KEMUL1.TMP" + Cp("' を書き込めません。") + "\r\n");
  EXPECT_EQ(ReadFile(ini), old);
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"KEMUL1.INI"});
}

// ---- Real write failures ----------------------------------------------------

// A settings file of several stdio buffers, so that each copy takes several
// writes; with `updated`, as IniUpdate(.., 6, 2) makes it.
std::string BigSettings(bool updated) {
  std::string s = "; settings\n[KEMU-L1]\nCatalogDir=CATALOG\n";
  for (int i = 0; i < 300; ++i) s += "; remark line " + std::to_string(i) + " of the settings file\n";
  s += updated ? "[RudirOdiverezi]\nMenuItems=6\n" : "[RudirOdiverezi]\nMenuItems=5\n";
  for (int i = 1; i <= 5; ++i) s += "Menu" + std::to_string(i) + "=ユーザ" + std::to_string(i) + "\n";
  return Dos(s + (updated ? kEntry : "") + "[Render]\nQuality=2\n");
}

// Fails, in turn, every call of `syscall` of an update, and checks the
// result and, byte for byte, the three files after each.
void FailEachUpdateCall(const std::string& syscall, const std::string& error) {
  // The step locks the folder and its parent, without waiting, to sweep
  // there; a parent of its own, which no other test locks, keeps the calls
  // the same from run to run (a lock found taken costs one more close).
  TempDir parent;
  TempDir dir(parent.path());
  const std::string ini = dir / "KEMUL1.INI", tmp = dir / "KEMUL1.TMP", bak = dir / "KEMUL1.BAK";
  const std::string old = BigSettings(false), want = BigSettings(true), older = "older backup\r\n";
  int failures = 0;
  testing_support::FailEachCall(5, 2000, [&](int n) {
    // Written afresh: after a failed rename of the settings, the backup is
    // a second name of the settings file.
    unlink(ini.c_str());
    unlink(bak.c_str());
    WriteFile(ini, old);
    WriteFile(bak, older);
    Injected r = RunFailing(syscall, error, n, {"ini", ini, "6", "2"});
    const std::string at = syscall + " " + std::to_string(n) + " on '" + r.target + "'";
    const std::string got = ReadFile(ini), backup = ReadFile(bak);
    // The new settings are written to a new file of the tool's own and
    // synced (the first sync); the backup is a second name of the old
    // settings, KEMUL1.TMP, renamed over KEMUL1.BAK (the first rename); the
    // second rename puts the settings in place, and the folder is synced once.
    const bool backup_step = syscall == "renameat" && n == 1;
    const bool settings_file = syscall != "renameat" && (IsNewFileOf(r.target, dir.path()) || r.target == tmp);
    const std::string named = backup_step ? bak : settings_file ? tmp : ini;
    const std::string unwritable = Cp("設定ファイル '") + named + Cp("' を書き込めません。") + "\r\n";
    EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"KEMUL1.BAK", "KEMUL1.INI"})) << at;
    switch (Expected(r, syscall, {tmp, bak}, dir.path())) {
      case Outcome::kSucceeds:
        EXPECT_EQ(r.status, 0) << at;
        EXPECT_TRUE(got == want && backup == old) << at;
        break;
      case Outcome::kFailsUnchanged:
        ++failures;
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_EQ(r.out, "UpdateINI " + ini + "\r\n" + unwritable) << at;
        EXPECT_TRUE(got == old) << at;  // byte for byte
        // The old backup stays until the new one is whole and in its place.
        EXPECT_TRUE(backup == (syscall == "renameat" && n == 2 ? old : older)) << at;
        break;
      case Outcome::kFailsReplaced:  // a rename was done: what it put in place stands whole
        ++failures;
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_EQ(r.out, "UpdateINI " + ini + "\r\n" + unwritable) << at;
        EXPECT_TRUE(backup == old) << at;
        EXPECT_TRUE(got == (backup_step ? old : want)) << at;
        break;
      case Outcome::kNotStarted:
        EXPECT_TRUE(r.status == 0 ? got == want && backup == old : got == old && backup == older) << at;
        break;
    }
    return r.hit;  // the first run that meets no such call ends the sweep
  });
  EXPECT_GT(failures, 0) << syscall;
}

TEST(IniUpdateFaults, EveryWriteFails) { FailEachUpdateCall("write", "ENOSPC"); }
TEST(IniUpdateFaults, EverySyncFails) { FailEachUpdateCall("fsync", "EIO"); }
TEST(IniUpdateFaults, EveryCloseFails) { FailEachUpdateCall("close", "EIO"); }
TEST(IniUpdateFaults, RenameFails) { FailEachUpdateCall("renameat", "EXDEV"); }

TEST(IniUpdateFaults, FileSizeLimitStopsTheUpdate) {
  // 4 x 512 bytes: the temporary file of about 10 KB fails past its second kilobyte.
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI", old = BigSettings(false);
  WriteFile(ini, old);
  RunResult r = RunWithFileSizeLimit(4, {"ini", ini, "6", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "UpdateINI " + ini + "\r\n" + Cp("設定ファイル '") + dir / "KEMUL1.TMP" + Cp("' を書き込めません。") + "\r\n");
  EXPECT_TRUE(ReadFile(ini) == old);
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"KEMUL1.INI"});
}

}  // namespace
