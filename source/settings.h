// The settings file KEMUL1.INI: trimming, key lookup and the menu update.
//
// Results: 1 for success, 0 for failure after the function printed its own
// message naming the file concerned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text_reader.h"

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

// The scan of GetProfile over the pieces of `reader`, from where it stands:
// 1 with the value in str, 0 when no key line of `key` lies in a section of
// that name (str then left alone).
int ScanProfile(TextReader& reader, const char* section, const char* key, std::string& str);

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
