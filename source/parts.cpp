// The two modes: registering a new part and replacing a registered one.
#include <string>

#include "host.h"
#include "lombarix.h"
#include "texts.h"

void PartsAdd(const std::string& suf, const std::string& bmp, const std::string& dir) {
  Library lib;
  CommonPreamble(suf, bmp, dir, lib);
}

void PartsReplace(const std::string& suf, const std::string& bmp, const std::string& dir,
                  const std::string& name) {
  (void)name;
  Library lib;
  CommonPreamble(suf, bmp, dir, lib);
}
