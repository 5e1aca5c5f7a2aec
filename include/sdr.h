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
// The source enqueues nothing more (its input ended, or it stops): the
// consumer ends once it has taken what is queued, without waiting for a halt.
void fifo_end_of_input(void);
// From now on the buffers carry raw storage for bytes_per_sample bytes a
// sample: delivery copies a block there and converts only its last
// `overlap` samples (the next buffer's overlap), the rest is converted by
// magbufConvert where the buffer is demodulated. For stateless converters
// only (no DC filter): the magnitudes and means are the same either way.
// Before the source runs; false after a message when there is no memory.
bool fifo_defer_conversion(unsigned bytes_per_sample);
// Converts what delivery left raw (nothing when it converted all), reading
// first what the source left in its file (raw_fd).
void magbufConvert(struct mag_buf *buf);
// A read of magbufConvert failed (after its message); the samples read as zeros.
bool magbufReadFailed(void);

// ---------------------------------------------------------------------------
// Block delivery (receiver program): the one path by which a source hands
// its samples over. The source owns one record; delivery_open sets up the
// converter, delivery_block acquires a buffer, stamps it, counts losses,
// converts and enqueues.

// "No device time": the block is stamped from the running sample counter.
constexpr double DELIVERY_NO_TIME = -1.0;

struct sample_delivery {
    iq_convert_fn convert;  // null until delivery_open succeeded
    struct converter_state *converter_state;
    double sample_rate;  // rate of the delivered samples: the time base
    unsigned bytes_per_sample;
    uint64_t sample_counter;  // samples received since delivery_start, lost ones included
    unsigned dropped;         // samples lost since the last delivered buffer
    bool gap;                 // a loss of unknown size since the last delivered buffer
};

// Sets up the converter for format at sample_rate (with Modes.dc_filter) and
// zeroes the counters. False (nothing held) when no converter can be made;
// the caller prints its own message.
bool delivery_open(struct sample_delivery *d, input_format_t format, double sample_rate);
// Releases the converter; safe on a record never opened (zeroed) and twice.
void delivery_close(struct sample_delivery *d);
// Zeroes the counters (start of streaming).
void delivery_start(struct sample_delivery *d);

// Delivers one block of n raw samples, lost samples before it first counted:
// takes a buffer with fifo_acquire(0) (never waits); when none is free the
// block is counted as lost and false returned. Otherwise the buffer gets
// flags and dropped from the losses since the last buffer, sampleTimestamp
// on the 12 MHz clock from device_time (a sample index at the delivery's
// rate) or, with DELIVERY_NO_TIME, from the running counter, sysTimestamp
// = now - the block's duration; as much of the block as fits behind the
// overlap is converted (the rest counts as lost), and the buffer is enqueued.
bool delivery_block(struct sample_delivery *d, void *samples, unsigned n, double device_time, unsigned lost);
// The same for a buffer the caller acquired itself (the file source, which
// waits for one), with the system time to stamp. Always enqueues. samples
// may be the buffer's own raw storage (read there directly).
void delivery_fill(struct sample_delivery *d, struct mag_buf *buf, void *samples, unsigned n, double device_time,
                   uint64_t sys_ms);
// A loss of unknown size before the next block (device overrun): the next
// buffer is flagged discontinuous.
void delivery_gap(struct sample_delivery *d);

// ---------------------------------------------------------------------------
// Gain request (receiver program): Modes.gain decoded once for every source.

enum gain_request_kind {
    GAIN_REQUEST_DB,   // a gain in dB
    GAIN_REQUEST_MAX,  // the device's highest gain (--gain max, the default)
    GAIN_REQUEST_AGC,  // the tuner's own automatic gain control (--gain agc)
};

// The codes of Modes.gain for the two requests without a figure.
constexpr float GAIN_CODE_MAX = 999999.0f;
constexpr float GAIN_CODE_AGC = -999999.0f;

struct gain_request {
    enum gain_request_kind kind;
    double db;  // GAIN_REQUEST_DB only
};

// What Modes.gain asks for.
struct gain_request gain_requested(void);
// The dB to apply on a device whose gains run from lo to hi: a dB request
// clamped into the range (saying so on standard error, as "<who>: gain %.1f
// dB is outside the range %.1f to %.1f dB; using %.1f dB"), hi for a
// maximum request. Not for GAIN_REQUEST_AGC (returns hi).
double gain_clamped_db(const char *who, struct gain_request request, double lo, double hi);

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
bool sdrRun(void);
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
