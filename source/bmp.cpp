// Bitmap headers and blank catalog list images.
#include "bmp.h"

#include "host.h"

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

}  // namespace

int16_t ReadHeader(HostFile* fp, int16_t x, int16_t y, int16_t ncol) {
  if (!HostSeek(fp, 0)) return 0;
  inputshort(fp);  // bfType: not compared
  inputlong(fp);   // bfSize
  inputlong(fp);   // bfReserved1, bfReserved2
  inputlong(fp);   // bfOffBits: callers take the offset from biSize instead
  int16_t offset = static_cast<int16_t>(static_cast<uint16_t>(14 + inputlong(fp)));
  if (inputlong(fp) != static_cast<uint32_t>(static_cast<int32_t>(x))) return 0;
  if (inputlong(fp) != static_cast<uint32_t>(static_cast<int32_t>(y))) return 0;
  inputshort(fp);  // biPlanes
  if (inputshort(fp) != static_cast<uint16_t>(ncol)) return 0;
  if (inputlong(fp) != 0) return 0;
  return offset;
}
