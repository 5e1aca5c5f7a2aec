// LimeSDR source: signed 16-bit I/Q from a LimeSDR through LimeSuite, read
// in fixed blocks on the reader thread. The source's own messages and
// LimeSuite's pass through one log handler with a verbosity threshold.
#pragma once

#include "option_table.h"

// The source's options: its help lines, parsing and ranges.
extern const struct option_table limesdrOptions;

// Puts the settings to their defaults and routes LimeSuite's messages
// through limesdrLogHandler (no device access).
void limesdrInitConfig(void);
// Prints the source's options on standard output.
void limesdrShowHelp(void);
// Takes argv[*jptr] when it is one of the --limesdr-* options followed by a
// value (advancing *jptr over it). False otherwise, *jptr untouched, and
// for a --limesdr-serial too long to hold (after a message).
bool limesdrHandleOption(int argc, char **argv, int *jptr);
// Prints "limesdr: <msg>" when lvl is at most the verbosity: levels 0..2 on
// standard error, 3 and above on standard output.
void limesdrLogHandler(int lvl, const char *msg);
// Chooses, opens, tunes and calibrates the device and sets up the stream
// and converter. False, after a level-1 message, with stream and device
// released, when any step fails.
bool limesdrOpen(void);
// Reads and delivers blocks until Modes.exit or a receive error (or half a
// minute without samples). True when it ended on Modes.exit (or had no
// device); false, after the message, when streaming failed.
bool limesdrRun(void);
// Releases what Open acquired; safe after a failed Open and when repeated.
void limesdrClose(void);
