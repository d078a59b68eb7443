/*
 * Gives the tests scratch folders, file snapshots, child-process runs, bitmap and settings data,
 * and a scratch drive to run the tool on. Every run of the tool ends in RunProgram, which forks,
 * collects both output streams and returns a RunResult; RunTraced puts strace in front of the
 * program, and RunFaulted adds an injected fault and reads strace's log. The Drive methods pass
 * their own folder to these free functions as drive C: and working folder. PutSuite and
 * PutCategory build the files a run starts from out of the bitmap and text helpers. The state
 * shared by all of it is the process environment, cleared of the console variables at start-up.
 */
#include "support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "library_model.h"

namespace testing_support {

// The variables that choose the console's encoding. The test process's own
// (a UTF-8 locale, say) must change no result: they are cleared for the
// tests that call the tool's functions in this process, and again in every
// child before a test's own settings are applied.
const char* const kConsoleVariables[] = {"LC_ALL", "LC_CTYPE", "LANG", "LOMBARIX_CONSOLE"};

static void ClearConsoleVariables() {
  for (const char* name : kConsoleVariables) unsetenv(name);
}

// The comma expression runs the clearing during static initialisation, before main and so before a
// test body; the stored true is never read.
[[maybe_unused]] static const bool kCleared = (ClearConsoleVariables(), true);

static std::string TmpFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; used as it is, it would put the scratch folder directly under
  // the root.
  return tmp && *tmp ? tmp : "/tmp";
}

TempDir::TempDir() : TempDir(TmpFolder()) {}

TempDir::TempDir(const std::string& parent) {
  std::string tmpl = parent + "/lombarix-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer that ends
  // in a NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// Works depth first, since rmdir takes only an empty folder. lstat keeps it inside the tree: a
// link to a folder is unlinked and what it points to stays. Failed calls are passed over, so what
// cannot be removed is left behind.
static void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken the folder's permissions away; without them its entries could be
    // neither listed nor removed.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") RemoveTree(path + "/" + n);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

// The parent folder must exist already, as opening a stream creates none; the function throws if
// the file cannot be opened.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  // For an empty or unopened file this inserts nothing and only sets the fail bit of s, so the
  // result is "" and the two cases look alike to the caller.
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is missing still exists here.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) {
  // Makes each prefix that ends before a slash, then the whole path: "a/b" gives "a" at i = 1 and
  // "a/b" at i = 3. Starting at 1 avoids an empty prefix for an absolute path. The result of mkdir
  // is ignored because folders that exist already make it fail.
  for (std::size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
}

// The user attributes and ACLs of `path` (not followed), raw: "[name=hex,...]",
// or "" when it has none (no blank in it either way).
static std::string Xattrs(const std::string& path) {
  char names[4096];
  const ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  if (n <= 0) return "";
  // The user's attributes and the ACLs, by name: a file system lists them in
  // an order of its own, which may change when it is mounted again, and may
  // show root its own on-disk form of an ACL too (trusted.SGI_ACL_FILE).
  std::vector<std::string> sorted;
  // The list is a row of names, each ended by a NUL, and n counts its bytes: for "user.a" and
  // "user.b" n is 14, and at goes 0, 7, 14.
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    const std::string name = names + at;
    if (name.rfind("user.", 0) == 0 || name.rfind("system.posix_acl_", 0) == 0) sorted.push_back(name);
  }
  if (sorted.empty()) return "";
  std::sort(sorted.begin(), sorted.end());
  std::string out = "[";
  for (const std::string& name : sorted) {
    char value[4096];
    const ssize_t v = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    // out starts as "[", so a size above 1 means that an attribute came before and a comma is due.
    // A value that cannot be read leaves v at -1 and only "name=" is written.
    out += std::string(out.size() > 1 ? "," : "") + name + "=";
    for (ssize_t i = 0; i < v; ++i) {  // hex without blanks: the entry's head ends at its second blank
      char b[3];
      std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(value[i]));
      out += b;
    }
  }
  return out + "]";
}

// Walks the tree with rel as "" or "/sub/name", and drops the leading slash for the key. A regular
// file holding "hi" reads like "100644 0:0 hi", or "100644 0:0[user.a=01] hi" with an attribute.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    DIR* d = opendir((dir + rel).c_str());
    // A folder that cannot be opened keeps its own entry but shows nothing below it; a missing dir
    // gives an empty map.
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string r = rel + "/" + n, full = dir + r;
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) continue;
      char meta[64];
      std::snprintf(meta, sizeof meta, "%o %u:%u", static_cast<unsigned>(st.st_mode),
                    static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
      std::string what = meta + Xattrs(full) + " ";
      if (S_ISDIR(st.st_mode)) {
        out[r.substr(1)] = what + "folder";
        walk(r);
      } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink adds no NUL, so the length it returns must bound the text.
        ssize_t len = readlink(full.c_str(), target, sizeof target);
        out[r.substr(1)] = what + "-> " + std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0);
      } else {
        // Only regular files are read: opening a FIFO, for one, would wait for a writer.
        out[r.substr(1)] = what + (S_ISREG(st.st_mode) ? ReadFile(full) : "special");
      }
    }
    closedir(d);
  };
  walk("");
  return out;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> out;
  // The mode is printed in octal without a leading zero, so a folder starts "40755" and a regular
  // file "100644". No other kind starts with 4, so links and special files are listed too.
  for (const auto& [rel, what] : Snapshot(dir))
    if (what[0] != '4') out.push_back(rel);  // folders are mode 04xxxx
  return out;  // sorted, as the snapshot is
}

std::string Cp(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 in iconv");
  // Room enough for one call: a CP932 character takes at most two bytes, and a UTF-8 one at least
  // one.
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inleft = utf8.size(), outleft = out.size();
  char* o = out.data();
  if (iconv(cd, &in, &inleft, &o, &outleft) == static_cast<std::size_t>(-1))
    throw std::runtime_error("not convertible: " + utf8);
  iconv_close(cd);
  // outleft is the room not used. For one three-byte kanji the buffer has 10 bytes, 8 stay free,
  // and the text is cut to 2.
  out.resize(out.size() - outleft);
  return out;
}

std::string Head(const std::string& out) {
  std::size_t end = 0;
  // end stands just past the last line feed found, so the next search starts on the following
  // line. With fewer than three line feeds it becomes npos and substr returns the whole text.
  for (int i = 0; i < 3 && end != std::string::npos; ++i) {
    end = out.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return out.substr(0, end);
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A CR is added even where one stands already, so the text passed in should have bare line
    // feeds.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  // The unsigned type matters: a negative char would be widened with its sign, and 0x82 would
  // print as FFFFFF82.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

std::string CaptureStdout(const std::function<void()>& fn) {
  // Text still buffered from before belongs to the real standard output; unflushed, it would end
  // up in the file.
  std::fflush(stdout);
  TempDir dir;
  std::string path = dir / "stdout";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int saved = dup(1);
  // Replacing descriptor 1 itself also catches what fn writes past stdio or through a child
  // process.
  dup2(fd, 1);
  close(fd);
  fn();
  // Must come before descriptor 1 is restored, or the last buffered output of fn would miss the
  // file.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return ReadFile(path);
}

RunResult RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::string& cwd) {
  return RunProgram(LOMBARIX_BIN, args, env, cwd);
}

RunResult RunToolAsNobody(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const std::string& cwd) {
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", LOMBARIX_BIN};
  // The caller's argument 0 is dropped, since setpriv starts the binary by its path and that path
  // becomes argument 0. args must therefore hold at least one element.
  argv.insert(argv.end(), args.begin() + 1, args.end());
  return RunProgram("setpriv", argv, env, cwd);
}

// The parent reads the pipe to its end before it waits: a child that filled the pipe while the
// parent waited would never finish. With standard error in a file there is only one pipe to drain.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& cwd) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  TempDir errdir;  // standard error goes to a file, read once the program ended
  const std::string errpath = errdir / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    int errfd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errfd >= 0) dup2(errfd, 2);
    ClearConsoleVariables();
    for (const auto& [k, v] : env) {
      if (v.empty()) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    // _exit skips the exit handlers and stdio buffers copied from the test process, whose pending
    // output would otherwise be written twice. Status 127 stands for a failed chdir as well as for
    // a program that could not be started.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent holds a write end of its own, read never reports the end of the data and the
  // loop below would hang.
  close(pipefd[1]);
  RunResult r{0, "", ""};
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.err = ReadFile(errpath);
  return r;
}

BmpValues BmpFields(int32_t width, int32_t height, uint16_t bits, uint32_t pixel_bytes) {
  BmpValues v{};  // bfReserved, biCompression, biClrUsed, biClrImportant: 0
  const uint32_t offbits = kBmpHeaderBytes + (bits == 8 ? kBmpPaletteBytes : 0);
  // The shift binds tighter than the or: 0x42 | 0x4D00 is 0x4D42, which stored low byte first
  // reads "BM".
  v[kBfType] = 'B' | 'M' << 8;
  v[kBfSize] = offbits + pixel_bytes;
  v[kBfOffBits] = offbits;
  v[kBiSize] = kBmpInfoHeaderBytes;
  v[kBiWidth] = static_cast<uint32_t>(width);
  // A negative height keeps its two's complement bits: -96 becomes 0xFFFFFFA0.
  v[kBiHeight] = static_cast<uint32_t>(height);
  v[kBiPlanes] = 1;
  v[kBiBitCount] = bits;
  v[kBiSizeImage] = pixel_bytes;
  v[kBiXPelsPerMeter] = v[kBiYPelsPerMeter] = kBmpDotsPerMeter;
  return v;
}

std::string WithBmpField(std::string bytes, BmpField f, uint32_t v) {
  // Writes the low byte first and drops bits beyond the field's size. bytes must already reach the
  // end of the field.
  for (int i = 0; i < kBmpLayout[f].size; ++i) bytes[kBmpLayout[f].offset + i] = static_cast<char>(v >> (8 * i) & 0xFF);
  return bytes;
}

std::string BmpHeader(const BmpValues& v) {
  std::string s(kBmpHeaderBytes, '\0');
  for (int f = 0; f < kBmpFields; ++f) s = WithBmpField(s, static_cast<BmpField>(f), v[f]);
  return s;
}

uint32_t BmpFieldOf(const std::string& bytes, BmpField f) {
  uint32_t v = 0;
  // Goes from the highest byte down: for 42 4D, v is 0x4D and then 0x4D42. The unsigned cast keeps
  // bytes from 0x80 up from spreading their sign over v.
  for (int i = kBmpLayout[f].size - 1; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(bytes[kBmpLayout[f].offset + i]);
  return v;
}

std::string Bmp24(int32_t width, int32_t height, const std::string& pixels) {
  // The size fields follow the pixels given; nothing compares them with width and height.
  return BmpHeader(BmpFields(width, height, 24, static_cast<uint32_t>(pixels.size()))) + pixels;
}

RunResult RunTraced(const std::vector<std::string>& options, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& cwd, const char* program) {
  std::vector<std::string> argv = {"strace", "-f", "-E", "LSAN_OPTIONS=detect_leaks=0"};
  // Without -o strace logs to standard error, where its lines would mix with the program's. Only a
  // separate "-o" element is recognised.
  if (std::find(options.begin(), options.end(), "-o") == options.end()) argv.insert(argv.end(), {"-o", "/dev/null"});
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(program ? program : LOMBARIX_BIN);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram("strace", argv, env, cwd);
}

std::string PreloadAsanOptions() {
  const char* v = std::getenv("ASAN_OPTIONS");
  // Options are separated by colons, so those already set stay in force before the added one.
  return std::string(v ? v : "") + ":verify_asan_link_order=0";
}

std::map<std::string, std::string> LookFailing(const std::string& path) {
  return {{"LD_PRELOAD", LOMBARIX_FAIL_LOOK_LIB}, {"LOMBARIX_FAIL_LOOK", path}, {"ASAN_OPTIONS", PreloadAsanOptions()}};
}

FaultedRun RunFaulted(const std::string& syscall, const std::string& error, int n, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& cwd,
                      const std::vector<std::string>& options, const char* program) {
  // 1. The run, strace logging that call alone, with the files' paths.
  TempDir logdir;
  const std::string log = logdir / "strace.log";
  const bool kill = error == "KILL";
  std::vector<std::string> argv = {
      "-y",
      "-o",
      log,
      "-e",
      "trace=" + syscall,
      "-e",
      "inject=" + syscall + ":" + (kill ? "signal=KILL" : "error=" + error) + ":when=" + std::to_string(n)};
  argv.insert(argv.end(), options.begin(), options.end());
  FaultedRun f;
  // argv holds "-o", so RunTraced adds no /dev/null log of its own.
  f.run = RunTraced(argv, args, env, cwd, program);
  // 2. The faulted call's line in the log, if the run got there.
  const std::string text = ReadFile(log);
  f.traced = !text.empty();
  const std::size_t at = text.find(kill ? "killed by SIGKILL" : "(INJECTED)");
  f.hit = at != std::string::npos;
  if (f.hit) {
    // Cuts out the line from its start to just before the marker. In "a\nb (INJECTED)" the marker
    // is at 4 and the line feed at 1, so call is "b ". No line feed before it means the first
    // line.
    const std::size_t lf = text.rfind('\n', at);
    const std::size_t begin = lf == std::string::npos ? 0 : lf + 1;
    f.call = text.substr(begin, at - begin);
  }
  return f;
}

static bool QuickSweep() {
  const char* v = std::getenv("LOMBARIX_QUICK_SWEEP");
  return v && *v && std::string(v) != "0";
}

int FailEachCall(int every, int limit, const std::function<bool(int n)>& attempt) {
  const bool quick = QuickSweep();
  int failed = 0;
  for (int n = 1; n <= limit; ++n) {
    // With every = 5 a quick sweep tries 1 to 12, then 15, 20, 25 and so on. every must not be 0
    // here.
    if (quick && n > 12 && n % every != 0) continue;
    if (!attempt(n)) return failed;  // the run got past its last such call
    ++failed;
  }
  ADD_FAILURE() << "runaway count: still reached call " << limit;
  return failed;
}

// Whether a sanitizer's line ("==1319==...") starts at `at`.
static bool SanitizerLine(const std::string& err, std::size_t at) {
  if (err.compare(at, 2, "==") != 0) return false;
  std::size_t i = at + 2;
  while (i < err.size() && err[i] >= '0' && err[i] <= '9') ++i;
  // At least one digit is required, so "====" does not count. In "==1319==" the digits end at i =
  // 6, where the second pair stands.
  return i > at + 2 && err.compare(i, 2, "==") == 0;
}

std::vector<std::string> ToolLines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Each pass takes the text from at up to the next line feed; what remains after the last one is
  // handled below the loop.
  for (std::size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
    if (err.compare(at, 8, "strace: ") != 0 && !SanitizerLine(err, at)) lines.push_back(err.substr(at, end - at));
  if (at < err.size()) lines.push_back(err.substr(at) + " (no line end)");
  return lines;
}

// Adding the CRs after the conversion is sound because the second byte of a CP932 character is
// never 0x0A.
std::string Out(const std::string& utf8) { return Crlf(Cp(utf8)); }

std::string Image(int seed) {
  std::string px;
  // A row is 128 * 3 = 384 bytes, a multiple of 4, so the bitmap needs no row padding. Seeds that
  // differ by 32 give the same picture, as 32 * 40 is 5 * 256; keep the seeds of one test closer
  // together.
  for (int r = 0; r < 96; ++r)
    for (int c = 0; c < 128; ++c)
      for (int ch = 0; ch < 3; ++ch) px += static_cast<char>((r * 5 + c * 3 + ch * 70 + seed * 40) & 0xFF);
  return Bmp24(128, 96, px);
}

// mkdtemp creates the folder with mode 0700, which would shut out the runs as user 65534.
Drive::Drive() { chmod(path().c_str(), 0755); }

// A failed ASSERT returns from this method only; the calling test is marked failed but goes on.
void Drive::Mode(const std::string& rel, unsigned mode) const { ASSERT_EQ(chmod(Path(rel).c_str(), mode), 0) << rel; }

void Drive::Link(const std::string& rel, const std::string& to, const std::string& target) const {
  // The rename must come first, as symlink fails on a name that is still taken.
  ASSERT_EQ(rename(Path(rel).c_str(), Path(to).c_str()), 0) << rel;
  ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
}

void Drive::Tool(const std::string& program, std::vector<std::string> args) const {
  args.insert(args.begin(), program);
  const RunResult r = RunProgram(program, args, {}, path());
  ASSERT_EQ(r.status, 0) << program << ": " << r.err;
}

std::map<std::string, std::string> Drive::Env(const std::map<std::string, std::string>& more) const {
  std::map<std::string, std::string> env = more;
  // emplace leaves an existing key alone, so a LOMBARIX_DRIVE_C given in more wins over this
  // drive.
  env.emplace("LOMBARIX_DRIVE_C", path());
  return env;
}

RunResult Drive::RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& more) const {
  // The qualified name is needed: the member of the same name hides the free function.
  return testing_support::RunTool(args, Env(more), path());
}

RunResult Drive::Run(std::vector<std::string> args, bool as_nobody) const {
  args.insert(args.begin(), "lombarix");
  RunResult r = as_nobody ? RunToolAsNobody(args, Env(), path()) : testing_support::RunTool(args, Env(), path());
  // A signal gives 128 plus its number, 139 for SIGSEGV, and a program that could not start gives
  // 127. EXPECT lets the result still be returned.
  EXPECT_LE(r.status, 1) << "crashed or killed";
  return r;
}

RunResult Drive::RunTraced(const std::vector<std::string>& options, const std::vector<std::string>& args) const {
  return testing_support::RunTraced(options, args, Env(), path());
}

FaultedRun Drive::RunFaulted(const std::string& syscall, const std::string& error, int n,
                             const std::vector<std::string>& args) const {
  return testing_support::RunFaulted(syscall, error, n, args, Env(), path());
}

void PutCategory(const TempDir& drive, const Category& c) {
  const std::string u = "U" + std::to_string(c.number);
  for (const char* folder : {"/PARTS/", "/SPARTS/"}) MakeDirs(drive / (c.suite + folder + u));
  std::vector<std::pair<int, std::string>> cells;
  for (int slot = 1; slot <= c.parts; ++slot) {
    char name[32];
    // The slot has at least two digits and the category number is not padded: category 1, slot 2
    // is U1/U102.SUF.
    std::snprintf(name, sizeof name, "%s%02d.SUF", u.c_str(), slot);
    for (const char* folder : {"/PARTS/", "/SPARTS/"})
      WriteFile(drive / (c.suite + folder + u + "/" + name), c.shape(slot));
    cells.emplace_back(slot, c.image(slot));
  }
  MakeDirs(drive / (c.suite + "/CATALOG"));
  // The sheet is written once, after the loop has gathered every cell with its slot number.
  WriteFile(drive / (c.suite + "/CATALOG/" + u + ".BMP"), library_model::Sheet(cells));
}

void PutSuite(const TempDir& drive, int parts, const std::string& menu) {
  Category c;
  c.parts = parts;
  // Has to run first: it creates the SUITE folder that the settings file is written into.
  PutCategory(drive, c);
  WriteFile(drive / "SUITE/KEMUL1.INI", Out(kKemu + menu));
  WriteFile(drive / "CHAIR.SUF", "obj suf CHAIR {\r\n  box 0 0 0 1 1 1\r\n}\r\n");
  WriteFile(drive / "CHAIR.BMP", Image(9));
}

std::string CatalogImage(int (*f)(int row, int col, int channel)) {
  std::string px;
  // In a bitmap of positive height row 0 is the bottom line of the picture, and channel 0 is blue.
  for (int r = 0; r < 96; ++r)
    for (int c = 0; c < 128; ++c)
      for (int ch = 0; ch < 3; ++ch) px += static_cast<char>(f(r, c, ch));
  return Bmp24(128, 96, px);
}

std::string RandomSettingsText(std::mt19937& rng, int round, const std::vector<std::string>& parts,
                               const std::string& filler) {
  std::string text;
  if (round % 3 == 1) {
    // Rounds 1, 4, 7 and so on get filler: odd ones 15585 to 16384 bytes, even ones 39201 to
    // 40000. filler must not be empty, or the loop below never ends.
    const std::size_t length = (round % 2 ? 16384 : 40000) - rng() % 800;
    while (text.size() < length) text += filler;
    text.resize(length);
  }
  int pieces = static_cast<int>(rng() % 200);
  for (int i = 0; i < pieces; ++i) {
    // Of 100 draws, 2 give a run of one character, 1 a NUL, and 1 the byte 0x1A in rounds
    // divisible by 4. The rest, including that last draw in other rounds, take an entry of parts,
    // which must not be empty.
    unsigned r = rng() % 100;
    if (r < 2) text += std::string(1 + rng() % 600, "ab \r"[rng() % 4]);
    else if (r < 3) text += '\0';
    else if (r < 4 && round % 4 == 0) text += '\x1A';
    else text += parts[rng() % parts.size()];
  }
  return text;
}

}  // namespace testing_support
