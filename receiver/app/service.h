// skyloom as a service: the configuration file given with --config, read
// before the command line (which overrides it), and the manual page made
// from the option tables.
#pragma once

#include <cstdio>

// Reads the file of the last --config FILE (if any), picks the source (the
// command line's --device-type or --ifile first, then the file's), and
// applies the file's options. Returns an exit status (2 after a message
// naming the file and line), or -1 to go on with the command line.
int configLoadAndSelectSource(int argc, char **argv);

// The manual page skyloom.1 (roff) from the option tables, on out.
void printManPage(FILE *out);
