// File source: recorded I/Q samples from a file or standard input ("-"),
// converted and handed to the sample FIFO like any device source.
#pragma once

#include <cstdint>

#include "option_table.h"

// The source's options (--ifile, --iformat, --throttle).
extern const struct option_table ifileOptions;

// Puts the source's state to its defaults (no file, UC8, no pacing).
void ifileInitConfig(void);
// Prints the source's options on standard output.
void ifileShowHelp(void);
// Takes argv[*jptr] when it is one of --ifile PATH, --iformat TYPE, --throttle
// (advancing *jptr over a value). False for anything else, for a missing
// value, and for an unknown format (after a message on standard error).
bool ifileHandleOption(int argc, char **argv, int *jptr);
// Opens the input, allocates the read buffer and the converter. False, with
// the reason on standard error and nothing left held, when it cannot.
bool ifileOpen(void);
// Reads to the end of input (or until Modes.exit), delivering one buffer per
// block, pacing when asked, then waits for the FIFO to drain. False when a
// read failed (reported), else true.
bool ifileRun(void);
// Releases what Open acquired; never closes standard input; safe to repeat.
void ifileClose(void);

// True once --ifile named an input.
bool ifileHasInput(void);

// What the last Run saw, for the receiver's exit status and statistics.
// Complex samples delivered.
uint64_t ifileSamplesRead(void);
// True when a read failed (the input ended early on an error).
bool ifileReadFailed(void);
// Pacing (--throttle): the buffers handed over more than half a second
// behind the capture speed (a slower input or consumer), and by how much at
// most.
struct ifile_pacing {
    bool throttled;
    unsigned late_buffers;
    double most_behind_s;
};
struct ifile_pacing ifilePacing(void);
// Bytes of a trailing partial sample that were ignored (0 normally).
unsigned ifileTrailingBytes(void);
// Bytes a sample of the opened input takes (2 for UC8, 4 for the others).
unsigned ifileBytesPerSample(void);
