// lombarix --check [<settings folder>]: the library read as a run of mode 1
// reads it, through the same lookups, probes and tests, and nothing written.
//
// The report goes to standard output in English, a line for each library
// folder, user category and finding; each finding that needs the user
// starts with "attention:" and says what to do. Exit status: 0 when nothing
// needs attention, 1 when something does, 2 when the library cannot be read
// (with the reason on standard error, as every failure of the tool has it).
#include "check.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog.h"
#include "encoding.h"
#include "host.h"
#include "library.h"
#include "parts.h"
#include "settings.h"
#include "texts.h"

namespace {

// ---- Texts of the report ------------------------------------------------------

constexpr char kCheckUsage[] = "takes one argument at most: the folder that holds KEMUL1.INI";
constexpr Message<const char*> kLockUnheld =
    "The settings folder %s cannot be locked for reading; nothing was checked.\n";
constexpr Message<const char*> kUnreachable = "%s cannot be reached; set the drive's LOMBARIX_DRIVE_ variable.\n";
constexpr Message<const char*> kIniUnread =
    "The settings file %s cannot be read; give the folder that holds KEMUL1.INI.\n";
constexpr Message<const char*, const char*, const char*> kKeyMissing =
    "The settings file %s has no %s= in [%s]; a run stops there as well.\n";
constexpr Message<const char*> kFolderUnread = "The library folder %s cannot be read; a run could not use it either.\n";
constexpr Message<const char*> kFileUnread = "%s cannot be read; a run could not use it either.\n";
constexpr Message<const char*, const char*, const char*, const char*> kHead = "%s %s\n%s %H\n";
constexpr Message<int, int> kMenuCount = "MenuItems=%d, %d of them user categories\n";
constexpr Message<int, int> kMenuGap =
    "  attention: [RudirOdiverezi] has no Menu%d=, yet MenuItems=%d counts it: the suite's menu lacks it\n";
constexpr Message<int, int, int> kMenuGaps =
    "  attention: [RudirOdiverezi] has no Menu%d= to Menu%d=, yet MenuItems=%d counts them: the suite's menu lacks "
    "them\n";
constexpr Message<int> kCategory = "Category %d:";
constexpr Message<int, const char*> kMenuName = " Menu%d %s";
constexpr Message<> kNoMenu = " no menu entry";
constexpr Message<const char*, const char*> kSlots = "; %s %s";
constexpr Message<const char*, const char*, const char*, const char*> kOneFolder =
    "  attention: %s has its shape file in %s (%H) only, none in %s\n";
constexpr Message<const char*, int, const char*> kBlankCell =
    "  attention: %s has both shape files, but its cell %d in %s is blank\n";
constexpr Message<const char*> kMakeFolder = "    its folder is missing too; make it first: mkdir %H\n";
constexpr Message<const char*, const char*> kFinish = "    finish it: lombarix <shape file> <catalog image> %s %s\n";
constexpr Message<const char*> kNoFinish =
    "    mode 2 reaches categories 0 to 9 only: no lombarix command finishes %s; mend its files by hand\n";
constexpr Message<const char*, const char*> kNotSheet =
    "  attention: %s (%H) is damaged: not a 512x384 8-bit BMP with a palette\n";
constexpr Message<const char*, const char*> kLargeSheet =
    "  attention: %s (%H) is damaged: larger than 16 MiB, which a run refuses\n";
constexpr Message<const char*, const char*> kShortSheet =
    "  attention: %s (%H) is damaged: too short for its 16 cells\n";
constexpr Message<const char*, int> kSheetGone =
    "  attention: %s is missing: the cells of category %d cannot be shown; restore it from a backup (mode 2 "
    "paints only into one that stands)\n";
constexpr Message<int> kNoImageField = "  attention: Menu%d names no catalog list image\n";
constexpr Message<int, const char*> kImageGone =
    "  attention: Menu%d names the catalog list image %s, which is missing\n";
constexpr Message<int> kNoEntry =
    "  attention: category %d has parts but no menu entry: the suite does not show them\n";
constexpr Message<const char*, const char*> kLeftover =
    "attention: %s (%H) is a leftover of a killed run; remove it (a run that writes in its folder does)\n";
constexpr Message<const char*, const char*, const char*> kTmpLeft =
    "attention: %s (%H) is left by a settings update that was stopped; %s is whole: remove it\n";
constexpr Message<const char*, int, int> kNextSlot = "Next mode 1 run: registers %s in slot %d of category %d\n";
constexpr Message<int, int, const char*> kNextOpen =
    "Next mode 1 run: opens category %d (as Menu%d) and registers %s\n";
constexpr Message<const char*> kOverwrite =
    "attention: the next mode 1 run would write over %s, whose files stand without a menu entry\n";
constexpr Message<> kAllWell = "Nothing needs attention.\n";
constexpr Message<int> kSomeIll = "%d findings need attention.\n";
constexpr Message<> kOneIll = "1 finding needs attention.\n";
constexpr char kSomeIllReason[] = "the library needs attention; see the lines marked \"attention:\" above";

// ---- What the check knows ------------------------------------------------------

// A user menu entry: its number, its name, its catalog list image field.
struct MenuEntry {
  int number;
  std::string name;
  std::string image;
  bool hasimage;
};

// One user category: its menu entries, and its slots as the probes found them.
struct Category {
  std::vector<MenuEntry> menus;
  bool parts[17] = {}, sparts[17] = {};  // the slot's shape file exists, by slot 1 to 16
  bool blank[17] = {};                   // both exist and the cell is blank
};

struct Check {
  std::string dir, folder;  // the settings folder; as the command of a finish names it
  std::string inifile;
  Library lib;
  std::map<int, Category> categories;
  int attention = 0;
  std::set<std::string> swept;        // host folders looked through for leftovers
  std::vector<unsigned char> pixels;  // a sheet's cell rows, read for the blank tests
};

// The host path of DOS path `dos`, for the report; "" for an unmapped drive.
std::string HostPath(const std::string& dos) {
  std::string host;
  return HostMapPath(dos, host) ? host : std::string();
}

// The host path without a trailing "/", as the folder listings know it.
std::string FolderKey(const std::string& dos) {
  std::string host = HostPath(dos);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// Ends the check for a library it cannot read: `message` about `what` on
// standard output, the reason noted last on standard error, exit status 2.
[[noreturn]] void Unreadable(Message<const char*> message, const std::string& what) {
  ConsoleFail(message, what.c_str());
  HostExit(2);
}

// ---- The settings ----------------------------------------------------------------

// The value of `key` in [section], as a run's lookup finds it; ends the
// check when the file cannot be read or has no such key.
std::string Value(const Check& c, const char* section, const char* key) {
  std::string value;
  const int found = FindProfile(value, c.inifile, section, key);
  if (found < 0) Unreadable(kIniUnread, c.inifile);
  if (found == 0) {
    const std::string why = std::string("no ") + key + "= in [" + section + "]";
    HostNoteAbout(c.inifile, why.c_str());
    ConsoleFail(kKeyMissing, c.inifile.c_str(), key, section);
    HostExit(2);
  }
  return value;
}

// Prints a path's two lines: as the tool names it, and on the host.
void PrintPath(const char* label, const std::string& dos) {
  const std::string host = HostPath(dos);
  if (host.empty()) Unreadable(kUnreachable, dos);
  std::string padded = label;
  padded.resize(15, ' ');
  ConsolePrint(kHead, padded.c_str(), dos.c_str(), std::string(15, ' ').c_str(), host.c_str());
}

// The three library folders, each resolved as a run resolves it, printed
// and listed (a folder the check cannot read ends it).
void ReadFolders(Check& c) {
  struct Key {
    const char* key;
    std::string* result;
  };
  const Key keys[] = {{"CatalogDir", &c.lib.catalog}, {"PartsDir", &c.lib.parts}, {"SimplePartsDir", &c.lib.sparts}};
  for (const Key& k : keys) {
    *k.result = ResolveDir(c.dir, Value(c, "KEMU-L1", k.key));
    PrintPath(k.key, *k.result);
    const std::string host = FolderKey(*k.result);
    if (!HostFolderNames(host)) {
      HostNoteFailure(host, errno);
      Unreadable(kFolderUnread, *k.result);
    }
  }
}

// The field of a menu value after `commas` commas, up to the next one.
std::string Field(const std::string& value, int commas, bool& present) {
  std::size_t at = 0;
  for (int i = 0; i < commas && at != std::string::npos; ++i) {
    at = value.find(',', at);
    if (at != std::string::npos) ++at;
  }
  present = at != std::string::npos;
  if (!present) return std::string();
  return value.substr(at, value.find(',', at) - at);
}

// The user categories of the menu entries Menu1 to Menu<items>; entries
// that are missing need attention, a line for each run of them.
void ReadMenu(Check& c, int items) {
  std::vector<ProfileKey> keys;
  if (!ListProfile(c.inifile, "RudirOdiverezi", keys)) Unreadable(kIniUnread, c.inifile);
  std::unordered_map<std::string, const std::string*> first;
  for (const ProfileKey& k : keys) first.emplace(k.key, &k.value);  // a lookup finds the first
  std::vector<std::pair<int, int>> gaps;                            // runs of missing entries
  int users = 0;
  for (int n = 1; n <= items; ++n) {
    auto it = first.find("Menu" + std::to_string(n));
    int16_t category;
    if (it == first.end()) {
      if (gaps.empty() || gaps.back().second != n - 1) gaps.push_back({n, n});
      gaps.back().second = n;
    } else if (UserCategory(*it->second, category)) {
      MenuEntry e;
      e.number = n;
      e.name = Field(*it->second, 0, e.hasimage);
      e.image = Field(*it->second, 1, e.hasimage);
      c.categories[category].menus.push_back(e);
      ++users;
    }
  }
  ConsolePrint(kMenuCount, items, users);
  for (const auto& [from, to] : gaps) {
    ++c.attention;
    if (from == to)
      ConsolePrint(kMenuGap, from, items);
    else
      ConsolePrint(kMenuGaps, from, to, items);
  }
}

// ---- The parts folders -------------------------------------------------------------

// The category of a folder name a run would find as U<c> (any case), or -1.
int CategoryOfName(const std::string& name) {
  if (name.size() < 2 || name.size() > 6 || (name[0] != 'U' && name[0] != 'u')) return -1;
  if (name[1] == '0' && name.size() > 2) return -1;  // "U%d" never has a leading zero
  int c = 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    c = c * 10 + (name[i] - '0');
  }
  return c <= 32767 ? c : -1;
}

// Adds the categories whose folders stand in a parts folder.
void FindCategoryFolders(Check& c, const std::string& base) {
  const std::vector<std::string>* names = HostFolderNames(FolderKey(base));
  if (!names) return;  // read once already by ReadFolders
  for (const std::string& name : *names) {
    const int n = CategoryOfName(name);
    if (n >= 0) c.categories[n];
  }
}

// ---- One category ---------------------------------------------------------------------

// Marks the cells of the slots in `want` that are blank. A painted cell
// shows in its bottom row most of the time, so the bottom row of each band
// of four cells is read first (one 512-byte row), and a band is read whole
// (96 rows) only for a cell whose bottom row is all 0. 0 on a read error.
int TestCells(Check& c, HostFile* fp, int16_t headersize, Category& cat, const bool* want) {
  bool open[17] = {};  // still in doubt after the bottom row
  for (int band = 0; band < 4; ++band) {
    const int16_t first = static_cast<int16_t>(13 - 4 * band);  // the band's cell in column 0
    const uint32_t from = SpanBegin(headersize, first);
    bool any = false;
    for (int s = first; s < first + 4; ++s) any = any || want[s];
    if (!any) continue;
    unsigned char row[512];
    if (!HostSeek(fp, from) || HostRead(fp, row, sizeof row) != sizeof row) return 0;
    for (int s = first; s < first + 4; ++s) {
      unsigned char bits = 0;
      for (int i = 0; i < 128; ++i) bits |= row[128 * (s - first) + i];
      open[s] = want[s] && bits == 0;
    }
    if (!open[first] && !open[first + 1] && !open[first + 2] && !open[first + 3]) continue;
    c.pixels.resize(96 * 512);
    if (!HostSeek(fp, from) || HostRead(fp, c.pixels.data(), c.pixels.size()) != c.pixels.size()) return 0;
    for (int s = first; s < first + 4; ++s)
      if (open[s]) cat.blank[s] = CellBlank(c.pixels.data() + 128 * (s - first));
  }
  return 1;
}

// The category's catalog list image: reports damage, and tests the cells of
// the parts whose shape files both stand. 0 when it is missing.
int TestSheet(Check& c, int n, Category& cat) {
  const std::string sheet = SheetPath(c.lib.catalog, n);
  HostFile* fp = HostOpen(sheet, HostMode::kBinary);
  if (!fp) {
    if (HostExists(sheet)) Unreadable(kFileUnread, sheet);
    return 0;
  }
  bool want[17] = {};
  for (int s = 1; s <= 16; ++s) want[s] = cat.parts[s] && cat.sparts[s];
  int16_t headersize;
  const int fault = SheetFault(fp, 4, headersize);  // cell 4 reaches the farthest
  const Message<const char*, const char*> damage = fault == kSheetNotBmp     ? kNotSheet
                                                   : fault == kSheetTooLarge ? kLargeSheet
                                                                             : kShortSheet;
  if (fault != kSheetFine) {
    ++c.attention;
    ConsolePrint(damage, sheet.c_str(), HostPath(sheet).c_str());
  }
  const int read = fault != kSheetFine || TestCells(c, fp, headersize, cat, want);
  if (!HostClose(fp) || !read) Unreadable(kFileUnread, sheet);
  return 1;
}

// The slots 1 to 16 for which `in` holds, as ranges ("1-3, 7"); "" for none.
std::string Slots(const bool* in) {
  std::string out;
  for (int s = 1; s <= 16; ++s) {
    if (!in[s] || (s > 1 && in[s - 1])) continue;
    int e = s;
    while (e < 16 && in[e + 1]) ++e;
    if (!out.empty()) out += ", ";
    out += std::to_string(s);
    if (e > s) out += "-" + std::to_string(e);
  }
  return out;
}

// `word` as a POSIX shell takes it: in single quotes unless it is plain.
std::string Quoted(const std::string& word) {
  bool plain = !word.empty();
  for (unsigned char b : word)
    plain =
        plain && ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || std::strchr("_./-", b));
  if (plain) return word;
  std::string out = "'";
  for (char b : word) out += b == '\'' ? std::string("'\\''") : std::string(1, b);
  return out + "'";
}

// The command that finishes half-registered part `name` of category n.
void PrintFinish(const Check& c, int n, const std::string& name) {
  if (n >= 0 && n <= 9)
    ConsolePrint(kFinish, Quoted(c.folder).c_str(), name.c_str());
  else
    ConsolePrint(kNoFinish, name.c_str());
}

// The category's line: its menu entries and its slots, taken, half
// registered and free.
void PrintCategory(int n, const Category& cat, const bool* taken, const bool* half, const bool* free) {
  ConsolePrint(kCategory, n);
  for (const MenuEntry& e : cat.menus) ConsolePrint(kMenuName, e.number, e.name.c_str());
  if (cat.menus.empty()) ConsolePrint(kNoMenu);
  const std::string lists[] = {Slots(taken), Slots(half), Slots(free)};
  const char* labels[] = {"taken", "half registered", "free"};
  for (int i = 0; i < 3; ++i)
    if (!lists[i].empty()) ConsolePrint(kSlots, labels[i], lists[i].c_str());
  ConsolePrint("\n");
}

// The half-registered parts of category n, each with the command that
// finishes it.
void PrintHalves(Check& c, int n, const Category& cat, bool sheet) {
  for (int s = 1; s <= 16; ++s) {
    const std::string name = ObjectName(n, s);
    if (cat.parts[s] != cat.sparts[s]) {
      const std::string& has = cat.parts[s] ? c.lib.parts : c.lib.sparts;
      const std::string& lacks = cat.parts[s] ? c.lib.sparts : c.lib.parts;
      const std::string folder = CategoryDir(has, n), missing = CategoryDir(lacks, n);
      ConsolePrint(kOneFolder, name.c_str(), folder.c_str(), HostPath(folder).c_str(), missing.c_str());
      if (!HostExists(missing)) ConsolePrint(kMakeFolder, HostPath(missing).c_str());  // mode 2 makes none
    } else if (sheet && cat.blank[s]) {
      ConsolePrint(kBlankCell, name.c_str(), s, SheetPath(c.lib.catalog, n).c_str());
    } else {
      continue;
    }
    ++c.attention;
    PrintFinish(c, n, name);
  }
}

// The catalog list images the category's menu entries name; a missing one
// needs attention. 1 when one of them is the run's own sheet U<n>.BMP.
int TestMenuImages(Check& c, int n, const Category& cat) {
  const std::string sheet = HostPath(SheetPath(c.lib.catalog, n));
  int named = 0;
  for (const MenuEntry& e : cat.menus) {
    if (!e.hasimage || e.image.empty()) {
      ++c.attention;
      ConsolePrint(kNoImageField, e.number);
      continue;
    }
    const std::string image = c.lib.catalog + e.image;
    named = named || HostPath(image) == sheet;
    if (HostExists(image)) continue;
    ++c.attention;
    ConsolePrint(kImageGone, e.number, image.c_str());
  }
  return named;
}

// The leftovers of killed runs in the folder `dos`; a folder that is not
// there has none.
void FindLeftovers(Check& c, const std::string& dos) {
  const std::string host = FolderKey(dos);
  std::vector<std::string> names;
  if (!c.swept.insert(host).second) return;  // two settings that name one folder
  const int read = HostLeftovers(host, names);
  if (read == 0) return;
  if (read < 0) Unreadable(kFolderUnread, dos);
  std::string prefix = dos;
  if (!prefix.empty() && !EndsInSeparator(prefix)) prefix += '\\';
  for (const std::string& name : names) {
    ++c.attention;
    ConsolePrint(kLeftover, (prefix + name).c_str(), (host.empty() ? name : host + "/" + name).c_str());
  }
}

// Probes, tests and reports one category.
void CheckCategory(Check& c, int n, Category& cat) {
  bool taken[17] = {}, half[17] = {}, free[17] = {};
  int any = 0;
  for (int s = 1; s <= 16; ++s) {
    cat.parts[s] = SlotTaken(c.lib.parts, n, s);
    cat.sparts[s] = SlotTaken(c.lib.sparts, n, s);
    any = any || cat.parts[s] || cat.sparts[s];
  }
  if (!any && cat.menus.empty()) return;  // a folder with no part in it
  const int sheet = TestSheet(c, n, cat);
  for (int s = 1; s <= 16; ++s) {
    const bool both = cat.parts[s] && cat.sparts[s];
    half[s] = cat.parts[s] != cat.sparts[s] || (both && sheet && cat.blank[s]);
    taken[s] = both && !half[s];
    free[s] = !cat.parts[s] && !cat.sparts[s];
  }
  PrintCategory(n, cat, taken, half, free);
  PrintHalves(c, n, cat, sheet);
  const int named = TestMenuImages(c, n, cat);
  if (!sheet && any && !named) {
    ++c.attention;
    ConsolePrint(kSheetGone, SheetPath(c.lib.catalog, n).c_str(), n);
  }
  if (any && cat.menus.empty()) {
    ++c.attention;
    ConsolePrint(kNoEntry, n);
  }
}

// Leftovers in every folder a run writes in, and the settings update's
// temporary file.
void CheckLeftovers(Check& c) {
  for (const std::string* base : {&c.dir, &c.lib.catalog, &c.lib.parts, &c.lib.sparts}) FindLeftovers(c, *base);
  const std::string tmp = c.dir + "KEMUL1.TMP";
  if (!HostExists(tmp)) return;
  ++c.attention;
  ConsolePrint(kTmpLeft, tmp.c_str(), HostPath(tmp).c_str(), c.inifile.c_str());
}

// ---- The next run ------------------------------------------------------------------

// What the next run of mode 1 does, found as it finds it: the first free
// slot of the last menu entry's user category, or a new category.
void CheckNextRun(Check& c, int items, const std::string& last) {
  int16_t category = 1, slot = 1, lastcategory;
  bool open = true;
  if (UserCategory(last, lastcategory)) {
    slot = FreeSlot(c.lib.parts, lastcategory);
    open = slot == 0;
    category = open ? static_cast<int16_t>(lastcategory + 1) : lastcategory;
    if (open) slot = 1;
  }
  const std::string name = ObjectName(category, slot);
  if (open)
    ConsolePrint(kNextOpen, category, items + 1, name.c_str());
  else
    ConsolePrint(kNextSlot, name.c_str(), slot, category);
  if (open && (SlotTaken(c.lib.parts, category, slot) || SlotTaken(c.lib.sparts, category, slot))) {
    ++c.attention;
    ConsolePrint(kOverwrite, name.c_str());
  }
}

}  // namespace

void LibraryCheck(int argc, char** argv) {
  // 1. At most the settings folder; it is found as a run of mode 1 finds it.
  if (argc > 3) {
    HostNoteReason("--check", kCheckUsage);
    ConsoleFail(text::kUsage);
    HostExit(1);
  }
  Check c;
  c.dir = SettingsDir(argc > 2 ? argv[2] : nullptr, argv[0]);
  c.folder = argc > 2 ? argv[2] : c.dir.empty() ? "." : c.dir;
  c.inifile = c.dir + "KEMUL1.INI";
  // 2. Nothing of the library changes, its access times included; a run in
  //    progress finishes first, and a run that starts meanwhile waits.
  HostLeaveAccessTimes();
  if (!HostLockFolder(c.dir, HostLock::kShared)) Unreadable(kLockUnheld, c.dir.empty() ? "." : c.dir);
  // 3. The settings file and the library folders.
  PrintPath("Settings file", c.inifile);
  ReadFolders(c);
  const int16_t items = DecimalValue(Value(c, "RudirOdiverezi", "MenuItems").c_str());
  const std::string last = Value(c, "RudirOdiverezi", ("Menu" + std::to_string(items)).c_str());
  // 4. The user categories: of the menu, and of the folders that stand.
  ReadMenu(c, items);
  FindCategoryFolders(c, c.lib.parts);
  FindCategoryFolders(c, c.lib.sparts);
  for (auto& [n, cat] : c.categories) {
    CheckCategory(c, n, cat);
    for (const std::string* base : {&c.lib.parts, &c.lib.sparts}) {
      FindLeftovers(c, CategoryDir(*base, n));
      HostForgetFolder(FolderKey(CategoryDir(*base, n)));  // one folder open at a time
    }
  }
  // 5. Leftovers, the next run, and the verdict.
  CheckLeftovers(c);
  CheckNextRun(c, items, last);
  if (c.attention == 0) {
    ConsolePrint(kAllWell);
    HostExit(0);
  }
  if (c.attention == 1)
    ConsolePrint(kOneIll);
  else
    ConsolePrint(kSomeIll, c.attention);
  HostNoteReason("--check", kSomeIllReason);
  ConsoleReason();
  HostExit(1);
}
