// Shift-JIS (CP932) byte rules and conversions to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

// 1 when b opens a two-byte character in CP932 (0x81-0x9F, 0xE0-0xFC).
// Always inlined, though the tool is compiled for size: it is asked of
// nearly every byte of every path a run maps, and its call took more than
// its body.
__attribute__((always_inline)) inline int SjisLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Host text: command-line arguments that are valid UTF-8 and hold a byte of
// 0x80 or more are the host's own text, not CP932. A path is read in two
// pieces: the part it shares with such an argument (the whole argument, or
// the argument up to a separator) by UTF-8 rules, where every "\" and "/"
// separates, and the rest by CP932 rules. HostTextArgument (host.h) notes
// such an argument.
void ForgetHostText();  // drops every argument noted
// Length of the leading piece of s that is host text (0 when none).
std::size_t HostTextLength(std::string_view s);

// 1 when the path ends in a directory separator: "\" as a whole character,
// or "/".
int EndsInSeparator(const std::string& path);

// Position just after the last separator ("\" or "/") of the path, or 0
// when it has none.
std::size_t AfterLastSeparator(const std::string& path);

// Converts CP932 to UTF-8. 1 on success (every byte converted).
int Cp932ToUtf8(const std::string& in, std::string& out);

// The same conversions for display: never fail, and write "?" for each
// character the target encoding has no form for (and for each byte of the
// input that is no character of its encoding), so that the result is wholly
// in the target encoding. The result is appended to out.
void Cp932AsUtf8(std::string_view in, std::string& out);
void Utf8AsCp932(std::string_view in, std::string& out);

// 1 when a and b are equal but for the case of ASCII letters, as the C
// library's strcasecmp compares them in the C locale the tool runs in.
int SameAsciiNoCase(std::string_view a, std::string_view b);

// 1 when s is well-formed UTF-8.
int IsUtf8(std::string_view s);
