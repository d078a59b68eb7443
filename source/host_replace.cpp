// New files of the tool's own, replacements in one step, folders, the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding.h"
#include "host.h"
#include "host_calls.h"
#include "host_console.h"
#include "host_run.h"
#include "host_stream.h"

using host_run::Lock;
using host_run::Pending;
using host_run::Run;
using host_run::Sweep;
using host_run::TheRun;
using host_run::kNoMessage;

namespace {

// The folder of a host path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& host) {
  std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// Makes the entries of a folder durable, through the descriptor the run
// holds for it (opened now, and held, if it holds none). EINVAL (a file
// system that cannot sync folders) counts as success, and so does a folder
// the user may write but not read (EACCES), which cannot be opened to be
// synced: the rename in it is done, and the file system makes it durable in
// its own time.
int SyncFolder(const std::string& dir) {
  int fd = HostHeldFolder(dir);
  if (fd < 0) {
    fd = HostOpenFile(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) return 1;
    if (fd < 0) {
      HostNoteFailure(dir, errno);
      return 0;
    }
    HostHoldFolder(dir, fd, false);
  }
  int ok = fsync(fd) == 0 || errno == EINVAL;
  if (!ok) HostNoteFailure(dir, errno);
  return ok;
}

// The run's user and group, asked once.
uid_t Euid() {
  static const uid_t id = geteuid();
  return id;
}

gid_t Egid() {
  static const gid_t id = getegid();
  return id;
}

// ---- Names of new files ----------------------------------------------------
//
// "~LX" + a number in three characters (a slot of the folder, see
// MakeFresh, or a random one) + two check characters + ".TMP": eight
// characters and an extension, as a FAT folder takes them. The check
// characters follow from the number, so a leftover of the tool is told
// from a user's file that merely looks like one.

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";  // 32 characters, 5 bits each
constexpr std::size_t kNameLength = 12;

unsigned CheckOf(unsigned v) { return ((v ^ 0x2B5Fu) * 2654435761u >> 13) & 1023; }

std::string FreshName(unsigned v) {
  v &= 32767;
  unsigned c = CheckOf(v);
  std::string name = "~LX";
  for (int shift : {10, 5, 0}) name += kDigits[v >> shift & 31];
  for (int shift : {5, 0}) name += kDigits[c >> shift & 31];
  return name + ".TMP";
}

// The number of `name` when it is a name of the tool's (FreshName), -1 when
// it is none. Compares without regard to case: a FAT folder may show short
// names in lower case.
int LeftoverNumber(const char* name) {
  if (std::strlen(name) != kNameLength || !SameAsciiNoCase(std::string_view(name, 3), "~LX") ||
      !SameAsciiNoCase(name + 8, ".TMP"))
    return -1;
  unsigned digits[5];
  for (int i = 0; i < 5; ++i) {
    const char c = name[3 + i] >= 'a' && name[3 + i] <= 'z' ? static_cast<char>(name[3 + i] - 32) : name[3 + i];
    const char* at = c ? std::strchr(kDigits, c) : nullptr;
    if (!at || !*at) return -1;
    digits[i] = static_cast<unsigned>(at - kDigits);
  }
  unsigned v = digits[0] << 10 | digits[1] << 5 | digits[2];
  return (digits[3] << 5 | digits[4]) == CheckOf(v) ? static_cast<int>(v) : -1;
}

int IsLeftoverName(const char* name) { return LeftoverNumber(name) >= 0; }

// The slots of a folder: a run names its new files there FreshName(0),
// FreshName(1), ..., the first that is free (see MakeFresh), so that the
// next run finds what a killed one left without listing the folder; only
// once kSlots are taken does it take random names.
constexpr unsigned kSlots = 64;

// A different number at every call, and most likely in every process: the
// clock and where the stack lies seed it (an exclusive create settles the
// rare clash).
unsigned NextNumber() {
  static unsigned state = [] {
    struct timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);  // cannot fail with this clock
    const auto stack = reinterpret_cast<std::uintptr_t>(&t);
    return static_cast<unsigned>(stack >> 4) * 40503u ^ static_cast<unsigned>(t.tv_nsec) ^
           static_cast<unsigned>(t.tv_sec);
  }();
  state = state * 1103515245u + 12345u;
  return state >> 11;
}

// The name to try on the try-th attempt to make a new file: the slots, then
// random names.
std::string TryName(int attempt) {
  return FreshName(attempt < static_cast<int>(kSlots) ? static_cast<unsigned>(attempt) : NextNumber());
}

// ---- Locks -------------------------------------------------------------------
//
// A run locks its settings folder, then the library folders it writes in,
// each folder once, with flock on a descriptor held to the end of the run
// (flock locks belong to the open descriptor: a second one of the same
// folder in the same run would wait on the first).

constexpr int kLockOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The run's locks, in the order taken.
std::vector<Lock>& Locks() { return TheRun().locks; }

// The one order of all locks: by device, then inode.
bool Before(const Lock& a, const Lock& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; }

// The settings folder's lock in Locks(), or kNone.
std::size_t SettingsLock() {
  for (std::size_t i = 0; i < Locks().size(); ++i)
    if (Locks()[i].settings) return i;
  return kNone;
}

// 1 when the lock's folder is known by its device and inode, else 0 with errno set.
int Identify(Lock& l) {
  if (HostFstat(l.fd, l.st) != 0) return 0;
  l.dev = l.st.st_dev;
  l.ino = l.st.st_ino;
  return 1;
}

// True when the run holds, or is about to take, a lock on l's folder.
bool LockedAs(const Lock& l, const std::vector<Lock>& more) {
  for (const std::vector<Lock>* list : {static_cast<const std::vector<Lock>*>(&Locks()), &more})
    for (const Lock& m : *list)
      if (m.dev == l.dev && m.ino == l.ino) return true;
  return false;
}

// Opens folder `dos` for its lock (in l.fd, -1 with errno set when it did
// not open), with O_NOATIME where the host lets the run ask for it (the
// folder's owner, or root), so that the descriptor may list the folder too
// (HostHoldLock). 0 for a drive without its variable.
int OpenLockDescriptor(const std::string& dos, Lock& l) {
  if (!HostOpenPath(dos, kLockOpen | O_NOATIME, l.host, l.fd)) return 0;
  l.noatime = l.fd >= 0;
  if (l.fd < 0 && errno == EPERM) l.fd = HostOpenFile(l.host, kLockOpen);  // another user's folder
  return 1;
}

// Opens library folder `dos` to lock it: 1 opened (in l), 2 nothing to lock
// (no such folder, or a drive without its variable: the run meets that as it
// writes there), 0 when it exists but cannot be opened (reason noted).
int OpenToLock(const std::string& dos, Lock& l) {
  l.dos = dos;
  if (!OpenLockDescriptor(dos, l)) return 2;
  if (l.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return 2;
    HostNoteFailure(l.host, errno);
    return 0;
  }
  if (Identify(l)) return 1;
  HostNoteFailure(l.host, errno);
  close(l.fd);
  return 0;
}

// Tells the user, once on standard error, that the run waits for a folder.
// The line is all it writes; a failed write of it changes nothing.
void SayWaiting(std::string host) {
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  const std::string line = "lombarix: waiting for another run to finish with " + host + " (locked)\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Takes the lock (l.how: LOCK_EX or LOCK_SH) on l's folder: at once when it
// is free, else after one line saying that the run waits. 1 once held, 0
// with errno set.
int TakeLock(Lock& l) {
  int r = flock(l.fd, l.how | LOCK_NB);
  if (r != 0 && errno == EWOULDBLOCK) {
    SayWaiting(l.host);
    while ((r = flock(l.fd, l.how)) != 0 && errno == EINTR) {
    }
    // The run that held it may have changed the folder meanwhile: looked at
    // again (FolderFacts takes it from here), or else as it was.
    struct stat now;
    if (r == 0 && HostFstat(l.fd, now) == 0) l.st = now;
  }
  l.held = r == 0;
  l.since = HostListings();
  return l.held;
}

// Lets go of the settings folder's lock for a while. 0 on failure (noted).
int LetGo(Lock& l) {
  if (flock(l.fd, LOCK_UN) != 0) {
    HostNoteFailure(l.host, errno);
    return 0;
  }
  l.held = false;
  HostForgetLooks();  // another run may change what they saw meanwhile
  return 1;
}

// Takes the settings folder's lock again when it was let go. 0 on failure,
// with the reason noted and `failed` naming it.
int Retake(Lock& l, std::string& failed) {
  if (l.held || TakeLock(l)) return 1;
  HostNoteFailure(l.host, errno);
  failed = l.dos;
  return 0;
}

// The lock that covers folder `dir` (dev, ino): the run's lock on it, or
// else on the folder it lies right inside (a category folder in a parts
// folder); no other run that keeps to the locks writes in it now. nullptr
// when none does.
const Lock* Covering(const std::string& dir, dev_t dev, ino_t ino) {
  for (const Lock& l : Locks())
    if (l.held && l.dev == dev && l.ino == ino) return &l;
  struct stat up;
  if (HostStat(dir + "/..", up) != 0) return nullptr;
  for (const Lock& l : Locks())
    if (l.held && l.dev == up.st_dev && l.ino == up.st_ino) return &l;
  return nullptr;
}

// 1 when a leftover owned by `uid` in folder `dir` is this user's to
// remove: one of this user's, or, for root, one of the folder owner's, to
// whom root's new files there are given before they take their names.
int OwnLeftover(const std::string& dir, uid_t uid) {
  if (uid == Euid()) return 1;
  struct stat folder;
  return Euid() == 0 && HostStat(dir, folder) == 0 && folder.st_uid == uid;
}

// Takes, without waiting, a lock on host folder `dir` for the rest of the
// run. True when held (or held already).
bool TryLock(const std::string& dir) {
  Lock l;
  l.host = dir;
  l.fd = HostOpenFile(dir, kLockOpen);
  if (l.fd < 0) return false;
  if (!Identify(l) || LockedAs(l, {})) {
    const bool mine = LockedAs(l, {});
    close(l.fd);
    return mine;
  }
  if (flock(l.fd, LOCK_EX | LOCK_NB) != 0) {
    close(l.fd);
    return false;
  }
  l.held = true;
  l.since = HostListings();
  Locks().push_back(l);
  return true;
}

// Locks a folder the library's locks do not cover (one a link leads the run
// to), and its parent, so that the run may sweep there: a run that writes in
// a folder holds a lock on it or on its parent, so with both held no other
// run is writing there now. Only without waiting: the run never waits for a
// lock after its ordered ones, so it can never deadlock on these; one that
// finds either taken sweeps nothing there and leaves its leftovers to a later
// run. Both stay held to the end of the run. True when both are held.
bool LockBesideLink(const std::string& dir) { return TryLock(dir) && TryLock(dir + "/.."); }

// Removes what stands at `path` in folder `dir` (st: its lstat) when it is
// a leftover: a regular file owned by this user (see OwnLeftover), with no other
// link, that is no input or new file of this run, or an empty folder of
// that owner. 1 when it is gone.
int RemoveLeftover(const std::string& dir, const std::string& path, const struct stat& st) {
  if (!OwnLeftover(dir, st.st_uid)) return 0;
  HostNoteChanged(path);  // its folder's listing no longer answers for it
  if (S_ISDIR(st.st_mode)) {  // a new folder of root's (HostMakeDir): only when empty
    HostForgetInside(path);
    return sys::rmdir(path.c_str()) == 0;
  }
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && !HostReadInRun(st.st_dev, st.st_ino) &&
         sys::unlink(path.c_str()) == 0;
}

// The folder's mode, group, device and inode in `folder`, through the
// descriptor the run holds for it when it holds one. 1 on success.
int FolderStat(const std::string& dir, struct stat& folder) {
  const int fd = HostHeldFolder(dir);
  return fd >= 0 ? HostFstat(fd, folder) == 0 : HostStat(dir, folder) == 0;
}

// The folder lock l holds, as the locks' folders are compared with a path:
// "." for the current folder, without its trailing "/" (but for the root).
// A view of its path: a copy for each lock looked at was a heap block each
// (34 of a new part's run).
std::string_view LockedPath(const Lock& l) {
  std::string_view path = l.host.empty() ? std::string_view(".") : std::string_view(l.host);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The last name of path `bare` (HostBarePath), whose folder is `up`
// (FolderOf): all of it in the current folder.
std::string LeafOf(const std::string& bare, const std::string& up) {
  return bare.substr(up == "." ? 0 : up.size() + (up == "/" ? 0 : 1));
}

// The folder `dir` of a new file, looked at once (in `folder`), and the lock
// that covers it (`cover`, nullptr for none): see Covering. A folder the run
// locked is known from its lock, taken a moment before (the fstat of the
// lock's descriptor); a folder right inside one, from one look at its name
// there through the lock's descriptor, which also tells that it is no link
// (so its parent is that folder). No other run of the tool changes these
// folders while the run's locks are held; a program that keeps no lock (the
// suite itself) could change a folder's bits or owners meanwhile, as it
// could right after any look. A new part's run so makes one look at each
// category folder (385 ns) where it made three (a stat of its path, one of
// its "..", an fstat: 989, 1014 and 208 ns), and none at the catalog folder:
// 3.9 us a run by a micro benchmark (tmpfs, a loaded machine), too little
// for whole runs to show. 1 on success, else 0 with errno set.
int FolderFacts(const std::string& dir, struct stat& folder, const Lock*& cover) {
  cover = nullptr;
  const std::string bare = HostBarePath(dir), up = FolderOf(bare);
  const std::string leaf = LeafOf(bare, up);
  for (const Lock& l : Locks()) {
    if (!l.held) continue;
    if (LockedPath(l) == bare) {
      folder = l.st;
      cover = &l;
      return 1;
    }
  }
  for (const Lock& l : Locks()) {
    if (!l.held || LockedPath(l) != up || leaf.empty() || leaf == "." || leaf == "..")
      continue;
    // The run's one look at it (HostLookInside), taken here when it is the
    // first; a lock the host path layer does not hold looks itself.
    const int look = HostLookInside(bare, folder, true);
    if (look < 0 || (look == 0 && fstatat(l.fd, leaf.c_str(), &folder, AT_SYMLINK_NOFOLLOW) != 0)) return 0;
    if (!S_ISDIR(folder.st_mode)) break;  // a link: looked at as a path below
    cover = &l;
    return 1;
  }
  if (!FolderStat(dir, folder)) return 0;
  cover = Covering(dir, folder.st_dev, folder.st_ino);
  return 1;
}

// A descriptor of folder `dir` (covered by `cover`, as FolderFacts found)
// for the looks at names in it and the new files made there: the one the
// run holds (its lock's, or its listing's), else one opened now through the
// lock's descriptor of the folder it stands in and held, which the sync of
// the run's renames there takes later in its stead. A name looked at
// through it costs less than its whole path (a missing name on tmpfs, a
// loaded machine: 1172 against 1909 ns a look; 24 probes in a library of
// 10,000 unrelated files, whose new part's run took 1.3% less time). -1
// when there is none (a folder reached through a link, one that cannot be
// opened): the whole paths serve then.
int FolderDescriptor(const std::string& dir, const Lock* cover) {
  const int held = HostHeldFolder(dir);
  if (held >= 0 || !cover) return held;
  const std::string bare = HostBarePath(dir), up = FolderOf(bare);
  if (LockedPath(*cover) != up || up == "." || up == "/") return -1;
  const int fd = openat(cover->fd, LeafOf(bare, up).c_str(), kLockOpen | O_NOFOLLOW);
  if (fd < 0) return -1;
  HostHoldFolder(dir, fd, false);
  return fd;
}

// lstat of `name` in folder `dir`, through its descriptor `at` when there
// is one (FolderDescriptor).
int LookAt(int at, const std::string& dir, const std::string& name, struct stat& st) {
  if (at >= 0) return fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  return HostLstat(dir + "/" + name, st);
}

// Removes the leftovers among the first slots of folder `dir` (looked at
// through `at`, see LookAt), all taken, whose names (as the folder spells
// them) are `names`: from the last one down, while they are this user's to
// remove, so that no slot below another user's leftover (or one in doubt)
// is freed, which would hide it from that user's next run (see MakeFresh).
void SweepDown(const std::string& dir, int at, const std::vector<std::string>& names) {
  for (std::size_t slot = names.size(); slot-- > 0;) {
    struct stat st;
    if (LookAt(at, dir, names[slot], st) != 0 || !RemoveLeftover(dir, dir + "/" + names[slot], st)) return;
  }
}

// The sweep of a listing: every name of the tool's pattern in `names`, but
// the slots that follow the first one in a row, taken, which go from the
// last one down (SweepDown).
void SweepNames(const std::string& dir, const std::vector<std::string>& names, int at = -1) {
  std::vector<const std::string*> slots(kSlots, nullptr);
  for (const std::string& name : names)
    if (const int v = LeftoverNumber(name.c_str()); v >= 0 && v < static_cast<int>(kSlots)) slots[v] = &name;
  std::vector<std::string> row;  // the slots taken in a row from the first
  while (row.size() < kSlots && slots[row.size()]) row.push_back(*slots[row.size()]);
  for (const std::string& name : names) {
    const int v = LeftoverNumber(name.c_str());
    struct stat st;
    if (v >= static_cast<int>(row.size()) && LookAt(at, dir, name, st) == 0) RemoveLeftover(dir, dir + "/" + name, st);
  }
  SweepDown(dir, at, row);
}

// Removes what killed runs left in `dir` by a listing, once a run, where a
// listing is at hand; else tells whether the slots are to be swept. A
// listing of the folder read while the run's lock covered it holds every
// leftover there, as no other run adds one meanwhile: the run's own listing
// (read to look a name up), or one read now for a small folder, which costs
// less than probes (a run that sweeps so, against one that probes every
// folder, on tmpfs: 5% less time for a new part and for an opening run, 2%
// for a replacement; medians of 500 paired runs). A large folder is swept
// by its slots (see MakeFresh). Only a folder the run's locks cover is
// swept, so no other run is writing one of them now. Best effort: a
// leftover that cannot be removed now is removed by a later run. `folder`
// and `cover`: the folder and its lock, as FolderFacts found them.
Sweep SweepKnown(const std::string& dir, const struct stat& folder, const Lock* cover) {
  const auto [at, first] = TheRun().swept.try_emplace(dir, Sweep::kNone);
  if (!first) return at->second;
  if (!cover && LockBesideLink(dir)) cover = Covering(dir, folder.st_dev, folder.st_ino);
  if (!cover) return Sweep::kNone;
  if (const std::vector<std::string>* names = HostSweepNames(dir, folder, cover->since)) {
    SweepNames(dir, *names, HostHeldFolder(dir));
    return Sweep::kNone;
  }
  return at->second = Sweep::kSlots;
}

// Removes what killed runs left in the slots of folder `dir` (looked at
// through `at`), which run from the first up to the first one free: the
// slots are looked at up to there (a doubt counts as taken), then swept
// from the last one down (SweepDown). Where all are taken, a run took
// random names, and the folder's listing is swept.
void SweepSlots(const std::string& dir, int at) {
  std::vector<std::string> row;
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    struct stat st;
    row.push_back(FreshName(slot));
    if (LookAt(at, dir, row.back(), st) != 0 && errno == ENOENT) {
      row.pop_back();  // free: no leftover lies past it
      break;
    }
  }
  if (row.size() < kSlots) return SweepDown(dir, at, row);
  const std::vector<std::string>* names = HostFolderNames(dir);
  if (names) SweepNames(dir, *names);
  else SweepDown(dir, at, row);
}

// Makes a new file or folder of the run's in folder `dir` under a fresh name
// (into `fresh`): `make(path)` makes it, and answers 0 or the errno of its
// failure; EEXIST has it try the next name. `folder` and `cover`: the folder
// and its lock, as FolderFacts found them (folder nullptr when it could not
// look). 0 or the errno of the last failure.
// A large folder is swept without a listing. A new file takes the folder's
// first slot free, so the slots below it are all taken when it is made: by
// the run's own new files there, or by names it may not remove (another
// user's leftovers, say). A sweep frees a slot only once the slots above it,
// up to the first free one, are free too (SweepDown). So once the killed run
// is gone, a slot below its leftover is free only where the killed run
// renamed a new file of its own there; and a run that makes as many new
// files in that folder meets the leftover, as its own file then holds the
// first slot (the settings folder is the one that takes two of a run's
// files, the backup's copy and the settings file, where there are no hard
// links; the settings file, renamed last, takes the first slot). So a run
// whose first slot is free makes its file there at once, with no look at
// any name (in a library of 10,000 unrelated files, a new part's run, which
// probed 8 names in each of its three folders, makes 24 looks at missing
// names fewer: 13% less time, pinned, tmpfs). Only when it is taken are the
// slots looked at.
template <class Make>
int MakeFresh(const std::string& dir, const struct stat* folder, const Lock* cover, std::string& fresh, Make&& make) {
  bool sweep = folder && SweepKnown(dir, *folder, cover) == Sweep::kSlots;
  int err = EEXIST;
  for (int tries = 0; tries < static_cast<int>(kSlots) + 100 && err == EEXIST; ++tries) {
    fresh = dir + "/" + TryName(tries);
    err = make(fresh);
    if (err == EEXIST && sweep) {  // the first slot is taken: the slots are swept, and tried again
      sweep = false;
      SweepSlots(dir, FolderDescriptor(dir, cover));
      tries = -1;
    }
  }
  return err;
}

mode_t Umask() {
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

// What a new file is to have: permission bits, owner and group, and the
// extended attributes that go with them.
struct Model {
  mode_t mode;
  uid_t uid;  // -1 with gid: whatever the file gets when it is made
  gid_t gid;
  std::vector<std::pair<std::string, std::string>> attrs;  // the access ACL and user.* attributes
  bool source = false;                                     // the model is a file's that exists
  bool acl = false;                                        // that file has an access ACL (among attrs)
};

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The attributes a new file copies: the access ACL and the user's own ones.
bool Copied(const char* name) {
  return std::strcmp(name, kAccessAcl) == 0 || std::string_view(name).starts_with("user.");
}

// One call of a size-taking attribute call into `out`, grown once when the
// first guess is short (ERANGE). The size, or -1 with errno set.
template <class Call>
ssize_t Sized(std::string& out, Call&& call) {
  out.resize(256);
  ssize_t n = call(out.data(), out.size());
  if (n < 0 && errno == ERANGE && (n = call(nullptr, 0)) >= 0) {
    out.resize(static_cast<std::size_t>(n) + 256);  // room for a value that grew meanwhile
    n = call(out.data(), out.size());
  }
  if (n >= 0) out.resize(static_cast<std::size_t>(n));
  return n;
}

// Reads the attributes of host path `path` that a new file copies into m.
// A file system without them (ENOTSUP) has none; any other failure is a
// doubt, and no file is made in its stead (0, the reason noted).
int ReadAttrs(const std::string& path, Model& m) {
  std::string names;
  if (Sized(names, [&](char* b, std::size_t n) { return sys::listxattr(path.c_str(), b, n); }) < 0) {
    if (errno == ENOTSUP) return 1;
    HostNoteReason(path, ("cannot list its extended attributes: " + std::string(std::strerror(errno))).c_str());
    return 0;
  }
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    if (!Copied(name)) continue;
    std::string value;
    if (Sized(value, [&](char* b, std::size_t n) { return sys::getxattr(path.c_str(), name, b, n); }) < 0) {
      if (errno == ENODATA) continue;  // removed since it was listed
      HostNoteReason(path, ("cannot read the attribute " + std::string(name) + ": " + std::strerror(errno)).c_str());
      return 0;
    }
    m.acl = m.acl || std::strcmp(name, kAccessAcl) == 0;
    m.attrs.emplace_back(name, std::move(value));
  }
  return 1;
}

// The model of the file at host path `path` that exists (st: its stat).
int ModelOf(const std::string& path, const struct stat& st, Model& m) {
  m = {st.st_mode & 0777, st.st_uid, st.st_gid, {}, true, false};
  return ReadAttrs(path, m);
}

// The model that host path `like` gives, or for "" 0666 less the umask. 0
// when `like` cannot be looked at: its bits unknown, no file is made in its
// stead.
int ModelOf(const std::string& like, Model& m) {
  m = {0666 & ~Umask(), static_cast<uid_t>(-1), static_cast<gid_t>(-1), {}, false, false};
  if (like.empty()) return 1;
  struct stat st;
  if (HostStat(like, st) != 0) {
    HostNoteFailure(like, errno);
    return 0;
  }
  return ModelOf(like, st, m);
}

// A new file made by root takes the owner and group of its folder `dir`,
// so that root's run leaves a user's library that user's. 0 when the
// folder cannot be looked at (the reason names the folder, as for a file
// that cannot be made in it).
// `st`: the folder as FolderFacts saw it, nullptr when it could not look
// (errno then tells why).
int FolderOwners(const std::string& dir, const std::string& target, const struct stat* st, Model& m) {
  if (Euid() != 0) return 1;
  if (!st) {
    HostNoteCannotCreate(dir, target, errno, "writing");
    return 0;
  }
  m.uid = st->st_uid;
  m.gid = st->st_gid;
  return 1;
}

// ---- Links -------------------------------------------------------------------
//
// A target that is a symbolic link to a regular file is replaced where that
// file is, and the link stays. Each link of the chain must be owned by this
// user or by the owner of the folder it stands in (a link planted in a
// shared folder by someone else is never followed); relative links are
// read from the link's folder; no more links are followed than the host
// itself follows in one path. A link of another user's (root in a user's
// library) leads only to a file of that user's in a folder of theirs: a
// link can never make a run write where its owner could not.

constexpr int kMaxLinks = 40;
constexpr uid_t kNoOther = static_cast<uid_t>(-1);

// 1 when the link `link` (st: its lstat) may be followed. `other` gathers
// the owner of links not this user's (kNoOther while there is none); links
// of two such owners in one chain are not followed.
int Trusted(const std::string& link, const struct stat& st, uid_t& other) {
  if (st.st_uid == Euid()) return 1;
  struct stat folder;
  if (HostStat(FolderOf(link), folder) != 0 || folder.st_uid != st.st_uid) return 0;
  if (other != kNoOther && other != st.st_uid) return 0;
  other = st.st_uid;
  return 1;
}

// 1 when the file `file` (st: its lstat) at the end of a chain with links
// of user `other`'s is that user's, in a folder of theirs; else 0 with the
// reason noted.
int OthersFile(const std::string& file, const struct stat& st, uid_t other) {
  struct stat folder;
  if (st.st_uid == other && HostStat(FolderOf(file), folder) == 0 && folder.st_uid == other) return 1;
  HostNoteReason(file, "named by a link of another user's, yet not their file in a folder of theirs; run as them");
  return 0;
}

// Follows the link at host path `link` (st: its lstat). 1 with the regular
// file it names in `file` and st its lstat; 0 when the link itself is to be
// replaced (dangling, naming no regular file, not to be followed, too long a
// chain), st then unchanged; -1 on a doubt or a file a link of another
// user's may not lead to, the reason noted.
int FollowLinks(const std::string& link, std::string& file, struct stat& st) {
  std::string at = link;
  struct stat cur = st;
  uid_t other = kNoOther;
  char target[4096];
  for (int depth = 0; depth < kMaxLinks && S_ISLNK(cur.st_mode); ++depth) {
    if (!Trusted(at, cur, other)) return 0;
    const ssize_t n = sys::readlink(at.c_str(), target, sizeof target);
    if (n < 0) {
      HostNoteFailure(at, errno);
      return -1;
    }
    if (n == static_cast<ssize_t>(sizeof target) || n == 0) return 0;  // names nothing the host could open
    const std::string next(target, static_cast<std::size_t>(n));
    at = next[0] == '/' ? next : FolderOf(at) + "/" + next;
    if (HostLstat(at, cur) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) return 0;  // dangling
      HostNoteFailure(at, errno);
      return -1;
    }
  }
  // A folder is handed on as well: it is never replaced, through a link or not.
  if (!S_ISREG(cur.st_mode) && !S_ISDIR(cur.st_mode)) return 0;
  if (S_ISREG(cur.st_mode) && other != kNoOther && !OthersFile(at, cur, other)) return -1;
  st = cur;
  file = at;
  return 1;
}

// What stands at host path `path`, as a replacement sees it: 1 with its
// stat in st when it exists, a link to a regular file followed (`path` then
// the file it names); 0 when nothing stands there to keep (nothing, or a
// link that is itself replaced); -1 on a doubt, the reason noted. `known`:
// st holds the lstat of path already; `missing`: an lstat of path just
// found nothing there, so nothing stands there to keep.
int Standing(std::string& path, struct stat& st, bool known, bool missing = false) {
  if (missing) return 0;
  if (!known && HostLstat(path, st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    HostNoteFailure(path, errno);
    return -1;
  }
  if (!S_ISLNK(st.st_mode)) return 1;
  std::string file;
  const int r = FollowLinks(path, file, st);
  if (r > 0) path = file;
  return r;
}

// Creates a file exclusively (never through what stands there), with the
// model's bits (no wider than those of the file it stands in for, so it
// shows nobody more than that file does), and wraps it. What the umask or a
// folder's default access list took from the bits is given back when the
// file is committed; so are its owner and group unless it has them already:
// a file made by this user in a folder of this user's group, where every
// rule a file system has for the group of a new file gives that same group
// (`folder`: the folder's stat, when known). On a disk file system each
// change of an inode is a journal entry, so none is made that is not needed.
// `at`: the folder's descriptor (FolderDescriptor), through which the file
// is made under its name, or -1 to make it at its whole path.
HostFile* CreateExclusive(const std::string& path, int at, HostMode mode, const Model& m, const struct stat* folder,
                          int& err) {
  // A file with attributes to copy is its owner's to write until they are
  // given (user attributes need the write bit), and gets its bits after.
  const mode_t made = m.attrs.empty() ? m.mode : m.mode | S_IWUSR;
  constexpr int kMake = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const std::string name = path.substr(path.rfind('/') + 1);
  int fd = at >= 0 ? openat(at, name.c_str(), kMake, made) : HostOpenFile(path, kMake, made);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  HostFile* f = HostWrap(fd, path, mode == HostMode::kText);
  f->mode = m.mode;
  struct stat st;
  const bool known = HostFstat(fd, st) == 0;
  if (known) HostMadeInRun(st.st_dev, st.st_ino);  // no sweep of this run removes it
  f->chmod = !known || (st.st_mode & 07777) != m.mode;  // a doubt gives the bits anyway
  const bool given = folder && m.uid == Euid() && m.gid == Egid() && folder->st_gid == m.gid;
  if (m.gid != static_cast<gid_t>(-1) && !given) {
    f->uid = m.uid;
    f->gid = m.gid;
  }
  f->attrs = m.attrs;
  f->dropacl = m.source && !m.acl;
  return f;
}

}  // namespace

namespace {

// Starts the life of a new file of the run's: it is removed at the run's end
// unless it was handed over before.
HostNewFile Track(HostFile* f) {
  if (f) TheRun().writing.push_back(f);
  return HostNewFile(f);
}

// Ends the life of a new file that is not handed over: closed and removed.
void Untrack(HostFile* f) {
  std::vector<HostFile*>& w = TheRun().writing;
  w.erase(std::remove(w.begin(), w.end(), f), w.end());
}

void Remove(HostFile* f) {
  const std::string fresh = f->path;
  Untrack(f);
  if (f->fd >= 0)
    HostDrop(f);  // its bytes are dropped anyway
  else
    delete f;
  sys::unlink(fresh.c_str());
}

}  // namespace

HostNewFile::~HostNewFile() {
  if (f_) Remove(f_);
}

HostNewFile& HostNewFile::operator=(HostNewFile&& o) noexcept {
  if (this != &o) {
    if (f_) Remove(f_);
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

HostNewFile HostCreateBeside(const std::string& target, HostMode mode, HostGuard guard, const std::string& like) {
  HostForgetReason();
  // 1. The target, a link to a regular file followed: a folder is never
  //    replaced; a file that exists must be writable when guarded, and no
  //    file with no write bit at all (read-only, as DOS has it) is, not even
  //    by root; a doubt about it makes nothing.
  std::string htarget, hlike;
  struct stat st;
  bool found;    // the mapping's lstat found it as spelled: st holds that
  bool missing;  // or found nothing there, and the mapping nothing else
  if (!HostMapPathStat(target, htarget, st, found, &missing)) return HostNewFile();
  const int standing = Standing(htarget, st, found, missing);
  if (standing < 0) return HostNewFile();
  const bool exists = standing > 0;
  const bool guarded = guard == HostGuard::kWritable;
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      HostNoteFailure(htarget, EISDIR);
      return HostNewFile();
    }
    // The owner's write bit settles it for the owner; anyone else asks.
    const bool owned = st.st_uid == Euid() && (st.st_mode & S_IWUSR);
    if (guarded && !owned && HostAccess(htarget, W_OK) != 0) {
      HostNoteFailure(htarget, errno);
      return HostNewFile();
    }
    if (guarded && (st.st_mode & 0222) == 0) {  // root may write it, yet it is read-only
      HostNoteReason(htarget, "read-only (no write permission bit is set); make it writable (chmod u+w) to replace it");
      return HostNewFile();
    }
  }
  if (!like.empty() && !HostMapPath(like, hlike)) return HostNewFile();
  // 2. The bits, owners and attributes it is to have; a doubt about them
  //    makes nothing. A new file of root's takes its folder's owners.
  const std::string dir = FolderOf(htarget);
  Model model;
  struct stat folder;
  const Lock* cover = nullptr;
  bool known = true;  // the folder looked at (once, for the owners and the sweep)
  if (exists && like.empty()) {
    if (!ModelOf(htarget, st, model)) return HostNewFile();
    known = FolderFacts(dir, folder, cover);
  } else {
    if (!ModelOf(hlike, model)) return HostNewFile();  // "" for a new file: 0666 less the umask
    known = FolderFacts(dir, folder, cover);
    if (!exists && !FolderOwners(dir, htarget, known ? &folder : nullptr, model)) return HostNewFile();
  }
  // 3. Leftovers of killed runs go, then a fresh name is taken (MakeFresh).
  const int at = known ? FolderDescriptor(dir, cover) : -1;
  HostFile* f = nullptr;
  std::string fresh;
  const int err = MakeFresh(dir, known ? &folder : nullptr, cover, fresh, [&](const std::string& path) {
    int failed = 0;
    f = CreateExclusive(path, at, mode, model, known ? &folder : nullptr, failed);
    return f ? 0 : failed;
  });
  if (f) {
    f->target = htarget;
    return Track(f);
  }
  if (err != EEXIST)
    HostNoteCannotCreate(dir, htarget, err, "writing");  // the new file's own name means nothing to the user
  else
    HostNoteFailure(dir, EEXIST);
  return HostNewFile();
}

namespace {

// Puts a synced new file in its target's place, both reached from the
// folder the run holds above them (HostHeldAbove). 1 on success; else the
// new file is gone, the reason noted.
int RenameOver(const std::string& fresh, const std::string& target) {
  HostForgetMissing();
  const char *from, *to;
  const int from_at = HostHeldAbove(fresh, from);
  const int to_at = HostHeldAbove(target, to);
  if (renameat(from_at, from, to_at, to) == 0) return 1;
  HostNoteFailure(target, errno);
  sys::unlink(fresh.c_str());
  return 0;
}

// Adds `dir` to `dirs` unless it is there already.
void AddOnce(std::vector<std::string>& dirs, const std::string& dir) {
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
}

// Renames the pending files of one group (the library's, or the settings
// folder's: `last`) that come before `fail`, in order, then syncs each of
// their folders once (and, for the library, the folders that got new
// folders). `fail` becomes the first entry that failed.
void CommitGroup(Run& run, bool last, std::size_t& fail) {
  std::vector<std::string> dirs;
  std::vector<std::size_t> first;  // the first entry of each folder, told when its sync fails
  for (std::size_t i = 0; i < fail; ++i) {
    Pending& p = run.pending[i];
    if (p.last != last) continue;
    if (!RenameOver(p.fresh, p.target)) {
      fail = i;
      break;
    }
    p.renamed = true;
    std::string dir = FolderOf(p.target);
    const auto at = std::find(dirs.begin(), dirs.end(), dir);
    if (at == dirs.end()) {
      dirs.push_back(std::move(dir));
      first.push_back(i);
    } else if (last) {
      first[static_cast<std::size_t>(at - dirs.begin())] = i;  // the settings file's: the last one there
    }
  }
  if (!last && !first.empty())
    for (const std::string& dir : run.made_in) {
      if (std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) continue;
      dirs.push_back(dir);
      first.push_back(first.front());
    }
  for (std::size_t d = 0; d < dirs.size(); ++d)
    if (!SyncFolder(dirs[d])) {
      fail = std::min(fail, first[d]);
      return;
    }
}

// Commits what the run was handed: every file synced, then the library's
// files renamed and their folders synced, then (`all`) the settings
// folder's; else those are dropped, as the run failed. On a failure, the
// step that handed over the file that failed is told as that step would
// have told it. 1 when all that was to be committed is in its place.
int CommitPending(bool all) {
  Run& run = TheRun();
  std::vector<Pending>& pending = run.pending;
  std::size_t fail = pending.size();
  // 1. Every new file on the disk, all syncs at once after the writeback
  //    each one started when it was handed over.
  for (std::size_t i = 0; i < pending.size() && fail == pending.size(); ++i) {
    Pending& p = pending[i];
    if (p.fd < 0 || (!all && p.last)) continue;
    if (!HostSyncClose(p.fd, p.named)) fail = i;
    p.fd = -1;
  }
  // 2. In their places: the library's first, the settings folder's last,
  //    only when all of the library's are.
  const std::size_t wanted = fail;
  CommitGroup(run, false, fail);
  if (all && fail == wanted && fail == pending.size()) CommitGroup(run, true, fail);
  // 3. The rest goes, and a failure is told.
  for (Pending& p : pending) {
    if (p.renamed) continue;
    if (p.fd >= 0) close(p.fd);  // dropped: its close can lose nothing that counts
    sys::unlink(p.fresh.c_str());
  }
  const bool ok = fail == pending.size();
  if (!ok) {
    const Pending& p = pending[fail];
    const bool placing = fail < wanted;  // the rename or the folder sync failed, not the file's sync
    ConsoleDropAfter(p.mark);
    HostReasonSuffix(p.suffix);
    ConsoleFail(p.message, (placing && !p.place.empty() ? p.place : p.arg).c_str());
  }
  pending.clear();
  run.made_in.clear();
  // 4. The files replaced are let go, their places on the disk given back.
  for (HostFile* f : run.replaced) HostClose(f);
  run.replaced.clear();
  return ok;
}

}  // namespace

int HostCommitBeside(HostNewFile& nf, Message<const char*> message, const std::string& arg, HostTurn turn,
                     const std::string& place) {
  HostFile* f = nf.release();
  Untrack(f);
  std::string fresh = f->path, target = f->target;  // f may go before they do
  // 1. Complete, with the target's owners, attributes and bits; a second
  //    name (fd -1) is complete already.
  if (f->fd >= 0 && !HostFinish(f)) {
    HostDrop(f);
    sys::unlink(fresh.c_str());
    return 0;
  }
  Run& run = TheRun();
  if (run.deferring) {
    Pending p;
    p.fd = f->fd;  // the stream itself is done with: only its descriptor waits
    p.named = HostNamed(f);
    delete f;
    p.fresh = std::move(fresh);
    p.target = std::move(target);
    p.message = message;
    p.arg = arg;
    p.place = place;
    p.suffix = HostReasonSuffixText();
    p.mark = ConsoleMark();
    p.last = turn == HostTurn::kSettings;
    run.pending.push_back(std::move(p));
    return 1;
  }
  // 2. Outside a run: on the disk, in the target's place in one step, then
  //    the folder made durable.
  if (f->fd >= 0 ? !HostSyncClose(f) : (delete f, false)) {
    sys::unlink(fresh.c_str());
    return 0;
  }
  return RenameOver(fresh, target) && SyncFolder(FolderOf(target));
}

void HostBeginRun() {
  TheRun().deferring = true;
  ConsoleHold();
}

int HostCommitRun() {
  Run& run = TheRun();
  if (!run.deferring) return 1;
  run.deferring = false;
  const int ok = CommitPending(true);
  ConsoleRelease();
  return ok;
}

int HostInRun() { return TheRun().deferring; }

void HostCloseAfterRun(HostFile* f) {
  if (TheRun().deferring) TheRun().replaced.push_back(f);
  else HostClose(f);
}

void HostExit(int status) {
  // New files still being written: none of them is finished, and the
  // variables that hold them are never left, as the process ends.
  Run& run = TheRun();
  while (!run.writing.empty()) {
    HostFile* f = run.writing.back();
    run.writing.pop_back();
    const std::string fresh = f->path;
    if (f->fd >= 0)
      HostDrop(f);
    else
      delete f;
    sys::unlink(fresh.c_str());
  }
  HostEndRun();
  std::exit(status);
}

void HostEndRun() {
  Run& run = TheRun();
  if (!run.deferring) return;
  run.deferring = false;
  CommitPending(false);  // the finished steps of a run that fails
  ConsoleRelease();
}

// The reason that the fixed name `host` could not be cleared (error err),
// about the file it is for (`like`, mapped only now that it is told).
static void NoteNotCleared(const std::string& host, const std::string& like, int err) {
  std::string hlike;
  if (like.empty() || !HostMapPath(like, hlike)) hlike = host;
  HostNoteCannotCreate(FolderOf(host), hlike, err, "writing");
}

int HostClearNamed(const std::string& dos, const std::string& like) {
  HostForgetReason();
  std::string host;
  struct stat st;
  bool found, missing;
  if (!HostMapPathStat(dos, host, st, found, &missing)) return 0;
  if (!like.empty() && !HostCanMap(like)) return 0;
  // The mapping's lstat of the name as spelled tells what stands there (1
  // call fewer); a name it found in another spelling is looked at now.
  int err = missing ? errno : 0;
  if (!found && !missing) err = HostLstat(host, st) == 0 ? 0 : errno;
  if (err == 0) {
    if (S_ISDIR(st.st_mode)) {  // the user's folder, in the way of the tool's own file: named as it is
      HostNoteReason(host, "a folder stands under the name of the tool's new file; move it away");
      return 0;
    }
    const int gone = sys::unlink(host.c_str());
    err = errno;
    HostForgetMissing();
    HostNoteChanged(host);
    if (gone != 0) {
      NoteNotCleared(host, like, err);
      return 0;
    }
  } else if (err != ENOENT) {
    NoteNotCleared(host, like, err);
    return 0;
  } else {
    // Nothing stands there: the second name made there next (HostLinkNamed)
    // takes this look for its mapping.
    HostNoteMissing(dos, host, err);
  }
  return 1;
}

namespace {

// True when a second name of the file at host path `path` (st: its lstat)
// is all that a copy made by this user would be: a regular file of one
// name, whose owner and group a copy would get (this user's, or any for
// root), with no bits beyond the permission bits and no extended
// attributes a copy would not carry (the access ACL and user.* it does).
bool LinkKeepsPromises(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 07000) != 0) return false;
  if (Euid() != 0 && (st.st_uid != Euid() || st.st_gid != Egid())) return false;
  std::string names;
  if (Sized(names, [&](char* b, std::size_t n) { return sys::llistxattr(path.c_str(), b, n); }) < 0)
    return errno == ENOTSUP;
  // xfs shows root the access ACL a second time, as it stores it: a copy
  // that is given the ACL gets that too.
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1)
    if (!Copied(names.c_str() + at) && std::strcmp(names.c_str() + at, "trusted.SGI_ACL_FILE") != 0) return false;
  return true;
}

}  // namespace

int HostLinkNamed(const std::string& named, const std::string& source, const std::string& target, HostNewFile& f) {
  HostForgetReason();
  std::string hnamed, hsource, htarget;
  struct stat st, bak;
  bool found, missing, seen;
  // The name cleared just before (HostClearNamed) is mapped from that look.
  if (!HostMapPathStat(named, hnamed, st, found, &missing)) return 2;
  // 1. Both must be plain files of this folder: a link is kept by the copy.
  //    The lstat by which each one's mapping found it as spelled serves (2
  //    calls fewer); a name found in another spelling is looked at now.
  if (!HostMapPathStat(source, hsource, st, seen)) return 2;
  if (!HostMapPathStat(target, htarget, bak, found, &missing)) return 2;
  const int err = missing ? errno : 0;
  if ((!seen && HostLstat(hsource, st) != 0) || !LinkKeepsPromises(hsource, st)) return 2;
  if (found || missing ? (found ? !S_ISREG(bak.st_mode) : err != ENOENT)
                       : (HostLstat(htarget, bak) == 0 ? !S_ISREG(bak.st_mode) : errno != ENOENT))
    return 2;
  if (FolderOf(hnamed) != FolderOf(htarget) || FolderOf(hsource) != FolderOf(htarget)) return 2;
  // 2. The second name; a file system without them is given a copy.
  if (sys::link(hsource.c_str(), hnamed.c_str()) != 0) {
    if (errno == EPERM || errno == EXDEV || errno == EMLINK || errno == EOPNOTSUPP) return 2;
    HostNoteCannotCreate(FolderOf(hnamed), htarget, errno, "writing");
    return 0;
  }
  HostForgetMissing();  // a name made
  HostFile* made = new HostFile;
  made->path = hnamed;
  made->target = htarget;
  f = Track(made);
  return 1;
}

namespace {

// Gives the folder just made at host path `dir` the owner and group of the
// folder it stands in (`parent`), through a descriptor of it: only a folder
// of this user's (the one made) is given away. Where the host does not
// allow it (EPERM, EINVAL), it stays root's, as a new file would. 1 on
// success.
int GiveFolder(const std::string& dir, const struct stat& parent) {
  const int fd = HostOpenFile(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    HostNoteFailure(dir, errno);
    return 0;
  }
  struct stat st;
  int ok = HostFstat(fd, st) == 0;
  if (ok && st.st_uid == Euid() && (st.st_uid != parent.st_uid || st.st_gid != parent.st_gid))
    ok = sys::fchown(fd, parent.st_uid, parent.st_gid) == 0 || errno == EPERM || errno == EINVAL;  // as a file's
  if (!ok) HostNoteFailure(dir, errno);
  close(fd);  // only read: its close loses nothing
  return ok;
}

// Puts the new folder `fresh` under the name `dir`, which nothing may hold
// (a file system that cannot be asked so, EINVAL, is asked with a look
// first). 1 on success, else 0 with the reason noted.
int RenameNew(const std::string& fresh, const std::string& dir) {
  HostForgetMissing();
  struct stat st;
  int r = sys::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE);
  if (r != 0 && errno == EINVAL) {
    if (HostLstat(dir, st) == 0)
      errno = EEXIST;
    else
      r = errno == ENOENT ? renameat(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str()) : -1;
  }
  if (r != 0) HostNoteFailure(dir, errno);
  return r == 0;
}

// Root's new folder `dir` in the folder of another owner (`parent`): made
// under a fresh name, given that owner and group, then renamed to its name,
// so that a run killed on the way leaves no folder of root's there under
// that name; a leftover of the fresh name is removed by the next run's
// sweep of the folder, which this one does first. 1 on success.
int MakeGivenDir(const std::string& dir, const struct stat& parent) {
  const std::string in = FolderOf(dir);
  struct stat folder;
  const Lock* cover;
  const bool known = FolderFacts(in, folder, cover);
  std::string fresh;
  const int err = MakeFresh(in, known ? &folder : nullptr, cover, fresh,
                            [](const std::string& path) { return sys::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; });
  if (err != 0) {
    HostNoteFailure(err == EEXIST ? in : fresh, err);
    return 0;
  }
  if (GiveFolder(fresh, parent) && RenameNew(fresh, dir)) return 1;
  sys::rmdir(fresh.c_str());
  return 0;
}

}  // namespace

// A folder made by root in another owner's folder takes that owner and
// group, as a new file does (see MakeGivenDir).
int HostMakeDir(const std::string& dos) {
  HostForgetReason();
  std::string host;
  struct stat st;
  bool found;
  if (!HostMapPathStat(dos, host, st, found, nullptr, true)) return 0;
  // Something the mapping found as spelled stands there: mkdir would fail
  // so (EEXIST), and the look at the parent and the call are spared. With
  // the look Standing spares a new file (below), a new part's run in an
  // existing category makes 6 calls fewer (154 to 148): 0.5% to 0.8% less
  // time (tmpfs, medians of 4,000 and 5,000 paired runs, a shared machine).
  if (found) {
    HostNoteFailure(host, EEXIST);
    return 0;
  }
  // Root's folder takes the owners of the folder it stands in: a folder the
  // run locked is known from its lock (see HostLockedFolder).
  struct stat parent;
  const bool root = Euid() == 0;
  const struct stat* locked = root ? HostLockedFolder(FolderOf(host)) : nullptr;
  if (locked) parent = *locked;
  if (root && !locked && HostStat(FolderOf(host), parent) != 0) {
    HostNoteFailure(FolderOf(host), errno);
    return 0;
  }
  if (root && (parent.st_uid != Euid() || parent.st_gid != Egid())) {
    if (!MakeGivenDir(host, parent)) return 0;
  } else if (sys::mkdir(host.c_str(), 0777) != 0) {
    if (errno == EEXIST) HostNoteFailure(host, errno);
    else HostNoteCannotCreate(FolderOf(host), host, errno, "making");
    return 0;
  }
  HostForgetMissing();
  if (HostLockedFolder(FolderOf(host))) HostNoteNewFolder(host);  // in a locked folder, empty: not read
  if (TheRun().deferring) AddOnce(TheRun().made_in, FolderOf(host));  // synced with the run's files
  return 1;
}

int HostFollowsLink(const std::string& dos) {
  HostForgetReason();
  std::string host;
  struct stat st;
  bool found;
  if (!HostMapPathStat(dos, host, st, found)) return 0;
  // The settings file's new file, made next, takes this look (1 call).
  if (found) HostNoteSeen(dos, host, st);
  if (found && !S_ISLNK(st.st_mode)) return 0;
  const std::string spelled = host;
  const int r = Standing(host, st, found);
  return r < 0 ? -1 : r > 0 && host != spelled && S_ISREG(st.st_mode);
}

int HostRemove(const std::string& dos) {
  HostForgetReason();
  HostForgetMissing();
  std::string host;
  if (!HostMapPath(dos, host)) return 0;
  if (sys::unlink(host.c_str()) != 0) {
    HostNoteFailure(host, errno);
    return 0;
  }
  HostNoteChanged(host);
  return 1;
}

int HostLockFolder(const std::string& dos, HostLock how) {
  HostForgetReason();
  Lock l;
  if (!OpenLockDescriptor(dos.empty() ? "." : dos, l)) return 1;  // no drive: nothing to guard
  const std::string host = l.host;
  const int fd = l.fd;
  if (fd < 0) {
    // No such folder (nor one of that length): the settings are missing too.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return 1;
    HostNoteFailure(host, errno);
    return 0;
  }
  l.dos = dos;
  l.settings = true;
  l.how = how == HostLock::kShared ? LOCK_SH : LOCK_EX;
  if (!Identify(l) || !TakeLock(l)) {
    HostNoteFailure(host, errno);
    close(fd);
    return 0;
  }
  Locks().push_back(l);
  HostHoldLock(host, fd, l.st, l.noatime);  // it stays open: closing it would release the lock
  return 1;
}

int HostLockLibrary(const std::vector<std::string>& dirs, std::string& failed) {
  HostForgetReason();
  HostForgetLooks();  // taken before these folders were locked: the inputs' looks serve no later mapping
  // 1. Each folder that exists, opened once: one the run has locked already
  //    (the settings folder, or the same folder under another name) is left.
  std::vector<Lock> want;
  for (const std::string& dos : dirs) {
    Lock l;
    const int opened = OpenToLock(dos, l);
    if (opened == 0) {
      failed = dos;
      return 0;
    }
    if (opened == 2) continue;
    if (LockedAs(l, want)) {
      close(l.fd);
      continue;
    }
    want.push_back(std::move(l));
  }
  std::sort(want.begin(), want.end(), Before);
  // 2. In (device, inode) order. The settings folder's lock, taken first,
  //    may come later in that order: a folder before it is taken only when
  //    free; when another run holds one, the settings folder is let go and
  //    taken again in its turn, so that no two runs wait on each other.
  const std::size_t s = SettingsLock();
  int result = 1;
  for (Lock& l : want) {
    const bool before = s != kNone && Before(l, Locks()[s]);
    int ok;
    if (before && Locks()[s].held) {
      ok = l.held = flock(l.fd, l.how | LOCK_NB) == 0;
      if (!ok && errno == EWOULDBLOCK) {
        if (!LetGo(Locks()[s])) {
          failed = Locks()[s].dos;
          return 0;
        }
        result = 2;
        ok = TakeLock(l);
      }
    } else {
      if (s != kNone && !before && !Retake(Locks()[s], failed)) return 0;
      ok = TakeLock(l);
    }
    if (!ok) {
      HostNoteFailure(l.host, errno);
      failed = l.dos;
      return 0;
    }
    HostHoldLock(l.host, l.fd, l.st, l.noatime);
    Locks().push_back(std::move(l));  // want is done with it
  }
  if (s != kNone && !Retake(Locks()[s], failed)) return 0;
  return result;
}

int HostLeftovers(const std::string& hostdir, std::vector<std::string>& names) {
  HostForgetReason();
  const std::vector<std::string>* all = HostFolderNames(hostdir);
  if (!all && (errno == ENOENT || errno == ENOTDIR)) return 0;
  if (!all) {
    HostNoteFailure(hostdir.empty() ? "." : hostdir, errno);
    return -1;
  }
  for (const std::string& name : *all) {
    if (!IsLeftoverName(name.c_str())) continue;
    struct stat st;
    const std::string path = hostdir.empty() || hostdir.back() == '/' ? hostdir + name : hostdir + "/" + name;
    if (HostLstat(path, st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  return 1;
}
