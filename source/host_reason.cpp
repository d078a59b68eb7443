// Why the last host operation failed, told on standard error in English.
#include <unistd.h>

#include <cstring>
#include <string>

#include "host.h"

namespace {

std::string& LastReason() {
  static std::string reason;
  return reason;
}

}  // namespace

void HostForgetReason() { LastReason().clear(); }

void HostNoteFailure(const std::string& what, int err) {
  LastReason() = "lombarix: " + what + ": " + std::strerror(err) + "\n";
}

void HostNoteReason(const std::string& what, const char* why) {
  LastReason() = "lombarix: " + what + ": " + why + "\n";
}

void HostNoteAbout(const std::string& dos, const char* why) {
  std::string host;
  if (!HostMapPath(dos, host)) return;  // the unmapped drive is the reason, noted already
  HostNoteReason(host, why);
}

void HostNoteUnmappedDrive(char letter) {
  std::string l(1, letter);
  LastReason() = "lombarix: drive " + l + ": is not mapped; set LOMBARIX_DRIVE_" + l + " to the folder that holds it\n";
}

// Writes the reason once and forgets it, so that a later message does not
// repeat a reason that belonged to an earlier failure.
void ConsoleReason() {
  std::string& r = LastReason();
  std::size_t done = 0;
  while (done < r.size()) {
    ssize_t n = write(STDERR_FILENO, r.data() + done, r.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  r.clear();
}
