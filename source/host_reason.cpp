// Why the last host operation failed, told on standard error in English.
//
// A reason is "what: why", about one object: the host path of a file or
// folder, or a drive. It is told once, as one line starting "lombarix: ",
// with what the run asked to add: a note about one object (said after the
// reason, or in its place), then the note about the run as a whole (what a
// failure at this point leaves behind).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "host_stream.h"

namespace {

struct Reason {
  std::string what;  // the object, a host path ("" for none)
  std::string text;  // "what: why", as told
  int err = 0;       // the system's error number, 0 for a reason of the tool's own
};

Reason& Last() {
  static Reason reason;
  return reason;
}

// A note to add to the reasons about one object, a DOS path mapped only
// when a reason is told, so that a run that succeeds pays nothing for it.
struct About {
  std::string dos;
  std::string text;
  bool instead;
  bool missing;  // only for a reason that the object is missing
};

std::vector<About>& Abouts() {
  static std::vector<About> abouts;
  return abouts;
}

std::string& Suffix() {
  static std::string suffix;
  return suffix;
}

// A host path without its trailing "/" (but for the root), so that a folder
// matches however it was spelled.
std::string Bare(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void Note(const std::string& what, const std::string& why, int err) { Last() = {Bare(what), what + ": " + why, err}; }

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
    if (stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) Note(dir, "no such folder", err);  // made meanwhile: still the one named
      else Note(dir, "not a folder", 0);
      return;
    }
    const std::string up = FolderOf(dir);
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    if (!missing || up == dir || up == "." || (stat(up.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      Note(dir, "no such folder", err);
      return;
    }
    if (stat(up.c_str(), &st) == 0) {
      Note(up, "not a folder", 0);
      return;
    }
    dir = up;
  }
}

// The line as told: the reason, the notes, no control character (a name
// may hold one; the line must stay one line).
std::string Told(const Reason& r) {
  std::string line = r.text;
  const bool missing = r.err == ENOENT || r.err == ENOTDIR;
  for (const About& a : Abouts()) {
    std::string host;
    if (r.what.empty() || (a.missing && !missing) || !HostMapPath(a.dos, host) || Bare(host) != r.what) continue;
    line = a.instead ? a.text : line + a.text;
  }
  line += Suffix();
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return "lombarix: " + line + "\n";
}

}  // namespace

void HostForgetReason() { Last() = {}; }

void HostNoteFailure(const std::string& what, int err) { Note(what, std::strerror(err), err); }

void HostNoteFailure(const std::string& what, int err, const char* doing) {
  Note(what, std::string(doing) + " failed: " + std::strerror(err), err);
}

void HostNoteReason(const std::string& what, const char* why) { Note(what, why, 0); }

void HostNoteAbout(const std::string& dos, const char* why) {
  std::string host;
  if (!HostMapPath(dos, host)) return;  // the unmapped drive is the reason, noted already
  HostNoteReason(host, why);
}

void HostNoteUnmappedDrive(char letter) {
  std::string l(1, letter);
  Last() = {"", "drive " + l + ": is not mapped; set LOMBARIX_DRIVE_" + l + " to the folder that holds it", 0};
}

void HostNoteText(const std::string& reason) { Last() = {"", reason, 0}; }

std::string HostReason() { return Last().text; }

int HostReasonError() { return Last().err; }

void HostReasonSuffix(const std::string& text) { Suffix() = text; }

std::string HostReasonSuffixText() { return Suffix(); }

void HostReasonAbout(const std::string& dos, const std::string& text, bool instead, bool missing) {
  Abouts().push_back({dos, text, instead, missing});
}

std::string HostFolderText(const std::string& dos) {
  std::string host;
  if (!HostMapPath(dos.empty() ? "." : dos, host)) return dos;
  std::string text = host == "." ? "the current folder" : Bare(host);
  const unsigned char first = dos.empty() ? 0 : static_cast<unsigned char>(dos[0]);
  if (((first | 0x20) >= 'a' && (first | 0x20) <= 'z') && dos.size() >= 2 && dos[1] == ':') {
    const std::string var = std::string("LOMBARIX_DRIVE_") + static_cast<char>(first & ~0x20);
    const char* root = std::getenv(var.c_str());
    text += " (drive " + dos.substr(0, 2) + " is " + var + "=" + (root ? root : "") + ")";
  }
  return text;
}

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

// Writes the reason once and forgets it, so that a later message does not
// repeat a reason that belonged to an earlier failure.
void ConsoleReason() {
  if (Last().text.empty()) return;
  const Reason last = Last();
  const std::string r = Told(last);  // mapping the notes' paths may note reasons of its own
  Last() = {};
  ConsoleWriteErr(r);
}
