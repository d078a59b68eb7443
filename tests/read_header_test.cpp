// The header test of bitmaps: which headers pass, and the offset returned.
#include <gtest/gtest.h>

#include <string>

#include "bmp.h"
#include "host.h"
#include "support.h"

using namespace testing_support;

namespace {

// The defaults describe a header that passes the 128 x 96, 24-bit check, so each case sets only
// the fields it is about.
struct Header {
  const char* what;
  std::string type = "BM";
  // 54 header bytes plus 128 * 96 * 3 pixel bytes.
  uint32_t filesize = 36918;
  uint32_t bisize = 40;
  uint32_t width = 128;
  uint32_t height = 96;
  uint16_t planes = 1;
  uint16_t bitcount = 24;
  uint32_t compression = 0;
  std::size_t length = 54;  // bytes of the header that reach the file
  // 14 plus bisize, cut to a signed 16-bit value: 14 + 40 = 54, 14 + 65522 = 65536 gives 0, and 14
  // + 0xFFFFFFF0 = 0xFFFFFFFE gives -2. A 0 is also the result for a refused header.
  int16_t expected = 54;
};

std::string Bytes(const Header& h) {
  BmpValues v{};  // the fields after biCompression stay 0
  // The first letter goes in the low byte, so "BM" becomes 0x4D42.
  v[kBfType] = static_cast<unsigned char>(h.type[0]) | static_cast<unsigned char>(h.type[1]) << 8;
  v[kBfSize] = h.filesize;
  // Stays the same when bisize changes; the case that expects 138 thus shows that the offset comes
  // from biSize and not from this field.
  v[kBfOffBits] = kBmpHeaderBytes;
  v[kBiSize] = h.bisize;
  v[kBiWidth] = h.width;
  v[kBiHeight] = h.height;
  v[kBiPlanes] = h.planes;
  v[kBiBitCount] = h.bitcount;
  v[kBiCompression] = h.compression;
  // The compression field takes bytes 30 to 33, so a length of 34 just holds it and 33 loses its
  // last byte.
  return BmpHeader(v).substr(0, h.length);
}

Header H(const char* what) { return Header{what}; }

TEST(ReadHeader, TableOf24BitHeaders) {
  std::vector<Header> cases;
  cases.push_back(H("the usual header"));
  { Header h = H("124-byte information header"); h.bisize = 124; h.expected = 138; cases.push_back(h); }
  { Header h = H("not BM, planes 0, wrong file size"); h.type = "XY"; h.planes = 0; h.filesize = 7; cases.push_back(h); }
  { Header h = H("width 65664 matches only in its low 16 bits"); h.width = 65664; h.expected = 0; cases.push_back(h); }
  { Header h = H("top-down, height -96"); h.height = static_cast<uint32_t>(-96); h.expected = 0; cases.push_back(h); }
  { Header h = H("96 x 128"); h.width = 96; h.height = 128; h.expected = 0; cases.push_back(h); }
  { Header h = H("8 bits"); h.bitcount = 8; h.expected = 0; cases.push_back(h); }
  { Header h = H("32 bits"); h.bitcount = 32; h.expected = 0; cases.push_back(h); }
  { Header h = H("run-length compression"); h.compression = 1; h.expected = 0; cases.push_back(h); }
  { Header h = H("33 bytes, ends inside the compression field"); h.length = 33; h.expected = 0; cases.push_back(h); }
  { Header h = H("34 bytes, all tested fields present"); h.length = 34; cases.push_back(h); }
  { Header h = H("empty file"); h.length = 0; h.expected = 0; cases.push_back(h); }
  { Header h = H("biSize 0: the offset is 14"); h.bisize = 0; h.expected = 14; cases.push_back(h); }
  { Header h = H("biSize 65522 wraps the offset to 0"); h.bisize = 65522; h.expected = 0; cases.push_back(h); }
  { Header h = H("biSize 0xFFFFFFF0 wraps to -2"); h.bisize = 0xFFFFFFF0; h.expected = -2; cases.push_back(h); }
  TempDir dir;
  for (const Header& h : cases) {
    WriteFile(dir / "h.bmp", Bytes(h));
    HostFile* fp = HostOpen(dir / "h.bmp", HostMode::kBinary);
    // Ends the whole test, as a null handle must not reach ReadHeader; the EXPECT below lets the
    // remaining cases run.
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadHeader(fp, 128, 96, 24), h.expected) << h.what;
    HostClose(fp);
  }
}

TEST(ReadHeader, CatalogListSheetHeader) {
  Header h = H("512 x 384 at 8 bits");
  // filesize keeps its 24-bit default, which does no harm because a wrong size passes.
  h.width = 512;
  h.height = 384;
  h.bitcount = 8;
  TempDir dir;
  WriteFile(dir / "s.bmp", Bytes(h));
  HostFile* fp = HostOpen(dir / "s.bmp", HostMode::kBinary);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(ReadHeader(fp, 512, 384, 8), 54);
  EXPECT_EQ(ReadHeader(fp, 512, 384, 24), 0);  // it seeks back to the start each time
  // A refusal leaves the handle usable for another try.
  EXPECT_EQ(ReadHeader(fp, 512, 384, 8), 54);
  HostClose(fp);
}

}  // namespace
