// Shift-JIS (CP932) byte rules and conversions to and from UTF-8.
#pragma once

#include <string>

// 1 when b opens a two-byte character in CP932 (0x81-0x9F, 0xE0-0xFC).
inline int SjisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// 1 when the byte at `pos` is the second byte of a two-byte character.
int SjisTrailAt(const std::string& s, std::size_t pos);

// 1 when the path ends in a directory separator: "\" as a whole character,
// or "/".
int EndsInSeparator(const std::string& path);

// Position just after the last separator ("\" or "/") of the path, or 0
// when it has none.
std::size_t AfterLastSeparator(const std::string& path);

// Converts between CP932 and UTF-8. 1 on success (every byte converted).
int Cp932ToUtf8(const std::string& in, std::string& out);
int Utf8ToCp932(const std::string& in, std::string& out);

// 1 when s is well-formed UTF-8.
int IsUtf8(const std::string& s);
