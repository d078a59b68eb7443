// Inside the host layer: the stream behind a HostFile, shared by
// host_file.cpp (reading, writing, closing) and host_replace.cpp (new files).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// A stream read is the descriptor and a buffer of its own; a stream written
// goes through stdio, with the same buffer given to it.
struct HostFile {
  std::FILE* fp = nullptr;  // written streams only
  int fd = -1;              // read streams only
  char buffer[16384];
  std::size_t pos = 0, len = 0;  // read streams: the bytes of the buffer not yet handed out
  long next = 0;                 // read streams: file offset of the byte after the buffer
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

// Wraps an open descriptor in a stream; nullptr (descriptor closed) on failure.
HostFile* HostWrap(int fd, const std::string& path, bool text, const char* stdiomode);

// Flushes, adopts the permission bits and group, syncs and closes. 1 when
// all of it and every earlier write succeeded. Frees the stream.
int HostFinish(HostFile* f);

// Forgets the reason noted last: each operation of the host layer that can
// fail on its own starts with it, so a reason always belongs to the latest.
void HostForgetReason();

// 1 when the file with this device and inode number was opened for reading
// in this run: an input of the run, which nothing may remove.
int HostReadInRun(dev_t dev, ino_t ino);
