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
  bool nul = false;   // the bytes may hold a NUL byte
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
  bool nul = false;              // the block holds a NUL byte
  bool sub = false;              // the block holds a 0x1A byte
  bool done = false;             // the source has ended
  bool ended = false;            // a 0x1A byte ended the text
  bool plain = true;             // every CR so far stood right before an LF, every LF right after a CR, no 0x1A
  char piece[255];
};

// 1 with the next piece in p (valid until the next call), 0 at the end of
// the text.
int ReadPiece(TextReader& r, TextPiece& p);

// A reader of the n bytes at `data` (which outlive it), handed out at most
// `chunk` bytes a fill.
TextReader MemoryReader(const char* data, std::size_t n, std::size_t chunk = 16384);
