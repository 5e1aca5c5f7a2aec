// The preamble prefilters' test at one position, shared by the
// implementation units (the portable loops and the vector units' tails).
// Internal linkage, as kiln_scalar.h.
#pragma once

#include <cstdint>

namespace {

// Soft demodulator's prefilter at p: each of the four pulse groups (samples
// 0-1, 2-4, 8-10, 11-12) has a mean at least 1.25 times that of the nine
// samples quiet at every sub-sample offset (5-7, 13-18), and the four
// together 1.5 times. Samples scaled down by 16 (so every sum fits 16
// bits), each ratio as an integer part plus a high-half product: 3.6 g >
// quiet for a two-sample group, 2.4 g > quiet for a three-sample one,
// 0.6 x the ten-sample sum > quiet.
static inline uint8_t kiln_prefilter_soft_one(const uint16_t *p)
{
    uint16_t a[19];
    for (int i = 0; i < 19; ++i)
        a[i] = static_cast<uint16_t>(p[i] >> 4);
    const uint16_t quiet = static_cast<uint16_t>(a[5] + a[6] + a[7] + a[13] + a[14] + a[15] + a[16] + a[17] + a[18]);
    const uint16_t g1 = static_cast<uint16_t>(a[0] + a[1]), g2 = static_cast<uint16_t>(a[2] + a[3] + a[4]);
    const uint16_t g3 = static_cast<uint16_t>(a[8] + a[9] + a[10]), g4 = static_cast<uint16_t>(a[11] + a[12]);
    const uint16_t all = static_cast<uint16_t>(g1 + g2 + g3 + g4);
    const uint16_t r1 = static_cast<uint16_t>(3 * g1 + ((static_cast<uint32_t>(g1) * 39322u) >> 16));
    const uint16_t r2 = static_cast<uint16_t>(2 * g2 + ((static_cast<uint32_t>(g2) * 26214u) >> 16));
    const uint16_t r3 = static_cast<uint16_t>(2 * g3 + ((static_cast<uint32_t>(g3) * 26214u) >> 16));
    const uint16_t r4 = static_cast<uint16_t>(3 * g4 + ((static_cast<uint32_t>(g4) * 39322u) >> 16));
    const uint16_t ra = static_cast<uint16_t>((static_cast<uint32_t>(all) * 39322u) >> 16);
    return static_cast<uint8_t>((r1 > quiet) & (r2 > quiet) & (r3 > quiet) & (r4 > quiet) & (ra > quiet));
}

// demodulate2400's prefilter at q: the quick test (rise into sample 1, fall
// after sample 12) and the sample comparisons of one of its five preamble
// cases; cases 1 and 2 share five comparisons, 3 to 5 share two.
static inline uint8_t kiln_prefilter_2400_one(const uint16_t *q)
{
    const unsigned quick = (q[0] < q[1]) & (q[12] > q[13]);
    const unsigned a12 = q[1] > q[2], a23 = q[2]<q[3], a34 = q[3]> q[4], a45 = q[4] > q[5];
    const unsigned b34 = q[3]<q[4], b23 = q[2]> q[3];
    const unsigned a89 = q[8]<q[9], a910 = q[9]> q[10], a1011 = q[10] < q[11], a1112 = q[11] < q[12];
    const unsigned b910 = q[9]<q[10], b1011 = q[10]> q[11];
    const unsigned c12 = a12 & a23 & a34 & a89 & a910 & (a1011 | a1112);
    const unsigned c345 = a1112 & b1011 & ((a12 & a23 & a45 & a89) | (a45 & b34 & b910 & (a12 | b23)));
    return static_cast<uint8_t>(quick & (c12 | c345));
}

// The fine Mode A/C detector's prefilter at q: F1 over two samples, F2 over
// the two pairs its start can fall in (48.72 samples on), both reaching
// `threshold`, and the ten samples the detector requires quiet below the
// larger of `quiet` and 0.72 of F1's pair. 32-bit arithmetic (a pair of
// samples takes 17 bits).
static inline uint8_t kiln_prefilter_ac_one(const uint16_t *q, unsigned threshold, unsigned quiet)
{
    const unsigned pair = static_cast<unsigned>(q[0]) + q[1];
    const unsigned f1 = pair >= threshold;
    const unsigned f2a = static_cast<unsigned>(q[48]) + q[49] >= threshold;
    const unsigned f2b = static_cast<unsigned>(q[49]) + q[50] >= threshold;
    const unsigned scaled = pair - (pair >> 2) - (pair >> 5);
    const unsigned limit = scaled > quiet ? scaled : quiet;
    const unsigned still = (q[24] < limit) & (q[25] < limit) & (q[26] < limit) & (q[52] < limit) & (q[53] < limit) &
                           (q[54] < limit) & (q[55] < limit) & (q[56] < limit) & (q[57] < limit) & (q[58] < limit);
    return static_cast<uint8_t>(f1 & (f2a | f2b) & still);
}

}  // namespace
