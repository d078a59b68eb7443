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
//      to ASCII case, then as its CP932-to-UTF-8 conversion.
//   4. A piece of a path taken from a UTF-8 command-line argument is host
//      text: all its "\" and "/" separate, and its names are not converted.
//
// Streams (host_file.cpp)
//   Open with HostOpen, one of "r", "w" (text) or "rb", "wb", "r+b" (binary).
//   Text reading drops CR bytes, ends at a 0x1A byte and hands out pieces of
//   at most 255 bytes; text writing turns LF into CR LF. A directory never
//   opens as a file. Errors are sticky: HostError tells whether any read or
//   write on the stream failed, and HostClose/HostCommit report the last word.
//
// Console (host_console.cpp)
//   ConsolePrint writes one message; the process ends through HostExit.
//
// Reasons (host_reason.cpp)
//   Every host operation that fails notes why: the host path it was about and
//   the system's error number, or a drive without its variable. ConsoleFail
//   prints a failure message like ConsolePrint, then the last reason noted as
//   one English line on standard error ("lombarix: /x/U102.SUF: Permission
//   denied"). Standard output carries only the tool's own messages.
#pragma once

#include <cstddef>
#include <string>

// ---- Paths -----------------------------------------------------------------

// Maps a DOS path to the host path it names. Returns 0 when it cannot be
// reached (a drive without its variable), else 1 with the result in `host`.
int HostMapPath(const std::string& dos, std::string& host);

// 1 when the path names an existing file or directory, else 0. Only a
// path that is surely missing gives 0: the empty path, a drive without its
// variable, or a test that fails with "no such file" (ENOENT, ENOTDIR). Any
// other failure leaves a doubt, and a doubt counts as existing.
int HostExists(const std::string& dos);

// 1 when the path exists and is a FIFO, a character or block device or a
// socket (links followed; the file is never opened), else 0.
int HostSpecialFile(const std::string& dos);

// Notes a command-line argument. One that is valid UTF-8 and holds a byte of
// 0x80 or more is host text: a path that begins with it reads that piece by
// UTF-8 rules (every "\" and "/" separates, names are used as they are) and
// only the rest by CP932 rules. The console shows that piece as it is.
void HostTextArgument(const std::string& arg);

// Drops what the run knows of the names in host folder `hostdir`. Names are
// looked up in a listing of each folder read once per run; it knows every
// name made through a mapped DOS path, so only code that makes or removes a
// name in a folder by other means needs to call this.
void HostForgetFolder(const std::string& hostdir);

// Makes one directory. 1 on success, 0 on failure (it exists, no parent, ...).
int HostMakeDir(const std::string& dos);

// Deletes a file. 1 on success, 0 on failure.
int HostRemove(const std::string& dos);

// Puts `from` in the place of `to` in one atomic step (an existing `to` is
// replaced), then makes the directory entry durable. 1 on success, else 0.
int HostReplace(const std::string& from, const std::string& to);

// Takes an exclusive lock on a folder, waiting while another run holds it.
// The lock lasts until the process ends. 1 once held, 0 when the folder
// cannot be locked (missing, or a file system without locks).
int HostLockFolder(const std::string& dos);

// ---- Streams ---------------------------------------------------------------

struct HostFile;

// Opens a file; nullptr when it cannot be opened (a directory included).
HostFile* HostOpen(const std::string& dos, const char* mode);

// Closes the stream. 1 when every read and write on it succeeded, else 0.
int HostClose(HostFile* f);

// Flushes, syncs to the disk and closes a stream that was written. 1 only
// when every write, the flush, the sync and the close succeeded. The stream
// is closed in every case.
int HostCommit(HostFile* f);

// Text streams: reads the next piece of a line into buf (256 bytes): at most
// 255 bytes, up to and including the line end. Returns the number of bytes
// read (0 at the end of the file); buf is zero-terminated.
int HostReadLine(HostFile* f, char* buf);

// Text streams: writes n bytes, every LF as CR LF.
void HostWriteText(HostFile* f, const char* s, std::size_t n);
void HostWriteText(HostFile* f, const std::string& s);

// Binary streams.
std::size_t HostRead(HostFile* f, void* data, std::size_t n);
std::size_t HostWrite(HostFile* f, const void* data, std::size_t n);
int HostGetByte(HostFile* f);                  // the byte, or -1 at the end
int HostSeek(HostFile* f, long offset);        // from the start; 1 on success
int HostError(HostFile* f);                    // 1 once any operation failed

// ---- Console ---------------------------------------------------------------

// Prints a message. `fmt` is in CP932 and understands %s (a char*), %c, %d
// and %02d (ints) and %%. On a UTF-8 terminal the text is shown in UTF-8.
void ConsolePrint(const char* fmt, ...);

// Prints a failure message like ConsolePrint, then the reason of the last
// failed host operation, if one was noted, on standard error.
void ConsoleFail(const char* fmt, ...);

// ---- Reasons ---------------------------------------------------------------

// Notes that an operation on host path `what` failed with error number err.
void HostNoteFailure(const std::string& what, int err);

// Writes the last reason noted to standard error, once; nothing when none.
void ConsoleReason();

// Notes that a path named drive `letter`, which has no LOMBARIX_DRIVE_ variable.
void HostNoteUnmappedDrive(char letter);

// Ends the process with the given exit status.
[[noreturn]] void HostExit(int status);
