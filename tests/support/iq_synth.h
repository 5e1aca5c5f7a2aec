// Test-signal synthesis: complex baseband I/Q of Mode S and Mode A/C replies
// at any start time (continuous, not sample-aligned) and level, Gaussian
// noise, and quantisation into the three recording formats.
//
// Signals are built in a float scratch of interleaved I,Q pairs where an
// amplitude of 1.0 is full scale (the magnitude scale's 65536). Sample k
// stands for the mean of the continuous signal over [k, k+1) sample periods,
// so a pulse edge inside a sample gives that sample the covered fraction, as
// the demodulator's slicers assume. Every render call takes the absolute
// index of the scratch's first sample, so long recordings can be rendered in
// blocks: a reply straddling two blocks is drawn partly into each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdr.h"

// Deterministic random source for noise and phases (splitmix64).
struct iqsynth_rng {
    uint64_t state;
};

void iqsynth_seed(struct iqsynth_rng *rng, uint64_t seed);
uint64_t iqsynth_next(struct iqsynth_rng *rng);
// Uniform in [0, 1).
double iqsynth_uniform(struct iqsynth_rng *rng);
// Standard normal deviate.
double iqsynth_gaussian(struct iqsynth_rng *rng);

// Amplitude (fraction of full scale) for a level in dB relative to full scale.
double iqsynth_dbfs_to_amplitude(double dbfs);

// Start of a reply on the 12 MHz receive clock, from its start in samples.
double iqsynth_samples_to_ticks(double start_samples, double sample_rate);

// Adds a Mode S reply (8 us preamble, then `bits` (56 or 112) pulse-position
// bits of msg, most significant bit of msg[0] first) whose preamble begins at
// start_samples (sample periods since sample 0), with the given amplitude and
// carrier phase, into iq[0 .. 2n) holding samples first_sample ..
// first_sample + n - 1. Parts outside the block are skipped.
void iqsynth_add_modes(float *iq, uint64_t first_sample, size_t n, double sample_rate, double start_samples,
                       const uint8_t *msg, int bits, double amplitude, double phase_rad);

// Adds a Mode A/C reply for the 16-bit code (0xABCD octal digits in nibbles
// 14..12, 10..8, 6..4, 2..0; 0x0080 = SPI pulse) whose F1 pulse begins at
// start_samples. Same block convention as iqsynth_add_modes.
void iqsynth_add_modeac(float *iq, uint64_t first_sample, size_t n, double sample_rate, double start_samples,
                        unsigned code, double amplitude, double phase_rad);

// Samples one Mode S reply occupies from its preamble start (8 + bits us).
double iqsynth_modes_duration_samples(int bits, double sample_rate);

// Adds complex Gaussian noise of total power noise_power (fraction of full
// scale squared; I and Q each get half) to n samples.
void iqsynth_add_noise(float *iq, size_t n, double noise_power, struct iqsynth_rng *rng);

// Bytes one complex sample takes in a recording of format fmt (0 if unknown).
unsigned iqsynth_bytes_per_sample(input_format_t fmt);

// Quantises n samples into out (n * iqsynth_bytes_per_sample(fmt) bytes):
// UC8 as 127.4 + 128 x, SC16 as 32768 x, SC16Q11 as 2048 x, rounded to
// nearest and limited to each format's range. Returns false for an unknown
// format (nothing written).
bool iqsynth_quantize(const float *iq, size_t n, input_format_t fmt, void *out);

// Receiver-front-end model for yield measurements: pulses that rise and fall
// linearly (integrate-and-dump of a trapezoid), a carrier offset, and after
// the sum of all replies a DC offset and I/Q gain and phase imbalance.
struct iqsynth_model {
    double rise_us;       // 0 for the rectangular pulses above
    double fall_us;       // the fall starts at the pulse's nominal end
    double dc_i, dc_q;    // added to I and Q (fraction of full scale)
    double iq_gain;       // I gets (1 + g/2), Q (1 - g/2)
    double iq_phase_rad;  // Q leans this far towards I
};

// As iqsynth_add_modes, with the model's pulse shape and a carrier offset of
// carrier_hz (the phase turns over the reply).
void iqsynth_add_modes_shaped(float *iq, uint64_t first_sample, size_t n, double sample_rate, double start_samples,
                              const uint8_t *msg, int bits, double amplitude, double phase_rad, double carrier_hz,
                              const struct iqsynth_model *model);

// As iqsynth_add_modeac, with the model's pulse shape and a carrier offset.
void iqsynth_add_modeac_shaped(float *iq, uint64_t first_sample, size_t n, double sample_rate, double start_samples,
                               unsigned code, double amplitude, double phase_rad, double carrier_hz,
                               const struct iqsynth_model *model);

// Applies the model's DC offset and I/Q imbalance to n samples in place.
void iqsynth_apply_frontend(float *iq, size_t n, const struct iqsynth_model *model);
