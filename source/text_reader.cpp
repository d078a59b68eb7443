// The pieces of a DOS text: one loop over a block of the source at a time.
#include "text_reader.h"

#include <algorithm>
#include <cstring>

namespace {

// 1 when the block holds bytes not yet handed out; a used-up block is
// refilled from the source first. The end of the source, once met, stays.
int More(TextReader& r) {
  if (r.pos < r.len) return 1;
  if (r.done) return 0;
  r.offset += static_cast<long>(r.len);
  r.pos = 0;
  r.len = r.fill(r.block, sizeof r.block);
  r.done = r.len == 0;
  r.nul = std::memchr(r.block, '\0', r.len) != nullptr;
  r.sub = std::memchr(r.block, '\x1A', r.len) != nullptr;
  return !r.done;
}

// Fills in p.
void Hand(TextPiece& p, const char* text, std::size_t length, bool crlf, bool nul, long begin, long end) {
  p.text = text;
  p.length = length;
  p.crlf = crlf;
  p.nul = nul;
  p.begin = begin;
  p.end = end;
}

// Hands out the line at the reader's place where it stands, when it is
// whole in the block, ends in CR LF or LF, holds no other CR and no 0x1A,
// and fits one piece. 1 when it did.
int WholeLine(TextReader& r, TextPiece& p) {
  const char* s = r.block + r.pos;
  const char* lf = static_cast<const char*>(std::memchr(s, '\n', std::min<std::size_t>(r.len - r.pos, 256)));
  if (!lf) return 0;
  const bool crlf = lf > s && lf[-1] == '\r';
  const std::size_t text = static_cast<std::size_t>((crlf ? lf - 1 : lf) - s);  // the bytes before the line end
  if (text > 254 || std::memchr(s, '\r', text) || (r.sub && std::memchr(s, '\x1A', text))) return 0;
  const std::size_t length = static_cast<std::size_t>(lf + 1 - s);
  Hand(p, s, length, crlf, r.nul, r.offset + static_cast<long>(r.pos), r.offset + static_cast<long>(r.pos + length));
  r.plain = r.plain && crlf;
  r.pos += length;
  return 1;
}

// The first LF, CR or 0x1A (the last only when `sub`) of the n bytes at s;
// s + n when there is none.
const char* FirstStop(const char* s, std::size_t n, bool sub) {
  const char* stop = static_cast<const char*>(std::memchr(s, '\n', n));
  if (!stop) stop = s + n;
  const char* cr = static_cast<const char*>(std::memchr(s, '\r', static_cast<std::size_t>(stop - s)));
  if (cr) stop = cr;
  const char* eof = sub ? static_cast<const char*>(std::memchr(s, '\x1A', static_cast<std::size_t>(stop - s))) : nullptr;
  return eof ? eof : stop;
}

// Puts the next piece together in the reader's buffer, block after block:
// the plain bytes up to each stop copied in one go, then the stop dealt
// with (a CR dropped, a 0x1A ends the text, an LF ends the piece). 1 with
// the piece in p, 0 at the end of the text.
int Assemble(TextReader& r, TextPiece& p) {
  const long begin = r.offset + static_cast<long>(r.pos);
  std::size_t n = 0;
  bool cr = false;  // a CR was dropped, and no byte came after it yet
  while (n < sizeof r.piece && !r.ended && More(r)) {
    const char* s = r.block + r.pos;
    const std::size_t take = std::min(r.len - r.pos, sizeof r.piece - n);
    const char* stop = FirstStop(s, take, r.sub);
    const std::size_t run = static_cast<std::size_t>(stop - s);
    std::memcpy(r.piece + n, s, run);
    n += run;
    r.pos += run;
    if (run > 0) r.plain = r.plain && !cr, cr = false;
    if (stop == s + take) continue;  // the piece is full, or the block used up
    ++r.pos;
    if (*stop == '\r') {
      r.plain = r.plain && !cr;
      cr = true;
    } else if (*stop == '\x1A') {
      r.ended = true;
    } else {
      r.plain = r.plain && cr;
      r.piece[n++] = '\n';
      cr = false;
      break;
    }
  }
  r.plain = r.plain && !cr && !r.ended;
  if (n == 0) return 0;
  Hand(p, r.piece, n, false, true, begin, r.offset + static_cast<long>(r.pos));
  return 1;
}

}  // namespace

int ReadPiece(TextReader& r, TextPiece& p) {
  if (r.ended || !More(r)) return 0;
  return WholeLine(r, p) || Assemble(r, p);
}

TextReader MemoryReader(const char* data, std::size_t n, std::size_t chunk) {
  return TextReader([data, n, chunk, at = std::size_t{0}](char* into, std::size_t room) mutable {
    const std::size_t take = std::min({room, chunk, n - at});
    std::memcpy(into, data + at, take);
    at += take;
    return take;
  });
}
