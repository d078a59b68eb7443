// The catalog: a catalog image painted into its cell of a catalog list
// image (BmpInstall), the notes on a refused bitmap, and the colour
// reduction behind BmpInstall, open to its tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HostFile;
class HostNewFile;

// What the two kinds of bitmap must be, told on standard error after what a
// refused file holds.
inline constexpr char kCatalogImageMust[] = "a catalog image must be 128x96, 24-bit, uncompressed";
inline constexpr char kCatalogSheetMust[] = "a catalog list image must be 512x384, 8-bit with a palette, uncompressed";

// Notes why bitmap `dos`, open as fp, was refused by its header: the read
// error that cut it short, else what the file holds ("256x192, 24-bit", "a
// PNG file, not a BMP") and `must`.
void NoteBitmapRefused(HostFile* fp, const std::string& dos, const char* must);

// Notes why bitmap `dos`, open as fp and read up to `needed` bytes, fell
// short: the read error, else its size and what `kind` ("a 128x96 24-bit
// image") needs.
void NoteBitmapShort(HostFile* fp, const std::string& dos, const char* kind, long needed);

// A catalog image open with its header checked: the file and the header's
// size, the pixels right after it.
struct OpenImage {
  HostFile* fp = nullptr;
  int16_t headersize = 0;
};

// Paints catalog image src, reduced to the cube palette, into cell
// `position` (1 to 16) of catalog list image dst. With `blank`, a blank
// sheet for dst not yet handed to the run (CreateBMP), the cell is painted
// into it, so the sheet is written once; when painting fails, the blank is
// handed over as it is. blank is empty afterwards. With `image`, src open
// and checked already, its pixels are read from it, and it is closed. 1 for
// success, 0 for failure after its message naming the file concerned.
int BmpInstall(const std::string& dst, const std::string& src, int16_t position, HostNewFile* blank = nullptr,
               OpenImage* image = nullptr);

// Sizes of the work buffers of one placement (62,232 bytes in all). The
// span's holds the picture first (its 36,864 bytes and one spare row).
inline constexpr int kSpanBuffer = 96 * 512;      // the cell's span, 48,768 bytes of it used
inline constexpr int kPictureBuffer = 97 * 384;   // the picture's 36,864 bytes and one spare row
inline constexpr int kCellBuffer = 96 * 128;      // the cell, painted
inline constexpr int kErrorRows = 2 * 3 * 132;    // two halves of three rows of error cells
static_assert(kPictureBuffer <= kSpanBuffer);

// Reduces a 128 x 96 picture of blue, green, red bytes (384 bytes a row,
// bottom row first) to cube palette indices by error diffusion, one index
// a pixel into rows `stride` bytes apart starting at `span` (a sheet's 512
// by default); of each such row only the first 128 bytes are written.
// `errrows` is the 792-byte error block.
void ReduceColours(const unsigned char* picture, unsigned char* span, unsigned char* errrows, std::size_t stride = 512);

// ---- Tests of a catalog list image, shared by the placement and the check --

// What keeps cell `position` (1 to 16) of the sheet open as fp from being
// painted: nothing (kSheetFine, the header's size then in headersize), a
// header other than 512 x 384 at 8 bits uncompressed, a file too large to
// be one, or one too short to hold the cell's span after the palette. Cell
// 4 (top right) reaches the farthest: a sheet that holds it holds them all.
inline constexpr int kSheetFine = 0, kSheetNotBmp = 1, kSheetTooLarge = 2, kSheetShort = 3;
int SheetFault(HostFile* fp, int16_t position, int16_t& headersize);

// Offset of the span of cell `position`: its bottom row's first pixel. Its
// 96 rows lie 512 bytes apart, the bottom row first.
uint32_t SpanBegin(int16_t headersize, int16_t position);

// 1 when all 128 x 96 bytes of the cell whose span starts at `cell` are 0:
// the cell was never painted.
int CellBlank(const unsigned char* cell);
