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

// Allocates `buffers` buffers of `overlap` + `samples` samples each. Returns
// false (with a message on stderr) when allocation fails or the geometry is
// invalid (no buffers, no room for new samples).
bool fifo_create(unsigned buffers, unsigned samples, unsigned overlap);
// Frees the pool. No buffer may be held by anyone.
void fifo_destroy(void);
// Next filled buffer in enqueue order, or null after timeout_ms (0: don't
// wait) or once the FIFO is halted and empty.
struct mag_buf *fifo_dequeue(uint32_t timeout_ms);
// Returns a dequeued buffer to the free pool.
void fifo_release(struct mag_buf *buf);
// Stops the FIFO: fifo_acquire returns null, fifo_drain and fifo_dequeue
// return once nothing is queued. Buffers already queued stay dequeueable so
// nothing read is lost.
void fifo_halt(void);
// True once fifo_halt was called.
bool fifo_halted(void);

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
// Clears the measurement (start of a statistics period).
void adaptiveReset(void);

// Receiver-side access to the global state.

// Puts every field of Modes to its default (called once at start-up, and by
// tests that need a clean state).
void modesInitDefaults(void);

