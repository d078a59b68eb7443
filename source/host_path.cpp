// DOS paths on the host file system: drives, separators, case and CP932 names.
//
// A path is first tried as spelled, with one lstat (or, for a file or folder
// to be opened, with the open itself). Only when that finds nothing is it
// resolved name by name: from the deepest folder that exists
// as spelled, each missing name is looked up in a listing of its folder, read
// once per run and kept with the names the run itself mapped there as missing
// (any of which it may have made since). A name found in a listing is checked
// with lstat before it is used, so a listing that is out of date never makes
// up a file. A large folder is not listed: the name is tried in its few
// spellings instead (see Probe).
//
// A reason about a DOS path is noted here, mapped first: the reasons
// (host_reason.cpp) name host paths only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding.h"
#include "host.h"
#include "host_calls.h"
#include "host_run.h"
#include "host_stream.h"

using host_run::Folder;
using host_run::Held;
using host_run::Inside;
using host_run::Run;
using host_run::Table;
using host_run::TheRun;

namespace {

// A component of a DOS path.
struct Name {
  std::string text;
  bool host;  // host text: used as it is, never converted from CP932
};

// What a resolution found.
enum Found { kMissing = 0, kExists = 1, kDoubt = 2 };

// Only "no such file" is sure. A name too long for the host can never be
// opened or made either, so it is as missing as one that is not there.
int SurelyMissing(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Join in place: dir keeps its block where it has room (a folder walked
// down grows by a name at each step).
void AppendName(std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += name;
}

// ASCII letters in lower case; with `sjis`, the trail byte of a two-byte
// character stays as it is (0x5A and 0x7A are different trail bytes).
std::string Folded(const std::string& name, bool sjis) {
  std::string out = name;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (sjis && SjisLead(b) && i + 1 < out.size()) { ++i; continue; }
    if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
  }
  return out;
}

// The name with its ASCII letters all in upper case (`upper`) or all in
// lower case; with `sjis`, the trail byte of a two-byte character stays.
std::string Cased(const std::string& name, bool sjis, bool upper) {
  std::string out = name;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (sjis && SjisLead(b) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    if (upper && b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 32);
    if (!upper && b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
  }
  return out;
}

// The ASCII letters of a name (trail bytes not counted with `sjis`).
int Letters(const std::string& name, bool sjis) {
  int n = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (sjis && SjisLead(b) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    n += (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  }
  return n;
}

// A hash of the folded form of a name (FNV-1a), without making it.
std::uint32_t FoldedHash(const std::string& name, bool sjis) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (sjis && SjisLead(b) && i + 1 < name.size()) {
      h = (h ^ b) * 16777619u;
      b = static_cast<unsigned char>(name[++i]);
    } else if (b >= 'A' && b <= 'Z') {
      b = static_cast<unsigned char>(b + 32);
    }
    h = (h ^ b) * 16777619u;
  }
  return h;
}

// The listings the run read (host_run.h).
std::vector<Folder>& Folders() { return TheRun().folders; }

// The number of listings the run has read.
unsigned long& Listings() { return TheRun().listings; }

// Opens host folder `dir` for reading its entries (and syncing them). A
// listing leaves the folder's access time alone where the host lets it (the
// folder is the user's): every run renames in the library's folders, so
// reading one would otherwise dirty its inode on the disk every time, which
// a disk file system makes each sync wait for.
int OpenFolder(const std::string& dir) {
  if (dir.empty()) return OpenFolder(".");
  int fd = HostOpenFile(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
  return HostOpenFile(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);  // another user's folder
}

// Reads the entry names of the folder open as fd, and their types. 0 with
// errno set on failure. The entries come through a block of the heap, made
// at the first listing and kept: among the tool's static variables it kept
// the small ones apart on three pages, each touched by a run (to be read
// first and then written, two page faults each).
int ReadNames(int fd, std::vector<std::string>& names, std::vector<unsigned char>& types) {
  constexpr std::size_t kEntries = 32768;
  static char* const block = new (std::nothrow) char[kEntries];
  if (!block) {
    errno = ENOMEM;
    return 0;
  }
  for (;;) {
    ssize_t n = sys::getdents64(fd, block, kEntries);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) return 1;
    for (ssize_t at = 0; at < n;) {
      const struct dirent64* e = reinterpret_cast<const struct dirent64*>(block + at);
      const char* name = e->d_name;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        names.emplace_back(name);
        types.push_back(e->d_type);
      }
      at += e->d_reclen;
    }
  }
}

// Listings() when the run last took a lock: a listing read after it saw
// every name other runs of the tool had made in the folders it locked.
unsigned long& LockMark() { return TheRun().lockmark; }

// Folders the run made (HostNoteNewFolder) and has not listed yet.
std::vector<std::string>& NewFolders() { return TheRun().new_folders; }

// True, once, when the run made folder `dir` itself (see HostNoteNewFolder).
bool TakeNewFolder(const std::string& dir) {
  std::vector<std::string>& made = NewFolders();
  const auto at = std::find(made.begin(), made.end(), dir);
  if (at == made.end()) return false;
  made.erase(at);
  return true;
}

// The listing of folder `dir` (st: its stat), read now if the run has none,
// through fd when the caller opened it already. nullptr when it cannot be
// read, with errno set. A failure is not kept: one doubt about a folder must
// not spread to every later name looked for there. The folder stays open,
// held for the syncs of what the run renames in it.
Folder* Listing(const std::string& dir, const struct stat& st, int fd = -1) {
  std::vector<Folder>& all = Folders();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].host != dir) continue;
    if (all[i].dev == st.st_dev && all[i].ino == st.st_ino) {
      if (fd >= 0) close(fd);
      return &all[i];
    }
    all.erase(all.begin() + static_cast<long>(i));  // another folder now stands there
    break;
  }
  Folder f;
  f.host = dir;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.mode = st.st_mode;
  f.gid = st.st_gid;
  // A folder the run made a moment ago is empty: it is not read (2 calls).
  if (fd < 0 && TakeNewFolder(dir)) {
    f.serial = ++Listings();
    all.push_back(std::move(f));
    return &all.back();
  }
  // The descriptor of the run's lock on the folder, when it can list it,
  // spares an open and a close (2 calls a folder; 8 in a run that opens a
  // category).
  const int held = fd < 0 ? HostListingDescriptor(dir, st) : -1;
  if (held >= 0) fd = held;
  // A folder right inside a locked one is opened through the lock's
  // descriptor, as it was looked at (HostLookInside): no walk of its path.
  if (fd < 0) fd = HostOpenInside(dir, st);
  if (fd == -2) fd = OpenFolder(dir);
  if (fd < 0) return nullptr;
  if (!ReadNames(fd, f.names, f.types)) {
    int err = errno;
    if (held < 0) close(fd);
    errno = err;
    return nullptr;
  }
  if (held < 0) HostHoldFolder(dir, fd, false);
  f.serial = ++Listings();
  all.push_back(std::move(f));
  return &all.back();
}

// The entries of f whose folded name is that of `want`.
std::vector<std::string> Matches(Folder& f, const std::string& want, bool sjis) {
  std::vector<std::string> out;
  Table& t = sjis ? f.sjis : f.plain;
  if (!t.built) {
    std::size_t size = 16;
    while (size < 2 * f.names.size()) size *= 2;
    t.slots.assign(size, 0);
    for (std::size_t i = 0; i < f.names.size(); ++i) {
      std::size_t at = FoldedHash(f.names[i], sjis) & (size - 1);
      while (t.slots[at] != 0) at = (at + 1) & (size - 1);
      t.slots[at] = static_cast<std::uint32_t>(i + 1);
    }
    t.built = true;
  }
  const std::string key = Folded(want, sjis);
  const std::size_t mask = t.slots.size() - 1;
  for (std::size_t at = FoldedHash(want, sjis) & mask; t.slots[at] != 0; at = (at + 1) & mask) {
    const std::string& name = f.names[t.slots[at] - 1];
    if (Folded(name, sjis) == key) out.push_back(name);
  }
  return out;
}

// Notes a name mapped as missing in folder f, in every listing of the same
// folder (it may be known under more than one host path).
void NoteMade(const Folder& f, const std::string& name) {
  for (Folder& g : Folders()) {
    if (g.dev != f.dev || g.ino != f.ino) continue;
    if (std::find(g.made.begin(), g.made.end(), name) == g.made.end()) g.made.push_back(name);
  }
}

// Checks candidates in order with lstat; the first that is there wins.
Found FirstPresent(const std::string& dir, const std::vector<std::string>& candidates, std::string& found) {
  for (const std::string& c : candidates) {
    struct stat st;
    std::string path = Join(dir, c);
    if (HostLstat(path, st) == 0) {
      found = c;
      return kExists;
    }
    if (!SurelyMissing(errno)) {
      HostNoteFailure(path, errno);
      found = c;
      return kDoubt;
    }
  }
  return kMissing;
}

// Looks `want` up in folder f: the exact name first (unless `tried`: an
// lstat of it just failed), then every name equal to it but for ASCII case,
// in byte order.
Found LookUp(Folder& f, const std::string& want, bool sjis, bool tried, std::string& found) {
  std::vector<std::string> same = Matches(f, want, sjis);
  const std::string key = Folded(want, sjis);
  for (const std::string& m : f.made)
    if (Folded(m, sjis) == key) same.push_back(m);
  std::sort(same.begin(), same.end());
  same.erase(std::unique(same.begin(), same.end()), same.end());
  // The exact name before all others.
  auto exact = std::find(same.begin(), same.end(), want);
  if (exact != same.end()) {
    same.erase(exact);
    if (!tried) same.insert(same.begin(), want);
  }
  return FirstPresent(f.host, same, found);
}

// The host name under which `name` exists in folder f: as spelled or in
// another case, then as its CP932-to-UTF-8 conversion.
Found ResolveComponent(Folder& f, const Name& name, bool tried, std::string& found) {
  Found r = LookUp(f, name.text, !name.host, tried, found);
  if (r != kMissing || name.host) return r;
  bool high = false;
  for (unsigned char b : name.text) high = high || b >= 0x80;
  std::string utf8;
  if (!high || !Cp932ToUtf8(name.text, utf8)) return kMissing;
  return LookUp(f, utf8, false, false, found);
}

// A folder whose size is above this many bytes is not listed to look a
// name up in it: every common file system makes a folder's st_size grow with
// its entries (one block holds some hundred short names), and listing ten
// thousand of them costs a run more than all its other work.
constexpr off_t kSmallFolder = 4096;

// Looks `want` up in the large folder `dir` (st: its stat) by its few
// spellings, without a listing: as spelled (unless `tried`), all in upper
// case, all in lower case. Upper case comes first in byte order, so a name
// found so is the one a listing would give; one found only in lower case,
// of two letters or more, may have a variant of mixed case before it, and
// then the listing decides, as in a small folder. A name there only in a
// mix of cases is not found.
Found Probe(const std::string& dir, const struct stat& st, const std::string& want, bool sjis, bool tried,
            std::string& found) {
  const std::string upper = Cased(want, sjis, true), lower = Cased(want, sjis, false);
  std::vector<std::string> first;
  if (!tried) first.push_back(want);
  if (upper != want) first.push_back(upper);
  Found r = FirstPresent(dir, first, found);
  if (r != kMissing || lower == want || lower == upper) return r;
  r = FirstPresent(dir, {lower}, found);
  if (r != kExists || Letters(want, sjis) < 2) return r;
  Folder* f = Listing(dir, st);
  return f ? LookUp(*f, want, sjis, tried, found) : r;  // unlisted: the lower-case name stands
}

// ResolveComponent for a large folder: the spellings of the name, then
// those of its CP932-to-UTF-8 conversion.
Found ProbeComponent(const std::string& dir, const struct stat& st, const Name& name, bool tried, std::string& found) {
  Found r = Probe(dir, st, name.text, !name.host, tried, found);
  if (r != kMissing || name.host) return r;
  bool high = false;
  for (unsigned char b : name.text) high = high || b >= 0x80;
  std::string utf8;
  if (!high || !Cp932ToUtf8(name.text, utf8)) return kMissing;
  return Probe(dir, st, utf8, false, false, found);
}

// The end of the name that starts at s[i] (n bytes in all, the first `text`
// host text): its first separator at or after i, or n. In host text every
// "\" and "/" separates; after it "\" counts only as a whole character, "/"
// always.
std::size_t NameEnd(const char* s, std::size_t i, std::size_t n, std::size_t text) {
  for (; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == '\\' || b == '/') break;
    if (b >= 0x81 && i >= text && SjisLead(b) && i + 1 < n) ++i;  // its trail byte may be 0x5C
  }
  return i;
}

// Splits the path after its drive or root into components (NameEnd). A name
// is host text when it and the separator that ends it lie wholly in host
// text. Each name is taken in one piece, not byte by byte: every run splits
// some twenty paths.
std::vector<Name> Components(const std::string& dos, std::size_t from, std::size_t text) {
  std::vector<Name> parts;
  parts.reserve(16);
  const char* s = dos.data();
  const std::size_t n = dos.size();
  for (std::size_t i = from; i < n; ++i) {  // i steps over the separator that ended a name
    const std::size_t start = i;
    i = NameEnd(s, i, n, text);
    if (i > start) parts.push_back({std::string(s + start, i - start), i < n ? i < text : n <= text});
  }
  return parts;
}

// The host folder the drive or root of a DOS path stands for, and where its
// names start. 0 for a drive without its variable.
int PathBase(const std::string& dos, std::string& base, std::size_t& from) {
  base.clear();
  from = 0;
  unsigned char first = dos.empty() ? 0 : static_cast<unsigned char>(dos[0]);
  bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (letter && dos.size() >= 2 && dos[1] == ':') {
    char drive = static_cast<char>(first & ~0x20);
    std::string var = "LOMBARIX_DRIVE_";
    var += drive;
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) {
      HostNoteUnmappedDrive(drive);
      return 0;
    }
    base = root;
    from = 2;
  } else if (first == '\\' || first == '/') {
    base = "/";
  }
  return 1;
}

// The pieces of a DOS path: the host folder its drive or root stands for,
// and its components. 0 for a drive without its variable.
int SplitPath(const std::string& dos, std::string& base, std::vector<Name>& names) {
  std::size_t from;
  if (!PathBase(dos, base, from)) return 0;
  names = Components(dos, from, HostTextLength(dos));
  return 1;
}

// The DOS path as spelled on the host: what Spelled makes of SplitPath's
// pieces, in one pass over the path, without them. A path that exists as
// spelled (most that a run opens or looks at) needs no more. 0 for a drive
// without its variable.
int SpelledPath(const std::string& dos, std::string& path) {
  std::size_t from;
  if (!PathBase(dos, path, from)) return 0;
  const char* s = dos.data();
  const std::size_t n = dos.size(), text = HostTextLength(dos), base = path.size();
  path.resize(base + n + 1);  // room for every name and a separator before each
  char* out = path.data();
  std::size_t at = base;
  for (std::size_t i = from; i < n; ++i) {
    const std::size_t start = i;
    i = NameEnd(s, i, n, text);
    if (i == start) continue;
    if (at > 0 && out[at - 1] != '/') out[at++] = '/';
    std::memcpy(out + at, s + start, i - start);
    at += i - start;
  }
  path.resize(at);
  return 1;
}

// base joined with the first n names as spelled. The bytes are copied into
// a block sized for the longest result and cut to length after, not
// appended name by name: a run spells some twenty paths.
std::string Spelled(const std::string& base, const std::vector<Name>& names, std::size_t n) {
  std::size_t length = base.size();
  for (std::size_t i = 0; i < n; ++i) length += names[i].text.size() + 1;
  std::string path(length, '\0');
  char* out = path.data();
  std::memcpy(out, base.data(), base.size());
  std::size_t at = base.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (at > 0 && out[at - 1] != '/') out[at++] = '/';
    std::memcpy(out + at, names[i].text.data(), names[i].text.size());
    at += names[i].text.size();
  }
  path.resize(at);
  return path;
}

// What a failed call with error err leaves: a missing name or a doubt.
Found Failed(const std::string& path, int err) {
  if (SurelyMissing(err)) return kMissing;
  HostNoteFailure(path.empty() ? "." : path, err);
  return kDoubt;
}

// Resolves names[k..] below the existing folder `dir` (st: its stat); with
// `tried`, names[k] as spelled was just found missing there by lstat. From
// the first name that is missing or in doubt on, the rest is as spelled.
Found WalkDown(std::string dir, struct stat st, const std::vector<Name>& names, std::size_t k, bool tried,
               std::string& host) {
  Found state = kExists;
  std::size_t i = k;
  while (i < names.size()) {
    const Name& name = names[i];
    std::string found = name.text;
    const bool named = name.text != "." && name.text != "..";
    if (named && st.st_size > kSmallFolder) {
      state = ProbeComponent(dir, st, name, tried && i == k, found);
      if (state == kMissing) break;
    } else if (named) {
      Folder* f = Listing(dir, st);
      if (!f) {
        state = Failed(dir, errno);
        break;
      }
      state = ResolveComponent(*f, name, tried && i == k, found);
      if (state == kMissing) {
        NoteMade(*f, name.text);  // the tool may make it under this name
        break;
      }
    }
    AppendName(dir, found);
    ++i;
    if (state == kDoubt || i == names.size()) break;
    if (HostStat(dir, st) != 0) {
      state = Failed(dir, errno);
      break;
    }
    if (!S_ISDIR(st.st_mode)) {
      state = kMissing;
      break;
    }
  }
  for (; i < names.size(); ++i) AppendName(dir, names[i].text);
  host = std::move(dir);
  return state;
}

// The listing of the folder the last of `names` lies in, when it may answer
// for that name: a small folder the run holds locked or that lies right
// inside one, read while the lock was held (read now if the run has none).
// nullptr otherwise, or when it cannot be read.
const Folder* FreshListing(const std::string& base, const std::vector<Name>& names) {
  if (names.empty()) return nullptr;
  const std::string dir = Spelled(base, names, names.size() - 1);
  struct stat st;
  const struct stat* locked = HostLockedFolder(dir);  // a locked folder itself: known from its lock
  if (locked) st = *locked;
  if ((!locked && HostLookInside(dir, st, true) <= 0) || !S_ISDIR(st.st_mode) || st.st_size > kSmallFolder)
    return nullptr;
  const Folder* f = Listing(dir, st);
  return f && f->serial > LockMark() ? f : nullptr;
}

// What the fresh listing (FreshListing) says of the last of `names` as
// spelled: 1 a regular file or a folder stands there, 0 nothing does, -1 it
// cannot tell (no such listing, another kind of entry, a link, a name the
// run made or removed there since it was read, or "." or "..", which no
// listing holds yet are always there).
int Listed(const std::string& base, const std::vector<Name>& names) {
  if (!names.empty() && (names.back().text == "." || names.back().text == "..")) return -1;
  const Folder* f = FreshListing(base, names);
  if (!f) return -1;
  const std::string& want = names.back().text;
  if (std::find(f->made.begin(), f->made.end(), want) != f->made.end()) return -1;
  const auto at = std::find(f->names.begin(), f->names.end(), want);
  if (at == f->names.end()) return 0;
  const unsigned char type = f->types[static_cast<std::size_t>(at - f->names.begin())];
  return type == DT_REG || type == DT_DIR ? 1 : -1;
}

// True when the last of `names` is surely not in its folder as spelled: the
// folder's fresh listing has no such entry, nor has the run made or removed
// that name there since (Listed). The new file's sweep of leftovers there
// reads that listing anyway, so the lstat of the name the new file is for is
// spared (a new part's simple shape file: 1 call; both shape files of a part
// that opens a category: 2). No other run of the tool makes a name in the
// folder while the lock is held; a program that keeps no lock could, as it
// could right after an lstat: the commit's rename then puts the new file in
// its place, as it would have anyway.
bool Absent(const std::string& base, const std::vector<Name>& names) { return Listed(base, names) == 0; }

// Maps names below base. `known` is the error of a stat of the spelled path
// already made (0 when none was): the lstat of it is then skipped. `found`,
// when given, gets that lstat when it found the path as spelled; `missed`
// its error when it failed. A folder right inside a folder the run locked
// is looked at once a run (HostLookInside): with `folder` (the path is
// meant to name one) that look is taken for the lstat, else only kept.
// `fresh`: the path is one a new file is made for, whose folder the run
// lists anyway (see Absent). `lstatted`: the stat already made was an
// lstat, which finds a link at the end as well.
Found Resolve(const std::string& base, const std::vector<Name>& names, int known, std::string& host,
              struct stat* found = nullptr, int* missed = nullptr, bool folder = false, bool fresh = false,
              bool lstatted = false) {
  std::string spelled = Spelled(base, names, names.size());
  struct stat st;
  bool tried = known == 0 || lstatted;  // an lstat, not a stat that follows a link at the end
  if (known == 0) {
    if (names.empty()) {
      host = std::move(spelled);
      return kExists;
    }
    int look = HostLookInside(spelled, st, folder);
    if (look == 0 && fresh && Absent(base, names)) {
      look = -1;
      errno = ENOENT;
    }
    if (look == 0) look = HostLstat(spelled, st) == 0 ? 1 : -1;
    if (look > 0) {
      if (found) *found = st;
      host = std::move(spelled);
      return kExists;
    }
    known = errno;
    if (missed) *missed = known;
  }
  host = std::move(spelled);
  if (!SurelyMissing(known)) return Failed(host, known);
  // The deepest folder that exists as spelled; the walk goes on from there.
  // A folder the run locked is known from its lock (see HostLockedFolder).
  for (std::size_t k = names.size(); k-- > 0;) {
    std::string dir = Spelled(base, names, k);
    if (const struct stat* locked = HostLockedFolder(dir)) {
      st = *locked;
      return WalkDown(std::move(dir), st, names, k, tried && k + 1 == names.size(), host);
    }
    // Right inside a locked folder: its look through the lock, but for a
    // link, which the stat below follows.
    const int look = HostLookInside(dir, st, true);
    if (look < 0 && !SurelyMissing(errno)) return Failed(dir, errno);
    if (look < 0) continue;
    if ((look > 0 && !S_ISLNK(st.st_mode)) || (dir.empty() ? HostStat(".", st) : HostStat(dir, st)) == 0) {
      if (S_ISDIR(st.st_mode)) return WalkDown(std::move(dir), st, names, k, tried && k + 1 == names.size(), host);
      return kMissing;  // a file where a folder should be
    }
    if (!SurelyMissing(errno)) return Failed(dir, errno);
  }
  return kMissing;
}

// A mapped path as handed out: "." for nothing, the trailing separator kept.
std::string Finished(const std::string& dos, std::string path) {
  if (path.empty()) path = ".";
  else if (EndsInSeparator(dos) && path.back() != '/') path += '/';
  return path;
}

}  // namespace

namespace {

// The last path HostExists or HostClearNamed found missing as spelled (DOS,
// the host path it maps to, and the error: ENOENT or ENOTDIR), until a
// mapping for a new file takes it (see HostMapPathStat) or the run makes or
// removes a name (HostForgetMissing).
struct Missing {
  std::string dos, host;
  int err = 0;
};

Missing& LastMissing() {
  static Missing last;
  return last;
}

// The last path HostExists, HostOpen or HostFollowsLink found as spelled,
// with that lstat, until the run makes or removes a name.
struct Seen {
  std::string dos, host;
  struct stat st;
};

Seen& LastSeen() {
  static Seen last;
  return last;
}

}  // namespace

void HostForgetMissing() {
  LastMissing().dos.clear();
  LastSeen().dos.clear();
}

void HostNoteMissing(const std::string& dos, const std::string& host, int err) {
  if (LastSeen().dos == dos) LastSeen().dos.clear();
  LastMissing().dos = dos;
  LastMissing().host = host;
  LastMissing().err = err;
}

void HostNoteSeen(const std::string& dos, const std::string& host, const struct stat& st) {
  if (LastMissing().dos == dos) LastMissing().dos.clear();
  LastSeen().dos = dos;
  LastSeen().host = host;
  LastSeen().st = st;
}

int HostMapPath(const std::string& dos, std::string& host) {
  struct stat st;
  bool found;
  return HostMapPathStat(dos, host, st, found);
}

int HostMapPathStat(const std::string& dos, std::string& host, struct stat& st, bool& found, bool* missing,
                    bool folder) {
  std::string base;
  std::vector<Name> names;
  found = false;
  if (missing) *missing = false;
  // A new file's target that the slot scan's look (HostExists) found missing
  // just before, with nothing made or removed by the run since: its mapping
  // and its look are spared (2 calls). The run's lock on its folder keeps
  // other runs from making it meanwhile; a program that keeps no lock could
  // still put a file there, as it could right after this look: the commit's
  // rename then puts the new file in its place, as it would have anyway.
  // Any other mapping of that path meanwhile takes the same answer and
  // leaves it to the new file's (the note of a half registered part names
  // the shape file to come: a look at a missing name fewer, 5 us on tmpfs).
  if (!dos.empty() && LastMissing().dos == dos) {
    host = LastMissing().host;
    st.st_mode = 0;
    if (missing) {
      LastMissing().dos.clear();
      *missing = true;
    }
    errno = LastMissing().err;
    return 1;
  }
  // A path HostExists, HostOpen or HostFollowsLink found as spelled, with
  // nothing made or removed by the run since: its lstat serves each mapping
  // of the path until then (the catalog sheet, the settings file and its
  // second name: 1 call each). The run's lock on its folder keeps other
  // runs from replacing it meanwhile; a program that keeps no lock could
  // still change or replace it, as it could right after that look: the new
  // file then takes the bits, owners and place the look saw, as it would
  // had the change come a moment later.
  if (!dos.empty() && LastSeen().dos == dos) {
    host = LastSeen().host;
    st = LastSeen().st;
    found = true;
    return 1;
  }
  if (!SplitPath(dos, base, names)) return 0;
  st.st_mode = 0;
  int missed = 0;
  const Found r = Resolve(base, names, 0, host, &st, &missed, folder, missing != nullptr);
  found = st.st_mode != 0;
  if (missing)
    *missing = r == kMissing && (missed == ENOENT || missed == ENOTDIR) && host == Spelled(base, names, names.size());
  host = Finished(dos, host);
  if (missing && *missing) errno = missed;
  return 1;
}

int HostCanMap(const std::string& dos) {
  std::string base;
  std::vector<Name> names;
  return SplitPath(dos, base, names);
}

int HostOpenPath(const std::string& dos, int flags, std::string& host, int& fd) {
  std::string base;
  std::vector<Name> names;
  fd = -1;
  if (!SpelledPath(dos, host)) return 0;
  // 1. As spelled: one open settles every path that exists so.
  host = Finished(dos, std::move(host));
  fd = HostOpenFile(host, flags);
  if (fd >= 0 || !SurelyMissing(errno)) return 1;
  // 2. Nothing stands there so: resolved by name, and opened again if that
  //    found another spelling.
  const int err = errno;
  const std::string spelled = host;
  SplitPath(dos, base, names);  // its drive mapped just now
  if (Resolve(base, names, err, host) == kDoubt) {
    host = Finished(dos, host);
    errno = err;
    return 1;
  }
  host = Finished(dos, host);
  if (host == spelled) {
    errno = err;
    return 1;
  }
  fd = HostOpenFile(host, flags);
  return 1;
}

// Only "no such file" means missing: any other failure of the test counts
// as existing, so that a doubt never leads to an overwrite.
// 1 when st is a FIFO, a device or a socket, noted as the reason for `host`.
static int Special(const struct stat& st, const std::string& host) {
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return 0;
  HostNoteReason(host, "not a regular file");
  return 1;
}

int HostExists(const std::string& dos, int* special) {
  if (special) *special = 0;
  std::string base;
  std::vector<Name> names;
  if (dos.empty() || !SplitPath(dos, base, names)) return 0;
  // In a small folder the run holds locked, or right inside one, the run's
  // listing of it answers for the name as spelled (Listed): it is read once
  // while the lock is held, and the lookups and the sweep there read it
  // anyway, so the slot scan and the look at the sheet make no call each (a
  // new part's run: 5 calls; one that opens a category: 17, for 4 that read
  // the full category's folder). No other run of the tool makes or removes a
  // name there while the lock is held; a program that keeps no lock could,
  // as it could right after a look: a slot it empties meanwhile is passed
  // over, one it fills is replaced by the commit's rename, as after a look.
  struct stat st;
  const std::string spelled = Finished(dos, Spelled(base, names, names.size()));
  const int listed = EndsInSeparator(dos) ? -1 : Listed(base, names);
  if (listed > 0) return 1;  // a regular file or a folder: nothing special
  // The path as spelled first: one look settles every path that exists so.
  // An lstat, so that a new file's mapping of the same path may take it
  // (HostNoteSeen); a link is looked at again, followed, as a stat does.
  int looked = -1;
  errno = ENOENT;  // what the listing said
  if (listed < 0) looked = HostLstat(spelled, st);
  if (looked == 0 && !names.empty() && !EndsInSeparator(dos)) HostNoteSeen(dos, spelled, st);
  if (looked == 0 && S_ISLNK(st.st_mode)) looked = HostStat(spelled, st);
  if (looked == 0) {
    if (special) *special = Special(st, spelled);
    return 1;
  }
  int err = errno;
  if (!SurelyMissing(err)) {
    HostNoteFailure(spelled, err);
    return 1;
  }
  // The name as spelled is not looked at again where the lstat above found
  // nothing so in its folder (in a large folder, whose names are probed: a
  // look at a missing name fewer for each new part's shape file, 5 us on
  // tmpfs).
  SplitPath(dos, base, names);  // its drive mapped just now
  std::string host;
  const Found r = Resolve(base, names, err, host, nullptr, nullptr, false, false, listed < 0);
  if (r == kDoubt) return 1;
  host = Finished(dos, host);
  if (r == kMissing && host == spelled && (err == ENOENT || err == ENOTDIR)) HostNoteMissing(dos, host, err);
  if (host != spelled) {
    if (HostStat(host, st) == 0) {
      if (special) *special = Special(st, host);
      return 1;
    }
    err = errno;
  }
  HostNoteFailure(host, err);
  return !SurelyMissing(err);
}

void HostForgetFolder(const std::string& hostdir) {
  HostForgetMissing();
  std::string dir = hostdir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  HostReleaseFolder(dir);
  HostForgetInside(dir);
  struct stat st;
  bool known = (dir.empty() ? HostStat(".", st) : HostStat(dir, st)) == 0;
  std::vector<Folder>& all = Folders();
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const Folder& f) {
                             return f.host == dir || (known && f.dev == st.st_dev && f.ino == st.st_ino);
                           }),
            all.end());
}

const std::vector<std::string>* HostFolderNames(const std::string& hostdir, struct stat* folder) {
  const std::string dir = hostdir == "." ? "" : hostdir;  // the key the lookups use for it
  Folder* f = nullptr;
  for (Folder& g : Folders())
    if (g.host == dir) f = &g;  // the suite's lock keeps its folders in place
  if (!f) {
    // A folder the run holds open is looked at through that descriptor, and
    // listed through it when it is a lock's that can (see Listing).
    struct stat st;
    const int held = HostHeldFolder(dir);
    if (held >= 0) {
      if (HostFstat(held, st) != 0) return nullptr;
      f = Listing(dir, st);
      if (!f) return nullptr;
    }
  }
  if (!f) {
    int fd = OpenFolder(dir);
    struct stat st;
    if (fd < 0) return nullptr;
    if (HostFstat(fd, st) != 0) {
      int err = errno;
      close(fd);
      errno = err;
      return nullptr;
    }
    f = Listing(dir, st, fd);
    if (!f) return nullptr;
  }
  if (folder) {
    folder->st_mode = f->mode;
    folder->st_gid = f->gid;
    folder->st_dev = f->dev;
    folder->st_ino = f->ino;
  }
  return &f->names;
}

unsigned long HostListings() { return Listings(); }

const std::vector<std::string>* HostSweepNames(const std::string& hostdir, const struct stat& st, unsigned long mark) {
  const std::string dir = hostdir == "." ? "" : hostdir;
  for (const Folder& f : Folders())
    if (f.host == dir && f.dev == st.st_dev && f.ino == st.st_ino) return f.serial > mark ? &f.names : nullptr;
  if (st.st_size > kSmallFolder) return nullptr;  // a large folder is probed, not listed
  const Folder* f = Listing(dir, st);
  return f ? &f->names : nullptr;
}

// ---- Folders held open -------------------------------------------------------
//
// A folder the run opened once (to list it, or to lock it) stays open, so
// that every sync of a rename in it reuses that descriptor.

namespace {

// The folders the run holds open (host_run.h).
std::vector<Held>& HeldFolders() { return TheRun().held; }

// The key of a held folder, a view of hostdir: every lookup of a held folder
// makes one, and a copy of the path was a heap block each (24 of a new
// part's run, 37 of an opening run).
std::string_view HeldKey(const std::string& hostdir) {
  std::string_view dir = hostdir == "." ? std::string_view() : std::string_view(hostdir);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir;
}

}  // namespace

void HostHoldFolder(const std::string& hostdir, int fd, bool lock) {
  const std::string_view dir = HeldKey(hostdir);
  for (Held& h : HeldFolders())
    if (h.dir == dir) {
      if (!lock) {
        close(fd);  // one is enough
      } else if (!h.lock) {
        close(h.fd);  // the lock's descriptor serves from now on
        h.fd = fd;
        h.lock = true;
      }
      return;
    }
  HeldFolders().push_back({std::string(dir), fd, lock});
}

void HostHoldLock(const std::string& hostdir, int fd, const struct stat& st, bool noatime) {
  HostHoldFolder(hostdir, fd, true);
  LockMark() = Listings();
  const std::string_view dir = HeldKey(hostdir);
  for (Held& h : HeldFolders())
    if (h.dir == dir && h.fd == fd) {
      h.lists = noatime;
      h.read = false;
      h.dev = st.st_dev;
      h.ino = st.st_ino;
      h.st = st;
    }
}

const struct stat* HostLockedFolder(const std::string& hostdir) {
  const std::string_view dir = HeldKey(hostdir);
  for (const Held& h : HeldFolders())
    if (h.lock && h.dir == dir && h.dev != 0) return &h.st;
  return nullptr;
}

int HostListingDescriptor(const std::string& hostdir, const struct stat& st) {
  const std::string_view dir = HeldKey(hostdir);
  for (Held& h : HeldFolders()) {
    if (h.dir != dir) continue;
    if (!h.lists || h.dev != st.st_dev || h.ino != st.st_ino) return -1;
    if (h.read && lseek(h.fd, 0, SEEK_SET) != 0) return -1;  // a listing read anew, from the start
    h.read = true;
    return h.fd;
  }
  return -1;
}

int HostHeldFolder(const std::string& hostdir) {
  const std::string_view dir = HeldKey(hostdir);
  for (const Held& h : HeldFolders())
    if (h.dir == dir) return h.fd;
  return -1;
}

int HostHeldAbove(const std::string& path, const char*& rest) {
  rest = path.c_str();
  int at = AT_FDCWD;
  std::size_t deepest = 1;  // the root, or a folder of one letter: no walk shorter worth a look
  for (const Held& h : HeldFolders()) {
    const std::size_t n = h.dir.size();
    if (n <= deepest || n >= path.size() || path[n] != '/' || path.compare(0, n, h.dir) != 0) continue;
    std::size_t below = n;
    while (below < path.size() && path[below] == '/') ++below;
    if (below == path.size()) continue;  // the held folder itself
    at = h.fd;
    deepest = n;
    rest = path.c_str() + below;
  }
  return at;
}

int HostLstat(const std::string& path, struct stat& st) {
  const char* rest;
  const int at = HostHeldAbove(path, rest);
  return fstatat(at, rest, &st, AT_SYMLINK_NOFOLLOW);
}

int HostFstat(int fd, struct stat& st) { return fstatat(fd, "", &st, AT_EMPTY_PATH); }

int HostStat(const std::string& path, struct stat& st) {
  const char* rest;
  const int at = HostHeldAbove(path, rest);
  return fstatat(at, rest, &st, 0);
}

int HostAccess(const std::string& path, int how) {
  const char* rest;
  const int at = HostHeldAbove(path, rest);
  return faccessat(at, rest, how, AT_EACCESS);
}

int HostOpenFile(const std::string& path, int flags, mode_t mode) {
  const char* rest;
  const int at = HostHeldAbove(path, rest);
  return openat(at, rest, flags, mode);
}

void HostReleaseFolder(const std::string& hostdir) {
  const std::string_view dir = HeldKey(hostdir);
  std::vector<Held>& held = HeldFolders();
  for (std::size_t i = 0; i < held.size(); ++i)
    if (held[i].dir == dir && !held[i].lock) {
      close(held[i].fd);
      held.erase(held.begin() + static_cast<long>(i));
      return;
    }
}

// ---- Folders right inside a locked folder ------------------------------------
//
// A category folder lies right inside a parts folder the run holds locked.
// No other run of the tool makes, removes or renames a name in a folder it
// does not hold locked, so while the run holds the lock one look at such a
// folder, taken through the lock's descriptor, serves the whole run: the
// mapping of the folder's path (HostMakeDir), the look at the deepest folder
// of a path that names a file in it, the folder's listing and the look at
// the folder a new file is made in (FolderFacts). A program that keeps no
// lock (the suite itself) could remove or rename the folder or change its
// bits or owners meanwhile, as it could right after the look: a new file is
// then not made there, or its rename fails, or it takes the bits and owners
// the look saw, as after a change a moment later; nothing is overwritten on
// the strength of it. A new part's run in an existing category so makes 4
// calls fewer, and 3 of its looks reach the folder through the descriptor
// instead of its whole path.

namespace {

// The folders the run looked at through the lock of the folder they lie in
// (host_run.h).
std::vector<Inside>& Insides() { return TheRun().insides; }

// The descriptor of the run's lock on the folder host path `path` (no
// trailing "/") lies right in, with its last name in `leaf`; -1 when the
// run holds no such lock, or the name is none to look at there ("." or "..").
int LockAbove(const std::string& path, std::string_view& leaf) {
  const std::size_t slash = path.rfind('/');
  const std::string_view whole(path);
  const std::string_view up = slash == std::string::npos ? std::string_view() : whole.substr(0, slash == 0 ? 1 : slash);
  leaf = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return -1;
  for (const Held& h : HeldFolders())
    if (h.lock && h.dev != 0 && h.dir == up) return h.fd;
  return -1;
}

}  // namespace

int HostLookInside(const std::string& dir, struct stat& st, bool look) {
  for (const Inside& i : Insides())
    if (i.dir == dir) {
      st = i.st;
      return 1;
    }
  std::string_view leaf;
  const int at = look ? LockAbove(dir, leaf) : -1;
  if (at < 0) return 0;
  if (fstatat(at, std::string(leaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(st.st_mode)) Insides().push_back({dir, st});
  return 1;
}

int HostOpenInside(const std::string& dir, const struct stat& st) {
  std::string_view leaf;
  bool known = false;
  for (const Inside& i : Insides())
    known = known || (i.dir == dir && i.st.st_dev == st.st_dev && i.st.st_ino == st.st_ino);
  const int at = known ? LockAbove(dir, leaf) : -1;
  if (at < 0) return -2;
  const std::string name(leaf);
  constexpr int kList = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
  const int fd = openat(at, name.c_str(), kList | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
  return openat(at, name.c_str(), kList);  // another user's folder
}

void HostNoteChanged(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  for (Folder& f : Folders())
    if (f.host == dir && std::find(f.made.begin(), f.made.end(), leaf) == f.made.end()) f.made.push_back(leaf);
}

void HostForgetLooks() {
  HostForgetMissing();
  Insides().clear();
}

void HostNoteNewFolder(const std::string& dir) { NewFolders().push_back(HostBarePath(dir)); }

void HostForgetInside(const std::string& dir) {
  std::vector<Inside>& all = Insides();
  all.erase(std::remove_if(all.begin(), all.end(), [&](const Inside& i) { return i.dir == dir; }), all.end());
}

void HostNoteAbout(const std::string& dos, const char* why) {
  std::string host;
  if (!HostMapPath(dos, host)) return;  // the unmapped drive is the reason, noted already
  HostNoteReason(host, why);
}

std::string HostFolderText(const std::string& dos) {
  std::string host;
  if (!HostMapPath(dos.empty() ? "." : dos, host)) return dos;
  std::string text = host == "." ? "the current folder" : HostBarePath(host);
  const unsigned char first = dos.empty() ? 0 : static_cast<unsigned char>(dos[0]);
  if (((first | 0x20) >= 'a' && (first | 0x20) <= 'z') && dos.size() >= 2 && dos[1] == ':') {
    const std::string var = std::string("LOMBARIX_DRIVE_") + static_cast<char>(first & ~0x20);
    const char* root = std::getenv(var.c_str());
    text += " (drive " + dos.substr(0, 2) + " is " + var + "=" + (root ? root : "") + ")";
  }
  return text;
}
