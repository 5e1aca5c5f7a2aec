// Test-only harness of the source tests: the receiver state a source
// delivers into, the buffers it queued read back as the source stamped them
// (optionally run through the Mode S demodulator, collecting what it
// decodes), and recordings that carry synthesized Mode S replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdr.h"

// A buffer as the source handed it over, copied before release.
struct source_buffer {
    unsigned validLength, overlap, totalLength, flags, dropped;
    uint64_t sampleTimestamp;  // as the source stamped it (first new sample)
    uint64_t sysTimestamp;
    double mean_level, mean_power;
    std::vector<uint16_t> samples;  // the new samples
};

// A message the demodulator accepted.
struct source_message {
    int msgtype;
    uint32_t addr;
    uint8_t msg[14];
    uint64_t timestampMsg;  // 12 MHz ticks
};

// Resets the receiver for a source test: defaults, 2.4 MS/s, 1090 MHz,
// kernels bound, address filter cleared, a fresh FIFO of this geometry.
void source_setup(unsigned buffers = 16, unsigned samples = 131072, unsigned overlap = 320);
// Drains and frees the FIFO.
void source_teardown(void);

// A copy of one buffer taken from the FIFO.
struct source_buffer source_capture(struct mag_buf *buf);
// Every buffer queued in the FIFO, in order, each released after copying;
// with demodulate, each is run through the Mode S demodulator first and what
// it accepts goes to *messages (when given).
std::vector<source_buffer> source_drain(bool demodulate = false, std::vector<source_message> *messages = nullptr);

// n samples of light noise (fixed seed) carrying the Mode S reply msg (`bits`
// bits) at level dbfs (dB of full scale) for each preamble start in starts
// (sample periods from sample 0), quantised as fmt: 2 bytes a sample for
// INPUT_UC8, 4 (two int16) for INPUT_SC16 and INPUT_SC16Q11.
std::vector<uint8_t> source_replies(input_format_t fmt, size_t n, const std::vector<double> &starts, const uint8_t *msg,
                                    int bits, double dbfs, double noise_power = 1e-5, uint32_t seed = 1090);

// A 16-bit recording of one DF17 identification reply from addr.
struct source_recording {
    std::vector<int16_t> iq;  // interleaved I, Q
    uint8_t msg[14];          // the reply it carries
    int bits;
    uint32_t addr;
};
struct source_recording source_ident_recording(input_format_t fmt, size_t n, double start_sample, uint32_t addr,
                                               double level_dbfs = -12.0);

// The converter's output for the first `samples` UC8 pairs of `bytes`, from
// a fresh converter state.
std::vector<uint16_t> convertUc8(const std::vector<uint8_t> &bytes, size_t samples);
