// Inside the host layer: everything one run holds, in one place. A run
// locks its settings folder and the library folders it writes in (Lock),
// lists and holds open the folders it works in (Folder, Held, Inside),
// writes its new files and hands them over (Pending) and puts them in place
// at its commit. Shared by host_path.cpp (listings, held folders),
// host_replace.cpp (locks, new files, the commit) and host_file.cpp (the
// files read).
#pragma once

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "message.h"

struct HostFile;

namespace host_run {

// ---- Folders ---------------------------------------------------------------

// The entries of a folder by the hash of their folded names: open
// addressing, each slot 0 or an entry's position + 1. Built in one pass when
// first needed, so a large folder costs no sort and a lookup no scan.
struct Table {
  std::vector<std::uint32_t> slots;
  bool built = false;
};

// One folder as the run knows it.
struct Folder {
  std::string host;  // the host path it was read under
  dev_t dev;
  ino_t ino;
  mode_t mode;                     // its permission bits, S_ISGID among them
  gid_t gid;
  std::vector<std::string> names;  // its entries when read
  std::vector<unsigned char> types;  // their d_type, as the listing gave it
  Table sjis, plain;               // by folded name, with and without CP932 rules
  std::vector<std::string> made;   // names mapped here as missing since
  unsigned long serial;            // its number among the run's listings, from 1
};

// A folder the run holds open: one it opened once (to list it, or to lock
// it) stays open, so that every sync of a rename in it reuses that
// descriptor.
struct Held {
  std::string dir;  // host path, without a trailing "/" ("" for ".")
  int fd;
  bool lock;        // it holds the suite's lock: never closed before the end
  // A lock's descriptor opened with O_NOATIME serves the folder's listing
  // too (HostListingDescriptor): the folder it was opened on, and whether its
  // entries were read through it already.
  bool lists = false;
  bool read = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct stat st {};  // a lock's: the folder as it was opened to be locked
};

// A folder looked at through the lock of the folder it lies in: its host
// path (no trailing "/") and its lstat, a folder's and no link's.
struct Inside {
  std::string dir;
  struct stat st;
};

// ---- Locks and new files ---------------------------------------------------

struct Lock {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  std::string host, dos;  // the folder as opened, and as the run named it
  int how = LOCK_EX;      // the kind of lock
  bool settings = false;  // the settings folder's lock
  bool held = false;      // false while the settings folder is let go
  bool noatime = false;   // opened with O_NOATIME: it may list the folder too
  unsigned long since = 0;  // HostListings() when it was taken: a listing read later is complete
  struct stat st{};         // the folder as it was opened to be locked
};

// The message of a Pending until it gets its step's. (A constant: clang 14
// would make a consteval call in a member's initializer one at run time.)
constexpr Message<const char*> kNoMessage = "%s";

// A new file handed to the run, waiting for its commit.
struct Pending {
  int fd = -1;                // open until synced; -1 for a second name (HostLinkNamed)
  std::string named;          // the file its reasons name
  std::string fresh, target;  // host paths: the new file, and the file it replaces
  Message<const char*> message = kNoMessage;  // the step's failure message, and its argument
  std::string arg, place;     // `place`: the argument when the rename fails
  std::string suffix;         // what the reasons told after the step ended with
  std::size_t mark;           // the run's output up to the end of the step
  bool last;                  // a settings folder file: renamed after the library's
  bool renamed = false;
};

// How a run sweeps a folder before it makes a new file there.
enum class Sweep {
  kNone,   // not at all: no lock of the run's covers it, or a listing swept it
  kSlots,  // by the slots, when the first one is taken (see MakeFresh)
};

// ---- The run ---------------------------------------------------------------

// Everything one run holds: its locks, the new files handed over and those
// still being written, the folders it made new folders in and those it
// swept, the files it replaces (read streams) and those it read or made;
// the listings it read and the folders it holds open.
struct Run {
  // Locks and new files (host_replace.cpp).
  bool deferring = false;            // HostBeginRun: commits wait for HostCommitRun
  std::vector<Lock> locks;           // in the order taken
  std::vector<Pending> pending;      // in the order handed over
  std::vector<HostFile*> writing;    // new files not handed over yet
  std::vector<std::string> made_in;  // folders that got a new folder
  std::map<std::string, Sweep> swept;  // the folders looked at for leftovers, and how
  std::vector<HostFile*> replaced;   // read streams of files replaced, closed once the run is done
  // Files (host_file.cpp).
  std::set<std::pair<dev_t, ino_t>> read;  // the files opened for reading or made, by device and inode
  // Folders (host_path.cpp).
  std::vector<Folder> folders;           // the listings read
  unsigned long listings = 0;            // how many
  unsigned long lockmark = 0;            // listings when the run last took a lock
  std::vector<std::string> new_folders;  // folders the run made and has not listed yet
  std::vector<Held> held;                // folders held open
  std::vector<Inside> insides;           // folders looked at through a lock
};

// The one run of the process.
inline Run& TheRun() {
  static Run run;
  return run;
}

}  // namespace host_run
