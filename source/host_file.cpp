// DOS text and binary streams over host files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "host.h"
#include "host_stream.h"

HostFile* HostWrap(int fd, const std::string& path, bool text, const char* stdiomode) {
  std::FILE* fp = fdopen(fd, stdiomode);
  if (!fp) {
    HostNoteFailure(path, errno);
    close(fd);
    return nullptr;
  }
  HostFile* f = new HostFile;
  f->fp = fp;
  f->text = text;
  f->path = path;
  return f;
}

namespace {

// The files the run opened for reading, by device and inode number.
std::set<std::pair<dev_t, ino_t>>& ReadFiles() {
  static std::set<std::pair<dev_t, ino_t>> files;
  return files;
}

}  // namespace

int HostReadInRun(dev_t dev, ino_t ino) { return ReadFiles().count({dev, ino}) > 0; }

// Opens for reading without waiting on a FIFO or a device, then makes sure
// it is a regular file before any byte is read.
HostFile* HostOpen(const std::string& dos, const char* mode) {
  HostForgetReason();
  std::string host;
  if (dos.empty()) {  // an empty name names no file, not the current folder
    HostNoteReason("\"\"", "an empty name names no file");
    return nullptr;
  }
  if (!HostMapPath(dos, host)) { errno = ENOENT; return nullptr; }
  if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0) { errno = EINVAL; return nullptr; }
  int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    HostNoteFailure(host, errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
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
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    HostNoteFailure(host, errno);
    close(fd);
    return nullptr;
  }
  return HostWrap(fd, host, mode[1] != 'b', "r");
}

int HostError(HostFile* f) { return f->failed || std::ferror(f->fp); }

// Streams closed here were only read: a failed close cannot lose a byte, so
// only the reads decide.
int HostClose(HostFile* f) {
  int ok = !HostError(f);
  if (std::fclose(f->fp) != 0 && ok) HostNoteFailure(f->path, errno);
  delete f;
  return ok;
}

int HostFinish(HostFile* f) {
  int fd = fileno(f->fp);
  int ok = !HostError(f);
  if (ok && std::fflush(f->fp) != 0) { HostNoteFailure(f->path, errno); ok = 0; }
  if (ok && f->adopt) {
    // Owner and group only where the host allows it (the owner needs root,
    // the group membership); the permission bits always.
    if (f->gid != static_cast<gid_t>(-1) && fchown(fd, f->uid, f->gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), f->gid) != 0) {
      // Not allowed: the file keeps this user's own group.
    }
    if (fchmod(fd, f->mode) != 0) { HostNoteFailure(f->path, errno); ok = 0; }
  }
  if (ok && fsync(fd) != 0) { HostNoteFailure(f->path, errno); ok = 0; }
  if (std::fclose(f->fp) != 0 && ok) { HostNoteFailure(f->path, errno); ok = 0; }
  delete f;
  return ok;
}

int HostCommit(HostFile* f) { return HostFinish(f); }

int HostReadLine(HostFile* f, char* buf) {
  int n = 0;
  while (n < 255 && !f->ended) {
    int c = getc_unlocked(f->fp);
    if (c == EOF) break;
    if (f->text && c == '\r') continue;
    if (f->text && c == 0x1A) { f->ended = true; break; }
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (std::ferror(f->fp)) HostNoteFailure(f->path, errno);
  buf[n] = '\0';
  return n;
}

// Notes the reason of the first write that fails on the stream.
static void NoteWriteFailure(HostFile* f) {
  if (!f->failed) HostNoteFailure(f->path, errno);
  f->failed = true;
}

void HostWriteText(HostFile* f, const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] == '\n' && f->text && putc_unlocked('\r', f->fp) == EOF) NoteWriteFailure(f);
    if (putc_unlocked(static_cast<unsigned char>(s[i]), f->fp) == EOF) NoteWriteFailure(f);
  }
}

void HostWriteText(HostFile* f, const std::string& s) { HostWriteText(f, s.data(), s.size()); }

std::size_t HostRead(HostFile* f, void* data, std::size_t n) {
  std::size_t got = fread_unlocked(data, 1, n, f->fp);
  if (got < n && std::ferror(f->fp)) HostNoteFailure(f->path, errno);
  return got;
}

std::size_t HostWrite(HostFile* f, const void* data, std::size_t n) {
  std::size_t put = fwrite_unlocked(data, 1, n, f->fp);
  if (put < n) NoteWriteFailure(f);
  return put;
}

int HostGetByte(HostFile* f) {
  int c = getc_unlocked(f->fp);
  return c == EOF ? -1 : c;
}

int HostSeek(HostFile* f, long offset) {
  if (offset < 0 || std::fseek(f->fp, offset, SEEK_SET) != 0) {
    HostNoteFailure(f->path, offset < 0 ? EINVAL : errno);
    f->failed = true;
    return 0;
  }
  return 1;
}

long HostSize(HostFile* f) {
  struct stat st;
  if (fstat(fileno(f->fp), &st) != 0) {
    HostNoteFailure(f->path, errno);
    f->failed = true;
    return -1;
  }
  return static_cast<long>(st.st_size);
}
