// Model of a Mode S reply in 2.4 MHz magnitudes and the checks of a reading
// against its samples (see soft_model.h).
#include "soft_model.h"

#include <cmath>

#include "decode.h"
#include "demod.h"

namespace soft_model {

void make_preamble_templates(preamble_template out[5])
{
    for (int f = 0; f < 5; ++f) {
        preamble_template &p = out[f];
        float sum = 0;
        for (int k = 0; k < 20; ++k) {
            p.t[k] = (float)preamble_coverage(f, k);
            sum += p.t[k];
        }
        p.mean = sum / 20;
        float ss = 0;
        for (float v : p.t)
            ss += (v - p.mean) * (v - p.mean);
        p.norm = std::sqrt(ss);
        p.tops = 0;
        for (unsigned k = 0; k < 20; ++k)
            if (p.t[k] >= 4)
                p.top[p.tops++] = k;
    }
}

float overdrive(const float *x, const preamble_template &t)
{
    float best = full_scale, best_err = -1;
    for (float a = 1.0f; a <= 8.0f; a *= 1.12f) {
        float err = 0;
        for (int k = 0; k < 20; ++k) {
            float e = a * full_scale * t.t[k] / 5;
            e = e < full_scale ? e : full_scale;
            err += (x[k] - e) * (x[k] - e);
        }
        if (best_err < 0 || err < best_err) {
            best_err = err;
            best = a * full_scale;
        }
    }
    return best;
}

void pulse_model(const hypothesis &h, float e[6])
{
    const float amp2 = h.level * h.level - h.floor * h.floor;
    const float amp = amp2 > 0 ? std::sqrt(amp2) : 0;
    for (int c = 0; c < 6; ++c) {
        float v = amp * (float)c / 5;
        v = std::sqrt(v * v + h.floor * h.floor);
        e[c] = v < full_scale ? v : full_scale;
    }
}

namespace {

unsigned bit_of(const unsigned char *msg, int i)
{
    return msg[i >> 3] >> (7 - (i & 7)) & 1u;
}

// Squared distance of the samples bit i touches from the model e of the
// previous bit's second half (prev_second), this bit and the next bit's
// first half (next), each sample weighted by how much of this bit it holds:
// the soft slicer's distance of one reading.
float bit_distance(const uint16_t *m, unsigned j, const hypothesis &h, const float *e, int i, unsigned prev_second,
                   unsigned bit, unsigned next)
{
    const unsigned x = 5 * preamble_samples + 1 + h.f + 12 * (unsigned)i;
    const uint16_t *p = m + j + x / 5;
    const bit_layout l = make_layout((int)(x % 5));
    float d = 0;
    for (int k = 0; k < 4; ++k) {
        const unsigned w = l.cov[1][k] + l.cov[2][k];
        if (!w)
            continue;
        const unsigned c =
            (prev_second ? l.cov[0][k] : 0) + (bit ? l.cov[1][k] : l.cov[2][k]) + (next ? l.cov[3][k] : 0);
        const float v = (float)p[k] - e[c];
        d += v * v * (float)w;
    }
    return d;
}

// Fit of each bit of a reading: the squared distance of the samples it
// touches from the model of the bits as read (previous, own and next bit's
// pulses), per fifth of a sample, in units of the pulse level squared. A
// reply alone leaves the noise and the model's small errors; a second reply
// overlapping it adds its pulses where the model has none.
void bit_misfit(const uint16_t *m, unsigned j, const hypothesis &h, const unsigned char *msg, int bits, float *out)
{
    float e[6];
    pulse_model(h, e);
    const float unit = h.level > 1 ? 1 / (12 * h.level * h.level) : 0;
    unsigned prev_second = 0;
    for (int i = 0; i < bits; ++i) {
        const unsigned bit = bit_of(msg, i);
        const unsigned next = i + 1 < bits && bit_of(msg, i + 1);
        out[i] = bit_distance(m, j, h, e, i, prev_second, bit, next) * unit;
        prev_second = !bit;
    }
}

float mean_of(const float *v, int from, int to)
{
    float sum = 0;
    for (int i = from; i < to; ++i)
        sum += v[i];
    return to > from ? sum / (float)(to - from) : 0;
}

// Interference on the tail of a reading: the worst mean misfit over the
// last 8 or more bits, in units of the pulse level squared. Noise alone
// leaves about its share of the level (0.01 at 20 dB of contrast); a second
// reply adds about half the square of its relative level where its pulses
// fall in empty halves (0.03 at a quarter of the level, 0.5 at the same).
// Corrected replies on a busy sky: 9 in 10 stay under 0.13.
float tail_interference(const float *misfit, int bits)
{
    float sum = 0, worst = 0;
    for (int i = bits - 1; i >= 0; --i) {
        sum += misfit[i];
        const int n = bits - i;
        if (n >= 8 && sum / (float)n > worst)
            worst = sum / (float)n;
    }
    return worst;
}

// Noise's readings of an address/parity reply are found at the lowest
// contrasts and carry many bits nearly as well explained either way; a real
// reply that decodes to a known address has all its bits right, and few
// weak. Bits whose confidence is under a fifth of a clean bit's are weak;
// at most a quarter of them may be (at most 15 % below 9 dB of preamble
// contrast, where noise's readings crowd). Measured on a busy sky: one real
// address/parity reply in 500 has more, and one noise reading in 900 fewer.
// Noise's readings never reach 15 dB of contrast, and clipped replies'
// bits are weak by this measure (their flat tops fit either way), so the
// test stops there.
bool address_parity_plausible(const hypothesis &h, const float *conf, int bits)
{
    if (h.level >= 5.62f * h.floor)  // 15 dB: noise's readings stay below
        return true;
    float e[6];
    pulse_model(h, e);
    const float clean = 12 * (e[5] - e[0]) * (e[5] - e[0]);
    int weak = 0;
    for (int i = 0; i < bits; ++i)
        weak += conf[i] < 0.2f * clean;
    const bool low_contrast = h.level < 2.818f * h.floor;  // 9 dB
    return (float)weak < (low_contrast ? 0.15f : 0.25f) * (float)bits;
}

constexpr float max_corrected_interference = 0.2f;  // a corrected reading's tail
constexpr float max_code_misfit_ratio = 4;          // an all-call reply's code bits against its cleanest bits
constexpr float min_code_misfit = 0.02f;            // below this the code bits fit in any case

}  // namespace

void bit_confidences(const uint16_t *m, unsigned j, const hypothesis &h, const unsigned char *msg, int bits,
                     float *conf)
{
    float e[6];
    pulse_model(h, e);
    unsigned prev_second = 0;
    for (int i = 0; i < bits; ++i) {
        float d[2];
        for (unsigned bit = 0; bit < 2; ++bit) {
            const float empty = bit_distance(m, j, h, e, i, prev_second, bit, 0);
            const float full = bit_distance(m, j, h, e, i, prev_second, bit, 1);
            d[bit] = full < empty ? full : empty;
        }
        conf[i] = std::fabs(d[0] - d[1]);
        prev_second = !bit_of(msg, i);
    }
}

// Checks of a reading against the samples it came from, for the kinds of
// reading that noise or an overlapping reply make: an address/parity reply
// (whose parity is the address, so any residue that is a known address
// passes), a corrected one, and an all-call reply's interrogator code.
bool reading_plausible(const uint16_t *m, unsigned j, const hypothesis &h, const unsigned char *msg, const float *conf,
                       const modesMessage &mm, int bits)
{
    const unsigned df = msg[0] >> 3;
    if (df == 0 || df == 4 || df == 5 || df == 16 || df == 20 || df == 21)
        return address_parity_plausible(h, conf, bits);
    const bool corrected = mm.correctedbits > 0;
    const bool coded = df == 11 && (mm.IID != 0 || interrogatorCodesActive(mm.timestampMsg));
    if (!corrected && !coded)
        return true;
    float misfit[MODES_LONG_MSG_BITS];
    bit_misfit(m, j, h, msg, bits, misfit);
    // A reply overlapping the tail of a corrected reading leaves many bits
    // wrong there, and one or two flips that happen to clear its parity make
    // an invented message; a real one-bit error needs no such interference.
    if (corrected && tail_interference(misfit, bits) > max_corrected_interference)
        return false;
    // The code bits of an all-call reply must fit about as well as the
    // best-fitting eight bits before them: an overlapping reply that changes
    // them turns code 0 into a radar's code, or the radar's code into 0.
    if (coded) {
        float cleanest = mean_of(misfit, 0, 8);
        for (int i = 8; i + 8 <= bits - 8; i += 8) {
            const float w = mean_of(misfit, i, i + 8);
            cleanest = w < cleanest ? w : cleanest;
        }
        const float code = mean_of(misfit, bits - 8, bits);
        if (code > min_code_misfit && code > max_code_misfit_ratio * cleanest)
            return false;
    }
    return true;
}

}  // namespace soft_model
