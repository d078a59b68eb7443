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

// 1 when the trimmed line p reads "[...]"; the name between goes to `name`.
static int SectionLine(const char* p, std::string& name) {
  std::size_t n = std::strlen(p);
  if (n < 2 || p[0] != '[' || p[n - 1] != ']') return 0;
  name.assign(p + 1, n - 2);
  return 1;
}

// Splits the trimmed line p at its first "=": returns the key, trimmed at
// both ends, and points *value past the "="; nullptr for a line without "=".
static char* KeyLine(char* p, char** value) {
  char* q = std::strchr(p, '=');
  if (!q) return nullptr;
  *q = '\0';
  *value = q + 1;
  return chop(p);
}

// ---- Key lookup --------------------------------------------------------------
//
// A run asks for several keys of the same settings file, and the suite's lock
// keeps the file as it is for the whole run. So the file is read once, in the
// pieces a text stream hands out, and every lookup walks what those pieces
// said: each section line's name, each key line's key and value, in file
// order. Lookups find exactly what a scan of the file finds, piece by piece:
// the first key line of that key while the last section line names the
// section. A read error ends the pieces as the end of the file would.
//
// The pieces are kept as one string of records, at most two bytes a piece
// longer than the piece itself (names and values are parts of a 255-byte
// piece, so one byte holds each length):
//   'S' <length> <section name>
//   'K' <length> <key> <length> <value>

static std::string gProfileFile;     // the settings file read, empty when none
static std::string gProfileRecords;

void ForgetProfile() {
  gProfileFile.clear();
  std::string().swap(gProfileRecords);
}

// Adds the record of one piece of n bytes, read as chop, SectionLine and
// KeyLine read it, on spans instead of a copy: the piece ends at its first
// NUL, blanks go at both ends, then "[name]" is a section line and a line
// with "=" a key line, its key and value trimmed in turn.
static void AddPiece(const char* s, std::size_t n, bool nul = true) {
  const char* end = nul ? static_cast<const char*>(std::memchr(s, '\0', n)) : nullptr;
  if (!end) end = s + n;
  while (s < end && IsBlank(static_cast<unsigned char>(*s))) ++s;
  while (end > s && IsBlank(static_cast<unsigned char>(end[-1]))) --end;
  const std::size_t length = static_cast<std::size_t>(end - s);
  char record[2 + 255 + 1];
  if (length >= 2 && s[0] == '[' && end[-1] == ']') {
    record[0] = 'S';
    record[1] = static_cast<char>(length - 2);
    std::memcpy(record + 2, s + 1, length - 2);
    gProfileRecords.append(record, length);
    return;
  }
  const char* equals = static_cast<const char*>(std::memchr(s, '=', length));
  if (!equals) return;
  const char* keyend = equals;
  while (keyend > s && IsBlank(static_cast<unsigned char>(keyend[-1]))) --keyend;
  const char* value = equals + 1;
  while (value < end && IsBlank(static_cast<unsigned char>(*value))) ++value;
  const std::size_t keylength = static_cast<std::size_t>(keyend - s);
  const std::size_t valuelength = static_cast<std::size_t>(end - value);
  record[0] = 'K';
  record[1] = static_cast<char>(keylength);
  std::memcpy(record + 2, s, keylength);
  record[2 + keylength] = static_cast<char>(valuelength);
  std::memcpy(record + 3 + keylength, value, valuelength);
  gProfileRecords.append(record, 3 + keylength + valuelength);
}

// Reads the settings file into the records above, in the pieces a text
// stream hands out (HostReadLine): CR bytes dropped, at most 255 bytes a
// piece, up to and including its LF, the text ending at a 0x1A byte. The file
// is read in large blocks rather than a byte at a time; a read error ends it
// as the end of the file would. 0 when it cannot be opened.
static int ReadProfile(const std::string& file) {
  ForgetProfile();
  HostFile* fp = HostOpen(file, "rb");
  if (!fp) return 0;
  // The records take about the file's size: room for them at once spares
  // the copies and fresh pages of a string that grows by doubling.
  long size = HostSize(fp);
  if (size > 0 && size < (1L << 24)) gProfileRecords.reserve(static_cast<std::size_t>(size));
  char block[16384];
  char piece[255];
  std::size_t n = 0, got;  // n: bytes of the piece so far
  int ended = 0;
  while (!ended && (got = HostRead(fp, block, sizeof block)) > 0) {
    const char* p = block;
    const char* end = block + got;
    const char* lf = nullptr;  // the next LF of the block, found ahead
    // Most blocks hold neither a NUL nor a 0x1A: then no line is searched for them.
    const bool nul = std::memchr(block, '\0', got) != nullptr;
    const bool sub = std::memchr(block, '\x1A', got) != nullptr;
    while (p < end) {
      if (n == sizeof piece) {  // a full piece ends here, line end or not
        AddPiece(piece, n);
        n = 0;
      }
      // The common line, whole in the block and ending in CR LF or LF, with
      // no other CR and no 0x1A: its bytes are the piece as they stand (the
      // CR before the LF is a blank that AddPiece trims with the LF).
      if (n == 0) {
        if (lf == nullptr || lf < p) lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf) lf = end;
        const char* last = lf < end && lf > p && lf[-1] == '\r' ? lf - 1 : lf;
        if (lf < end && last - p < static_cast<std::ptrdiff_t>(sizeof piece) &&
            !std::memchr(p, '\r', static_cast<std::size_t>(last - p)) &&
            !(sub && std::memchr(p, '\x1A', static_cast<std::size_t>(last - p)))) {
          AddPiece(p, static_cast<std::size_t>(lf + 1 - p), nul);
          p = lf + 1;
          continue;
        }
      }
      // Otherwise the run of plain bytes up to the first LF, CR or 0x1A,
      // within what the piece can still take.
      std::size_t take = std::min(static_cast<std::size_t>(end - p), sizeof piece - n);
      const char* linefeed = static_cast<const char*>(std::memchr(p, '\n', take));
      const char* stop = linefeed ? linefeed : p + take;
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
      if (cr) stop = cr;
      const char* sub = static_cast<const char*>(std::memchr(p, '\x1A', static_cast<std::size_t>(stop - p)));
      if (sub) stop = sub;
      std::memcpy(piece + n, p, static_cast<std::size_t>(stop - p));
      n += static_cast<std::size_t>(stop - p);
      p = stop;
      if (sub) {
        ended = 1;  // the text ends at the 0x1A byte
        break;
      }
      if (cr) {
        ++p;  // dropped
      } else if (linefeed) {
        piece[n++] = '\n';
        ++p;
        AddPiece(piece, n);
        n = 0;
      }
    }
  }
  if (n > 0) AddPiece(piece, n);  // the last line had no line end
  HostClose(fp);
  gProfileFile = file;
  return 1;
}

int GetProfile(std::string& str, const std::string& file, const char* section, const char* key) {
  if (gProfileFile.empty() || gProfileFile != file) {
    if (!ReadProfile(file)) {
      ConsoleFail(Sjis(text::kIniMissing), file.c_str());
      return 0;
    }
  }
  const std::size_t sectionlength = std::strlen(section), keylength = std::strlen(key);
  const char* r = gProfileRecords.data();
  const char* end = r + gProfileRecords.size();
  int secflag = 0;
  while (r < end) {
    char kind = *r++;
    std::size_t length = static_cast<unsigned char>(*r++);
    const char* name = r;
    r += length;
    if (kind == 'S') {
      secflag = length == sectionlength && std::memcmp(name, section, length) == 0;
      continue;
    }
    std::size_t valuelength = static_cast<unsigned char>(*r++);
    const char* value = r;
    r += valuelength;
    if (secflag && length == keylength && std::memcmp(name, key, length) == 0) {
      str.assign(value, valuelength);
      return 1;
    }
  }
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
  std::snprintf(nkey, sizeof nkey, "Menu%d", itemcount - 1);
  std::snprintf(count, sizeof count, Sjis(text::kCountLine), itemcount);
  std::snprintf(entry, sizeof entry, Sjis(text::kEntryLine), itemcount, category, category, category,
                category);
  char buf[256], key[256];
  std::string section;
  int secflag = 0;
  int owed = 0;      // new entries owed at the end of the physical line being read
  char last = '\n';  // the last byte written
  int n;
  while ((n = HostReadLine(infp, buf)) > 0) {
    std::strcpy(key, buf);  // tested in a copy: buf stays as read
    char* p = chop(key);
    char* value;
    char* k = nullptr;
    if (SectionLine(p, section)) secflag = section == "RudirOdiverezi";
    else if (secflag) k = KeyLine(p, &value);
    if (k && std::strcmp(k, "MenuItems") == 0) {
      HostWriteText(outfp, count);
      last = '\n';
    } else {
      if (k && std::strcmp(k, nkey) == 0) ++owed;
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
  char block[4096];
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
