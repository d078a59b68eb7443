// Fuzz target: any bytes as the shape file of a part. Copies it with
// SufInstall to a new path and over an existing file, and checks the copies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "suf.h"

using namespace fuzz_support;

namespace {

// What any copy must look like: one of the two header lines, then text as
// written in text mode: a CR only before an LF, no 0x1A byte (it ends the
// text on reading), and never more bytes than the source gives (each LF
// of it at most doubled, the first line replaced).
void CheckCopy(const std::string& copy, const std::string& src) {
  const std::string plain = "obj suf U101\r\n", open = "obj suf U101 {\r\n";
  std::size_t header = copy.compare(0, open.size(), open) == 0    ? open.size()
                       : copy.compare(0, plain.size(), plain) == 0 ? plain.size()
                                                                    : 0;
  FUZZ_CHECK(header > 0);
  for (std::size_t i = header; i < copy.size(); ++i) {
    FUZZ_CHECK(copy[i] != '\x1A');
    if (copy[i] == '\r') FUZZ_CHECK(i + 1 < copy.size() && copy[i + 1] == '\n');
    if (copy[i] == '\n') FUZZ_CHECK(copy[i - 1] == '\r');
  }
  FUZZ_CHECK(copy.size() <= header + 2 * src.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string src = Path("PART.SUF"), dst = Path("U101.SUF");
  WriteBytes(src, input);

  // 1. A new file.
  RemoveFiles({"U101.SUF", "U101.TMP"});
  FUZZ_CHECK(SufInstall(dst, src, "U101") == 1);
  const std::string first = ReadBytes(dst);
  CheckCopy(first, input);
  FUZZ_CHECK(!FileExists(Path("U101.TMP")));

  // 2. Over an existing file longer than any copy: replaced whole, the same
  //    bytes as the first copy.
  WriteBytes(dst, std::string(2 * size + 64, 'x'));
  FUZZ_CHECK(SufInstall(dst, src, "U101") == 1);
  FUZZ_CHECK(ReadBytes(dst) == first);
  FUZZ_CHECK(!FileExists(Path("U101.TMP")));

  // 3. The source itself unchanged by both.
  FUZZ_CHECK(ReadBytes(src) == input);
  return 0;
}
