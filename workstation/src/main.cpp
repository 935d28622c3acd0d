// Kestrion: the operator's program of the flashing station.
#include "Program.h"

int main(int argc, char** argv) { return ProgramEntry(argc, argv); }
