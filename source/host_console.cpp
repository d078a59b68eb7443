// The console: messages in CP932 with CR LF, or UTF-8 on a UTF-8 terminal.
#include <strings.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoding.h"
#include "host.h"

namespace {

bool NamesUtf8(const char* locale) {
  std::string s = locale;
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

// Decided once: UTF-8 when asked for, or on a terminal whose locale is UTF-8.
bool ConsoleUtf8() {
  static const bool utf8 = [] {
    // LOMBARIX_CONSOLE names the encoding in any case: utf-8, utf8 or cp932.
    const char* forced = std::getenv("LOMBARIX_CONSOLE");
    if (forced && (strcasecmp(forced, "utf-8") == 0 || strcasecmp(forced, "utf8") == 0)) return true;
    if (forced && strcasecmp(forced, "cp932") == 0) return false;
    if (!isatty(STDOUT_FILENO)) return false;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(name);
      if (v && *v) return NamesUtf8(v);
    }
    return false;
  }();
  return utf8;
}

// Text of the message itself (n bytes of CP932 at s), in the console's
// encoding: CP932 with CR LF, or UTF-8.
void AddFixed(std::string& out, const char* s, std::size_t n) {
  if (!ConsoleUtf8()) {
    for (const char* end = s + n; s < end;) {
      const char* lf = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
      const char* stop = lf ? lf : end;
      out.append(s, static_cast<std::size_t>(stop - s));
      if (lf) out += "\r\n";
      s = lf ? lf + 1 : end;
    }
    return;
  }
  const std::string cp932(s, n);
  std::string utf8;
  out += Cp932ToUtf8(cp932, utf8) ? utf8 : cp932;
}

// An inserted text. On a UTF-8 console a piece taken from a UTF-8 argument
// is shown as it is and only the rest, CP932, is converted.
void AddInserted(std::string& out, const char* text, std::size_t n) {
  std::size_t host = ConsoleUtf8() ? HostTextLength(std::string(text, n)) : 0;
  out.append(text, host);
  AddFixed(out, text + host, n - host);
}

// A host path: its UTF-8 as it is on a UTF-8 console, converted to CP932 on
// the other; a path that is not UTF-8 holds DOS spellings and is CP932.
void AddHostPath(std::string& out, const char* path, std::size_t n) {
  const std::string s(path, n);
  std::string cp932;
  if (!IsUtf8(s)) AddFixed(out, path, n);
  else if (ConsoleUtf8()) out += s;
  else out += Utf8ToCp932(s, cp932) ? cp932 : s;
}

void WriteAll(const std::string& s) {
  // A reader that went away must not end the run half way: the write fails
  // (EPIPE) instead of the signal ending the process.
  static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n <= 0) return;  // nobody is listening; the run goes on regardless
    done += static_cast<std::size_t>(n);
  }
}

// Formats and writes one message; see ConsolePrint. The message's own text
// goes out in runs up to each conversion.
void ConsoleWrite(const char* fmt, va_list ap) {
  std::string out;
  out.reserve(256);
  for (const char* p = fmt; *p; ++p) {
    const char* run = p;
    while (*p && *p != '%') ++p;
    AddFixed(out, run, static_cast<std::size_t>(p - run));
    if (!*p) break;
    ++p;
    if (*p == '%') { AddFixed(out, "%", 1); continue; }
    char num[16];
    if (*p == 's') {
      const char* s = va_arg(ap, const char*);
      AddInserted(out, s, std::strlen(s));
    } else if (*p == 'H') {
      const char* s = va_arg(ap, const char*);
      AddHostPath(out, s, std::strlen(s));
    } else if (*p == 'c') {
      const char one = static_cast<char>(va_arg(ap, int));
      AddInserted(out, &one, 1);
    } else if (*p == 'd') {
      std::snprintf(num, sizeof num, "%d", va_arg(ap, int));
      out += num;
    } else if (p[0] == '0' && p[1] == '2' && p[2] == 'd') {
      std::snprintf(num, sizeof num, "%02d", va_arg(ap, int));
      out += num;
      p += 2;
    } else {
      break;  // no other conversion is ever used
    }
  }
  WriteAll(out);
}

}  // namespace

void ConsolePrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ConsoleWrite(fmt, ap);
  va_end(ap);
}

void ConsoleFail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ConsoleWrite(fmt, ap);
  va_end(ap);
  ConsoleReason();
}

void HostExit(int status) { std::exit(status); }
