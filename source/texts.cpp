// The CP932 bytes of the tool's texts. They are converted when the tool is
// built (tools/make_texts.cpp writes kTextsCp932), so a run opens no
// converter for them.
#include "texts.h"

#include <cstring>
#include <iterator>
#include <string>

// The CP932 bytes of text::kAll[i], made at build time, and whether they
// convert back to it exactly.
extern const char* const kTextsCp932[];
extern const bool kTextsSame[];

const char* Utf8Text(const char* cp932) {
  for (std::size_t i = 0; i < std::size(text::kAll); ++i)
    if (kTextsCp932[i] == cp932) return kTextsSame[i] ? text::kAll[i] : nullptr;
  return nullptr;
}

// By content: a text's literal need not lie at one address in every part
// of the tool.
const char* Sjis(const char* utf8) {
  for (std::size_t i = 0; i < std::size(text::kAll); ++i)
    if (std::strcmp(text::kAll[i], utf8) == 0) return kTextsCp932[i];
  return utf8;
}

std::size_t FormatCp932(char* buf, std::size_t size, const char* format, const ArgValue* args) {
  std::string out;
  WalkFormat(
      format, args, [&out](const char* p, std::size_t n) { out.append(p, n); },
      [&out](char letter, const ArgValue& arg) {
        if (letter == 'd')
          out += std::to_string(arg.number);
        else
          out += arg.text;
      });
  if (size > 0) {
    const std::size_t n = out.size() < size ? out.size() : size - 1;
    std::memcpy(buf, out.data(), n);
    buf[n] = '\0';
  }
  return out.size();
}
