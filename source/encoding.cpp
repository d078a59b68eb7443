// Shift-JIS byte rules and the conversions between CP932 and UTF-8 (iconv).
#include "encoding.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "host.h"

namespace {

std::vector<std::string>& HostTexts() {
  static std::vector<std::string> texts;
  return texts;
}

int HasHighByte(const std::string& s) {
  for (unsigned char b : s)
    if (b >= 0x80) return 1;
  return 0;
}

}  // namespace

void HostTextArgument(const std::string& arg) {
  if (HasHighByte(arg) && IsUtf8(arg)) HostTexts().push_back(arg);
}

void ForgetHostText() { HostTexts().clear(); }

std::size_t HostTextLength(std::string_view s) {
  std::size_t best = 0;
  for (const std::string& arg : HostTexts()) {
    std::size_t same = 0;
    while (same < s.size() && same < arg.size() && s[same] == arg[same]) ++same;
    if (same < arg.size()) {
      // Only part of the argument: it counts up to its last separator, where
      // the path went on with a name of its own.
      std::size_t cut = same;
      while (cut > 0 && arg[cut - 1] != '\\' && arg[cut - 1] != '/') --cut;
      same = cut;
    }
    if (same > best) best = same;
  }
  return best;
}

std::size_t AfterLastSeparator(const std::string& path) {
  std::size_t after = 0;
  const std::size_t text = HostTextLength(path);
  for (std::size_t i = 0; i < text; ++i)
    if (path[i] == '\\' || path[i] == '/') after = i + 1;
  for (std::size_t i = text; i < path.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(path[i]);
    if (b == '\\' || b == '/') after = i + 1;
    else if (SjisLead(b) && i + 1 < path.size()) ++i;  // the trail byte may be 0x5C
  }
  return after;
}

// Only a path whose last byte is "\" or "/" can end in one: it does unless
// that byte is the trail byte of a character. The lead bytes right before
// it tell, without a pass over the path: the byte before their run is no
// lead byte, so a character starts at the run and its bytes pair off from
// there; an odd run takes the last byte as its trail. Host text
// (HostTextLength) pairs no bytes.
int EndsInSeparator(const std::string& path) {
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) return 0;
  const std::size_t last = path.size() - 1, text = HostTextLength(path);
  if (last < text) return 1;
  std::size_t leads = 0;
  while (last - leads > text && SjisLead(static_cast<unsigned char>(path[last - leads - 1]))) ++leads;
  return leads % 2 == 0;
}

// Runs one iconv conversion over the whole input; 0 on any invalid byte.
static int Convert(const char* to, const char* from, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  std::string result;
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char chunk[1024];
  int ok = 1;
  while (left > 0) {
    char* dst = chunk;
    std::size_t room = sizeof chunk;
    std::size_t r = iconv(cd, &src, &left, &dst, &room);
    result.append(chunk, static_cast<std::size_t>(dst - chunk));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) { ok = 0; break; }
    if (r != static_cast<std::size_t>(-1) && r > 0) { ok = 0; break; }  // lossy conversion
  }
  iconv_close(cd);
  if (ok) out = result;
  return ok;
}

int Cp932ToUtf8(const std::string& in, std::string& out) { return Convert("UTF-8", "CP932", in, out); }

namespace {

// Bytes of the character that starts at s[i]: by UTF-8 rules, or by CP932
// rules, where a lead byte takes the next byte only when that can follow it.
std::size_t CharLength(std::string_view s, std::size_t i, bool utf8) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if (utf8) {
    len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  } else if (SjisLead(b) && i + 1 < s.size()) {
    const unsigned char t = static_cast<unsigned char>(s[i + 1]);
    len = (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC) ? 2 : 1;
  }
  return len < s.size() - i ? len : s.size() - i;
}

// The converter between CP932 and UTF-8 in one direction, opened at its
// first use and kept for the run; (iconv_t)-1 when the C library has none.
iconv_t Converter(bool to_utf8) {
  if (to_utf8) {
    static const iconv_t cd = iconv_open("UTF-8", "CP932");
    return cd;
  }
  static const iconv_t cd = iconv_open("CP932", "UTF-8");
  return cd;
}

// True when every byte is ASCII, which both encodings write alike.
bool Ascii(std::string_view s) {
  for (unsigned char b : s)
    if (b >= 0x80) return false;
  return true;
}

// Converts the whole input, "?" for each character that does not convert,
// appended to out. ASCII text is its own conversion: a run that shows only
// such text opens no converter (a module the C library would load for it).
void ConvertMarked(bool to_utf8, std::string_view in, std::string& out) {
  if (Ascii(in)) {
    out.append(in);
    return;
  }
  iconv_t cd = Converter(to_utf8);
  const bool none = cd == reinterpret_cast<iconv_t>(-1);  // then only ASCII passes
  if (!none) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.reserve(out.size() + in.size() * 3 / 2);
  std::size_t i = 0;
  while (i < in.size()) {
    if (!none) {
      char chunk[512];
      char* src = const_cast<char*>(in.data()) + i;
      char* dst = chunk;
      std::size_t left = in.size() - i, room = sizeof chunk;
      const std::size_t r = iconv(cd, &src, &left, &dst, &room);
      out.append(chunk, static_cast<std::size_t>(dst - chunk));
      i = in.size() - left;
      if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    }
    // The character at i does not convert (invalid, incomplete, or without
    // a form in the target).
    const bool ascii = static_cast<unsigned char>(in[i]) < 0x80;
    out += ascii ? in[i] : '?';
    i += ascii ? 1 : CharLength(in, i, !to_utf8);
  }
}

}  // namespace

void Cp932AsUtf8(std::string_view in, std::string& out) { ConvertMarked(true, in, out); }
void Utf8AsCp932(std::string_view in, std::string& out) { ConvertMarked(false, in, out); }

int IsUtf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return 0;
    if (len == 2 && b < 0xC2) return 0;  // overlong
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    i += len;
  }
  return 1;
}

int SameAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return 0;
  }
  return 1;
}
