// Placement of a catalog image into its cell of a catalog list image.
#include "catalog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "bmp.h"
#include "host.h"
#include "texts.h"

namespace {

constexpr int kCellWidth = 128;
constexpr int kCellHeight = 96;
constexpr uint32_t kSheetRow = 512;                             // bytes of one stored row of the sheet
constexpr uint32_t kSpan = kCellHeight * kSheetRow - 384;       // 95 whole rows and the cell's top row
constexpr uint32_t kPicture = kCellWidth * kCellHeight * 3;     // the catalog image's pixel bytes
constexpr int kCells = 132;                                     // cells of one error row

// One channel of one pixel, in unsigned arithmetic: v is never negative and
// never above 287. v is the byte plus the carry e of the pixel to the left plus
// this pixel's cell of the current error row. The remainder v mod 32 goes on
// whole: the new carry e to the next pixel of the row and to this column's
// cell of the next row, the diagonal share rem - 2e to the next row's cell
// of the column to the left. That left cell receives nothing else but the
// left pixel's own carry, the old e, so it is written complete here, once,
// rather than added into twice. The level is v / 32 - 1, within 0 to 5.
//
// All three follow from v alone, so they are worked out once for each of the
// 288 values of v when the tool is compiled, and a pixel's channel costs one
// look-up. The level comes multiplied by the channel's weight in the palette
// index (36 red, 6 green, 1 blue), so that the three only need adding.
struct ChannelStep {
  unsigned char level;  // the level 0 to 5 times the channel's weight
  unsigned char carry;  // 0 to 12
  unsigned char share;  // 0 to 8
  unsigned char unused; // four bytes a step, for a plain indexed load
};

struct ChannelSteps {
  ChannelStep of[288];
};

constexpr ChannelSteps MakeChannelSteps(unsigned weight) {
  ChannelSteps steps{};
  for (unsigned v = 0; v < 288; ++v) {
    unsigned rem = v % 32;
    unsigned carry = (3 * rem + 4) / 8;
    unsigned level = v / 32 == 0 ? 0 : v / 32 - 1 > 5 ? 5 : v / 32 - 1;
    steps.of[v] = {static_cast<unsigned char>(level * weight), static_cast<unsigned char>(carry),
                   static_cast<unsigned char>(rem - 2 * carry), 0};
  }
  return steps;
}

constexpr ChannelSteps kRedSteps = MakeChannelSteps(36);
constexpr ChannelSteps kGreenSteps = MakeChannelSteps(6);
constexpr ChannelSteps kBlueSteps = MakeChannelSteps(1);

// Returns the channel's weighted level; see above for e and leftcell.
int DiffuseChannel(const ChannelSteps& steps, unsigned char byte, unsigned& e, unsigned char cell,
                   unsigned char& leftcell) {
  const ChannelStep& step = steps.of[byte + e + cell];  // 0 to 287
  leftcell = static_cast<unsigned char>(e + step.share);
  e = step.carry;
  return step.level;
}

// 1 when the catalog image's pixels, from headersize on, were all read.
int ReadPicture(HostFile* fp, int16_t headersize, unsigned char* picture) {
  return HostSeek(fp, headersize) && HostRead(fp, picture, kPicture) == kPicture;
}

}  // namespace

void ReduceColours(const unsigned char* picture, unsigned char* span, unsigned char* errrows, std::size_t stride) {
  // Each half of the block holds the rows of red, green and blue, in that
  // order; the halves serve by turns as the current and the next rows.
  std::memset(errrows, 0, kErrorRows);
  unsigned char* cur = errrows;
  unsigned char* next = errrows + 3 * kCells;
  const unsigned char* in = picture;
  unsigned char* out = span;
  for (int iy = kCellHeight; iy >= 1; --iy) {
    unsigned eb = 0, eg = 0, er = 0;
    std::swap(cur, next);
    std::memset(next, 0, 3 * kCells);
    const unsigned char* cr = cur;
    const unsigned char* cg = cur + kCells;
    const unsigned char* cb = cur + 2 * kCells;
    unsigned char* nr = next;
    unsigned char* ng = next + kCells;
    unsigned char* nb = next + 2 * kCells;
    // Column j (from the left) has ix = 128 - j and reads cell 129 - j. The
    // cell it completes, that of column j - 1, is 130 - j; for column 0 it is
    // cell 130, which is never read. Cells 0, 1 and 131 stay clear.
    for (int ix = kCellWidth; ix >= 1; --ix) {
      int b = DiffuseChannel(kBlueSteps, in[0], eb, cb[ix + 1], nb[ix + 2]);
      int g = DiffuseChannel(kGreenSteps, in[1], eg, cg[ix + 1], ng[ix + 2]);
      int r = DiffuseChannel(kRedSteps, in[2], er, cr[ix + 1], nr[ix + 2]);
      *out++ = static_cast<unsigned char>(r + g + b);  // r * 36 + g * 6 + b
      in += 3;
    }
    // The last column's cell gets its carry alone: no pixel lies to its right.
    nb[2] = static_cast<unsigned char>(eb);
    ng[2] = static_cast<unsigned char>(eg);
    nr[2] = static_cast<unsigned char>(er);
    out += stride - kCellWidth;  // to column 0 of the cell in the next row
  }
}

// ---- What a refused bitmap holds ----------------------------------------------
//
// Told on standard error when a header is refused: the size, depth and
// compression the file has, or the kind of file it is when it is no BMP at
// all (by its first bytes). The header is read again here; the test of it
// stays the plain one of ReadHeader.

namespace {

uint32_t Le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The kind of a file that is no BMP, by its first n bytes ("" for a BMP).
std::string OtherKind(const unsigned char* h, std::size_t n) {
  if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return "a PNG file, not a BMP";
  if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return "a JPEG file, not a BMP";
  if (n >= 6 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) return "a GIF file, not a BMP";
  if (n < 2 || h[0] != 'B' || h[1] != 'M') return "not a BMP";
  return "";
}

const char* CompressionName(uint32_t c) {
  switch (c) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "BITFIELDS";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 6: return "ALPHABITFIELDS";
    default: return nullptr;
  }
}

// Size, depth and compression as the information header (h, 54 bytes) gives them.
std::string Geometry(const unsigned char* h) {
  const int64_t width = static_cast<int32_t>(Le(h + 18, 4));
  const int64_t height = static_cast<int32_t>(Le(h + 22, 4));
  const uint32_t compression = Le(h + 30, 4);
  std::string text = std::to_string(width) + "x" + std::to_string(height < 0 ? -height : height) + ", " +
                     std::to_string(Le(h + 28, 2)) + "-bit";
  if (compression != 0) {
    const char* name = CompressionName(compression);
    text += ", compressed (" + (name ? std::string(name) : "method " + std::to_string(compression)) + ")";
  }
  if (height < 0) text += ", top-down (height " + std::to_string(height) + "; the rows must be stored bottom-up)";
  return text;
}

}  // namespace

void NoteBitmapRefused(HostFile* fp, const std::string& dos, const char* must) {
  if (HostError(fp)) return;  // the read error that cut the header short is the reason
  unsigned char h[54] = {};
  const std::size_t n = HostSeek(fp, 0) ? HostRead(fp, h, sizeof h) : 0;
  if (HostError(fp)) return;
  std::string found = OtherKind(h, n);
  if (n == 0) found = "empty (0 bytes), not a BMP";
  else if (found.empty() && n < 34) found = "too short: " + std::to_string(n) + " bytes, not a whole BMP header";
  else if (found.empty() && Le(h + 14, 4) == 12) found = "an OS/2 BMP (12-byte header)";
  else if (found.empty()) found = Geometry(h);
  HostNoteAbout(dos, (found + "; " + must).c_str());
}

void NoteBitmapShort(HostFile* fp, const std::string& dos, const char* kind, long needed) {
  if (HostError(fp)) return;  // a read error is the reason, as noted
  HostNoteAbout(
      dos,
      ("too short: " + std::to_string(HostSize(fp)) + " bytes, " + kind + " needs " + std::to_string(needed)).c_str());
}

// ---- Placement ---------------------------------------------------------------
//
// The sheet is never written in place: it is copied to a new file with the
// cell painted on the way, and the new file takes the sheet's place in one
// step once it is on the disk. After any failure, or a run killed at any
// point, the sheet is the old one or the new one. The copy goes through the
// work buffers, so a placement needs no memory the size of the sheet.

namespace {

// Sheets are 197,686 bytes; one of more than this is refused, not copied.
constexpr long kLargestSheet = 16L << 20;

constexpr int kWorkBytes = kSpanBuffer + kCellBuffer + kErrorRows;

// The work buffers' block (kWorkBytes), made on first use and kept: a run
// paints once, and a block given back would only shrink the heap with one
// more call to the system right before the run ends. nullptr when there is
// no memory for it.
unsigned char* WorkBlock() {
  static unsigned char* block = nullptr;
  if (!block) block = new (std::nothrow) unsigned char[kWorkBytes];
  return block;
}

}  // namespace

uint32_t SpanBegin(int16_t headersize, int16_t position) {
  uint32_t x = static_cast<uint32_t>(static_cast<int16_t>((position - 1) % 4));
  uint32_t y = static_cast<uint32_t>(static_cast<int16_t>((position - 1) / 4));
  return static_cast<uint32_t>(static_cast<int32_t>(headersize)) + 1024 + kSheetRow * kCellHeight * (3 - y) +
         kCellWidth * x;
}

int SheetFault(HostFile* fp, int16_t position, int16_t& headersize) {
  headersize = ReadHeader(fp, 512, 384, 8);
  if (headersize == 0) return kSheetNotBmp;
  const long size = HostSize(fp);
  if (size > kLargestSheet) return kSheetTooLarge;
  if (static_cast<uint64_t>(SpanBegin(headersize, position)) + kSpan > static_cast<uint64_t>(size)) return kSheetShort;
  return kSheetFine;
}

int CellBlank(const unsigned char* cell) {
  for (int row = 0; row < kCellHeight; ++row, cell += kSheetRow) {
    unsigned char any = 0;
    for (int i = 0; i < kCellWidth; ++i) any |= cell[i];
    if (any) return 0;
  }
  return 1;
}

namespace {

// The sheet being painted: its stream, still open for the copy, its size,
// where the span of the slot begins and the size a whole sheet has.
struct Sheet {
  HostFile* fp = nullptr;
  long size = 0;
  uint32_t begin = 0;
  long needed = 0;
};

// The failure of a sheet that ended before the span's end (or could not be
// read so far): its note and message, the sheet closed. 0.
int FailShort(const std::string& dst, Sheet& sheet) {
  NoteBitmapShort(sheet.fp, dst, "a 512x384 8-bit image", sheet.needed);
  HostClose(sheet.fp);
  sheet.fp = nullptr;
  ConsoleFail(text::kSheetUnreadable, dst.c_str());
  return 0;
}

// Opens the sheet dst, which must be 512 x 384 at 8 bits and hold the whole
// span of `position`: a short sheet is left alone, since unread bytes are
// never written back. Prints the message and returns 0 on failure, the
// sheet then closed.
int LoadSheet(const std::string& dst, int16_t position, Sheet& sheet) {
  HostFile* fp = HostOpen(dst, HostMode::kBinary);
  if (!fp) {
    ConsoleFail(text::kSheetUnreadable, dst.c_str());
    return 0;
  }
  int16_t headersize;
  const int fault = SheetFault(fp, position, headersize);
  if (fault == kSheetNotBmp) {
    NoteBitmapRefused(fp, dst, kCatalogSheetMust);
    HostClose(fp);
    ConsoleFail(text::kSheetFormat, 512, 384, 8);
    return 0;
  }
  if (fault == kSheetTooLarge) {
    HostClose(fp);
    HostNoteAbout(dst, "larger than any catalog list image (16 MiB and more); not read");
    ConsoleFail(text::kNoMemory);
    return 0;
  }
  sheet.fp = fp;
  sheet.size = HostSize(fp);
  sheet.begin = SpanBegin(headersize, position);
  sheet.needed = static_cast<long>(headersize) + 1024 + kSheetRow * 384;
  if (fault == kSheetFine) return 1;
  return FailShort(dst, sheet);
}

// Reads the span of the open sheet into `span`. Prints the message and
// returns 0 on failure, the sheet then closed.
int LoadSpan(const std::string& dst, Sheet& sheet, unsigned char* span) {
  if (HostSeek(sheet.fp, sheet.begin) && HostRead(sheet.fp, span, kSpan) == kSpan) return 1;
  return FailShort(dst, sheet);
}

// Reads the catalog image src, 128 x 96 at 24 bits with its pixels right
// after the header, into `picture`: from `image` when it is open and checked
// already, which is closed then. Prints the message and returns 0 on failure.
int LoadPicture(const std::string& src, unsigned char* picture, OpenImage* image) {
  HostFile* fp = image ? image->fp : HostOpen(src, HostMode::kBinary);
  if (image) image->fp = nullptr;
  if (!fp) {
    ConsoleFail(text::kImageUnreadable, src.c_str());
    return 0;
  }
  int16_t headersize = image ? image->headersize : ReadHeader(fp, 128, 96, 24);
  if (headersize == 0) {
    NoteBitmapRefused(fp, src, kCatalogImageMust);
    HostClose(fp);
    ConsoleFail(text::kImageFormat, 128, 96, 24);
    return 0;
  }
  int complete = ReadPicture(fp, headersize, picture);
  if (!complete) NoteBitmapShort(fp, src, "a 128x96 24-bit image", static_cast<long>(headersize) + kPicture);
  if (!HostClose(fp) || !complete) {
    ConsoleFail(text::kImageUnreadable, src.c_str());
    return 0;
  }
  return 1;
}

// Writes the sheet, the painted span in the place of its old bytes, to a new
// file that takes the place of dst, which must be a file the user may write.
// Prints the message and returns 0 on failure, dst then as it was. Closes
// the sheet.
int StoreSheet(const std::string& dst, Sheet& sheet, const unsigned char* span) {
  HostNewFile fp = HostCreateBeside(dst, HostMode::kBinary, HostGuard::kWritable);
  if (!fp) {
    HostClose(sheet.fp);
    ConsoleFail(text::kSheetUnwritable, dst.c_str());
    return 0;
  }
  const long end = static_cast<long>(sheet.begin) + kSpan;
  int read = HostCopy(sheet.fp, 0, sheet.begin, fp);
  if (read) HostWrite(fp, span, kSpan);
  read = read && HostCopy(sheet.fp, end, sheet.size, fp);
  if (!read && !HostError(sheet.fp))
    HostNoteAbout(dst, "it ended early while it was copied; was it changed meanwhile?");
  if (HostError(sheet.fp) || !read) {
    HostClose(sheet.fp);
    ConsoleFail(text::kSheetUnreadable, dst.c_str());
    return 0;
  }
  const int committed = HostCommitBeside(fp, text::kSheetUnwritable, dst);  // a failed write fails it as well
  HostCloseAfterRun(sheet.fp);  // the old sheet, replaced: let go after the run's syncs
  if (!committed) {
    ConsoleFail(text::kSheetUnwritable, dst.c_str());
    return 0;
  }
  return 1;
}

// The blank sheet CreateBMP wrote for dst: its header of 54 bytes, and the
// span of `position` all zero pixels, as they stand in it.
void BlankSheet(int16_t position, Sheet& sheet) {
  sheet.size = 54 + 1024 + kSheetRow * 384;
  sheet.begin = SpanBegin(54, position);
}

// The painted cell's rows (128 bytes apart) into their places in the span.
void PlaceCell(const unsigned char* cell, unsigned char* span) {
  for (int row = 0; row < kCellHeight; ++row) std::memcpy(span + row * kSheetRow, cell + row * kCellWidth, kCellWidth);
}

// Paints the span into the blank sheet and hands it to the run. When the
// write fails, the blank's span is made blank again and the blank handed
// over as it is. Prints the message and returns 0 on failure.
int StoreBlank(const std::string& dst, HostNewFile& blank, const Sheet& sheet, unsigned char* span) {
  if (HostWriteAt(blank, sheet.begin, span, kSpan)) {
    if (HostCommitBeside(blank, text::kSheetUnwritable, dst)) return 1;
  } else {  // the reason noted is the painting's: the blank's own steps note none unless they fail
    std::memset(span, 0, kSpan);
    if (HostWriteAt(blank, sheet.begin, span, kSpan)) HostCommitBeside(blank, text::kSheetUnwritable, dst);
    blank = HostNewFile();
  }
  ConsoleFail(text::kSheetUnwritable, dst.c_str());
  return 0;
}

// Hands a blank sheet that painting did not get to the run as it is, as the
// blank a failed painting leaves.
void KeepBlank(const std::string& dst, HostNewFile* blank) {
  if (blank && *blank) HostCommitBeside(*blank, text::kSheetUnwritable, dst);
}

// Closes the catalog image a failed painting did not get to, as a failed
// step closes the files it opened: the failure told is the painting's.
void DropImage(OpenImage* image) {
  if (!image || !image->fp) return;
  HostClose(image->fp);
  image->fp = nullptr;
}

}  // namespace

int BmpInstall(const std::string& dst, const std::string& src, int16_t position, HostNewFile* blank, OpenImage* image) {
  // 1. The progress line comes first, so it stands also when a step fails.
  ConsolePrint(text::kAddCatalog, src.c_str(), dst.c_str(), position);
  // A slot outside the grid is never painted; the callers never pass one.
  if (position < 1 || position > 16) {
    DropImage(image);
    KeepBlank(dst, blank);
    HostNoteText("slot " + std::to_string(position) + " is no cell of a catalog list image (1 to 16)");
    ConsoleFail(text::kSheetUnwritable, dst.c_str());
    return 0;
  }
  // 2. The work buffers, before any file is opened: one block, its pages
  //    given at once rather than one fault each on their first use (a new
  //    part's run: 96 page faults before, 80 after; 0.988 of the time, task
  //    clock, 300 paired runs, quartiles 0.952 and 1.014; tmpfs, shared machine).
  //    The picture is read into the span's buffer, which it leaves once it
  //    is painted into the cell's: the span is read after it.
  unsigned char* const work = WorkBlock();
  if (!work) {
    DropImage(image);
    KeepBlank(dst, blank);
    HostNoteText("out of memory: painting a catalog cell needs " + std::to_string(kWorkBytes) + " bytes of work buffers");
    ConsoleFail(text::kNoMemory);
    return 0;
  }
  HostPrefault(work, kWorkBytes);
  unsigned char* const span = work;
  unsigned char* const picture = span;
  unsigned char* const cell = span + kSpanBuffer;
  unsigned char* const errrows = cell + kCellBuffer;
  // 3. The sheet, checked, then the catalog image.
  const bool painting_blank = blank && *blank;
  Sheet sheet;
  if (painting_blank) BlankSheet(position, sheet);
  else if (!LoadSheet(dst, position, sheet)) {
    DropImage(image);
    return 0;
  }
  if (!LoadPicture(src, picture, image)) {
    if (sheet.fp) HostClose(sheet.fp);
    KeepBlank(dst, blank);
    return 0;
  }
  // 4. The picture, reduced, into the cell; then the span, from the sheet
  //    (all zero in a blank), the cell in it: only its 96 rows of 128 bytes
  //    change; the neighbouring cells, the header and the palette stay.
  ReduceColours(picture, cell, errrows, kCellWidth);
  if (painting_blank) std::memset(span, 0, kSpan);
  else if (!LoadSpan(dst, sheet, span)) return 0;
  PlaceCell(cell, span);
  if (painting_blank) return StoreBlank(dst, *blank, sheet, span);
  // 5. The sheet, painted, in its place in one step.
  return StoreSheet(dst, sheet, span);
}
