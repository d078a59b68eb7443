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

// Text of the message itself, in the console's encoding.
void AddFixed(std::string& out, const std::string& cp932) {
  if (!ConsoleUtf8()) {
    for (char c : cp932) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return;
  }
  std::string utf8;
  out += Cp932ToUtf8(cp932, utf8) ? utf8 : cp932;
}

// An inserted text. On a UTF-8 console a piece taken from a UTF-8 argument
// is shown as it is and only the rest, CP932, is converted.
void AddInserted(std::string& out, const std::string& text) {
  std::size_t host = ConsoleUtf8() ? HostTextLength(text) : 0;
  out.append(text, 0, host);
  AddFixed(out, text.substr(host));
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

// Formats and writes one message; see ConsolePrint.
void ConsoleWrite(const char* fmt, va_list ap) {
  std::string out, fixed;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') { fixed += *p; continue; }
    ++p;
    if (*p == '%') { fixed += '%'; continue; }
    AddFixed(out, fixed);
    fixed.clear();
    char num[16];
    if (*p == 's') {
      AddInserted(out, va_arg(ap, const char*));
    } else if (*p == 'c') {
      AddInserted(out, std::string(1, static_cast<char>(va_arg(ap, int))));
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
  AddFixed(out, fixed);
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
