// The check of the library: lombarix --check [<settings folder>].
#pragma once

// Reads the library as a run of mode 1 reads it, writing nothing, and
// reports on it; argv[1] is "--check". Ends the process: 0 when nothing
// needs attention, 1 when something does, 2 when the library cannot be
// read; more than one argument after "--check" is a usage error (1).
[[noreturn]] void LibraryCheck(int argc, char** argv);
