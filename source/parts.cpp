// The two modes, registering a new part and replacing a registered one, and
// the library's layout they share with the check (lombarix.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "bmp.h"
#include "host.h"
#include "lombarix.h"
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
  const char* prefix = Sjis(text::kUserPrefix);
  std::size_t n = std::strlen(prefix);
  if (value.compare(0, n, prefix) != 0 || value.size() <= n) return 0;
  if (value[n] < '0' || value[n] > '9') return 0;
  category = DecimalValue(value.c_str() + n);
  return 1;
}

namespace {

// snprintf into a string, for the names the library is built from.
__attribute__((format(printf, 1, 2))) std::string Format(const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int len = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out(static_cast<std::size_t>(len) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, again);
  va_end(again);
  va_end(ap);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string ObjectName(int c, int slot) { return Format("U%d%02d", c, slot); }
std::string CategoryDir(const std::string& base, int c) { return Format("%sU%d", base.c_str(), c); }
std::string ShapePath(const std::string& base, int c, int slot) {
  return Format("%sU%d\\U%d%02d.SUF", base.c_str(), c, c, slot);
}
std::string SheetPath(const std::string& catalog, int c) { return Format("%sU%d.BMP", catalog.c_str(), c); }

int SlotTaken(const std::string& base, int c, int slot) { return HostExists(ShapePath(base, c, slot)); }

int16_t FreeSlot(const std::string& parts, int16_t c) {
  for (int16_t i = 1; i <= 16; ++i)
    if (!SlotTaken(parts, c, i)) return i;
  return 0;
}

namespace {

// Runs on the same suite take turns: two at once would pick the same slot.
// A run that cannot take the lock stops before it reads anything.
void LockSuite(const std::string& dir) {
  if (HostLockFolder(dir)) return;
  ConsoleFail(Sjis(text::kLockFailed), dir.c_str());
  HostExit(1);
}

}  // namespace

void PartsAdd(const std::string& suf, const std::string& bmp, const std::string& dir) {
  int16_t CategoryAdd = 0;
  LockSuite(dir);
  Library lib;
  CommonPreamble(suf, bmp, dir, lib);

  // 1. The menu: how many entries, and the last one.
  std::string buf;
  if (!GetProfile(buf, lib.inifile, "RudirOdiverezi", "MenuItems")) HostExit(1);
  int16_t MenuItems = DecimalValue(buf.c_str());
  ConsolePrint(Sjis(text::kEchoMenuItems), MenuItems);
  std::string key = "Menu" + std::to_string(MenuItems);
  if (!GetProfile(buf, lib.inifile, "RudirOdiverezi", key.c_str())) HostExit(1);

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
  HostMakeDir(CategoryDir(lib.parts, PartsCategory));
  HostMakeDir(CategoryDir(lib.sparts, PartsCategory));

  // 4. Both shape files under the object name.
  std::string objname = ObjectName(PartsCategory, PartsCount);
  if (!SufInstall(ShapePath(lib.parts, PartsCategory, PartsCount), suf, objname)) HostExit(1);
  if (!SufInstall(ShapePath(lib.sparts, PartsCategory, PartsCount), suf, objname)) HostExit(1);

  // 5. The catalog cell, on a blank sheet when the category has none. The
  //    blank sheet takes its name only once it is whole; when it cannot be
  //    made, painting the cell reports the missing sheet.
  std::string sheet = SheetPath(lib.catalog, PartsCategory);
  if (!HostExists(sheet)) CreateBMP(sheet, 512, 384, 8);
  if (!BmpInstall(sheet, bmp, PartsCount)) HostExit(1);

  // 6. A new category gets its menu entry.
  if (CategoryAdd) {
    ConsolePrint(Sjis(text::kCallIniUpdate), lib.inifile.c_str());
    if (!IniUpdate(lib.inifile, static_cast<int16_t>(MenuItems + 1), PartsCategory)) HostExit(1);
  }
  ConsolePrint(Sjis(text::kDone));
}

void PartsReplace(const std::string& suf, const std::string& bmp, const std::string& dir,
                  const std::string& name) {
  // 1. The slot must be one of the 16 cells; nothing is read before.
  int16_t slot = DecimalValue(name.c_str() + 2);
  if (slot < 1 || slot > 16) {
    ConsolePrint(Sjis(text::kBadName));
    HostExit(1);
  }
  LockSuite(dir);
  Library lib;
  CommonPreamble(suf, bmp, dir, lib);

  // 2. The places of the part follow from its name: U102 is U1\U102.SUF.
  std::string category = name.substr(0, 2);
  if (!SufInstall(lib.parts + category + "\\" + name + ".SUF", suf, name)) HostExit(1);
  if (!SufInstall(lib.sparts + category + "\\" + name + ".SUF", suf, name)) HostExit(1);
  if (!BmpInstall(lib.catalog + category + ".BMP", bmp, slot)) HostExit(1);
  ConsolePrint(Sjis(text::kDone));
}
