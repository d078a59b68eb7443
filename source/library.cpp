// The library of a run and the checks both modes make before anything is
// written: the input files, the settings file and its library folders.
#include "library.h"

#include <string>

#include "bmp.h"
#include "catalog.h"
#include "encoding.h"
#include "host.h"
#include "settings.h"
#include "texts.h"

namespace {

// 1 when the catalog image holds all 128 x 96 pixels after its header: the
// file is long enough (the pixels are read when they are painted). Notes
// why not otherwise.
int HasPixelData(HostFile* fp, const std::string& bmp, int16_t headersize) {
  const long size = HostSize(fp);
  if (headersize < 0) {
    HostNoteAbout(bmp, "its information header size (biSize) is out of range; a catalog image has a 40-byte one");
    return 0;
  }
  if (size >= 0 && size - headersize >= 128 * 96 * 3) return 1;
  NoteBitmapShort(fp, bmp, "a 128x96 24-bit image", headersize + 128L * 96 * 3);
  return 0;
}

}  // namespace

// A settings value is absolute when it starts with "\" or a drive "X:".
std::string ResolveDir(const std::string& dir, const std::string& value) {
  bool absolute = (!value.empty() && value[0] == '\\') || (value.size() >= 2 && value[1] == ':');
  std::string result;
  result.reserve(dir.size() + value.size() + 1);  // room for the separator: one block, not two
  result = absolute ? value : dir;
  if (!absolute) result += value;
  if (!result.empty() && !EndsInSeparator(result)) result += '\\';
  return result;
}

std::string SettingsDir(const char* folder, const std::string& tool) {
  std::string dir;
  if (folder) {
    dir = folder;
    if (!dir.empty() && !EndsInSeparator(dir)) dir += '\\';
  } else {
    dir = tool;
    dir.resize(AfterLastSeparator(dir));
  }
  return dir;
}

void CommonPreamble(const std::string& suf, const std::string& bmp, const std::string& dir, Library& lib) {
  // 1. The shape file must exist; it is read only when it is copied. An
  //    empty argument names no file, and a FIFO, device or socket is no
  //    shape file (reading one would wait or never end).
  int special = 0;
  if (suf.empty() || !HostExists(suf, &special) || special) {
    if (suf.empty()) HostNoteReason("\"\"", "an empty name names no file");
    ConsoleFail(text::kShapeUnreadable, suf.c_str());
    HostExit(1);
  }
  // 2. The catalog image must open (only a regular file does),
  HostFile* fp = HostOpen(bmp, HostMode::kBinary);
  if (!fp) {
    ConsoleFail(text::kImageUnreadable, bmp.c_str());
    HostExit(1);
  }
  // 3. be 128 x 96 at 24 bits, uncompressed, and hold all of its pixels.
  int16_t headersize = ReadHeader(fp, 128, 96, 24);
  if (headersize == 0) {
    NoteBitmapRefused(fp, bmp, kCatalogImageMust);
    HostClose(fp);
    ConsoleFail(text::kImageFormat, 128, 96, 24);
    HostExit(1);
  }
  if (!HasPixelData(fp, bmp, headersize)) {
    HostClose(fp);
    ConsoleFail(text::kImageUnreadable, bmp.c_str());
    HostExit(1);
  }
  lib.image = {fp, headersize};  // kept open: its pixels are read when it is painted
  // 4. The settings file lies in the settings directory.
  lib.inifile = dir + "KEMUL1.INI";
  // 5. The three library directories, each resolved and echoed.
  struct Key {
    const char* key;
    std::string* result;
    Message<const char*> echo;
  };
  const Key keys[] = {{"CatalogDir", &lib.catalog, text::kEchoCatalogDir},
                      {"PartsDir", &lib.parts, text::kEchoPartsDir},
                      {"SimplePartsDir", &lib.sparts, text::kEchoSimplePartsDir}};
  for (const Key& k : keys) {
    std::string buf;
    if (!GetProfile(buf, lib.inifile, "KEMU-L1", k.key)) HostExit(1);
    *k.result = ResolveDir(dir, buf);
    ConsolePrint(k.echo, k.result->c_str());
    HostReasonAbout(*k.result, std::string(" (") + k.key + "= of the settings file names this folder)", false, false);
  }
}
