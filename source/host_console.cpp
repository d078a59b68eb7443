// The console: standard output in one encoding for the whole run, UTF-8 with
// LF when the locale names UTF-8, else CP932 with CR LF; and the reason of a
// failure, told once on standard error as one line starting "lombarix: ",
// with what the run asked to add: a note about one object (said after the
// reason, or in its place), then the note about the run as a whole (what a
// failure at this point leaves behind).
#include "host_console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "encoding.h"
#include "host.h"
#include "host_stream.h"
#include "texts.h"

namespace {

bool NamesUtf8(const char* locale) {
  std::string s = locale;
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

// Decided once: UTF-8 when asked for, or when the locale is UTF-8, in a pipe
// or a file as on a terminal.
bool ConsoleUtf8() {
  static const bool utf8 = [] {
    // LOMBARIX_CONSOLE names the encoding in any case: utf-8, utf8 or cp932.
    const char* forced = std::getenv("LOMBARIX_CONSOLE");
    if (forced && (SameAsciiNoCase(forced, "utf-8") || SameAsciiNoCase(forced, "utf8"))) return true;
    if (forced && SameAsciiNoCase(forced, "cp932")) return false;
    // The locale as the C library reads it: the first of these that is set.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(name);
      if (v && *v) return NamesUtf8(v);
    }
    return false;
  }();
  return utf8;
}

// What the run did to standard output so far.
struct Stdout {
  bool lost = false;       // a write failed: nothing more is written
  bool open_line = false;  // the last message ended without a line end
};

Stdout& Out() {
  static Stdout out;
  return out;
}

// Output held back, in order: each piece with the stream it goes to.
struct Held {
  bool holding = false;
  std::vector<std::pair<int, std::string>> pieces;
};

Held& Hold() {
  static Held held;
  return held;
}

// Writes a line to standard error, whole unless a write fails.
void WriteErrNow(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error failed: nothing is left to tell it on
    done += static_cast<std::size_t>(n);
  }
}

// n bytes at s, every LF as CR LF.
void AppendCrlf(std::string& out, const char* s, std::size_t n) {
  for (const char* end = s + n; s < end;) {
    const char* lf = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
    const char* stop = lf ? lf : end;
    out.append(s, static_cast<std::size_t>(stop - s));
    if (lf) out += "\r\n";
    s = lf ? lf + 1 : end;
  }
}

// CP932 text (the message's own, or one read from a file): as it is with CR
// LF on a CP932 console, converted on a UTF-8 one, even where its bytes
// would pass for UTF-8.
void AddCp932(std::string& out, const char* s, std::size_t n) {
  if (n == 0) return;
  if (ConsoleUtf8()) Cp932AsUtf8(std::string_view(s, n), out);
  else AppendCrlf(out, s, n);
}

// UTF-8 text (a piece of a UTF-8 argument): as it is on a UTF-8 console,
// converted to CP932 with CR LF on a CP932 one, "?" where it has no form.
void AddUtf8(std::string& out, const char* s, std::size_t n) {
  if (n == 0) return;
  if (ConsoleUtf8()) {
    out.append(s, n);
    return;
  }
  std::string cp932;
  Utf8AsCp932(std::string_view(s, n), cp932);
  AppendCrlf(out, cp932.data(), cp932.size());
}

// An inserted text: the piece of it taken from a UTF-8 argument is UTF-8,
// the rest is CP932.
void AddInserted(std::string& out, const char* text, std::size_t n) {
  const std::size_t host = HostTextLength(std::string_view(text, n));
  AddUtf8(out, text, host);
  AddCp932(out, text + host, n - host);
}

// A host path: its UTF-8 as it is on a UTF-8 console, converted to CP932 on
// the other ("?" where it has no form); a path that is not UTF-8 holds DOS spellings and is CP932.
void AddHostPath(std::string& out, const char* path, std::size_t n) {
  if (IsUtf8(std::string_view(path, n))) AddUtf8(out, path, n);
  else AddCp932(out, path, n);
}

// Tells once on standard error that standard output failed. A reader that
// went away (EPIPE: head, a pager closed early) wanted no more: no line.
void ReportLost(int err) {
  if (err == EPIPE) return;
  WriteErrNow(std::string("lombarix: standard output: ") + std::strerror(err) +
              "; the messages are lost from here on, but not the work: the exit status tells "
              "whether the run succeeded (0) or not\n");
}

void EndOpenLine();
void WriteNow(const std::string& s);

// Writes s whole to standard output, or holds it while the output is held
// (s comes by value: a held message is moved in, not copied).
void WriteAll(std::string s) {
  Held& h = Hold();
  if (!h.holding) return WriteNow(s);
  if (s.empty()) return;
  Out().open_line = s.back() != '\n';
  h.pieces.emplace_back(STDOUT_FILENO, std::move(s));
}

// Writes s whole to standard output. The first failure is told on standard
// error and ends the output; the run goes on regardless.
void WriteNow(const std::string& s) {
  // A reader that went away must not end the run half way: the write fails
  // (EPIPE) instead of the signal ending the process.
  static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  static const bool ends = std::atexit(EndOpenLine) == 0;  // a line left open is ended at exit
  (void)ignored;
  (void)ends;
  Stdout& o = Out();
  if (o.lost || s.empty()) return;
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      o.lost = true;
      ReportLost(n < 0 ? errno : EIO);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  o.open_line = s.back() != '\n';
}

// On a terminal, a message that ended without a line end (the usage text,
// the missing settings file) gets one before standard error is written or
// the run ends, so that the next line and the shell's prompt start a line
// of their own. Pipes and files get the message's bytes exactly.
void EndOpenLine() {
  Stdout& o = Out();
  if (!o.open_line || o.lost) return;
  o.open_line = false;
  if (isatty(STDOUT_FILENO)) WriteAll(ConsoleUtf8() ? "\n" : "\r\n");
}

// Appends one conversion's argument; see ConsolePrint.
void AddArgument(std::string& out, char letter, const ArgValue& arg) {
  if (letter == 's')
    AddInserted(out, arg.text, std::strlen(arg.text));
  else if (letter == 'H')
    AddHostPath(out, arg.text, std::strlen(arg.text));
  else
    out += std::to_string(arg.number);
}

// Formats and writes one message; see ConsolePrint. The message's own text
// goes out in runs up to each conversion.
void ConsoleWrite(const char* message, const ArgValue* args) {
  std::string out;
  out.reserve(256);
  // One of the tool's texts is shown on a UTF-8 console as it was written,
  // with no converter to open.
  const char* fmt = Sjis(message);
  const char* utf8 = ConsoleUtf8() ? Utf8Text(fmt) : nullptr;
  WalkFormat(
      utf8 ? utf8 : fmt, args,
      [&out, utf8](const char* run, std::size_t n) {
        if (utf8)
          out.append(run, n);
        else
          AddCp932(out, run, n);
      },
      [&out](char letter, const ArgValue& arg) { AddArgument(out, letter, arg); });
  WriteAll(std::move(out));
}

// A note to add to the reasons about one object, a DOS path mapped only
// when a reason is told, so that a run that succeeds pays nothing for it.
struct About {
  std::string dos;
  std::string text;
  bool instead;
  bool missing;  // only for a reason that the object is missing
};

std::vector<About>& Abouts() {
  static std::vector<About> abouts;
  return abouts;
}

std::string& Suffix() {
  static std::string suffix;
  return suffix;
}

// The line as told: reason `text` about host object `what` (error err),
// the notes, no control character (a name may hold one; the line must stay
// one line).
std::string Told(const std::string& what, const std::string& text, int err) {
  std::string line = text;
  const bool missing = err == ENOENT || err == ENOTDIR;
  for (const About& a : Abouts()) {
    std::string host;
    if (what.empty() || (a.missing && !missing) || !HostMapPath(a.dos, host) || HostBarePath(host) != what) continue;
    line = a.instead ? a.text : line + a.text;
  }
  line += Suffix();
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return "lombarix: " + line + "\n";
}

}  // namespace

void ConsoleMessage(const char* utf8, const ArgValue* args, bool fail) {
  ConsoleWrite(utf8, args);
  if (!fail) return;
  EndOpenLine();
  ConsoleReason();
}

int ConsoleText(const char* ascii) {
  WriteAll(ascii);
  return !Out().lost;
}

void ConsoleHold() { Hold().holding = true; }

std::size_t ConsoleMark() { return Hold().pieces.size(); }

void ConsoleDropAfter(std::size_t mark) {
  Held& h = Hold();
  if (mark < h.pieces.size()) h.pieces.resize(mark);
  Out().open_line = false;
  for (const auto& [fd, text] : h.pieces)
    if (fd == STDOUT_FILENO) Out().open_line = text.back() != '\n';
}

// The held pieces in order, each row of pieces bound for one stream in one
// write: the same bytes in fewer calls (a new part's run: 1 write for 5).
void ConsoleRelease() {
  Held& h = Hold();
  h.holding = false;
  std::string row;
  for (std::size_t i = 0; i < h.pieces.size(); ++i) {
    const auto& [fd, text] = h.pieces[i];
    row += text;
    if (i + 1 < h.pieces.size() && h.pieces[i + 1].first == fd) continue;
    if (fd == STDOUT_FILENO)
      WriteNow(row);
    else
      WriteErrNow(row);
    row.clear();
  }
  h.pieces.clear();
}

namespace {

// Writes the n bytes at s to standard error with write(2) alone, since no
// memory may be left. A failure leaves nothing else to try: the process ends
// regardless.
void WriteErrBare(const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDERR_FILENO, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void ConsoleEndAbruptly(const char* fault) {
  if (!fault) {
    static const char kLine[] =
        "lombarix: out of memory: the run stopped half way, as a killed run does; free some memory,"
        " let 'lombarix --check' look at the library, then run again\n";
    WriteErrBare(kLine, sizeof kLine - 1);
  } else {
    static const char kStart[] = "lombarix: an internal fault (";
    static const char kEnd[] =
        "): the run stopped half way, as a killed run does; let 'lombarix --check' look at the"
        " library, and report the fault\n";
    WriteErrBare(kStart, sizeof kStart - 1);
    WriteErrBare(fault, std::strlen(fault));
    WriteErrBare(kEnd, sizeof kEnd - 1);
  }
  std::abort();
}

void ConsoleWriteErr(const std::string& line) {
  Held& h = Hold();
  if (h.holding)
    h.pieces.emplace_back(STDERR_FILENO, line);
  else
    WriteErrNow(line);
}

void HostReasonSuffix(const std::string& text) { Suffix() = text; }

std::string HostReasonSuffixText() { return Suffix(); }

// dos and text come by value, mostly made for the call: moved in, not copied.
void HostReasonAbout(std::string dos, std::string text, bool instead, bool missing) {
  Abouts().push_back({std::move(dos), std::move(text), instead, missing});
}

// Writes the reason once and forgets it, so that a later message does not
// repeat a reason that belonged to an earlier failure.
void ConsoleReason() {
  const std::string text = HostReason();
  if (text.empty()) return;
  // Mapping the notes' paths may note reasons of its own: the one told is taken first.
  const std::string r = Told(HostReasonObject(), text, HostReasonError());
  HostForgetReason();
  ConsoleWriteErr(r);
}
