// A library the tests preload into the tool (LD_PRELOAD): every look at one
// file, LOMBARIX_FAIL_LOOK (a whole host path), fails with EIO, as a failing
// disk would fail it. The tool looks at files through fstatat alone: by a
// whole path, from a folder it holds open by the rest of the path, or at an
// open file through its descriptor (an empty path); each is failed when the
// file it names is that one. (strace's path filter, -P, meets only the
// first kind.)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The path descriptor fd stands for (the current folder for AT_FDCWD); ""
// when it cannot be told.
std::string PathOf(int fd) {
  char path[4096];
  if (fd == AT_FDCWD) return getcwd(path, sizeof path) ? path : "";
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
}

// True when `name` from descriptor `at` ("" for the file of `at` itself) is
// the file whose looks fail.
bool Failing(int at, const char* name) {
  const char* failing = std::getenv("LOMBARIX_FAIL_LOOK");
  if (!failing || !name) return false;
  if (name[0] == '/') return failing == std::string(name);
  std::string path = PathOf(at);
  if (name[0]) path += "/" + std::string(name);
  return failing == path;
}

template <class Call>
Call Real(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fstatat(int at, const char* name, struct stat* st, int flags) {
  static const auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (Failing(at, name)) {
    errno = EIO;
    return -1;
  }
  return real(at, name, st, flags);
}
