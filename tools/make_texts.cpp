// Build step: writes the CP932 bytes of every text of source/texts.h as a
// C++ source file, so that the tool never converts its own texts when it
// runs. Usage: make_texts <output .cpp>. Exit status 1, with a line on
// standard error, when a text cannot be converted or the file not written.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "texts.h"

namespace {

// The bytes of one text converted by cd (UTF-8 to CP932, or back); 0 when a
// character has no form there.
int ToCp932(iconv_t cd, const char* utf8, std::string& out) {
  if (iconv(cd, nullptr, nullptr, nullptr, nullptr) == static_cast<std::size_t>(-1)) return 0;
  char* src = const_cast<char*>(utf8);
  std::size_t left = std::strlen(utf8);
  out.clear();
  while (left > 0) {
    char chunk[1024];
    char* dst = chunk;
    std::size_t room = sizeof chunk;
    std::size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(chunk, static_cast<std::size_t>(dst - chunk));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) return 0;
    if (r != static_cast<std::size_t>(-1) && r > 0) return 0;  // a character was replaced
  }
  return 1;
}

// One text as a string literal, every byte as a hex escape.
std::string Literal(const std::string& bytes) {
  std::string s = "    \"";
  int column = 0;
  for (unsigned char b : bytes) {
    if (column == 24) {
      s += "\"\n    \"";
      column = 0;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    s += hex;
    ++column;
  }
  return s + "\",\n";
}

int Fail(const char* what) {
  std::fprintf(stderr, "make_texts: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_texts <output .cpp>\n");
    return 1;
  }
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return Fail("iconv_open CP932");
  iconv_t back = iconv_open("UTF-8", "CP932");
  if (back == reinterpret_cast<iconv_t>(-1)) return Fail("iconv_open UTF-8");
  std::string same = "extern const bool kTextsSame[] = {";
  std::string source =
      "// Made by make_texts from texts.h when the tool is built: the CP932\n"
      "// bytes of every text of text::kAll, in the same order.\n"
      "#include <cstddef>\n#include <iterator>\n\n#include \"texts.h\"\n\n"
      "extern const char* const kTextsCp932[] = {\n";
  for (const char* t : text::kAll) {
    std::string bytes;
    if (!ToCp932(cd, t, bytes)) {
      std::fprintf(stderr, "make_texts: no CP932 form for the text \"%s\"\n", t);
      iconv_close(cd);
      return 1;
    }
    source += Literal(bytes);
    // The text is shown as it stands on a UTF-8 console only when its CP932
    // bytes convert back to it exactly (some characters do not, as U+2212).
    std::string again;
    same += ToCp932(back, bytes.c_str(), again) && again == t ? "true, " : "false, ";
  }
  iconv_close(back);
  source += "};\n\n// Whether the CP932 bytes of text::kAll[i] convert back to it exactly.\n" + same + "};\n";
  source += "\nstatic_assert(std::size(kTextsCp932) == " + std::to_string(std::size(text::kAll)) +
            " && std::size(text::kAll) == " + std::to_string(std::size(text::kAll)) +
            ", \"texts.h changed: make_texts must run again\");\n";
  if (iconv_close(cd) != 0) return Fail("iconv_close");
  // Written under a new name and renamed, so that an interrupted build never
  // leaves a half file that looks up to date.
  std::string partial = std::string(argv[1]) + ".part";
  std::FILE* f = std::fopen(partial.c_str(), "wb");
  if (!f) return Fail(partial.c_str());
  int ok = std::fwrite(source.data(), 1, source.size(), f) == source.size();
  if (std::fclose(f) != 0) ok = 0;
  if (!ok) {
    std::remove(partial.c_str());
    return Fail(partial.c_str());
  }
  if (std::rename(partial.c_str(), argv[1]) != 0) return Fail(argv[1]);
  return 0;
}
