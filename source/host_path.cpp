// DOS paths on the host file system: drives, separators, case and CP932 names.
#include <dirent.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoding.h"
#include "host.h"

namespace {

int NameExists(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// ASCII letters in lower case; with `sjis`, the trail byte of a two-byte
// character stays as it is (0x5A and 0x7A are different trail bytes).
std::string Folded(const std::string& name, bool sjis) {
  std::string out = name;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (sjis && SjisLead(b) && i + 1 < out.size()) { ++i; continue; }
    if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
  }
  return out;
}

// The first entry of `dir`, in byte order, that equals `name` but for case.
int FindCaseVariant(const std::string& dir, const std::string& name, bool sjis, std::string& found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return 0;
  const std::string want = Folded(name, sjis);
  int hit = 0;
  while (struct dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (Folded(entry, sjis) != want) continue;
    if (!hit || entry < found) found = entry;
    hit = 1;
  }
  closedir(d);
  return hit;
}

// The host name under which component `name` exists in `dir`, if any.
int ResolveComponent(const std::string& dir, const std::string& name, std::string& found) {
  if (name == "." || name == "..") { found = name; return 1; }
  if (NameExists(Join(dir, name))) { found = name; return 1; }
  if (FindCaseVariant(dir, name, true, found)) return 1;
  bool high = false;
  for (unsigned char b : name) high = high || b >= 0x80;
  std::string utf8;
  if (!high || !Cp932ToUtf8(name, utf8)) return 0;
  if (NameExists(Join(dir, utf8))) { found = utf8; return 1; }
  return FindCaseVariant(dir, utf8, false, found);
}

// Splits the path after its drive or root into components; "\" counts only
// as a whole character, "/" always.
std::vector<std::string> Components(const std::string& dos, std::size_t from) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = from; i < dos.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(dos[i]);
    if (SjisLead(b) && i + 1 < dos.size()) { cur += dos[i]; cur += dos[++i]; continue; }
    if (b == '\\' || b == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += dos[i];
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

}  // namespace

int HostMapPath(const std::string& dos, std::string& host) {
  std::string base;
  std::size_t from = 0;
  unsigned char first = dos.empty() ? 0 : static_cast<unsigned char>(dos[0]);
  bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (letter && dos.size() >= 2 && dos[1] == ':') {
    std::string var = "LOMBARIX_DRIVE_";
    var += static_cast<char>(first & ~0x20);
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) return 0;
    base = root;
    from = 2;
  } else if (first == '\\' || first == '/') {
    base = "/";
  }
  std::string path = base;
  bool reachable = true;  // false once a component is missing: the rest is as spelled
  for (const std::string& name : Components(dos, from)) {
    std::string found;
    if (reachable && ResolveComponent(path, name, found)) {
      path = Join(path, found);
    } else {
      reachable = false;
      path = Join(path, name);
    }
  }
  if (path.empty()) path = ".";
  else if (EndsInSeparator(dos) && path.back() != '/') path += '/';
  host = path;
  return 1;
}

// Only "no such file" means missing: any other failure of the test counts
// as existing, so that a doubt never leads to an overwrite.
int HostExists(const std::string& dos) {
  std::string host;
  struct stat st;
  if (dos.empty() || !HostMapPath(dos, host)) return 0;
  if (stat(host.c_str(), &st) == 0) return 1;
  HostNoteFailure(host, errno);
  return errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;  // no file has a name that long
}
