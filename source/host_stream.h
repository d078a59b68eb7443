// Inside the host layer: the stream behind a HostFile, shared by
// host_file.cpp (reading, writing, closing) and host_replace.cpp (new files).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// A stream is the descriptor and a buffer of its own: bytes read ahead, or
// bytes written and not yet handed to the file.
struct HostFile {
  int fd = -1;
  bool writing = false;
  char buffer[16384];
  std::size_t pos = 0, len = 0;  // read: the bytes not yet handed out; written: len bytes waiting
  long next = 0;                 // read streams: file offset of the byte after the buffer
  bool sub = false;              // read streams: the buffer holds a 0x1A byte
  long size = -1;                // read streams: the file's size when it was opened
  bool text = false;
  bool ended = false;   // a 0x1A byte ended the text
  bool failed = false;  // a read, write or seek went wrong
  std::string path;     // host path of the open file, for the reasons
  // A new file stands in for `target` until it is committed.
  std::string target;   // host path it replaces ("" for a fixed name)
  bool adopt = false;   // give it `mode`, `uid` and `gid` when it is committed
  mode_t mode = 0;
  uid_t uid = static_cast<uid_t>(-1);  // -1: as created
  gid_t gid = static_cast<gid_t>(-1);
};

// Wraps a descriptor open for writing in a stream.
HostFile* HostWrap(int fd, const std::string& path, bool text);

// Flushes, adopts the permission bits and group, syncs and closes. 1 when
// all of it and every earlier write succeeded. Frees the stream.
int HostFinish(HostFile* f);

// Closes a stream written, dropping what waits in its buffer. Frees it.
void HostDrop(HostFile* f);

// Forgets the reason noted last: each operation of the host layer that can
// fail on its own starts with it, so a reason always belongs to the latest.
void HostForgetReason();

// 1 when the file with this device and inode number was opened for reading
// in this run: an input of the run, which nothing may remove.
int HostReadInRun(dev_t dev, ino_t ino);
