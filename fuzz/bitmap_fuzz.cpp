// Fuzz target: bytes as a catalog image, as a catalog list image (sheet),
// or as both. The first bytes of each file come from the input and the rest
// from a good file of its kind, so that a small input reaches every step of
// a placement; the files may also be cut short or lengthened.
//
// Per input: ReadHeader on the catalog image; CreateBMP of a blank sheet
// (unless the sheet is fuzzed); BmpInstall of the catalog image into it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp.h"
#include "catalog.h"
#include "fuzz_support.h"
#include "host.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t kSheetBytes = 197686;  // 512 x 384 at 8 bits with its palette
constexpr std::size_t kImageBytes = 36918;   // 128 x 96 at 24 bits

uint32_t Field(const std::string& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

void PutField(std::string& b, std::size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// A good catalog image: the usual 54-byte header, then a colour ramp.
std::string GoodImage() {
  std::string b(kImageBytes, '\0');
  b[0] = 'B';
  b[1] = 'M';
  PutField(b, 2, kImageBytes, 4);
  PutField(b, 10, 54, 4);
  PutField(b, 14, 40, 4);
  PutField(b, 18, 128, 4);
  PutField(b, 22, 96, 4);
  PutField(b, 26, 1, 2);
  PutField(b, 28, 24, 2);
  PutField(b, 34, 128 * 96 * 3, 4);
  for (std::size_t i = 54; i < b.size(); ++i) b[i] = static_cast<char>((i * 37 + i / 384 * 11) & 0xFF);
  return b;
}

const std::string& BlankSheet() {
  static const std::string sheet = [] {
    const std::string path = Path("BLANK.BMP");
    FUZZ_CHECK(CreateBMP(path, 512, 384, 8) == 1);
    return ReadBytes(path);
  }();
  return sheet;
}

// `head` in place of the first bytes of `good`, then cut or padded to `length`.
std::string Overlay(const std::vector<uint8_t>& head, const std::string& good, bool resize, std::size_t length) {
  std::string b(head.begin(), head.end());
  if (b.size() < good.size()) b += good.substr(b.size());
  if (resize) b.resize(length, '\0');
  return b;
}

int16_t HeaderOf(const std::string& path, int16_t x, int16_t y, int16_t ncol) {
  HostFile* fp = HostOpen(path, HostMode::kBinary);
  FUZZ_CHECK(fp != nullptr);
  int16_t offset = ReadHeader(fp, x, y, ncol);
  HostClose(fp);
  return offset;
}

// A header accepted for (x, y, ncol) has all of its tested fields in the file.
void CheckAccepted(const std::string& b, int16_t offset, int16_t x, int16_t y, int16_t ncol) {
  if (offset == 0) return;
  FUZZ_CHECK(b.size() >= 34);
  FUZZ_CHECK(Field(b, 18, 4) == static_cast<uint32_t>(x) && Field(b, 22, 4) == static_cast<uint32_t>(y));
  FUZZ_CHECK(Field(b, 28, 2) == static_cast<uint32_t>(ncol) && Field(b, 30, 4) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  BlankSheet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  const bool fuzz_image = flags & 1, fuzz_sheet = flags & 2, resize_image = flags & 4, resize_sheet = flags & 8;
  const int16_t position = in.ConsumeIntegralInRange<int16_t>(0, 17);  // 0 and 17 lie outside the grid
  const std::size_t image_length = in.ConsumeIntegralInRange<std::size_t>(0, kImageBytes + 64);
  const std::size_t sheet_length = in.ConsumeIntegralInRange<std::size_t>(0, kSheetBytes + 64);
  std::vector<uint8_t> image_head, sheet_head;
  if (fuzz_image && fuzz_sheet) image_head = in.ConsumeBytes<uint8_t>(in.ConsumeIntegral<uint16_t>());
  if (fuzz_image && !fuzz_sheet) image_head = in.ConsumeRemainingBytes<uint8_t>();
  if (fuzz_sheet) sheet_head = in.ConsumeRemainingBytes<uint8_t>();

  // 1. The catalog image and its header test.
  const std::string image = Path("PART.BMP"), sheet = Path("U1.BMP");
  const std::string image_bytes = fuzz_image ? Overlay(image_head, GoodImage(), resize_image, image_length) : GoodImage();
  WriteBytes(image, image_bytes);
  CheckAccepted(image_bytes, HeaderOf(image, 128, 96, 24), 128, 96, 24);

  // 2. The sheet: a blank one made by the tool, or the fuzzed one.
  if (fuzz_sheet) {
    WriteBytes(sheet, Overlay(sheet_head, BlankSheet(), resize_sheet, sheet_length));
  } else {
    unlink(sheet.c_str());
    FUZZ_CHECK(CreateBMP(sheet, 512, 384, 8) == 1);
  }
  const std::string old_sheet = ReadBytes(sheet);
  const int16_t headersize = HeaderOf(sheet, 512, 384, 8);
  CheckAccepted(old_sheet, headersize, 512, 384, 8);

  // 3. The placement. It never changes the sheet's length; on failure it
  //    changes nothing, on success only the 96 rows of 128 bytes of the
  //    slot's cell, each byte then a cube palette index.
  const int result = BmpInstall(sheet, image, position);
  const std::string new_sheet = ReadBytes(sheet);
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(new_sheet.size() == old_sheet.size());
  if (!fuzz_image && !fuzz_sheet) FUZZ_CHECK(result == (position >= 1 && position <= 16));
  if (result == 0) {
    FUZZ_CHECK(new_sheet == old_sheet);
    return 0;
  }
  FUZZ_CHECK(position >= 1 && position <= 16);
  const uint32_t column = (position - 1) % 4, cellrow = (position - 1) / 4;
  const uint32_t pixels = static_cast<uint32_t>(static_cast<int32_t>(headersize)) + 1024;
  std::string expect_outside = old_sheet, got_outside = new_sheet;
  for (uint32_t row = 0; row < 96; ++row) {
    const uint32_t at = pixels + 512 * (96 * (3 - cellrow) + row) + 128 * column;
    FUZZ_CHECK(at + 128 <= new_sheet.size());
    for (uint32_t i = at; i < at + 128; ++i) {
      FUZZ_CHECK(static_cast<unsigned char>(new_sheet[i]) < 216);
      expect_outside[i] = got_outside[i] = 0;
    }
  }
  FUZZ_CHECK(got_outside == expect_outside);
  return 0;
}
