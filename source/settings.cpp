// The settings file KEMUL1.INI: trimming, key lookup and the menu update.
#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "encoding.h"
#include "host.h"
#include "text_reader.h"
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

// Trims piece p.
static PieceLine TrimPiece(const TextPiece& p) {
  const char* s = p.text;
  const char* end = static_cast<const char*>(std::memchr(s, '\0', p.length));
  if (!end) end = s + p.length;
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

// The first byte of piece p that is not blank (its end when there is none).
static const char* FirstByte(const TextPiece& p) {
  const char* s = p.text;
  while (s < p.text + p.length && IsBlank(static_cast<unsigned char>(*s))) ++s;
  return s;
}

// 0 when the bytes from s (a line's first byte that is not blank) to `end`
// surely hold no key line of `key` (n bytes): the key's first or last byte
// differs, or the byte after where the key would end is neither blank nor
// "=". Most lines are told apart so, before they are trimmed and without a
// search for their "=". The blanks at the end of a line cannot matter: a
// key line of the key holds more bytes than the key.
static int MayBeKey(const char* s, const char* end, const char* key, std::size_t n) {
  if (n == 0) return 1;
  if (static_cast<std::size_t>(end - s) <= n || s[0] != key[0]) return 0;
  const unsigned char after = static_cast<unsigned char>(s[n]);
  return (after == '=' || IsBlank(after)) && s[n - 1] == key[n - 1] && std::memcmp(s, key, n) == 0;
}

// 1 when the line is a key line of `key` (n bytes); its value then starts
// at *value.
static int IsKey(const PieceLine& line, const char* key, std::size_t n, const char** value) {
  const char* keyend;
  return MayBeKey(line.begin, line.end, key, n) && KeyLine(line, &keyend, value) &&
         static_cast<std::size_t>(keyend - line.begin) == n && std::memcmp(line.begin, key, n) == 0;
}

// 1 when piece p, whose first byte that is not blank is s, is a section
// line; *line then holds it trimmed.
static int SectionPiece(const TextPiece& p, const char* s, PieceLine* line) {
  if (s == p.text + p.length || *s != '[') return 0;
  *line = TrimPiece(p);
  return line->section;
}

// True when the n bytes at s may hold `text` (m bytes, at least 4): they
// hold its last four bytes in a row. One pass in vector code, faster than a
// search for the whole text in lines that all begin alike (VECTOR_PASS; for
// its gain, see PlainLines in text_reader.cpp).
VECTOR_LOOP __attribute__((always_inline)) inline bool MayHoldLoop(const char* s, std::size_t n, const char* text,
                                                                   std::size_t m) {
  const char a = text[m - 4], b = text[m - 3], c = text[m - 2], d = text[m - 1];
  unsigned char hit = 0;
  for (std::size_t i = 0; i + 4 <= n; ++i) hit |= (s[i] == a) & (s[i + 1] == b) & (s[i + 2] == c) & (s[i + 3] == d);
  return hit != 0;
}
VECTOR_PASS(bool, MayHold, (const char* s, std::size_t n, const char* text, std::size_t m), (s, n, text, m),
            MayHoldLoop)

// Where in the n bytes at s the m bytes of `text` first stand: n when they
// stand nowhere there. MayHold looks first, then memmem finds them.
static std::size_t FirstOf(const char* s, std::size_t n, const char* text, std::size_t m) {
  if (m >= 4 && !MayHold(s, n, text, m)) return n;
  const char* at = static_cast<const char*>(memmem(s, n, text, m));
  return at ? static_cast<std::size_t>(at - s) : n;
}

// FirstOf "MenuItems". Its capital I, which a menu's entries seldom hold,
// is looked for first, at memchr's speed.
static std::size_t FirstCount(const char* s, std::size_t n) {
  return std::memchr(s, 'I', n) ? FirstOf(s, n, "MenuItems", 9) : n;
}

// 1 when the "[" at s[h] of the lines at s (s at the start of a line) may
// begin a piece once its blanks are passed: only blanks stand before it in
// its line, or it stands 255 bytes or more into its line, where a long
// line's later pieces begin (text_reader.h).
static int MayBeginPiece(const char* s, std::size_t h) {
  const std::size_t from = h >= 255 ? h - 255 : 0;
  const char* lf = static_cast<const char*>(memrchr(s + from, '\n', h - from));
  if (!lf && h >= 255) return 1;
  const char* b = lf ? lf + 1 : s;
  while (b < s + h && IsBlank(static_cast<unsigned char>(*b))) ++b;
  return b == s + h;
}

// The "[" bytes of [from, to) that may begin a piece (MayBeginPiece): the
// first, `to` for none.
static std::size_t BracketIn(const char* s, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to;) {
    const char* b = static_cast<const char*>(std::memchr(s + at, '[', to - at));
    if (!b) return to;
    const std::size_t h = static_cast<std::size_t>(b - s);
    if (MayBeginPiece(s, h)) return h;
    at = h + 1;
  }
  return to;
}

constexpr std::size_t kChunk = 128;  // a line of 255 bytes or more spans a whole chunk of the lines

// The first chunk of the lines at s (n bytes, from the start of a line), of
// the chunks from `from` on, that holds a "[" right after a blank or an LF,
// or no LF, or that is the first or a last one shorter than the others; n
// for none. One pass in vector code (VECTOR_PASS): the chunks before it
// hold no "[" that may begin a piece.
VECTOR_LOOP __attribute__((always_inline)) inline std::size_t MarkedChunkLoop(const char* s, std::size_t from,
                                                                              std::size_t n) {
  for (std::size_t c = from; c < n; c += kChunk) {
    if (c == 0 || n - c < kChunk) return c;
    unsigned char bits = 0;  // 1: a "[" after a blank (an LF is one too), 2: an LF
    for (std::size_t i = c; i < c + kChunk; ++i)  // c > 0 here: s[i - 1] stands in the lines
      bits |= ((s[i] == '[') & (static_cast<unsigned char>(s[i - 1] - 1) < 32)) | ((s[i] == '\n') << 1);
    if (bits != 2) return c;
  }
  return n;
}
VECTOR_PASS(std::size_t, MarkedChunk, (const char* s, std::size_t from, std::size_t n), (s, from, n), MarkedChunkLoop)

// Where in the lines at s (n bytes, from the start of a line) the first "["
// stands that may begin a section line (MayBeginPiece), n for none. A
// menu's entries hold "[" in their names (the second byte of a long vowel
// mark in Shift-JIS): a search for any "[" stopped at every entry line, and
// each was read as a piece. With this search, a new part's whole run in a
// library of 1,000 more categories takes 3% less time (tmpfs, medians of 61
// paired rounds: 0.966, 0.974 and 0.975, quartiles 0.92 to 1.02; processor
// time 0.966, median of 401 interleaved runs) and 29% fewer user-space
// instructions (1.79 to 1.28 million); the other libraries are as they
// were. A chunk without an LF lies in a long line, whose later pieces may
// begin anywhere: from there every "[" is looked at.
static std::size_t FirstBracket(const char* s, std::size_t n) {
  const char* first = static_cast<const char*>(std::memchr(s, '[', n));
  if (!first) return n;
  // A long line whose later piece may begin at the first "[" or after it
  // has no LF in the chunk before that "[" chunk: the pass starts there.
  const std::size_t at = static_cast<std::size_t>(first - s) / kChunk * kChunk;
  for (std::size_t c = MarkedChunk(s, at > 0 ? at - kChunk : 0, n); c < n; c = MarkedChunk(s, c + kChunk, n)) {
    const std::size_t end = std::min(n, c + kChunk);
    if (!std::memchr(s + c, '\n', end - c)) return BracketIn(s, c, n);  // a long line: every "[" from here
    const std::size_t h = BracketIn(s, c, end);
    if (h < end) return h;
  }
  return n;
}

// The start of the line that holds byte `at` of the lines at s (n bytes,
// the last ending in LF); n for `at` n.
static std::size_t LineStart(const char* s, std::size_t n, std::size_t at) {
  if (at >= n) return n;
  const char* lf = static_cast<const char*>(memrchr(s, '\n', at));
  return lf ? static_cast<std::size_t>(lf + 1 - s) : 0;
}

// ---- Reading the file ----------------------------------------------------------
//
// A lookup finds what a scan of the file's pieces (text_reader.h) finds:
// the first key line of that key while the last section line names the
// section. The scan stops there, but for the lookup of a menu entry, which
// reads on for the plan of the update below. Plain lines where a scan can
// meet neither a section line nor a key of its own are passed over uncut,
// in passes of memchr's kind. The suite's lock keeps the file as it is for
// the whole run, so its first block is kept once read: the lookups of a run
// find their keys in it but the last entry of a long menu, and a settings
// file is read once in all. Nothing the size of the file is held.

namespace {

constexpr std::size_t kBlock = sizeof TextReader::block;
// The first block kept: a page. The lookups of the library's folders and
// of the menu's count find their keys in the first lines; the lookup of
// the last menu entry reads the rest from the file, a block at a time,
// into its reader's block. A kept block of the reader's size (16 KB) had
// the first read of a large file take four pages of memory of its own.
constexpr std::size_t kKept = 4096;

struct FirstBlock {
  std::string file;  // the settings file whose first block this is; "" for none
  std::size_t length = 0;
  bool whole = false;  // the block holds the whole file (or all of it that could be read)
  HostStamp stamp;     // the file as it stood when the block was read
  std::string readerror;  // the reason of a read error that cut the block short, "" for none
  HostFile* open = nullptr;  // the file, left open behind a block that does not hold it all
  // Last, so that a short settings file and what is known of it share the
  // first page of the block's memory.
  char bytes[kKept];
};

FirstBlock& Kept() {
  static FirstBlock kept;
  return kept;
}

// Keeps the first block of `file`. 0 when the file cannot be opened.
int KeepFirstBlock(const std::string& file) {
  FirstBlock& kept = Kept();
  ForgetProfile();
  HostFile* fp = HostOpen(file, HostMode::kBinary);
  if (!fp) return 0;
  kept.length = HostRead(fp, kept.bytes, kKept);
  kept.whole = kept.length < kKept || HostError(fp) || HostSize(fp) == static_cast<long>(kept.length);
  kept.readerror = HostError(fp) ? HostReason() : "";
  kept.stamp = HostStampOf(fp);
  if (kept.whole) HostClose(fp);
  else kept.open = fp;
  kept.file = file;
  return 1;
}

// Keeps the first block of `file` unless it is kept already. 0 when the
// file cannot be opened.
int Keep(const std::string& file) {
  if (!Kept().file.empty() && Kept().file == file) return 1;
  return KeepFirstBlock(file);
}

// The pieces of the kept file for one scan: the kept first block, then the
// rest of the file as far as the scan reads. A read error ends them, as the
// end of the file would, its reason noted.
struct SettingsScan {
  explicit SettingsScan(const std::string& f) : file(f), reader([this](char* into, std::size_t) { return Fill(into); }) {}
  ~SettingsScan() {
    if (rest) HostClose(rest);
  }
  SettingsScan(const SettingsScan&) = delete;
  SettingsScan& operator=(const SettingsScan&) = delete;

  // The next bytes of the file into `into` (kBlock bytes); 0 at the end.
  std::size_t Fill(char* into) {
    if (!opened || served < Kept().length) return Begin(into);
    if (!rest && !OpenRest()) return 0;
    if (HostError(rest)) return 0;
    const std::size_t got = HostRead(rest, into, kBlock);
    if (HostError(rest)) readerror = HostReason();
    return got;
  }

  // The kept block, whole (it is one page: kKept).
  std::size_t Begin(char* into) {
    const FirstBlock& kept = Kept();
    if (!opened) readerror = kept.readerror;
    opened = true;
    const std::size_t n = kept.length - served;
    std::memcpy(into, kept.bytes + served, n);
    served += n;
    return n;
  }

  // The rest of the file behind the kept block once the scan reads past it
  // (most lookups find their key in it), unless the block holds it all:
  // four opens fewer in a new part's run in a library of 32,000 menu
  // entries, about 2% off it (0.98 on disk and on tmpfs, median of 21
  // paired rounds; processor time 2% and 3% less, median of 100
  // interleaved runs, twice; all within the spread of a shared machine).
  // The first scan to read past the block takes over the file the block
  // was read from, still open and standing right behind it; a later one
  // opens the file again: in a new part's run in a library of 1,000 more
  // categories or of 32,000 menu entries, an open, a status, a seek and a
  // close fewer, 1% to 2% off it (tmpfs, medians of 61 and 81 paired rounds: 0.980
  // and 0.983, and 0.987 and 0.994 or 1.014; within the spread of a shared
  // machine). 1 when it can be read.
  int OpenRest() {
    FirstBlock& kept = Kept();
    if (kept.whole || triedrest) return 0;
    triedrest = true;
    if (kept.open) std::swap(rest, kept.open);
    else if ((rest = HostOpen(file, HostMode::kBinary))) same = HostStampOf(rest) == kept.stamp;
    if (!rest || !HostSeek(rest, static_cast<long>(kKept))) {
      readerror = HostReason();  // the rest cannot be read
      return 0;
    }
    return 1;
  }

  const std::string& file;
  bool opened = false;
  std::size_t served = 0;  // the bytes of the kept block handed out
  bool triedrest = false;
  bool same = true;  // the rest was read from the file of the kept block, as it stood then
  HostFile* rest = nullptr;
  std::string readerror;  // why the file could not be read to its end, "" for none
  TextReader reader;
};

// ---- The menu update's plan ----------------------------------------------------
//
// The lookup of the last menu entry reads the settings file to its end: on
// the way it notes where the menu update after that entry changes the file.
// When the file is plain CR LF text, the update then copies it byte for
// byte between those places, without a second pass over its pieces.

// The bytes [at, to) give way to the count line (to > at), or `entries` new
// entry lines go at `at`.
struct MenuMark {
  long at;
  long to;
  int entries;
};

constexpr std::size_t kMarks = 32;  // a file with more places to change is updated piece by piece

struct MenuPlan {
  std::string file;  // the settings file; "" for none
  std::string nkey;  // the entry after which the new one goes
  HostStamp stamp;   // the file the plan was made of, as it stood then
  std::vector<MenuMark> marks;
};

MenuPlan& Plan() {
  static MenuPlan plan;
  return plan;
}

// What a line of the menu section is to the update.
enum class MenuLine { kOther, kCount, kEntry };

// The part of piece p in the update that adds the entry after `nkey` (n
// bytes); `secflag` follows the section lines: it tells whether the piece
// lies in the menu section.
MenuLine MenuPiece(const TextPiece& p, bool& secflag, const char* nkey, std::size_t n) {
  const char* s = FirstByte(p);
  const char* end = p.text + p.length;
  const char* value;
  PieceLine line;
  if (SectionPiece(p, s, &line)) secflag = SectionIs(line, "RudirOdiverezi", 14);
  if (!secflag || !(MayBeKey(s, end, "MenuItems", 9) || MayBeKey(s, end, nkey, n))) return MenuLine::kOther;
  line = TrimPiece(p);
  if (IsKey(line, "MenuItems", 9, &value)) return MenuLine::kCount;
  return IsKey(line, nkey, n, &value) ? MenuLine::kEntry : MenuLine::kOther;
}

// The plan being made along a lookup's scan.
struct Planner {
  MenuPlan plan;
  bool on = false;  // the lookup seeks a menu entry: the plan is made
  bool secflag = false;
  int owed = 0;  // new entries owed at the end of the physical line being read

  // Notes what the update does with piece p.
  void Note(const TextPiece& p) {
    const MenuLine kind = MenuPiece(p, secflag, plan.nkey.data(), plan.nkey.size());
    if (kind == MenuLine::kCount) Mark(p.begin, p.end, 0);
    if (kind == MenuLine::kEntry) ++owed;
    if (owed > 0 && p.text[p.length - 1] == '\n') Mark(p.end, p.end, owed);
  }

  // Notes a mark; too many leave no plan.
  void Mark(long at, long to, int entries) {
    on = on && plan.marks.size() < kMarks;
    if (on) plan.marks.push_back({at, to, entries});
    owed = 0;
  }
};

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

// Looks at one piece. 1 when it is the key line sought, its value then in
// place.
int Visit(Lookup& l, const TextPiece& p) {
  const char* s = FirstByte(p);
  const char* value;
  PieceLine line;
  if (SectionPiece(p, s, &line)) {
    l.secflag = SectionIs(line, l.section, l.sectionlength);
    l.seen = l.seen || l.secflag;
    return 0;
  }
  if (!l.secflag || !MayBeKey(s, p.text + p.length, l.key, l.keylength)) return 0;
  line = TrimPiece(p);
  if (!IsKey(line, l.key, l.keylength, &value)) return 0;
  l.value->assign(value, static_cast<std::size_t>(line.end - value));
  return 1;
}

// 1 when lookup l seeks a menu entry, whose lookup makes the plan.
bool SeeksEntry(const Lookup& l) {
  return std::strcmp(l.section, "RudirOdiverezi") == 0 && std::string_view(l.key).starts_with("Menu") &&
         std::strcmp(l.key, "MenuItems") != 0;
}

}  // namespace

int ScanProfile(TextReader& reader, const char* section, const char* key, std::string& str) {
  Lookup l(section, key, &str);
  TextPiece p;
  while (ReadPiece(reader, p))
    if (Visit(l, p)) return 1;
  return 0;
}

void ForgetProfile() {
  if (Kept().open) HostClose(Kept().open);
  Kept().open = nullptr;
  Kept().file.clear();
  Kept().length = 0;
  Plan() = MenuPlan();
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

// The planner of lookup l in `file`: on when l seeks a menu entry.
static Planner PlannerFor(const Lookup& l, const std::string& file) {
  Planner planner;
  planner.on = SeeksEntry(l);
  if (planner.on) planner.plan.file = file, planner.plan.nkey = l.key;
  return planner;
}

// Keeps the plan when the scan read the whole file as it stood, without an
// error, and found it plain CR LF text.
static void KeepPlan(Planner& planner, const SettingsScan& scan) {
  const TextReader& r = scan.reader;
  if (!planner.on || !r.done || !r.plain || !scan.readerror.empty() || !scan.same) return;
  if (r.offset != Kept().stamp.size) return;
  planner.plan.stamp = Kept().stamp;
  if (planner.owed > 0) planner.Mark(r.offset, r.offset, planner.owed);  // the last line had no line end
  if (planner.on) Plan() = std::move(planner.plan);
}

// How many of the n bytes at s, plain lines, can be passed over: the lines
// before the first that may hold a section line or a key line that lookup
// l (found: done) or the planner looks for.
static std::size_t Passable(const Lookup& l, bool found, const Planner& planner, const char* s, std::size_t n) {
  const bool seek = !found && l.secflag, plan = planner.on && planner.secflag;
  if ((planner.on && planner.owed > 0) || ((seek || plan) && l.keylength == 0)) return 0;
  std::size_t end = FirstBracket(s, n);
  if (seek || plan) end = FirstOf(s, end, l.key, l.keylength);
  if (plan) end = FirstCount(s, end);  // the planner's other key is the lookup's
  return LineStart(s, n, end);
}

// Looks l up in `file`: 1 found, 0 not found (l tells why), -1 when the
// file cannot be opened. The lookup of a menu entry goes on to the end of
// the file for the plan.
static int Find(Lookup& l, const std::string& file) {
  if (!Keep(file)) return -1;
  SettingsScan scan(file);
  Planner planner = PlannerFor(l, file);
  int found = 0;
  auto pass = [&](const char* s, std::size_t n) { return Passable(l, found, planner, s, n); };
  TextPiece p;
  while ((!found || planner.on) && ReadPiecePassing(scan.reader, p, pass)) {
    if (!found) found = Visit(l, p);
    if (planner.on) planner.Note(p);
  }
  if (!found) l.readerror = scan.readerror;
  KeepPlan(planner, scan);
  return found;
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
  SettingsScan scan(file);
  TextPiece p;
  while (ReadPiece(scan.reader, p)) {  // every key line of the section counts
    const PieceLine line = TrimPiece(p);
    const char *keyend, *value;
    if (line.section) secflag = SectionIs(line, section, sectionlength);
    else if (secflag && KeyLine(line, &keyend, &value))
      keys.push_back({std::string(line.begin, keyend), std::string(value, line.end)});
  }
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

// The two lines the update writes, and the entry they follow.
struct MenuLines {
  MenuLines(int16_t itemcount, int16_t category) {
    const std::string key = "Menu" + std::to_string(itemcount - 1);
    nkeylength = key.copy(nkey, sizeof nkey - 1);
    nkey[nkeylength] = '\0';
    FormatText(count, sizeof count, text::kCountLine, itemcount);
    FormatText(entry, sizeof entry, text::kEntryLine, itemcount, category, category, category, category);
  }
  char nkey[32], count[64], entry[128];
  std::size_t nkeylength;
};

// The copy of the settings with the count line and the new entry line: each
// piece goes out as a text stream writes it (LF as CR LF; a CR LF line that
// stands as read, as it stands), but for the MenuItems line of the menu
// section, which the new count line replaces; the new entry follows the
// line whose key is the last entry's, once that line has ended.
struct Update {
  Update(HostNewFile& f, const MenuLines& l) : out(f), lines(l) {}
  HostNewFile& out;
  const MenuLines& lines;
  bool secflag = false;
  int owed = 0;      // new entries owed at the end of the physical line being read
  char last = '\n';  // the last byte written

  // One piece; 1 once a write failed.
  int Piece(const TextPiece& p) {
    const MenuLine kind = MenuPiece(p, secflag, lines.nkey, lines.nkeylength);
    if (kind == MenuLine::kCount) {
      HostWriteText(out, lines.count);
      last = '\n';
    } else {
      owed += kind == MenuLine::kEntry;
      if (p.crlf) HostWrite(out, p.text, p.length);
      else HostWriteText(out, p.text, p.length);
      last = p.text[p.length - 1];
    }
    // A piece without a line end is not the whole line: the entry waits for its end.
    if (p.text[p.length - 1] == '\n') Owed();
    return HostError(out);
  }

  // The entries owed, on a line of their own.
  void Owed() {
    if (owed > 0 && last != '\n') HostWriteText(out, "\n", 1);  // the last line had no line end
    for (; owed > 0; --owed) HostWriteText(out, lines.entry);
    last = '\n';
  }
};

// Writes the plain lines at s (n bytes) as they stand, up to the first that
// may hold a section line or, in the menu section, a key that changes; none
// while an entry is owed. Their length.
std::size_t PassAsRead(Update& u, const MenuLines& lines, const char* s, std::size_t n) {
  if (u.owed > 0) return 0;
  std::size_t end = FirstBracket(s, n);
  if (u.secflag) end = FirstCount(s, FirstOf(s, end, lines.nkey, lines.nkeylength));
  end = LineStart(s, n, end);
  if (end > 0) HostWrite(u.out, s, end), u.last = '\n';
  return end;
}

// Copies the pieces of the settings file to the temporary file, with the
// count line and the new entry line. 1 when every write went well.
int CopyPieces(HostFile* infp, HostNewFile& outfp, const MenuLines& lines) {
  Update u(outfp, lines);
  TextReader r([infp](char* into, std::size_t room) { return HostError(infp) ? 0 : HostRead(infp, into, room); });
  auto pass = [&u, &lines](const char* s, std::size_t n) { return PassAsRead(u, lines, s, n); };
  TextPiece p;
  while (ReadPiecePassing(r, p, pass))
    if (u.Piece(p)) return 0;
  u.Owed();
  return !HostError(outfp);
}

// Hands the next n bytes of `in` to `out` (or drops them, for none); *last
// becomes the last byte handed. 1 when all n were read.
int Pass(HostFile* in, HostNewFile* out, long n, char* last) {
  char block[kBlock];
  while (n > 0) {
    const std::size_t want = std::min(static_cast<std::size_t>(n), kBlock);
    if (HostRead(in, block, want) != want) return 0;
    if (out) HostWrite(*out, block, want), *last = block[want - 1];
    n -= static_cast<long>(want);
  }
  return 1;
}

// Copies the settings file byte for byte by the plan: the count line in
// place of each of its spans, the new entries at each of its places. 1
// when every write went well, -1 when the file ended early.
int CopyPlanned(HostFile* infp, HostNewFile& outfp, const MenuLines& lines, const MenuPlan& plan) {
  long at = 0;
  char last = '\n';
  for (const MenuMark& m : plan.marks) {
    if (!Pass(infp, &outfp, m.at - at, &last) || !Pass(infp, nullptr, m.to - m.at, &last)) return -1;
    at = m.to;
    if (m.to > m.at) HostWriteText(outfp, lines.count), last = '\n';
    if (m.entries > 0 && last != '\n') HostWriteText(outfp, "\n", 1);  // the last line had no line end
    for (int i = 0; i < m.entries; ++i) HostWriteText(outfp, lines.entry), last = '\n';
  }
  if (!Pass(infp, &outfp, plan.stamp.size - at, &last)) return -1;
  return !HostError(outfp);
}

// The plan for the update of `inifile` after the entry nkey, taken: "" as
// its file when there is none.
MenuPlan TakePlan(const std::string& inifile, const char* nkey) {
  MenuPlan plan = std::move(Plan());
  Plan() = MenuPlan();
  if (plan.file != inifile || plan.nkey != nkey) plan.file.clear();
  return plan;
}

}  // namespace

// The copy of IniUpdate: by the plan when there is one for this file as it
// stands now, else piece by piece. 1 when every write went well, 0 when one
// failed, -1 when the file could not be read.
static int CopyUpdated(HostFile* infp, HostNewFile& outfp, int16_t itemcount, int16_t category, const MenuPlan& plan) {
  const MenuLines lines(itemcount, category);
  if (!plan.file.empty() && HostStampOf(infp) == plan.stamp) return CopyPlanned(infp, outfp, lines, plan);
  return CopyPieces(infp, outfp, lines);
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
static int UpdateSettings(const std::string& inifile, int16_t itemcount, int16_t category, const MenuPlan& plan) {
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
  const int written = CopyUpdated(infp, outfp, itemcount, category, plan);
  if (!HostClose(infp) || written < 0) {  // a read error would cut the settings short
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
  const MenuPlan plan = TakePlan(inifile, ("Menu" + std::to_string(itemcount - 1)).c_str());
  ForgetProfile();  // the file is about to change: later lookups read it again
  const bool own = !HostInRun();
  if (own) HostBeginRun();
  const int ok = UpdateSettings(inifile, itemcount, category, plan);
  if (!own) return ok;
  if (ok) return HostCommitRun();
  HostEndRun();
  return 0;
}
