// DOS text and binary streams over host files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"

struct HostFile {
  std::FILE* fp;
  bool text;
  bool ended;   // a 0x1A byte ended the text
  bool failed;  // a read or write went wrong
};

HostFile* HostOpen(const std::string& dos, const char* mode) {
  std::string host;
  if (!HostMapPath(dos, host)) { errno = ENOENT; return nullptr; }
  bool text = std::strchr(mode, 'b') == nullptr;
  std::string hostmode = mode;
  std::FILE* fp = std::fopen(host.c_str(), hostmode.c_str());
  if (!fp) return nullptr;
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {  // DOS never opens a directory
    std::fclose(fp);
    errno = ENOENT;
    return nullptr;
  }
  return new HostFile{fp, text, false, false};
}

int HostError(HostFile* f) { return f->failed || std::ferror(f->fp); }

int HostClose(HostFile* f) {
  int ok = !HostError(f);
  if (std::fclose(f->fp) != 0) ok = 0;
  delete f;
  return ok;
}

int HostCommit(HostFile* f) {
  int ok = !HostError(f) && std::fflush(f->fp) == 0 && fsync(fileno(f->fp)) == 0;
  if (std::fclose(f->fp) != 0) ok = 0;
  delete f;
  return ok;
}

int HostReadLine(HostFile* f, char* buf) {
  int n = 0;
  while (n < 255 && !f->ended) {
    int c = std::getc(f->fp);
    if (c == EOF) break;
    if (f->text && c == '\r') continue;
    if (f->text && c == 0x1A) { f->ended = true; break; }
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

void HostWriteText(HostFile* f, const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] == '\n' && f->text) std::putc('\r', f->fp);
    std::putc(static_cast<unsigned char>(s[i]), f->fp);
  }
}

void HostWriteText(HostFile* f, const std::string& s) { HostWriteText(f, s.data(), s.size()); }

std::size_t HostRead(HostFile* f, void* data, std::size_t n) { return std::fread(data, 1, n, f->fp); }

std::size_t HostWrite(HostFile* f, const void* data, std::size_t n) {
  return std::fwrite(data, 1, n, f->fp);
}

int HostGetByte(HostFile* f) {
  int c = std::getc(f->fp);
  return c == EOF ? -1 : c;
}

int HostSeek(HostFile* f, long offset) {
  if (offset < 0 || std::fseek(f->fp, offset, SEEK_SET) != 0) { f->failed = true; return 0; }
  return 1;
}
