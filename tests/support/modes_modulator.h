// Test-only Mode S modulator: writes a reply's preamble and pulse-position
// bits into a 2.4 MHz magnitude buffer at any sub-sample offset, and builds
// mag_buf records around synthesized sample streams.
//
// Sample model: sample k integrates the signal over ticks [5k, 5k + 5) of the
// 12 MHz clock (one sample = 5 ticks, one Mode S bit = 12 ticks, one pulse =
// 6 ticks). A pulse of amplitude A adds A * (ticks of the pulse inside the
// sample) / 5 to the sample, saturating at 65535. This is the model the
// demodulator's slicers are matched to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "skyloom.h"

// Ticks from the start of the preamble to the first data bit (8 us).
#define MODES_PREAMBLE_TICKS 96

// Adds one pulse of `len_ticks` ticks starting `start_tick` ticks after
// buf[0]. Parts of the pulse past buf[n - 1] are dropped.
void modesAddPulse(uint16_t *buf, size_t n, uint64_t start_tick, unsigned len_ticks, double amplitude);

// Adds a Mode S reply whose preamble starts `start_tick` ticks after buf[0]:
// the four preamble pulses (0, 1.0, 3.5, 4.5 us) and, from 8 us on, `bits`
// data bits of msg, most significant bit of msg[0] first (1 = pulse in the
// first half of the bit). bits = 0 writes the preamble alone. Returns the
// index of the first sample after the reply.
size_t modesModulate(uint16_t *buf, size_t n, uint64_t start_tick, const uint8_t *msg, unsigned bits, double amplitude);

// Turns every sample into the magnitude of (sample + complex Gaussian noise
// with standard deviation sigma per component), from a fixed-seed generator:
// the same seed gives the same noise.
void modesAddNoise(uint16_t *buf, size_t n, double sigma, uint32_t seed);

// Noise-only samples: the magnitude of complex Gaussian noise of `sigma` per
// component (Rayleigh distributed).
void modesFillNoise(uint16_t *buf, size_t n, double sigma, uint32_t seed);

// A mag_buf with its own sample storage.
struct modes_test_buffer {
    std::vector<uint16_t> samples;
    struct mag_buf mag;
};

// Makes tb a buffer whose data are stream[start, start + mlen + overlap)
// (zeros past the end of the stream): mlen own samples then an overlap that
// the next buffer (start + mlen) begins with. sampleTimestamp = base_ticks +
// 5 * start (true time of data[0]), sysTimestamp = sys_ms; mean_level and
// mean_power are taken over the own samples on the 65536 full scale.
void modesTestBufferFromStream(modes_test_buffer &tb, const uint16_t *stream, size_t stream_len, size_t start,
                               unsigned mlen, unsigned overlap, unsigned flags = 0, uint64_t base_ticks = 0,
                               uint64_t sys_ms = 0);
