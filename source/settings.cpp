// The settings file KEMUL1.INI: trimming, key lookup and the menu update.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"
#include "lombarix.h"
#include "texts.h"

// Bytes 1 to 32 are blank; Shift-JIS bytes (0x40 and up) never are.
static int IsBlank(unsigned char b) { return b >= 1 && b <= 32; }

char* chop(char* buf) {
  char* p = buf;
  while (IsBlank(static_cast<unsigned char>(*p))) ++p;
  std::size_t n = std::strlen(p);
  while (n > 0 && IsBlank(static_cast<unsigned char>(p[n - 1]))) p[--n] = '\0';
  return p;
}

// What one piece of a settings file says, read as chop reads it, then as a
// section line "[name]" or a key line "key=value" (key and value trimmed in
// turn), on spans of the piece instead of a copy.
struct PieceLine {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  const char* name = nullptr;  // the section's name, or the key
  std::size_t namelength = 0;
  const char* value = nullptr;
  std::size_t valuelength = 0;

  bool Names(const char* s, std::size_t n) const { return namelength == n && std::memcmp(name, s, n) == 0; }
};

// Reads the piece of n bytes at s; with `nul`, it ends at its first NUL byte
// (as a C string would). With `keys` false a key line is not taken apart
// and counts as other.
static PieceLine ReadPiece(const char* s, std::size_t n, bool nul, bool keys) {
  PieceLine line;
  const char* end = nul ? static_cast<const char*>(std::memchr(s, '\0', n)) : nullptr;
  if (!end) end = s + n;
  while (s < end && IsBlank(static_cast<unsigned char>(*s))) ++s;
  while (end > s && IsBlank(static_cast<unsigned char>(end[-1]))) --end;
  const std::size_t length = static_cast<std::size_t>(end - s);
  if (length >= 2 && s[0] == '[' && end[-1] == ']') {
    line.kind = PieceLine::kSection;
    line.name = s + 1;
    line.namelength = length - 2;
    return line;
  }
  const char* equals = keys ? static_cast<const char*>(std::memchr(s, '=', length)) : nullptr;
  if (!equals) return line;
  const char* keyend = equals;
  while (keyend > s && IsBlank(static_cast<unsigned char>(keyend[-1]))) --keyend;
  const char* value = equals + 1;
  while (value < end && IsBlank(static_cast<unsigned char>(*value))) ++value;
  line.kind = PieceLine::kKey;
  line.name = s;
  line.namelength = static_cast<std::size_t>(keyend - s);
  line.value = value;
  line.valuelength = static_cast<std::size_t>(end - value);
  return line;
}

// ---- Key lookup --------------------------------------------------------------
//
// A lookup finds what a scan of the file finds, piece by piece, in the
// pieces a text stream hands out (HostReadLine: CR bytes dropped, at most
// 255 bytes a piece, up to and including its LF, the text ending at a 0x1A
// byte): the first key line of that key while the last section line names
// the section. The scan stops there. A read error ends the pieces as the end
// of the file would.
//
// The suite's lock keeps the file as it is for the whole run, so its first
// block is kept once read: the lookups of a run find their keys in it but
// the last entry of a long menu, and a settings file of usual size is read
// once in all, a long one about once. Nothing the size of the file is held.

namespace {

constexpr std::size_t kBlock = 16384;

struct FirstBlock {
  std::string file;  // the settings file whose first block this is; "" for none
  char bytes[kBlock];
  std::size_t length = 0;
  bool whole = false;  // the block holds the whole file (or all of it that could be read)
};

FirstBlock& Kept() {
  static FirstBlock kept;
  return kept;
}

// One lookup walking the pieces of the file, block by block.
struct Lookup {
  Lookup(const char* s, const char* k, std::string* v)
      : section(s), sectionlength(std::strlen(s)), key(k), keylength(std::strlen(k)), value(v) {}
  const char* section;
  std::size_t sectionlength;
  const char* key;
  std::size_t keylength;
  std::string* value;
  bool secflag = false;  // the last section line named the section
  char piece[255];
  std::size_t n = 0;     // bytes of the piece carried over from the last block
  bool ended = false;    // a 0x1A byte ended the text
};

// Looks at one piece of n bytes (see ReadPiece). 1 when it is the key line
// sought, its value then in place.
int Visit(Lookup& l, const char* s, std::size_t n, bool nul) {
  const PieceLine line = ReadPiece(s, n, nul, l.secflag);
  if (line.kind == PieceLine::kSection) l.secflag = line.Names(l.section, l.sectionlength);
  if (line.kind != PieceLine::kKey || !line.Names(l.key, l.keylength)) return 0;
  l.value->assign(line.value, line.valuelength);
  return 1;
}

// Hands the pieces that end in this block of `got` bytes to Visit; a piece
// that the block leaves open waits in l.piece for the next block. 1 as
// soon as the key line sought is found.
int Feed(Lookup& l, const char* block, std::size_t got) {
  const char* p = block;
  const char* end = block + got;
  const char* lf = nullptr;  // the next LF of the block, found ahead
  // Most blocks hold neither a NUL nor a 0x1A: then no line is searched for them.
  const bool nul = std::memchr(block, '\0', got) != nullptr;
  const bool sub = std::memchr(block, '\x1A', got) != nullptr;
  while (p < end && !l.ended) {
    if (l.n == sizeof l.piece) {  // a full piece ends here, line end or not
      l.n = 0;
      if (Visit(l, l.piece, sizeof l.piece, true)) return 1;
    }
    // The common line, whole in the block and ending in CR LF or LF, with
    // no other CR and no 0x1A: its bytes are the piece as they stand (the
    // CR before the LF is a blank that Visit trims with the LF).
    if (l.n == 0) {
      if (lf == nullptr || lf < p) lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!lf) lf = end;
      const char* last = lf < end && lf > p && lf[-1] == '\r' ? lf - 1 : lf;
      if (lf < end && last - p < static_cast<std::ptrdiff_t>(sizeof l.piece) &&
          !std::memchr(p, '\r', static_cast<std::size_t>(last - p)) &&
          !(sub && std::memchr(p, '\x1A', static_cast<std::size_t>(last - p)))) {
        const char* line = p;
        p = lf + 1;
        if (Visit(l, line, static_cast<std::size_t>(p - line), nul)) return 1;
        continue;
      }
    }
    // Otherwise the run of plain bytes up to the first LF, CR or 0x1A,
    // within what the piece can still take.
    std::size_t take = std::min(static_cast<std::size_t>(end - p), sizeof l.piece - l.n);
    const char* linefeed = static_cast<const char*>(std::memchr(p, '\n', take));
    const char* stop = linefeed ? linefeed : p + take;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    if (cr) stop = cr;
    const char* eof = static_cast<const char*>(std::memchr(p, '\x1A', static_cast<std::size_t>(stop - p)));
    if (eof) stop = eof;
    std::memcpy(l.piece + l.n, p, static_cast<std::size_t>(stop - p));
    l.n += static_cast<std::size_t>(stop - p);
    p = stop;
    if (eof) {
      l.ended = true;  // the text ends at the 0x1A byte
    } else if (cr) {
      ++p;  // dropped
    } else if (linefeed) {
      l.piece[l.n++] = '\n';
      ++p;
      const std::size_t piecelength = l.n;
      l.n = 0;
      if (Visit(l, l.piece, piecelength, true)) return 1;
    }
  }
  return 0;
}

// Reads up to kBlock bytes of fp into block; 0 at the end or on a read error.
std::size_t ReadBlock(HostFile* fp, char* block) { return HostError(fp) ? 0 : HostRead(fp, block, kBlock); }

// Keeps the first block of `file`. 0 when the file cannot be opened.
int KeepFirstBlock(const std::string& file) {
  FirstBlock& kept = Kept();
  ForgetProfile();
  HostFile* fp = HostOpen(file, "rb");
  if (!fp) return 0;
  kept.length = ReadBlock(fp, kept.bytes);
  kept.whole = kept.length < kBlock || HostError(fp) || HostSize(fp) == static_cast<long>(kept.length);
  HostClose(fp);
  kept.file = file;
  return 1;
}

// Walks the file's pieces for l: the kept first block, then the rest of the
// file as far as needed. 1 when the key line was found.
int Scan(Lookup& l, const std::string& file) {
  const FirstBlock& kept = Kept();
  if (Feed(l, kept.bytes, kept.length)) return 1;
  if (!kept.whole && !l.ended) {
    HostFile* fp = HostOpen(file, "rb");
    if (fp && HostSeek(fp, static_cast<long>(kBlock))) {
      char block[kBlock];
      for (std::size_t got; !l.ended && (got = ReadBlock(fp, block)) > 0;) {
        if (Feed(l, block, got)) {
          HostClose(fp);
          return 1;
        }
      }
    }
    if (fp) HostClose(fp);
  }
  return l.n > 0 && Visit(l, l.piece, l.n, true);  // the last line had no line end, or a 0x1A ended it
}

}  // namespace

void ForgetProfile() {
  Kept().file.clear();
  Kept().length = 0;
}

int GetProfile(std::string& str, const std::string& file, const char* section, const char* key) {
  if (Kept().file.empty() || Kept().file != file) {
    if (!KeepFirstBlock(file)) {
      ConsoleFail(Sjis(text::kIniMissing), file.c_str());
      return 0;
    }
  }
  Lookup l(section, key, &str);
  if (Scan(l, file)) return 1;
  ConsolePrint(Sjis(text::kIniNoKey), file.c_str(), section, key);
  return 0;
}

// ---- Menu list update -------------------------------------------------------
//
// The settings file is the one file the suite cannot start without, so it is
// never written in place. The calling sequence, each step checked:
//   1. copy it, with the two changes, into a new KEMUL1.TMP (whatever stood
//      under that name is removed first, never written through) and commit
//      that file (flush, fsync, close; a failed sync is a failed write);
//   2. make a complete, committed copy of the settings as they are in a new
//      file of the tool's own and rename it over KEMUL1.BAK, so that the old
//      backup stays until the new one is whole;
//   3. rename KEMUL1.TMP over KEMUL1.INI in one step and sync the directory.
// A complete settings file stands under its name at every moment. The new
// files take the permission bits and group of the settings file, which is
// replaced even when it is read-only, as a rename replaces it. On any
// failure the message names the file concerned, KEMUL1.TMP is removed and
// KEMUL1.INI is left as it was; only a failed sync of the directory comes
// after the rename, and then the new settings stand, whole, yet unconfirmed.

// `filename` with the three characters from extpos replaced by ext.
static std::string WithExt(const std::string& filename, int16_t extpos, const char* ext) {
  std::size_t at = extpos < 0 ? 0 : static_cast<std::size_t>(extpos);
  return filename.substr(0, at) + ext;
}

// Copies the pieces of the settings file to the temporary file, with the
// count line and the new entry line. 1 when every write went well.
static int CopyUpdated(HostFile* infp, HostFile* outfp, int16_t itemcount, int16_t category) {
  char nkey[32], count[64], entry[128];
  const std::size_t nkeylength = static_cast<std::size_t>(std::snprintf(nkey, sizeof nkey, "Menu%d", itemcount - 1));
  std::snprintf(count, sizeof count, Sjis(text::kCountLine), itemcount);
  std::snprintf(entry, sizeof entry, Sjis(text::kEntryLine), itemcount, category, category, category,
                category);
  char buf[256];
  bool secflag = false;
  int owed = 0;      // new entries owed at the end of the physical line being read
  char last = '\n';  // the last byte written
  int n;
  while ((n = HostReadLine(infp, buf)) > 0) {
    const PieceLine line = ReadPiece(buf, static_cast<std::size_t>(n), true, secflag);  // buf stays as read
    if (line.kind == PieceLine::kSection) secflag = line.Names("RudirOdiverezi", 14);
    const bool key = line.kind == PieceLine::kKey;
    if (key && line.Names("MenuItems", 9)) {
      HostWriteText(outfp, count);
      last = '\n';
    } else {
      if (key && line.Names(nkey, nkeylength)) ++owed;
      HostWriteText(outfp, buf, static_cast<std::size_t>(n));
      last = buf[n - 1];
    }
    // A piece without a line end is not the whole line: the entry waits for its end.
    for (; owed > 0 && buf[n - 1] == '\n'; --owed) HostWriteText(outfp, entry);
    if (HostError(outfp)) return 0;
  }
  if (owed > 0 && last != '\n') HostWriteText(outfp, "\n", 1);  // the last line had no line end
  for (; owed > 0; --owed) HostWriteText(outfp, entry);
  return !HostError(outfp);
}

// Makes a complete, committed copy of `from`, byte for byte, in a new file
// that then takes the place of `to`. On a failure `to` stays as it was and
// the new file is gone. 1 on success.
static int CopyCommitted(const std::string& from, const std::string& to) {
  HostFile* in = HostOpen(from, "rb");
  if (!in) return 0;
  HostFile* out = HostCreateBeside(to, "wb", 0, from);
  if (!out) {
    HostClose(in);
    return 0;
  }
  char block[16384];  // as large as a stream's own buffer: read and written directly
  std::size_t n;
  while ((n = HostRead(in, block, sizeof block)) > 0 && HostWrite(out, block, n) == n) {}
  if (!HostClose(in) || HostError(out)) {
    HostDiscardBeside(out);
    return 0;
  }
  return HostCommitBeside(out);
}

// Prints `message` for `file` and removes the temporary file; the result 0.
static int Abandon(const char* message, const std::string& file, const std::string& tmp) {
  ConsoleFail(Sjis(message), file.c_str());
  HostRemove(tmp);
  return 0;
}

int IniUpdate(const std::string& inifile, int16_t itemcount, int16_t category) {
  ForgetProfile();  // the file is about to change: later lookups read it again
  std::string filename = inifile;
  int16_t extpos = static_cast<int16_t>(inifile.size() - 3);
  ConsolePrint(Sjis(text::kUpdateIni), inifile.c_str());
  HostFile* infp = HostOpen(inifile, "r");
  if (!infp) {
    ConsoleFail(Sjis(text::kIniUnreadable), inifile.c_str());
    return 0;
  }
  const std::string tmp = WithExt(filename, extpos, "TMP"), bak = WithExt(filename, extpos, "BAK");
  HostFile* outfp = HostCreateNamed(tmp, "w", inifile);
  if (!outfp) {
    ConsoleFail(Sjis(text::kIniUnwritable), tmp.c_str());
    HostClose(infp);
    return 0;
  }
  // 1. The new settings, complete and on the disk, in the temporary file.
  int written = CopyUpdated(infp, outfp, itemcount, category);
  int readok = HostClose(infp);  // a read error would cut the settings short
  if (!HostCommit(outfp)) written = 0;
  if (!readok) return Abandon(text::kIniUnreadable, inifile, tmp);
  if (!written) return Abandon(text::kIniUnwritable, tmp, tmp);
  // 2. The backup: a complete copy of the settings as they still are.
  if (!CopyCommitted(inifile, bak)) return Abandon(text::kIniUnwritable, bak, tmp);
  // 3. The new settings in place of the old ones, in one step.
  if (!HostReplace(tmp, inifile)) return Abandon(text::kIniUnwritable, inifile, tmp);
  return 1;
}
