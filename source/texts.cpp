// The CP932 bytes of the tool's texts. They are converted when the tool is
// built (tools/make_texts.cpp writes kTextsCp932), so a run opens no
// converter for them.
#include "texts.h"

#include <iterator>
#include <map>
#include <string>

#include "encoding.h"

// The CP932 bytes of text::kAll[i], made at build time, and whether they
// convert back to it exactly.
extern const char* const kTextsCp932[];
extern const bool kTextsSame[];

const char* Utf8Text(const char* cp932) {
  for (std::size_t i = 0; i < std::size(text::kAll); ++i)
    if (kTextsCp932[i] == cp932) return kTextsSame[i] ? text::kAll[i] : nullptr;
  return nullptr;
}

const char* Sjis(const char* utf8) {
  for (std::size_t i = 0; i < std::size(text::kAll); ++i)
    if (text::kAll[i] == utf8) return kTextsCp932[i];
  // Any other text is converted once, at its first use, and kept.
  static std::map<const char*, std::string> converted;
  auto it = converted.find(utf8);
  if (it == converted.end()) {
    std::string out;
    if (!Utf8ToCp932(utf8, out)) out = utf8;  // only if the C library lacks CP932
    it = converted.emplace(utf8, out).first;
  }
  return it->second.c_str();
}
