// The pieces of a DOS text, as a text stream reads them: every CR byte
// dropped, at most 255 bytes a piece, up to and including its LF, the text
// ending at a 0x1A byte. The one place that cuts them: the settings file's
// lookups and its rewrite read them here, and so does HostReadLine.
#pragma once

#include <cstddef>
#include <functional>

// For the loops that pass over every byte of the settings file: compiled
// into vector code (GCC asked to, as its -O2 leaves a loop of unknown length
// alone; clang does so anyway).
#if defined(__GNUC__) && !defined(__clang__)
#define VECTOR_LOOP __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define VECTOR_LOOP
#endif

// The widest vectors the processor and the system let the tool use, as the
// C library noted them when the process started (the tool asks the
// processor nothing itself): 2 for AVX-512 (F, BW, VL), 1 for AVX2, 0 for
// neither (and on other processors).
int VectorWidth();

// Defines the function `ret name params` that returns body(args), with the
// loop of body (an always-inline function) compiled for the widest vectors
// VectorWidth names, with GCC on x86-64; elsewhere the loop once. The wider
// vectors took 5% to 8% off a new part's whole run in a library of 32,000
// menu entries on tmpfs (median of 21 paired rounds against the build
// without them, twice: 0.95 and 0.92), and nothing that shows through the
// noise on disk (1.01 and 0.98). They are picked here rather than by the
// compiler's own resolver (target_clones), whose probe of the processor at
// every start cost the same run 3% of its processor time (median task-clock
// of 80 interleaved runs: 1.64 against 1.59 ms; in paired rounds of whole
// runs, 0.99 on disk and 1.01 on tmpfs, within the noise).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__GLIBC__)
#define VECTOR_WIDTHS 1
#define VECTOR_PASS(ret, name, params, args, body)                                                                   \
  VECTOR_LOOP __attribute__((target("avx512f,avx512bw,avx512vl"))) static ret name##512 params { return body args; } \
  VECTOR_LOOP __attribute__((target("avx2"))) static ret name##256 params { return body args; }                      \
  VECTOR_LOOP static ret name##128 params { return body args; }                                                      \
  static ret name params {                                                                                           \
    const int width = VectorWidth();                                                                                 \
    return width == 2 ? name##512 args : width == 1 ? name##256 args : name##128 args;                               \
  }
#else
#define VECTOR_WIDTHS 0
#define VECTOR_PASS(ret, name, params, args, body) \
  VECTOR_LOOP static ret name params { return body args; }
#endif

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
  std::size_t pos = 0, len = 0;  // the bytes of the block not yet handed out: [pos, len)
  long offset = 0;               // source offset of block[0]
  std::size_t plainbegin = 0, plainend = 0;  // block[plainbegin, plainend): whole lines of plain CR LF text
  bool sub = false;              // the block holds a 0x1A byte (outside its plain lines)
  bool done = false;             // the source has ended
  bool ended = false;            // a 0x1A byte ended the text
  bool plain = true;             // every CR so far stood right before an LF, every LF right after a CR, no 0x1A
  char piece[255];
  // Last, so that a short text's reader, its place and its bytes share the
  // first page of its memory, the rest of the block never touched.
  char block[16384];
};

// 1 with the next piece in p (valid until the next call), 0 at the end of
// the text.
int ReadPiece(TextReader& r, TextPiece& p);

// The reader at the start of its source again, as a new one over the same
// source: its source must be back at its start too.
void RestartReader(TextReader& r);

// The whole lines of plain CR LF text that stand ahead in the block, at *s
// (the start of a line): their length, 0 when there are none. Their pieces
// are the lines as they stand, but for a line longer than a piece, cut in
// pieces of 255 bytes that hold its bytes in the same order: so a piece
// there begins with "[" (once its blanks are passed) only where a line
// does, or 255 bytes or more into a line; and lines that do not hold a key
// hold no key line of it.
std::size_t PlainAhead(TextReader& r, const char** s);

// Passes over the first n bytes of what PlainAhead offered (whole lines),
// as the pieces there would have been read.
void PassOver(TextReader& r, std::size_t n);

// ReadPiece, but the plain lines ahead in the block are offered to
// pass(s, n) first, which tells how many bytes of them, up to the start of
// a line, hold no piece that matters to the reader's caller: those are
// passed over uncut.
template <class Pass>
int ReadPiecePassing(TextReader& r, TextPiece& p, Pass&& pass) {
  const char* s;
  const std::size_t n = PlainAhead(r, &s);
  if (n > 0) PassOver(r, pass(s, n));
  return ReadPiece(r, p);
}

// A reader of the n bytes at `data` (which outlive it), handed out at most
// `chunk` bytes a fill.
TextReader MemoryReader(const char* data, std::size_t n, std::size_t chunk = 16384);
