// The registration of one user part in the suite's parts library.
//
// Results: 1 for success, 0 for failure after the function printed its own
// message naming the file concerned. PartsAdd and PartsReplace return only
// on success; on a failure they end the process with exit status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostFile;
class HostNewFile;

// What the two kinds of bitmap must be, told on standard error after what a
// refused file holds.
inline constexpr char kCatalogImageMust[] = "a catalog image must be 128x96, 24-bit, uncompressed";
inline constexpr char kCatalogSheetMust[] = "a catalog list image must be 512x384, 8-bit with a palette, uncompressed";

// Notes why bitmap `dos`, open as fp, was refused by its header: the read
// error that cut it short, else what the file holds ("256x192, 24-bit", "a
// PNG file, not a BMP") and `must` (catalog.cpp).
void NoteBitmapRefused(HostFile* fp, const std::string& dos, const char* must);

// Notes why bitmap `dos`, open as fp and read up to `needed` bytes, fell
// short: the read error, else its size and what `kind` ("a 128x96 24-bit
// image") needs (catalog.cpp).
void NoteBitmapShort(HostFile* fp, const std::string& dos, const char* kind, long needed);

// ---- Settings file (settings.cpp) ------------------------------------------

// Overwrites the trailing blank bytes (1 to 32) of buf with zeros and returns
// a pointer past the leading ones.
char* chop(char* buf);

// Reads the value of `key` in [section] of the settings file into str,
// trimmed at both ends. Prints its message and leaves str alone on failure.
// The file is read once and kept for the lookups that follow in the run.
int GetProfile(std::string& str, const std::string& file, const char* section, const char* key);

// GetProfile without its messages, for callers that report in their own
// words: 1 with the value in str, 0 when the file has no such key line, -1
// when the file cannot be read (the reason noted). The same scan.
int FindProfile(std::string& str, const std::string& file, const char* section, const char* key);

// One key line of a section: its key and its value, trimmed.
struct ProfileKey {
  std::string key;
  std::string value;
};

// Every key line of [section], in the order of the file, by the scan of
// GetProfile: the first line of a key is the one a lookup of it finds.
// 0 when the file cannot be read (the reason noted), else 1.
int ListProfile(const std::string& file, const char* section, std::vector<ProfileKey>& keys);

// Lets go of the settings file that GetProfile keeps; the next lookup reads
// the file again. Called when the file changes (IniUpdate).
void ForgetProfile();

// Rewrites the settings file with the count line MenuItems=itemcount and a
// new entry Menu<itemcount> for user category `category` after the entry
// Menu<itemcount - 1>, keeping the previous settings as KEMUL1.BAK. The
// settings file is replaced in one step or left exactly as it was.
int IniUpdate(const std::string& inifile, int16_t itemcount, int16_t category);

// ---- Parts registration ----------------------------------------------------

// Copies shape file src to dst with the header line naming objname in place
// of its first line (suf.cpp). dst is replaced whole or kept as it was.
int SufInstall(const std::string& dst, const std::string& src, const std::string& objname);

// Paints catalog image src, reduced to the cube palette, into cell
// `position` (1 to 16) of catalog list image dst (catalog.cpp). With
// `blank`, a blank sheet for dst not yet handed to the run (CreateBMP), the
// cell is painted into it, so the sheet is written once; when painting
// fails, the blank is handed over as it is. blank is empty afterwards.
int BmpInstall(const std::string& dst, const std::string& src, int16_t position, HostNewFile* blank = nullptr);

// ---- The library's layout (parts.cpp) -----------------------------------
//
// Category c holds slots 1 to 16; the part in slot nn has the object name
// U<c><nn>, the shape files U<c>\U<c><nn>.SUF below both parts folders, and
// cell nn of the catalog list image U<c>.BMP.

std::string ObjectName(int c, int slot);
std::string CategoryDir(const std::string& base, int c);
std::string ShapePath(const std::string& base, int c, int slot);
std::string SheetPath(const std::string& catalog, int c);

// Decimal text as the suite's C library read it: blanks, a sign, digits up
// to the first other byte, the low 16 bits kept.
int16_t DecimalValue(const char* s);

// 1 when a menu value names a user category ("ユーザ" and ASCII digits),
// with its number in `category`.
int UserCategory(const std::string& value, int16_t& category);

// 1 when slot `slot` of category c is taken in parts folder `base`: its
// shape file exists (a doubt counts as taken).
int SlotTaken(const std::string& base, int c, int slot);

// The slot a new part of category c takes: the lowest whose shape file is
// missing from parts folder `parts`; 0 when all 16 are taken.
int16_t FreeSlot(const std::string& parts, int16_t c);

// Mode 1: registers a new part in the first free slot (parts.cpp).
void PartsAdd(const std::string& suf, const std::string& bmp, const std::string& dir);

// Mode 2: replaces the part with registration name `name` (parts.cpp).
void PartsReplace(const std::string& suf, const std::string& bmp, const std::string& dir,
                  const std::string& name);

// The command line: usage, settings directory, registration name, mode.
int LombarixMain(int argc, char** argv);
