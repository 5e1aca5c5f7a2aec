// The sample-source contract: the operations every source implements, and
// what the receiver program provides to sources (FIFO, converter, clocks,
// the periodic monitor hook).
#pragma once

#include <cstdint>
#include <ctime>

#include "skyloom.h"

// ---------------------------------------------------------------------------
// Sample converter (receiver program)

typedef enum {
    INPUT_UC8 = 0,      // interleaved unsigned 8-bit I/Q, 2 bytes a sample
    INPUT_SC16 = 1,     // interleaved signed 16-bit I/Q, 4 bytes a sample
    INPUT_SC16Q11 = 2,  // signed 16-bit I/Q in Q11 scaling, 4 bytes a sample
} input_format_t;

struct converter_state;

// Converts n complex samples at in into n magnitudes at out and stores the
// block's mean level and mean power (fractions of full scale).
typedef void (*iq_convert_fn)(void *in, uint16_t *out, unsigned n, struct converter_state *state, double *mean_level,
                              double *mean_power);

// Returns the converter for format, or null for an unknown format; *state
// receives an owned state to release with cleanup_converter.
iq_convert_fn init_converter(input_format_t format, double sample_rate, int dc_filter, struct converter_state **state);
void cleanup_converter(struct converter_state *state);

// ---------------------------------------------------------------------------
// Sample FIFO (receiver program)

// An empty buffer whose first `overlap` samples repeat the end of the previous
// buffer, or null when none came free within timeout_ms (0: never wait).
struct mag_buf *fifo_acquire(uint32_t timeout_ms);
// Hands a filled buffer to the demodulation thread. Exactly once per acquire.
void fifo_enqueue(struct mag_buf *buf);
// Returns once every enqueued buffer has been consumed (or the FIFO halted).
void fifo_drain(void);

// ---------------------------------------------------------------------------
// Clocks (receiver program)

uint64_t mstime(void);                         // system time, ms
void normalize_timespec(struct timespec *ts);  // carry tv_nsec >= 1e9 into tv_sec

// ---------------------------------------------------------------------------
// Null source: the dispatcher's whole operation set for a program that reads
// no samples; also the `none` device type of skyloom.

void sdrInitConfig(void);
void sdrShowHelp(void);
bool sdrHandleOption(int argc, char **argv, int *jptr);
bool sdrOpen(void);
void sdrRun(void);
void sdrStop(void);
void sdrClose(void);
int sdrGetGain(void);
int sdrGetMaxGain(void);
double sdrGetGainDb(int step);
int sdrSetGain(int step);
// Periodic hook, called by sources once per block on the delivering thread.
void sdrMonitor(void);
// Adds the reader thread's CPU time to *addTo (the null source adds nothing).
void sdrUpdateCPUTime(struct timespec *addTo);
