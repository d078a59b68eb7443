// The registration of one user part in the suite's parts library: the
// command line (frontend.cpp).
#pragma once

// The command line: usage, settings directory, registration name, mode.
int LombarixMain(int argc, char** argv);
