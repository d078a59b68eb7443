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

// Appends the header line naming objname for first piece `buf` of the source:
// the form with "{" when the piece, its trailing blanks cut, ends in "{".
static void WriteHeader(char* buf, const std::string& objname, std::string& out) {
  TrimEnd(buf);
  std::size_t i = std::strlen(buf);
  const Message<const char*> form = i > 0 && buf[i - 1] == '{' ? text::kHeaderOpen : text::kHeaderPlain;
  char line[300];
  FormatText(line, sizeof line, form, objname.c_str());
  out.append(line);
}

namespace {

// Sources up to this size are kept in memory by the first copy.
constexpr std::size_t kKeptSource = 64 * 1024;

// The text of the copy made last (LF line ends, as handed to the new file)
// with its source and object name: a run copies one source twice under one
// name (the shape and the simple shape), and the second copy is written
// from here instead of reading the source again (4 calls fewer: 0.3% less
// time for a new part and for a replacement, tmpfs, medians of 5,000
// paired runs, a shared machine). Kept only within a run, for the next copy
// alone: the run's new files wait for its commit, so nothing the run wrote
// stands in the source's place in between.
struct KeptCopy {
  std::string src, objname, text;
  bool whole = false;
};

KeptCopy& Kept() {
  static KeptCopy kept;
  return kept;
}

// Reads the source into the new file: the header line naming objname, then
// every later piece as read (NUL bytes and all), each also kept in `text`
// while it stays small. 1 when every read succeeded.
int CopySource(HostFile* infp, HostNewFile& outfp, const std::string& objname, std::string& text) {
  char buf[256];
  HostReadLine(infp, buf);
  WriteHeader(buf, objname, text);
  HostWriteText(outfp, text);
  int n;
  while (!HostError(outfp) && (n = HostReadLine(infp, buf)) > 0) {
    HostWriteText(outfp, buf, static_cast<std::size_t>(n));
    if (text.size() <= kKeptSource) text.append(buf, static_cast<std::size_t>(n));
  }
  return HostClose(infp);
}

}  // namespace

int SufInstall(const std::string& dst, const std::string& src, const std::string& objname) {
  ConsolePrint(text::kCopySuf, src.c_str(), dst.c_str(), objname.c_str());
  KeptCopy& kept = Kept();
  const bool again = kept.whole && HostInRun() && kept.src == src && kept.objname == objname;
  // 1. The source must open (unless its copy is kept from the last one);
  //    the copy is a new file beside dst, which, when it exists, must be a
  //    file the user may write.
  HostFile* infp = again ? nullptr : HostOpen(src, HostMode::kText);
  if (!again && !infp) {
    ConsoleFail(text::kShapeFileUnreadable, src.c_str());
    return 0;
  }
  HostNewFile outfp = HostCreateBeside(dst, HostMode::kText, HostGuard::kWritable);
  if (!outfp) {
    ConsoleFail(text::kShapeFileUnwritable, dst.c_str());
    if (infp) HostClose(infp);
    return 0;
  }
  // 2. The copy, from memory or from the source. 3. A read error would cut
  //    the copy short: the copy is dropped.
  if (again) {
    HostWriteText(outfp, kept.text);
    kept = KeptCopy();
  } else {
    kept = KeptCopy{src, objname, "", false};
    if (!CopySource(infp, outfp, objname, kept.text)) {
      ConsoleFail(text::kShapeFileUnreadable, src.c_str());
      return 0;
    }
  }
  // 4. The copy complete, handed to the run, which puts it in place of dst
  //    in one step once it is on the disk.
  if (!HostCommitBeside(outfp, text::kShapeFileUnwritable, dst)) {
    ConsoleFail(text::kShapeFileUnwritable, dst.c_str());
    return 0;
  }
  kept.whole = !again && HostInRun() && kept.text.size() <= kKeptSource;
  return 1;
}
