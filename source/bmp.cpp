// Bitmap headers and blank catalog list images.
#include "bmp.h"

#include <cstring>

#include "bmp_layout.h"
#include "host.h"
#include "texts.h"

namespace {

// Little-endian fields. A read past the end of the file yields 0xFF bytes,
// which never make up an expected value.
uint16_t inputshort(HostFile* fp) {
  int b0 = HostGetByte(fp);
  int b1 = HostGetByte(fp);
  return static_cast<uint16_t>((b0 & 0xFF) | (b1 & 0xFF) << 8);
}

uint32_t inputlong(HostFile* fp) {
  uint32_t lo = inputshort(fp);
  uint32_t hi = inputshort(fp);
  return lo | hi << 16;
}

// Writes n least significant byte first. A failed write shows only in the
// stream's error indicator, which the callers test once at the end.
void outputshort(uint16_t n, HostNewFile& fp) {
  const unsigned char b[2] = {static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>(n >> 8)};
  HostWrite(fp, b, sizeof b);
}

void outputlong(uint32_t n, HostNewFile& fp) {
  outputshort(static_cast<uint16_t>(n & 0xFFFF), fp);
  outputshort(static_cast<uint16_t>(n >> 16), fp);
}

// Bytes of one pixel row: x pixels of one byte at 8 bits, else of three,
// rounded up to a multiple of 4. Figured in 16 bits, as the header fields
// were always figured; callers keep x small enough for that.
uint32_t RowBytes(int16_t x, int16_t ncol) {
  int16_t pixelbytes = static_cast<int16_t>(ncol == 8 ? x : 3 * x);
  int16_t s = static_cast<int16_t>((pixelbytes + 3) / 4 * 4);
  return static_cast<uint32_t>(static_cast<int32_t>(s));
}

uint32_t Widen(int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

// The table's fields follow each other from byte 0 to the end of the
// headers, so that the writer and the reader can take them in turn.
constexpr bool Contiguous() {
  int at = 0;
  for (const BmpFieldLayout& f : kBmpLayout) {
    if (f.offset != at || (f.size != 2 && f.size != 4)) return false;
    at += f.size;
  }
  return at == kBmpHeaderBytes && kBmpLayout[kBiSize].offset == kBmpFileHeaderBytes;
}
static_assert(Contiguous(), "the header fields must follow each other from byte 0 to byte 54");

// The next field of the stream, of the table's size for field f.
uint32_t inputfield(HostFile* fp, BmpField f) { return kBmpLayout[f].size == 2 ? inputshort(fp) : inputlong(fp); }

// Writes value as field f, of the table's size.
void outputfield(BmpField f, uint32_t value, HostNewFile& fp) {
  if (kBmpLayout[f].size == 2) outputshort(static_cast<uint16_t>(value), fp);
  else outputlong(value, fp);
}

// Writes the 14-byte file header and the 40-byte information header from
// byte 0: an 8-bit file has its 1024-byte colour table before the pixels,
// any other ncol is written as 24 bits without one. 1 when the stream's
// error indicator is clear afterwards, else 0.
int16_t WriteHeader(HostNewFile& fp, int16_t x, int16_t y, int16_t ncol) {
  const bool palette = ncol == 8;
  const uint32_t pixels = palette ? kBmpHeaderBytes + kBmpPaletteBytes : kBmpHeaderBytes;  // bfOffBits
  const uint32_t length = RowBytes(x, ncol) * Widen(y);                                    // biSizeImage
  uint32_t value[kBmpFields] = {};  // bfReserved, biCompression (none), biClrUsed, biClrImportant: 0
  value[kBfType] = 'B' | 'M' << 8;
  value[kBfSize] = pixels + length;
  value[kBfOffBits] = pixels;
  value[kBiSize] = kBmpInfoHeaderBytes;
  value[kBiWidth] = Widen(x);
  value[kBiHeight] = Widen(y);  // positive: bottom row first
  value[kBiPlanes] = 1;
  value[kBiBitCount] = palette ? 8u : 24u;
  value[kBiSizeImage] = length;
  value[kBiXPelsPerMeter] = kBmpDotsPerMeter;
  value[kBiYPelsPerMeter] = kBmpDotsPerMeter;
  HostSeek(fp, 0);  // a failed seek sets the error indicator as well
  for (int f = 0; f < kBmpFields; ++f) outputfield(static_cast<BmpField>(f), value[f], fp);
  return HostError(fp) ? 0 : 1;
}

// The cube palette: entry 36r + 6g + b holds the levels r, g, b (0 to 5)
// as the bytes 51b, 51g, 51r, 0; entries 216 to 255 stay zero.
void FillCubePalette(unsigned char* pal) {
  std::memset(pal, 0, kBmpPaletteBytes);
  unsigned char* p = pal;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        *p++ = static_cast<unsigned char>(51 * b);
        *p++ = static_cast<unsigned char>(51 * g);
        *p++ = static_cast<unsigned char>(51 * r);
        *p++ = 0;
      }
}

}  // namespace

int16_t ReadHeader(HostFile* fp, int16_t x, int16_t y, int16_t ncol) {
  if (!HostSeek(fp, 0)) return 0;
  // bfType, bfSize, bfReserved, bfOffBits: not compared (callers take the
  // offset from biSize instead).
  for (int f = kBfType; f < kBiSize; ++f) inputfield(fp, static_cast<BmpField>(f));
  int16_t offset = static_cast<int16_t>(static_cast<uint16_t>(kBmpLayout[kBiSize].offset + inputfield(fp, kBiSize)));
  if (inputfield(fp, kBiWidth) != static_cast<uint32_t>(static_cast<int32_t>(x))) return 0;
  if (inputfield(fp, kBiHeight) != static_cast<uint32_t>(static_cast<int32_t>(y))) return 0;
  inputfield(fp, kBiPlanes);  // not compared
  if (inputfield(fp, kBiBitCount) != static_cast<uint16_t>(ncol)) return 0;
  if (inputfield(fp, kBiCompression) != 0) return 0;
  return offset;
}

namespace {

// The blank bitmap written to a new file for filename, not yet handed to
// the run; empty on failure, with nothing made.
HostNewFile WriteBMP(const std::string& filename, int16_t x, int16_t y, int16_t ncol) {
  // 1. A new file of the tool's own beside filename; it takes that name only
  //    once it is whole, so no half-made bitmap ever stands there.
  HostNewFile fp = HostCreateBeside(filename, HostMode::kBinary, HostGuard::kWritable);
  if (!fp) return fp;
  // 2. The headers.
  if (!WriteHeader(fp, x, y, ncol)) return HostNewFile();
  // 3. At 8 bits the cube palette follows the headers. One 1024-byte buffer
  //    serves first as the palette and then as the block of zero pixels.
  unsigned char pal[kBmpPaletteBytes];
  int placed = HostSeek(fp, kBmpHeaderBytes);  // a failed seek sets the error indicator too
  if (ncol == 8) {
    FillCubePalette(pal);
    if (placed) HostWrite(fp, pal, sizeof pal);
  }
  // 4. Every pixel byte 0, in whole blocks and one shorter block for the
  //    rest. Every write is attempted even after one has failed.
  uint32_t length = RowBytes(x, ncol) * Widen(y);
  std::memset(pal, 0, sizeof pal);
  for (; placed && length >= sizeof pal; length -= sizeof pal) HostWrite(fp, pal, sizeof pal);
  if (placed && length > 0) HostWrite(fp, pal, length);
  // 5. The error indicator decides.
  if (HostError(fp)) return HostNewFile();
  return fp;
}

}  // namespace

int16_t CreateBMP(const std::string& filename, int16_t x, int16_t y, int16_t ncol, HostNewFile* held) {
  HostNewFile fp = WriteBMP(filename, x, y, ncol);
  if (held) {  // the caller paints it first, or hands it over as it is
    const int16_t made = fp ? 1 : 0;
    *held = std::move(fp);
    return made;
  }
  // The file goes to the disk and into its place; a failure there counts too.
  return fp && HostCommitBeside(fp, text::kSheetUnwritable, filename) ? 1 : 0;
}
