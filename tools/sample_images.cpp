// Draws the sample catalog images of examples/: a chair, a table and a lamp,
// each 128 x 96 pixels at 24 bits, on a soft blue-to-white backdrop.
//   sample_images CHAIR.BMP TABLE.BMP LAMP.BMP
#include <cstdint>
#include <cstdio>
#include <string>

#include "bmp_layout.h"

namespace {

struct Rgb { int r, g, b; };

struct Picture {
  Rgb px[96][128];  // px[y][x], y = 0 is the top row as shown
  void Fill(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (x >= 0 && x < 128 && y >= 0 && y < 96) px[y][x] = c;
  }
};

void Backdrop(Picture& p) {
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) p.px[y][x] = {150 + y, 190 + y / 2, 235 + y / 5};
  p.Fill(0, 80, 127, 95, {170, 150, 120});  // the floor
}

void Chair(Picture& p) {
  const Rgb wood = {140, 80, 35}, dark = {90, 50, 20}, seat = {190, 40, 40};
  p.Fill(40, 10, 47, 85, dark);   // back legs and uprights
  p.Fill(80, 10, 87, 50, dark);
  p.Fill(40, 12, 87, 18, wood);   // back rails
  p.Fill(40, 26, 87, 31, wood);
  p.Fill(34, 50, 93, 58, seat);   // the cushion
  p.Fill(36, 59, 41, 88, wood);   // front legs
  p.Fill(86, 59, 91, 88, wood);
  p.Fill(80, 59, 87, 85, dark);
}

void Table(Picture& p) {
  const Rgb top = {110, 160, 70}, leg = {60, 90, 40};
  p.Fill(14, 40, 113, 47, top);
  p.Fill(20, 48, 26, 88, leg);
  p.Fill(101, 48, 107, 88, leg);
  p.Fill(30, 48, 34, 80, leg);
  p.Fill(93, 48, 97, 80, leg);
  p.Fill(50, 30, 60, 39, {230, 230, 60});  // a vase on top
}

void Lamp(Picture& p) {
  const Rgb brass = {200, 160, 60}, shade = {250, 210, 120}, glow = {255, 245, 200};
  p.Fill(54, 84, 73, 88, brass);  // foot
  p.Fill(62, 34, 65, 83, brass);  // stem
  for (int y = 10; y <= 33; ++y) p.Fill(50 - (y - 10) / 2, y, 77 + (y - 10) / 2, y, shade);
  p.Fill(52, 30, 75, 33, glow);
}

// The 54-byte header of a 128 x 96 picture at 24 bits, laid out by the
// tool's table of the header fields.
void PutHeader(std::FILE* f, uint32_t size) {
  uint32_t v[kBmpFields] = {};  // bfReserved, biCompression, biClrUsed, biClrImportant: 0
  v[kBfType] = 'B' | 'M' << 8;
  v[kBfSize] = kBmpHeaderBytes + size;
  v[kBfOffBits] = kBmpHeaderBytes;
  v[kBiSize] = kBmpInfoHeaderBytes;
  v[kBiWidth] = 128;
  v[kBiHeight] = 96;
  v[kBiPlanes] = 1;
  v[kBiBitCount] = 24;
  v[kBiSizeImage] = size;
  v[kBiXPelsPerMeter] = v[kBiYPelsPerMeter] = kBmpDotsPerMeter;
  for (int k = 0; k < kBmpFields; ++k)
    for (int i = 0; i < kBmpLayout[k].size; ++i) std::fputc(static_cast<int>(v[k] >> (8 * i) & 0xFF), f);
}

int Write(const Picture& p, const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  const uint32_t size = 128 * 96 * 3;
  PutHeader(f, size);
  for (int y = 95; y >= 0; --y)  // bottom row first
    for (int x = 0; x < 128; ++x) {
      const Rgb& c = p.px[y][x];
      std::fputc(c.b > 255 ? 255 : c.b, f);
      std::fputc(c.g > 255 ? 255 : c.g, f);
      std::fputc(c.r > 255 ? 255 : c.r, f);
    }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sample_images CHAIR.BMP TABLE.BMP LAMP.BMP\n");
    return 2;
  }
  static Picture chair, table, lamp;
  Backdrop(chair);
  Chair(chair);
  Backdrop(table);
  Table(table);
  Backdrop(lamp);
  Lamp(lamp);
  return Write(chair, argv[1]) && Write(table, argv[2]) && Write(lamp, argv[3]) ? 0 : 1;
}
