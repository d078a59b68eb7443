// The pieces of a DOS text, as a text stream reads them: every CR byte
// dropped, at most 255 bytes a piece, up to and including its LF, the text
// ending at a 0x1A byte. The one place that cuts them: the settings file's
// lookups and its rewrite read them here, and so does HostReadLine.
#pragma once

#include <cstddef>
#include <functional>

// One piece. Most lines stand whole in the reader's block, in CR LF or LF:
// they are handed out where they stand, their CR (a blank byte, which
// trimming drops) still before the LF. Any other piece is put together in
// the reader's own buffer, its CR bytes dropped.
struct TextPiece {
  const char* text = nullptr;
  std::size_t length = 0;
  bool crlf = false;  // the bytes are the source's own and end in CR LF; the piece is them without that CR
  long begin = 0;     // offset in the source of its first byte
  long end = 0;       // offset in the source past its last byte (and past a CR dropped before its LF)
};

// The reader and where it stands. `fill` hands up to `room` bytes of the
// source into `into`: 0 at its end (or when it cannot be read further).
struct TextReader {
  explicit TextReader(std::function<std::size_t(char* into, std::size_t room)> source) : fill(std::move(source)) {}
  std::function<std::size_t(char*, std::size_t)> fill;
  char block[16384];
  std::size_t pos = 0, len = 0;  // the bytes of the block not yet handed out: [pos, len)
  long offset = 0;               // source offset of block[0]
  std::size_t plainend = 0;      // block[0, plainend) is whole lines of plain CR LF text
  bool offered = false;          // PlainAhead offered the plain lines of this block
  bool sub = false;              // the block holds a 0x1A byte after its plain start
  bool done = false;             // the source has ended
  bool ended = false;            // a 0x1A byte ended the text
  bool plain = true;             // every CR so far stood right before an LF, every LF right after a CR, no 0x1A
  char piece[255];
};

// 1 with the next piece in p (valid until the next call), 0 at the end of
// the text.
int ReadPiece(TextReader& r, TextPiece& p);

// The whole lines of plain CR LF text that stand ahead in the block, at *s,
// offered once a block: their length, 0 when there are none or they were
// offered already. Their pieces are the lines as they stand, but for a line
// longer than a piece, cut in pieces that hold its bytes in the same order:
// so a span of them that holds no "[" holds no section line, and one that
// does not hold a key holds no key line of it.
std::size_t PlainAhead(TextReader& r, const char** s);

// Passes over the first n bytes that PlainAhead offered, as the pieces
// there would have been read.
void PassOver(TextReader& r, std::size_t n);

// ReadPiece, but the plain lines ahead in the block are offered to
// pass(s, n) first: when it takes them (true), as holding no piece that
// matters to the reader's caller, they are passed over uncut.
template <class Pass>
int ReadPiecePassing(TextReader& r, TextPiece& p, Pass&& pass) {
  const char* s;
  const std::size_t n = PlainAhead(r, &s);
  if (n > 0 && pass(s, n)) PassOver(r, n);
  return ReadPiece(r, p);
}

// A reader of the n bytes at `data` (which outlive it), handed out at most
// `chunk` bytes a fill.
TextReader MemoryReader(const char* data, std::size_t n, std::size_t chunk = 16384);
