// End-to-end helpers shared by the bladeRF, LimeSDR and SoapySDR source
// tests: a synthesized recording holding one extended squitter, and a drain
// of the FIFO through the Mode S demodulator that collects what it decodes.
#pragma once

#include <cstdint>
#include <vector>

#include "sdr.h"

struct radio_e2e_recording {
    std::vector<int16_t> iq;  // interleaved I, Q
    uint8_t msg[14];          // the reply it carries
    int bits;
    uint32_t addr;
};

// n samples of low noise with one DF17 identification reply from addr whose
// preamble starts at start_sample, quantised as fmt (INPUT_SC16 or
// INPUT_SC16Q11) at the given level (dB of full scale).
radio_e2e_recording radio_e2e_make(input_format_t fmt, size_t n, double start_sample, uint32_t addr,
                                   double level_dbfs = -12.0);

// A buffer as the source handed it over, fields copied before release.
struct radio_e2e_buffer {
    unsigned validLength, overlap, flags, dropped;
    uint64_t sampleTimestamp;  // as the source stamped it (first new sample)
    uint64_t sysTimestamp;
    double mean_level, mean_power;
};

// Takes every queued buffer off the FIFO, records it, optionally runs the
// Mode S demodulator on it, and releases it. Decoded messages' addresses and
// DFs go to addrs/dfs when given.
std::vector<radio_e2e_buffer> radio_e2e_drain(bool demodulate, std::vector<uint32_t> *addrs = nullptr,
                                              std::vector<int> *dfs = nullptr);

// Resets the receiver state for a source test: defaults, 2.4 MS/s,
// 1090 MHz, kernels bound, a fresh FIFO of `buffers` buffers.
void radio_e2e_setup(unsigned buffers = 16, unsigned samples = 131072, unsigned overlap = 320);
void radio_e2e_teardown(void);
