// The sample pipeline's interface to the rest of the receiver: the FIFO's
// consumer side, the gap-noise measurement and the process-wide state.
#pragma once

#include <cstdint>

#include "skyloom.h"

// Consumer side of the sample FIFO. The producer side (fifo_acquire,
// fifo_enqueue, fifo_drain) is declared in sdr.h.
//
// The FIFO owns a fixed pool of buffers allocated once by fifo_create. Every
// acquired buffer starts with `overlap` samples that repeat the last samples
// of the previously enqueued buffer, so a reply straddling two blocks is seen
// whole. fifo_dequeue hands buffers to the demodulation thread in enqueue
// order with sampleTimestamp moved back to data[0] (the first overlap
// sample), so that sampleTimestamp + 5*k is the true sample time of data[k].

// Default geometry: 131072 new samples per buffer behind a 289+ sample overlap.
#define FIFO_DEFAULT_BUFFERS 16
#define FIFO_DEFAULT_SAMPLES 131072
#define FIFO_DEFAULT_OVERLAP 320
// Free buffers that wake a producer waiting for one (pools of at least twice
// as many buffers; smaller pools wake it for every buffer).
#define FIFO_REFILL_BATCH 4

// Allocates `buffers` buffers of `overlap` + `samples` samples each. Returns
// false (with a message on stderr) when allocation fails or the geometry is
// invalid (no buffers, no room for new samples).
bool fifo_create(unsigned buffers, unsigned samples, unsigned overlap);
// Frees the pool. No buffer may be held by anyone.
void fifo_destroy(void);
// Next filled buffer in enqueue order, or null after timeout_ms (0: don't
// wait) or once the FIFO is halted and empty.
struct mag_buf *fifo_dequeue(uint32_t timeout_ms);
// Waits at most timeout_ms until a buffer is queued (without taking it);
// false when none is, also once the FIFO is halted or the input ended.
bool fifo_wait_queued(uint32_t timeout_ms);
// Returns a dequeued buffer to the free pool.
void fifo_release(struct mag_buf *buf);
// Stops the FIFO: fifo_acquire returns null, fifo_drain and fifo_dequeue
// return once nothing is queued. Buffers already queued stay dequeueable so
// nothing read is lost.
void fifo_halt(void);
// True once fifo_halt was called.
bool fifo_halted(void);
// True once nothing is queued and nothing more will be: halted, or the
// source said its input ended (fifo_end_of_input).
bool fifo_finished(void);
// Buffers enqueued since fifo_create; may be read from any thread.
uint64_t fifo_enqueued_count(void);
// Whether the producer sums each enqueued buffer's squares by blocks for
// fifo_sum_squares (default: on x86-64). Takes effect at fifo_create;
// returns the former setting.
bool fifo_measure_squares(bool on);
// The exact sum of squares of samples[0 .. length) into *sum, from the
// producer's block sums plus the edges, when the samples lie in a buffer of
// the pool that has them and span a whole block; false otherwise (nothing
// stored). For the thread holding the buffer.
bool fifo_sum_squares(const uint16_t *samples, unsigned length, uint64_t *sum);
// A hint: a gap will start at `gap` (the end of a message): fetch the block
// sum fifo_sum_squares will read first for it.
void fifo_prefetch_squares(const uint16_t *gap);

// Measurement side of adaptive gain: the power of the gaps between messages
// and the number of messages, so that --stats can report a noise floor. It
// measures only; nothing here changes the gain.

struct adaptive_measure {
    double gap_power_sum;  // sum of squared gap samples / 65535^2
    uint64_t gap_samples;  // samples in gap_power_sum
    uint64_t messages;     // messages seen
};

// The accumulated measurement since the last reset.
struct adaptive_measure adaptiveMeasurement(void);
// Mean gap power in dB of full scale into *dbfs; false (and *dbfs untouched)
// when no gap samples, or only silent ones, were seen.
bool adaptiveNoiseFloorDbfs(double *dbfs);
// Mean power per sample (fraction of full scale squared, the scale of
// signalLevel) of the gaps over about the last second, into *power; false
// before the first gap.
bool adaptiveRecentNoisePower(double *power);
// That recent gap power as a value, and the step a gap of `length` samples
// whose squares sum to `squares` takes it (the measurement's own step: a
// parallel decode foresees the value a buffer will see from its records).
struct adaptive_recent {
    double power;
    bool known;
};
struct adaptive_recent adaptiveRecent(void);
void adaptiveRecentStep(struct adaptive_recent *recent, unsigned length, uint64_t squares);
// Level of the gap chunks (32 gap samples each) below which `fraction` of
// them lie, in dBFS (0.25 dB resolution), counted since the last
// adaptiveGapFloorReset; *chunks gets their number. False when there are none.
// With fraction 0.5 this floor ignores the replies in the gaps. Demodulation
// thread only, like adaptive_update.
bool adaptiveGapFloorDbfs(double fraction, double *dbfs, uint64_t *chunks);
// The exact sum of squares of a gap's samples, as adaptive_update measures
// it (any thread); and adaptive_update of a gap with that sum already made
// (used when the gap floor is off; with it on the samples are read again).
uint64_t adaptiveSquares(const uint16_t *samples, unsigned length);
void adaptiveGapSquared(const uint16_t *samples, unsigned length, uint64_t squares);
// The histogram costs a logarithm per chunk: it is kept only while enabled
// (by the gain loop, before the demodulation thread starts).
void adaptiveGapFloorEnable(bool on);
void adaptiveGapFloorReset(void);
// Clears the measurement (start of a statistics period).
void adaptiveReset(void);

// Automatic gain: a control loop over a source's gain steps. The
// demodulation thread measures and decides (gainControlBuffer); a worker
// thread of its own applies each change, so the demodulation thread never
// waits on the device.
//
// Burst control: when more than `burst_share` of the samples of a window are
// strong (above -3 dBFS, where replies clip), step down by at least
// `burst_step_db` at once. Range control: otherwise keep the range from the
// gap floor to full scale within `range_target_db` +- `range_hysteresis_db`,
// one step of at least `range_step_db` at a time, no sooner than `range_interval_s` after the last change,
// only when the step brings the range nearer the target, never up within
// `burst_hold_s` of a burst step, and never up when the step would make the
// loudest replies strong. All times are signal time (samples / sample rate).

struct gain_ops {
    int (*getGain)(void);
    int (*getMaxGain)(void);
    double (*getGainDb)(int step);
    int (*setGain)(int step);  // the step now in effect; -1: no gain control
    const char *name;          // for messages
    bool top_step_is_agc;      // the highest step is the tuner's own AGC: never chosen
};

struct gain_control_config {
    double range_target_db;
    double range_hysteresis_db;
    double range_interval_s;
    double range_step_db;  // a range step changes the gain by at least this (when the ladder allows)
    double burst_window_s;
    double burst_share;
    double burst_step_db;
    double burst_hold_s;
    double settle_s;  // signal ignored after a change took effect
};

struct gain_control_stats {
    bool active;         // the last gainControlStart started the loop
    unsigned requested;  // changes asked of the worker
    unsigned changes;    // changes applied
    unsigned burst_down;
    unsigned range_up;
    unsigned range_down;
    unsigned failed;  // changes the source refused
    int step;         // step in effect
    double gain_db;   // its gain
};

// The defaults; range_target_db from Modes.adaptive_range_target (30 when 0).
struct gain_control_config gainControlDefaults(void);
// Starts the loop on an opened source (before the demodulation thread
// runs). False, with a message on stderr, when the source has no gain
// control (GetMaxGain below 1, or SetGain answers -1) or the worker cannot
// start; the gain then stays as it is.
bool gainControlStart(const struct gain_ops *ops, const struct gain_control_config *config);
// Demodulation thread, once per buffer after demodulation (it reads the
// gap floor the demodulator fed). Never blocks; allocates nothing.
void gainControlBuffer(const struct mag_buf *buf);
// Ends the worker (waits for a change in progress). Safe when not started.
void gainControlStop(void);
struct gain_control_stats gainControlStats(void);

// Processor time of the calling thread in seconds (0 where unknown).
double threadCpuSeconds(void);

// The receiver clock. mstime() (sdr.h) is the system time, except in a file
// decode, where it follows the sample clock: the time of the buffer being
// demodulated, counted from the start of the decode. Everything that ages
// state by mstime (the ICAO filter's generations) then gives the same result
// at any decoding speed, and the buffers' system times (the messages'
// sysTimestampMsg) are the start time plus the sample time.

// Switches mstime to the sample clock, starting at epoch_ms. Call before the
// threads start.
void receiverClockUseSamples(uint64_t epoch_ms);
// Back to the system clock (tests).
void receiverClockUseSystem(void);
// With the sample clock: moves it to the buffer's start and stamps the
// buffer's sysTimestamp from it. Demodulation thread, once per buffer, before
// demodulating it. Does nothing with the system clock.
void receiverClockTake(struct mag_buf *buf);
// Stamps the buffer's sysTimestamp as receiverClockTake will, without moving
// the clock (a parallel decode stamps buffers before their turn).
void receiverClockStamp(struct mag_buf *buf);

// Parallel decode of a recording (parallel.cpp): the buffers' Mode S
// demodulation runs on worker threads ahead of time, each against a private
// copy of the receiver state it reads (ICAO filter, interrogator codes, the
// skip carried from the previous buffer), recording what it asks and what it
// hands over. The demodulation thread takes the buffers in order and replays
// each record against the true state: when every answer agrees, the record's
// calls are made as recorded; from the first that does not, the buffer is
// demodulated again on the demodulation thread, the agreeing part answered
// from the record (so it is not delivered twice). The result is what one
// thread gives, message for message.
struct parallel_counts {
    uint64_t buffers;          // buffers merged
    uint64_t replayed;         // ... from a worker's record, in full
    uint64_t rerun_answer;     // ... demodulated again from a recorded answer that was wrong
    uint64_t rerun_skip;       // ... demodulated again: its run started from a wrong carried skip
    uint64_t in_order;         // ... demodulated on the demodulation thread in the first place
    uint64_t restarted;        // worker runs repeated for a changed carried skip
    uint64_t restarted_view;   // ... for addresses the runs before it taught meanwhile
    double worker_cpu_s;       // the workers' processor time (once stopped)
    double worker_poll_cpu_s;  // ... of it polling for work
    double merge_poll_cpu_s;   // the demodulation thread's, polling for a worker's run
    uint64_t modeac_replayed;  // Mode A/C detections taken from a worker's run
    uint64_t modeac_here;      // ... made on the demodulation thread
    uint64_t taken_over;       // late worker runs the demodulation thread did itself
};
// Starts `workers` threads for the demodulator (and its carry functions)
// and, unless null, the Mode A/C detector (demodulate2400ACFine: it runs on
// the workers too, and parallelMerge runs it on each merged buffer); up to
// `window` buffers may be in flight. False after a message.
bool parallelStart(unsigned workers, unsigned window, void (*demodulate)(struct mag_buf *), unsigned (*carry)(void),
                   void (*set_carry)(unsigned), void (*modeac)(struct mag_buf *));
// Demodulation thread: hands a dequeued buffer (in FIFO order) to the workers.
// At most `window` buffers between parallelSubmit and parallelMerge.
void parallelSubmit(struct mag_buf *buf);
// From now on a worker with nothing to do takes what `take` hands out (in
// input order; null when nothing is there) into the window itself, as does
// parallelTake. Null: only parallelSubmit fills it.
void parallelTakeFrom(struct mag_buf *(*take)(void));
// Demodulation thread: takes what parallelTakeFrom's input holds, up to the window.
void parallelTake(void);
// The buffers submitted and not yet merged.
unsigned parallelInFlight(void);
// Demodulation thread: the oldest submitted buffer's Mode S demodulation,
// with its effects on the receiver state made in order, `before` called on
// it first, then (with a detector) its Mode A/C detection; returns it.
// Returns null when it is not ready within about wait_ms, so that the
// caller can submit more. A buffer no worker has started yet is
// demodulated here, in order.
struct mag_buf *parallelMerge(void (*before)(struct mag_buf *), unsigned wait_ms);
// Demodulation thread: hands a merged buffer back to the FIFO (once a late
// worker run that the merge took over has returned from it).
void parallelRelease(struct mag_buf *buf);
// Demodulation thread: after a merged buffer's other work (the ICAO filter's
// expiry), lets the workers see the state it left.
void parallelPublish(void);
// Waits until every submitted buffer has a finished worker run, and a
// Mode A/C detection with a detector (tests: the merges then take the
// records, whatever the timing).
void parallelWaitRecords(void);
// Tells the workers to stop once they are idle, without waiting for them
// (at the end of the input: they exit while the outputs are flushed).
void parallelFinish(void);
// Stops and joins the workers (buffers still in flight are not merged).
void parallelStop(void);
struct parallel_counts parallelCounts(void);

// Receiver-side access to the global state.

// Puts every field of Modes to its default (called once at start-up, and by
// tests that need a clean state).
void modesInitDefaults(void);
