// The settings file KEMUL1.INI: trimming, key lookup and the menu update.
#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoding.h"
#include "host.h"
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

// One piece of a settings file as chop reads it: it ends at its first NUL
// byte (as a C string would) and loses its blanks at both ends. Then it is a
// section line when it reads "[name]", else a key line when it holds "=":
// the key is what stands before the first "=", trimmed, and the value what
// follows it, trimmed. Spans of the piece stand in for the copies.
struct PieceLine {
  const char* begin;
  const char* end;
  bool section;  // "[name]"
};

// Trims the piece of n bytes at s; `nul`: it may hold a NUL byte. Inlined
// into its callers: it runs once for every line of the file.
static inline __attribute__((always_inline)) PieceLine TrimPiece(const char* s, std::size_t n, bool nul) {
  const char* end = nul ? static_cast<const char*>(std::memchr(s, '\0', n)) : nullptr;
  if (!end) end = s + n;
  while (s < end && IsBlank(static_cast<unsigned char>(*s))) ++s;
  while (end > s && IsBlank(static_cast<unsigned char>(end[-1]))) --end;
  return {s, end, end - s >= 2 && s[0] == '[' && end[-1] == ']'};
}

// 1 when the line is the section line of `name` (n bytes).
static int SectionIs(const PieceLine& line, const char* name, std::size_t n) {
  return line.section && static_cast<std::size_t>(line.end - line.begin) == n + 2 &&
         std::memcmp(line.begin + 1, name, n) == 0;
}

// 1 when the line is a key line; its key then ends at *keyend and its
// value starts at *value.
static int KeyLine(const PieceLine& line, const char** keyend, const char** value) {
  if (line.section) return 0;
  const char* equals = static_cast<const char*>(std::memchr(line.begin, '=', static_cast<std::size_t>(line.end - line.begin)));
  if (!equals) return 0;
  const char* k = equals;
  while (k > line.begin && IsBlank(static_cast<unsigned char>(k[-1]))) --k;
  const char* v = equals + 1;
  while (v < line.end && IsBlank(static_cast<unsigned char>(*v))) ++v;
  *keyend = k;
  *value = v;
  return 1;
}

// 1 when the n bytes at a are those of b (m bytes).
static int Same(const char* a, std::size_t n, const char* b, std::size_t m) {
  return n == m && std::memcmp(a, b, n) == 0;
}

// 0 when the line surely is no key line of `key` (n bytes, not empty): the
// key's first byte differs, or the byte after where the key would end is
// neither blank nor "=". Most lines are told apart so, without a search for
// their "=".
static int MayBeKey(const PieceLine& line, const char* key, std::size_t n) {
  if (static_cast<std::size_t>(line.end - line.begin) <= n || line.begin[0] != key[0]) return 0;
  const unsigned char after = static_cast<unsigned char>(line.begin[n]);
  return (after == '=' || IsBlank(after)) && line.begin[n - 1] == key[n - 1] && std::memcmp(line.begin, key, n) == 0;
}

// ---- Pieces ------------------------------------------------------------------
//
// The settings file is read as a text stream hands it out (HostReadLine):
// CR bytes dropped, at most 255 bytes a piece, up to and including its LF,
// the text ending at a 0x1A byte. The walk below cuts the same pieces out of
// blocks of the file: the common line, whole in its block and ending in
// CR LF or LF with no other CR and no 0x1A, is handed out where it stands
// (its CR, a blank, still before the LF); any other piece is put together
// in the walk's own buffer. A read error ends the pieces as the end of the
// file would.

namespace {

constexpr std::size_t kBlock = 16384;

struct PieceWalk {
  char piece[255];
  std::size_t n = 0;   // bytes of the piece carried over from the last block
  bool ended = false;  // a 0x1A byte ended the text
};

// Hands the pieces that end in this block of `got` bytes, in order, to
// visit(s, n, nul, inblock): n bytes at s, `nul` when they may hold a NUL,
// `inblock` when they stand in the block as the file has them. A piece the
// block leaves open waits in the walk for the next block. Stops, with
// visit's result, as soon as visit returns nonzero.
template <class Visit>
int Feed(PieceWalk& w, const char* block, std::size_t got, Visit&& visit) {
  const char* p = block;
  const char* end = block + got;
  const char* lf = nullptr;  // the next LF of the block, found ahead
  // Most blocks hold neither a NUL nor a 0x1A: then no line is searched for them.
  const bool nul = std::memchr(block, '\0', got) != nullptr;
  const bool sub = std::memchr(block, '\x1A', got) != nullptr;
  while (p < end && !w.ended) {
    if (w.n == sizeof w.piece) {  // a full piece ends here, line end or not
      w.n = 0;
      if (int r = visit(w.piece, sizeof w.piece, true, false)) return r;
    }
    if (w.n == 0) {
      if (lf == nullptr || lf < p) lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!lf) lf = end;
      const char* last = lf < end && lf > p && lf[-1] == '\r' ? lf - 1 : lf;
      if (lf < end && last - p < static_cast<std::ptrdiff_t>(sizeof w.piece) &&
          !std::memchr(p, '\r', static_cast<std::size_t>(last - p)) &&
          !(sub && std::memchr(p, '\x1A', static_cast<std::size_t>(last - p)))) {
        const char* line = p;
        p = lf + 1;
        if (int r = visit(line, static_cast<std::size_t>(p - line), nul, true)) return r;
        continue;
      }
    }
    // Otherwise the run of plain bytes up to the first LF, CR or 0x1A,
    // within what the piece can still take.
    std::size_t take = std::min(static_cast<std::size_t>(end - p), sizeof w.piece - w.n);
    const char* linefeed = static_cast<const char*>(std::memchr(p, '\n', take));
    const char* stop = linefeed ? linefeed : p + take;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    if (cr) stop = cr;
    const char* eof = static_cast<const char*>(std::memchr(p, '\x1A', static_cast<std::size_t>(stop - p)));
    if (eof) stop = eof;
    std::memcpy(w.piece + w.n, p, static_cast<std::size_t>(stop - p));
    w.n += static_cast<std::size_t>(stop - p);
    p = stop;
    if (eof) {
      w.ended = true;  // the text ends at the 0x1A byte
    } else if (cr) {
      ++p;  // dropped
    } else if (linefeed) {
      w.piece[w.n++] = '\n';
      ++p;
      const std::size_t length = w.n;
      w.n = 0;
      if (int r = visit(w.piece, length, true, false)) return r;
    }
  }
  return 0;
}

// Hands the last piece, when the file ended without its line end (or at a
// 0x1A byte), to visit.
template <class Visit>
int Finish(PieceWalk& w, Visit&& visit) {
  if (w.n == 0) return 0;
  const std::size_t length = w.n;
  w.n = 0;
  return visit(w.piece, length, true, false);
}

// The length of the start of the n bytes at b that ends at their last LF
// and is plain CR LF text: every CR directly before an LF, every LF directly
// after a CR, no 0x1A byte. Its pieces are its lines as they stand, but for
// a line longer than a piece, cut in pieces that the text holds in the same
// order; so a span of it that holds no "[" holds no section line, and one
// that does not hold a key holds no key line of it. 0 when there is none.
// One pass that the compiler makes into vector code (GCC asked to, as its
// -O2 leaves a loop of unknown length alone; clang does so anyway).
#if defined(__GNUC__) && !defined(__clang__)
#define VECTORIZED __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define VECTORIZED
#endif
VECTORIZED std::size_t PlainLines(const char* b, std::size_t n) {
  const char* lf = static_cast<const char*>(memrchr(b, '\n', n));
  if (!lf || lf == b) return 0;
  const std::size_t length = static_cast<std::size_t>(lf - b) + 1;
  unsigned char bad = b[0] == '\n';
  for (std::size_t i = 0; i + 1 < length; ++i) bad |= ((b[i] == '\r') != (b[i + 1] == '\n')) | (b[i] == '\x1A');
  return bad ? 0 : length;
}

// True when the n bytes at s may hold `text` (m bytes, at least 4): they
// hold its last four bytes in a row. One pass in vector code, faster than a
// search for the whole text in lines that all begin alike.
VECTORIZED bool MayHold(const char* s, std::size_t n, const char* text, std::size_t m) {
  const char a = text[m - 4], b = text[m - 3], c = text[m - 2], d = text[m - 1];
  unsigned char hit = 0;
  for (std::size_t i = 0; i + 4 <= n; ++i) hit |= (s[i] == a) & (s[i + 1] == b) & (s[i + 2] == c) & (s[i + 3] == d);
  return hit != 0;
}

// True when the n bytes at s hold the m bytes of `text`.
bool Holds(const char* s, std::size_t n, const char* text, std::size_t m) {
  return (m < 4 || MayHold(s, n, text, m)) && memmem(s, n, text, m) != nullptr;
}

// Feed, but the plain span of the block after its first line end (see
// PlainLines) is handed to pass(s, n) first: when pass takes it (true), as
// holding no piece that visit looks for, its pieces are not cut.
template <class Visit, class Pass>
int FeedPassing(PieceWalk& w, const char* block, std::size_t got, Visit&& visit, Pass&& pass) {
  const char* lf = static_cast<const char*>(std::memchr(block, '\n', got));
  if (!lf) return Feed(w, block, got, visit);
  std::size_t head = static_cast<std::size_t>(lf - block) + 1;  // ends the piece the last block left open
  if (int r = Feed(w, block, head, visit)) return r;
  const std::size_t plain = w.n == 0 && !w.ended ? PlainLines(block + head, got - head) : 0;
  if (plain > 0 && pass(block + head, plain)) head += plain;
  return Feed(w, block + head, got - head, visit);
}

// Reads up to kBlock bytes of fp into block; 0 at the end or on a read error.
std::size_t ReadBlock(HostFile* fp, char* block) { return HostError(fp) ? 0 : HostRead(fp, block, kBlock); }

}  // namespace

// ---- Key lookup --------------------------------------------------------------
//
// A lookup finds what a scan of the file's pieces finds: the first key line
// of that key while the last section line names the section. The scan stops
// there. The suite's lock keeps the file as it is for the whole run, so its
// first block is kept once read: the lookups of a run find their keys in it
// but the last entry of a long menu, and a settings file of usual size is
// read once in all, a long one about once. Nothing the size of the file is
// held.

namespace {

struct FirstBlock {
  std::string file;  // the settings file whose first block this is; "" for none
  char bytes[kBlock];
  std::size_t length = 0;
  bool whole = false;  // the block holds the whole file (or all of it that could be read)
  std::string readerror;  // the reason of a read error that cut the block short, "" for none
};

FirstBlock& Kept() {
  static FirstBlock kept;
  return kept;
}

// One lookup: what it seeks and where its scan stands.
struct Lookup {
  Lookup(const char* s, const char* k, std::string* v)
      : section(s), sectionlength(std::strlen(s)), key(k), keylength(std::strlen(k)), value(v) {}
  const char* section;
  std::size_t sectionlength;
  const char* key;
  std::size_t keylength;
  std::string* value;
  bool secflag = false;  // the last section line named the section
  bool seen = false;     // a section line named the section
  std::string readerror;  // the reason of a read error that ended the scan early, "" for none
};

// Looks at one piece of n bytes. 1 when it is the key line sought, its value
// then in place.
int Visit(Lookup& l, const char* s, std::size_t n, bool nul) {
  const PieceLine line = TrimPiece(s, n, nul);
  const char *keyend, *value;
  if (line.section) {
    l.secflag = SectionIs(line, l.section, l.sectionlength);
    l.seen = l.seen || l.secflag;
  } else if (l.secflag && (l.keylength == 0 || MayBeKey(line, l.key, l.keylength)) &&
             KeyLine(line, &keyend, &value) &&
             Same(line.begin, static_cast<std::size_t>(keyend - line.begin), l.key, l.keylength)) {
    l.value->assign(value, static_cast<std::size_t>(line.end - value));
    return 1;
  }
  return 0;
}

// Keeps the first block of `file`. 0 when the file cannot be opened.
int KeepFirstBlock(const std::string& file) {
  FirstBlock& kept = Kept();
  ForgetProfile();
  HostFile* fp = HostOpen(file, HostMode::kBinary);
  if (!fp) return 0;
  kept.length = ReadBlock(fp, kept.bytes);
  kept.whole = kept.length < kBlock || HostError(fp) || HostSize(fp) == static_cast<long>(kept.length);
  kept.readerror = HostError(fp) ? HostReason() : "";
  HostClose(fp);
  kept.file = file;
  return 1;
}

// Walks the file's pieces, handing each to visit(s, n, nul): the kept first
// block, then the rest of the file as far as needed; a plain start of a
// block for which pass(s, n) holds (no piece there can matter) is passed
// over at memchr's speed. 1 as soon as visit returned nonzero, else 0 at
// the end of the pieces.
template <class Visit, class Pass>
int Walk(const std::string& file, Visit&& visit, Pass&& pass, std::string* readerror = nullptr) {
  const FirstBlock& kept = Kept();
  PieceWalk w;
  auto piece = [&visit](const char* s, std::size_t n, bool nul, bool) { return visit(s, n, nul); };
  auto feed = [&](const char* block, std::size_t got) { return FeedPassing(w, block, got, piece, pass); };
  if (feed(kept.bytes, kept.length)) return 1;
  if (readerror) *readerror = kept.readerror;
  if (!kept.whole && !w.ended) {
    HostFile* fp = HostOpen(file, HostMode::kBinary);
    if (fp && HostSeek(fp, static_cast<long>(kBlock))) {
      char block[kBlock];
      for (std::size_t got; !w.ended && (got = ReadBlock(fp, block)) > 0;) {
        if (feed(block, got)) {
          HostClose(fp);
          return 1;
        }
      }
    }
    if ((!fp || HostError(fp)) && readerror) *readerror = HostReason();  // the rest could not be read
    if (fp) HostClose(fp);
  }
  return Finish(w, piece);
}

// Keeps the first block of `file` unless it is kept already. 0 when the
// file cannot be opened.
int Keep(const std::string& file) {
  if (!Kept().file.empty() && Kept().file == file) return 1;
  return KeepFirstBlock(file);
}

}  // namespace

void ForgetProfile() {
  Kept().file.clear();
  Kept().length = 0;
}

// Notes, after the reason the settings file `file` did not open for, where
// it was looked for and how to name another folder.
static void NoteNoSettings(const std::string& file) {
  if (HostReasonError() != ENOENT && HostReasonError() != ENOTDIR) return;
  HostNoteText(HostReason() + "; no settings file in " + HostFolderText(file.substr(0, AfterLastSeparator(file))) +
               ": give the folder that holds KEMUL1.INI as the third argument");
}

// Notes why lookup l found nothing in `file`: a read error that ended the
// scan, or the section or the key that is missing.
static void NoteNoKey(const std::string& file, const Lookup& l) {
  const std::string k = std::string(l.key) + "=", sec = std::string("[") + l.section + "]";
  if (!l.readerror.empty()) {
    HostNoteText(l.readerror + "; the key " + k + " of " + sec + " was not found before it");
  } else if (!l.seen) {
    HostNoteAbout(file, ("no section " + sec + " (looked for its key " + k + "); add the section with a line " + k +
                         "... to the file")
                            .c_str());
  } else {
    HostNoteAbout(file, ("no key " + k + " in section " + sec + "; add a line " + k + "... there").c_str());
  }
}

// Looks l up in `file`: 1 found, 0 not found (l tells why), -1 when the
// file cannot be opened.
static int Find(Lookup& l, const std::string& file) {
  if (!Keep(file)) return -1;
  // A plain start of a block where the lookup can meet neither a section
  // line nor its key is passed over.
  auto pass = [&l](const char* s, std::size_t n) {
    return !std::memchr(s, '[', n) && (!l.secflag || (l.keylength > 0 && !Holds(s, n, l.key, l.keylength)));
  };
  return Walk(
      file, [&l](const char* s, std::size_t n, bool nul) { return Visit(l, s, n, nul); }, pass, &l.readerror);
}

int FindProfile(std::string& str, const std::string& file, const char* section, const char* key) {
  Lookup l(section, key, &str);
  return Find(l, file);
}

int GetProfile(std::string& str, const std::string& file, const char* section, const char* key) {
  Lookup l(section, key, &str);
  const int found = Find(l, file);
  if (found < 0) {
    NoteNoSettings(file);
    ConsoleFail(text::kIniMissing, file.c_str());
  } else if (found == 0) {
    NoteNoKey(file, l);
    ConsoleFail(text::kIniNoKey, file.c_str(), section, key);
  }
  return found > 0;
}

int ListProfile(const std::string& file, const char* section, std::vector<ProfileKey>& keys) {
  if (!Keep(file)) return 0;
  const std::size_t sectionlength = std::strlen(section);
  bool secflag = false;
  Walk(file, [&](const char* s, std::size_t n, bool nul) {
    const PieceLine line = TrimPiece(s, n, nul);
    const char *keyend, *value;
    if (line.section) secflag = SectionIs(line, section, sectionlength);
    else if (secflag && KeyLine(line, &keyend, &value))
      keys.push_back({std::string(line.begin, keyend), std::string(value, line.end)});
    return 0;
  }, [](const char*, std::size_t) { return false; });  // every key line of the section counts
  return 1;
}

// ---- Menu list update -------------------------------------------------------
//
// The settings file is the one file the suite cannot start without, so it is
// never written in place. The calling sequence, each step checked:
//   1. copy it, with the two changes, into a new KEMUL1.TMP (whatever stood
//      under that name is removed first, never written through) and commit
//      that file (flush, fsync, close; a failed sync is a failed write);
//   2. only when KEMUL1.INI is a symbolic link the host layer follows (to a
//      regular file, in a folder of dotfiles say): make a new file of the
//      tool's own beside the file the link names, which a rename in that
//      folder can put in its place;
//   3. make a complete, committed copy of the settings as they are in a new
//      file of the tool's own and rename it over KEMUL1.BAK (or over the
//      file a link there names), so that the old backup stays until the new
//      one is whole;
//   4. rename KEMUL1.TMP over KEMUL1.INI in one step and sync the directory;
//      or, for a link, copy KEMUL1.TMP into the new file of step 2, remove
//      KEMUL1.TMP, then rename the new file over the file the link names
//      (the link stays) and sync that folder.
// A complete settings file stands under its name at every moment. The new
// files take the permission bits, owners, access ACL and user attributes
// of the settings file, which is replaced even when it is read-only, as a
// rename replaces it. On any failure the message names the file concerned,
// KEMUL1.TMP is removed and KEMUL1.INI is left as it was; only a failed
// sync of the directory comes after the rename, and then the new settings
// stand, whole, yet unconfirmed.

// `filename` with the three characters from extpos replaced by ext.
static std::string WithExt(const std::string& filename, std::size_t extpos, const char* ext) {
  return filename.substr(0, extpos) + ext;
}

namespace {

// The copy of the settings with the count line and the new entry line: each
// piece goes out as a text stream writes it (LF as CR LF), but for the
// MenuItems line of the menu section, which the new count line replaces;
// the new entry follows the line whose key is the last entry's, once that
// line has ended. Pieces that stand in the block as CR LF lines are written
// as they stand, many at once.
struct Update {
  explicit Update(HostNewFile& f) : out(f) {}
  HostNewFile& out;
  char nkey[32] = {}, count[64] = {}, entry[128] = {};
  std::size_t nkeylength = 0;
  bool secflag = false;
  int owed = 0;              // new entries owed at the end of the physical line being read
  char last = '\n';          // the last byte written
  const char* run = nullptr;  // bytes of the block to be written as they stand
  std::size_t runlength = 0;

  void Flush() {
    if (runlength > 0) HostWrite(out, run, runlength);
    runlength = 0;
  }

  // One piece of n bytes; 1 once a write failed.
  int Piece(const char* s, std::size_t n, bool nul, bool inblock) {
    const PieceLine line = TrimPiece(s, n, nul);
    const char *keyend, *value;
    if (line.section) secflag = SectionIs(line, "RudirOdiverezi", 14);
    const bool key = secflag && (MayBeKey(line, "MenuItems", 9) || MayBeKey(line, nkey, nkeylength)) &&
                     KeyLine(line, &keyend, &value);
    const std::size_t keylength = key ? static_cast<std::size_t>(keyend - line.begin) : 0;
    if (key && Same(line.begin, keylength, "MenuItems", 9)) {
      Flush();
      HostWriteText(out, count);
      last = '\n';
    } else {
      if (key && Same(line.begin, keylength, nkey, nkeylength)) ++owed;
      if (inblock && n >= 2 && s[n - 2] == '\r') {  // CR LF: as the text stream writes it
        if (runlength > 0 && run + runlength != s) Flush();
        if (runlength == 0) run = s;
        runlength += n;
      } else {
        Flush();
        HostWriteText(out, s, n);
      }
      last = s[n - 1];
    }
    // A piece without a line end is not the whole line: the entry waits for its end.
    if (owed > 0 && s[n - 1] == '\n') Flush();
    for (; owed > 0 && s[n - 1] == '\n'; --owed) HostWriteText(out, entry);
    return HostError(out);
  }
};

}  // namespace

// Copies the pieces of the settings file to the temporary file, with the
// count line and the new entry line. 1 when every write went well.
static int CopyUpdated(HostFile* infp, HostNewFile& outfp, int16_t itemcount, int16_t category) {
  Update u(outfp);
  u.nkeylength = static_cast<std::size_t>(std::snprintf(u.nkey, sizeof u.nkey, "Menu%d", itemcount - 1));
  FormatText(u.count, sizeof u.count, text::kCountLine, itemcount);
  FormatText(u.entry, sizeof u.entry, text::kEntryLine, itemcount, category, category, category, category);
  auto visit = [&u](const char* s, std::size_t n, bool nul, bool inblock) { return u.Piece(s, n, nul, inblock); };
  // A plain span that holds no section line and, in the menu section,
  // neither key that changes goes out as it stands.
  auto pass = [&u](const char* s, std::size_t n) {
    if (u.owed > 0 || std::memchr(s, '[', n) ||
        (u.secflag && (Holds(s, n, "MenuItems", 9) || Holds(s, n, u.nkey, u.nkeylength))))
      return false;
    u.Flush();
    HostWrite(u.out, s, n);
    u.last = '\n';
    return true;
  };
  PieceWalk w;
  char block[kBlock];
  for (std::size_t got; !w.ended && (got = ReadBlock(infp, block)) > 0;) {
    const int failed = FeedPassing(w, block, got, visit, pass);
    u.Flush();  // before the block is read over
    if (failed || HostError(outfp)) return 0;
  }
  if (Finish(w, visit)) return 0;
  if (u.owed > 0 && u.last != '\n') HostWriteText(outfp, "\n", 1);  // the last line had no line end
  for (; u.owed > 0; --u.owed) HostWriteText(outfp, u.entry);
  return !HostError(outfp);
}

// Copies the stream `in`, byte for byte, into the new file `out`, then
// closes `in`. 1 when every byte was read and written.
static int CopyInto(HostFile* in, HostNewFile& out) {
  char block[16384];  // as large as a stream's own buffer: read and written directly
  std::size_t n;
  while ((n = HostRead(in, block, sizeof block)) > 0 && HostWrite(out, block, n) == n) {}
  return HostClose(in) && !HostError(out);
}

// Makes a complete copy of `from`, byte for byte, in a new file for `to`
// (its bits, owners and attributes those of `from`), in `out`. On a failure
// nothing is made. 1 on success.
static int CopyBeside(const std::string& from, const std::string& to, HostNewFile& out) {
  HostFile* in = HostOpen(from, HostMode::kBinary);
  if (!in) return 0;
  out = HostCreateBeside(to, HostMode::kBinary, HostGuard::kReplaceAny, from);
  if (!out) {
    HostClose(in);
    return 0;
  }
  if (CopyInto(in, out)) return 1;
  out = HostNewFile();
  return 0;
}

// The backup: the settings file as it still is, under the temporary name
// as a second name of it where the file system has them and that is all a
// copy would be (HostLinkNamed), else as a copy; either takes the place of
// the backup file when the run commits. 1 with it in `out`.
static int MakeBackup(const std::string& inifile, const std::string& tmp, const std::string& bak, int linked,
                      HostNewFile& out) {
  const int second = linked ? 2 : HostLinkNamed(tmp, inifile, bak, out);
  return second == 2 ? CopyBeside(inifile, bak, out) : second;
}

// The update of IniUpdate, its files handed to the run.
static int UpdateSettings(const std::string& inifile, int16_t itemcount, int16_t category) {
  std::string filename = inifile;
  const std::size_t extpos = inifile.size() - 3;  // the name ends in "KEMUL1.INI"
  ConsolePrint(text::kUpdateIni, inifile.c_str());
  HostFile* infp = HostOpen(inifile, HostMode::kBinary);
  if (!infp) {
    ConsoleFail(text::kIniUnreadable, inifile.c_str());
    return 0;
  }
  const int linked = HostFollowsLink(inifile);
  if (linked < 0) {
    ConsoleFail(text::kIniUnwritable, inifile.c_str());
    HostClose(infp);
    return 0;
  }
  // 1. Nothing stands under the temporary name any more; then the new
  //    settings, in a new file beside the settings file (beside the file a
  //    link names, which keeps the link).
  const std::string tmp = WithExt(filename, extpos, "TMP"), bak = WithExt(filename, extpos, "BAK");
  HostNewFile outfp;
  if (!HostClearNamed(tmp, inifile) || !(outfp = HostCreateBeside(inifile, HostMode::kText, HostGuard::kReplaceAny))) {
    ConsoleFail(text::kIniUnwritable, (linked ? inifile : tmp).c_str());
    HostClose(infp);
    return 0;
  }
  int written = CopyUpdated(infp, outfp, itemcount, category);
  if (!HostClose(infp)) {  // a read error would cut the settings short
    ConsoleFail(text::kIniUnreadable, inifile.c_str());
    return 0;
  }
  if (!written) {
    ConsoleFail(text::kIniUnwritable, tmp.c_str());
    return 0;
  }
  // 2. The backup: the settings as they still are.
  HostNewFile backup;
  if (!MakeBackup(inifile, tmp, bak, linked, backup)) {
    ConsoleFail(text::kIniUnwritable, bak.c_str());
    return 0;
  }
  // 3. Both handed to the run, which renames the backup, then the new
  //    settings, once every file of the library is in its place.
  if (!HostCommitBeside(backup, text::kIniUnwritable, bak, HostTurn::kSettings)) {
    ConsoleFail(text::kIniUnwritable, bak.c_str());
    return 0;
  }
  if (!HostCommitBeside(outfp, text::kIniUnwritable, tmp, HostTurn::kSettings, inifile)) {
    ConsoleFail(text::kIniUnwritable, tmp.c_str());
    return 0;
  }
  return 1;
}

// Outside a run (as in its own tests) the update is a run of its own, so
// that its files are committed in the same order as in one.
int IniUpdate(const std::string& inifile, int16_t itemcount, int16_t category) {
  ForgetProfile();  // the file is about to change: later lookups read it again
  const bool own = !HostInRun();
  if (own) HostBeginRun();
  const int ok = UpdateSettings(inifile, itemcount, category);
  if (!own) return ok;
  if (ok) return HostCommitRun();
  HostEndRun();
  return 0;
}
