// The host calls a run makes seldom or at most a few times, made through
// syscall(2) rather than through the C library's function for each.
//
// The tool is linked to bind every C library function it names when it
// starts (-z now, Debian's hardening), each a symbol lookup in the C library
// whether the run calls the function or not: 24 more names took the lean
// floor 0.3% longer a run (300 paired runs, tmpfs). The C library's
// functions for these calls do nothing but make the system call, so the
// call the host sees is the same (strace shows it under the same name);
// errno is set on failure as theirs set it. Every argument is passed as a
// long, the width syscall(2) hands on.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace sys {

inline long Call(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  return ::syscall(nr, a, b, c, d, e, f);
}
inline long Arg(const void* p) { return reinterpret_cast<long>(p); }

// Files and their attributes.
inline int fchmod(int fd, mode_t mode) { return static_cast<int>(Call(SYS_fchmod, fd, mode)); }
inline int fchown(int fd, uid_t uid, gid_t gid) { return static_cast<int>(Call(SYS_fchown, fd, uid, gid)); }
inline int fremovexattr(int fd, const char* name) { return static_cast<int>(Call(SYS_fremovexattr, fd, Arg(name))); }
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return static_cast<int>(Call(SYS_fsetxattr, fd, Arg(name), Arg(value), static_cast<long>(size), flags));
}
inline ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size) {
  return Call(SYS_getxattr, Arg(path), Arg(name), Arg(value), static_cast<long>(size));
}
inline ssize_t listxattr(const char* path, char* list, std::size_t size) {
  return Call(SYS_listxattr, Arg(path), Arg(list), static_cast<long>(size));
}
inline ssize_t llistxattr(const char* path, char* list, std::size_t size) {
  return Call(SYS_llistxattr, Arg(path), Arg(list), static_cast<long>(size));
}
inline ssize_t readlink(const char* path, char* buf, std::size_t size) {
  return Call(SYS_readlink, Arg(path), Arg(buf), static_cast<long>(size));
}

// Data.
inline int sync_file_range(int fd, off_t from, off_t n, unsigned flags) {
  return static_cast<int>(Call(SYS_sync_file_range, fd, from, n, flags));
}
inline ssize_t copy_file_range(int in, off_t* from, int out, off_t* to, std::size_t n, unsigned flags) {
  return Call(SYS_copy_file_range, in, Arg(from), out, Arg(to), static_cast<long>(n), flags);
}
inline ssize_t pwrite(int fd, const void* data, std::size_t n, off_t at) {
  return Call(SYS_pwrite64, fd, Arg(data), static_cast<long>(n), at);
}
inline int madvise(void* at, std::size_t n, int advice) {
  return static_cast<int>(Call(SYS_madvise, Arg(at), static_cast<long>(n), advice));
}
inline ssize_t getdents64(int fd, void* block, std::size_t n) {
  return Call(SYS_getdents64, fd, Arg(block), static_cast<long>(n));
}

// Names.
inline int link(const char* from, const char* to) { return static_cast<int>(Call(SYS_link, Arg(from), Arg(to))); }
inline int unlink(const char* path) { return static_cast<int>(Call(SYS_unlink, Arg(path))); }
inline int mkdir(const char* path, mode_t mode) { return static_cast<int>(Call(SYS_mkdir, Arg(path), mode)); }
inline int rmdir(const char* path) { return static_cast<int>(Call(SYS_rmdir, Arg(path))); }
inline int renameat2(int from_at, const char* from, int to_at, const char* to, unsigned flags) {
  return static_cast<int>(Call(SYS_renameat2, from_at, Arg(from), to_at, Arg(to), flags));
}

}  // namespace sys
