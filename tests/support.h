// Shared helpers of the tests: scratch folders, files, running the tool.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bmp_layout.h"

namespace testing_support {

// A scratch folder, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string& parent);  // inside folder `parent`
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // "" when missing
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);  // like mkdir -p
// Every file below `dir`, as paths relative to it, sorted.
std::vector<std::string> ListFiles(const std::string& dir);

// Everything below `dir`, folders included, as relative path -> a text that
// tells its kind, permission bits, owner, group, extended attributes (the
// access ACL among them) and bytes (or link target).
// Two snapshots are equal when nothing below `dir` changed.
std::map<std::string, std::string> Snapshot(const std::string& dir);

// UTF-8 text as CP932 bytes, converted by the C library's iconv.
std::string Cp(const std::string& utf8);
// What a run printed up to and including its third line: the three echo
// lines of the library folders once the checks have passed.
std::string Head(const std::string& out);

// CR LF in place of every LF.
std::string Crlf(const std::string& text);

// What the tool prints for a UTF-8 text: CP932 bytes with CR LF.
std::string Out(const std::string& utf8);

// A random settings file for round `round`: pieces drawn from `parts`,
// with runs of up to 600 bytes of "a", "b", blanks or CRs, NUL bytes and, in
// every fourth round, 0x1A bytes. Every third file starts with lines of
// `filler`, so that its random part straddles the end of the first 16 KB
// block, or lies wholly past it.
std::string RandomSettingsText(std::mt19937& rng, int round, const std::vector<std::string>& parts,
                               const std::string& filler);
std::string Hex(const std::string& bytes);

struct RunResult {
  int status;       // exit status, or 128 + signal
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs fn with standard output sent to a file; returns what it printed.
std::string CaptureStdout(const std::function<void()>& fn);

// Runs the tool. args[0] is argument 0 as the tool sees it; the binary is
// the one built. It starts without LC_ALL, LC_CTYPE, LANG and
// LOMBARIX_CONSOLE, so that its standard output is CP932 unless env sets
// one of them. env adds or replaces environment variables (an empty value
// removes one); cwd is the working folder ("" for this one).
RunResult RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                  const std::string& cwd = "");

// Runs the tool as user and group 65534 (through setpriv), otherwise as RunTool.
RunResult RunToolAsNobody(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                          const std::string& cwd = "");

// Runs any program (looked up in PATH) the same way.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, const std::string& cwd = "");

// The header fields of a bitmap, indexed by BmpField.
using BmpValues = std::array<uint32_t, kBmpFields>;
// The fields of a plain bitmap of width x height at `bits` bits (the colour
// table after the headers at 8 bits) with pixel_bytes bytes of pixels: a
// 40-byte information header, 1 plane, no compression, 3937 dots a metre.
BmpValues BmpFields(int32_t width, int32_t height, uint16_t bits, uint32_t pixel_bytes);
// The 54 header bytes with the fields `v`, laid out by kBmpLayout.
std::string BmpHeader(const BmpValues& v);
// `bytes` with header field f set to v (little-endian, the field's size).
std::string WithBmpField(std::string bytes, BmpField f, uint32_t v);
// Header field f of `bytes`.
uint32_t BmpFieldOf(const std::string& bytes, BmpField f);

// ---- Runs under strace ------------------------------------------------------

// Runs the tool (args: its arguments after argument 0) under strace -f with
// `options` before it (-e trace=..., -e inject=..., -P path, -E VAR=value;
// its log goes to /dev/null unless they give -o), otherwise as RunTool.
// The leak check is off in the tool: a run stopped by a fault may leak.
// `program`: another program of the build to run instead (a test driver).
RunResult RunTraced(const std::vector<std::string>& options, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}, const std::string& cwd = "",
                    const char* program = nullptr);

// The variables under which every look the tool takes at the file at host
// path `path` (an lstat or stat, from the root or a folder it holds open,
// or an fstat of the open file) fails with EIO: a library preloaded into it
// (tests/drivers/fail_look.cpp). For RunTool.
std::map<std::string, std::string> LookFailing(const std::string& path);

// The sanitizer's options for a run of the tool with a library preloaded
// (LD_PRELOAD), which a sanitized tool would otherwise stop for not coming
// first.
std::string PreloadAsanOptions();

// A run whose n-th call of one system call was failed or killed.
struct FaultedRun {
  RunResult run;
  bool traced = false;  // strace wrote its log: it could run at all
  bool hit = false;     // the run reached that call
  std::string call;     // the line strace logged for it (-y: with the file's path)
};

// Runs the tool with the n-th call of `syscall` failed with `error` (an
// errno name, "EIO"), or the run killed there when error is "KILL".
// `options`: more strace options (-E VAR=value for the tool); `program`
// as for RunTraced.
FaultedRun RunFaulted(const std::string& syscall, const std::string& error, int n, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& cwd,
                      const std::vector<std::string>& options = {}, const char* program = nullptr);

// Fails the calls 1, 2, ... of one kind in turn: attempt(n) makes a fresh
// run with call n failed, checks it, and tells whether the run reached call
// n; the sweep ends at the first n it did not. Every call is failed, unless
// LOMBARIX_QUICK_SWEEP is set (not "0"): then calls 1 to 12 and every
// `every`-th after them, so that each kind of step is met. Returns how many
// calls were failed; a count past `limit` is a runaway and fails the test.
int FailEachCall(int every, int limit, const std::function<bool(int n)>& attempt);

// The lines of the tool's own on standard error, each without its line
// end (a last line without one is marked " (no line end)"): strace's lines
// ("strace: ...") and a sanitizer's ("==1319==WARNING: ...", as a build
// with them prints when a faulted call was one of theirs) are not the tool's.
std::vector<std::string> ToolLines(const std::string& err);

// A 24-bit bitmap: the 54-byte header (biSize 40) then `pixels` as given.
std::string Bmp24(int32_t width, int32_t height, const std::string& pixels);
// A 128 x 96 catalog image whose pixel bytes all come from f(row, column, channel).
std::string CatalogImage(int (*f)(int row, int col, int channel));
// Catalog image number `seed`: a pattern of its own, so that cells can be told apart.
std::string Image(int seed);

// ---- A suite on a scratch drive ---------------------------------------------

// A scratch folder that the tool's runs take as drive C: (LOMBARIX_DRIVE_C)
// and as their working folder. Other users may enter it (runs as user 65534).
class Drive : public TempDir {
 public:
  Drive();
  std::string Path(const std::string& rel) const { return *this / rel; }
  void Put(const std::string& rel, const std::string& bytes) const { WriteFile(Path(rel), bytes); }
  std::string File(const std::string& rel) const { return ReadFile(Path(rel)); }
  void Folder(const std::string& rel) const { MakeDirs(Path(rel)); }
  std::map<std::string, std::string> Files() const { return Snapshot(path()); }
  void Mode(const std::string& rel, unsigned mode) const;  // chmod, which must succeed
  // Moves file `rel` to `to` and puts a link to it, as `target` reads, in its place.
  void Link(const std::string& rel, const std::string& to, const std::string& target) const;
  // Runs a program (setfacl, setfattr) in the drive's folder; it must succeed.
  void Tool(const std::string& program, std::vector<std::string> args) const;
  // LOMBARIX_DRIVE_C for this drive, with `more` variables.
  std::map<std::string, std::string> Env(const std::map<std::string, std::string>& more = {}) const;
  // RunTool (args[0] is argument 0) on this drive, with `more` variables.
  RunResult RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& more = {}) const;
  // The tool run as "lombarix" with args after it, as root or as user
  // 65534; a crash or a kill (a status past 1) fails the test.
  RunResult Run(std::vector<std::string> args, bool as_nobody = false) const;
  // RunTraced and RunFaulted on this drive.
  RunResult RunTraced(const std::vector<std::string>& options, const std::vector<std::string>& args) const;
  FaultedRun RunFaulted(const std::string& syscall, const std::string& error, int n,
                        const std::vector<std::string>& args) const;
};

// The settings' first section in every suite: the folders' names. (Inline:
// made before any test file's constant that is built from them.)
inline const std::string kKemu = "[KEMU-L1]\nCatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n";
// A menu of two entries, the basic category and user category 1.
inline const std::string kMenu2 = "[RudirOdiverezi]\nMenuItems=2\nMenu1=基本,B.BMP,B\\B\nMenu2=ユーザ1,U1.BMP,U1\\U1\n";

// Category `number` of the suite in folder `suite` of `drive`: its parts
// folders and parts 1 to `parts`, each with both shape files shape(slot)
// and its cell image(slot) painted on the category's sheet.
struct Category {
  int number = 1;
  int parts = 3;
  std::function<std::string(int slot)> shape = [](int) { return std::string("obj suf OLD\r\nold part\r\n"); };
  std::function<std::string(int slot)> image = Image;
  std::string suite = "SUITE";
};
void PutCategory(const TempDir& drive, const Category& c);

// The suite C:\SUITE that most runs start from: its settings (kKemu, then
// `menu`), its catalog and parts folders, category 1 with `parts` parts (as
// PutCategory makes them), and the part to register, CHAIR.SUF and
// CHAIR.BMP (Image(9)), in the drive's own folder.
void PutSuite(const TempDir& drive, int parts = 3, const std::string& menu = kMenu2);

}  // namespace testing_support
