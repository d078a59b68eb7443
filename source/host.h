// The host layer: the one door through which the tool reaches the Linux host.
//
// The rest of the tool thinks in DOS terms: paths with "\" separators and
// drive letters, text files with CR LF line ends, a console that takes
// Shift-JIS (CP932) bytes. Everything here turns those terms into host calls,
// and nothing outside host_*.cpp calls the host's file API or writes to
// standard output itself.
//
// Paths (host_path.cpp)
//   1. A path is built and printed in DOS form; it is mapped only here.
//   2. A leading drive "X:" becomes the directory in $LOMBARIX_DRIVE_X; a drive
//      without that variable cannot be reached and every operation on it fails
//      as on a missing file. A leading "\" is the host's root.
//   3. "\" (never the trail byte of a two-byte character) and "/" separate
//      directories. A component missing as spelled is looked up without regard
//      to ASCII case, then as its CP932-to-UTF-8 conversion. In a large
//      folder (above one block of entries) only the name in upper case and
//      in lower case are tried, so that no run lists a folder of thousands:
//      a name there in a mix of cases alone is not found.
//   4. A piece of a path taken from a UTF-8 command-line argument is host
//      text: all its "\" and "/" separate, and its names are not converted.
//   5. A folder the run lists (to look a name up, or to sweep it) or locks
//      stays open to the end, and every sync of a rename in it uses that
//      descriptor. A locked folder is listed through its lock's descriptor;
//      a new file is made, and a sweep looks at names, through the
//      descriptor of its folder, by name. Every other call that names a
//      file by its host path (a look, an open, a rename) reaches it from the
//      deepest such folder above it, by the rest of the path.
//   6. While the run holds its locks, one look serves it where no other run
//      of the tool can change the answer: a folder right inside a locked
//      folder is looked at once, through the lock's descriptor; a path found
//      as spelled (or missing so) is not looked at again until the run makes
//      or removes a name; a folder the run made is empty. Letting go of a
//      lock drops them all.
//
// Streams (host_file.cpp)
//   HostOpen opens a file for reading, as text or binary (HostMode). Only a
//   regular file opens: a directory, a FIFO, a device or a socket never does,
//   and opening never waits on one. Text reading drops CR bytes, ends at a
//   0x1A byte and hands out pieces of at most 255 bytes; text writing turns
//   LF into CR LF. Errors are sticky: HostError tells whether any read or
//   write on the stream failed, and HostClose/HostCommitBeside give the last word.
//
// New files (host_replace.cpp)
//   The tool never writes through a file that stands already. A file of the
//   library is replaced or created through a HostNewFile, a new file of the
//   tool's own that has one way to end: it is handed to the run, which puts
//   it in its target's place; any other end (a failure, a return, the
//   variable going out of scope) removes it and leaves the target as it was.
//   1. HostCreateBeside(target, ...) finds what the target is. A symbolic
//      link to a regular file is followed (a relative one from the link's
//      folder, at most 40 links in a chain), and only when each link is
//      owned by this user or by the owner of the folder it stands in: the
//      file it names is the one replaced, and the link stays (a link of
//      another user's must lead to a file of theirs in a folder of theirs,
//      or nothing is made: a link never makes a run write where its owner
//      could not). A dangling link, one to no regular file, or one of
//      another owner is replaced itself, as a file that is new. With
//      HostGuard::kWritable, a target that exists must be a file the user
//      may write, and have a write bit at all (none is the DOS read-only
//      attribute, kept even from root), or nothing is made (as opening it
//      for writing would fail).
//   2. It takes the model of the new file: the permission bits, owner,
//      group, access ACL and user.* extended attributes of the file it
//      stands in for (`like`, or the target), or for a file that is new
//      0666 less the umask and, made by root, the owner and group of its
//      folder. A doubt about any of them makes nothing.
//   3. It makes a new file of the tool's own in the folder of the file
//      replaced: created exclusively (never through an existing file or
//      link) under a fresh 8.3 name "~LXnnnnn.TMP" that no other file has:
//      the first free of the folder's few derived names, so that a later
//      run finds it without listing a large folder (a small one it lists,
//      or takes the listing it read to look a name up there).
//   4. The caller writes it (HostWrite, HostWriteText).
//   5. HostCommitBeside(f, message, arg) flushes it, gives it the model's
//      owner and group, then its bits, then its attributes (the ACL after
//      the bits, as it sets the group bits from its mask; an ACL the
//      folder's default gave it goes when the file it stands in for has
//      none), starts its writeback and hands it to the run (HostCommitRun).
//      Where the host refuses the owner (EPERM: only root may give a file
//      away, and a group only one of the user's own; EINVAL: an id the file
//      system cannot hold), the file keeps the user's own owner and gets
//      the group alone, or keeps the user's own group too when that is
//      refused as well: no file the user can make would have them, so this
//      is no failure. Any other error of fchown fails the step.
//   6. HostCommitRun, once every step of the run has written its files:
//      syncs them all, renames the files of the library in the order they
//      were handed over, syncs each of their folders once (and the folders
//      that hold folders the run made), then the settings folder's files
//      (the backup, then the settings file) the same way. The first failure
//      there ends the commit: the files handed over before it are in their
//      places, the rest are removed, and the step's failure is told as it
//      would have been when the step itself failed: `message` (with `arg`)
//      and its reason, the run's output after that step dropped.
//   Outside a run (HostBeginRun not called) step 5 does step 6 at once for
//   that one file. The process ends through HostExit, which first commits
//   what the run's finished steps handed over. Every failure in 1, 2, 3 and 5 removes the
//   new file, and the target stays as it was; only a failed folder sync
//   comes after a rename. A run killed in between may leave its new files:
//   the first HostCreateBeside of a later run in that folder removes such
//   leftovers (regular files of the tool's own derived names and owner only;
//   look-alikes are never touched), the derived names from the last one
//   taken down, up to one of another user's, which waits for that user's run.
//   HostLinkNamed puts a second name, a fixed one (KEMUL1.TMP), on an
//   existing file, as a new file that takes another file's place (the
//   backup); HostClearNamed removes what stood under that name first.
//   HostMakeDir makes a folder. Root, in a folder of another owner, makes
//   it under a fresh name of that pattern, gives it the owner and group of
//   the folder it stands in, and only then renames it to its name (or
//   removes it again); the sweep removes such a folder left empty by a
//   killed run.
//
// Locks (host_replace.cpp)
//   Runs take turns on the folders they write in. Each lock is flock on a
//   descriptor of the folder, held open to the end of the run:
//   1. HostLockFolder: the settings folder, before anything is read.
//   2. HostLockLibrary, once the settings name the library: the catalog
//      folder and both parts folders, each folder once (by device and inode:
//      two spellings or a link are one folder; the settings folder is not
//      locked twice), in (device, inode) order. A category folder U<c> is
//      covered by the lock of its parts folder.
//   3. The slot probe and every write come after both.
//   A sweep of leftovers runs only in a folder the run has locked, or one
//   right inside such a folder, so it never meets another run's new file.
//
// Console (host_console.cpp)
//   ConsolePrint writes one message, typed by the arguments it takes
//   (message.h), so that a message given others is a compile error. The
//   console only writes: it holds the output back while a run asks it to,
//   and the run's end is the run's own (HostExit, with the new files).
//   Standard output has one encoding for the whole run: UTF-8 with LF when
//   LOMBARIX_CONSOLE says so or the locale (LC_ALL, else LC_CTYPE, else
//   LANG) names UTF-8, in a pipe or a file as on a terminal; else CP932 with
//   CR LF, the DOS tool's bytes. The tool's texts and every text read from a
//   file are CP932 and converted on a UTF-8 console; only the pieces of UTF-8
//   arguments are UTF-8, and they are converted on a CP932 console ("?" for
//   a character CP932 lacks). On a terminal, a message left without a line
//   end gets one before standard error is written and at the end of the
//   run. A failed write to standard output is told once on standard error
//   and ends the output, not the run.
//
// Reasons (host_reason.cpp)
//   Every host operation that fails notes why: the host path it was about and
//   the system's error number, or a drive without its variable. The object
//   named is the file the user asked for, or its folder when that is missing
//   or not writable; never a new file of the tool's own. ConsoleFail prints a
//   failure message like ConsolePrint, then the last reason noted as one
//   English line on standard error ("lombarix: /x/U102.SUF: Permission
//   denied"), with the notes the run added about that object and about
//   itself. Standard output carries only the tool's own messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "message.h"

struct stat;

// ---- Paths -----------------------------------------------------------------

// Maps a DOS path to the host path it names. Returns 0 when it cannot be
// reached (a drive without its variable), else 1 with the result in `host`.
int HostMapPath(const std::string& dos, std::string& host);

// 1 when the path names an existing file or directory, else 0. Only a
// path that is surely missing gives 0: the empty path, a drive without its
// variable, or a test that fails with "no such file" (ENOENT, ENOTDIR). Any
// other failure leaves a doubt, and a doubt counts as existing. With
// `special`, it also tells whether what exists is a FIFO, a device or a
// socket, from the same test.
int HostExists(const std::string& dos, int* special = nullptr);

// Notes a command-line argument. One that is valid UTF-8 and holds a byte of
// 0x80 or more is host text: a path that begins with it reads that piece by
// UTF-8 rules (every "\" and "/" separates, names are used as they are) and
// only the rest by CP932 rules. The console shows that piece as it is.
void HostTextArgument(const std::string& arg);

// Drops what the run knows of the names in host folder `hostdir`. Names are
// looked up in a listing of each folder read once per run; it knows every
// name made through a mapped DOS path, so only code that makes or removes a
// name in a folder by other means needs to call this, or code that is done
// with a folder: the folder's descriptor, held for the run, is closed too.
void HostForgetFolder(const std::string& hostdir);

// The entries of host folder `hostdir` as the run's one listing of it holds
// them (read now if the run has none yet), so that nothing reads a folder
// twice. Names made since it was read may be missing from it, names removed
// since may still be there. nullptr, with errno set and no reason noted,
// when the folder cannot be read. `folder`, when given, gets the folder's
// st_mode, st_gid, st_dev and st_ino as they were when it was read.
const std::vector<std::string>* HostFolderNames(const std::string& hostdir, struct stat* folder = nullptr);

// Makes one directory. 1 on success, 0 on failure (it exists, no parent, ...).
// Made by root, it has the owner and group of the folder it stands in from
// the moment it has its name (root's own where the file system refuses
// them, EPERM or EINVAL, as a new file's).
int HostMakeDir(const std::string& dos);

// 1 when `dos` is a symbolic link that HostCreateBeside follows to the
// regular file it names, so that a replacement made there keeps the link;
// 0 when it is no such link; -1 on a doubt, the reason noted.
int HostFollowsLink(const std::string& dos);

// Deletes a file. 1 on success, 0 on failure.
int HostRemove(const std::string& dos);

// Takes an exclusive lock on a folder (the settings folder), waiting while
// another run holds it: a run that has to wait says so in one line on
// standard error first. With HostLock::kShared, a shared one, which waits only for an
// exclusive lock and lets other shared ones be taken (a reader's: the check
// of the library). The lock lasts until the process ends. 1 once held,
// and also when the folder does not exist (or its drive is not mapped):
// there is nothing to guard, and the run goes on to report the missing
// settings file. 0 when the folder exists but cannot be locked (unreadable,
// a file system without locks): the run must not go on.
enum class HostLock { kExclusive, kShared };
int HostLockFolder(const std::string& dos, HostLock how = HostLock::kExclusive);

// The names in host folder `hostdir` that are leftovers of killed runs:
// regular files under the tool's own pattern of new names ("~LX", three
// characters, two check characters that follow from them, ".TMP"), as the
// run's one listing of the folder holds them. 1 when the folder was read, 0
// when there is no such folder, -1 when it cannot be read (the reason noted).
int HostLeftovers(const std::string& hostdir, std::vector<std::string>& names);

// From now on, files opened for reading keep their access time where the
// host lets the run ask for that (O_NOATIME: the file's owner, or root), as
// folder listings always do. For a run that must leave no trace.
void HostLeaveAccessTimes();

// Locks the library folders `dirs` after the settings folder, as
// HostLockFolder does: each folder once (the settings folder, or the same
// folder under two names, is not locked again), in the order of their
// device and inode numbers. A folder that does not exist is left alone.
// When another run holds a folder that comes before the settings folder in
// that order, the settings folder's lock is let go while the run waits and
// taken again in its turn, so that runs never wait on each other in a ring.
// 1 once all are held; 2 the same, but the settings folder was let go for a
// while, so what was read there must be read again; 0 when one exists but
// cannot be locked, with its name from `dirs` in `failed`.
int HostLockLibrary(const std::vector<std::string>& dirs, std::string& failed);

// ---- Streams ---------------------------------------------------------------

struct HostFile;

// A new file of the tool's own that stands in for its target (see New
// files above). It can be moved, never copied; it ends only by being handed
// to the run (HostCommitBeside), else it is removed when it goes out of
// scope or is assigned over. Its stream is reached only through the writing
// calls below, so no call meant for a stream that was read compiles on it.
class HostNewFile {
 public:
  HostNewFile() = default;
  explicit HostNewFile(HostFile* f) : f_(f) {}
  HostNewFile(HostNewFile&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  HostNewFile& operator=(HostNewFile&& o) noexcept;
  HostNewFile(const HostNewFile&) = delete;
  HostNewFile& operator=(const HostNewFile&) = delete;
  ~HostNewFile();
  explicit operator bool() const { return f_ != nullptr; }
  // Host layer only: the stream, and taking it over.
  HostFile* stream() const { return f_; }
  HostFile* release() {
    HostFile* f = f_;
    f_ = nullptr;
    return f;
  }

 private:
  HostFile* f_ = nullptr;
};

// How a file is read or written: as text (read: CR bytes dropped, ended at
// 0x1A, in pieces, HostReadLine; written: every LF as CR LF, HostWriteText)
// or as binary bytes (HostRead, HostWrite).
enum class HostMode { kText, kBinary };

// Opens a regular file for reading in `mode`; nullptr when it cannot.
HostFile* HostOpen(const std::string& dos, HostMode mode);

// Closes the stream. 1 when every read on it succeeded, else 0.
int HostClose(HostFile* f);

// Which file a read stream reads, and how it stood when the stream was
// opened: its size and the times of its last write and change. Streams
// with equal stamps read the same bytes, unless a writer rewrote the file
// in place within one tick of the file system's clock.
struct HostStamp {
  unsigned long long device = 0, inode = 0;
  long size = -1;
  long long written = 0, changed = 0;  // nanoseconds
  bool operator==(const HostStamp&) const = default;
};
HostStamp HostStampOf(HostFile* f);

// What a target that exists must be besides no folder: anything
// (kReplaceAny: the settings file, replaced even when read-only, as a
// rename replaces it), or a file the user could open for writing (kWritable,
// see New files, step 1).
enum class HostGuard { kReplaceAny, kWritable };

// Steps 1 to 3 of a replacement: a new file for `target`, open for writing
// in `mode`. Its permission bits, owners and attributes will be those of
// `like` ("" for the target itself). Empty on failure, with nothing made.
HostNewFile HostCreateBeside(const std::string& target, HostMode mode, HostGuard guard, const std::string& like = "");

// Step 5: the new file complete and handed to the run, which puts it in its
// target's place at its commit (at once outside a run). 1 on success; on
// failure the new file is gone. `message` (one %s for `arg`) is the step's
// failure message, told by the commit when it fails for this file.
// `turn`: a file of the library, or of the settings folder (kSettings),
// renamed after every file of the library is in its place, and only by a
// run that succeeds; `place`, when given, is the argument told when the
// rename itself fails. f is empty afterwards in every case.
enum class HostTurn { kLibrary, kSettings };
int HostCommitBeside(HostNewFile& f, Message<const char*> message, const std::string& arg,
                     HostTurn turn = HostTurn::kLibrary, const std::string& place = "");

// Closes read stream f once the run has put its files in their places
// (at once outside a run): a file the run replaces, its last name gone at
// the commit, is let go after the run's syncs, and its blocks are given
// back then, not within the rename, ahead of the folders' syncs (on ext4,
// a new part's rename of its sheet over the old one took 0.26 ms; with the
// old sheet still open 0.014 ms, and its close after the syncs 0.21 ms).
// f's read errors are the caller's to ask first.
void HostCloseAfterRun(HostFile* f);

// From here on the new files handed over wait for HostCommitRun, and the
// run's output waits with them (so that a commit that fails can tell it as
// the step that failed would have).
void HostBeginRun();

// 1 while a run is on (HostBeginRun, not yet committed or ended).
int HostInRun();

// Ends a run that failed: the new files that finished steps handed over are
// committed, the settings folder's dropped; then the output that waited is
// written. HostExit does this first, and removes the new files not handed
// over.
void HostEndRun();

// Ends the process with the given exit status: the new files not handed
// over are removed, then the run ends as HostEndRun ends it.
[[noreturn]] void HostExit(int status);

// Step 6 for every file handed over so far; then the output that waited is
// written. 1 on success; 0 when one could not be committed, its step's
// message and reason told.
int HostCommitRun();

// Makes `source` also known under the fixed name `named`, where nothing may
// stand (HostClearNamed), as a new file that is to take the place of
// `target` (KEMUL1.BAK) when committed. 1 with it in `f`; 2 when a second
// name could not be all that a copy is (no hard links here, a file of
// another owner or with more links, attributes a copy would not carry, a
// link on either side): nothing was made, and the caller makes a copy; 0 on
// failure, the reason noted.
int HostLinkNamed(const std::string& named, const std::string& source, const std::string& target, HostNewFile& f);

// Removes what stands under the fixed name `dos` (not a folder). 1 when
// nothing stands there any more; `like` names the file the name is for, in
// the reason.
int HostClearNamed(const std::string& dos, const std::string& like);

// Text streams: reads the next piece of a line into buf (256 bytes): at most
// 255 bytes, up to and including the line end. Returns the number of bytes
// read (0 at the end of the file); buf is zero-terminated.
int HostReadLine(HostFile* f, char* buf);

// Text streams: writes n bytes, every LF as CR LF.
void HostWriteText(HostNewFile& f, const char* s, std::size_t n);
void HostWriteText(HostNewFile& f, const std::string& s);

// Binary streams.
std::size_t HostRead(HostFile* f, void* data, std::size_t n);
std::size_t HostWrite(HostNewFile& f, const void* data, std::size_t n);
// Writes n bytes at `offset` of a new file, past its stream: 1 when all went.
int HostWriteAt(HostNewFile& f, long offset, const void* data, std::size_t n);
// Copies bytes [from, to) of read stream `in` to new file `out`, after what
// was written to it: 1 when every byte was read. A read failure stays on
// `in`, a write failure on `out`, as with HostRead and HostWrite.
int HostCopy(HostFile* in, long from, long to, HostNewFile& out);
int HostGetByte(HostFile* f);                  // the byte, or -1 at the end
int HostSeek(HostFile* f, long offset);        // from the start; 1 on success
int HostSeek(HostNewFile& f, long offset);
long HostSize(HostFile* f);                    // bytes in the file, -1 on failure
int HostError(HostFile* f);                    // 1 once any operation failed
int HostError(const HostNewFile& f);

// ---- Memory ----------------------------------------------------------------

// Gives the whole pages of [data, data + n) their memory in one step, so that
// their first use takes no page fault each. Nothing else changes: where the
// host cannot (an older kernel, a failed call), they come one by one as ever.
void HostPrefault(void* data, std::size_t n);

// ---- Console ---------------------------------------------------------------

// The call behind ConsolePrint and ConsoleFail (`fail`), which check its
// arguments: call those.
void ConsoleMessage(const char* utf8, const ArgValue* args, bool fail);

// Prints message m filled in with `args`, whose types must be those the
// message's conversions take (message.h). One of the tool's texts is shown
// in CP932 (its bytes as the build made them), converted on a UTF-8
// console; any other is taken as CP932 as it stands (the report of --check,
// ASCII). A %s string is CP932, but for the piece of it taken from a UTF-8
// argument (HostTextArgument). %H takes a host path: the host's own UTF-8
// names, shown as they are on a UTF-8 console and in CP932 on the other
// (CP932 as far as the path is not UTF-8: a missing name keeps its DOS
// spelling).
template <class... Given>
void ConsolePrint(MessageFor<Given...> m, Given... args) {
  const ArgValue values[] = {ArgValue(args)..., ArgValue()};
  ConsoleMessage(m.utf8, values, false);
}

// Writes ASCII text as it is, LF line ends in either encoding (the texts of
// --help and --version). 1 when standard output took all of it.
int ConsoleText(const char* ascii);

// Ends the process at once, as a killed run ends: one line of the tool's own
// on standard error telling what stopped the run and what to do next, then
// SIGABRT. `fault`: the C++ name of the fault the standard library met (such
// as "St12length_error"), or nullptr when the memory ran out. It writes with
// write(2) alone, since no memory may be left.
[[noreturn]] void ConsoleEndAbruptly(const char* fault);

// Prints a failure message like ConsolePrint, then the reason of the last
// failed host operation, if one was noted, on standard error.
template <class... Given>
void ConsoleFail(MessageFor<Given...> m, Given... args) {
  const ArgValue values[] = {ArgValue(args)..., ArgValue()};
  ConsoleMessage(m.utf8, values, true);
}

// ---- Reasons ---------------------------------------------------------------

// Notes that an operation on host path `what` failed with error number err.
void HostNoteFailure(const std::string& what, int err);

// Notes a failure that is no system call's, about DOS path `dos` (shown as
// the host path it maps to) for reason `why`.
void HostNoteAbout(const std::string& dos, const char* why);

// Writes the last reason noted to standard error, once; nothing when none.
void ConsoleReason();

// Notes that an operation on host path `what` failed for reason `why`.
void HostNoteReason(const std::string& what, const char* why);

// Notes that a path named drive `letter`, which has no LOMBARIX_DRIVE_ variable.
void HostNoteUnmappedDrive(char letter);

// Notes a reason of the tool's own about no file, told as it stands.
void HostNoteText(const std::string& reason);

// The last reason noted ("what: why", "" for none) and the system's error
// number behind it (0 for a reason of the tool's own).
std::string HostReason();
int HostReasonError();

// From now on every reason told ends with `text` ("" drops it): what a
// failure at this point of the run leaves behind, and how to finish.
void HostReasonSuffix(const std::string& text);

// From now on a reason about DOS path `dos` is told with `text` after it,
// or, with `instead`, as `text` alone; with `missing`, only a reason that
// it is missing (no such file or folder).
void HostReasonAbout(std::string dos, std::string text, bool instead, bool missing);

// The host folder that DOS folder `dos` names, for a message: its host path
// ("the current folder" for none) and the drive variable it went through.
std::string HostFolderText(const std::string& dos);

