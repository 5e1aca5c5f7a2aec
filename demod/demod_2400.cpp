// Mode S demodulator at 2.4 MHz: finds the 8 us preamble, slices the reply's
// bits at five sub-sample timings (phases, fifths of a sample = 12 MHz
// ticks), lets the receiver's scorer pick the best candidate, decodes it,
// measures its signal level and hands it over. Keeps the demodulation
// statistics and feeds the adaptive gain control with every stretch of
// samples, marked as message or gap.
//
// The DF sets are filled by the first call; last_message_end is per thread:
// one thread's buffers go through it in delivery order (a parallel decode
// sets it per buffer, demod_capture.h). Nothing is allocated.

// The caller-contract check must stay active in every build type.
#undef NDEBUG
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>

#include "avx2_region.h"
#endif

#include "demod.h"
#include "kiln.h"

namespace {

// DF sets: bit d set means a first byte with DF d starts a message of that
// length. Zero until the first call.
uint32_t valid_df_short_bitset;
uint32_t valid_df_long_bitset;
#if defined(__x86_64__)
// Set with them: the phase trials run on AVX2.
bool trials_avx2;
#endif

// Index, in the current buffer's data, of the first sample after the last
// accepted message; carried from one buffer to the next on the same thread.
thread_local unsigned int last_message_end;

const struct modesMessage zeroMessage = {};

constexpr uint32_t base_short_set = 0x831;       // DF 0, 4, 5, 11
constexpr uint32_t base_long_set = 0x370000;     // DF 16, 17, 18, 20, 21
constexpr uint32_t df24_long_set = 0xFF000000;   // DF 24 to 31
constexpr uint32_t fixed_short_set = 0x8008E39;  // base short + DF one bit from 11

// The set (bit d for value d) of every 5-bit DF within `damage_bits` bit flips
// of `df`; all 32 values once damage_bits >= 5.
uint32_t generate_damage_set(uint8_t df, unsigned damage_bits)
{
    uint32_t set = 0;
    for (unsigned d = 0; d < 32; ++d)
        if ((unsigned)__builtin_popcount((d ^ df) & 0x1F) <= damage_bits)
            set |= 1u << d;
    return set;
}

// Fills the two DF sets from the receiver settings; called once.
void init_bitsets()
{
    uint32_t short_set = base_short_set;
    uint32_t long_set = base_long_set;
    if (Modes.enable_df24)
        long_set |= df24_long_set;
    if (Modes.fix_df && Modes.nfix_crc) {
        unsigned depth = Modes.nfix_crc > 0 ? (unsigned)Modes.nfix_crc : 0;
        short_set = fixed_short_set;
        long_set |= generate_damage_set(17, depth) | generate_damage_set(18, depth);
    }
    valid_df_short_bitset = short_set;
    valid_df_long_bitset = long_set;
#if defined(__x86_64__)
    trials_avx2 = __builtin_cpu_supports("avx2");
#endif
}

// Bit slicers: one bit from the samples starting at m, for a bit that begins
// `phase` fifths into m[0]. Each coefficient is 5 x (part of that sample in
// the first half of the bit - part in the second half); a 1 bit has its pulse
// in the first half, so the bit is 1 when the result is positive.
inline int slice_phase0(const uint16_t *m)
{
    return 5 * m[0] - 3 * m[1] - 2 * m[2];
}
inline int slice_phase1(const uint16_t *m)
{
    return 4 * m[0] - m[1] - 3 * m[2];
}
inline int slice_phase2(const uint16_t *m)
{
    return 3 * m[0] + m[1] - 4 * m[2];
}
inline int slice_phase3(const uint16_t *m)
{
    return 2 * m[0] + 3 * m[1] - 5 * m[2];
}
inline int slice_phase4(const uint16_t *m)
{
    return m[0] + 5 * m[1] - 5 * m[2] - m[3];
}

#define SLICE_BIT(n, slicer, k) ((unsigned)(slicer(p + (k)) > 0) << (n))

// One byte begun at p with phase `phase` (the bit loop where there is no
// SSE2; the vector trials give the same bytes): bit n sits at u = phase + 12n
// fifths from p and uses slicer u mod 5 at p + u / 5. Advances p by
// (phase + 96) / 5 samples and returns the next byte's phase.
[[maybe_unused]] inline unsigned slice_byte(const uint16_t *&p, unsigned phase, unsigned char *out)
{
    unsigned b;
    switch (phase) {
    case 0:
        b = SLICE_BIT(7, slice_phase0, 0) | SLICE_BIT(6, slice_phase2, 2) | SLICE_BIT(5, slice_phase4, 4) |
            SLICE_BIT(4, slice_phase1, 7) | SLICE_BIT(3, slice_phase3, 9) | SLICE_BIT(2, slice_phase0, 12) |
            SLICE_BIT(1, slice_phase2, 14) | SLICE_BIT(0, slice_phase4, 16);
        p += 19;
        *out = (unsigned char)b;
        return 1;
    case 1:
        b = SLICE_BIT(7, slice_phase1, 0) | SLICE_BIT(6, slice_phase3, 2) | SLICE_BIT(5, slice_phase0, 5) |
            SLICE_BIT(4, slice_phase2, 7) | SLICE_BIT(3, slice_phase4, 9) | SLICE_BIT(2, slice_phase1, 12) |
            SLICE_BIT(1, slice_phase3, 14) | SLICE_BIT(0, slice_phase0, 17);
        p += 19;
        *out = (unsigned char)b;
        return 2;
    case 2:
        b = SLICE_BIT(7, slice_phase2, 0) | SLICE_BIT(6, slice_phase4, 2) | SLICE_BIT(5, slice_phase1, 5) |
            SLICE_BIT(4, slice_phase3, 7) | SLICE_BIT(3, slice_phase0, 10) | SLICE_BIT(2, slice_phase2, 12) |
            SLICE_BIT(1, slice_phase4, 14) | SLICE_BIT(0, slice_phase1, 17);
        p += 19;
        *out = (unsigned char)b;
        return 3;
    case 3:
        b = SLICE_BIT(7, slice_phase3, 0) | SLICE_BIT(6, slice_phase0, 3) | SLICE_BIT(5, slice_phase2, 5) |
            SLICE_BIT(4, slice_phase4, 7) | SLICE_BIT(3, slice_phase1, 10) | SLICE_BIT(2, slice_phase3, 12) |
            SLICE_BIT(1, slice_phase0, 15) | SLICE_BIT(0, slice_phase2, 17);
        p += 19;
        *out = (unsigned char)b;
        return 4;
    default:  // 4
        b = SLICE_BIT(7, slice_phase4, 0) | SLICE_BIT(6, slice_phase1, 3) | SLICE_BIT(5, slice_phase3, 5) |
            SLICE_BIT(4, slice_phase0, 8) | SLICE_BIT(3, slice_phase2, 10) | SLICE_BIT(2, slice_phase4, 12) |
            SLICE_BIT(1, slice_phase1, 15) | SLICE_BIT(0, slice_phase3, 17);
        p += 20;
        *out = (unsigned char)b;
        return 0;
    }
}

// The DF (top five bits) of a byte begun at p with phase `phase`: the first
// five slicers of that byte's row. Lets a trial with a DF outside both sets
// end before the rest of its first byte is sliced.
[[maybe_unused]] inline unsigned slice_df(const uint16_t *p, unsigned phase)
{
    switch (phase) {
    case 0:
        return (SLICE_BIT(7, slice_phase0, 0) | SLICE_BIT(6, slice_phase2, 2) | SLICE_BIT(5, slice_phase4, 4) |
                SLICE_BIT(4, slice_phase1, 7) | SLICE_BIT(3, slice_phase3, 9)) >>
               3;
    case 1:
        return (SLICE_BIT(7, slice_phase1, 0) | SLICE_BIT(6, slice_phase3, 2) | SLICE_BIT(5, slice_phase0, 5) |
                SLICE_BIT(4, slice_phase2, 7) | SLICE_BIT(3, slice_phase4, 9)) >>
               3;
    case 2:
        return (SLICE_BIT(7, slice_phase2, 0) | SLICE_BIT(6, slice_phase4, 2) | SLICE_BIT(5, slice_phase1, 5) |
                SLICE_BIT(4, slice_phase3, 7) | SLICE_BIT(3, slice_phase0, 10)) >>
               3;
    case 3:
        return (SLICE_BIT(7, slice_phase3, 0) | SLICE_BIT(6, slice_phase0, 3) | SLICE_BIT(5, slice_phase2, 5) |
                SLICE_BIT(4, slice_phase4, 7) | SLICE_BIT(3, slice_phase1, 10)) >>
               3;
    default:  // 4
        return (SLICE_BIT(7, slice_phase4, 0) | SLICE_BIT(6, slice_phase1, 3) | SLICE_BIT(5, slice_phase3, 5) |
                SLICE_BIT(4, slice_phase0, 8) | SLICE_BIT(3, slice_phase2, 10)) >>
               3;
    }
}

#undef SLICE_BIT

#if defined(__SSE2__)
// The same bytes four bits at a time in 32-bit lanes. Every slicer becomes
// four coefficients on four samples (a leading zero for the three-sample
// ones, so no sample past the scalar slicers' is read), summed exactly by
// multiply-add on 16-bit lanes: the samples go in with their top bit flipped
// (the value less 32768), which changes no slicer because each one's
// coefficients sum to zero.

// Bit n of a byte with phase `phase` sits this many fifths from the byte's
// first sample; its window begins bit_window samples from there.
constexpr unsigned bit_fifth(unsigned phase, unsigned n)
{
    return phase + 12 * n;
}
constexpr int bit_window(unsigned phase, unsigned n)
{
    return (int)(bit_fifth(phase, n) / 5) - (bit_fifth(phase, n) % 5 == 4 ? 0 : 1);
}

// Coefficients of slicer `ph` on its four-sample window.
constexpr short slicer_coef[5][4] = {{0, 5, -3, -2}, {0, 4, -1, -3}, {0, 3, 1, -4}, {0, 2, 3, -5}, {1, 5, -5, -1}};

// The coefficient registers of a byte with phase ph: bits 3 and 2, 1 and 0,
// 7 and 6, 5 and 4 (the higher bit in the low half).
struct coef_table {
    alignas(16) short c[5][4][8];
};
constexpr coef_table make_coefs()
{
    coef_table t{};
    constexpr unsigned pairs[4][2] = {{3, 2}, {1, 0}, {7, 6}, {5, 4}};
    for (unsigned ph = 0; ph < 5; ++ph)
        for (unsigned r = 0; r < 4; ++r)
            for (unsigned h = 0; h < 2; ++h)
                for (unsigned i = 0; i < 4; ++i)
                    t.c[ph][r][4 * h + i] = slicer_coef[bit_fifth(ph, pairs[r][h]) % 5][i];
    return t;
}
constexpr coef_table coefs = make_coefs();

// Two bits' windows in one register, the first in the low half.
inline __m128i load_pair(const uint16_t *p, int lo, int hi, __m128i top)
{
    const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + lo));
    const __m128i v = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(l), reinterpret_cast<const double *>(p + hi)));
    return _mm_xor_si128(v, top);
}

// Four bits n0..n0+3 as a nibble, bit n0 highest.
template <unsigned PHASE, unsigned N0> inline unsigned slice_nibble(const uint16_t *p, const short (*coef)[8])
{
    const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i *>(coef[0]));
    const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i *>(coef[1]));
    const __m128i top = _mm_set1_epi16((short)0x8000);
    const __m128i x = _mm_madd_epi16(load_pair(p, bit_window(PHASE, N0 + 3), bit_window(PHASE, N0 + 2), top), c0);
    const __m128i y = _mm_madd_epi16(load_pair(p, bit_window(PHASE, N0 + 1), bit_window(PHASE, N0), top), c1);
    const __m128 xf = _mm_castsi128_ps(x), yf = _mm_castsi128_ps(y);
    const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(xf, yf, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _mm_castps_si128(_mm_shuffle_ps(xf, yf, _MM_SHUFFLE(3, 1, 3, 1))));
    return (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(sum, _mm_setzero_si128())));
}

template <unsigned PHASE> inline unsigned slice_byte_v(const uint16_t *p)
{
    return slice_nibble<PHASE, 0>(p, coefs.c[PHASE]) << 4 | slice_nibble<PHASE, 4>(p, coefs.c[PHASE] + 2);
}

// The best of the five phase trials so far.
struct trial_choice {
    unsigned char *msg;  // where the next trial slices
    unsigned char *bestmsg;
    int bestscore;
    int bestphase;
    unsigned best_bytelen;
    unsigned bad;  // trials whose DF is in neither set
};

namespace sse2_trials {
#include "demod_2400_trials.inc"
}  // namespace sse2_trials

#if defined(__x86_64__)
// The same trials for AVX2 processors: a byte's eight bits in one step, the
// same integer slicers (so the same bytes).
SKYLOOM_AVX2_BEGIN
namespace avx2_trials {
// The coefficient registers of a byte with phase ph: bits 7, 6 | 3, 2 and
// bits 5, 4 | 1, 0 (halves of the 128-bit ones above).
struct coef_table_256 {
    alignas(32) short c[5][2][16];
};
constexpr coef_table_256 make_coefs_256()
{
    coef_table_256 t{};
    for (unsigned ph = 0; ph < 5; ++ph)
        for (unsigned i = 0; i < 8; ++i) {
            t.c[ph][0][i] = coefs.c[ph][2][i];
            t.c[ph][0][8 + i] = coefs.c[ph][0][i];
            t.c[ph][1][i] = coefs.c[ph][3][i];
            t.c[ph][1][8 + i] = coefs.c[ph][1][i];
        }
    return t;
}
constexpr coef_table_256 coefs_256 = make_coefs_256();

inline __m256i load_quad(const uint16_t *p, int a, int b, int c, int d)
{
    const __m128i top = _mm_set1_epi16((short)0x8000);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load_pair(p, a, b, top)), load_pair(p, c, d, top), 1);
}

template <unsigned PHASE> inline unsigned slice_byte_v(const uint16_t *p)
{
    // Lanes b7, b6, b5, b4 | b3, b2, b1, b0: the sign mask is the byte.
    const __m256i c0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(coefs_256.c[PHASE][0]));
    const __m256i c1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(coefs_256.c[PHASE][1]));
    const __m256i x = _mm256_madd_epi16(
        load_quad(p, bit_window(PHASE, 7), bit_window(PHASE, 6), bit_window(PHASE, 3), bit_window(PHASE, 2)), c0);
    const __m256i y = _mm256_madd_epi16(
        load_quad(p, bit_window(PHASE, 5), bit_window(PHASE, 4), bit_window(PHASE, 1), bit_window(PHASE, 0)), c1);
    const __m256 xf = _mm256_castsi256_ps(x), yf = _mm256_castsi256_ps(y);
    const __m256i sum = _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(xf, yf, _MM_SHUFFLE(2, 0, 2, 0))),
                                         _mm256_castps_si256(_mm256_shuffle_ps(xf, yf, _MM_SHUFFLE(3, 1, 3, 1))));
    return (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, _mm256_setzero_si256())));
}
#include "demod_2400_trials.inc"

__attribute__((noinline)) void trials(const uint16_t *p, uint32_t short_set, uint32_t long_set, unsigned char *msg1,
                                      unsigned char *msg2, trial_choice &c)
{
    five_trials(p, short_set, long_set, msg1, msg2, c);
}
}  // namespace avx2_trials
SKYLOOM_AVX2_END
#endif
#endif

// Samples looked at per prefilter block: large enough that the kernel call
// and the scan of its flags cost little per sample, small enough that
// little is wasted when a message moves the search past the block.
constexpr unsigned prefilter_block = 256;

// Branch-free prefilter over n <= prefilter_block positions from p: flags[k]
// is nonzero when position k passes the quick test and matches one of the
// five preamble cases. Positions it clears cannot pass the preamble test, so
// skipping them changes nothing; it keeps the mispredicted branches of noise
// out of the search loop. A kernel family (integer compares, the same flags
// from every flavor, vector code where there is one); flags past n are
// cleared.
inline void prefilter(const uint16_t *p, unsigned n, uint8_t *flags)
{
    kiln.prefilter_2400_u16(p, n, flags);
    for (unsigned k = n; k < prefilter_block; ++k)
        flags[k] = 0;
}

#if defined(__SSE2__)
// Bit k set when flags[k] is nonzero, k < 64.
inline uint64_t flag_bits(const uint8_t *flags)
{
    uint64_t bits = 0;
    for (unsigned k = 0; k < 64; k += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(flags + k));
        bits |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(f, _mm_setzero_si128())) << k;
    }
    return ~bits;
}
#endif

// Preamble test at p = m + j: 1 when it passes (the caller counts the
// preamble), 0 otherwise; every comparison is on the unsigned sample values.
// Evaluated without branches (noise makes them unpredictable); the first
// matching case, in order, chooses the levels.
inline unsigned preamble_ok(const uint16_t *p)
{
    const unsigned a12 = p[1] > p[2], a23 = p[2]<p[3], a34 = p[3]> p[4], a45 = p[4] > p[5];
    const unsigned b34 = p[3]<p[4], b23 = p[2]> p[3];
    const unsigned a89 = p[8]<p[9], a910 = p[9]> p[10], a1011 = p[10] < p[11], a1112 = p[11] < p[12];
    const unsigned b910 = p[9]<p[10], b1011 = p[10]> p[11];

    const unsigned case1 = a12 & a23 & a34 & a89 & a910 & a1011;
    const unsigned case2 = a12 & a23 & a34 & a89 & a910 & a1112;
    const unsigned case3 = a12 & a23 & a45 & a89 & b1011 & a1112;
    const unsigned case4 = a12 & b34 & a45 & b910 & b1011 & a1112;
    const unsigned case5 = b23 & b34 & a45 & b910 & b1011 & a1112;

    // Levels of every case, then those of the first matching one (by its
    // index, no branches; case 5's when none matches).
    const uint32_t s139 = (uint32_t)p[1] + p[3] + p[9];
    const uint32_t s4_10_12 = (uint32_t)p[4] + p[10] + p[12];
    const uint32_t n67 = (uint32_t)p[6] + p[7];
    const uint32_t n5678 = n67 + p[5] + p[8];
    const uint32_t p1s = p[1] + s4_10_12;
    const uint32_t s139_12 = s139 + p[12];
    const uint32_t sum_highs[5] = {s139_12 + p[11], s139_12, s139 + s4_10_12, p1s, p1s + p[2]};
    const uint32_t base_signals[5] = {s139, s139_12, (uint32_t)p[1] + p[12], p1s, s4_10_12};
    const uint32_t base_noises[5] = {n67 + p[5], n5678, n67, n5678, n67 + p[8]};
    const unsigned first = (unsigned)__builtin_ctz(case1 | case2 << 1 | case3 << 2 | case4 << 3 | 1u << 4);
    const uint32_t sum_high = sum_highs[first];
    const uint32_t high = sum_high / 4;

    const unsigned level_ok = base_signals[first] * 2 >= base_noises[first] * 3;
    // The quiet samples all below high: their largest is.
    auto larger = [](uint32_t a, uint32_t b) { return a > b ? a : b; };
    const uint32_t quiet = larger(larger(larger(p[5], p[6]), larger(p[7], p[8])),
                                  larger(larger(larger(p[14], p[15]), larger(p[16], p[17])), p[18]));
    const unsigned quiet_ok = quiet < high;
    return (case1 | case2 | case3 | case4 | case5) & level_ok & quiet_ok;
}

// One preamble that passed the test at j: the five phase trials, the
// decision, the signal level and the hand-over. Returns where the search
// goes on: j + 1 after a rejection, 18 samples before the end of an accepted
// message otherwise. Kept out of line: the search loop around it is the hot
// path and runs better with its registers to itself.
__attribute__((noinline)) unsigned demodulateCandidate(struct mag_buf *mag, unsigned j, unsigned char *msg1,
                                                       unsigned char *msg2, uint64_t &sum_scaled_signal_power)
{
    uint16_t *m = mag->data;
    const uint32_t short_set = valid_df_short_bitset;
    const uint32_t long_set = valid_df_long_bitset;
    demod_stats->demod_preambles++;

#if defined(__SSE2__)
    trial_choice c{msg1, nullptr, 0, -1, 0, 0};
    const uint16_t *p = m + j + 19;
#if defined(__x86_64__)
    if (trials_avx2)
        avx2_trials::trials(p, short_set, long_set, msg1, msg2, c);
    else
#endif
        sse2_trials::five_trials(p, short_set, long_set, msg1, msg2, c);
    demod_stats->demod_rejected_bad += c.bad;
    unsigned char *bestmsg = c.bestmsg;
    const int bestscore = c.bestscore;
    const int bestphase = c.bestphase;
    const unsigned best_bytelen = c.best_bytelen;
#else
    unsigned char *msg = msg1;
    unsigned char *bestmsg = nullptr;
    int bestscore = 0;
    int bestphase = -1;
    unsigned best_bytelen = 0;

    for (int try_phase = 4; try_phase <= 8; ++try_phase) {
        const uint16_t *pPtr = m + j + 19 + try_phase / 5;
        unsigned phase = (unsigned)(try_phase % 5);

        unsigned df = slice_df(pPtr, phase);
        unsigned bytelen;
        if (long_set & (1u << df)) {
            bytelen = MODES_LONG_MSG_BYTES;
        } else if (short_set & (1u << df)) {
            bytelen = MODES_SHORT_MSG_BYTES;
        } else {
            demod_stats->demod_rejected_bad++;
            continue;
        }
        for (unsigned i = 0; i < bytelen; ++i)
            phase = slice_byte(pPtr, phase, &msg[i]);

        int score = scoreModesMessage(msg);
        if (score > bestscore) {
            bestmsg = msg;
            bestscore = score;
            bestphase = try_phase;
            best_bytelen = bytelen;
            msg = (msg == msg1) ? msg2 : msg1;
        }
    }

#endif

    if (bestscore < SR_ACCEPT_THRESHOLD) {
        if (bestscore >= SR_UNKNOWN_THRESHOLD)
            demod_stats->demod_rejected_unknown_icao++;
        else
            demod_stats->demod_rejected_bad++;
        return j + 1;
    }

    int msglen = modesMessageLenByType(bestmsg[0] >> 3);
    // The measurement and the skip below read msglen-dependent stretches of
    // the buffer; a length outside the two Mode S lengths falls back to the
    // length that was sliced, so no read can leave the buffer.
    if (msglen != MODES_SHORT_MSG_BITS && msglen != MODES_LONG_MSG_BITS)
        msglen = (int)best_bytelen * 8;

    struct modesMessage mm = zeroMessage;
    mm.timestampMsg = mag->sampleTimestamp + (uint64_t)j * 5 + 768 + (uint64_t)bestphase;
    mm.sysTimestampMsg = mag->sysTimestamp + receiveclock_ms_elapsed(mag->sampleTimestamp, mm.timestampMsg);
    mm.score = bestscore;

    // A decoder that reports a correction count outside 0..2 breaks its
    // contract; such a record is rejected rather than indexing past the
    // accepted-message counters.
    if (decodeModesMessage(&mm, bestmsg) < 0 || (mm.correctedbits < 0) || (mm.correctedbits > 2)) {
        demod_stats->demod_rejected_bad++;
        return j + 1;
    }
    demod_stats->demod_accepted[mm.correctedbits]++;

    // Signal level: exact squares over the message bits from j + 19,
    // whatever the phase.
    unsigned signal_len = (unsigned)msglen * 12 / 5;
    uint64_t scaled_signal_power = 0;
    const uint16_t *sig = m + j + 19;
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

    // Hand-over: the gap since the previous message, then this message from
    // the start of its preamble.
    if (last_message_end < j)
        adaptive_update(m + last_message_end, j - last_message_end, nullptr);
    unsigned message_samples = (8 + (unsigned)msglen) * 12 / 5;
    last_message_end = j + message_samples;
    adaptive_update(m + j, message_samples, &mm);

    useModesMessage(&mm);

    // Resume 18 samples (7.5 us) before the end of this message so a preamble
    // overlapping its tail is still found.
    return last_message_end - 18;
}

}  // namespace

// Demodulates the Mode S replies starting among the buffer's own samples
// (validLength - overlap of them). Needs overlap >= 289 (asserted); reads
// samples up to j + 289 for a preamble at j. Counts into Modes.stats_current,
// calls the receiver's scorer, decoder, adaptive gain and useModesMessage.
// Never allocates, never fails otherwise.
void demodulate2400(struct mag_buf *mag)
{
    if (valid_df_short_bitset == 0)
        init_bitsets();

    if (mag->flags & MAGBUF_DISCONTINUOUS)
        last_message_end = 0;

    assert(mag->overlap >= 19 + 1 + 269);

    // A buffer claiming fewer valid samples than its overlap has no own
    // samples; treat it as empty rather than wrapping the length around.
    unsigned mlen = mag->validLength > mag->overlap ? mag->validLength - mag->overlap : 0;
    if (last_message_end > mlen)
        last_message_end = mlen;

    uint16_t *m = mag->data;

    // Both buffers start zeroed so the scorer never sees stale stack bytes
    // beyond a short message.
    unsigned char msg1[MODES_LONG_MSG_BYTES] = {};
    unsigned char msg2[MODES_LONG_MSG_BYTES] = {};
    uint64_t sum_scaled_signal_power = 0;

    alignas(8) uint8_t flags[prefilter_block];
    unsigned j = last_message_end;
    while (j < mlen) {
        // Candidates of one block; an accepted message may move j past some.
        const unsigned block = j;
        const unsigned block_end = mlen - block < prefilter_block ? mlen : block + prefilter_block;
        prefilter(m + block, block_end - block, flags);

#if defined(__SSE2__)
        // Per 64 positions: the preamble test of every flagged one without
        // a branch on its result (noise makes it unpredictable), then the
        // candidates that passed, in order.
        for (unsigned g = 0; g < prefilter_block; g += 64) {
            uint64_t flagged = flag_bits(flags + g);
            uint64_t passed = 0;
            while (flagged) {
                const unsigned bit = (unsigned)__builtin_ctzll(flagged);
                flagged &= flagged - 1;
                passed |= (uint64_t)preamble_ok(m + block + g + bit) << bit;
            }
            while (passed) {
                const unsigned at = block + g + (unsigned)__builtin_ctzll(passed);
                passed &= passed - 1;
                if (at < j)
                    continue;  // inside an accepted message, before its resume point
                j = demodulateCandidate(mag, at, msg1, msg2, sum_scaled_signal_power);
            }
        }
#else
        // (32-bit ARM counts instructions: the scan over words of flags
        // executes fewer than the masks.)
        for (unsigned w = 0; w < prefilter_block; w += 8) {
            uint64_t word;
            std::memcpy(&word, flags + w, 8);
            while (word) {
                const unsigned bit = (unsigned)__builtin_ctzll(word);
                word &= word - 1;
                const unsigned at = block + w + bit / 8;
                if (at < j)
                    continue;  // inside an accepted message, before its resume point
                j = at;
                if (!preamble_ok(m + j))
                    continue;
                j = demodulateCandidate(mag, j, msg1, msg2, sum_scaled_signal_power);
            }
        }
#endif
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

unsigned demodulate2400Carry(void)
{
    return last_message_end;
}

void demodulate2400SetCarry(unsigned carry)
{
    last_message_end = carry;
}
