/* The layout of a bitmap's 54-byte headers: the 14-byte file header, then
 * the 40-byte information header, every field little-endian. One table for
 * the writer and the reader of source/bmp.cpp and for the tests, the
 * benchmarks and the tools that build or take apart such headers. Data
 * only, and valid C as well as C++, so that the C floor program of the
 * benchmarks takes it too. */
#ifndef LOMBARIX_BMP_LAYOUT_H
#define LOMBARIX_BMP_LAYOUT_H

/* The fields, in the order in which they stand in the file. */
enum BmpField {
  kBfType,          /* "BM" */
  kBfSize,          /* bytes of the whole file */
  kBfReserved,      /* bfReserved1 and bfReserved2, both 0 */
  kBfOffBits,       /* where the pixels start */
  kBiSize,          /* bytes of the information header: 40 */
  kBiWidth,         /* pixels of a row */
  kBiHeight,        /* rows; positive: the bottom row first */
  kBiPlanes,        /* 1 */
  kBiBitCount,      /* bits of a pixel */
  kBiCompression,   /* 0: none */
  kBiSizeImage,     /* bytes of the pixels */
  kBiXPelsPerMeter, /* resolution */
  kBiYPelsPerMeter,
  kBiClrUsed,      /* colour table entries; 0: all of them */
  kBiClrImportant, /* 0: all */
  kBmpFields
};

struct BmpFieldLayout {
  const char* name;
  int offset; /* from byte 0 of the file */
  int size;   /* bytes: 2 or 4 */
};

#ifdef __cplusplus
#define LOMBARIX_BMP_CONST inline constexpr
#else
#define LOMBARIX_BMP_CONST static const
#endif

LOMBARIX_BMP_CONST struct BmpFieldLayout kBmpLayout[kBmpFields] = {
    {"bfType", 0, 2},           {"bfSize", 2, 4},         {"bfReserved", 6, 4},      {"bfOffBits", 10, 4},
    {"biSize", 14, 4},          {"biWidth", 18, 4},       {"biHeight", 22, 4},       {"biPlanes", 26, 2},
    {"biBitCount", 28, 2},      {"biCompression", 30, 4}, {"biSizeImage", 34, 4},    {"biXPelsPerMeter", 38, 4},
    {"biYPelsPerMeter", 42, 4}, {"biClrUsed", 46, 4},     {"biClrImportant", 50, 4},
};

/* Sizes around the fields: both headers, the 8-bit colour table (256
 * entries of blue, green, red, 0) that follows them, and the resolution
 * the tool writes (3937 dots a metre: 100 dots an inch). */
enum {
  kBmpFileHeaderBytes = 14,
  kBmpInfoHeaderBytes = 40,
  kBmpHeaderBytes = 54,
  kBmpPaletteBytes = 1024,
  kBmpDotsPerMeter = 3937
};

#undef LOMBARIX_BMP_CONST

#endif
