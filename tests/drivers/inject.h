// Runs the file step driver (file_step.cpp) with one real system call made
// to fail by strace's fault injection, and tells which file the failed call
// was about.
#pragma once

#include <string>
#include <vector>

#include "../support.h"

namespace testing_support {

struct Injected {
  int status = 0;      // the driver's exit status: 0 step succeeded, 1 failed
  std::string out;     // what it printed
  bool hit = false;    // the n-th call was reached and failed
  std::string target;  // the file of the failed call ("pipe:[..]" for standard
                       // output, a directory for its sync or for a rename
                       // in a folder the step holds open)
};

// Runs `file_step args...` failing the n-th call of `syscall` (write, fsync,
// close, renameat) with `error`.
inline Injected RunFailing(const std::string& syscall, const std::string& error, int n,
                           const std::vector<std::string>& args) {
  const FaultedRun f = RunFaulted(syscall, error, n, args, {}, "", {}, LOMBARIX_FILE_STEP);
  Injected got;
  got.status = f.run.status;
  got.out = f.run.out;
  got.hit = f.hit;
  // The file of the call's first argument, as strace -y shows it: "write(3</path>, ...".
  const std::size_t open = f.call.find('<'), close = f.call.find('>', open);
  if (open != std::string::npos && close != std::string::npos && open < f.call.find(','))
    got.target = f.call.substr(open + 1, close - open - 1);
  if (!f.traced) got.target = "no trace: " + f.run.err;  // strace could not run
  return got;
}

// True for a new file the tool writes in `dir` before it takes the place of
// its target: "~LX" and five characters, ".TMP".
inline bool IsNewFileOf(const std::string& path, const std::string& dir) {
  const std::string prefix = dir + "/~LX";
  return path.size() == prefix.size() + 9 && path.compare(0, prefix.size(), prefix) == 0 &&
         path.compare(path.size() - 4, 4, ".TMP") == 0;
}

// What a run with a failed call must come to.
enum class Outcome {
  kSucceeds,        // the call did not matter: a message, a file read, a directory
  kFailsUnchanged,  // a file being written or the rename: failure, target as before
  kFailsReplaced,   // the sync of the directory, after the rename: failure, target new
  kNotStarted,      // the loader's or the C library's own files: the run may end at once
};

// The outcome of run r, failing `syscall`, for a step that writes the files
// `written` in folder `dir`.
inline Outcome Expected(const Injected& r, const std::string& syscall, const std::vector<std::string>& written,
                        const std::string& dir) {
  if (!r.hit) return Outcome::kSucceeds;
  if (r.target.rfind("/usr/", 0) == 0 || r.target.rfind("/etc/", 0) == 0) return Outcome::kNotStarted;
  if (syscall == "renameat") return Outcome::kFailsUnchanged;
  for (const std::string& w : written)
    if (r.target == w) return Outcome::kFailsUnchanged;
  if (IsNewFileOf(r.target, dir)) return Outcome::kFailsUnchanged;
  if (syscall == "fsync" && r.target == dir) return Outcome::kFailsReplaced;
  return Outcome::kSucceeds;
}

// Runs `file_step args...` with its file size limit (RLIMIT_FSIZE) lowered to
// `blocks` * 512 bytes and SIGXFSZ ignored: a write past it fails with EFBIG.
inline RunResult RunWithFileSizeLimit(int blocks, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) +
                                                   " && exec \"$0\" \"$@\"",
                                   LOMBARIX_FILE_STEP};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", argv);
}

}  // namespace testing_support
