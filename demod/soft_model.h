// Model of a Mode S reply in 2.4 MHz magnitudes, in fifths of a sample
// (12 MHz ticks): the preamble's shape and level, the samples each bit
// touches, the expected magnitudes; and the checks of a reading against the
// samples it came from. The soft demodulator slices with this model and
// checks its readings with it; the receiver checks the standard
// demodulator's readings with the same tests (checkReadingAgainstSamples).
#pragma once

#include <cstdint>

#include "skyloom.h"

namespace soft_model {

constexpr unsigned preamble_samples = 19;  // data starts 19.2 samples after t0
constexpr float full_scale = 65535.0f;
constexpr float clip_level = 0.93f * full_scale;

// Bit i of a message, most significant bit first.
inline unsigned bit_of(const unsigned char *msg, int i)
{
    return msg[i >> 3] >> (7 - (i & 7)) & 1u;
}

constexpr unsigned overlap_fifths(int a0, int a1, int b0, int b1)
{
    int lo = a0 > b0 ? a0 : b0, hi = a1 < b1 ? a1 : b1;
    return hi > lo ? (unsigned)(hi - lo) : 0;
}

// Coverage in fifths of sample k by the preamble starting g fifths after
// sample 0 (g = 0..9): its four 0.5 us pulses at 0, 1.0, 3.5 and 4.5 us.
constexpr unsigned preamble_coverage(int g, int k)
{
    unsigned c = 0;
    for (int q : {0, 12, 42, 54})  // 0, 1.0, 3.5, 4.5 us in fifths of a sample
        c += overlap_fifths(g + q, g + q + 6, 5 * k, 5 * k + 5);
    return c;
}

// Preamble template: coverage, in fifths of a sample, of samples 0..19 by the
// four pulses for a start f fifths into sample 0.
struct preamble_template {
    float t[20];
    float mean, norm;  // mean of t, sqrt of sum (t - mean)^2
    unsigned top[20];  // samples covered by at least 4 fifths, ascending
    unsigned tops;     // how many
};

// The templates of the starts 0..4 fifths into sample 0.
void make_preamble_templates(preamble_template out[5]);

// Mean of the nine samples of a preamble window that no pulse touches at any
// start within its first sample (5-7, 13-18): the noise floor.
inline float preamble_floor(const float *x)
{
    return (x[5] + x[6] + x[7] + x[13] + x[14] + x[15] + x[16] + x[17] + x[18]) / 9;
}

// Pulse level of a preamble window: the mean of its best-covered samples
// (covered >= 4 fifths) over their coverage, robust to clipping; 0 without
// such samples.
inline float preamble_top(const float *x, const preamble_template &t)
{
    float top = 0;
    int n = 0;
    for (unsigned i = 0; i < t.tops; ++i) {
        const unsigned k = t.top[i];
        top += x[k] * 5 / t.t[k];
        ++n;
    }
    return n ? top / (float)n : 0;
}

// Normalised correlation of a preamble window x (20 samples) with template
// t; -1 when the window is flat.
float preamble_correlation(const float *x, const preamble_template &t);

// A preamble is taken when its normalised correlation with the template
// reaches min_rho and its evidence (correlation and contrast) min_evidence.
// Noise makes preambles of fair shape but little contrast; a weak real one
// has both (0.1 per unit of pulse level over the floor).
constexpr float min_evidence = 0.92f;
constexpr float min_rho = 0.60f;
inline float preamble_evidence(float rho, float level, float floor)
{
    return rho + 0.1f * level / (floor > 1 ? floor : 1);
}

// Pulse amplitude of a clipped preamble (flat tops at full scale): the level
// whose clipped model min(full scale, level x coverage) fits the samples
// best, from 1 to 8 times full scale.
float overdrive(const float *x, const preamble_template &t);

// A preamble hypothesis: start f fifths (0 to 9) after sample j; pulse level
// and noise floor in magnitude units.
struct hypothesis {
    unsigned f;
    float rho;
    float level;
    float floor;
};

// Per-bit sample layout: a bit starting r fifths into sample s0 touches
// samples s0 .. s0 + 3; cov[c][k] is how many fifths of sample s0 + k lie in
// part c: 0 previous bit's second half, 1 this bit's first half, 2 this bit's
// second half, 3 next bit's first half. Only sample 0 can hold part 0 (r
// fifths of it).
struct bit_layout {
    uint8_t cov[4][4];
};

constexpr bit_layout make_layout(int r)
{
    bit_layout l{};
    for (int k = 0; k < 4; ++k) {
        int s0 = 5 * k - r, s1 = s0 + 5;  // sample k in fifths from the bit start
        l.cov[0][k] = (uint8_t)overlap_fifths(s0, s1, -6, 0);
        l.cov[1][k] = (uint8_t)overlap_fifths(s0, s1, 0, 6);
        l.cov[2][k] = (uint8_t)overlap_fifths(s0, s1, 6, 12);
        l.cov[3][k] = (uint8_t)overlap_fifths(s0, s1, 12, 18);
    }
    return l;
}

// Expected magnitude e[c] of a sample with c fifths covered by pulses, for
// hypothesis h: the noise floor combined with the pulse level times
// coverage, limited at full scale.
void pulse_model(const hypothesis &h, float e[6]);

// Per-bit confidence of a reading (msg, bits long) of hypothesis h at j: how
// much better the bit as read explains the samples it touches than the
// other value, with the previous bit as read and the next bit's first half
// open; in the units of the soft slicer's confidences.
void bit_confidences(const uint16_t *m, unsigned j, const hypothesis &h, const unsigned char *msg, int bits,
                     float *conf);

// A reading the receiver would take (msg, bits long, with per-bit
// confidences conf, decoded into mm), checked against the samples of
// hypothesis h at j: false when it is likely made by noise or by an
// overlapping reply. Reads the samples up to j + h.f / 5 + 290.
bool reading_plausible(const uint16_t *m, unsigned j, const hypothesis &h, const unsigned char *msg, const float *conf,
                       const modesMessage &mm, int bits);

// A reading of another demodulator checked against the samples
// m[0 .. length - 1] of its buffer, as the soft demodulator checks its own:
// its preamble starts about `start` fifths of a sample after m[0] (bit 0 at
// start + 96). Of the starts from 1 fifth before to 3 after, the one whose
// model of the bits as received (mm.verbatim, mm.msgbits of them; the first
// 32 for this choice) fits the samples best, among those whose preamble the
// soft demodulator's preamble test takes when any does, is the hypothesis;
// its level and floor, measured on the first half of the bits, give the
// bits their confidences; then reading_plausible decides. Before that, the
// readings the soft demodulator never makes are refused: an address/parity
// reply (whose parity is the address, so noise can make one) without a
// preamble the test takes, with the contrast of either the preamble or the
// first half of the bits (the weak-bit test measures bits against the
// pulse level and says nothing where there are no pulses), or whose bits
// do not fit the preamble's level at all; and a two-bit correction that
// flips a bit the samples clearly show as received. True when the reading
// passes, and when its samples are not all in m (nothing to check it
// against).
bool reading_plausible_at(const uint16_t *m, unsigned length, uint64_t start, const modesMessage &mm);

// A clipped reply (its pulses well over full scale, I and Q clipped) read
// from its samples: nearly every sample a pulse touches reads full scale,
// and its bits show only where the pulses leave a sample partly empty. The
// amplitude those samples have is the pulse level times how much of them a
// pulse covers, so the bits are read with the pulses' shape (0.08 us rise,
// 0.10 us fall), a start to an eighth of a fifth and the level fitted to
// the samples, by the best sequence of bits (each sample depends on at most
// two bits). A bit whose two values give the same samples (its pulse and
// gap both clipped) is left open, and the open bits are solved from the
// parity: the solution must be the only one. When the reading does not
// solve, it is made again with the start and level fitted to all its bits,
// then once more without the samples that miss its bits (another reply's
// pulses in its gaps), whose bits are then open.
struct clipped_reading {
    int bits;               // 56 or 112
    unsigned char msg[14];  // as solved
    unsigned char raw[14];  // as read, open bits as the reading broke them
    float conf[112];        // per-bit confidence, in squared magnitude
    int solved;             // bits the parity changed
};

// Reads the clipped reply whose preamble starts within about 3 fifths of
// `start` (fifths of a sample from m[0]; its samples up to start / 5 + 300
// readable), level being the preamble's estimate of its pulse level and
// floor the noise floor. `codes_quiet`: an all-call reply's parity must
// clear whole (code 0), else its code bits are left as read. True with out
// set when the open bits (at most twelve) leave exactly one solution of the
// parity with DF 11, 17 or 18 fitting the length; or, for a reply whose
// parity is its address (its DF read with certainty), when at most four
// open bits leave exactly one combination whose parity is a known address.
// out->bits is set whenever the reading has a length. Allocates nothing.
bool read_clipped(const uint16_t *m, unsigned start, float level, float floor, bool codes_quiet, clipped_reading *out);

}  // namespace soft_model
