// Test-only synthesis of Mode A/C replies as 2.4 MHz magnitude samples.
//
// Pulses are rectangles of the reply's nominal shape (0.45 us on a 1.45 us
// grid) integrated over each sample, laid on the in-phase component so that
// overlapping replies and complex noise add as they would on the air; the
// magnitude is taken at render time.
#pragma once

#include <cstdint>
#include <vector>

#include "skyloom.h"

struct modeac_synth {
    std::vector<float> i, q;  // amplitude in magnitude units (65536 = full scale)
};

// A buffer of `samples` samples at 2.4 MHz, all zero.
modeac_synth modeacSynthCreate(unsigned samples);

// Adds one rectangular pulse of `amplitude` from `start_us` lasting `width_us`.
void modeacSynthPulse(modeac_synth &s, double start_us, double width_us, double amplitude);

// Adds the pulses of a Mode A/C reply whose first framing pulse begins at
// `f1_us`: F1, the code pulses set in the 16-bit hex-layout `code`
// (0 A4 A2 A1 0 B4 B2 B1 SPI C4 C2 C1 0 D4 D2 D1), F2 20.3 us after F1, and
// SPI 4.35 us after F2 when bit 0x0080 is set.
void modeacSynthReply(modeac_synth &s, double f1_us, unsigned code, double amplitude);

// Adds complex Gaussian noise with per-component standard deviation `sigma`.
void modeacSynthNoise(modeac_synth &s, double sigma, uint32_t seed);

// Magnitudes (clamped to 65535).
std::vector<uint16_t> modeacSynthRender(const modeac_synth &s);

// A mag_buf over `storage` (overlap samples first, then own samples) with
// mean_level / mean_power computed from the own samples, the way the
// converter reports them.
struct mag_buf modeacSynthBuffer(std::vector<uint16_t> &storage, unsigned overlap, uint64_t sample_timestamp);
