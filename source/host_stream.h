// Inside the host layer: the stream behind a HostFile, shared by
// host_file.cpp (reading, writing, closing) and host_replace.cpp (new files).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

struct HostFile {
  std::FILE* fp = nullptr;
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
