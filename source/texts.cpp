// Conversion of the tool's texts to the CP932 bytes it prints and writes.
#include "texts.h"

#include <map>
#include <string>

#include "encoding.h"

const char* Sjis(const char* utf8) {
  static std::map<const char*, std::string> converted;
  auto it = converted.find(utf8);
  if (it == converted.end()) {
    std::string out;
    if (!Utf8ToCp932(utf8, out)) out = utf8;  // only if the C library lacks CP932
    it = converted.emplace(utf8, out).first;
  }
  return it->second.c_str();
}
