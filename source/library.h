// The library a registration works on: the settings folder, the library
// folders its settings file names, and the checks both modes make first.
#pragma once

#include <string>

#include "catalog.h"

// The library as the settings file names it: each directory empty or
// ending in a separator.
struct Library {
  std::string inifile;  // the settings file
  std::string catalog;  // CatalogDir
  std::string parts;    // PartsDir
  std::string sparts;   // SimplePartsDir
  OpenImage image;      // the catalog image, open from its check to its painting
};

// The settings folder of a run: `folder` (an argument) ending in a
// separator, or, when none is given, the folder of the tool (argument 0).
std::string SettingsDir(const char* folder, const std::string& tool);

// A library folder named by settings value `value`, resolved against the
// settings folder `dir` unless it is absolute; empty or ending in "\".
std::string ResolveDir(const std::string& dir, const std::string& value);

// Checks both input files and reads the three library directories, echoing
// each; ends the process on failure (library.cpp). The catalog image stays
// open in lib.image for its painting (BmpInstall).
void CommonPreamble(const std::string& suf, const std::string& bmp, const std::string& dir, Library& lib);
