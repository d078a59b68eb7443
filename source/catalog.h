// The colour reduction behind BmpInstall, open to its tests and benchmarks.
#pragma once

// Sizes of the three work buffers of one placement (87,192 bytes in all).
inline constexpr int kSpanBuffer = 96 * 512;      // the cell's span, 48,768 bytes of it used
inline constexpr int kPictureBuffer = 97 * 384;   // the picture's 36,864 bytes and one spare row
inline constexpr int kErrorRows = 2 * 3 * 132;    // two halves of three rows of error cells

// Reduces a 128 x 96 picture of blue, green, red bytes (384 bytes a row,
// bottom row first) to cube palette indices by error diffusion, one index
// a pixel into rows of 512 bytes starting at `span`; of each such row only
// the first 128 bytes are written. `errrows` is the 792-byte error block.
void ReduceColours(const unsigned char* picture, unsigned char* span, unsigned char* errrows);
