// Placement of a catalog image into its cell: the colour reduction, the
// geometry of the 16 cells, the failures, and the painted sheet as an
// independent decoder sees it.
#include "catalog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bitmap_checks.h"
#include "bmp.h"
#include "support.h"
#include "texts.h"

using namespace testing_support;
using namespace bitmap_checks;

namespace {

constexpr std::size_t kPixels = 1078;  // where the pixels of a sheet from CreateBMP begin

// One message as the console shows it: the CP932 text filled in, CR LF.
std::string Said(const char* utf8, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, utf8);
  std::vsnprintf(buf, sizeof buf, Sjis(utf8), ap);
  va_end(ap);
  return Crlf(buf);
}

std::string Progress(const std::string& src, const std::string& dst, int slot) {
  return Said(text::kAddCatalog.utf8, src.c_str(), dst.c_str(), slot);
}

struct Install {
  int result;
  std::string out;
};

Install Paint(const std::string& dst, const std::string& src, int16_t slot) {
  Install r{-1, ""};
  r.out = CaptureStdout([&] { r.result = BmpInstall(dst, src, slot); });
  return r;
}

// A blank sheet whose pixel bytes are then set to a pattern that never holds
// 199 or more, so that no painted byte of 215 can pass for an old one.
std::string PatternedSheet(const TempDir& dir) {
  std::string path = dir / "U1.BMP";
  CreateBMP(path, 512, 384, 8);
  std::string f = ReadFile(path);
  for (std::size_t k = kPixels; k < f.size(); ++k) f[k] = static_cast<char>(k * 13 % 199);
  WriteFile(path, f);
  return path;
}

// File offset of pixel j of stored row k of a slot's cell, in a sheet whose
// pixels begin at `pixels`.
std::size_t CellByte(int slot, int k, int j, std::size_t pixels = kPixels) {
  int x = (slot - 1) % 4, y = (slot - 1) / 4;
  return pixels + 512 * (96 * (3 - y) + k) + 128 * x + j;
}

bool InCell(std::size_t at, int slot, std::size_t pixels = kPixels) {
  if (at < CellByte(slot, 0, 0, pixels)) return false;
  std::size_t d = at - CellByte(slot, 0, 0, pixels);
  return d / 512 < 96 && d % 512 < 128;
}

// ---- Colour reduction -------------------------------------------------------

int Dark(int, int, int) { return 0; }
int Below32(int r, int c, int ch) { return (r * 5 + c * 3 + ch * 11) % 32; }
int Bright(int r, int c, int ch) { return 192 + (r * 5 + c * 3 + ch * 11) % 64; }
int All64(int, int, int) { return 64; }
int All63(int, int, int) { return 63; }
// The five pixels of the worked example among bytes that must not matter.
int Worked(int r, int c, int ch) {
  static const int bgr[3][3] = {{20, 150, 240}, {60, 150, 240}, {100, 150, 240}};
  if ((r == 0 && c < 3) || (r == 1 && c < 2)) return bgr[c][ch];
  return (r * 31 + c * 17 + ch * 5) % 256;
}
int BottomRowLit(int r, int, int) { return r == 0 ? 255 : 0; }  // the first stored row is the bottom one
int LeftColumnLit(int, int c, int) { return c == 0 ? 255 : 0; }

// The index expected at stored row k, column j of the cell, -1 for any.
int Zero(int, int) { return 0; }
int White(int, int) { return 215; }
int Grey43(int, int) { return 43; }
int Pattern63(int k, int j) { return k > 0 ? -1 : j % 4 == 0 ? 0 : 43; }
int WorkedOut(int k, int j) {
  static const int first[3] = {198, 199, 206}, second[2] = {204, 205};
  if (k == 0 && j < 3) return first[j];
  if (k == 1 && j < 2) return second[j];
  return -1;
}
int BottomRowWhite(int k, int) { return k == 0 ? 215 : 0; }
int LeftColumnWhite(int, int j) { return j == 0 ? 215 : 0; }

TEST(BmpInstall, ReducesPicturesToCubeIndices) {
  struct Case {
    const char* what;
    int (*picture)(int, int, int);
    int (*expected)(int, int);
  } cases[] = {
      {"all bytes 0", Dark, Zero},
      {"all bytes below 32: v never exceeds 63", Below32, Zero},
      {"all bytes 192 or more", Bright, White},
      {"all bytes 64: no remainder ever passed on", All64, Grey43},
      {"all bytes 63: carries 12, 4, 1, 0 repeat", All63, Pattern63},
      {"the worked example's five pixels", Worked, WorkedOut},
      {"the picture's first stored row is the cell's first", BottomRowLit, BottomRowWhite},
      {"the picture's left column is the cell's left column", LeftColumnLit, LeftColumnWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string sheet = PatternedSheet(dir);
    WriteFile(dir / "P.BMP", CatalogImage(c.picture));
    Install r = Paint(sheet, dir / "P.BMP", 6);
    ASSERT_EQ(r.result, 1);
    std::string f = ReadFile(sheet);
    int wrong = 0;
    for (int k = 0; k < 96; ++k)
      for (int j = 0; j < 128; ++j) {
        int want = c.expected(k, j);
        int got = static_cast<unsigned char>(f[CellByte(6, k, j)]);
        if (want >= 0 && got != want && ++wrong <= 5)
          ADD_FAILURE() << "row " << k << " column " << j << ": " << got << ", not " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// The diffusion rules read literally: 16-bit carries, cells added into as
// 8-bit values, the two halves of the error block swapped each row. ReduceColours
// writes each cell once instead; on any picture the indices must be the same,
// and the other 384 bytes of each 512-byte row of the span untouched.
void LiteralReduction(const unsigned char* picture, unsigned char* span) {
  unsigned char block[792] = {};
  unsigned char *cur = block, *next = block + 396;
  for (int iy = 96; iy >= 1; --iy, span += 384) {
    int16_t carry[3] = {0, 0, 0};  // blue, green, red
    std::swap(cur, next);
    std::fill(next, next + 396, 0);
    for (int ix = 128; ix >= 1; --ix, picture += 3) {
      int level[3];
      for (int ch = 0; ch < 3; ++ch) {
        unsigned char* e = cur + 132 * (2 - ch);  // each half holds red, green, blue
        unsigned char* n = next + 132 * (2 - ch);
        int16_t v = static_cast<int16_t>(picture[ch] + carry[ch] + e[ix + 1]);
        int16_t rem = v % 32;
        carry[ch] = static_cast<int16_t>((3 * rem + 4) / 8);
        n[ix + 1] = static_cast<unsigned char>(n[ix + 1] + carry[ch]);
        n[ix + 2] = static_cast<unsigned char>(n[ix + 2] + rem - 2 * carry[ch]);
        level[ch] = std::clamp(v / 32 - 1, 0, 5);
      }
      *span++ = static_cast<unsigned char>(level[2] * 36 + level[1] * 6 + level[0]);
    }
  }
}

TEST(ReduceColours, EqualsTheLiteralRulesOnRandomPictures) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Pictures from flat noise to narrow bands, so every remainder comes up.
    int lo = round % 5 * 50, width = round < 10 ? 256 : 24;
    std::vector<unsigned char> picture(kPictureBuffer), span(kSpanBuffer, 0xAB), want(kSpanBuffer, 0xAB);
    std::vector<unsigned char> errrows(kErrorRows, 0x5A);  // it must clear them itself
    for (int i = 0; i < 36864; ++i) picture[i] = static_cast<unsigned char>(std::min(255, lo + int(rng() % width)));
    ReduceColours(picture.data(), span.data(), errrows.data());
    LiteralReduction(picture.data(), want.data());
    ASSERT_TRUE(span == want);
  }
}

// ---- Geometry ---------------------------------------------------------------

// Every slot's span begins where it must; the cell's bytes are painted and
// every other byte of the file, the neighbours inside the span included, is
// as it was.
TEST(BmpInstall, PaintsOnlyTheSlotsCell) {
  const std::size_t begins[16] = {148534, 148662, 148790, 148918, 99382, 99510, 99638, 99766,
                                  50230,  50358,  50486,  50614,  1078,  1206,  1334,  1462};
  TempDir dir;
  WriteFile(dir / "P.BMP", CatalogImage(Bright));
  for (int slot = 1; slot <= 16; ++slot) {
    SCOPED_TRACE(slot);
    std::string sheet = PatternedSheet(dir);
    std::string before = ReadFile(sheet);
    ASSERT_EQ(CellByte(slot, 0, 0), begins[slot - 1]);
    Install r = Paint(sheet, dir / "P.BMP", static_cast<int16_t>(slot));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.out, Progress(dir / "P.BMP", sheet, slot));
    std::string after = ReadFile(sheet);
    ASSERT_EQ(after.size(), before.size());
    int wrong = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      char want = InCell(i, slot) ? static_cast<char>(215) : before[i];
      if (after[i] != want && ++wrong <= 5) ADD_FAILURE() << "byte " << i;
    }
    EXPECT_EQ(wrong, 0);
  }
  // The span of slot 4 ends at the file's last byte.
  EXPECT_EQ(CellByte(4, 95, 127), 197685u);
}

// Both files may have a longer information header: the sheet's pixels then
// begin after its palette at 138 + 1024, the picture's pixels at 138.
std::string WithLongInfoHeader(std::string f, char filler) {
  f.insert(54, std::string(84, filler));
  for (int i = 0; i < 4; ++i) f[14 + i] = static_cast<char>(i == 0 ? 124 : 0);
  return f;
}

TEST(BmpInstall, TakesTheHeaderSizeFromTheInformationHeader) {
  TempDir dir;
  std::string sheet = dir / "U1.BMP";
  WriteFile(dir / "P.BMP", CatalogImage(Worked));
  CreateBMP(sheet, 512, 384, 8);
  ASSERT_EQ(Paint(sheet, dir / "P.BMP", 16).result, 1);
  const std::string usual = ReadFile(sheet);

  // A 124-byte sheet header: the same bytes, 84 further on.
  CreateBMP(sheet, 512, 384, 8);
  WriteFile(sheet, WithLongInfoHeader(ReadFile(sheet), '\0'));
  std::string before = ReadFile(sheet);
  ASSERT_EQ(Paint(sheet, dir / "P.BMP", 16).result, 1);
  std::string after = ReadFile(sheet);
  ASSERT_EQ(after.size(), usual.size() + 84);
  for (std::size_t i = 0; i < after.size(); ++i) {
    bool cell = InCell(i, 16, 138 + 1024);
    ASSERT_EQ(after[i], cell ? usual[i - 84] : before[i]) << "byte " << i;
  }

  // A 124-byte picture header, its extra bytes far from pixel values.
  CreateBMP(sheet, 512, 384, 8);
  WriteFile(dir / "P124.BMP", WithLongInfoHeader(CatalogImage(Worked), static_cast<char>(0xEE)));
  ASSERT_EQ(Paint(sheet, dir / "P124.BMP", 16).result, 1);
  EXPECT_TRUE(ReadFile(sheet) == usual);
}

// ---- Failures ---------------------------------------------------------------

// Steps that need a child process: a sheet the user can read but not open
// for update, and a write that fails.
enum class Where { kHere, kCannotUpdate, kWriteFails };

int InstallIn(Where how, const std::string& dst, const std::string& src, int16_t slot) {
  if (how == Where::kCannotUpdate) {
    // The sheet is read-only (0444). As root that alone would not stop the
    // update, so the child drops its privileges to nobody (65534) first.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
  }
  if (how == Where::kWriteFails) {
    // Writes past 100,000 bytes fail (EFBIG, SIGXFSZ ignored); slot 1's span
    // begins at 148,534, so its write fails whole and nothing is written.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
  }
  return BmpInstall(dst, src, slot);
}

TEST(BmpInstall, FailuresLeaveTheSheetUnchanged) {
  struct Case {
    const char* what;
    void (*prepare)(const std::string& dst, const std::string& src);
    int16_t slot;
    Where how;
    int result;
    const char* message;  // with dst or src filled in, or nullptr for none
    const char* names;    // "dst", "src" or "" for the format messages
  };
  static const std::string picture = CatalogImage(Worked);
  const Case cases[] = {
      {"painted", [](auto& dst, auto& src) { CreateBMP(dst, 512, 384, 8); WriteFile(src, picture); },
       1, Where::kHere, 1, nullptr, ""},
      {"no sheet", [](auto&, auto& src) { WriteFile(src, picture); }, 1, Where::kHere, 0, text::kSheetUnreadable.utf8,
       "dst"},
      {"sheet at 24 bits", [](auto& dst, auto& src) { CreateBMP(dst, 512, 384, 24); WriteFile(src, picture); },
       1, Where::kHere, 0, text::kSheetFormat.utf8, ""},
      {"sheet one byte short of slot 4's span",
       [](auto& dst, auto& src) {
         CreateBMP(dst, 512, 384, 8);
         WriteFile(dst, ReadFile(dst).substr(0, 197685));
         WriteFile(src, picture);
       },
       4, Where::kHere, 0, text::kSheetUnreadable.utf8, "dst"},
      {"no picture", [](auto& dst, auto&) { CreateBMP(dst, 512, 384, 8); }, 1, Where::kHere, 0,
       text::kImageUnreadable.utf8, "src"},
      {"picture of 96 x 128",
       [](auto& dst, auto& src) { CreateBMP(dst, 512, 384, 8); WriteFile(src, Bmp24(96, 128, picture.substr(54))); },
       1, Where::kHere, 0, text::kImageFormat.utf8, ""},
      {"picture one byte short",
       [](auto& dst, auto& src) { CreateBMP(dst, 512, 384, 8); WriteFile(src, picture.substr(0, picture.size() - 1)); },
       1, Where::kHere, 0, text::kImageUnreadable.utf8, "src"},
      {"picture whose header size makes the offset negative",
       [](auto& dst, auto& src) {
         CreateBMP(dst, 512, 384, 8);
         WriteFile(src, WithBmpField(picture, kBiSize, 0xFFFFFFF0));  // 14 + biSize = -2
       },
       1, Where::kHere, 0, text::kImageUnreadable.utf8, "src"},
      {"slot 0", [](auto& dst, auto& src) { CreateBMP(dst, 512, 384, 8); WriteFile(src, picture); },
       0, Where::kHere, 0, text::kSheetUnwritable.utf8, "dst"},
      {"slot 17", [](auto& dst, auto& src) { CreateBMP(dst, 512, 384, 8); WriteFile(src, picture); },
       17, Where::kHere, 0, text::kSheetUnwritable.utf8, "dst"},
      {"sheet readable but not writable",
       [](auto& dst, auto& src) {
         CreateBMP(dst, 512, 384, 8);
         chmod(dst.c_str(), 0444);
         WriteFile(src, picture);
       },
       1, Where::kCannotUpdate, 0, text::kSheetUnwritable.utf8, "dst"},
      {"the write fails", [](auto& dst, auto& src) { CreateBMP(dst, 512, 384, 8); WriteFile(src, picture); },
       1, Where::kWriteFails, 0, text::kSheetUnwritable.utf8, "dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    chmod(dir.path().c_str(), 0755);  // for the child that runs as nobody
    std::string dst = dir / "U1.BMP", src = dir / "P.BMP";
    c.prepare(dst, src);
    std::string before = ReadFile(dst);
    bool existed = Exists(dst);
    RunResult r;
    if (c.how == Where::kHere) {
      Install here = Paint(dst, src, c.slot);
      r = {here.result, here.out, ""};
    } else {
      r = InChild([&] { return InstallIn(c.how, dst, src, c.slot); });
    }
    std::string expected = Progress(src, dst, c.slot);
    if (c.message && std::string(c.message) == text::kSheetFormat.utf8) expected += Said(c.message, 512, 384, 8);
    else if (c.message && std::string(c.message) == text::kImageFormat.utf8) expected += Said(c.message, 128, 96, 24);
    else if (c.message) expected += Said(c.message, (std::string(c.names) == "dst" ? dst : src).c_str());
    EXPECT_EQ(r.status, c.result);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(Exists(dst), existed);
    if (c.result == 0) EXPECT_TRUE(ReadFile(dst) == before) << "the sheet changed";
    else EXPECT_FALSE(ReadFile(dst) == before) << "nothing was painted";
  }
}

// ---- An independent decoder reads the painted sheet -------------------------

int Gradient(int r, int c, int ch) { return ch == 0 ? r * 255 / 95 : ch == 1 ? c * 2 : (r + c) % 256; }
int Stripes(int r, int c, int ch) { return ((r / 8 + c / 16 + ch) % 3) * 120; }
int TopHalfWhite(int r, int, int) { return r >= 48 ? 255 : 0; }  // stored rows 48 on are the top half

TEST(DecoderReadsOurFiles, PaintedSheetShowsTheCubeColoursUpright) {
  Decoder d = FindDecoder();
  ASSERT_FALSE(d.convert.empty()) << "ImageMagick is not installed (apt-get install imagemagick)";
  TempDir dir;
  std::string sheet = dir / "U1.BMP";
  CreateBMP(sheet, 512, 384, 8);
  const struct {
    int16_t slot;
    int (*picture)(int, int, int);
  } paints[] = {{1, TopHalfWhite}, {6, Gradient}, {11, Stripes}, {16, Worked}, {4, Bright}};
  for (const auto& p : paints) {
    WriteFile(dir / "P.BMP", CatalogImage(p.picture));
    ASSERT_EQ(Paint(sheet, dir / "P.BMP", p.slot).result, 1);
  }
  std::string f = ReadFile(sheet);
  Decoded got = Decode(d, sheet);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.geometry, "512 384 PseudoClass");
  ASSERT_EQ(got.rgb.size(), 512u * 384 * 3);
  int wrong = 0;
  for (int row = 0; row < 384; ++row)  // the decoder gives the top row first
    for (int col = 0; col < 512; ++col) {
      int i = static_cast<unsigned char>(f[kPixels + (383 - row) * 512 + col]);
      std::string rgb = {static_cast<char>(51 * (i / 36)), static_cast<char>(51 * (i / 6 % 6)),
                         static_cast<char>(51 * (i % 6))};
      if (got.rgb.substr((row * 512 + col) * 3, 3) != rgb && ++wrong <= 5)
        ADD_FAILURE() << "row " << row << " column " << col << " index " << i;
    }
  EXPECT_EQ(wrong, 0);
  // Slot 1 is the top-left cell as shown, its picture upright: white above, black below.
  auto Shown = [&](int row, int col) { return Hex(got.rgb.substr((row * 512 + col) * 3, 3)); };
  EXPECT_EQ(Shown(0, 0), "FF FF FF");
  EXPECT_EQ(Shown(47, 127), "FF FF FF");
  EXPECT_EQ(Shown(48, 0), "00 00 00");
  EXPECT_EQ(Shown(95, 127), "00 00 00");
  EXPECT_EQ(Shown(0, 128), "00 00 00");  // slot 2 was never painted
}

}  // namespace
