// Entry point of lombarix.
#include "lombarix.h"

int main(int argc, char** argv) { return LombarixMain(argc, argv); }
