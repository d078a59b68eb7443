// DOS text and binary streams over host files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "encoding.h"
#include "host.h"
#include "host_calls.h"
#include "host_run.h"
#include "host_stream.h"
#include "text_reader.h"

using host_run::TheRun;

namespace {

// The text stream closed last after clean reads, with the DOS path it was
// opened under: a run copies its shape file twice in a row, and the second
// copy takes this one again (see Reopened) instead of opening, looking at
// and reading the file once more. It is kept only until the next open or
// new file, so that no more streams live at once than without it.
struct Kept {
  HostFile* f = nullptr;  // the text stream opened last
  std::string dos;
  bool open = false;  // handed out now, not yet closed
};

Kept& TheKept() {
  static Kept kept;
  return kept;
}

// Lets go of the kept stream, if any.
void DropKept() {
  Kept& k = TheKept();
  if (!k.f || k.open) return;
  close(k.f->fd);  // only read: its close can lose nothing
  delete k.f->pieces;
  delete k.f;
  k.f = nullptr;
}

// The kept stream again, from its start, when it was opened under `dos` in
// `mode`; else nullptr (and the kept stream is let go). A file read whole
// into the buffer is read from there, else from its start once more. What
// the second copy reads is what the first read: the same file (it was not
// opened anew, so a file put in its place meanwhile by another program is
// not met, and both copies stay alike); bytes rewritten in place beyond the
// buffer are read as they now are, as a second open would read them.
HostFile* Reopened(const std::string& dos, HostMode mode) {
  Kept& k = TheKept();
  if (!k.f || k.open || k.dos != dos || k.f->text != (mode == HostMode::kText)) {
    DropKept();
    return nullptr;
  }
  HostFile* f = k.f;
  k.open = true;
  if (f->pieces) RestartReader(*f->pieces);  // the second copy reads its pieces from the start
  const bool whole = f->len > 0 && f->next == static_cast<long>(f->len) && f->next == f->size;
  if (whole) {
    f->pos = 0;
    f->eof = false;
    return f;
  }
  if (lseek(f->fd, 0, SEEK_SET) != 0) {
    HostNoteFailure(f->path, errno, "read");
    k.open = false;
    DropKept();
    return nullptr;
  }
  f->pos = f->len = 0;
  f->next = 0;
  f->eof = false;
  return f;
}

}  // namespace

HostFile* HostWrap(int fd, const std::string& path, bool text) {
  DropKept();  // no more streams at once than without it
  HostFile* f = new HostFile;
  f->fd = fd;
  f->writing = true;
  f->text = text;
  f->path = path;
  return f;
}

namespace {

// The files the run opened for reading or made, by device and inode number.
std::set<std::pair<dev_t, ino_t>>& ReadFiles() { return TheRun().read; }

}  // namespace

int HostReadInRun(dev_t dev, ino_t ino) { return ReadFiles().count({dev, ino}) > 0; }

void HostMadeInRun(dev_t dev, ino_t ino) { ReadFiles().insert({dev, ino}); }

// Whether reads leave access times alone (HostLeaveAccessTimes).
static bool& KeepAccessTimes() {
  static bool keep = false;
  return keep;
}

void HostLeaveAccessTimes() { KeepAccessTimes() = true; }

// Opens for reading without waiting on a FIFO or a device, then makes sure
// it is a regular file before any byte is read.
// A file time in nanoseconds.
static long long Nanoseconds(const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

HostFile* HostOpen(const std::string& dos, HostMode mode) {
  HostForgetReason();
  std::string host;
  if (dos.empty()) {  // an empty name names no file, not the current folder
    HostNoteReason("\"\"", "an empty name names no file");
    return nullptr;
  }
  if (HostFile* again = Reopened(dos, mode)) return again;
  int fd;
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int noatime = KeepAccessTimes() ? O_NOATIME : 0;
  // Opened as no link first: the look at the open file is then the look at
  // its path, which a new file for the same path takes (HostNoteSeen). A
  // link (ELOOP) is opened again, followed.
  if (!HostOpenPath(dos, flags | noatime | O_NOFOLLOW, host, fd)) { errno = ENOENT; return nullptr; }
  if (fd < 0 && errno == EPERM && noatime) fd = HostOpenFile(host, flags | O_NOFOLLOW);  // another user's file
  const bool linked = fd < 0 && errno == ELOOP;
  if (linked) fd = HostOpenFile(host, flags | noatime);
  if (linked && fd < 0 && errno == EPERM && noatime) fd = HostOpenFile(host, flags);
  if (fd < 0) {
    HostNoteFailure(host, errno);
    return nullptr;
  }
  struct stat st;
  if (HostFstat(fd, st) != 0) {
    HostNoteFailure(host, errno);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {  // DOS never opens a directory, and a FIFO would never end
    if (S_ISDIR(st.st_mode)) HostNoteFailure(host, EISDIR);
    else HostNoteReason(host, "not a regular file");
    close(fd);
    errno = ENOENT;
    return nullptr;
  }
  ReadFiles().insert({st.st_dev, st.st_ino});
  // The file's look, its path's lstat as it was opened (no link): the new
  // file made for the same path next (the sheet, the settings file) takes it
  // (1 call). See HostMapPathStat for what could change it meanwhile.
  if (!linked && !EndsInSeparator(dos)) HostNoteSeen(dos, host, st);
  // O_NONBLOCK stays: it changes nothing for a regular file.
  HostFile* f = new HostFile;
  f->fd = fd;
  f->size = static_cast<long>(st.st_size);
  f->stamp = {st.st_dev, st.st_ino, f->size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  f->text = mode == HostMode::kText;
  f->path = std::move(host);
  if (f->text) TheKept() = {f, dos, true};
  return f;
}

int HostError(HostFile* f) { return f->failed; }
HostStamp HostStampOf(HostFile* f) { return f->stamp; }
int HostError(const HostNewFile& f) { return f.stream()->failed; }

// Streams closed here were only read: a failed close cannot lose a byte, so
// only the reads decide.
int HostClose(HostFile* f) {
  int ok = !HostError(f);
  Kept& k = TheKept();
  if (k.f == f) {
    k.open = false;
    // Kept for a second copy (see Reopened), with its reader: the second
    // copy reads into the same memory, not into a new reader's block.
    if (ok) return ok;
    k.f = nullptr;
  }
  delete f->pieces;
  f->pieces = nullptr;
  if (close(f->fd) != 0) {
    // Nothing read is lost: the run goes on, and no reason is noted for it.
  }
  delete f;
  return ok;
}

static int Flush(HostFile* f);

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Gives the new file its owner and group. Where the host does not allow it
// (EPERM: the owner needs root, the group membership; EINVAL: ids this
// host cannot map), the file keeps this user's own, or at least the group;
// any other error counts. 1 when the file may be kept.
int GiveOwners(HostFile* f) {
  if (sys::fchown(f->fd, f->uid, f->gid) == 0) return 1;
  if ((errno == EPERM || errno == EINVAL) &&
      (sys::fchown(f->fd, static_cast<uid_t>(-1), f->gid) == 0 || errno == EPERM || errno == EINVAL))
    return 1;
  HostNoteFailure(HostNamed(f), errno);
  return 0;
}

// Drops an access ACL the new file took from its folder's default ACL, so
// that it has none, as the file it stands in for. None there (ENODATA), or
// no ACLs on this file system, is success.
int DropAcl(HostFile* f) {
  if (sys::fremovexattr(f->fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP) return 1;
  HostNoteFailure(HostNamed(f), errno);
  return 0;
}

// Gives the new file the attributes of the file it stands in for, exactly:
// the access ACL (`acl`) or the others.
int GiveAttrs(HostFile* f, bool acl) {
  for (const auto& [name, value] : f->attrs) {
    if ((name == kAccessAcl) != acl) continue;
    if (sys::fsetxattr(f->fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      HostNoteReason(HostNamed(f), ("cannot copy the attribute " + name + ": " + std::strerror(errno)).c_str());
      return 0;
    }
  }
  return 1;
}

}  // namespace

// 1. The bytes handed to the file; 2. its owner and group (before its bits,
// which a change of owner may clear); 3. its user attributes, while its
// owner may still write it; 4. its bits; 5. its access ACL, after them, as
// setting it sets the group bits from its mask; 6. its writeback started,
// so that the sync that comes later finds it on its way to the disk.
int HostFinish(HostFile* f) {
  int ok = Flush(f);
  if (ok && f->gid != static_cast<gid_t>(-1)) ok = GiveOwners(f);
  if (ok && f->dropacl) ok = DropAcl(f);
  if (ok) ok = GiveAttrs(f, false);
  if (ok && f->chmod && sys::fchmod(f->fd, f->mode) != 0) { HostNoteFailure(HostNamed(f), errno); ok = 0; }
  if (ok) ok = GiveAttrs(f, true);
  // 6. A file system that cannot start it early (EINVAL, ESPIPE, ENOSYS)
  //    leaves it to the sync; any other failure is a write that failed.
  if (ok && sys::sync_file_range(f->fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL && errno != ESPIPE &&
      errno != ENOSYS) {
    HostNoteFailure(HostNamed(f), errno, "write");
    ok = 0;
  }
  return ok;
}

int HostSyncClose(HostFile* f) {
  const int ok = HostSyncClose(f->fd, HostNamed(f));
  delete f;
  return ok;
}

int HostSyncClose(int fd, const std::string& named) {
  int ok = 1;
  if (fsync(fd) != 0) { HostNoteFailure(named, errno, "write"); ok = 0; }
  if (close(fd) != 0 && ok) { HostNoteFailure(named, errno, "write"); ok = 0; }
  return ok;
}

void HostDrop(HostFile* f) {
  close(f->fd);  // nothing of it is kept: its close can lose nothing that counts
  delete f;
}

// ---- Reading -----------------------------------------------------------------

// Gives the stream's buffer room for at least n bytes (at most
// kStreamBuffer): one page at first (n itself when `exact`), the full size
// after that, the bytes it holds kept.
static void MakeRoom(HostFile* f, std::size_t n, bool exact = false) {
  if (f->room >= n) return;
  const std::size_t room = exact ? n : n <= 4096 ? 4096 : kStreamBuffer;
  char* buffer = new char[room];
  if (f->len > 0) std::memcpy(buffer, f->buffer, f->len);
  delete[] f->buffer;
  f->buffer = buffer;
  f->room = room;
}

// Refills the buffer of a read stream once it is used up. 0 at the end of
// the file or after a read error (which stays on the stream). The end, once
// met, stays; a file read up to the size it had when it was opened ends
// there without another read.
static int Fill(HostFile* f) {
  if (f->pos < f->len) return 1;
  if (f->failed || f->eof) return 0;
  if (f->size > 0 && f->next >= f->size) {
    f->eof = true;
    return 0;
  }
  // The first fill at the start of a file takes one page: most streams read
  // a header or a few short lines there, and the rest of the buffer stays
  // untouched memory; a file that fits the buffer is read whole at once. A
  // file smaller than a page is read whole into a buffer of its size (and
  // a byte, where the end shows), which a small block of the heap holds
  // rather than a page of its own (with the reader's block last in its
  // record, a new part's run took 10 page faults in the heap, not 12).
  const bool fits = f->size > 4096 && f->size <= static_cast<long>(kStreamBuffer);
  const bool small = f->next == 0 && f->size >= 0 && f->size < 4096;
  const std::size_t want = small ? static_cast<std::size_t>(f->size) + 1 : f->next == 0 && !fits ? 4096 : kStreamBuffer;
  MakeRoom(f, want, small);
  ssize_t n;
  do n = read(f->fd, f->buffer, want);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    HostNoteFailure(f->path, errno, "read");
    f->failed = true;
    return 0;
  }
  f->pos = 0;
  f->len = static_cast<std::size_t>(n);
  f->next += n;
  f->eof = n == 0;
  return n > 0;
}

// The pieces are those of a reader over the stream's bytes, made at the
// first piece and gone with the stream.
int HostReadLine(HostFile* f, char* buf) {
  if (!f->pieces)
    f->pieces = new TextReader([f](char* into, std::size_t room) { return HostError(f) ? 0 : HostRead(f, into, room); });
  TextPiece p;
  std::size_t n = 0;
  if (ReadPiece(*f->pieces, p)) {
    n = p.length - (p.crlf ? 1 : 0);  // a CR before the LF is dropped
    std::memcpy(buf, p.text, n);
    if (p.crlf) buf[n - 1] = '\n';
  }
  buf[n] = '\0';
  return static_cast<int>(n);
}

// What the buffer holds, then the rest straight from the file into `data`
// (a whole sheet or picture, without a copy through the buffer).
std::size_t HostRead(HostFile* f, void* data, std::size_t n) {
  char* out = static_cast<char*>(data);
  std::size_t take = std::min(n, f->len - f->pos);
  if (take > 0) std::memcpy(out, f->buffer + f->pos, take);
  f->pos += take;
  std::size_t got = take;
  while (got < n && !f->failed && !f->eof) {
    // A short rest goes through the buffer, and so does a file that fits in
    // it, read from its start: a text stream read whole stays there for its
    // second copy (see Reopened), which then reads nothing again (2 calls).
    // The rest of a larger file comes straight into `data` however short:
    // through the buffer it took the buffer's pages of memory besides.
    const bool fits = f->next == 0 && f->size >= 0 && f->size < static_cast<long>(kStreamBuffer);
    if (n - got < kStreamBuffer || fits) {
      if (!Fill(f)) break;
      take = std::min(n - got, f->len);
      std::memcpy(out + got, f->buffer, take);
      f->pos = take;
      got += take;
      continue;
    }
    ssize_t r;
    do r = read(f->fd, out + got, n - got);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
      HostNoteFailure(f->path, errno, "read");
      f->failed = true;
      break;
    }
    if (r == 0) {
      f->eof = true;
      break;
    }
    got += static_cast<std::size_t>(r);
    f->next += r;
    f->pos = f->len = 0;  // the buffer no longer lies just before the file offset
  }
  return got;
}

int HostGetByte(HostFile* f) {
  if (!Fill(f)) return -1;
  return static_cast<unsigned char>(f->buffer[f->pos++]);
}

// A read stream whose buffer holds the offset moves within it, without a
// system call (the header is read, then the pixels right after it).
int HostSeek(HostFile* f, long offset) {
  delete f->pieces;  // the next piece is read from the new offset
  f->pieces = nullptr;
  const long bufstart = f->next - static_cast<long>(f->len);
  if (!f->writing && offset >= bufstart && offset <= f->next && !f->failed) {
    f->pos = static_cast<std::size_t>(offset - bufstart);
    return 1;
  }
  // A new file is where it is asked to be already (a header written from its
  // start, then what follows it): nothing to flush or move (a blank sheet's
  // two seeks, and the write of its header alone).
  if (f->writing && !f->failed && offset == f->next + static_cast<long>(f->len)) return 1;
  int ok = offset >= 0 && (!f->writing || Flush(f)) && lseek(f->fd, offset, SEEK_SET) == offset;
  if (!ok) {
    HostNoteFailure(HostNamed(f), offset < 0 ? EINVAL : errno, f->writing ? "write" : "read");
    f->failed = true;
    return 0;
  }
  f->pos = f->len = 0;
  f->next = offset;
  f->eof = false;
  return 1;
}

long HostSize(HostFile* f) {
  if (!f->writing) return f->size;  // a read stream: as it was when opened
  struct stat st;
  if (!Flush(f) || HostFstat(f->fd, st) != 0) {
    HostNoteFailure(HostNamed(f), errno);
    f->failed = true;
    return -1;
  }
  return static_cast<long>(st.st_size);
}

// ---- Writing -----------------------------------------------------------------

// Notes the reason of the first write that fails on the stream.
static void NoteWriteFailure(HostFile* f) {
  if (!f->failed) HostNoteFailure(HostNamed(f), errno, "write");
  f->failed = true;
}

// Hands n bytes to the file, a partial write continued. 0 once a write failed.
static int WriteFully(HostFile* f, const char* data, std::size_t n) {
  while (n > 0 && !f->failed) {
    ssize_t w = write(f->fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      NoteWriteFailure(f);
      break;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
    f->next += w;
  }
  return !f->failed;
}

// Hands what waits in the buffer to the file. 1 when every write so far succeeded.
static int Flush(HostFile* f) {
  if (f->len > 0 && !f->failed) WriteFully(f, f->buffer, f->len);
  f->len = 0;
  return !f->failed;
}

// Adds n bytes to what is written: into the buffer, or, for a large block,
// straight to the file.
static void Put(HostFile* f, const char* data, std::size_t n) {
  if (f->failed || n == 0) return;
  if (f->len + n > kStreamBuffer && !Flush(f)) return;
  if (n >= kStreamBuffer) {
    WriteFully(f, data, n);
    return;
  }
  MakeRoom(f, f->len + n);
  std::memcpy(f->buffer + f->len, data, n);
  f->len += n;
}

// Writes the text in runs up to each LF, and CR LF for the LF.
void HostWriteStream(HostFile* f, const char* s, std::size_t n) {
  const char* end = s + n;
  while (s < end) {
    const char* lf = f->text ? static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s))) : nullptr;
    const char* stop = lf ? lf : end;
    Put(f, s, static_cast<std::size_t>(stop - s));
    if (lf) Put(f, "\r\n", 2);
    s = lf ? lf + 1 : end;
  }
}

void HostWriteText(HostNewFile& f, const char* s, std::size_t n) { HostWriteStream(f.stream(), s, n); }

void HostWriteText(HostNewFile& f, const std::string& s) { HostWriteStream(f.stream(), s.data(), s.size()); }

std::size_t HostWrite(HostNewFile& f, const void* data, std::size_t n) {
  Put(f.stream(), static_cast<const char*>(data), n);
  return f.stream()->failed ? 0 : n;
}

int HostSeek(HostNewFile& f, long offset) { return HostSeek(f.stream(), offset); }

// pwrite past the stream's buffer and offset, which stay as they were; what
// waits in the buffer goes first, so it cannot land over these bytes later.
int HostWriteAt(HostNewFile& f, long offset, const void* data, std::size_t n) {
  HostFile* s = f.stream();
  if (!Flush(s)) return 0;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = sys::pwrite(s->fd, p, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      HostNoteFailure(HostNamed(s), w == 0 ? EIO : errno, "write");
      return 0;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return 1;
}

// ---- Copying -----------------------------------------------------------------

namespace {

// Copies in the kernel (copy_file_range) from `at` on as far as it goes, up
// to `to`, at the end of what `out` holds: its bytes then never pass through
// memory of the run's, nor are they copied twice. Any failure (a file system
// that cannot, a read or write error) ends it, and the plain copy takes the
// rest, meeting any error itself.
void CopyInKernel(HostFile* in, long& at, long to, HostFile* out) {
  if (!Flush(out)) return;
  loff_t from = at;
  while (from < to) {
    const ssize_t n = sys::copy_file_range(in->fd, &from, out->fd, nullptr, static_cast<std::size_t>(to - from), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // an end met early the plain copy meets again
  }
  out->next += static_cast<long>(from) - at;  // the kernel moved out's offset so far (see HostSeek)
  at = static_cast<long>(from);
}

}  // namespace

// 1. In the kernel; 2. what is left, through the read stream's buffer (the
// kernel's copy leaves the stream's offset and buffer as they were).
int HostCopy(HostFile* in, long from, long to, HostNewFile& nf) {
  HostFile* out = nf.stream();
  long at = from;
  if (at < to) CopyInKernel(in, at, to, out);
  if (at >= to) return 1;
  if (!HostSeek(in, at)) return 0;
  while (at < to && !out->failed) {
    if (!Fill(in)) return 0;
    const std::size_t take = std::min(in->len - in->pos, static_cast<std::size_t>(to - at));
    Put(out, in->buffer + in->pos, take);
    in->pos += take;
    at += static_cast<long>(take);
  }
  return 1;
}

// ---- Memory ------------------------------------------------------------------

// MADV_POPULATE_WRITE fills the pages at once: a failure loses nothing, the
// pages then fault in on their first use, so it is not noted.
void HostPrefault(void* data, std::size_t n) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + n) & ~(page - 1);
  if (end > begin && sys::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0) {
    // the pages come one by one on their first use, as without it
  }
}
