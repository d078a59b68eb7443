// Helpers of the bitmap tests: steps run in a child process, and an
// independent BMP decoder (ImageMagick from the host's packages).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace bitmap_checks {

using testing_support::RunResult;

// Reads fd to its end and reaps pid: the status is the exit status, or
// 128 + the signal.
inline RunResult Collect(pid_t pid, int fd) {
  RunResult r{0, "", ""};
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Runs fn in a forked child whose standard output is captured, so that it
// may drop privileges or lower its limits; the status is fn's result.
inline RunResult InChild(const std::function<int()>& fn) {
  std::fflush(stdout);
  int pipefd[2];
  if (pipe(pipefd) != 0) return {-1, "", ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    _exit(fn());
  }
  close(pipefd[1]);
  return Collect(pid, pipefd[0]);
}

// Runs a program (args[0] is its path); standard error is dropped.
inline RunResult Run(const std::vector<std::string>& args) {
  return InChild([&] {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
  });
}

// The decoder's programs, or "" when ImageMagick is not installed. Only the
// packaged programs in /usr/bin count: another "convert" may stand earlier
// on the PATH.
struct Decoder {
  std::vector<std::string> convert;
  std::vector<std::string> identify;
};

inline Decoder FindDecoder() {
  if (access("/usr/bin/magick", X_OK) == 0) return {{"/usr/bin/magick"}, {"/usr/bin/magick", "identify"}};
  if (access("/usr/bin/convert", X_OK) == 0 && access("/usr/bin/identify", X_OK) == 0)
    return {{"/usr/bin/convert"}, {"/usr/bin/identify"}};
  return {};
}

// What the decoder makes of a file: "<width> <height> <class>" (DirectClass
// for true colour, PseudoClass for a colour table), and the pixels as RGB
// bytes, top row first. ok is false when it refuses the file.
struct Decoded {
  bool ok = false;
  std::string geometry;
  std::string rgb;
};

inline Decoded Decode(const Decoder& d, const std::string& path) {
  Decoded out;
  std::vector<std::string> id = d.identify;
  id.insert(id.end(), {"-format", "%w %h %r", path});
  RunResult info = Run(id);
  std::vector<std::string> cv = d.convert;
  cv.insert(cv.end(), {path, "-depth", "8", "rgb:-"});
  RunResult pixels = Run(cv);
  out.ok = info.status == 0 && pixels.status == 0 && !pixels.out.empty();
  // "%r" adds the colour space ("sRGB", or "Gray" for a grey palette): dropped.
  std::size_t cut = info.out.find(' ', info.out.find(' ', info.out.find(' ') + 1) + 1);
  out.geometry = info.out.substr(0, cut);
  out.rgb = pixels.out;
  return out;
}

}  // namespace bitmap_checks
