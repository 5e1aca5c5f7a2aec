// RTL-SDR source: 8-bit unsigned I/Q from an RTL2832-based receiver through
// librtlsdr, delivered to the sample FIFO one 131,072-sample transfer at a
// time. The only source with a Stop operation.
#pragma once

#include "option_table.h"

// The source's options: its help lines, parsing and ranges.
extern const struct option_table rtlsdrOptions;

// Zeroes the source's state (no device, no options). No device access.
void rtlsdrInitConfig(void);
// Prints the source's options on standard output.
void rtlsdrShowHelp(void);
// Takes argv[*jptr] when it is --enable-agc, --ppm N or --direct N (advancing
// *jptr over a value). False for anything else, for a missing value, and for
// a value that is not a whole decimal number (after a message on stderr).
bool rtlsdrHandleOption(int argc, char **argv, int *jptr);
// Selects the device by Modes.dev_name (index or serial), opens and tunes it,
// builds the gain ladder and applies the start step, sets up the converter and
// the bounce buffer. False, with the reason on stderr, when it cannot; what is
// still held then is released by rtlsdrClose. True at once when already open.
bool rtlsdrOpen(void);
// Streams inside librtlsdr's asynchronous reader until cancelled (Modes.exit
// or rtlsdrStop) or the device is lost. Returns at once with no device.
// True unless the stream ended by itself (device lost; message printed).
bool rtlsdrRun(void);
// Makes a running rtlsdrRun return; any thread; nothing without a device.
void rtlsdrStop(void);
// Releases all that Open acquired; safe after a failed Open and twice.
void rtlsdrClose(void);
// The gain step in effect (0 .. rtlsdrGetMaxGain()).
int rtlsdrGetGain(void);
// The highest gain step (tuner AGC), or -1 without gain control.
int rtlsdrGetMaxGain(void);
// Gain in dB of a step, the step clamped into the ladder; 0.0 without gains.
double rtlsdrGetGainDb(int step);
// Applies a step (clamped; the top step is tuner AGC) and returns the step in
// effect afterwards: the previous one when the device refuses, -1 without
// gain control. May be called from any thread while Run streams.
int rtlsdrSetGain(int step);
