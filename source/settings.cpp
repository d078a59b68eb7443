// The settings file KEMUL1.INI: trimming, key lookup and the menu update.
#include <cstring>
#include <string>

#include "host.h"
#include "lombarix.h"
#include "texts.h"

// Bytes 1 to 32 are blank; Shift-JIS bytes (0x40 and up) never are.
static int IsBlank(unsigned char b) { return b >= 1 && b <= 32; }

char* chop(char* buf) {
  char* p = buf;
  while (IsBlank(static_cast<unsigned char>(*p))) ++p;
  std::size_t n = std::strlen(p);
  while (n > 0 && IsBlank(static_cast<unsigned char>(p[n - 1]))) p[--n] = '\0';
  return p;
}

// 1 when the trimmed line p reads "[...]"; the name between goes to `name`.
static int SectionLine(const char* p, std::string& name) {
  std::size_t n = std::strlen(p);
  if (n < 2 || p[0] != '[' || p[n - 1] != ']') return 0;
  name.assign(p + 1, n - 2);
  return 1;
}

int GetProfile(std::string& str, const std::string& file, const char* section, const char* key) {
  HostFile* fp = HostOpen(file, "r");
  if (!fp) {
    ConsolePrint(Sjis(text::kIniMissing), file.c_str());
    return 0;
  }
  char buf[256];
  std::string nowsection;
  int secflag = 0;
  while (HostReadLine(fp, buf) > 0) {
    char* p = chop(buf);
    if (SectionLine(p, nowsection)) {
      secflag = nowsection == section;
      continue;
    }
    char* q = std::strchr(p, '=');
    if (!secflag || !q) continue;
    *q = '\0';
    if (std::strcmp(chop(p), key) != 0) continue;
    str = chop(q + 1);
    HostClose(fp);
    return 1;
  }
  HostClose(fp);
  ConsolePrint(Sjis(text::kIniNoKey), file.c_str(), section, key);
  return 0;
}
