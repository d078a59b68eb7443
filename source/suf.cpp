// The shape file copy: a part's .SUF file under a new object name.
//
// The copy is written to a new file of the tool's own beside its
// destination and put in its place only once it is complete on the disk, so
// the destination holds either what it held before or the whole copy, and a
// source that is the destination itself is read in full before it is
// replaced.
#include "suf.h"

#include <cstring>
#include <string>

#include "host.h"
#include "texts.h"

// Bytes 1 to 32 are blank; Shift-JIS bytes (0x40 and up) never are.
static int IsBlank(unsigned char b) { return b >= 1 && b <= 32; }

// Overwrites the trailing blank bytes of buf with zeros; the leading ones stay.
static void TrimEnd(char* buf) {
  std::size_t n = std::strlen(buf);
  while (n > 0 && IsBlank(static_cast<unsigned char>(buf[n - 1]))) buf[--n] = '\0';
}

// Writes the header line naming objname for first piece `buf` of the source:
// the form with "{" when the piece, its trailing blanks cut, ends in "{".
static void WriteHeader(HostNewFile& outfp, char* buf, const std::string& objname) {
  TrimEnd(buf);
  std::size_t i = std::strlen(buf);
  const Message<const char*> form = i > 0 && buf[i - 1] == '{' ? text::kHeaderOpen : text::kHeaderPlain;
  char line[300];
  FormatText(line, sizeof line, form, objname.c_str());
  HostWriteText(outfp, line, std::strlen(line));
}

int SufInstall(const std::string& dst, const std::string& src, const std::string& objname) {
  ConsolePrint(text::kCopySuf, src.c_str(), dst.c_str(), objname.c_str());
  // 1. The source must open; the copy is a new file beside dst, which, when
  //    it exists, must be a file the user may write.
  HostFile* infp = HostOpen(src, HostMode::kText);
  if (!infp) {
    ConsoleFail(text::kShapeFileUnreadable, src.c_str());
    return 0;
  }
  HostNewFile outfp = HostCreateBeside(dst, HostMode::kText, HostGuard::kWritable);
  if (!outfp) {
    ConsoleFail(text::kShapeFileUnwritable, dst.c_str());
    HostClose(infp);
    return 0;
  }
  // 2. The header line, then every later piece as read (NUL bytes and all).
  char buf[256];
  HostReadLine(infp, buf);
  WriteHeader(outfp, buf, objname);
  int n;
  while (!HostError(outfp) && (n = HostReadLine(infp, buf)) > 0)
    HostWriteText(outfp, buf, static_cast<std::size_t>(n));
  // 3. A read error would cut the copy short: the copy is dropped.
  if (!HostClose(infp)) {
    ConsoleFail(text::kShapeFileUnreadable, src.c_str());
    return 0;
  }
  // 4. The copy complete, handed to the run, which puts it in place of dst
  //    in one step once it is on the disk.
  if (!HostCommitBeside(outfp, text::kShapeFileUnwritable, dst)) {
    ConsoleFail(text::kShapeFileUnwritable, dst.c_str());
    return 0;
  }
  return 1;
}
