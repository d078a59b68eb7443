// Blank catalog list images: byte layouts, failures, and what an
// independent decoder makes of our files and of our header fixtures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "bitmap_checks.h"
#include "bmp.h"
#include "host.h"
#include "support.h"

using namespace testing_support;
using namespace bitmap_checks;

namespace {

uint32_t Field(const std::string& file, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(file[at + i]);
  return v;
}

// The colour of cube palette entry i as blue, green, red, 0.
std::string CubeEntry(int i) {
  if (i >= 216) return std::string(4, '\0');
  return {static_cast<char>(51 * (i % 6)), static_cast<char>(51 * (i / 6 % 6)), static_cast<char>(51 * (i / 36)),
          '\0'};
}

int16_t HeaderOf(const std::string& path, int16_t x, int16_t y, int16_t ncol) {
  HostFile* fp = HostOpen(path, HostMode::kBinary);
  if (!fp) return -1;
  int16_t r = ReadHeader(fp, x, y, ncol);
  HostClose(fp);
  return r;
}

TEST(CreateBMP, CatalogListSheetGoldenBytes) {
  TempDir dir;
  std::string path = dir / "U1.BMP";
  ASSERT_EQ(CreateBMP(path, 512, 384, 8), 1);
  std::string f = ReadFile(path);
  ASSERT_EQ(f.size(), 197686u);
  EXPECT_EQ(Hex(f.substr(0, 54)),
            "42 4D 36 04 03 00 00 00 00 00 36 04 00 00 28 00 00 00 00 02 00 00 80 01 00 00 01 00 08 00 "
            "00 00 00 00 00 00 03 00 61 0F 00 00 61 0F 00 00 00 00 00 00 00 00 00 00");
  // Black, the first blue step, the first green step, the first red step, white.
  EXPECT_EQ(Hex(f.substr(54, 4)), "00 00 00 00");
  EXPECT_EQ(Hex(f.substr(58, 4)), "33 00 00 00");
  EXPECT_EQ(Hex(f.substr(78, 4)), "00 33 00 00");
  EXPECT_EQ(Hex(f.substr(198, 4)), "00 00 33 00");
  EXPECT_EQ(Hex(f.substr(914, 4)), "FF FF FF 00");
  for (int i = 0; i < 256; ++i) EXPECT_EQ(f.substr(54 + 4 * i, 4), CubeEntry(i)) << "entry " << i;
  EXPECT_EQ(f.substr(1078), std::string(196608, '\0'));
  EXPECT_EQ(HeaderOf(path, 512, 384, 8), 54);
}

TEST(CreateBMP, LayoutsBySizeAndDepth) {
  struct Case {
    int16_t x, y, ncol;
    uint32_t filesize, offbits, bitcount, imagesize;
  } cases[] = {
      {512, 384, 8, 197686, 1078, 8, 196608},
      {128, 96, 24, 36918, 54, 24, 36864},  // 36 whole blocks of zeros, no colour table
      {10, 3, 8, 1114, 1078, 8, 36},        // rows of 12 bytes: one short block
      {10, 3, 24, 150, 54, 24, 96},         // 30 pixel bytes a row rounded up to 32
      {10, 3, 4, 150, 54, 24, 96},          // any depth but 8 is written as 24 bits
      {10, 3, 32, 150, 54, 24, 96},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " x " << c.y << " at " << c.ncol);
    std::string path = dir / "x.bmp";
    WriteFile(path, std::string(300000, 'J'));  // an existing, longer file is replaced
    ASSERT_EQ(CreateBMP(path, c.x, c.y, c.ncol), 1);
    std::string f = ReadFile(path);
    ASSERT_EQ(f.size(), c.filesize);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(Field(f, 2, 4), c.filesize);
    EXPECT_EQ(Field(f, 6, 4), 0u);
    EXPECT_EQ(Field(f, 10, 4), c.offbits);
    EXPECT_EQ(Field(f, 14, 4), 40u);
    EXPECT_EQ(Field(f, 18, 4), static_cast<uint32_t>(c.x));
    EXPECT_EQ(Field(f, 22, 4), static_cast<uint32_t>(c.y));
    EXPECT_EQ(Field(f, 26, 2), 1u);
    EXPECT_EQ(Field(f, 28, 2), c.bitcount);
    EXPECT_EQ(Field(f, 30, 4), 0u);
    EXPECT_EQ(Field(f, 34, 4), c.imagesize);
    EXPECT_EQ(Field(f, 38, 4), 3937u);
    EXPECT_EQ(Field(f, 42, 4), 3937u);
    EXPECT_EQ(Field(f, 46, 8), 0u);
    if (c.offbits == 1078) {
      for (int i = 0; i < 256; ++i) ASSERT_EQ(f.substr(54 + 4 * i, 4), CubeEntry(i)) << "entry " << i;
    }
    EXPECT_EQ(f.substr(c.offbits), std::string(c.imagesize, '\0'));
    EXPECT_EQ(HeaderOf(path, c.x, c.y, static_cast<int16_t>(c.bitcount)), 54);
  }
}

TEST(CreateBMP, PathInAMissingFolderMakesNothing) {
  TempDir dir;
  std::string path = dir / "NOWHERE/U1.BMP";
  int16_t result = -1;
  std::string out = CaptureStdout([&] { result = CreateBMP(path, 512, 384, 8); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(Exists(path));
}

// A child process whose file size limit stops the writes at a given byte
// (SIGXFSZ ignored, so a write past it fails with EFBIG): in the headers, in
// the palette, in the pixels. The result is 0 and no partial file is left:
// the bitmap takes its name only once it is whole.
TEST(CreateBMP, FailingWritesGiveZeroAndLeaveNoPartialFile) {
  for (long limit : {20L, 600L, 100000L, 197686L}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    std::string path = dir / "U1.BMP";
    RunResult r = InChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
      return static_cast<int>(CreateBMP(path, 512, 384, 8));
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, limit < 197686 ? 0 : 1);  // the last limit leaves room for the whole file
    EXPECT_EQ(ListFiles(dir.path()), limit < 197686 ? std::vector<std::string>{} : std::vector<std::string>{"U1.BMP"});
    if (limit == 197686) {
      EXPECT_EQ(ReadFile(path).size(), 197686u);
    }
  }
}

// ---- An independent decoder reads our files ---------------------------------

// The decoder must be there: CI installs it, so its absence is a failure.
Decoder RequireDecoder() {
  Decoder d = FindDecoder();
  EXPECT_FALSE(d.convert.empty()) << "ImageMagick is not installed (apt-get install imagemagick)";
  return d;
}

// A blank sheet decodes black; with its pixel bytes set to every index in
// turn it decodes, pixel by pixel, to the cube colour of each index.
TEST(DecoderReadsOurFiles, BlankSheetAndEveryPaletteEntry) {
  Decoder d = RequireDecoder();
  if (d.convert.empty()) return;
  TempDir dir;
  std::string path = dir / "U1.BMP";
  ASSERT_EQ(CreateBMP(path, 512, 384, 8), 1);
  Decoded blank = Decode(d, path);
  ASSERT_TRUE(blank.ok);
  EXPECT_EQ(blank.geometry, "512 384 PseudoClass");
  EXPECT_EQ(blank.rgb, std::string(512 * 384 * 3, '\0'));

  std::string f = ReadFile(path);
  for (std::size_t k = 0; k < 196608; ++k) f[1078 + k] = static_cast<char>((k * 7 + k / 512) % 256);
  WriteFile(path, f);
  Decoded ramp = Decode(d, path);
  ASSERT_TRUE(ramp.ok);
  ASSERT_EQ(ramp.rgb.size(), 512u * 384 * 3);
  int wrong = 0;
  for (int row = 0; row < 384; ++row)  // the decoder gives the top row first; the file stores it last
    for (int col = 0; col < 512; ++col) {
      int index = static_cast<unsigned char>(f[1078 + (383 - row) * 512 + col]);
      std::string e = CubeEntry(index);
      std::string rgb = {e[2], e[1], e[0]};
      if (ramp.rgb.substr((row * 512 + col) * 3, 3) != rgb && ++wrong <= 5)
        ADD_FAILURE() << "row " << row << " column " << col << " index " << index;
    }
  EXPECT_EQ(wrong, 0);
}

// ---- The decoder and ReadHeader agree on the 24-bit header fixtures ---------

struct Fixture {
  const char* what;
  uint32_t width = 128, height = 96;
  uint16_t bitcount = 24;
  uint32_t compression = 0;
  uint32_t bisize = 40;
  std::string type = "BM";
  uint16_t planes = 1;
  bool by_design = false;  // our test is laxer than the decoder here on purpose
};

// Pixel bytes that differ from row to row and column to column, so that a
// picture read upside down or shifted shows.
std::string FixturePixels() {
  std::string px;
  for (int r = 0; r < 96; ++r)
    for (int c = 0; c < 128; ++c)
      for (int ch = 0; ch < 3; ++ch) px += static_cast<char>((r * 7 + c * 3 + ch * 50) & 0xFF);
  return px;
}

std::string FixtureFile(const Fixture& h, const std::string& pixels) {
  uint32_t offbits = 14 + h.bisize;  // consistent, so the decoder finds the pixels where we do
  BmpValues v = BmpFields(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), h.bitcount,
                          static_cast<uint32_t>(pixels.size()));
  v[kBfType] = static_cast<unsigned char>(h.type[0]) | static_cast<unsigned char>(h.type[1]) << 8;
  v[kBfSize] = offbits + static_cast<uint32_t>(pixels.size());
  v[kBfOffBits] = offbits;
  v[kBiSize] = h.bisize;
  v[kBiPlanes] = h.planes;
  v[kBiCompression] = h.compression;
  std::string s = BmpHeader(v);
  s += std::string(h.bisize - 40, '\0');  // the later fields of a longer information header
  return s + pixels;
}

// The decoder's verdict on "a 128 x 96 picture at 24 bits whose pixels,
// bottom row first, are the bytes after the header": it must decode the
// file as true colour of that size with exactly those pixels. Its size
// alone would not do: it reads a top-down file as 128 x 96 as well.
bool DecoderSees128x96At24(const Decoder& d, const std::string& path, const std::string& pixels) {
  Decoded got = Decode(d, path);
  if (!got.ok || got.geometry != "128 96 DirectClass") return false;
  std::string rgb;
  for (int row = 95; row >= 0; --row)
    for (int col = 0; col < 128; ++col) {
      const char* p = pixels.data() + (row * 128 + col) * 3;
      rgb += {p[2], p[1], p[0]};
    }
  return got.rgb == rgb;
}

TEST(DecoderReadsOurFiles, AgreesWithReadHeaderOn24BitFixtures) {
  Decoder d = RequireDecoder();
  if (d.convert.empty()) return;
  auto F = [](const char* what) { return Fixture{what}; };
  std::vector<Fixture> cases;
  cases.push_back(F("the usual header"));
  { Fixture f = F("124-byte information header"); f.bisize = 124; cases.push_back(f); }
  { Fixture f = F("96 x 128"); f.width = 96; f.height = 128; cases.push_back(f); }
  { Fixture f = F("8 bits"); f.bitcount = 8; cases.push_back(f); }
  { Fixture f = F("32 bits"); f.bitcount = 32; cases.push_back(f); }
  { Fixture f = F("run-length compression"); f.compression = 1; cases.push_back(f); }
  { Fixture f = F("top-down, height -96"); f.height = static_cast<uint32_t>(-96); cases.push_back(f); }
  { Fixture f = F("width 65664, 128 in its low 16 bits"); f.width = 65664; cases.push_back(f); }
  // ReadHeader never looks at the signature or the planes; the decoder
  // refuses both. These show the difference rather than hide it.
  { Fixture f = F("signature XY"); f.type = "XY"; f.by_design = true; cases.push_back(f); }
  { Fixture f = F("planes 0"); f.planes = 0; f.by_design = true; cases.push_back(f); }

  const std::string pixels = FixturePixels();
  TempDir dir;
  for (const Fixture& f : cases) {
    SCOPED_TRACE(f.what);
    std::string path = dir / "fixture.bmp";
    WriteFile(path, FixtureFile(f, pixels));
    bool ours = HeaderOf(path, 128, 96, 24) > 0;
    bool theirs = DecoderSees128x96At24(d, path, pixels);
    if (f.by_design) {
      EXPECT_TRUE(ours);
      EXPECT_FALSE(theirs);
    } else {
      EXPECT_EQ(ours, theirs);
    }
  }
}

}  // namespace
