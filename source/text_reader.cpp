// The pieces of a DOS text: one loop over a block of the source at a time.
#include "text_reader.h"

#include <algorithm>
#include <cstring>
#if VECTOR_WIDTHS
#include <sys/platform/x86.h>
#endif

namespace {

// The length of the start of the n bytes at b that ends at their last LF
// and is plain CR LF text: every CR directly before an LF, every LF directly
// after a CR, no 0x1A byte; 0 when there is none. One pass in vector code
// (VECTOR_PASS): without it, with the vector code of MayHold in
// settings.cpp, a new part's whole run in a library of 32,000 menu entries
// took 2.5 times as long, an opening run 2.1 times (tmpfs, median of 10
// paired rounds).
VECTOR_LOOP __attribute__((always_inline)) inline std::size_t PlainLinesLoop(const char* b, std::size_t n) {
  const char* lf = static_cast<const char*>(memrchr(b, '\n', n));
  if (!lf || lf == b) return 0;
  const std::size_t length = static_cast<std::size_t>(lf - b) + 1;
  unsigned char bad = b[0] == '\n';
  for (std::size_t i = 0; i + 1 < length; ++i) bad |= ((b[i] == '\r') != (b[i + 1] == '\n')) | (b[i] == '\x1A');
  return bad ? 0 : length;
}
VECTOR_PASS(std::size_t, PlainLines, (const char* b, std::size_t n), (b, n), PlainLinesLoop)

// 1 when the block holds bytes not yet handed out; a used-up block is
// refilled from the source first. The end of the source, once met, stays.
int More(TextReader& r) {
  if (r.pos < r.len) return 1;
  if (r.done) return 0;
  r.offset += static_cast<long>(r.len);
  r.pos = 0;
  r.len = r.fill(r.block, sizeof r.block);
  r.done = r.len == 0;
  // The plain lines start after the first line end: the line before it may
  // have begun in the last block.
  const char* lf = static_cast<const char*>(std::memchr(r.block, '\n', r.len));
  r.plainbegin = lf ? static_cast<std::size_t>(lf + 1 - r.block) : r.len;
  r.plainend = r.plainbegin + PlainLines(r.block + r.plainbegin, r.len - r.plainbegin);  // no 0x1A there
  r.sub = std::memchr(r.block, '\x1A', r.plainbegin) || std::memchr(r.block + r.plainend, '\x1A', r.len - r.plainend);
  return !r.done;
}

// Fills in p.
void Hand(TextPiece& p, const char* text, std::size_t length, bool crlf, long begin, long end) {
  p.text = text;
  p.length = length;
  p.crlf = crlf;
  p.begin = begin;
  p.end = end;
}

// Hands out the line at the reader's place, in the plain lines of the block
// (PlainLines), where it stands: it ends in CR LF and holds no other CR.
// 1 when it fits one piece.
int PlainLine(TextReader& r, TextPiece& p) {
  const char* s = r.block + r.pos;
  const char* lf = static_cast<const char*>(std::memchr(s, '\n', std::min<std::size_t>(r.plainend - r.pos, 256)));
  if (!lf) return 0;
  const std::size_t length = static_cast<std::size_t>(lf + 1 - s);
  Hand(p, s, length, true, r.offset + static_cast<long>(r.pos), r.offset + static_cast<long>(r.pos + length));
  r.pos += length;
  return 1;
}

// Hands out the line at the reader's place where it stands, when it is
// whole in the block, ends in CR LF or LF, holds no other CR and no 0x1A,
// and fits one piece. 1 when it did.
int WholeLine(TextReader& r, TextPiece& p) {
  if (r.pos >= r.plainbegin && r.pos < r.plainend) return PlainLine(r, p);
  const char* s = r.block + r.pos;
  const char* lf = static_cast<const char*>(std::memchr(s, '\n', std::min<std::size_t>(r.len - r.pos, 256)));
  if (!lf) return 0;
  const bool crlf = lf > s && lf[-1] == '\r';
  const std::size_t text = static_cast<std::size_t>((crlf ? lf - 1 : lf) - s);  // the bytes before the line end
  if (text > 254 || std::memchr(s, '\r', text) || (r.sub && std::memchr(s, '\x1A', text))) return 0;
  const std::size_t length = static_cast<std::size_t>(lf + 1 - s);
  Hand(p, s, length, crlf, r.offset + static_cast<long>(r.pos), r.offset + static_cast<long>(r.pos + length));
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

// Copies the bytes up to the next stop into the piece, as many as the
// piece and the block still hold; `cr`: a CR was dropped, and no byte came
// after it yet. 1 when a stop follows them.
int CopyRun(TextReader& r, std::size_t& n, bool& cr) {
  const char* s = r.block + r.pos;
  const std::size_t take = std::min(r.len - r.pos, sizeof r.piece - n);
  const char* stop = FirstStop(s, take, r.sub);
  const std::size_t run = static_cast<std::size_t>(stop - s);
  std::memcpy(r.piece + n, s, run);
  n += run;
  r.pos += run;
  if (run > 0) r.plain = r.plain && !cr, cr = false;
  return stop < s + take;
}

// Takes the stop at the reader's place: a CR is dropped, a 0x1A ends the
// text, an LF ends the piece. 1 when the piece ends.
int TakeStop(TextReader& r, std::size_t& n, bool& cr) {
  const char stop = r.block[r.pos++];
  if (stop == '\r') {
    r.plain = r.plain && !cr;
    cr = true;
    return 0;
  }
  if (stop == '\x1A') {
    r.ended = true;
    return 1;
  }
  r.plain = r.plain && cr;
  r.piece[n++] = '\n';
  cr = false;
  return 1;
}

// Puts the next piece together in the reader's buffer, block after block:
// the plain bytes up to each stop copied in one go, then the stop taken.
// 1 with the piece in p, 0 at the end of the text.
int Assemble(TextReader& r, TextPiece& p) {
  const long begin = r.offset + static_cast<long>(r.pos);
  std::size_t n = 0;
  bool cr = false;
  while (n < sizeof r.piece && !r.ended && More(r))
    if (CopyRun(r, n, cr) && TakeStop(r, n, cr)) break;
  r.plain = r.plain && !cr && !r.ended;
  if (n == 0) return 0;
  Hand(p, r.piece, n, false, begin, r.offset + static_cast<long>(r.pos));
  return 1;
}

}  // namespace

#if VECTOR_WIDTHS
// VectorWidth, from the notes of the C library.
static int Widest() {
  if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512VL)) return 2;
  return CPU_FEATURE_ACTIVE(AVX2) ? 1 : 0;
}

int VectorWidth() {
  static const int width = Widest();
  return width;
}
#else
int VectorWidth() { return 0; }
#endif

void RestartReader(TextReader& r) {
  r.pos = r.len = 0;
  r.offset = 0;
  r.plainbegin = r.plainend = 0;
  r.sub = r.done = r.ended = false;
  r.plain = true;
}

int ReadPiece(TextReader& r, TextPiece& p) {
  if (r.ended || !More(r)) return 0;
  return WholeLine(r, p) || Assemble(r, p);
}

std::size_t PlainAhead(TextReader& r, const char** s) {
  if (r.pos < r.plainbegin || r.pos >= r.plainend) return 0;
  if (r.pos > r.plainbegin && r.block[r.pos - 1] != '\n') return 0;  // within a long line
  *s = r.block + r.pos;
  return r.plainend - r.pos;
}

void PassOver(TextReader& r, std::size_t n) { r.pos += n; }

TextReader MemoryReader(const char* data, std::size_t n, std::size_t chunk) {
  return TextReader([data, n, chunk, at = std::size_t{0}](char* into, std::size_t room) mutable {
    const std::size_t take = std::min({room, chunk, n - at});
    std::memcpy(into, data + at, take);
    at += take;
    return take;
  });
}
