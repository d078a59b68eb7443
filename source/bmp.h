// The BMP module: headers of uncompressed Windows bitmaps and blank sheets.
//
// Files are opened by the callers in binary mode through the host layer and
// closed by them. Nothing here prints; callers report failures.
#pragma once

#include <cstdint>
#include <string>

#include "host.h"

// Tests the header of an open bitmap: width x, height y (all 32 bits of the
// fields), bit count ncol, no compression. Returns the offset just past the
// information header (14 + biSize, taken modulo 65536 as a signed 16-bit
// value; 54 for the usual 40-byte header), or 0 on the first mismatch. Reads
// at most the first 34 bytes and leaves the stream where it stopped.
int16_t ReadHeader(HostFile* fp, int16_t x, int16_t y, int16_t ncol);

// Creates a bitmap of x by y pixels whose pixel bytes are all 0: at 8 bits
// per pixel with the 216-colour cube palette, at any other ncol as 24 bits
// without a colour table. 1 when every write succeeded, else 0. With
// `held`, the bitmap is written to a new file for filename that is not yet
// handed to the run but to the caller, in *held (empty on failure, with
// nothing made): the caller paints it first, or hands it over as it is.
int16_t CreateBMP(const std::string& filename, int16_t x, int16_t y, int16_t ncol, HostNewFile* held = nullptr);
