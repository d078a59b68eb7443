// Shared helpers of the fuzz targets: a scratch folder of this process,
// whole-file reads and writes on the host, and checks that stop the run.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

namespace fuzz_support {

// A folder of this process only, on a memory file system when there is one
// (every written file of the tool is synced, and syncs on a disk are slow).
// Made once; removed with its files when the process ends normally.
inline const std::string& WorkDir() {
  static const std::string dir = [] {
    struct stat st;
    std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string templ = base + "/lombarix-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return templ;
  }();
  return dir;
}

inline std::string Path(const std::string& name) { return WorkDir() + "/" + name; }

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

// The whole file; `found` tells whether it exists.
inline std::string ReadBytes(const std::string& path, bool* found = nullptr) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (found) *found = f != nullptr;
  if (!f) return out;
  char block[65536];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
  std::fclose(f);
  return out;
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline void RemoveFiles(std::initializer_list<const char*> names) {
  for (const char* name : names) unlink(Path(name).c_str());
}

// The tool's console goes to /dev/null, so that runs stay fast and the
// fuzzer's own report on standard error stays readable; the scratch folder
// is removed with everything in it at the normal end of the process.
inline void Setup() {
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  close(null);
  WorkDir();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(WorkDir(), ignored);
  });
}

// A broken invariant: says which, then aborts so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

}  // namespace fuzz_support
