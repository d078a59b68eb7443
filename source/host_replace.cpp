// New files of the tool's own, replacements in one step, folders, the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <set>
#include <string>

#include "host.h"
#include "host_stream.h"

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
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
// "~LX" + three random characters + two check characters + ".TMP": eight
// characters and an extension, as a FAT folder takes them. The check
// characters follow from the random ones, so a leftover of the tool is told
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

// Compares without regard to case: a FAT folder may show short names in
// lower case.
int IsLeftoverName(const char* name) {
  if (std::strlen(name) != kNameLength || strncasecmp(name, "~LX", 3) != 0 || strcasecmp(name + 8, ".TMP") != 0)
    return 0;
  unsigned digits[5];
  for (int i = 0; i < 5; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[3 + i])));
    const char* at = c ? std::strchr(kDigits, c) : nullptr;
    if (!at || !*at) return 0;
    digits[i] = static_cast<unsigned>(at - kDigits);
  }
  unsigned v = digits[0] << 10 | digits[1] << 5 | digits[2];
  return (digits[3] << 5 | digits[4]) == CheckOf(v);
}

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

// Removes what killed runs left in `dir`, once a run: regular files of the
// tool's name pattern, owned by this user, with no other link, that are no
// input of this run. The suite's lock is held, so no other run is writing
// one of them now. Best effort: a leftover that cannot be removed now is
// removed by a later run. 1 with the folder's mode and group in `folder`
// when the folder could be read.
int SweepFolder(const std::string& dir, struct stat& folder) {
  static std::set<std::string> swept;
  const std::vector<std::string>* names = HostFolderNames(dir, &folder);  // the run's one listing of it
  if (!names) return 0;
  if (!swept.insert(dir).second) return 1;
  for (const std::string& name : *names) {
    if (!IsLeftoverName(name.c_str())) continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == Euid() && st.st_nlink == 1 &&
        !HostReadInRun(st.st_dev, st.st_ino))
      unlink(path.c_str());
  }
  return 1;
}

mode_t Umask() {
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

// What a new file is to have: permission bits, owner and group.
struct Model {
  mode_t mode;
  uid_t uid;  // -1 with gid: whatever the file gets when it is made
  gid_t gid;
};

// The model of a file that exists.
Model ModelOf(const struct stat& st) { return {st.st_mode & 0777, st.st_uid, st.st_gid}; }

// The model that host path `like` gives, or for "" 0666 less the umask. 0
// when `like` cannot be looked at: its bits unknown, no file is made in its
// stead.
int ModelOf(const std::string& like, Model& m) {
  m = {0666 & ~Umask(), static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  if (like.empty()) return 1;
  struct stat st;
  if (stat(like.c_str(), &st) != 0) {
    HostNoteFailure(like, errno);
    return 0;
  }
  m = ModelOf(st);
  return 1;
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
HostFile* CreateExclusive(const std::string& path, const char* mode, const Model& m, const struct stat* folder,
                          int& err) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m.mode);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  HostFile* f = HostWrap(fd, path, mode[1] != 'b');
  f->mode = m.mode;
  struct stat st;
  f->chmod = fstat(fd, &st) != 0 || (st.st_mode & 07777) != m.mode;  // a doubt gives the bits anyway
  const bool given = folder && m.uid == Euid() && m.gid == Egid() && folder->st_gid == m.gid;
  if (m.gid != static_cast<gid_t>(-1) && !given) {
    f->uid = m.uid;
    f->gid = m.gid;
  }
  return f;
}

}  // namespace

HostFile* HostCreateBeside(const std::string& target, const char* mode, int guarded, const std::string& like) {
  HostForgetReason();
  // 1. The target: a folder is never replaced; a file that exists must be
  //    writable when guarded; a doubt about it makes nothing.
  std::string htarget, hlike;
  struct stat st;
  bool found;  // the mapping's lstat found it as spelled: st holds that
  if (!HostMapPathStat(target, htarget, st, found)) return nullptr;
  const bool exists = (found && !S_ISLNK(st.st_mode)) || stat(htarget.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      HostNoteFailure(htarget, EISDIR);
      return nullptr;
    }
    // The owner's write bit settles it for the owner; anyone else asks.
    const bool owned = st.st_uid == Euid() && (st.st_mode & S_IWUSR);
    if (guarded && !owned && faccessat(AT_FDCWD, htarget.c_str(), W_OK, AT_EACCESS) != 0) {
      HostNoteFailure(htarget, errno);
      return nullptr;
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    HostNoteFailure(htarget, errno);
    return nullptr;
  }
  if (!like.empty() && !HostMapPath(like, hlike)) return nullptr;
  // 2. The bits and owners it is to have; a doubt about them makes nothing.
  Model model;
  if (exists && like.empty()) model = ModelOf(st);
  else if (!ModelOf(hlike, model)) return nullptr;  // "" for a new file: 0666 less the umask
  // 3. Leftovers of killed runs go, then a fresh name is taken.
  const std::string dir = FolderOf(htarget);
  struct stat folder;
  const bool known = SweepFolder(dir, folder);
  for (int tries = 0; tries < 100; ++tries) {
    const std::string fresh = dir + "/" + FreshName(NextNumber());
    int err = 0;
    HostFile* f = CreateExclusive(fresh, mode, model, known ? &folder : nullptr, err);
    if (f) {
      f->target = htarget;
      return f;
    }
    if (err != EEXIST) {
      HostNoteFailure(fresh, err);
      return nullptr;
    }
  }
  HostNoteFailure(dir, EEXIST);
  return nullptr;
}

int HostCommitBeside(HostFile* f) {
  const std::string fresh = f->path, target = f->target;
  // 1. Complete on the disk, with the target's permission bits and group.
  if (!HostFinish(f)) {
    unlink(fresh.c_str());
    return 0;
  }
  // 2. In the target's place in one step, then the folder made durable.
  if (std::rename(fresh.c_str(), target.c_str()) != 0) {
    HostNoteFailure(target, errno);
    unlink(fresh.c_str());
    return 0;
  }
  return SyncFolder(FolderOf(target));
}

void HostDiscardBeside(HostFile* f) {
  const std::string fresh = f->path;
  HostDrop(f);  // its bytes are dropped anyway
  unlink(fresh.c_str());
}

HostFile* HostCreateNamed(const std::string& dos, const char* mode, const std::string& like) {
  HostForgetReason();
  std::string host, hlike;
  if (!HostMapPath(dos, host)) return nullptr;
  if (!like.empty() && !HostMapPath(like, hlike)) return nullptr;
  // 1. What stands under the name is removed, never written through.
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      HostNoteFailure(host, EISDIR);
      return nullptr;
    }
    if (unlink(host.c_str()) != 0) {
      HostNoteFailure(host, errno);
      return nullptr;
    }
  } else if (errno != ENOENT) {
    HostNoteFailure(host, errno);
    return nullptr;
  }
  // 2. The new file, made exclusively with the bits and group of `like`.
  Model model;
  if (!ModelOf(hlike, model)) return nullptr;
  int err = 0;
  HostFile* f = CreateExclusive(host, mode, model, nullptr, err);
  if (!f) {
    HostNoteFailure(host, err);
    return nullptr;
  }
  return f;
}

int HostMakeDir(const std::string& dos) {
  HostForgetReason();
  std::string host;
  if (!HostMapPath(dos, host)) return 0;
  if (mkdir(host.c_str(), 0777) != 0) {
    HostNoteFailure(host, errno);
    return 0;
  }
  return 1;
}

int HostRemove(const std::string& dos) {
  HostForgetReason();
  std::string host;
  if (!HostMapPath(dos, host)) return 0;
  if (unlink(host.c_str()) != 0) {
    HostNoteFailure(host, errno);
    return 0;
  }
  return 1;
}

int HostReplace(const std::string& from, const std::string& to) {
  HostForgetReason();
  std::string hfrom, hto;
  if (!HostMapPath(from, hfrom) || !HostMapPath(to, hto)) return 0;
  if (std::rename(hfrom.c_str(), hto.c_str()) != 0) {
    HostNoteFailure(hto, errno);
    return 0;
  }
  return SyncFolder(FolderOf(hto));
}

int HostLockFolder(const std::string& dos, int shared) {
  HostForgetReason();
  std::string host;
  int fd;
  if (!HostOpenPath(dos.empty() ? "." : dos, O_RDONLY | O_DIRECTORY | O_CLOEXEC, host, fd))
    return 1;  // no drive: nothing to guard
  if (fd < 0) {
    // No such folder (nor one of that length): the settings are missing too.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return 1;
    HostNoteFailure(host, errno);
    return 0;
  }
  while (flock(fd, shared ? LOCK_SH : LOCK_EX) != 0) {
    if (errno != EINTR) {
      HostNoteFailure(host, errno);
      close(fd);
      return 0;
    }
  }
  HostHoldFolder(host, fd, true);  // it stays open: closing it would release the lock
  return 1;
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
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  return 1;
}

int HostSpecialFile(const std::string& dos) {
  int special = 0;
  return HostExists(dos, &special) && special;
}
