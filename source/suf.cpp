// The shape file copy: a part's .SUF file under a new object name.
//
// The copy is written beside its destination as <name>.TMP and renamed into
// place only once it is complete on the disk, so the destination holds
// either what it held before or the whole copy, and a source that is the
// destination itself is read in full before it is replaced.
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"
#include "lombarix.h"
#include "texts.h"

// Writes the header line naming objname for first piece `buf` of the source:
// the form with "{" when the piece, its trailing blanks cut, ends in "{".
static void WriteHeader(HostFile* outfp, char* buf, const std::string& objname) {
  chop(buf);  // only its effect on the end counts: the leading blanks stay
  std::size_t i = std::strlen(buf);
  const char* form = i > 0 && buf[i - 1] == '{' ? text::kHeaderOpen : text::kHeaderPlain;
  char line[300];
  std::snprintf(line, sizeof line, Sjis(form), objname.c_str());
  HostWriteText(outfp, line, std::strlen(line));
}

// Prints `message` for `file` and removes the temporary copy; the result 0.
static int Abandon(const char* message, const std::string& file, const std::string& tmp) {
  ConsolePrint(Sjis(message), file.c_str());
  HostRemove(tmp);
  return 0;
}

int SufInstall(const std::string& dst, const std::string& src, const std::string& objname) {
  ConsolePrint(Sjis(text::kCopySuf), src.c_str(), dst.c_str(), objname.c_str());
  HostFile* infp = HostOpen(src, "r");
  if (!infp) {
    ConsolePrint(Sjis(text::kShapeFileUnreadable), src.c_str());
    return 0;
  }
  const std::string tmp = dst.substr(0, dst.size() < 3 ? 0 : dst.size() - 3) + "TMP";
  HostFile* outfp = HostOpen(tmp, "w");
  if (!outfp) {
    ConsolePrint(Sjis(text::kShapeFileUnwritable), dst.c_str());
    HostClose(infp);
    return 0;
  }
  // 1. The header line, then every later piece as read (NUL bytes and all).
  char buf[256];
  HostReadLine(infp, buf);
  WriteHeader(outfp, buf, objname);
  int n;
  while (!HostError(outfp) && (n = HostReadLine(infp, buf)) > 0)
    HostWriteText(outfp, buf, static_cast<std::size_t>(n));
  int readok = !HostError(infp);  // a read error would cut the copy short
  HostClose(infp);
  // 2. The copy complete on the disk, then in place of dst in one step.
  int written = HostCommit(outfp);
  if (!readok) return Abandon(text::kShapeFileUnreadable, src, tmp);
  if (!written || !HostReplace(tmp, dst)) return Abandon(text::kShapeFileUnwritable, dst, tmp);
  return 1;
}
