// Mode S demodulator at 2.4 MHz with soft bit decisions ("soft"): hears
// weaker and clipped replies than demodulate2400.
//
//  1. Prefilter, every sample: four pulse groups against nine quiet samples
//     (integer sums, branch-free, vectorised).
//  2. Preamble: correlation with the preamble template at five sub-sample
//     offsets (fifths of a sample); the normalised correlation must be fair
//     and, with the pulse contrast over the floor, make enough evidence.
//     Works on flat clipped tops, where sample comparisons fail; a clipped
//     preamble's true level is estimated from its partly covered samples.
//     A quick test from exact integer sums turns away first the positions
//     that miss both thresholds by a margin (most of them, in noise); on
//     AVX2 processors eight positions at a time.
//  3. Bits: for the best three offsets, every bit is decided by which of its
//     two hypotheses (pulse in the first or second half) better explains the
//     samples it touches, with the previous bit's pulse known (decision
//     feedback), the next bit's open, and a model of each sample: noise
//     floor, pulse level times coverage, limited at full scale. The distance
//     between the two hypotheses is the bit's confidence.
//  4. Repair guided by confidence: when the parity fails, only the least
//     reliable bits are flipped (one or two of the sixteen weakest; twenty
//     with --nfix-crc 2), only when exactly one such pattern explains the
//     syndrome, never in the DF bits. Extended squitters and all-call replies
//     only: address/parity formats are never repaired (their parity is the
//     address). The scorer then ranks a repaired reading as a corrected one,
//     so a two-bit repair of an unknown address is never accepted.
//  5. The receiver's scorer and decoder decide, as for demodulate2400; the
//     best-scoring offset wins (the scorer's blind two-bit correction is not
//     taken).
//  6. The reading is checked against its samples where noise or an
//     overlapping reply make false ones: an address/parity reply must not
//     have many weak bits; a corrected reading must not have a second
//     reply's pulses over its tail; an all-call reply's code bits, while a
//     radar with a code is heard or when non-zero, must fit as well as its
//     other bits.
//  7. After an accepted reply, a weaker one whose preamble its last pulses
//     hide is looked for in its last 12 us (see tail_reply); failing that,
//     a weaker one that it overlaps deeply is read around its pulses
//     (soft_overlap.cpp). A refused reading whose pulses a reply of about
//     its level goes on past its end is read together with that one.
//
// The five offsets of a window and the four readings of a bit run side by
// side in float vector lanes, each lane doing the scalar IEEE arithmetic in
// the scalar order, so the results do not depend on the vector width.
//
// Tables filled by the first call; the carried skip and the recent readings
// per thread, as in demodulate2400. Nothing is allocated.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__x86_64__)
#include <immintrin.h>

#include "avx2_region.h"
#endif

#include "decode.h"
#include "demod.h"
#include "kiln.h"
#include "soft_lanes.h"
#include "soft_model.h"
#include "soft_overlap.h"

namespace {

using namespace soft_lanes::chosen;
using namespace soft_model;

constexpr unsigned lookahead = 292;  // samples read from a preamble at j
constexpr unsigned weak_max = 20;    // most weak bits a repair tries
constexpr int max_repair = 2;        // bits flipped by the repair

thread_local unsigned last_message_end;
const struct modesMessage zeroMessage = {};

// The preamble templates of the starts 0..4 fifths into sample 0.
preamble_template templates[5];

// t - mean of the five templates side by side, sample by sample: lanes 0-3
// offsets 0-3, the second vector's lane 0 offset 4 (the rest zero), so that
// the five correlations of a window run together.
f32x4 centred[20][2];

// For the quick test (no_preamble_here): the ten offsets g = 0..9 fifths
// from sample 0 side by side in three vectors (window 0's offsets f are
// g = f, window 1's are g = 5 + f; lanes 10 and 11 unused): coverage of
// sample k in fifths, the pulse level weights (5 / coverage / number of
// well-covered samples, on those samples), 5 x the norm of the centred
// template, exactly (the template's coverage sums to 24 fifths: mean 1.2).
constexpr int pulse_samples = 14;  // the pulses of every offset lie within samples 0..13
f32x4 cover[pulse_samples][3];
f32x4 level_weight[pulse_samples][3];
f32x4 norm5[3];

// Every offset's four pulses lie whole within samples 0..13: 24 fifths.
constexpr bool pulses_whole()
{
    for (int g = 0; g < 10; ++g) {
        unsigned sum = 0;
        for (int k = 0; k < pulse_samples; ++k)
            sum += preamble_coverage(g, k);
        if (sum != 24)
            return false;
    }
    return true;
}
static_assert(pulses_whole(), "the quick test's sums cover every pulse");

// Whether any offset of vector i (g = 4i..4i+3) has sample k covered (at
// least `least` fifths): the quick test leaves out the products that are
// zero in all four lanes.
constexpr bool lanes_cover(int i, int k, unsigned least)
{
    for (int g = 4 * i; g < 4 * i + 4 && g < 10; ++g)
        if (preamble_coverage(g, k) >= least)
            return true;
    return false;
}

// acc[i] += weight[k][i] * x[k] for the samples K... and the vectors i whose
// lanes cover sample k by at least Least fifths (the other products are zero).
template <unsigned Least, int K> inline void add_lanes(f32x4 *acc, const f32x4 (*weight)[3], const float *x)
{
    if constexpr (lanes_cover(0, K, Least))
        acc[0] += weight[K][0] * x[K];
    if constexpr (lanes_cover(1, K, Least))
        acc[1] += weight[K][1] * x[K];
    if constexpr (lanes_cover(2, K, Least))
        acc[2] += weight[K][2] * x[K];
}
template <unsigned Least, int... K>
inline void sum_lanes(f32x4 *acc, const f32x4 (*weight)[3], const float *x, std::integer_sequence<int, K...>)
{
    (add_lanes<Least, K>(acc, weight, x), ...);
}

// The quick test's coverage-weighted sums T_g of samples 0..13 for the
// offsets g = 0..9 (lanes as in cover; 10 and 11 zero), in integers: every
// partial sum of the float version is a whole number below 2^24, so both
// give the same values.
template <int G, int... K> inline uint32_t cover_sum(const uint16_t *p, std::integer_sequence<int, K...>)
{
    constexpr unsigned c[] = {preamble_coverage(G, K)...};  // at compile time: zeros fold away
    return (0u + ... + (c[K] * p[K]));
}
template <int... G> inline void cover_sums(f32x4 *t, const uint16_t *p, std::integer_sequence<int, G...>)
{
    const float v[12] = {(float)cover_sum<G>(p, std::make_integer_sequence<int, pulse_samples>{})..., 0, 0};
    for (int i = 0; i < 3; ++i)
        t[i] = f32x4{v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]};
}

void choose_slicer();  // the bit loop this processor runs (below)
#if defined(__x86_64__)
void fill_batched_tables();  // quick_avx2's tables, from those here
bool quick_batched;          // the quick test runs batched (AVX2; set by choose_slicer)
#endif

bool tables_ready;
void init_tables()
{
    make_preamble_templates(templates);
    choose_slicer();
    for (int k = 0; k < 20; ++k) {
        float v[8] = {};
        for (int f = 0; f < 5; ++f)
            v[f] = templates[f].t[k] - templates[f].mean;
        centred[k][0] = f32x4{v[0], v[1], v[2], v[3]};
        centred[k][1] = f32x4{v[4], 0, 0, 0};
    }
    float cv[pulse_samples][12] = {}, lv[pulse_samples][12] = {}, nv[12];
    for (int g = 0; g < 12; ++g) {
        nv[g] = 1;
        if (g >= 10)
            continue;
        double tt = 0;
        unsigned tops = 0;
        for (int k = 0; k < pulse_samples; ++k) {
            const unsigned c = preamble_coverage(g, k);
            cv[k][g] = (float)c;
            tt += (double)c * c;
            tops += c >= 4;
        }
        for (int k = 0; k < pulse_samples; ++k)
            if (cv[k][g] >= 4)
                lv[k][g] = (float)(5.0 / cv[k][g] / tops);
        nv[g] = (float)(5 * std::sqrt(tt - 24.0 * 24.0 / 20));
    }
    for (int k = 0; k < pulse_samples; ++k)
        for (int i = 0; i < 3; ++i) {
            cover[k][i] = f32x4{cv[k][4 * i], cv[k][4 * i + 1], cv[k][4 * i + 2], cv[k][4 * i + 3]};
            level_weight[k][i] = f32x4{lv[k][4 * i], lv[k][4 * i + 1], lv[k][4 * i + 2], lv[k][4 * i + 3]};
        }
    for (int i = 0; i < 3; ++i)
        norm5[i] = f32x4{nv[4 * i], nv[4 * i + 1], nv[4 * i + 2], nv[4 * i + 3]};
#if defined(__x86_64__)
    if (quick_batched)  // (built for AVX2: not run on processors without it)
        fill_batched_tables();
#endif
    tables_ready = true;
}

// Positions per prefilter call (as demodulate2400's: the call and the scan
// of the flags cost little per sample, little is wasted behind a message).
constexpr unsigned prefilter_block = 256;
// With the quick test batched (quick_avx2): more positions per call, so that
// its batches of eight are mostly full.
constexpr unsigned batched_block = 1024;
static_assert(batched_block % 64 == 0, "flags scanned 64 at a time");

// flags[k] nonzero when position k may start a preamble: each of the four
// pulse groups (samples 0-1, 2-4, 8-10, 11-12, which hold the pulses at any
// sub-sample offset) has a mean at least 1.25 times that of the nine samples
// that are quiet at every offset (5-7, 13-18). A kernel family (integer
// arithmetic, the same flags from every flavor, vector code where there is
// one); flags past n are cleared.
inline void prefilter(const uint16_t *p, unsigned n, uint8_t *flags, unsigned block = prefilter_block)
{
    kiln.prefilter_soft_u16(p, n, flags);
    for (unsigned k = n; k < block; ++k)
        flags[k] = 0;
}

constexpr unsigned max_hypotheses = 3;
// True when no offset of either window can pass preamble_hypotheses' tests:
// the same correlation and evidence from exact integer sums (correlation
// 5 x sum (t - 1.2) x = 5 T - 6 S, variance from the sum of squares) must
// miss both thresholds by 0.01. The float sums there differ from these by
// far less (about 1e-3 at worst) unless the window is nearly flat (variance
// below a millionth of the squared mean): then this says false and the full
// test decides. s0 is the sum of samples 0..19, q0 that of their squares.
bool no_preamble_here(const uint16_t *p, const float *x, uint32_t s0, uint64_t q0)
{
    const uint32_t s1 = s0 - p[0] + p[20];
    const uint64_t q1 = q0 - (uint32_t)p[0] * p[0] + (uint32_t)p[20] * p[20];
    const double v0 = (double)(20 * (int64_t)q0 - (int64_t)s0 * s0);  // 400 x variance
    const double v1 = (double)(20 * (int64_t)q1 - (int64_t)s1 * s1);
    if (v0 * 2e7 < (double)s0 * s0 || v1 * 2e7 < (double)s1 * s1)
        return false;
    // The pulses of every offset lie within samples 0..13.
    f32x4 t[3] = {}, l[3] = {};
#if defined(__arm__)
    // Without float vectors: the same sums in integers (exact either way).
    cover_sums(t, p, std::make_integer_sequence<int, 10>{});
#else
    sum_lanes<1>(t, cover, x, std::make_integer_sequence<int, pulse_samples>{});
#endif
    const float sd0 = (float)std::sqrt(v0 / 20), sd1 = (float)std::sqrt(v1 / 20);
    const float fs0 = (float)s0, fs1 = (float)s1;
    const f32x4 sv[3] = {{fs0, fs0, fs0, fs0}, {fs0, fs1, fs1, fs1}, {fs1, fs1, fs1, fs1}};
    const f32x4 sd[3] = {{sd0, sd0, sd0, sd0}, {sd0, sd1, sd1, sd1}, {sd1, sd1, sd1, sd1}};
    f32x4 rho[3];
    i32x4 fair = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        rho[i] = (5 * t[i] - 6 * sv[i]) / (norm5[i] * sd[i]);
        fair |= rho[i] >= min_rho - 0.01f;
    }
    if (!(fair[0] | fair[1] | fair[2] | fair[3]))
        return true;
    sum_lanes<4>(l, level_weight, x, std::make_integer_sequence<int, pulse_samples>{});
    const float q_0 = (x[5] + x[6] + x[7] + x[13] + x[14] + x[15] + x[16] + x[17] + x[18]) / 9;
    const float q_1 = (x[6] + x[7] + x[8] + x[14] + x[15] + x[16] + x[17] + x[18] + x[19]) / 9;
    const float qd0 = q_0 > 1 ? q_0 : 1, qd1 = q_1 > 1 ? q_1 : 1;
    const f32x4 qd[3] = {{qd0, qd0, qd0, qd0}, {qd0, qd1, qd1, qd1}, {qd1, qd1, qd1, qd1}};
    i32x4 pass = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i)
        pass |= (rho[i] >= min_rho - 0.01f) & (rho[i] + 0.1f * l[i] / qd[i] >= min_evidence - 0.01f);
    return !(pass[0] | pass[1] | pass[2] | pass[3]);
}

#if defined(__x86_64__)

// no_preamble_here for eight positions at once on AVX2 processors, one
// position per lane: every lane does the scalar test's operations in its
// order (the integer sums exact in floats and doubles, the same IEEE
// operations after them; no fused multiply-add), so each gives the scalar
// test's answer. Positions at[0..7] from p; bit i of the result is set when
// position at[i] is turned away.
SKYLOOM_AVX2_BEGIN
namespace quick_avx2 {
typedef float f32x8 __attribute__((vector_size(32)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

// Coverage-weighted sum T_g of samples 0..13 (products that are zero left
// out, as they add nothing to a sum of non-negative whole numbers).
template <int G, int... K> inline f32x8 cover_sum(const f32x8 *x, std::integer_sequence<int, K...>)
{
    f32x8 t = {};
    ((t = preamble_coverage(G, K) ? t + (float)preamble_coverage(G, K) * x[K] : t), ...);
    return t;
}
// The level's weighted sum of offset g in sample order, over the samples
// it covers by at least 4 fifths (elsewhere its weight is zero).
template <int G, int... K> inline f32x8 level_sum(const f32x8 *x, std::integer_sequence<int, K...>)
{
    f32x8 l = {};
    ((l = preamble_coverage(G, K) >= 4 ? l + level_weight[K][G / 4][G % 4] * x[K] : l), ...);
    return l;
}
inline f64x4 low_doubles(const f32x8 &v)
{
    return (f64x4)_mm256_cvtps_pd(_mm256_castps256_ps128((__m256)v));
}
inline f64x4 high_doubles(const f32x8 &v)
{
    return (f64x4)_mm256_cvtps_pd(_mm256_extractf128_ps((__m256)v, 1));
}
// (float)sqrt(v / 20) of eight variances in two halves.
inline f32x8 deviations(const f64x4 &lo, const f64x4 &hi)
{
    const __m128 a = _mm256_cvtpd_ps(_mm256_sqrt_pd((__m256d)(lo / 20))),
                 b = _mm256_cvtpd_ps(_mm256_sqrt_pd((__m256d)(hi / 20)));
    return (f32x8)_mm256_set_m128(b, a);
}
inline unsigned lane_mask(const i32x8 &m)
{
    return (unsigned)_mm256_movemask_ps((__m256)m);
}

// T_{G+1} from T_G: each pulse one fifth later gains the sample under its
// new last fifth and loses the one under its old first. Every partial sum is
// a whole number below 2^24, so this is exactly the direct sum. The change
// is summed on its own (one add per offset in the chain from T_0).
template <int G> inline f32x8 cover_next(const f32x8 &t, const f32x8 *x)
{
    return t + (((x[(G + 6) / 5] - x[G / 5]) + (x[(G + 18) / 5] - x[(G + 12) / 5])) +
                ((x[(G + 48) / 5] - x[(G + 42) / 5]) + (x[(G + 60) / 5] - x[(G + 54) / 5])));
}
// T_0 .. T_9 into t.
template <int... G> inline void offset_sums(const f32x8 *x, f32x8 *t, std::integer_sequence<int, G...>)
{
    t[0] = cover_sum<0>(x, std::make_integer_sequence<int, pulse_samples>{});
    ((t[G + 1] = cover_next<G>(t[G], x)), ...);
}
// The correlations of the ten offsets (rho[g]), and whether any lane has
// one that is fair.
template <int... G>
inline i32x8 correlations(const f32x8 *x, const f32x8 *s, const f32x8 *sd, f32x8 *rho, std::integer_sequence<int, G...>)
{
    f32x8 t[10];
    offset_sums(x, t, std::make_integer_sequence<int, 9>{});
    ((rho[G] = (5 * t[G] - 6 * s[G / 5]) / (norm5[G / 4][G % 4] * sd[G / 5])), ...);
    return (... | (rho[G] >= min_rho - 0.01f));
}
template <int... G>
inline i32x8 any_passes(const f32x8 *x, const f32x8 *rho, const f32x8 *qd, std::integer_sequence<int, G...>)
{
    return (... | ((rho[G] >= min_rho - 0.01f) &
                   (rho[G] + 0.1f * level_sum<G>(x, std::make_integer_sequence<int, pulse_samples>{}) / qd[G / 5] >=
                    min_evidence - 0.01f)));
}

// Unpacks of 16-, 32- or 64-bit units (low or high halves of each 128-bit lane).
template <int Bits, bool High> inline __m256i unpack(__m256i a, __m256i b)
{
    if constexpr (Bits == 16)
        return High ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b);
    else if constexpr (Bits == 32)
        return High ? _mm256_unpackhi_epi32(a, b) : _mm256_unpacklo_epi32(a, b);
    else
        return High ? _mm256_unpackhi_epi64(a, b) : _mm256_unpacklo_epi64(a, b);
}
// Transposes eight rows of eight 16-bit values in each 128-bit lane: row i
// value k becomes row k value i.
inline void transpose8(__m256i *r)
{
    __m256i a[8], b[8];
    for (int i = 0; i < 4; ++i) {  // values 0-3 and 4-7 of rows 2i and 2i + 1, interleaved
        a[2 * i] = unpack<16, false>(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = unpack<16, true>(r[2 * i], r[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h)  // rows 4h .. 4h + 3: values 0-1, 2-3, 4-5, 6-7
        for (int i = 0; i < 2; ++i) {
            b[4 * h + 2 * i] = unpack<32, false>(a[4 * h + i], a[4 * h + i + 2]);
            b[4 * h + 2 * i + 1] = unpack<32, true>(a[4 * h + i], a[4 * h + i + 2]);
        }
    for (int k = 0; k < 4; ++k) {  // values 2k and 2k + 1 of all rows
        r[2 * k] = unpack<64, false>(b[k], b[k + 4]);
        r[2 * k + 1] = unpack<64, true>(b[k], b[k + 4]);
    }
}

// Samples 0..20 of the eight positions as floats: x[k] lane i is p[at[i] + k].
inline void load_windows(const uint16_t *p, const unsigned *at, f32x8 *x)
{
    __m256i r[8], t[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm256_loadu_si256((const __m256i *)(p + at[i]));                            // samples 0..15
        t[i] = _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(p + at[i] + 16)));  // 16..23
    }
    transpose8(r);
    transpose8(t);
    for (int k = 0; k < 8; ++k) {
        x[k] = (f32x8)_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(r[k])));
        x[k + 8] = (f32x8)_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(r[k], 1)));
    }
    for (int k = 0; k < 5; ++k)
        x[k + 16] = (f32x8)_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(t[k])));
}

// The positions k < n (a multiple of 64) whose flags[k] is nonzero, in
// order, into at; returns how many.
unsigned flagged(const uint8_t *flags, unsigned n, unsigned *at)
{
    unsigned count = 0;
    const __m256i zero = _mm256_setzero_si256();
    for (unsigned w = 0; w < n; w += 64) {
        const __m256i lo = _mm256_loadu_si256((const __m256i *)(flags + w));
        const __m256i hi = _mm256_loadu_si256((const __m256i *)(flags + w + 32));
        uint64_t bits = ~((uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)) << 32 |
                          (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
        for (; bits; bits &= bits - 1)
            at[count++] = w + (unsigned)__builtin_ctzll(bits);
    }
    return count;
}

// preamble_hypotheses' five correlations of a window in lanes 0-4 and its
// sum of squared deviations in lane 5, each summed in sample order as the
// scalar sums are: the same values. centred8[k]: the centred templates'
// values at sample k in lanes 0-4 (lanes 5-7 unused).
f32x8 centred8[20];
f32x8 norms8;  // the templates' norms in lanes 0-4
void correlations(const float *xw, float mean, float *rho)
{
    // The deviations of the 20 samples, eight per vector operation (the same
    // subtraction each), then one broadcast from memory per sample.
    float d[24];
    const f32x8 mv = {mean, mean, mean, mean, mean, mean, mean, mean};
    for (int k = 0; k < 24; k += 8) {
        f32x8 v;
        memcpy(&v, xw + (k < 16 ? k : 12), sizeof v);  // samples 12..19 for the last
        v -= mv;
        memcpy(d + (k < 16 ? k : 12), &v, sizeof v);
    }
    f32x8 acc = {};
#pragma GCC unroll 20
    for (int k = 0; k < 20; ++k) {
        const f32x8 dv = (f32x8)_mm256_broadcast_ss(d + k);
        acc += (f32x8)_mm256_blend_ps((__m256)dv, (__m256)centred8[k], 0xdf) * dv;
    }
    float lanes[8];  // (indexing the vector would keep it in memory through the loop)
    memcpy(lanes, &acc, sizeof lanes);
    // The five normalised correlations as preamble_hypotheses divides them,
    // lane by lane; -1 for a flat window.
    const float xx = lanes[5], xnorm = xx > 0 ? std::sqrt(xx) : 0;
    const f32x8 xn = {xnorm, xnorm, xnorm, xnorm, xnorm, xnorm, xnorm, xnorm};
    const f32x8 r = xnorm > 0 ? acc / (norms8 * xn) : f32x8{-1, -1, -1, -1, -1, -1, -1, -1};
    _mm256_maskstore_ps(rho, _mm256_setr_epi32(-1, -1, -1, -1, -1, 0, 0, 0), (__m256)r);
}

// preamble_hypotheses' window: samples 0..20 as floats into x (24 written),
// and the sum of samples 0..19 (a float sum of whole numbers below 2^24:
// exact in any order).
uint32_t window(const uint16_t *p, float *x)
{
    const __m256i a = _mm256_loadu_si256((const __m256i *)p);      // samples 0..15
    const __m128i b = _mm_loadu_si128((const __m128i *)(p + 16));  // 16..23
    const f32x8 x0 = (f32x8)_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(a)));
    const f32x8 x8 = (f32x8)_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1)));
    const f32x8 x16 = (f32x8)_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(b));
    memcpy(x, &x0, sizeof x0);
    memcpy(x + 8, &x8, sizeof x8);
    memcpy(x + 16, &x16, sizeof x16);
    const f32x8 last4 = (f32x8)_mm256_blend_ps(_mm256_setzero_ps(), (__m256)x16, 0x0f);
    const f32x8 t = x0 + x8 + last4;
    const __m128 h = _mm_add_ps(_mm256_castps256_ps128((__m256)t), _mm256_extractf128_ps((__m256)t, 1));
    const __m128 q = _mm_add_ps(h, _mm_movehl_ps(h, h));
    return (uint32_t)_mm_cvtss_f32(_mm_add_ss(q, _mm_movehdup_ps(q)));
}

unsigned turned_away(const uint16_t *p, const unsigned *at)
{
    f32x8 x[21];
    load_windows(p, at, x);
    f32x8 s[2] = {};
    f64x4 qlo = {}, qhi = {};
#pragma GCC unroll 20
    for (int k = 0; k < 20; ++k) {
        s[0] += x[k];
        const f64x4 lo = low_doubles(x[k]), hi = high_doubles(x[k]);
        qlo += lo * lo;
        qhi += hi * hi;
    }
    s[1] = s[0] - x[0] + x[20];
    const f64x4 lo0 = low_doubles(x[0]), hi0 = high_doubles(x[0]), lo20 = low_doubles(x[20]),
                hi20 = high_doubles(x[20]);
    const f64x4 qlo1 = qlo - lo0 * lo0 + lo20 * lo20, qhi1 = qhi - hi0 * hi0 + hi20 * hi20;
    // 400 x variance of each window, and the nearly flat windows (the full
    // test decides those).
    const f64x4 slo0 = low_doubles(s[0]), shi0 = high_doubles(s[0]), slo1 = low_doubles(s[1]),
                shi1 = high_doubles(s[1]);
    const f64x4 vlo0 = 20 * qlo - slo0 * slo0, vhi0 = 20 * qhi - shi0 * shi0;
    const f64x4 vlo1 = 20 * qlo1 - slo1 * slo1, vhi1 = 20 * qhi1 - shi1 * shi1;
    const f64x4 flo = (f64x4)((vlo0 * 2e7 < slo0 * slo0) | (vlo1 * 2e7 < slo1 * slo1));
    const f64x4 fhi = (f64x4)((vhi0 * 2e7 < shi0 * shi0) | (vhi1 * 2e7 < shi1 * shi1));
    const unsigned flat = (unsigned)_mm256_movemask_pd((__m256d)flo) | (unsigned)_mm256_movemask_pd((__m256d)fhi) << 4;
    const f32x8 sd[2] = {deviations(vlo0, vhi0), deviations(vlo1, vhi1)};
    f32x8 rho[10];
    if (!lane_mask(correlations(x, s, sd, rho, std::make_integer_sequence<int, 10>{})))
        return ~flat & 0xffu;  // no fair correlation: the levels are not needed
    const f32x8 q0 = (x[5] + x[6] + x[7] + x[13] + x[14] + x[15] + x[16] + x[17] + x[18]) / 9;
    const f32x8 q1 = (x[6] + x[7] + x[8] + x[14] + x[15] + x[16] + x[17] + x[18] + x[19]) / 9;
    const f32x8 one = {1, 1, 1, 1, 1, 1, 1, 1};
    const f32x8 qd[2] = {q0 > one ? q0 : one, q1 > one ? q1 : one};
    const i32x8 pass = any_passes(x, rho, qd, std::make_integer_sequence<int, 10>{});
    return ~(lane_mask(pass) | flat) & 0xffu;
}
}  // namespace quick_avx2
void fill_batched_tables()
{
    quick_avx2::norms8 = quick_avx2::f32x8{
        templates[0].norm, templates[1].norm, templates[2].norm, templates[3].norm, templates[4].norm, 1, 1, 1};
    for (int k = 0; k < 20; ++k)
        quick_avx2::centred8[k] = quick_avx2::f32x8{
            centred[k][0][0], centred[k][0][1], centred[k][0][2], centred[k][0][3], centred[k][1][0], 0, 0, 0};
}
SKYLOOM_AVX2_END
#endif

#if defined(SOFT_LANES_NEON) && defined(__arm__)
bool neon_lanes;  // the processor has NEON (set by choose_slicer)

// preamble_hypotheses' window in NEON lanes: samples 0..20 as floats, the
// sum of samples 0..19 and of their squares (exact integers either way).
#pragma GCC push_options
#pragma GCC target("fpu=neon")
void window_neon(const uint16_t *p, float *x, uint32_t *sum, uint64_t *squares)
{
    uint32x4_t s = vdupq_n_u32(0);
    uint64x2_t q = vdupq_n_u64(0);
    for (int k = 0; k < 20; k += 4) {
        const uint16x4_t v = vld1_u16(p + k);
        const uint32x4_t w = vmovl_u16(v);
        vst1q_f32(x + k, vcvtq_f32_u32(w));
        s = vaddq_u32(s, w);
        q = vpadalq_u32(q, vmull_u16(v, v));
    }
    x[20] = p[20];
    const uint64x2_t s2 = vpaddlq_u32(s);
    *sum = (uint32_t)(vgetq_lane_u64(s2, 0) + vgetq_lane_u64(s2, 1));
    *squares = vgetq_lane_u64(q, 0) + vgetq_lane_u64(q, 1);
}

// preamble_hypotheses' five correlations of a window: offsets 0-3 in NEON
// lanes (the products and sums are zero or far from the subnormals NEON
// flushes, as in the slicer), offset 4 beside them in VFP; returns the
// window's sum of squared deviations (VFP, in the same pass).
float correlate_neon(const float *xw, float mean, float c[5])
{
    float32x4_t c0 = vdupq_n_f32(0);
    float c4 = 0, xx = 0;
    for (int k = 0; k < 20; ++k) {
        const float d = xw[k] - mean;
        xx += d * d;
        c0 = vaddq_f32(c0, vmulq_f32(vld1q_f32(centred[k][0].v), vdupq_n_f32(d)));
        c4 += centred[k][1].v[0] * d;
    }
    vst1q_f32(c, c0);
    c[4] = c4;
    return xx;
}
#pragma GCC pop_options
#endif

// preamble_top of a window for the start R fifths into its sample 0, with
// the covered samples known at compile time (no loop over the template's
// list): the same operations in the same order, so the same value.
template <int R, int... K> inline float top_at(const float *x, std::integer_sequence<int, K...>)
{
    float top = 0;
    ((top = preamble_coverage(R, K) >= 4 ? top + x[K] * 5 / (float)preamble_coverage(R, K) : top), ...);
    constexpr int n = (0 + ... + (preamble_coverage(R, K) >= 4 ? 1 : 0));
    return n ? top / (float)n : 0;
}
inline float window_top(const float *x, unsigned r)
{
    constexpr auto samples = std::make_integer_sequence<int, 20>{};
    switch (r) {
    case 0:
        return top_at<0>(x, samples);
    case 1:
        return top_at<1>(x, samples);
    case 2:
        return top_at<2>(x, samples);
    case 3:
        return top_at<3>(x, samples);
    default:
        return top_at<4>(x, samples);
    }
}

// Up to three offsets from j (0 to 9 fifths of a sample), best first, whose
// normalised correlation reaches min_rho and whose evidence (correlation and
// contrast) reaches min_evidence; false when none does.
template <bool QuickDone> bool preamble_hypotheses(const uint16_t *p, hypothesis out[max_hypotheses], unsigned *count)
{
    // Two windows: starting at j (offsets 0..4 fifths) and at j + 1 (5..9),
    // so that a preamble starting near the next sample is not forced onto an
    // offset a fraction of a sample off.
    float x[24];  // 21 used
    uint32_t s0 = 0;
    uint64_t q0 = 0;
#if defined(SOFT_LANES_NEON) && defined(__arm__)
    if (neon_lanes)
        window_neon(p, x, &s0, &q0);
    else
#elif defined(__x86_64__)
    if (QuickDone)
        s0 = quick_avx2::window(p, x);  // (the sum of squares only serves the quick test)
    else
#endif
    {
        for (int k = 0; k < 20; ++k) {
            const uint32_t v = p[k];
            x[k] = (float)v;
            s0 += v;
            q0 += v * v;
        }
        x[20] = p[20];
    }
    if (!QuickDone && no_preamble_here(p, x, s0, q0))
        return false;
    float rho[10];
    for (int f = 5; f < 10; ++f)
        rho[f] = -1;
    for (int w = 0; w < 2; ++w) {
        // The second window only matters when the first peaks at its end.
        if (w == 1 && !(rho[3] > rho[0] && rho[3] > rho[1] && rho[3] > rho[2]) &&
            !(rho[4] > rho[0] && rho[4] > rho[1] && rho[4] > rho[2]))
            break;
        const float *xw = x + w;
        // The float sum of 20 samples is exact (below 2^24), so the integer
        // sum gives the same mean.
        const float mean = (float)(w ? s0 - p[0] + p[20] : s0) / 20;
        // The window's sum of squared deviations, and the five offsets'
        // correlations in lanes, each summed in sample order as one scalar
        // sum would be.
        float xx = 0;
        float c[5];
#if defined(__x86_64__)
        if (QuickDone) {
            quick_avx2::correlations(xw, mean, rho + 5 * w);
            continue;
        } else
#elif defined(SOFT_LANES_NEON) && defined(__arm__)
        if (neon_lanes)
            xx = correlate_neon(xw, mean, c);
        else
#endif
        {
            for (int k = 0; k < 20; ++k)
                xx += (xw[k] - mean) * (xw[k] - mean);
            f32x4 c0 = {0, 0, 0, 0}, c1 = {0, 0, 0, 0};
            for (int k = 0; k < 20; ++k) {
                const float d = xw[k] - mean;
                c0 += centred[k][0] * d;
                c1 += centred[k][1] * d;
            }
            c[0] = c0[0], c[1] = c0[1], c[2] = c0[2], c[3] = c0[3], c[4] = c1[0];
        }
        const float xnorm = xx > 0 ? std::sqrt(xx) : 0;
        for (int f = 0; f < 5; ++f)
            rho[5 * w + f] = xnorm > 0 ? c[f] / (templates[f].norm * xnorm) : -1;
    }
    // The offsets that reach min_rho, by falling correlation (ties keep the
    // lower offset first).
    int order[10];
    int passed = 0;
    for (int f = 0; f < 10; ++f) {
        if (!(rho[f] >= min_rho))
            continue;
        int k = passed++;
        for (; k > 0 && rho[order[k - 1]] < rho[f]; --k)
            order[k] = order[k - 1];
        order[k] = f;
    }
    if (!passed)
        return false;
    *count = 0;
    for (int o = 0; o < passed && *count < max_hypotheses; ++o) {
        const int f = order[o];
        const float *xw = x + f / 5;
        const preamble_template &t = templates[f % 5];
        const float quiet = preamble_floor(xw);
        const float level = window_top(xw, (unsigned)f % 5);
        if (preamble_evidence(rho[f], level, quiet) < min_evidence)
            continue;
        hypothesis &h = out[(*count)++];
        h.f = (unsigned)f;
        h.rho = rho[f];
        h.floor = quiet;
        h.level = level > clip_level ? overdrive(xw, t) : level;
    }
    return *count > 0;
}

// The samples as the slicer reads them: converted to floats once per call
// where vector conversions make that cheaper (x86-64); read as integers on
// ARM (scalar VFP code; NEON lanes that convert four at a time).
#if defined(__arm__) || defined(__aarch64__)
typedef uint16_t sample_t;
#else
typedef float sample_t;
#endif

// Soft slicing state of one hypothesis: the expected magnitudes and where the
// slicing stands.
struct slicer {
    float e[6];  // expected magnitude of a sample with c fifths covered by pulses
    // For a bit starting r fifths into its first sample, the expected
    // magnitudes of its samples under its readings side by side: sample 0
    // in pk[r][0] as {this bit 0, 1 after a previous bit with its pulse in
    // its first half, 0, 1 after one with it in its second half}; samples
    // k = 1..3 that the next bit does not touch in pk[r][k] as {0, 1, 0, 1};
    // the one sample the next bit's first half also touches in tail[r] as
    // {0, 0, 1, 1} with that half empty, full, empty, full.
    f32x4 pk[5][4];
    f32x4 tail[5];
#if defined(__x86_64__)
    // The same for two bits side by side, for the eight-bit slicer
    // (slicing_wide): [layout of the first][sample 0..3, 4 the tail][lane].
    alignas(32) float wide[5][5][8];
#endif
    unsigned next_bit;
    unsigned prev_second;  // the previous bit had its pulse in its second half
};

// The sample of a bit that the next bit's first half also touches (the last
// one it touches), or 4 when none does.
constexpr int tail_sample(int r)
{
    const bit_layout l = make_layout(r);
    for (int k = 0; k < 4; ++k)
        if (l.cov[3][k] && l.cov[1][k] + l.cov[2][k])
            return k;
    return 4;
}
// What slice_bit relies on: sample 0 is the only one holding the previous
// bit, and the next bit touches at most one sample of this one, after all
// the others.
constexpr bool layouts_as_sliced()
{
    for (int r = 0; r < 5; ++r) {
        const bit_layout l = make_layout(r);
        if (l.cov[3][0] || !(l.cov[1][0] + l.cov[2][0]))
            return false;
        for (int k = 1; k < 4; ++k)
            if (l.cov[0][k] || (k > tail_sample(r) && l.cov[1][k] + l.cov[2][k]))
                return false;
    }
    return true;
}
static_assert(layouts_as_sliced(), "bit layouts as slice_bit reads them");

// The expected magnitudes of the samples a bit starting R fifths into its
// first sample touches (see slicer::pk and slicer::tail).
template <int R> __attribute__((always_inline)) inline void expect_for(const float *e, f32x4 *pk, f32x4 *tail)
{
    constexpr bit_layout l = make_layout(R);
    constexpr int kt = tail_sample(R);
    const unsigned b = l.cov[0][0];
    pk[0] = f32x4{e[l.cov[2][0]], e[l.cov[1][0]], e[b + l.cov[2][0]], e[b + l.cov[1][0]]};
#pragma GCC unroll 3
    for (int k = 1; k < 4; ++k) {
        if (!(l.cov[1][k] + l.cov[2][k]))
            continue;  // never read
        const unsigned one = l.cov[1][k], zero = l.cov[2][k], n = l.cov[3][k];
        if (k == kt)
            *tail = f32x4{e[zero], e[zero + n], e[one], e[one + n]};
        else
            pk[k] = f32x4{e[zero], e[one], e[zero], e[one]};
    }
}

#if defined(__x86_64__)
bool wide_slicing;  // bits sliced eight at a time (AVX2; set by choose_slicer)
SKYLOOM_AVX2_BEGIN
#include "soft_slice_wide.inc"
SKYLOOM_AVX2_END
#endif

// The expected magnitudes of the four-lane slicers (slicer::pk, tail).
void expect_narrow(slicer *s)
{
    expect_for<0>(s->e, s->pk[0], &s->tail[0]);
    expect_for<1>(s->e, s->pk[1], &s->tail[1]);
    expect_for<2>(s->e, s->pk[2], &s->tail[2]);
    expect_for<3>(s->e, s->pk[3], &s->tail[3]);
    expect_for<4>(s->e, s->pk[4], &s->tail[4]);
}

// Expected magnitudes for hypothesis h: the noise floor combined with the
// pulse level times coverage, limited at full scale.
void slicer_start(const hypothesis &h, slicer *s)
{
    pulse_model(h, s->e);
#if defined(__x86_64__)
    if (wide_slicing)
        slicing_wide::expect_wide(s->e, s);
    else
#endif
        expect_narrow(s);
    s->next_bit = 0;
    s->prev_second = 0;  // the preamble's last pulse ends well before bit 0
}

// The bit loop in the build of the lanes this processor uses; on 32-bit ARM
// with NEON also in NEON lanes, taken when the processor has it.
namespace slicing {
typedef f32x4 lanes_t;
inline const lanes_t &load_lanes(const f32x4 &e)
{
    return e;
}
typedef const sample_t *samples_t;
inline samples_t load_samples(const sample_t *p)
{
    return p;
}
template <int K> inline lanes_t minus_sample(const samples_t &x, const lanes_t &e)
{
    return (float)x[K] - e;
}
typedef unsigned prev_t;
inline prev_t to_prev(unsigned prev_second)
{
    return prev_second;
}
inline unsigned from_prev(prev_t prev)
{
    return prev;
}
inline void decide(const lanes_t &best, prev_t &prev, uint8_t *bit, float *conf)
{
    const unsigned b = lanes_decide(best, prev, conf);
    *bit = (uint8_t)b;
    prev = !b;
}
#include "soft_slice.inc"
}  // namespace slicing
#if defined(__x86_64__)
// The same loop built for AVX2 processors (three-operand vector instructions,
// broadcasts from memory; no fused multiply-add, so the same roundings).
SKYLOOM_AVX2_BEGIN
namespace slicing_avx2 {
using slicing::decide;
using slicing::from_prev;
using slicing::lanes_t;
using slicing::load_lanes;
using slicing::load_samples;
using slicing::minus_sample;
using slicing::prev_t;
using slicing::samples_t;
using slicing::to_prev;
#include "soft_slice.inc"
}  // namespace slicing_avx2
SKYLOOM_AVX2_END
#endif
#if defined(SOFT_LANES_NEON)
#if defined(__arm__)
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif
namespace slicing_neon {
namespace L = soft_lanes::neon;
typedef L::f32x4 lanes_t;
inline lanes_t load_lanes(const soft_lanes::chosen::f32x4 &e)
{
    return L::lanes_load(reinterpret_cast<const float *>(&e));
}
typedef L::samples samples_t;
typedef L::second_mask prev_t;
using L::decide;
using L::from_prev;
using L::load_samples;
using L::minus_sample;
using L::to_prev;
#include "soft_slice.inc"
}  // namespace slicing_neon
#if defined(__arm__)
#pragma GCC pop_options
#endif
#endif

// The bit loop this processor runs: in NEON lanes where it has NEON, built
// for AVX2 where it has that.
unsigned (*slice_bits)(const sample_t *, const slicer *, uint8_t *, float *, unsigned, unsigned, unsigned,
                       unsigned) = slicing::slice_bits;
void choose_slicer()
{
#if defined(__aarch64__)
    slice_bits = slicing_neon::slice_bits;
#elif defined(SOFT_LANES_NEON)
    neon_lanes = (kiln_cpu_caps() & KILN_NEEDS_NEON) != 0;
    if (neon_lanes)
        slice_bits = slicing_neon::slice_bits;
#elif defined(__x86_64__)
    if (kiln_cpu_caps() & KILN_NEEDS_AVX2) {
        slice_bits = slicing_avx2::slice_bits;
        quick_batched = true;
        wide_slicing = true;
    }
#endif
}

// slice_soft in the four-lane bit loop.
void slice_narrow(const uint16_t *m, unsigned j, const hypothesis &h, slicer *s, unsigned bits, uint8_t *bitv,
                  float *conf, decltype(slice_bits) loop = slice_bits)
{
    const unsigned x = 5 * preamble_samples + 1 + h.f + 12 * s->next_bit;  // bit start in fifths from j
#if defined(__arm__) || defined(__aarch64__)
    const sample_t *p = m + j + x / 5;
#else
    // The samples these bits touch, as floats (a sample is read by one or
    // two bits): vector conversions here, fewer instructions per bit.
    const unsigned first = x / 5, last = (5 * preamble_samples + 1 + h.f + 12 * bits - 1) / 5;
    float v[lookahead];
    const uint16_t *from = m + j + first;
    for (unsigned k = 0; k <= last - first; ++k)
        v[k] = from[k];
    const sample_t *p = v;
#endif
    s->prev_second = loop(p, s, bitv, conf, s->next_bit, bits, x % 5, s->prev_second);
    s->next_bit = bits;
}

// Slices bits up to `bits` (exclusive, at most 112) into bitv (one byte per
// bit, 0 or 1) and their confidences. The eight-bit slicer goes on to the
// next multiple of 8 (bitv and conf must hold it): the same bits as when
// sliced later.
void slice_soft(const uint16_t *m, unsigned j, const hypothesis &h, slicer *s, unsigned bits, uint8_t *bitv,
                float *conf)
{
    if (s->next_bit >= bits)
        return;
#if defined(__x86_64__)
    if (wide_slicing) {
        const unsigned x = 5 * preamble_samples + 1 + h.f + 12 * s->next_bit;  // bit start in fifths from j
        const unsigned upto = (bits + 7) & ~7u;
        s->prev_second =
            slicing_wide::slice_bits(m + j + x / 5, s, bitv, conf, s->next_bit, upto, x % 5, s->prev_second);
        s->next_bit = upto;
        return;
    }
#endif
    slice_narrow(m, j, h, s, bits, bitv, conf);
}

// Whether the tail search reads the DFs of its starts together
// (slicing_wide::start_dfs); else each start's as it comes.
#if defined(__x86_64__)
inline bool start_dfs_together()
{
    return wide_slicing;
}
#else
constexpr bool start_dfs_together()
{
    return false;
}
#endif

// Packs bits 0 .. 8 * bytes - 1 (one byte each, 0 or 1; readable up to the
// next multiple of 8) into msg, first bit in the high bit of msg[0].
void pack_bits(const uint8_t *bitv, unsigned bytes, unsigned char *msg)
{
    for (unsigned b = 0; b < bytes; ++b) {
        uint64_t w;
        memcpy(&w, bitv + 8 * b, 8);
        // Byte i (bit 8i of the little-endian word) lands on bit 63 - i:
        // the factor has bits 63 - 9k, and no two partial products meet.
        msg[b] = (unsigned char)((w * 0x8040201008040201ull) >> 56);
    }
}

// The DF of bits 0..4 (one byte each, 0 or 1; bytes 5..7 readable and 0 or 1
// too), as pack_bits packs them.
inline unsigned df_of(const uint8_t *bitv)
{
    uint64_t w;
    memcpy(&w, bitv, 8);
    return (unsigned)((w * 0x8040201008040201ull) >> 59);
}

void flip(unsigned char *msg, unsigned bit)
{
    msg[bit >> 3] ^= (unsigned char)(0x80u >> (bit & 7));
}

// True when bit p is among the n least confident of bits 0 .. flippable - 1
// (ties: the lower bit is the weaker).
bool among_weakest(const float *conf, int flippable, unsigned p, unsigned n)
{
    unsigned weaker = 0;
    const float c = conf[p];
    for (int i = 0; i < flippable; ++i)
        weaker += conf[i] < c || (conf[i] == c && (unsigned)i < p);
    return weaker < n;
}

// Confidence-guided repair of an extended squitter or all-call reply: flips
// one or two of the weakest bits when exactly one such pattern clears the
// whole syndrome (for DF11 that means towards interrogator code 0). Returns the
// bits flipped (0 when nothing was needed or nothing unique was found).
int repair(unsigned char *msg, int bits, const float *conf, unsigned candidates, uint64_t now)
{
    const uint32_t syn = modesChecksum(msg, bits);
    if (syn == 0)
        return 0;
    // The last 7 bits of an all-call reply carry the interrogator code: while
    // an interrogator with a code is heard, a flip there could turn its code
    // into code 0, so they are candidates only when none is.
    const int flippable = (msg[0] >> 3) == 11 && interrogatorCodesActive(now) ? bits - 7 : bits;
    const unsigned n = candidates < weak_max ? candidates : weak_max;
    // The syndrome table holds the one pattern of at most two bits anywhere
    // in a long message with this syndrome (no two such patterns share one;
    // a short message's bits are the last 56 of a long one). So exactly one
    // pattern among the weakest bits explains the syndrome when that pattern
    // lies among them, and none does otherwise.
    const modes_errorinfo *e;
    if (modesChecksumFindLong(syn, &e) != 1 || e->errors > max_repair)
        return 0;
    const int off = 112 - bits;
    const int a = e->bit[0] - off, b = e->errors > 1 ? e->bit[1] - off : a;
    if (a < 0 || b < 0 || a >= flippable || b >= flippable)
        return 0;
    const unsigned pa = (unsigned)a, pb = (unsigned)b;
    const unsigned have = (unsigned)flippable < n ? (unsigned)flippable : n;
    if (!among_weakest(conf, flippable, pa, have) || !among_weakest(conf, flippable, pb, have))
        return 0;
    // DF bits are never repaired here: a changed DF changes the reading.
    if (pa < 5 || pb < 5)
        return 0;
    flip(msg, pa);
    if (pb != pa)
        flip(msg, pb);
    return e->errors;
}

constexpr uint32_t short_dfs = (1u << 0) | (1u << 4) | (1u << 5) | (1u << 11);
constexpr uint32_t long_dfs = (1u << 16) | (1u << 17) | (1u << 18) | (1u << 20) | (1u << 21);

int message_bits(unsigned df)
{
    if (long_dfs >> df & 1u)
        return 112;
    if (Modes.enable_df24 && df >= 24)
        return 112;
    if (short_dfs >> df & 1u)
        return 56;
    return 0;
}

struct candidate {
    unsigned char msg[MODES_LONG_MSG_BYTES];
    unsigned char raw[MODES_LONG_MSG_BYTES];  // as sliced, before the repair
    float conf[MODES_LONG_MSG_BITS];          // per-bit confidence of the reading as sliced
    int score;
    int flipped;
    hypothesis h;
};

// Rank of a score between the offsets of one preamble: an all-call reply
// with a non-zero interrogator code ranks as one with code 0, so that an
// offset that slices a radar's code wrongly into code 0 cannot outrank the
// better-correlated offset that reads it right.
int rank(int score)
{
    if (score == SR_DF11_IID_KNOWN)
        return SR_DF11_ACQ_KNOWN;
    if (score == SR_DF11_IID_1ERROR_KNOWN)
        return SR_DF11_ACQ_1ERROR_KNOWN;
    return score;
}

// Scores of readings that needed no correction by the scorer.
bool clean_reading(int score)
{
    switch (score) {
    case SR_DF17_KNOWN:
    case SR_DF17_UNKNOWN:
    case SR_DF18_KNOWN:
    case SR_DF18_UNKNOWN:
    case SR_DF11_ACQ_KNOWN:
    case SR_DF11_ACQ_UNKNOWN:
    case SR_DF11_IID_KNOWN:
    case SR_UNRELIABLE_KNOWN:
        return true;
    default:
        return false;
    }
}

// Readings of recent hypotheses in this buffer. A preamble one sample later
// often keeps the same start (in absolute terms) among its best offsets,
// with the same level and floor, since they come from the same samples: its
// bits and confidences are then the same, and are taken from here.
struct reading {
    const uint16_t *base;  // the hypothesis' first sample (j + f / 5)
    unsigned r;            // and fifths into it
    float level, floor;
    unsigned sliced;  // bits sliced: 5 (a DF not taken) or the message length
    uint8_t bitv[MODES_LONG_MSG_BITS];
    float conf[MODES_LONG_MSG_BITS];
};
constexpr unsigned remembered = 4;
thread_local reading readings[remembered];
thread_local unsigned readings_valid, readings_next;  // reset by each buffer

// Bits and confidences of hypothesis h at j, sliced up to the DF and, when
// the DF is taken, to the end of the message.
const reading &read_hypothesis(const uint16_t *m, unsigned j, const hypothesis &h)
{
    const uint16_t *base = m + j + h.f / 5;
    for (unsigned i = 0; i < readings_valid; ++i) {
        const reading &r = readings[i];
        if (r.base == base && r.r == h.f % 5 && r.level == h.level && r.floor == h.floor)
            return r;
    }
    reading &r = readings[readings_next];
    readings_next = (readings_next + 1) % remembered;
    if (readings_valid < remembered)
        ++readings_valid;
    r.base = base;
    r.r = h.f % 5;
    r.level = h.level;
    r.floor = h.floor;
    slicer s;
    slicer_start(h, &s);
    slice_soft(m, j, h, &s, 5, r.bitv, r.conf);
    const unsigned df = df_of(r.bitv);
    const int bits = message_bits(df);
    r.sliced = bits ? (unsigned)bits : 5;
    if (bits)
        slice_soft(m, j, h, &s, (unsigned)bits, r.bitv, r.conf);
    return r;
}

// Decodes one hypothesis into c; false when its DF is not one we take.
bool try_hypothesis(const uint16_t *m, unsigned j, const hypothesis &h, uint64_t now, candidate *c)
{
    const reading &rd = read_hypothesis(m, j, h);
    if (rd.sliced < MODES_SHORT_MSG_BITS)
        return false;
    const int bits = (int)std::min(rd.sliced, (unsigned)MODES_LONG_MSG_BITS);  // (it is at most that)
    const unsigned df = df_of(rd.bitv);
    const float *conf = c->conf;
    memcpy(c->conf, rd.conf, (size_t)bits * sizeof *c->conf);
    memset(c->msg, 0, sizeof c->msg);
    pack_bits(rd.bitv, (unsigned)bits / 8, c->msg);
    memcpy(c->raw, c->msg, sizeof c->raw);
    c->h = h;
    c->flipped = 0;
    // Any correction setting but 0 allows the repair: its two-of-sixteen
    // repair can accept 136 patterns, about the 112 positions of the scorer's
    // one-bit correction (which still runs on the unrepaired reading), and
    // far fewer noise candidates get this far than in demodulate2400;
    // --nfix-crc 2 widens it to the twenty weakest bits (210 patterns).
    // Measured: no message from 30 minutes of noise at either, none false
    // on 10 minutes of busy sky; sixteen rather than twelve hears 0.005 more
    // at 8-10 dB and 0.013 more at 10-12 dB.
    if (Modes.nfix_crc > 0 && (df == 17 || df == 18 || df == 11)) {
        unsigned char repaired[MODES_LONG_MSG_BYTES];
        memcpy(repaired, c->msg, sizeof repaired);
        int flipped = repair(repaired, bits, conf, Modes.nfix_crc >= 2 ? 20 : 16, now);
        if (flipped > 0) {
            int score = scoreModesMessage(repaired);
            // The repaired message must read without further correction.
            if (clean_reading(score) && score != SR_UNRELIABLE_KNOWN) {
                memcpy(c->msg, repaired, sizeof repaired);
                c->flipped = flipped;
                c->score = score;
                return true;
            }
        }
    }
    c->score = scoreModesMessage(c->msg);
    return true;
}

// Score after a repair of `flipped` bits: as the scorer's own correction
// scores, so that a repaired reading ranks below a clean one.
int repaired_score(int score, int flipped)
{
    if (!flipped)
        return score;
    switch (score) {
    case SR_DF17_KNOWN:
        return flipped == 1 ? SR_DF17_1ERROR_KNOWN : SR_DF17_2ERROR_KNOWN;
    case SR_DF17_UNKNOWN:
        return flipped == 1 ? SR_DF17_1ERROR_UNKNOWN : SR_DF17_2ERROR_UNKNOWN;
    case SR_DF18_KNOWN:
        return flipped == 1 ? SR_DF18_1ERROR_KNOWN : SR_DF18_2ERROR_KNOWN;
    case SR_DF18_UNKNOWN:
        return flipped == 1 ? SR_DF18_1ERROR_UNKNOWN : SR_DF18_2ERROR_UNKNOWN;
    case SR_DF11_ACQ_KNOWN:
        return flipped == 1 ? SR_DF11_ACQ_1ERROR_KNOWN : SR_UNRELIABLE_KNOWN;
    case SR_DF11_ACQ_UNKNOWN:
        return flipped == 1 ? SR_DF11_ACQ_1ERROR_UNKNOWN : SR_UNRELIABLE_UNKNOWN;
    case SR_DF11_IID_KNOWN:
        return flipped == 1 ? SR_DF11_IID_1ERROR_KNOWN : SR_UNRELIABLE_KNOWN;
    default:
        return score;
    }
}

// Decodes, checks and passes on the reading c of the preamble at j, whose
// score is bestscore; false when it is refused.
bool deliver(struct mag_buf *mag, unsigned j, candidate &c, int bestscore, uint64_t &sum_scaled_signal_power)
{
    uint16_t *m = mag->data;

    int msglen = modesMessageLenByType(c.msg[0] >> 3);
    if (msglen != MODES_SHORT_MSG_BITS && msglen != MODES_LONG_MSG_BITS)
        msglen = message_bits(c.msg[0] >> 3);

    struct modesMessage mm = zeroMessage;
    mm.timestampMsg = mag->sampleTimestamp + (uint64_t)j * 5 + c.h.f + 768;
    mm.sysTimestampMsg = mag->sysTimestamp + receiveclock_ms_elapsed(mag->sampleTimestamp, mm.timestampMsg);
    mm.score = bestscore;
    // The scorer's two-bit correction (--nfix-crc 2) is not taken: it tries
    // 6,216 patterns blind, so one damaged reading in 2,700 passes it;
    // the repair's two-of-twenty weakest bits stands in for it here.
    // The plausibility reads the confidences of the bits sliced, which under
    // --fix-df may be fewer than the length the decoder gives a DF near 17.
    if (decodeModesMessage(&mm, c.msg) < 0 || mm.correctedbits < 0 || mm.correctedbits > 1 ||
        mm.correctedbits + c.flipped > 2 ||
        !reading_plausible(m, j, c.h, c.msg, c.conf, mm, message_bits(c.msg[0] >> 3))) {
        demod_stats->demod_rejected_bad++;
        return false;
    }
    if (c.flipped) {
        // The record keeps the bytes as received beside the repaired ones.
        memcpy(mm.verbatim, c.raw, (size_t)msglen / 8);
        mm.correctedbits += c.flipped;
        if (mm.correctedbits > 1)
            mm.reliable = 0;  // a two-bit repair does not prove an address
    }
    demod_stats->demod_accepted[mm.correctedbits]++;

    unsigned signal_len = (unsigned)msglen * 12 / 5;
    uint64_t scaled_signal_power = 0;
    const uint16_t *sig = m + j + preamble_samples;
    for (unsigned k = 0; k < signal_len; ++k) {
        uint32_t s = sig[k];
        scaled_signal_power += (uint64_t)(s * s);
    }
    double signal_power = (double)scaled_signal_power / 65535.0 / 65535.0;
    demod_stats->signal_power_sum += signal_power;
    demod_stats->signal_power_count += signal_len;
    sum_scaled_signal_power += scaled_signal_power;
    mm.signalLevel = signal_power / signal_len;
    if (mm.signalLevel > demod_stats->peak_signal_power)
        demod_stats->peak_signal_power = mm.signalLevel;
    if (mm.signalLevel > 0.50119)
        demod_stats->strong_signal_count++;

    if (last_message_end < j)
        adaptive_update(m + last_message_end, j - last_message_end, nullptr);
    unsigned message_samples = (8 + (unsigned)msglen) * 12 / 5;
    last_message_end = j + message_samples;
    adaptive_update(m + j, message_samples, &mm);
    useModesMessage(&mm);
    return true;
}

// A weaker reply that starts in the last microseconds of an accepted one:
// its preamble lies under the accepted reply's last pulses, where the
// correlation sees those rather than its own, but its bits come after the
// accepted reply's end (all of them when it starts in the last 8 us). So
// where weaker pulses follow the end, the starts in the last 12 us whose
// pulses fall on the phase of those after the end are tried without a
// preamble, and only a reading that needs no correction, of an address
// already known, with a parity the address proves (squitters and all-call
// replies), is taken. Measured on 10 minutes of busy sky: 927 more replies
// (overlapped replies 0.346 -> 0.353), none false, for 7 % more
// instructions.
constexpr unsigned tail_starts = 29;  // samples: starts up to 12 us before the end
constexpr unsigned tail_window = 24;  // samples after the end that show pulses
constexpr unsigned tail_slots = 16;   // half bits after the end that give the phase
constexpr float min_tail_contrast = 2.5f;

bool tail_score_taken(int score)
{
    return score == SR_DF17_KNOWN || score == SR_DF18_KNOWN || score == SR_DF11_ACQ_KNOWN || score == SR_DF11_IID_KNOWN;
}

// A reply read around another's pulses is taken as such a reading, or as
// an address/parity reply whose address is known.
bool overlap_score_taken(int score)
{
    return tail_score_taken(score) || score == SR_UNRELIABLE_KNOWN;
}

struct overlap_taker {
    struct mag_buf *mag;
    uint64_t *sum_scaled_signal_power;
};

// A reply read around another one's pulses, as a candidate at its start.
candidate found_candidate(const soft_overlap::found_reply &r, float level, float floor)
{
    candidate b;
    memset(&b, 0, sizeof b);
    memcpy(b.msg, r.msg, sizeof b.msg);
    memcpy(b.raw, r.msg, sizeof b.raw);
    b.h = hypothesis{r.start % 5, 1, level, floor};
    b.score = scoreModesMessage(b.msg);
    return b;
}

// Passes on a weaker reply read around an accepted one's pulses (also an
// address/parity reply whose address is known).
bool take_overlapped(void *ctx, const soft_overlap::found_reply &r, float level, float floor)
{
    const overlap_taker &t = *(const overlap_taker *)ctx;
    candidate b = found_candidate(r, level, floor);
    return overlap_score_taken(b.score) && deliver(t.mag, r.start / 5, b, b.score, *t.sum_scaled_signal_power);
}

// After the reading c at j is accepted and the tail stage found nothing:
// weaker replies read around its pulses (soft_overlap.cpp); returns where
// the search goes on.
unsigned overlapped_reply(struct mag_buf *mag, unsigned j, const candidate &c, uint64_t &sum_scaled_signal_power)
{
    const unsigned end = last_message_end;
    const soft_overlap::known_reply a{5 * j + c.h.f, message_bits(c.msg[0] >> 3), c.msg, c.h.level};
    overlap_taker t{mag, &sum_scaled_signal_power};
    if (!soft_overlap::read_overlapped(mag->data, mag->validLength, a, c.h.floor, end,
                                       !interrogatorCodesActive(mag->sampleTimestamp + 5ull * j), take_overlapped, &t))
        return end - 18;
    last_message_end = std::max(last_message_end, end);
    return last_message_end - 18;
}

struct pair_taker {
    struct mag_buf *mag;
    uint64_t *sum_scaled_signal_power;
    unsigned j;   // the first reply's preamble
    bool second;  // the second reply was passed on
};

// Passes on a reply of a pair read together, then reads the other one
// around its pulses.
bool take_paired(void *ctx, const soft_overlap::found_reply &r, float level, float floor)
{
    pair_taker &t = *(pair_taker *)ctx;
    candidate b = found_candidate(r, level, floor);
    const unsigned at = r.start / 5;
    if (!(overlap_score_taken(b.score) && deliver(t.mag, at, b, b.score, *t.sum_scaled_signal_power)))
        return false;
    // The other one was passed on when a reply was accepted since.
    const uint32_t *n = demod_stats->demod_accepted, before = n[0] + n[1] + n[2];
    overlapped_reply(t.mag, at, b, *t.sum_scaled_signal_power);
    t.second = at > t.j || n[0] + n[1] + n[2] != before;
    return true;
}

// The refused reading c at j (`bits` long; `solvable`: a squitter or an
// all-call reply, else only the other one can be taken), when pulses of a
// reply of about its level go on after its end: the two are read together
// (soft_overlap.cpp), the one taken is passed on and the other read around
// its pulses. Returns where the search goes on, 0 when none was taken:
// after both, or after the second one when it was passed on; else just
// after the first one's preamble (the second's own preamble may still read).
unsigned paired_reply(struct mag_buf *mag, unsigned j, const candidate &c, int bits, bool solvable,
                      uint64_t &sum_scaled_signal_power)
{
    pair_taker t{mag, &sum_scaled_signal_power, j, false};
    if (!soft_overlap::read_pair(mag->data, mag->validLength, 5 * j + c.h.f, bits, c.h.level, c.h.floor, c.raw, c.conf,
                                 solvable, !interrogatorCodesActive(mag->sampleTimestamp + 5ull * j), take_paired, &t))
        return 0;
    return t.second ? last_message_end - 18 : j + 2;
}

// After the reading c at j is accepted: tries the starts in its last 12 us
// when pulses follow its end, and passes on a reply that reads there;
// returns where the search goes on.
unsigned tail_reply(struct mag_buf *mag, unsigned j, const candidate &c, uint64_t &sum_scaled_signal_power)
{
    const uint16_t *m = mag->data;
    const unsigned end = last_message_end;
    if (end + lookahead > mag->validLength)
        return end - 18;  // the next buffer's search sees this part
    // Pulse level after the end: the mean of the upper half of the samples
    // (pulses fill about half of them).
    uint16_t v[tail_window];
    for (unsigned k = 0; k < tail_window; ++k)
        v[k] = m[end + k];
    std::nth_element(v, v + tail_window / 2, v + tail_window);
    float top = 0;
    for (unsigned k = tail_window / 2; k < tail_window; ++k)
        top += v[k];
    const float level = top / (float)(tail_window - tail_window / 2);
    if (level < min_tail_contrast * c.h.floor || level >= c.h.level)
        return overlapped_reply(mag, j, c, sum_scaled_signal_power);
    // The phase of the pulses after the end, in ticks modulo the 6 of a half
    // bit: where the half-bit slots' energies differ the most from one slot
    // to the next (a pulse fills a slot, or none does).
    // A slot's energy is the sum of its fifths (each sample spread over its
    // five), a whole number, so it is taken as the difference of the running
    // sums of fifths from the end, fifths[t] = the sum of the first t.
    constexpr unsigned tail_samples = (6 * tail_slots + 6) / 5 + 1;  // the samples the slots touch
    uint32_t fifths[5 * tail_samples], whole = 0;
    for (unsigned n = 0; n < tail_samples; ++n) {
        const uint32_t v = m[end + n];
        for (unsigned r = 0; r < 5; ++r)
            fifths[5 * n + r] = whole + r * v;
        whole += 5 * v;
    }
    unsigned phase = 0;
    int64_t best_edges = -1;
    for (unsigned ph = 0; ph < 6; ++ph) {
        int64_t edges = 0, prev = 0;
        for (unsigned k = 0; k < tail_slots; ++k) {
            const unsigned a = ph + 6 * k;
            const int64_t slot = fifths[a + 6] - fifths[a];
            if (k)
                edges += slot > prev ? slot - prev : prev - slot;
            prev = slot;
        }
        if (edges > best_edges) {
            best_edges = edges;
            phase = ph;
        }
    }
    // One model for every start: the level and floor are the same.
    const hypothesis h0{0, 1, level, c.h.floor};
    slicer s0;
    slicer_start(h0, &s0);
    uint8_t bitv[MODES_LONG_MSG_BITS + 8] = {};
    float conf[MODES_LONG_MSG_BITS];
    // The start f fifths after p whose pulses fall on the phase (a start
    // and its pulses lie a whole number of half bits apart, 5 (p - end)
    // + f - phase a multiple of 6): at most one of f = 0..4. The starts
    // follow each other by 6 fifths; their DFs are read together.
    uint8_t dfs[tail_starts];
    const bool together = start_dfs_together();
#if defined(__x86_64__)
    if (together) {
        unsigned first = 0, starts = 0;
        for (unsigned p = end - tail_starts; p < end; ++p) {
            const unsigned f = (phase + p + 6 * tail_starts - end) % 6;
            if (f <= 4 && !starts++)
                first = 5 * p + f;
        }
        slicing_wide::start_dfs(m, first, starts, s0, dfs);
    }
#endif
    unsigned k = 0;
    for (unsigned p = end - tail_starts; p < end; ++p) {
        const unsigned f = (phase + p + 6 * tail_starts - end) % 6;
        if (f > 4)
            continue;
        const hypothesis h{f, 1, level, c.h.floor};
        s0.next_bit = 0;
        s0.prev_second = 0;
        unsigned df;
        if (together) {
            df = dfs[k++];
        } else {
            slice_soft(m, p, h, &s0, 5, bitv, conf);
            df = (unsigned)bitv[0] << 4 | bitv[1] << 3 | bitv[2] << 2 | bitv[3] << 1 | bitv[4];
        }
        if (df != 17 && df != 18 && df != 11)
            continue;
        // The address (bits 8-31) must be known before the rest is sliced.
        slice_soft(m, p, h, &s0, 32, bitv, conf);
        uint32_t aa = 0;
        for (unsigned i = 8; i < 32; ++i)
            aa = aa << 1 | bitv[i];
        if (!addressKnown(aa))
            continue;
        const int bits = df == 11 ? MODES_SHORT_MSG_BITS : MODES_LONG_MSG_BITS;
        slice_soft(m, p, h, &s0, (unsigned)bits, bitv, conf);
        candidate b;
        memset(b.msg, 0, sizeof b.msg);
        pack_bits(bitv, (unsigned)bits / 8, b.msg);
        memcpy(b.conf, conf, (size_t)bits * sizeof *b.conf);
        memcpy(b.raw, b.msg, sizeof b.raw);
        b.h = h;
        b.flipped = 0;
        b.score = scoreModesMessage(b.msg);
        if (!tail_score_taken(b.score))
            continue;
        if (deliver(mag, p, b, b.score, sum_scaled_signal_power))
            return last_message_end - 18;
    }
    return overlapped_reply(mag, j, c, sum_scaled_signal_power);
}

// Clipped preambles are not read again before this start (fifths from the
// buffer's first sample): the next positions of a reply read once, or of
// a clipped reply accepted.
thread_local unsigned clipped_until;

// The refused reading of a clipped preamble (hypothesis h at j), read again
// with the pulses' shape (soft_model::read_clipped), once per reply. A
// reading whose open bits the parity solved is taken only as a clean
// reading of a known address. Returns where the search goes on, 0 when
// nothing was taken.
unsigned clipped_reply(struct mag_buf *mag, unsigned j, const hypothesis &h, uint64_t &sum_scaled_signal_power)
{
    const unsigned start = 5 * j + h.f;
    if (start < clipped_until)
        return 0;
    clipped_until = start + 15;
    clipped_reading r;
    if (!read_clipped(mag->data, start, h.level, h.floor, !interrogatorCodesActive(mag->sampleTimestamp + 5ull * j),
                      &r)) {
        // A reading of a length that did not solve: the pulses of its bits
        // are not read as preambles.
        if (r.bits)
            clipped_until = start + 96 + 12 * (unsigned)r.bits;
        return 0;
    }
    candidate c;
    memcpy(c.msg, r.msg, sizeof c.msg);
    memcpy(c.raw, r.raw, sizeof c.raw);
    memcpy(c.conf, r.conf, (size_t)r.bits * sizeof *c.conf);
    c.h = h;
    c.flipped = 0;
    c.score = scoreModesMessage(c.msg);
    const unsigned df = c.msg[0] >> 3;
    const bool ap = df != 11 && df != 17 && df != 18;
    if (r.solved ? !(ap ? c.score >= SR_ACCEPT_THRESHOLD : tail_score_taken(c.score)) : c.score < SR_ACCEPT_THRESHOLD)
        return 0;
    if (!deliver(mag, j, c, c.score, sum_scaled_signal_power))
        return 0;
    clipped_until = 5 * last_message_end;
    return tail_reply(mag, j, c, sum_scaled_signal_power);
}

// A refused squitter or all-call reading (hypothesis h at j), by the
// address in its clear bits: it may be read around a stronger reply found
// later.
void note_refused_reading(unsigned j, const hypothesis &h, const candidate &c, int bits)
{
    soft_overlap::note_refused(5 * j + h.f, bits, h.level, h.floor,
                               (uint32_t)c.raw[1] << 16 | (uint32_t)c.raw[2] << 8 | c.raw[3], c.conf);
}

// QuickDone: the quick test has already been passed (quick_avx2).
template <bool QuickDone>
__attribute__((noinline)) unsigned demodulateSoftCandidate(struct mag_buf *mag, unsigned j,
                                                           uint64_t &sum_scaled_signal_power)
{
    uint16_t *m = mag->data;
    hypothesis hyp[max_hypotheses];
    unsigned nh = 0;
    if (!preamble_hypotheses<QuickDone>(m + j, hyp, &nh))
        return j + 1;
    demod_stats->demod_preambles++;

    candidate cand[max_hypotheses];
    int best = -1, bestscore = 0;
    bool cand_df_taken[max_hypotheses] = {};
    for (unsigned i = 0; i < nh; ++i) {
        if (!try_hypothesis(m, j, hyp[i], mag->sampleTimestamp + 5ull * j + 768, &cand[i])) {
            demod_stats->demod_rejected_bad++;
            continue;
        }
        cand_df_taken[i] = true;
        int s = repaired_score(cand[i].score, cand[i].flipped);
        if (rank(s) > rank(bestscore)) {
            bestscore = s;
            best = (int)i;
        }
        // A reading that needed no repair is not bettered by a worse offset.
        if (!cand[i].flipped && clean_reading(s))
            break;
    }
    if (bestscore < SR_ACCEPT_THRESHOLD) {
        if (hyp[0].level > clip_level)
            if (const unsigned next = clipped_reply(mag, j, hyp[0], sum_scaled_signal_power))
                return next;
        // Its tail may lie under a stronger reply found later, or under one
        // of about its level that goes on after its end (which can be read
        // also after an address/parity reply).
        unsigned next = 0;
        for (unsigned i = 0; i < nh; ++i)
            if (cand_df_taken[i]) {
                const unsigned df = cand[i].msg[0] >> 3;
                if (df == 11 || df == 17 || df == 18) {
                    note_refused_reading(j, hyp[i], cand[i], message_bits(df));
                    next = paired_reply(mag, j, cand[i], message_bits(df), true, sum_scaled_signal_power);
                } else if (message_bits(df)) {
                    soft_overlap::note_refused(5 * j + hyp[i].f, message_bits(df), hyp[i].level, hyp[i].floor, 0,
                                               cand[i].conf, true);
                    next = paired_reply(mag, j, cand[i], message_bits(df), false, sum_scaled_signal_power);
                }
                break;
            }
        if (bestscore >= SR_UNKNOWN_THRESHOLD)
            demod_stats->demod_rejected_unknown_icao++;
        else
            demod_stats->demod_rejected_bad++;
        return next ? next : j + 1;
    }
    if (!deliver(mag, j, cand[best], bestscore, sum_scaled_signal_power)) {
        // A reading refused here (an all-call reply whose last bits lie under
        // a stronger reply read as a code no interrogator sent) may still be
        // read around that reply once it is decoded.
        const candidate &b = cand[best];
        const unsigned df = b.raw[0] >> 3;
        if (df == 11 || df == 17 || df == 18)
            note_refused_reading(j, b.h, b, message_bits(df));
        return j + 1;
    }
    // The pulses of its last microseconds, where the search goes on, are
    // not read as a clipped preamble.
    if (cand[best].h.level > clip_level)
        clipped_until = 5 * last_message_end;
    return tail_reply(mag, j, cand[best], sum_scaled_signal_power);
}

}  // namespace

void demodulate2400Soft(struct mag_buf *mag)
{
    if (!tables_ready)
        init_tables();
    readings_valid = 0;  // their samples belong to another buffer
    clipped_until = 0;
    readings_next = 0;
    soft_overlap::begin_buffer();
    if (mag->flags & MAGBUF_DISCONTINUOUS)
        last_message_end = 0;
    // Without the overlap a preamble near the end would read past the buffer;
    // such a buffer is not demodulated (the FIFO always provides it).
    if (mag->overlap < lookahead)
        return;
    unsigned mlen = mag->validLength > mag->overlap ? mag->validLength - mag->overlap : 0;
    if (last_message_end > mlen)
        last_message_end = mlen;
    uint16_t *m = mag->data;
    uint64_t sum_scaled_signal_power = 0;

    unsigned j = last_message_end;
#if defined(__x86_64__)
    if (quick_batched) {
        // The quick test for a block's positions eight at a time, then the
        // rest of the candidate work for those it does not turn away.
        alignas(8) uint8_t flags[batched_block];
        unsigned at[batched_block + 8];
        while (j < mlen) {
            const unsigned block = j;
            const unsigned block_end = mlen - block < batched_block ? mlen : block + batched_block;
            prefilter(m + block, block_end - block, flags, batched_block);
            const unsigned n = quick_avx2::flagged(flags, batched_block, at);
            for (unsigned k = n; k < n + 8; ++k)
                at[k] = n ? at[n - 1] : 0;  // a valid position for the unused lanes
            // Batches taken from the first candidate not yet tested that the
            // search reaches (none from inside a message found meanwhile).
            // Bit i - first of away: candidate i turned away.
            unsigned first = 0, tested = 0, away = 0;
            for (unsigned i = 0; i < n; ++i) {
                const unsigned a = block + at[i];
                if (a < j)
                    continue;
                if (i >= tested) {
                    away = quick_avx2::turned_away(m + block, at + i);
                    first = i;
                    tested = i + 8;
                }
                j = away >> (i - first) & 1 ? a + 1 : demodulateSoftCandidate<true>(mag, a, sum_scaled_signal_power);
            }
            if (j < block_end)
                j = block_end;
        }
    }
#endif
    alignas(8) uint8_t flags[prefilter_block];
    while (j < mlen) {
        const unsigned block = j;
        const unsigned block_end = mlen - block < prefilter_block ? mlen : block + prefilter_block;
        prefilter(m + block, block_end - block, flags);
        for (unsigned w = 0; w < prefilter_block; w += 8) {
            uint64_t word;
            std::memcpy(&word, flags + w, 8);
            while (word) {
                const unsigned bit = (unsigned)__builtin_ctzll(word);
                word &= word - 1;
                const unsigned at = block + w + bit / 8;
                if (at < j)
                    continue;
                j = demodulateSoftCandidate<false>(mag, at, sum_scaled_signal_power);
            }
        }
        if (j < block_end)
            j = block_end;
    }

    double sum_signal_power = (double)sum_scaled_signal_power / 65535.0 / 65535.0;
    demod_stats->noise_power_sum += mlen * mag->mean_power - sum_signal_power;
    demod_stats->noise_power_count += mlen;
    if (last_message_end < mlen) {
        adaptive_update(m + last_message_end, mlen - last_message_end, nullptr);
        last_message_end = 0;
    } else {
        last_message_end -= mlen;
    }
}

int demodulate2400SoftQuickMismatches(const uint16_t *m, unsigned n, unsigned *away)
{
    *away = 0;
    if (!tables_ready)
        init_tables();
#if defined(__x86_64__)
    if (!quick_batched)
        return -1;
    int mismatches = 0;
    for (unsigned a = 0; a < n; a += 8) {
        unsigned at[8];
        for (unsigned k = 0; k < 8; ++k)
            at[k] = a + k < n ? a + k : n - 1;
        const unsigned batched = quick_avx2::turned_away(m, at);
        for (unsigned k = 0; k < 8 && a + k < n; ++k) {
            const uint16_t *p = m + a + k;
            float x[21];
            uint32_t s0 = 0;
            uint64_t q0 = 0;
            for (int i = 0; i < 21; ++i)
                x[i] = p[i];
            for (int i = 0; i < 20; ++i) {
                s0 += p[i];
                q0 += (uint32_t)p[i] * p[i];
            }
            const bool one = no_preamble_here(p, x, s0, q0);
            *away += one;
            mismatches += (batched >> k & 1) != one;
            if (one)
                continue;
            // The full test's vector form (taken after the batched quick
            // test) against the one-position form: the same hypotheses.
            hypothesis hv[max_hypotheses] = {}, hs[max_hypotheses] = {};
            unsigned nv = 0, ns = 0;
            const bool tv = preamble_hypotheses<true>(p, hv, &nv), ts = preamble_hypotheses<false>(p, hs, &ns);
            mismatches += tv != ts || nv != ns || memcmp(hv, hs, sizeof hv) != 0;
        }
    }
    return mismatches;
#else
    (void)m;
    (void)n;
    return -1;
#endif
}

int demodulate2400SoftSliceMismatches(const uint16_t *m, unsigned n, unsigned *ones)
{
    *ones = 0;
    if (!tables_ready)
        init_tables();
#if defined(__x86_64__)
    if (!wide_slicing)
        return -1;
    int mismatches = 0;
    for (unsigned j = 0; j < n; ++j) {
        // Levels and floors as the preamble test gives them, and the edges:
        // no pulse above the floor (every reading ties), clipped pulses, no
        // floor, and levels that vary from one position to the next.
        float x[20];
        for (int k = 0; k < 20; ++k)
            x[k] = m[j + k];
        const float top = std::max({x[0], x[2], x[7], x[9]}), quiet = preamble_floor(x);
        const float levels[4][2] = {{top, quiet}, {quiet, quiet + 1}, {3 * full_scale, quiet}, {top, 0}};
        const hypothesis h{j % 10, 1, levels[j % 4][0], levels[j % 4][1]};
        slicer a, b;
        pulse_model(h, a.e);
        memcpy(b.e, a.e, sizeof a.e);
        slicing_wide::expect_wide(a.e, &a);
        expect_narrow(&b);
        a.next_bit = b.next_bit = 0;
        a.prev_second = b.prev_second = 0;
        uint8_t bits_a[MODES_LONG_MSG_BITS], bits_b[MODES_LONG_MSG_BITS];
        float conf_a[MODES_LONG_MSG_BITS], conf_b[MODES_LONG_MSG_BITS];
        // The eight-bit slicer in the demodulator's steps (the DF, the
        // address, the rest), the four-lane one in one call (on x86-64
        // without AVX2: its baseline build).
        for (unsigned upto : {5u, 32u, 56u, 112u})
            slice_soft(m, j, h, &a, upto, bits_a, conf_a);
        slice_narrow(m, j, h, &b, MODES_LONG_MSG_BITS, bits_b, conf_b, slicing::slice_bits);
        for (unsigned i = 0; i < MODES_LONG_MSG_BITS; ++i) {
            *ones += bits_b[i];
            mismatches += bits_a[i] != bits_b[i] || memcmp(&conf_a[i], &conf_b[i], sizeof(float)) != 0;
        }
        mismatches += a.prev_second != b.prev_second;
        // The DFs of a tail search's starts, 6 fifths apart from here.
        if (j % 25 == 0) {
            constexpr unsigned starts = 25;
            uint8_t dfs[starts];
            slicing_wide::start_dfs(m, 5 * j + j % 5, starts, a, dfs);
            for (unsigned k = 0; k < starts; ++k) {
                const unsigned start = 5 * j + j % 5 + 6 * k;
                b.next_bit = 0;
                b.prev_second = 0;
                slice_narrow(m, start / 5, hypothesis{start % 5, 1, 0, 0}, &b, 5, bits_b, conf_b, slicing::slice_bits);
                mismatches += dfs[k] != (bits_b[0] << 4 | bits_b[1] << 3 | bits_b[2] << 2 | bits_b[3] << 1 | bits_b[4]);
            }
        }
    }
    return mismatches;
#else
    (void)m;
    (void)n;
    return -1;
#endif
}

unsigned demodulate2400SoftCarry(void)
{
    return last_message_end;
}

void demodulate2400SoftSetCarry(unsigned carry)
{
    last_message_end = carry;
}
