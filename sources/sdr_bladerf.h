// bladeRF source: signed 16-bit I/Q (Q11) from a first-generation bladeRF
// through libbladeRF's metadata stream; device timestamps stamp the buffers
// and every discontinuity starts a new buffer.
#pragma once

#include "option_table.h"

// The source's options: its help lines, parsing and ranges.
extern const struct option_table bladeRFOptions;

// Puts the source's settings to their defaults (no device access).
void bladeRFInitConfig(void);
// Prints the source's options on standard output.
void bladeRFShowHelp(void);
// Takes argv[*jptr] when it is --bladerf-fpga, --bladerf-decimation or
// --bladerf-bandwidth followed by a value (advancing *jptr over it); false
// otherwise, *jptr untouched.
bool bladeRFHandleOption(int argc, char **argv, int *jptr);
// Opens, loads the FPGA, configures and calibrates the device and sets up the
// converter. False, with the reason on standard error and the device closed,
// when any step fails. True at once when a device is already open.
bool bladeRFOpen(void);
// Streams until Modes.exit, a stream error or five time-outs in a row.
// True when it ended on Modes.exit (or had no device); false, after the
// library's message, when streaming failed.
bool bladeRFRun(void);
// Releases what Open acquired; safe after a failed Open and when repeated.
void bladeRFClose(void);
