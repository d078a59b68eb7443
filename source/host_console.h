// Inside the host layer: what the console (host_console.cpp) offers the run
// (host_replace.cpp), which holds the output back while its new files wait
// for their commit. The console calls nothing of the run.
#pragma once

#include <cstddef>
#include <string>

// The run's output held back: ConsoleHold starts holding standard output
// and standard error; ConsoleMark tells how much is held; ConsoleDropAfter
// drops what came after a mark; ConsoleRelease writes what is held, in
// order, and stops holding.
void ConsoleHold();
std::size_t ConsoleMark();
void ConsoleDropAfter(std::size_t mark);
void ConsoleRelease();

// Writes a line to standard error (held while the output is held).
void ConsoleWriteErr(const std::string& line);

// The reason's suffix (HostReasonSuffix) now.
std::string HostReasonSuffixText();
