// Model of a Mode S reply in 2.4 MHz magnitudes and the checks of a reading
// against its samples (see soft_model.h).
#include "soft_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

float preamble_correlation(const float *x, const preamble_template &t)
{
    float sum = 0;
    for (int k = 0; k < 20; ++k)
        sum += x[k];
    const float mean = sum / 20;
    float xx = 0, c = 0;
    for (int k = 0; k < 20; ++k) {
        const float d = x[k] - mean;
        xx += d * d;
        c += (t.t[k] - t.mean) * d;
    }
    return xx > 0 ? c / (t.norm * std::sqrt(xx)) : -1;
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
#if defined(__SSE2__)
    // The six in two vectors: the same IEEE operations (vector square roots
    // round as the scalar one does).
    const __m128 a = _mm_set1_ps(amp), floor2 = _mm_set1_ps(h.floor * h.floor), fifth = _mm_set1_ps(5);
    const __m128 top = _mm_set1_ps(full_scale);
    __m128 v[2] = {_mm_setr_ps(0, 1, 2, 3), _mm_setr_ps(4, 5, 0, 0)};
    for (__m128 &x : v) {
        x = _mm_div_ps(_mm_mul_ps(a, x), fifth);
        x = _mm_min_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), floor2)), top);  // v < top ? v : top
    }
    _mm_storeu_ps(e, v[0]);
    _mm_storel_pi((__m64 *)(e + 4), v[1]);
#else
    for (int c = 0; c < 6; ++c) {
        float v = amp * (float)c / 5;
        v = std::sqrt(v * v + h.floor * h.floor);
        e[c] = v < full_scale ? v : full_scale;
    }
#endif
}

namespace {

// The layouts of a bit starting 0..4 fifths into its first sample.
constexpr bit_layout layouts[5] = {make_layout(0), make_layout(1), make_layout(2), make_layout(3), make_layout(4)};

// Address/parity replies: their parity is the address.
bool address_parity(unsigned df)
{
    return df == 0 || df == 4 || df == 5 || df == 16 || df == 20 || df == 21;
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
    const bit_layout &l = layouts[x % 5];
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

// The distances (as bit_distance) of bit i read as 0 and as 1, each with
// the next bit's first half as fits better; the four sums in one pass.
void bit_value_distances(const uint16_t *m, unsigned j, const hypothesis &h, const float *e, int i,
                         unsigned prev_second, float d[2])
{
    const unsigned x = 5 * preamble_samples + 1 + h.f + 12 * (unsigned)i;
    const uint16_t *p = m + j + x / 5;
    const bit_layout &l = layouts[x % 5];
    float sum[2][2] = {};
    for (int k = 0; k < 4; ++k) {
        const unsigned w = l.cov[1][k] + l.cov[2][k];
        if (!w)
            continue;
        const unsigned base = prev_second ? l.cov[0][k] : 0;
        for (unsigned v = 0; v < 2; ++v) {
            const unsigned c = base + (v ? l.cov[1][k] : l.cov[2][k]);
            const float empty = (float)p[k] - e[c], full = (float)p[k] - e[c + l.cov[3][k]];
            sum[v][0] += empty * empty * (float)w;
            sum[v][1] += full * full * (float)w;
        }
    }
    for (unsigned v = 0; v < 2; ++v)
        d[v] = sum[v][1] < sum[v][0] ? sum[v][1] : sum[v][0];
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

// Squared distance of the samples of a reading from the model of its bits;
// with bound >= 0 it stops once the sum reaches bound (the terms are not
// negative, so the whole sum would not be below it either).
float reading_distance(const uint16_t *m, unsigned j, const hypothesis &h, const unsigned char *msg, int bits,
                       float bound)
{
    float e[6];
    pulse_model(h, e);
    float d = 0;
    unsigned prev_second = 0;
    for (int i = 0; i < bits; ++i) {
        const unsigned bit = bit_of(msg, i);
        const unsigned next = i + 1 < bits && bit_of(msg, i + 1);
        d += bit_distance(m, j, h, e, i, prev_second, bit, next);
        if (bound >= 0 && d >= bound)
            return d;
        prev_second = !bit;
    }
    return d;
}

// How far the samples speak against a correction: of the bits that differ
// between the reading as received and as corrected, the largest excess of
// the corrected value's distance over the received one's, in units of a
// clean bit's distance between the two (each value with the next bit's
// first half open, the previous bit as received).
float correction_against_samples(const uint16_t *m, unsigned j, const hypothesis &h, const unsigned char *received,
                                 const unsigned char *corrected, int bits)
{
    float e[6];
    pulse_model(h, e);
    const float clean = 12 * (e[5] - e[0]) * (e[5] - e[0]);
    float worst = 0;
    unsigned prev_second = 0;
    for (int i = 0; i < bits; ++i) {
        const unsigned bit = bit_of(received, i);
        if (bit_of(corrected, i) != bit) {
            float d[2];
            bit_value_distances(m, j, h, e, i, prev_second, d);
            const float against = clean > 0 ? (d[!bit] - d[bit]) / clean : 0;
            worst = against > worst ? against : worst;
        }
        prev_second = !bit;
    }
    return worst;
}

// The pulse level and noise floor of hypothesis h from the first `bits` bits
// of its reading: the mean of the samples their pulses cover whole, and of
// those no pulse touches (neither when none is), as the bits are read. Far
// steadier than the preamble's four pulses for a weak reply; a clipped
// reply keeps the preamble's estimate of its true level.
void level_from_bits(const uint16_t *m, unsigned j, hypothesis &h, const unsigned char *msg, int bits)
{
    float full = 0, empty = 0;
    int nfull = 0, nempty = 0;
    unsigned prev_second = 0;
    for (int i = 0; i < bits; ++i) {
        const unsigned x = 5 * preamble_samples + 1 + h.f + 12 * (unsigned)i;
        const uint16_t *p = m + j + x / 5;
        const bit_layout &l = layouts[x % 5];
        const unsigned bit = bit_of(msg, i);
        const unsigned next = i + 1 < bits && bit_of(msg, i + 1);
        for (int k = 0; k < 4; ++k) {
            if (!(l.cov[1][k] + l.cov[2][k]))
                continue;
            const unsigned c =
                (prev_second ? l.cov[0][k] : 0) + (bit ? l.cov[1][k] : l.cov[2][k]) + (next ? l.cov[3][k] : 0);
            if (c == 5) {
                full += p[k];
                ++nfull;
            } else if (c == 0 && l.cov[1][k] + l.cov[2][k] + l.cov[0][k] + l.cov[3][k] == 5) {
                empty += p[k];
                ++nempty;
            }
        }
        prev_second = !bit;
    }
    if (nfull && h.level <= clip_level)
        h.level = full / (float)nfull;
    if (nempty)
        h.floor = empty / (float)nempty;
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
// An address/parity reading from demodulate2400, over all its bits: noise
// read after a strong reply's end sits at 0.3 and above, 7 in 80,000 real
// ones above 15 dB of contrast (a busy sky) above 0.2.
constexpr float max_reading_misfit = 0.2f;
// A two-bit correction by the scorer (--nfix-crc 2) tries thousands of
// patterns blind, so a reading damaged in more bits now and then clears its
// parity with two flips of bits that were right. Its flipped bits then
// include one the samples clearly show as received: a real two-bit error
// flips bits the samples leave in doubt. Busy sky: of 7,000 real two-bit
// corrections, 79 speak against the samples by more than 0.5 of a clean
// bit and 21 by more than 0.7; the one wrong correction that passed the
// other tests, by 0.74.
constexpr float max_correction_against = 0.6f;
constexpr float max_code_misfit_ratio = 4;  // an all-call reply's code bits against its cleanest bits
constexpr float min_code_misfit = 0.02f;    // below this the code bits fit in any case

}  // namespace

void bit_confidences(const uint16_t *m, unsigned j, const hypothesis &h, const unsigned char *msg, int bits,
                     float *conf)
{
    float e[6];
    pulse_model(h, e);
    unsigned prev_second = 0;
    for (int i = 0; i < bits; ++i) {
        float d[2];
        bit_value_distances(m, j, h, e, i, prev_second, d);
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
    if (address_parity(df))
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

bool reading_plausible_at(const uint16_t *m, unsigned length, uint64_t start, const modesMessage &mm)
{
    const int bits = mm.msgbits;
    if (bits != MODES_SHORT_MSG_BITS && bits != MODES_LONG_MSG_BITS)
        return true;
    // What reading_plausible passes without a look at the samples: a
    // squitter read without correction.
    const unsigned df = mm.verbatim[0] >> 3;
    const bool ap = address_parity(df);
    if (!ap && mm.correctedbits == 0 && df != 11)
        return true;
    const uint64_t first = start >= 1 ? start - 1 : 0, last = start + 3;
    // The last sample read: the last bit's fourth from the latest start.
    if ((last + 5 * preamble_samples + 1 + 12 * (uint64_t)(bits - 1)) / 5 + 3 >= length)
        return true;
    static const struct shapes {
        preamble_template t[5];
        shapes() { make_preamble_templates(t); }
    } shape;
    // The start is chosen by the fit of the first 32 bits (DF and address).
    constexpr int choice_bits = 32;
    hypothesis best{};
    unsigned best_j = 0;
    bool heard = false;
    float best_d = -1;
    for (uint64_t s = first; s <= last; ++s) {
        const unsigned j = (unsigned)(s / 5);
        float x[20];
        for (int k = 0; k < 20; ++k)
            x[k] = (float)m[j + k];
        const preamble_template &t = shape.t[s % 5];
        const float rho = preamble_correlation(x, t);
        const float level = preamble_top(x, t), floor = preamble_floor(x);
        const bool taken = rho >= min_rho && preamble_evidence(rho, level, floor) >= min_evidence;
        if (heard && !taken)
            continue;  // a start whose preamble passes is already chosen
        const hypothesis h{(unsigned)(s % 5), rho, level > clip_level ? overdrive(x, t) : level, floor};
        // Only a distance below the best one counts once a start is chosen
        // in the same class.
        const float d = reading_distance(m, j, h, mm.verbatim, choice_bits, taken && !heard ? -1.0f : best_d);
        if ((taken && !heard) || (taken == heard && (best_d < 0 || d < best_d))) {
            heard = taken;
            best_d = d;
            best = h;
            best_j = j;
        }
    }
    hypothesis own = best;
    if (ap) {
        // The preamble test, with the contrast of the preamble's four
        // pulses or that of the reading's first half (steadier for a weak
        // reply; noise's readings have no contrast in their bits either).
        level_from_bits(m, best_j, own, mm.verbatim, bits / 2);
        if (!heard && !(own.rho >= min_rho && preamble_evidence(own.rho, own.level, own.floor) >= min_evidence))
            return false;
        // The search of demodulate2400 goes on in the last microseconds of
        // an accepted reply, where that reply's last pulses can pass for a
        // strong preamble of a reading whose bits are noise: they do not fit
        // the preamble's level at all.
        float misfit[MODES_LONG_MSG_BITS];
        bit_misfit(m, best_j, best, mm.verbatim, bits, misfit);
        if (mean_of(misfit, 0, bits) > max_reading_misfit)
            return false;
    }
    if (mm.correctedbits > 1 &&
        correction_against_samples(m, best_j, best, mm.verbatim, mm.msg, bits) > max_correction_against)
        return false;
    // The tests below take the level and floor from the first half of the
    // bits: an overlapping reply mostly covers a reading's tail, which they
    // look at. Measured on the sweeps: a few more weak replies kept than
    // with the preamble's level, none more false.
    // (An address/parity reading has them in own already.)
    if (ap)
        best = own;
    else
        level_from_bits(m, best_j, best, mm.verbatim, bits / 2);
    // Only the address/parity test reads the confidences.
    float conf[MODES_LONG_MSG_BITS];
    if (ap)
        bit_confidences(m, best_j, best, mm.verbatim, bits, conf);
    return reading_plausible(m, best_j, best, mm.verbatim, conf, mm, bits);
}

}  // namespace soft_model

// Clipped replies (see read_clipped).
namespace soft_model {
namespace {

// Positions in steps of an eighth of a fifth: 40 a sample.
constexpr int clip_step = 40;
constexpr int half_bit_steps = 48;             // 0.5 us
constexpr int data_steps = 768;                // bit 0 starts 8 us after the preamble
constexpr double pulse_rise = 0.08 * 2.4;      // samples
constexpr double pulse_fall = 0.10 * 2.4;      // after the nominal end
constexpr int cover_from = -clip_step + 1;     // a sample starting d steps after a pulse's start
constexpr int cover_to = half_bit_steps + 10;  // is touched by it for cover_from <= d < cover_to

// The integral of a pulse starting at 0 (samples) up to t: linear rise,
// flat top to 1.2, linear fall.
constexpr double pulse_integral(double t)
{
    constexpr double top_end = 1.2;
    if (t <= 0)
        return 0;
    const double r = t < pulse_rise ? t : pulse_rise;
    double acc = r * r / (2 * pulse_rise);
    if (t <= pulse_rise)
        return acc;
    acc += (t < top_end ? t : top_end) - pulse_rise;
    if (t <= top_end)
        return acc;
    const double f = (t < top_end + pulse_fall ? t : top_end + pulse_fall) - top_end;
    return acc + f - f * f / (2 * pulse_fall);
}

struct cover_table {
    float c[cover_to - cover_from];
};
constexpr cover_table make_cover_table()
{
    cover_table t{};
    for (int d = cover_from; d < cover_to; ++d)
        t.c[d - cover_from] =
            (float)(pulse_integral((d + clip_step) / (double)clip_step) - pulse_integral(d / (double)clip_step));
    return t;
}
constexpr cover_table pulse_cover = make_cover_table();

// How much of the sample starting d steps after a pulse's start it covers.
inline float cover_at(int d)
{
    return d >= cover_from && d < cover_to ? pulse_cover.c[d - cover_from] : 0.0f;
}

// A fit of a clipped reply: its start (steps from m[0]), the magnitude a
// sample wholly covered would have unclipped, the squared noise floor.
struct clip_fit {
    int start;
    float amp;
    float floor2;
};

inline float clipped_expect(float cover, const clip_fit &f)
{
    const float v = f.amp * cover, q = v * v + f.floor2;
    return q >= full_scale * full_scale ? full_scale : std::sqrt(q);
}

constexpr int preamble_steps[4] = {0, 96, 336, 432};  // 0, 1.0, 3.5, 4.5 us

// The data samples of a `bits` long reply and the half bits that touch
// each: first and last sample, and for sample k the half bits from
// first_half(k) on (at most three).
inline int first_data_sample(const clip_fit &f)
{
    return (f.start + data_steps) / clip_step;
}
inline int last_data_sample(const clip_fit &f, int bits)
{
    return (f.start + data_steps + 2 * half_bit_steps * bits + cover_to - half_bit_steps - 1) / clip_step;
}
inline int first_half(const clip_fit &f, int k)
{
    const int d = k * clip_step - f.start - data_steps - cover_to + 1;  // latest start that still touches it
    return d <= 0 ? 0 : (d + half_bit_steps - 1) / half_bit_steps;
}

// The samples' squared distances from the fit for each bit i under each
// value of bit i - 1 and of bit i: cost[i][2 * prev + bit], each sample
// counted with the last bit that touches it.
void branch_costs(const uint16_t *m, const clip_fit &f, int bits, float (*cost)[4], const uint8_t *erased = nullptr)
{
    for (int i = 0; i < bits; ++i)
        cost[i][0] = cost[i][1] = cost[i][2] = cost[i][3] = 0;
    const int first = first_data_sample(f), last = last_data_sample(f, bits);
    const int k0 = f.start / clip_step - 1;
    for (int k = first; k <= last; ++k) {
        if (erased && erased[k - k0])
            continue;
        const int at = k * clip_step - f.start - data_steps;
        float c[3];
        int half[3], n = 0;
        for (int h = first_half(f, k); h < 2 * bits && n < 3; ++h) {
            const int d = at - half_bit_steps * h;
            if (d < cover_from)
                break;
            const float v = cover_at(d);
            if (v > 0) {
                c[n] = v;
                half[n++] = h;
            }
        }
        if (!n)
            continue;
        const int owner = half[n - 1] / 2;
        for (unsigned pb = 0; pb < 4; ++pb) {
            float cv = 0;
            for (int q = 0; q < n; ++q) {
                const unsigned value = half[q] / 2 == owner ? pb & 1u : pb >> 1;
                // A 1 has its pulse in the first half, a 0 in the second.
                if (value == (half[q] % 2 == 0 ? 1u : 0u))
                    cv += c[q];
            }
            const float e = (float)m[k] - clipped_expect(cv, f);
            cost[owner][pb] += e * e;
        }
    }
}

// The best bits under the branch costs, each with its confidence: how much
// worse the best sequence with it the other way fits.
float best_bits(float (*cost)[4], int bits, uint8_t *bitv, float *conf)
{
    float fw[112][2], bw[112][2];
    fw[0][0] = cost[0][0];
    fw[0][1] = cost[0][1];
    for (int i = 1; i < bits; ++i)
        for (unsigned b = 0; b < 2; ++b)
            fw[i][b] = std::min(fw[i - 1][0] + cost[i][b], fw[i - 1][1] + cost[i][2 + b]);
    bw[bits - 1][0] = bw[bits - 1][1] = 0;
    for (int i = bits - 2; i >= 0; --i)
        for (unsigned b = 0; b < 2; ++b)
            bw[i][b] = std::min(cost[i + 1][2 * b] + bw[i + 1][0], cost[i + 1][2 * b + 1] + bw[i + 1][1]);
    for (int i = 0; i < bits; ++i) {
        const float zero = fw[i][0] + bw[i][0], one = fw[i][1] + bw[i][1];
        bitv[i] = one < zero;
        conf[i] = std::fabs(zero - one);
    }
    return std::min(fw[bits - 1][0], fw[bits - 1][1]);
}

// The coverage of the samples of a reading by its pulses, from the sample
// before the preamble: the preamble's alone (bits 0: up to the data) or
// with the bits as read. Returns how many.
int reading_cover(const clip_fit &f, const uint8_t *bitv, int bits, float *cov)
{
    const int k0 = f.start / clip_step - 1, last = bits ? last_data_sample(f, bits) : k0 + 19;
    for (int k = k0; k <= last; ++k) {
        const int at = k * clip_step - f.start;
        float c = 0;
        if (k <= k0 + 15)  // the preamble's last pulse ends in its sample 14
            for (int q : preamble_steps)
                c += cover_at(at - q);
        for (int h = bits ? first_half(f, k) : 2 * bits; h < 2 * bits; ++h) {
            const int d = at - data_steps - half_bit_steps * h;
            if (d < cover_from)
                break;
            if (bitv[h / 2] == (h % 2 == 0 ? 1 : 0))  // a 1 has its pulse in the first half
                c += cover_at(d);
        }
        cov[k - k0] = c;
    }
    return last - k0 + 1;
}

// The fit at start s with the level that fits the partly covered samples
// best (least squares over those neither near the floor nor near full
// scale; `amp` when there are none), and its squared distance from the
// samples.
float fit_level(const uint16_t *m, int s, const uint8_t *bitv, int bits, float floor, float amp, clip_fit *out)
{
    float cov[300];
    *out = clip_fit{s, amp, floor * floor};
    const uint16_t *x = m + s / clip_step - 1;
    const int n = reading_cover(*out, bitv, bits, cov);
    float xc = 0, cc = 0;
    for (int i = 0; i < n; ++i)
        if (x[i] > 4 * floor && x[i] < 0.9f * full_scale && cov[i] > 0.05f) {
            xc += (float)x[i] * cov[i];
            cc += cov[i] * cov[i];
        }
    if (cc > 0)
        out->amp = std::max(full_scale, xc / cc);
    float d = 0;
    for (int i = 0; i < n; ++i) {
        const float v = (float)x[i] - clipped_expect(cov[i], *out);
        d += v * v;
    }
    return d;
}

// The best fit of starts from `from` to `to` steps by `step` (of the
// preamble alone when bits is 0).
clip_fit fit_starts(const uint16_t *m, int from, int to, int step, const uint8_t *bitv, int bits, float floor,
                    float amp)
{
    clip_fit best{from, amp, floor * floor};
    float best_d = -1;
    for (int s = from; s <= to; s += step) {
        clip_fit f;
        const float d = fit_level(m, s, bitv, bits, floor, amp, &f);
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = f;
        }
    }
    return best;
}

// The fit of the preamble alone near `start` (fifths): starts within three
// fifths, then to a step.
clip_fit fit_preamble(const uint16_t *m, unsigned start, float floor, float level)
{
    const clip_fit coarse = fit_starts(m, 8 * (int)start - 24, 8 * (int)start + 24, 4, nullptr, 0, floor, level);
    return fit_starts(m, coarse.start - 3, coarse.start + 3, 1, nullptr, 0, floor, level);
}

// The fit refined on the samples of the bits as read: starts within a fifth.
clip_fit refine(const uint16_t *m, const clip_fit &f, const uint8_t *bitv, int bits, float floor)
{
    const clip_fit coarse = fit_starts(m, f.start - 8, f.start + 8, 2, bitv, bits, floor, f.amp);
    return fit_starts(m, coarse.start - 1, coarse.start + 1, 1, bitv, bits, floor, coarse.amp);
}

// A bit whose two values fit its samples within this many squared noise
// floors is open.
constexpr float open_conf = 8;
constexpr int max_open = 12;
// An address/parity reply's: each combination may make a known address, so
// a reading with confident errors passes with 16 times the chance of one
// read without any (which the receiver takes as it is).
constexpr int max_ap_open = 4;
// When the reading does not solve after the fit is refined, its samples
// that miss the fit of the bits as read by more than this are left out (a
// weaker reply's pulses in its gaps, mostly) and the bits read again: the
// bits they decided are then open.
constexpr float erase_level = 0.05f * full_scale * 0.05f * full_scale;

}  // namespace

namespace {

// The reading of bits bitv with confidences conf into out, its open bits
// (confidence under open_below) solved from the parity: every combination
// is tried (in Gray code order, one flip each), and exactly one must clear
// it, with a DF that fits the length (or, for an address/parity reply, make
// a known address). `coded`: an all-call reply whose code bits stay as read.
bool solve_open(const uint8_t *bitv, const float *conf, int bits, float open_below, bool coded, clipped_reading *out)
{
    memset(out->raw, 0, sizeof out->raw);
    for (int i = 0; i < bits; ++i)
        out->raw[i >> 3] |= (unsigned char)(bitv[i] << (7 - (i & 7)));
    memcpy(out->msg, out->raw, sizeof out->msg);
    const uint32_t checked = coded ? 0xFFFF80u : 0xFFFFFFu;
    // An address/parity reply's parity is its address: the combination
    // must make a known one, and no other combination may.
    // (Read so only when its DF bits are certain: an open one is solved as
    // a squitter's or an all-call reply's.)
    const bool ap =
        address_parity(out->raw[0] >> 3u) && std::min({conf[0], conf[1], conf[2], conf[3], conf[4]}) >= open_below;
    int open[max_open], n = 0;
    for (int i = 0; i < bits; ++i)
        if (conf[i] < open_below) {
            if (n == (ap ? max_ap_open : max_open) || (coded && i >= bits - 7))
                return false;
            open[n++] = i;
        }
    uint32_t col[max_open];
    for (int u = 0; u < n; ++u)
        col[u] = modesChecksumBitSyndrome(bits, open[u]) & checked;
    uint32_t syn = modesChecksum(out->raw, bits) & checked, pattern = 0, found = 0;
    int solutions = ap ? addressKnown(syn) != 0 : syn == 0;
    for (uint32_t g = 1; g < 1u << n && solutions < 2; ++g) {
        const int u = __builtin_ctz(g);
        syn ^= col[u];
        pattern ^= 1u << u;
        if (ap ? addressKnown(syn) != 0 : syn == 0) {
            ++solutions;
            found = pattern;
        }
    }
    if (solutions != 1)
        return false;
    out->solved = __builtin_popcount(found);
    for (int u = 0; u < n; ++u)
        if (found >> u & 1u)
            out->msg[open[u] >> 3] ^= (unsigned char)(0x80u >> (open[u] & 7));
    if (ap)
        return true;
    const unsigned sdf = out->msg[0] >> 3u;
    return bits == 112 ? sdf == 17 || sdf == 18 : sdf == 11;
}

}  // namespace

bool read_clipped(const uint16_t *m, unsigned start, float level, float floor, bool codes_quiet, clipped_reading *out)
{
    out->bits = 0;
    if (start < 2 * 5)
        return false;
    clip_fit f = fit_preamble(m, start, floor, level);
    uint8_t bitv[112];
    float cost[112][4];
    // The length from the short reading's first bit (DF 16 and up are
    // long), then the reading of that length. The DF's other bits may be
    // open: they are solved with the rest.
    branch_costs(m, f, 56, cost);
    best_bits(cost, 56, bitv, out->conf);
    const float open_below = open_conf * floor * floor;
    if (out->conf[0] < open_below)
        return false;
    const int bits = bitv[0] ? 112 : 56;
    out->bits = bits;
    // A DF read confidently two bits or more away from those read here (an
    // address/parity reply): nothing to solve.
    const unsigned df = (unsigned)(bitv[0] << 4 | bitv[1] << 3 | bitv[2] << 2 | bitv[3] << 1 | bitv[4]);
    if (!address_parity(df) &&
        std::min({__builtin_popcount(df ^ 11), __builtin_popcount(df ^ 17), __builtin_popcount(df ^ 18)}) >= 2 &&
        std::min({out->conf[1], out->conf[2], out->conf[3], out->conf[4]}) >= open_below)
        return false;
    if (bits == 112) {
        branch_costs(m, f, bits, cost);
        best_bits(cost, bits, bitv, out->conf);
    }
    // When that does not solve: again with the start and level fitted to
    // the samples of all the bits as read.
    const bool coded = bits == 56 && !codes_quiet;
    for (int pass = 0;; ++pass) {
        if (bitv[0] == (bits == 112) && out->conf[0] >= open_below &&
            solve_open(bitv, out->conf, bits, open_below, coded, out))
            return true;
        if (pass == 2)
            return false;
        if (pass == 0) {
            f = refine(m, f, bitv, bits, floor);
            branch_costs(m, f, bits, cost);
        } else {
            float cov[300];
            uint8_t erased[300];
            const int n = reading_cover(f, bitv, bits, cov);
            const uint16_t *x = m + f.start / clip_step - 1;
            for (int i = 0; i < n; ++i) {
                const float v = (float)x[i] - clipped_expect(cov[i], f);
                erased[i] = v * v > erase_level;
            }
            branch_costs(m, f, bits, cost, erased);
        }
        best_bits(cost, bits, bitv, out->conf);
    }
}

}  // namespace soft_model
