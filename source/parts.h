// The two modes, registering a new part and replacing a registered one, and
// the library's layout they share with the check.
//
// PartsAdd and PartsReplace return only on success; on a failure they end
// the process with exit status 1, after their message naming the file
// concerned.
#pragma once

#include <cstdint>
#include <string>

// The library's layout:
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

// ---- The two modes ------------------------------------------------------------

// Mode 1: registers a new part in the first free slot.
void PartsAdd(const std::string& suf, const std::string& bmp, const std::string& dir);

// Mode 2: replaces the part with registration name `name`.
void PartsReplace(const std::string& suf, const std::string& bmp, const std::string& dir,
                  const std::string& name);
