// Inside the host layer: the stream behind a HostFile, shared by
// host_file.cpp (reading, writing, closing) and host_replace.cpp (new files).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct TextReader;

// The most a stream's buffer holds.
inline constexpr std::size_t kStreamBuffer = 16384;

// A stream is the descriptor and a buffer of its own: bytes read ahead, or
// bytes written and not yet handed to the file. The buffer is made on its
// first use, one page large, and made full size only when a stream reads
// past its first page or writes more than a page: most streams read a header
// or a short file, or write a short one, and a fresh page of memory costs
// the run more than the bytes it holds.
struct HostFile {
  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() { delete[] buffer; }
  int fd = -1;
  bool writing = false;
  char* buffer = nullptr;        // room bytes, nullptr before its first use
  std::size_t room = 0;
  std::size_t pos = 0, len = 0;  // read: the bytes not yet handed out; written: len bytes waiting
  long next = 0;                 // file offset of the byte after the buffer (read), of the buffer's bytes (written)
  long size = -1;                // read streams: the file's size when it was opened
  HostStamp stamp;               // read streams: the file as it stood when opened
  bool text = false;
  TextReader* pieces = nullptr;  // read streams: the pieces HostReadLine hands out, from the first on
  bool eof = false;     // read streams: the file offset reached the end
  bool failed = false;  // a read, write or seek went wrong
  std::string path;     // host path of the open file, for the reasons
  // A new file stands in for `target` until it is committed.
  std::string target;   // host path it replaces ("" for a fixed name)
  std::string about;    // a fixed name's: the file it is made for, which reasons name
  mode_t mode = 0;                     // permission bits it is to have
  bool chmod = true;                   // give it `mode` when it is committed
  uid_t uid = static_cast<uid_t>(-1);  // gid -1: as created; else give it these
  gid_t gid = static_cast<gid_t>(-1);
  // Extended attributes it is to carry: the access ACL and the user.* ones
  // of the file it stands in for, given after the permission bits.
  std::vector<std::pair<std::string, std::string>> attrs;
  bool dropacl = false;  // it stands in for a file without an access ACL: one it got from its folder goes
};

// The host path a stream's reasons name: the file it is made for, never a
// new file of the tool's own.
inline const std::string& HostNamed(const HostFile* f) {
  return !f->target.empty() ? f->target : !f->about.empty() ? f->about : f->path;
}

// Wraps a descriptor open for writing in a stream.
HostFile* HostWrap(int fd, const std::string& path, bool text);

// Flushes, gives the owners, attributes and permission bits, and starts the
// writeback of a new file (not yet synced). 1 when all of it and every
// earlier write succeeded. The stream stays open.
int HostFinish(HostFile* f);

// Syncs and closes a finished new file. 1 when both succeeded. Frees it.
// The same for its descriptor alone, the reasons naming `named`.
int HostSyncClose(HostFile* f);
int HostSyncClose(int fd, const std::string& named);

// Writes the stream's own text or bytes (the calls HostNewFile's overloads
// use).
void HostWriteStream(HostFile* f, const char* s, std::size_t n);

// Closes a stream written, dropping what waits in its buffer. Frees it.
void HostDrop(HostFile* f);

// Forgets the reason noted last: each operation of the host layer that can
// fail on its own starts with it, so a reason always belongs to the latest.
void HostForgetReason();

// Notes that `doing` ("read", "write") on host path `what` failed with err.
void HostNoteFailure(const std::string& what, int err, const char* doing);

// Notes that a new file for host path `target` could not be made in host
// folder `dir` (error err): the topmost missing folder, or the folder that
// needs write permission for `doing` ("writing", "making") the target, or
// else the target itself.
void HostNoteCannotCreate(const std::string& dir, const std::string& target, int err, const char* doing);

// 1 when the file with this device and inode number was opened for reading
// in this run, or made by it as a new file: an input of the run or one of
// its new files, which no sweep may remove (a folder may be reached under
// two spellings, through a link).
int HostReadInRun(dev_t dev, ino_t ino);

// Notes a new file the run made (its device and inode number).
void HostMadeInRun(dev_t dev, ino_t ino);

// HostMapPath that also hands out the lstat by which it found the path as
// spelled: `found` is true and st holds it then (st is unset otherwise).
// `missing`, when given, is true when the path mapped is the one spelled
// and that lstat found nothing there (errno then ENOENT or ENOTDIR).
// `folder`: the path is meant to name a folder (see HostLookInside).
int HostMapPathStat(const std::string& dos, std::string& host, struct stat& st, bool& found, bool* missing = nullptr,
                    bool folder = false);

// Drops what HostExists noted of a path it found missing (HostMapPathStat
// then hands that out once to a new file's mapping): called wherever the
// run makes or removes a name.
void HostForgetMissing();

// Notes that DOS path `dos`, mapped to `host` as spelled, was just found
// missing (err: ENOENT or ENOTDIR), or there with lstat st, for the next
// mapping of the same path to take (HostMapPathStat).
void HostNoteMissing(const std::string& dos, const std::string& host, int err);
void HostNoteSeen(const std::string& dos, const std::string& host, const struct stat& st);

// 1 when DOS path `dos` can be mapped at all (0: a drive without its
// variable, noted), without a look at the host.
int HostCanMap(const std::string& dos);

// The number of folder listings the run has read so far (a mark for
// HostSweepNames).
unsigned long HostListings();

// The names in host folder `hostdir` (st: its stat) for a sweep of
// leftovers: the run's listing of it when that was read after `mark`, or,
// when the run has none and the folder is small, one read now. nullptr when
// the folder is to be probed instead: a listing read before `mark` (it may
// miss names made since), a large folder, or one that cannot be read.
const std::vector<std::string>* HostSweepNames(const std::string& hostdir, const struct stat& st, unsigned long mark);

// Opens DOS path `dos` with open(2) `flags`: as spelled first, and only when
// nothing stands there so, as it resolves. 0 for a drive without its
// variable; else 1, with the descriptor in fd (-1 with errno set when it did
// not open) and the host path tried last in `host`.
int HostOpenPath(const std::string& dos, int flags, std::string& host, int& fd);

// Folders held open for the run: a folder listed, or the suite's folder
// locked, keeps its descriptor, and a rename in it is synced through that.
// HostHoldFolder takes fd over (closing it when the folder is held already;
// `lock`: the descriptor holds the lock and is never closed before the end).
// HostHeldFolder gives the descriptor or -1; HostReleaseFolder closes it,
// unless it holds the lock.
void HostHoldFolder(const std::string& hostdir, int fd, bool lock);
// HostHoldFolder of a lock's descriptor fd on the folder st; `noatime`: it
// was opened with O_NOATIME, so that listing the folder through it leaves
// the folder's access time alone, as OpenFolder's own descriptors do.
void HostHoldLock(const std::string& hostdir, int fd, const struct stat& st, bool noatime);
// The lock's descriptor of host folder `hostdir`, ready to list it from
// the start, when it is held with O_NOATIME and still on the folder st;
// else -1.
int HostListingDescriptor(const std::string& hostdir, const struct stat& st);
// The folder a lock of the run's is held on, as it was when the lock's
// descriptor was opened (its fstat), when host folder `hostdir` is one;
// else nullptr. No other run of the tool moves or makes anything in it
// while the lock is held; a program that keeps no lock (the suite itself)
// could, as it could right after any look: a name looked up there is still
// checked by its own look, so the lock's look stands for a look at the folder
// alone (a stat of its path: 989 ns on tmpfs, a loaded machine; 5 of them
// in a run that opens a category).
const struct stat* HostLockedFolder(const std::string& hostdir);
int HostHeldFolder(const std::string& hostdir);
// The calls that name a file by its host path reach it from the deepest
// folder the run holds above it (HostHoldFolder), by the rest of the path:
// the same file, through fewer folders to walk (an lstat of a file in a
// category folder on tmpfs: 1.2 us by its whole path, 0.4 us from the parts
// folder). A held folder is one the run opened at that path and holds to
// the end, locked or right inside a locked one, or one it listed; no other
// run of the tool moves it meanwhile, and a program that keeps no lock (the
// suite itself) that moved one would meet the run's new files in it, or
// their renames failing, as if it had moved it a moment later.
// HostHeldAbove gives that folder's descriptor and points `rest` into
// `path` at the rest below it; AT_FDCWD with all of `path` when the run
// holds none above it (or `path` names a held folder itself).
int HostHeldAbove(const std::string& path, const char*& rest);
// lstat, stat, access (as the effective user) and open(2) of host path
// `path` so.
int HostLstat(const std::string& path, struct stat& st);
// fstat of descriptor fd (as fstatat of its empty path, the one call of the
// tool for a look at a file, so that its looks all reach the host one way).
int HostFstat(int fd, struct stat& st);
int HostStat(const std::string& path, struct stat& st);
int HostAccess(const std::string& path, int how);
int HostOpenFile(const std::string& path, int flags, mode_t mode = 0);
// Host folder path `dir` (no trailing "/") right inside a folder the run
// holds locked, as the run looked at it once through the lock's descriptor:
// 1 with its lstat in st (a folder looked at so is kept for the run); 0
// when it was not looked at so and `look` is false, or it lies in no folder
// the run holds locked; -1 when the look failed, errno set.
int HostLookInside(const std::string& dir, struct stat& st, bool look);
// A descriptor of such a folder (st: its look), opened through the lock's
// descriptor to list it; -1 with errno set when that fails; -2 when the
// folder was not looked at so.
int HostOpenInside(const std::string& dir, const struct stat& st);
// Notes that the run just made host folder `dir`, under the lock of the
// folder it lies in: it is empty, and its listing is not read. No other run
// of the tool makes a name there while that lock is held; a program that
// keeps no lock could, as it could right after a listing.
void HostNoteNewFolder(const std::string& dir);
// Notes that the run removed what stood at host path `path`: the listing of
// its folder no longer answers for that name.
void HostNoteChanged(const std::string& path);
// Drops every look the run keeps (HostNoteSeen, HostNoteMissing,
// HostLookInside): when it lets go of a lock, another run may change what
// they saw.
void HostForgetLooks();
// Drops the run's look at folder `dir` (a folder it removed or is done with).
void HostForgetInside(const std::string& dir);
void HostReleaseFolder(const std::string& hostdir);

// The host object the last reason is about ("" for none), as HostBarePath
// spells it.
std::string HostReasonObject();

// Host path `path` without its trailing "/" (but for the root), so that a
// folder matches however it was spelled.
std::string HostBarePath(const std::string& path);
