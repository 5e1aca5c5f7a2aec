// HackRF source: 8-bit signed I/Q from a HackRF through libhackrf, turned into
// unsigned offset bytes in place and delivered to the sample FIFO from
// libhackrf's receive thread. Tuned to 1090 MHz with its own rate and gains.
#pragma once

#include "option_table.h"

// The source's options: its help lines, parsing and ranges.
extern const struct option_table hackRFOptions;

// Puts the settings to their defaults (1090 MHz, 2.4 MS/s, LNA 32 dB, VGA
// 50 dB, amplifier and antenna power off, no correction). No device access.
void hackRFInitConfig(void);
// Prints the source's options on standard output.
void hackRFShowHelp(void);
// Takes argv[*jptr] when it is --lna-gain N, --vga-gain N, --ppm N,
// --samplerate N, --enable-amp or --enable-antenna-power (advancing *jptr over
// a value). False for anything else, for a missing value, and for a refused
// value (after a message on stderr); a refused value leaves the setting alone.
bool hackRFHandleOption(int argc, char **argv, int *jptr);
// Applies the ppm correction, opens the first HackRF and configures it, sets
// up the converter. False with the library's code on stderr when it cannot;
// the device is then closed, except after a converter failure (Close does it).
// True at once when already open.
bool hackRFOpen(void);
// Starts libhackrf's receive thread and polls it every 100 ms until
// streaming ends or Modes.exit is set. True when it ended on Modes.exit;
// false, after a message, when receiving could not start or stopped by
// itself (device gone) or there is no device.
bool hackRFRun(void);
// Closes the device, leaves libhackrf and releases the converter; safe after
// a failed Open and twice.
void hackRFClose(void);
