// The CP932 bytes of the tool's texts. They are converted when the tool is
// built (tools/make_texts.cpp writes kTextsCp932), so a run opens no
// converter for them.
#include "texts.h"

#include <iterator>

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
  return utf8;
}
