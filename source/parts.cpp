// The two modes, registering a new part and replacing a registered one, and
// the library's layout they share with the check (parts.h).
#include "parts.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "bmp.h"
#include "catalog.h"
#include "encoding.h"
#include "host.h"
#include "library.h"
#include "settings.h"
#include "suf.h"
#include "texts.h"

int16_t DecimalValue(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  uint16_t n = 0;
  for (; *s >= '0' && *s <= '9'; ++s) n = static_cast<uint16_t>(n * 10 + (*s - '0'));
  return static_cast<int16_t>(negative ? -n : n);
}

// The whole run of digits is the category, so categories beyond 9 count.
int UserCategory(const std::string& value, int16_t& category) {
  static const char* const prefix = Sjis(text::kUserPrefix);  // looked up once
  std::size_t n = std::strlen(prefix);
  if (value.compare(0, n, prefix) != 0 || value.size() <= n) return 0;
  if (value[n] < '0' || value[n] > '9') return 0;
  category = DecimalValue(value.c_str() + n);
  return 1;
}

namespace {

// Appends v in decimal, zero-padded to `width` characters sign included, as
// printf's "%0*d" writes it. The library's names are built so, in one block
// each and without printf: the slot scan builds four to sixteen of them.
void AppendDecimal(std::string& out, int v, int width) {
  char digits[10];
  int n = 0;
  unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do digits[n++] = static_cast<char>('0' + u % 10);
  while ((u /= 10) != 0);
  if (v < 0) out += '-';
  for (int pad = width - n - (v < 0); pad > 0; --pad) out += '0';
  while (n > 0) out += digits[--n];
}

// "<base>U<c>", a category's name, with `room` bytes more kept for what the
// caller appends.
std::string CategoryName(const std::string& base, int c, std::size_t room) {
  std::string out;
  out.reserve(base.size() + 12 + room);
  out += base;
  out += 'U';
  AppendDecimal(out, c, 1);
  return out;
}

}  // namespace

std::string ObjectName(int c, int slot) {
  std::string out = CategoryName("", c, 12);
  AppendDecimal(out, slot, 2);
  return out;
}
std::string CategoryDir(const std::string& base, int c) { return CategoryName(base, c, 0); }
std::string ShapePath(const std::string& base, int c, int slot) {
  std::string out = CategoryName(base, c, 28);
  out += "\\U";
  AppendDecimal(out, c, 1);
  AppendDecimal(out, slot, 2);
  out += ".SUF";
  return out;
}
std::string SheetPath(const std::string& catalog, int c) {
  std::string out = CategoryName(catalog, c, 4);
  out += ".BMP";
  return out;
}

int SlotTaken(const std::string& base, int c, int slot) { return HostExists(ShapePath(base, c, slot)); }

int16_t FreeSlot(const std::string& parts, int16_t c) {
  for (int16_t i = 1; i <= 16; ++i)
    if (!SlotTaken(parts, c, i)) return i;
  return 0;
}

namespace {
// A command-line argument as a POSIX shell reads it back: as it is when it
// holds only plain characters, else in single quotes.
std::string ShellQuoted(const std::string& arg) {
  bool plain = !arg.empty();
  for (unsigned char c : arg)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::strchr("._/,:=+@%-", c) != nullptr);
  if (plain) return arg;
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The settings folder as a third argument: without the separator the run
// added, unless that would change what it names (a root "\").
std::string FolderArgument(const std::string& dir) {
  if (dir.size() > 1 && EndsInSeparator(dir)) return dir.substr(0, dir.size() - 1);
  return dir;
}

// From the first shape file written on, a failure leaves the part half
// registered: every reason told from then on says so, and how to finish
// it. A part of a category the run opens is finished by the same command,
// which takes the same slot again (the menu does not name the category
// yet) and adds the menu entry; any other part by mode 2 with its name,
// which reaches categories 0 to 9 only; past those, the user removes the
// shape file in the parts folder, whose host path is `host`.
void NoteHalfRegistered(const std::string& suf, const std::string& bmp, const std::string& dir,
                        const std::string& objname, int16_t category, bool opened, const std::string& host) {
  const std::string common =
      "lombarix " + ShellQuoted(suf) + " " + ShellQuoted(bmp) + " " + ShellQuoted(FolderArgument(dir));
  const std::string half = "; part " + objname + " is half registered";
  if (opened) {
    HostReasonSuffix(half + ": after fixing that, finish it with the same command: " + common);
  } else if (category <= 9) {
    HostReasonSuffix(half + ": after fixing that, finish it with: " + common + " " + objname);
  } else {
    HostReasonSuffix(half + ", and mode 2 cannot finish it (a registration name reaches categories 0 to 9 only)" +
                     ": after fixing that, remove " + host + " and run the same command again: " + common);
  }
}

// Makes a category folder; one that exists already is fine. When it cannot
// be made, its reason is told for it when a file in it cannot be written.
void MakeCategoryDir(const std::string& folder) {
  if (HostMakeDir(folder) || HostReasonError() == EEXIST || HostReason().empty()) return;
  HostReasonAbout(folder, HostReason(), true, true);
}

// Runs on the same suite take turns: two at once would pick the same slot.
// A run that cannot take the lock stops before it reads anything.
void LockSuite(const std::string& dir) {
  if (HostLockFolder(dir)) return;
  ConsoleFail(text::kLockFailed, dir.c_str());
  HostExit(1);
}

// Runs through other settings folders may share the library's folders: the
// library folders are locked too, before the slot probe and any write. When
// the settings folder was let go on the way, the settings are read again.
void LockLibrary(const Library& lib) {
  std::string failed;
  const int locked = HostLockLibrary({lib.catalog, lib.parts, lib.sparts}, failed);
  if (locked == 2) ForgetProfile();
  if (locked) return;
  ConsoleFail(text::kFolderLockFailed, failed.c_str());
  HostExit(1);
}

}  // namespace

void PartsAdd(const std::string& suf, const std::string& bmp, const std::string& dir) {
  int16_t CategoryAdd = 0;
  LockSuite(dir);
  Library lib;
  CommonPreamble(suf, bmp, dir, lib);
  LockLibrary(lib);
  HostBeginRun();  // from here the new files wait to be committed together

  // 1. The menu: how many entries, and the last one.
  std::string buf;
  if (!GetProfile(buf, lib.inifile, "RudirOdiverezi", "MenuItems")) HostExit(1);
  int16_t MenuItems = DecimalValue(buf.c_str());
  ConsolePrint(text::kEchoMenuItems, MenuItems);
  std::string key = "Menu" + std::to_string(MenuItems);
  HostReasonSuffix(" (MenuItems=" + std::to_string(MenuItems) + " names it as the last menu entry)");
  if (!GetProfile(buf, lib.inifile, "RudirOdiverezi", key.c_str())) HostExit(1);
  HostReasonSuffix("");

  // 2. The first free slot of the last user category, or a new category.
  int16_t PartsCategory = 1, PartsCount = 1;
  int16_t last;
  if (UserCategory(buf, last)) {
    PartsCount = FreeSlot(lib.parts, last);
    PartsCategory = last;
    if (PartsCount == 0) {  // full: the next category opens
      PartsCategory = static_cast<int16_t>(last + 1);
      PartsCount = 1;
      CategoryAdd = 1;
    }
  } else {
    CategoryAdd = 1;  // no user category yet
  }

  // 3. The category folders; one that exists already is fine.
  MakeCategoryDir(CategoryDir(lib.parts, PartsCategory));
  MakeCategoryDir(CategoryDir(lib.sparts, PartsCategory));

  // 4. Both shape files under the object name; after the first, the part
  //    is half registered until the run is done.
  std::string objname = ObjectName(PartsCategory, PartsCount);
  const std::string shape = ShapePath(lib.parts, PartsCategory, PartsCount);
  // Its host path, which the note of a half registered part past category 9
  // names, is mapped before the file is made: the slot's lookup answers it
  // then, while once the run has made a name in the folder the mapping
  // would look on the disk again for a name that is not there yet.
  std::string shapehost = shape;
  if (!CategoryAdd && PartsCategory > 9 && !HostMapPath(shape, shapehost)) shapehost = shape;
  if (!SufInstall(shape, suf, objname)) HostExit(1);
  NoteHalfRegistered(suf, bmp, dir, objname, PartsCategory, CategoryAdd, shapehost);
  if (!SufInstall(ShapePath(lib.sparts, PartsCategory, PartsCount), suf, objname)) HostExit(1);

  // 5. The catalog cell, on a blank sheet when the category has none. The
  //    blank sheet takes its name only once it is whole; when it cannot be
  //    made, painting the cell reports the missing sheet, with the reason
  //    the sheet was not made.
  //    The blank sheet is painted before it is handed to the run, so that
  //    it is written once; when the painting fails it is handed over blank.
  std::string sheet = SheetPath(lib.catalog, PartsCategory);
  HostNewFile blank;
  if (!HostExists(sheet) && !CreateBMP(sheet, 512, 384, 8, &blank) && !HostReason().empty())
    HostReasonAbout(
        sheet,
        HostReason() + "; so the blank catalog list image U" + std::to_string(PartsCategory) + ".BMP could not be made",
        true, true);
  if (!BmpInstall(sheet, bmp, PartsCount, &blank, &lib.image)) HostExit(1);

  // 6. A new category gets its menu entry.
  if (CategoryAdd) {
    ConsolePrint(text::kCallIniUpdate, lib.inifile.c_str());
    if (!IniUpdate(lib.inifile, static_cast<int16_t>(MenuItems + 1), PartsCategory)) HostExit(1);
  }
  // 7. Every file of the run on the disk and in its place, the settings last.
  if (!HostCommitRun()) HostExit(1);
  ConsolePrint(text::kDone);
}

void PartsReplace(const std::string& suf, const std::string& bmp, const std::string& dir,
                  const std::string& name) {
  // 1. The slot must be one of the 16 cells; nothing is read before.
  int16_t slot = DecimalValue(name.c_str() + 2);
  if (slot < 1 || slot > 16) {
    const std::string c = name.substr(0, 2);
    HostNoteText(name + ": no such slot: a category has the slots 01 to 16, named " + c + "01 to " + c + "16");
    ConsoleFail(text::kBadName);
    HostExit(1);
  }
  LockSuite(dir);
  Library lib;
  CommonPreamble(suf, bmp, dir, lib);
  LockLibrary(lib);
  HostBeginRun();  // from here the new files wait to be committed together

  // 2. The places of the part follow from its name: U102 is U1\U102.SUF.
  //    A category whose folders or sheet are missing does not exist yet.
  std::string category = name.substr(0, 2);
  HostReasonAbout(lib.parts + category,
                  ": category " + category + " does not exist; register its first part with mode 1 or make the folder",
                  false, true);
  HostReasonAbout(lib.sparts + category,
                  ": category " + category + " has no folder in the simple parts folder; make it, as mode 1 does",
                  false, true);
  HostReasonAbout(
      lib.catalog + category + ".BMP",
      "; category " + category + " has no catalog list image: mode 1 makes it with the first part it registers there",
      false, true);
  if (!SufInstall(lib.parts + category + "\\" + name + ".SUF", suf, name)) HostExit(1);
  HostReasonSuffix("; part " + name + " is half replaced: after fixing that, run the same command again");
  if (!SufInstall(lib.sparts + category + "\\" + name + ".SUF", suf, name)) HostExit(1);
  if (!BmpInstall(lib.catalog + category + ".BMP", bmp, slot, nullptr, &lib.image)) HostExit(1);
  if (!HostCommitRun()) HostExit(1);
  ConsolePrint(text::kDone);
}
