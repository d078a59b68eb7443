// Fuzz target: any bytes as the settings file KEMUL1.INI. Looks up the keys
// a mode-1 run asks for, then adds a menu entry with IniUpdate, and checks
// what a run relies on afterwards.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "settings.h"

using namespace fuzz_support;

namespace {

// The count as a run reads it from MenuItems: blanks, a sign, the digits up
// to the first other byte, the low 16 bits kept.
int16_t MenuCount(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  uint16_t n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = static_cast<uint16_t>(n * 10 + (s[i] - '0'));
  return static_cast<int16_t>(negative ? -n : n);
}

// 1 when every line of the text, as read (CR bytes dropped, up to a 0x1A
// byte), fits in one piece of 255 bytes.
int LinesFitOnePiece(const std::string& text) {
  std::size_t run = 0;
  for (char c : text) {
    if (c == '\x1A') break;
    if (c == '\r') continue;
    run = c == '\n' ? 0 : run + 1;
    if (run > 255) return 0;
  }
  return 1;
}

struct Lookup {
  int found;
  std::string value;
};

// One key, with what every found value must be: trimmed, one line piece
// (at most 254 bytes after the "="), no NUL and no line end inside.
Lookup Get(const std::string& ini, const char* section, const std::string& key) {
  Lookup r{0, "unchanged"};
  r.found = GetProfile(r.value, ini, section, key.c_str());
  FUZZ_CHECK(r.found == 0 || r.found == 1);
  if (!r.found) {
    FUZZ_CHECK(r.value == "unchanged");  // left alone on failure
    return r;
  }
  FUZZ_CHECK(r.value.size() <= 254);
  FUZZ_CHECK(r.value.find('\0') == std::string::npos && r.value.find('\n') == std::string::npos);
  if (!r.value.empty()) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; };
    FUZZ_CHECK(!blank(r.value.front()) && !blank(r.value.back()));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string ini = Path("KEMUL1.INI"), tmp = Path("KEMUL1.TMP"), bak = Path("KEMUL1.BAK");
  WriteBytes(ini, input);
  ForgetProfile();  // a new file under the same name: lookups must read it

  // 1. The keys of a mode-1 run, in its order.
  const char* dirs[] = {"CatalogDir", "PartsDir", "SimplePartsDir"};
  Lookup before[3];
  for (int i = 0; i < 3; ++i) before[i] = Get(ini, "KEMU-L1", dirs[i]);
  Lookup items = Get(ini, "RudirOdiverezi", "MenuItems");
  int16_t count = items.found ? MenuCount(items.value) : 0;
  Get(ini, "RudirOdiverezi", "Menu" + std::to_string(count));
  FUZZ_CHECK(ReadBytes(ini) == input);  // lookups never write

  // 1b. The listing of a section, as the check reads the menu: the first
  //     line of each key listed is what a lookup of that key finds.
  for (const char* section : {"KEMU-L1", "RudirOdiverezi"}) {
    std::vector<ProfileKey> keys;
    FUZZ_CHECK(ListProfile(ini, section, keys) == 1);
    std::map<std::string, std::string> first;
    for (const ProfileKey& k : keys)
      if (first.size() < 64) first.emplace(k.key, k.value);
    for (const auto& [key, value] : first) {
      std::string got;
      FUZZ_CHECK(FindProfile(got, ini, section, key.c_str()) == 1 && got == value);
    }
  }

  // 2. The menu update as a run that opens a category makes it.
  int16_t itemcount = static_cast<int16_t>(count + 1);
  int16_t category = static_cast<int16_t>(size > 0 ? 1 + data[0] % 120 : 1);
  Lookup last = Get(ini, "RudirOdiverezi", "Menu" + std::to_string(itemcount - 1));
  RemoveFiles({"KEMUL1.TMP", "KEMUL1.BAK"});
  int result = IniUpdate(ini, itemcount, category);

  // 3. In a writable folder the update succeeds; the backup is the old file
  //    byte for byte, the temporary file is gone, and the new file reads
  //    back: the folders as before, the new count, and the new entry.
  FUZZ_CHECK(result == 1);
  FUZZ_CHECK(!FileExists(tmp));
  FUZZ_CHECK(ReadBytes(bak) == input);
  for (int i = 0; i < 3; ++i) {
    Lookup after = Get(ini, "KEMU-L1", dirs[i]);
    FUZZ_CHECK(after.found == before[i].found && after.value == before[i].value);
  }
  Lookup newitems = Get(ini, "RudirOdiverezi", "MenuItems");
  FUZZ_CHECK(newitems.found == items.found);
  if (items.found) FUZZ_CHECK(newitems.value == std::to_string(itemcount));
  // The new entry follows the whole line of the last one. Where that line
  // runs on over several pieces, a later piece may read as a section line,
  // and the entry then stands in that section: the check is for files
  // whose lines fit one piece each.
  if (last.found && LinesFitOnePiece(input))
    FUZZ_CHECK(Get(ini, "RudirOdiverezi", "Menu" + std::to_string(itemcount)).found);
  return 0;
}
