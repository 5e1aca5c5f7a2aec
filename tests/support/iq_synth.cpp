// Test-signal synthesis: see iq_synth.h.
#include "iq_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Any seed works, zero included, and the same seed repeats the same sequence.
void iqsynth_seed(struct iqsynth_rng *rng, uint64_t seed)
{
    rng->state = seed;
}

// SplitMix64: the state is a plain counter stepped by an odd constant, and the shifts and
// multiplications scramble a copy of it. Unsigned wraparound is part of the algorithm.
uint64_t iqsynth_next(struct iqsynth_rng *rng)
{
    uint64_t z = (rng->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double iqsynth_uniform(struct iqsynth_rng *rng)
{
    // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The result
    // lies in [0, 1) and never reaches 1.
    return (double)(iqsynth_next(rng) >> 11) * (1.0 / 9007199254740992.0);
}

double iqsynth_gaussian(struct iqsynth_rng *rng)
{
    // Box-Muller; 1 - u keeps the logarithm's argument in (0, 1].
    double u1 = 1.0 - iqsynth_uniform(rng);
    // Each call uses two draws and drops the sine partner, so the generator's state is all there
    // is to carry between calls.
    double u2 = iqsynth_uniform(rng);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

double iqsynth_dbfs_to_amplitude(double dbfs)
{
    // Amplitude, not power: -20 dBFS gives 0.1 and 0 dBFS gives 1.
    return std::pow(10.0, dbfs / 20.0);
}

double iqsynth_samples_to_ticks(double start_samples, double sample_rate)
{
    // Ticks run at 12 MHz, so 2400 samples at 2.4 MHz become 12000 ticks.
    return start_samples * 12000000.0 / sample_rate;
}

namespace {

// Adds a rectangular pulse over [t0, t1) (absolute sample periods) with the
// complex amplitude (ai, aq): each sample gets the fraction of its period the
// pulse covers.
void add_pulse(float *iq, uint64_t first_sample, size_t n, double t0, double t1, double ai, double aq)
{
    if (t1 <= t0 || n == 0)
        return;
    double block_start = (double)first_sample;
    double block_end = block_start + (double)n;
    if (t1 <= block_start || t0 >= block_end)
        return;
    // Clipping to the block comes before the unsigned conversion, so a pulse that starts before
    // sample 0 does not convert a negative number.
    double lo = t0 > block_start ? t0 : block_start;
    double hi = t1 < block_end ? t1 : block_end;
    uint64_t k0 = (uint64_t)std::floor(lo);
    uint64_t k1 = (uint64_t)std::ceil(hi);
    for (uint64_t k = k0; k < k1; ++k) {
        if (k < first_sample || k - first_sample >= n)
            continue;
        double s = (double)k;
        double a = t0 > s ? t0 : s;
        double b = t1 < s + 1.0 ? t1 : s + 1.0;
        // A pulse over [2.3, 3.5) adds 0.7 of its amplitude to sample 2 and 0.5 to sample 3. This
        // is how fractional start times show up in the samples.
        double cover = b - a;
        if (cover <= 0)
            continue;
        size_t idx = (size_t)(k - first_sample);
        // Adding instead of assigning lets overlapping transmissions and noise mix in one buffer,
        // so the caller must initialise it.
        iq[2 * idx] += (float)(ai * cover);
        iq[2 * idx + 1] += (float)(aq * cover);
    }
}

}  // namespace

double iqsynth_modes_duration_samples(int bits, double sample_rate)
{
    // 8 us of preamble plus 1 us per bit: 112 bits at 2.4 MHz last 288 samples.
    return (8.0 + bits) * sample_rate / 1e6;
}

// start_samples counts from the start of the stream, not of the block, and may be fractional. A
// message crossing a block boundary is produced by calling again with the same start and the next
// first_sample; add_pulse drops whatever falls outside.
void iqsynth_add_modes(float *iq, uint64_t first_sample, size_t n, double sample_rate, double start_samples,
                       const uint8_t *msg, int bits, double amplitude, double phase_rad)
{
    const double us = sample_rate / 1e6;  // samples per microsecond
    const double ai = amplitude * std::cos(phase_rad);
    const double aq = amplitude * std::sin(phase_rad);
    // Preamble: four 0.5 us pulses at 0, 1.0, 3.5 and 4.5 us.
    static const double preamble_us[4] = {0.0, 1.0, 3.5, 4.5};
    for (double p : preamble_us)
        add_pulse(iq, first_sample, n, start_samples + p * us, start_samples + (p + 0.5) * us, ai, aq);
    // Data: bit i in [8 + i, 9 + i) us, pulse in the first half for a 1.
    for (int i = 0; i < bits; ++i) {
        // Message bits are taken most significant first within each byte.
        int bit = (msg[i >> 3] >> (7 - (i & 7))) & 1;
        double t = 8.0 + i + (bit ? 0.0 : 0.5);
        add_pulse(iq, first_sample, n, start_samples + t * us, start_samples + (t + 0.5) * us, ai, aq);
    }
}

void iqsynth_add_modeac(float *iq, uint64_t first_sample, size_t n, double sample_rate, double start_samples,
                        unsigned code, double amplitude, double phase_rad)
{
    const double us = sample_rate / 1e6;
    const double ai = amplitude * std::cos(phase_rad);
    const double aq = amplitude * std::sin(phase_rad);
    // Pulse slots every 1.45 us from F1: F1 C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4 F2, then
    // SPI three slots after F2. 0 marks the framing pulses, ~0u the unused X slot.
    static const unsigned slot_bits[15] = {0,      0x0010, 0x1000, 0x0020, 0x2000, 0x0040, 0x4000, ~0u,
                                           0x0100, 0x0001, 0x0200, 0x0002, 0x0400, 0x0004, 0};
    for (int s = 0; s < 15; ++s) {
        // The ~0u test must come before the mask, since ~0u would match any nonzero code.
        bool on = slot_bits[s] == 0 || (slot_bits[s] != ~0u && (code & slot_bits[s]));
        if (!on)
            continue;
        double t = s * 1.45;
        add_pulse(iq, first_sample, n, start_samples + t * us, start_samples + (t + 0.45) * us, ai, aq);
    }
    // SPI lies at 17 * 1.45 = 24.65 us, beyond the 15 slots of the table, so it is sent
    // separately.
    if (code & 0x0080) {
        double t = 17 * 1.45;
        add_pulse(iq, first_sample, n, start_samples + t * us, start_samples + (t + 0.45) * us, ai, aq);
    }
}

void iqsynth_add_noise(float *iq, size_t n, double noise_power, struct iqsynth_rng *rng)
{
    // Returning here draws nothing from rng, so zero noise leaves the random sequence where it
    // was.
    if (noise_power <= 0)
        return;
    double sigma = std::sqrt(noise_power / 2.0);
    for (size_t i = 0; i < 2 * n; ++i)
        iq[i] += (float)(sigma * iqsynth_gaussian(rng));
}

unsigned iqsynth_bytes_per_sample(input_format_t fmt)
{
    switch (fmt) {
    case INPUT_UC8:
        return 2;
    case INPUT_SC16:
    case INPUT_SC16Q11:
        return 4;
    }
    return 0;
}

namespace {

long quantize_one(double v, double lo, double hi)
{
    // Rounds in the current floating-point mode, by default ties to even. Clamping before the
    // integer conversion makes overdriven samples saturate instead of wrapping.
    double r = std::nearbyint(v);
    if (r < lo)
        r = lo;
    if (r > hi)
        r = hi;
    return (long)r;
}

}  // namespace

// out must have room for n * iqsynth_bytes_per_sample(fmt) bytes and, for the 16-bit formats,
// int16_t alignment. An unknown format returns false and writes nothing.
bool iqsynth_quantize(const float *iq, size_t n, input_format_t fmt, void *out)
{
    switch (fmt) {
    case INPUT_UC8: {
        uint8_t *o = static_cast<uint8_t *>(out);
        // Zero input lands on 127; +1.0 gives 255.4 and -1.0 gives -0.6, which end up as 255 and
        // 0.
        for (size_t i = 0; i < 2 * n; ++i)
            o[i] = (uint8_t)quantize_one(127.4 + 128.0 * iq[i], 0, 255);
        return true;
    }
    case INPUT_SC16:
    case INPUT_SC16Q11: {
        double scale = fmt == INPUT_SC16 ? 32768.0 : 2048.0;
        // The range is asymmetric as in two's complement: for INPUT_SC16Q11, +1.0 saturates at
        // 2047 while -1.0 is exactly -2048.
        double hi = scale - 1, lo = -scale;
        int16_t *o = static_cast<int16_t *>(out);
        for (size_t i = 0; i < 2 * n; ++i)
            o[i] = (int16_t)quantize_one(scale * iq[i], lo, hi);
        return true;
    }
    }
    return false;
}

namespace {

// Integral over [a, b] of a trapezoid pulse that rises linearly from 0 at t0
// to 1 at t0 + rise, stays at 1 until t1, and falls to 0 at t1 + fall.
double trapezoid_integral(double a, double b, double t0, double t1, double rise, double fall)
{
    // Antiderivative of the pulse, piecewise.
    auto F = [&](double t) {
        if (t <= t0)
            return 0.0;
        double acc = 0;
        double r_end = t0 + rise;
        // The check avoids dividing by zero for an instant edge. With both ramps zero the pulse is
        // a plain rectangle, as in add_pulse.
        if (rise > 0) {
            double x = std::min(t, r_end) - t0;
            acc += x * x / (2 * rise);
        }
        if (t <= r_end)
            return acc;
        // The flat part starts where the rise ends, so the formula relies on rise being no longer
        // than t1 - t0.
        acc += std::min(t, t1) - r_end;
        if (t <= t1)
            return acc;
        if (fall > 0) {
            double x = std::min(t, t1 + fall) - t1;
            acc += x - x * x / (2 * fall);
        }
        return acc;
    };
    // With t0 = 0, t1 = 1 and both ramps 0.2, the whole pulse integrates to 0.1 + 0.8 + 0.1 = 1.
    return F(b) - F(a);
}

// One shaped pulse over nominal [t0, t1) in samples; the carrier phase is
// taken at each sample's centre.
void add_shaped_pulse(float *iq, uint64_t first_sample, size_t n, double t0, double t1, double rise, double fall,
                      double amplitude, double phase0, double start, double rad_per_sample)
{
    // The falling edge lies after the nominal end, so the pulse reaches fall samples past t1.
    double end = t1 + fall;
    double block_start = (double)first_sample;
    if (end <= block_start || t0 >= block_start + (double)n)
        return;
    uint64_t k0 = (uint64_t)std::max(block_start, std::floor(t0));
    uint64_t k1 = (uint64_t)std::min(block_start + (double)n, std::ceil(end));
    for (uint64_t k = k0; k < k1; ++k) {
        double s = (double)k;
        double cover = trapezoid_integral(std::max(s, t0), std::min(s + 1, end), t0, t1, rise, fall);
        if (cover <= 0)
            continue;
        // Phase is counted from the start of the transmission, not of the pulse or block, so the
        // carrier stays continuous across pulses and block boundaries.
        double ph = phase0 + rad_per_sample * (s + 0.5 - start);
        size_t idx = (size_t)(k - first_sample);
        iq[2 * idx] += (float)(amplitude * cover * std::cos(ph));
        iq[2 * idx + 1] += (float)(amplitude * cover * std::sin(ph));
    }
}

}  // namespace

void iqsynth_add_modes_shaped(float *iq, uint64_t first_sample, size_t n, double sample_rate, double start_samples,
                              const uint8_t *msg, int bits, double amplitude, double phase_rad, double carrier_hz,
                              const struct iqsynth_model *model)
{
    const double us = sample_rate / 1e6;
    const double rise = model->rise_us * us, fall = model->fall_us * us;
    // Carrier advance in radians per sample: 600 kHz at 2.4 MHz is a quarter turn each.
    const double w = 2 * M_PI * carrier_hz / sample_rate;
    static const double preamble_us[4] = {0.0, 1.0, 3.5, 4.5};
    for (double p : preamble_us)
        add_shaped_pulse(iq, first_sample, n, start_samples + p * us, start_samples + (p + 0.5) * us, rise, fall,
                         amplitude, phase_rad, start_samples, w);
    for (int i = 0; i < bits; ++i) {
        int bit = (msg[i >> 3] >> (7 - (i & 7))) & 1;
        double t = 8.0 + i + (bit ? 0.0 : 0.5);
        add_shaped_pulse(iq, first_sample, n, start_samples + t * us, start_samples + (t + 0.5) * us, rise, fall,
                         amplitude, phase_rad, start_samples, w);
    }
}

void iqsynth_add_modeac_shaped(float *iq, uint64_t first_sample, size_t n, double sample_rate, double start_samples,
                               unsigned code, double amplitude, double phase_rad, double carrier_hz,
                               const struct iqsynth_model *model)
{
    const double us = sample_rate / 1e6;
    const double rise = model->rise_us * us, fall = model->fall_us * us;
    const double w = 2 * M_PI * carrier_hz / sample_rate;
    // Positions every 1.45 us from F1 with the code bit each carries (0:
    // framing, always sent; ~0u: X, never sent); SPI is position 17.
    static const unsigned position_bits[18] = {0,      0x0010, 0x1000, 0x0020, 0x2000, 0x0040, 0x4000, ~0u, 0x0100,
                                               0x0001, 0x0200, 0x0002, 0x0400, 0x0004, 0,      ~0u,    ~0u, 0x0080};
    for (int p = 0; p < 18; ++p) {
        // Positions 15 and 16 hold ~0u like X, which keeps them silent and lets SPI share this
        // loop at index 17.
        bool on = position_bits[p] == 0 ? p == 0 || p == 14 : position_bits[p] != ~0u && (code & position_bits[p]);
        if (!on)
            continue;
        double t = p * 1.45;
        add_shaped_pulse(iq, first_sample, n, start_samples + t * us, start_samples + (t + 0.45) * us, rise, fall,
                         amplitude, phase_rad, start_samples, w);
    }
}

// Works in place on the summed signal. Run it once per block, since each call applies the gain and
// adds the DC offset again.
void iqsynth_apply_frontend(float *iq, size_t n, const struct iqsynth_model *model)
{
    const double gi = 1 + model->iq_gain / 2, gq = 1 - model->iq_gain / 2;
    const double c = std::cos(model->iq_phase_rad), s = std::sin(model->iq_phase_rad);
    for (size_t k = 0; k < n; ++k) {
        // Both inputs are copied first because Q's result needs the original I, which the next
        // line overwrites.
        double i = iq[2 * k], q = iq[2 * k + 1];
        iq[2 * k] = (float)(gi * i + model->dc_i);
        iq[2 * k + 1] = (float)(gq * (q * c + i * s) + model->dc_q);
    }
}
