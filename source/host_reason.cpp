// Why the last host operation failed, kept until it is told on standard
// error (ConsoleReason, host_console.cpp).
//
// A reason is "what: why", about one object: the host path of a file or
// folder, or a drive. It names host paths only: a caller with a DOS path
// maps it first (HostNoteAbout, host_path.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host.h"
#include "host_stream.h"

namespace {

struct Reason {
  std::string what;        // the object, a host path ("" for none)
  std::string text;        // "what: why", as told, but for a description still to come
  int err = 0;             // the system's error number, 0 for a reason of the tool's own
  bool described = false;  // the why ends in the description of err (strerror), added when asked for
};

Reason& Last() {
  static Reason reason;
  return reason;
}

// A host path without its trailing "/" (but for the root), so that a folder
// matches however it was spelled.
std::string Bare(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Notes the reason in the last one's place: its strings keep their blocks
// (a run notes a reason for most of the names it looks for). `described`:
// the description of err ends the why, and is looked up only when the
// reason is asked for, since most are never told (a free slot's name, a
// category folder that exists): the C library's lookup of it goes through
// its message catalogues, and a run that needs none pays for none.
void Note(const std::string& what, const std::string& why, int err, bool described = false) {
  Reason& r = Last();
  r.text.assign(what).append(": ").append(why);
  r.what.assign(what);
  while (r.what.size() > 1 && r.what.back() == '/') r.what.pop_back();  // as Bare
  r.err = err;
  r.described = described;
}

// The folder of a host path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& host) {
  const std::string bare = Bare(host);
  std::size_t slash = bare.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : bare.substr(0, slash);
}

std::string NameOf(const std::string& host) {
  const std::string bare = Bare(host);
  std::size_t slash = bare.rfind('/');
  return slash == std::string::npos ? bare : bare.substr(slash + 1);
}

// Notes what keeps a file from being made in host folder `dir`, which does
// not exist as a folder: the topmost folder missing on the way (the one the
// user has to make, or name rightly), or a file that stands where a folder
// should be.
void NoteNoFolder(std::string dir, int err) {
  for (;;) {
    struct stat st;
    if (HostStat(dir, st) == 0) {
      if (S_ISDIR(st.st_mode)) Note(dir, "no such folder", err);  // made meanwhile: still the one named
      else Note(dir, "not a folder", 0);
      return;
    }
    const std::string up = FolderOf(dir);
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    if (!missing || up == dir || up == "." || (HostStat(up, st) == 0 && S_ISDIR(st.st_mode))) {
      Note(dir, "no such folder", err);
      return;
    }
    if (HostStat(up, st) == 0) {
      Note(up, "not a folder", 0);
      return;
    }
    dir = up;
  }
}

}  // namespace

void HostForgetReason() { Last() = {}; }

void HostNoteFailure(const std::string& what, int err) { Note(what, "", err, true); }

void HostNoteFailure(const std::string& what, int err, const char* doing) {
  Note(what, std::string(doing) + " failed: ", err, true);
}

void HostNoteReason(const std::string& what, const char* why) { Note(what, why, 0); }

void HostNoteUnmappedDrive(char letter) {
  std::string l(1, letter);
  Last() = {"", "drive " + l + ": is not mapped; set LOMBARIX_DRIVE_" + l + " to the folder that holds it", 0};
}

void HostNoteText(const std::string& reason) { Last() = {"", reason, 0}; }

std::string HostReason() {
  const Reason& r = Last();
  return r.described ? r.text + std::strerror(r.err) : r.text;
}

int HostReasonError() { return Last().err; }

std::string HostReasonObject() { return Last().what; }

std::string HostBarePath(const std::string& path) { return Bare(path); }

void HostNoteCannotCreate(const std::string& dir, const std::string& target, int err, const char* doing) {
  if (err == ENOENT || err == ENOTDIR) {
    NoteNoFolder(Bare(dir), err);
  } else if (err == EACCES || err == EPERM) {
    Note(Bare(dir),
         std::string(std::strerror(err)) + "; " + doing + " " + NameOf(target) +
             " needs write permission on this folder",
         err);
  } else if (err == EROFS) {
    Note(Bare(dir), std::strerror(err), err);
  } else {
    HostNoteFailure(target, err);
  }
}
