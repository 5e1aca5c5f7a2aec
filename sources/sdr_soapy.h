// SoapySDR source: complex 16-bit samples from any device the SoapySDR
// library drives, selected by the --device string, with a ladder of evenly
// spaced gain steps over the device's gain range.
#pragma once

#include "option_table.h"

// The source's options: its help lines, parsing and ranges.
extern const struct option_table soapyOptions;

// Puts the source's settings to their defaults (no device access).
void soapyInitConfig(void);
// Prints the source's options on standard output.
void soapyShowHelp(void);
// Takes argv[*jptr] when it is --channel, --antenna, --bandwidth or
// --gain-element followed by a value (advancing *jptr over it), or
// --enable-agc. False otherwise, *jptr untouched. Ends the process when
// storing a value runs out of memory.
bool soapyHandleOption(int argc, char **argv, int *jptr);
// Selects exactly one device, configures it, reports its settings and sets
// up a CS16 receive stream and the converter. False, with the reason on
// standard error and no stream or device left, when any step fails.
bool soapyOpen(void);
// Activates the stream and delivers blocks until Modes.exit or a read fails.
// True when it ended on Modes.exit (or had no device); false, after the
// library's message, when streaming failed.
bool soapyRun(void);
// Releases stream, device, converter and option copies; safe when repeated.
void soapyClose(void);
// The gain step in effect (as last passed to soapySetGain, or from Open).
int soapyGetGain(void);
// The highest gain step; -1 before a device's gain range is known.
int soapyGetMaxGain(void);
// The gain in dB of a step, limited to the device's range.
double soapyGetGainDb(int step);
// Applies a step's gain (limited to the range); returns the step as passed,
// or -1 when the device refuses it (the previous step stays in effect).
int soapySetGain(int step);
