// Weaker Mode S replies overlapped by a stronger, decoded one.
//
// Once the stronger reply is decoded, its bits say which samples its pulses
// fill (its preamble and one half of every bit). A weaker reply is then
// sliced with both in the model of each sample: where only the weaker
// pulses can be, as usual; where the stronger one's lie, the magnitude of
// the two at an unknown phase lies between their difference and their sum,
// and a reading is judged by how far each sample falls outside its range
// (a bit with one half clear is read mostly from that half). The bits left
// least certain become the unknowns of the parity equations (the syndrome
// is linear in the bits): at most ten, and the reading is taken only when
// they have exactly one solution, so that fourteen of the 24 equations
// check it, which changes at most four of them, with an address already
// known. A reading that does not solve is read again with the phase between
// the two carriers fitted from its confident bits, which says where in its
// range each shared sample should lie. Two places give the weaker
// reply's start: a preamble refused before the stronger reply began (its
// tail lay under it), and the end of the weaker pulses that follow the
// stronger reply's end (it began inside it). An all-call reply while an
// interrogator with a code is heard keeps its code as read, and the other
// seventeen equations check it. An address/parity reply (surveillance,
// Comm-B) has its address for parity: it is taken only with at most two
// bits hidden, when exactly one way of them leaves a known address.
//
// Two replies within 6 dB of each other, the second beginning inside the
// first's bits, leave neither decoded and so nothing known to read around:
// after the first one's reading is refused, when weaker pulses go on past
// its end, both are read together in one trellis over their bits (see
// read_jointly), and each one's parity solves its least certain bits as
// above; the one that solves is passed on and the other read around it.
#include "soft_overlap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#include "avx2_region.h"
#endif

#include "decode.h"
#include "demod.h"
#include "kiln.h"
#include "soft_model.h"

namespace soft_overlap {
namespace {

constexpr unsigned data_fifths = 96;   // data starts 8 us after the preamble start
constexpr unsigned max_samples = 300;  // a long reply's samples
// Confidences are in units of the noise: the variance of a pulse sample's
// magnitude (0.64 times the floor squared) over the twelve fifths of a bit.
constexpr float hidden_conf = 1;      // under this a bit is as good as hidden
constexpr float uncertain_conf = 16;  // under this a DF or address bit may be either
constexpr unsigned tail_level_samples = 24;
// The mean of a tail's samples above their mean takes in the samples its
// pulses fill in part, and so lies about a tenth below its pulses' own level
// (measured on sweeps against the levels sent); the level a tail's starts
// are read at is raised by that (read about 45 more of 10,352 overlapped
// replies on sweeps). Not after a clipped reply, whose readings solve their
// hidden address bits too and are kept as they were.
constexpr float tail_level_gain = 1.1f;
constexpr unsigned max_tail_samples = 300;  // a weaker reply ends within 125 us of the known one's end
constexpr int max_unknowns = 10;            // fourteen parity equations stay to check the solution
constexpr int max_flips = 4;                // of them changed by the solution, at most
// An all-call reply while interrogators with a code are heard: its parity
// carries the code in its last seven bits, which stay as read, so seventeen
// equations check it; of them eight unknowns leave nine, and the code the
// solution leaves must then be one heard from many aircraft (the receiver
// drops the others) or zero.
constexpr int max_coded_unknowns = 8;
constexpr int code_bits = 7;
constexpr uint32_t coded_equations = 0xFFFF80u;
constexpr int max_phase_hidden = 16;  // a reading with more hidden bits is not read again
constexpr int phase_passes = 2;
constexpr int min_fit_points = 8;
constexpr float fit_conf = 16;             // bits at least this confident give the fit its points
constexpr float max_fit_residual = 0.45f;  // rms, in units of the cosine
constexpr float fit_tolerance = 0.15f;     // the cosine expected within this of the fit
// A known reply whose median pulse sample is at full scale is clipped: where
// its pulses lie the weaker ones change nothing, and its partly covered
// samples lie far above its rectangular pulses' share of its (clipped)
// level, which reads as weaker pulses that are not there; such samples are
// left out.
constexpr float saturated = 0.99f * soft_model::full_scale;

using soft_model::bit_of;
using soft_model::full_scale;
using soft_model::overlap_fifths;

// Coverage of every sample by the known reply's pulses, in fifths
// (rectangular half bits: a model with the pulses widened by their rise and
// fall read fewer replies).
struct pulse_mask {
    unsigned first, count;
    uint8_t cover[max_samples + 2];  // the last two: padding for a pulse's spill past the end
};

// Fifths of the three samples from the one holding tick s that a pulse at s
// covers, for s mod 5.
struct pulse_cover {
    uint8_t cover[3];
};

constexpr pulse_cover make_pulse_cover(unsigned r)
{
    pulse_cover p{};
    for (unsigned q = 0; q < 3; ++q)
        p.cover[q] = (uint8_t)overlap_fifths(5 * q, 5 * q + 5, r, r + 6);
    return p;
}

constexpr pulse_cover pulse_covers[5] = {make_pulse_cover(0), make_pulse_cover(1), make_pulse_cover(2),
                                         make_pulse_cover(3), make_pulse_cover(4)};
static_assert(!pulse_covers[4].cover[2], "a pulse touches two samples");
static_assert(4 + data_fifths + 12 * 112 + 4 < 5 * max_samples, "a long reply's samples fit the mask");

// A pulse at tick s (not before the mask's first sample) touches the sample
// holding s and the next one, never a third (it is six fifths long and
// starts in the first five); the next may be the padding after the last.
inline void add_pulse(pulse_mask *k, unsigned s)
{
    const unsigned q = s / 5 - k->first;
    const pulse_cover &c = pulse_covers[s % 5];
    k->cover[q] = (uint8_t)(k->cover[q] + c.cover[0]);
    k->cover[q + 1] = (uint8_t)(k->cover[q + 1] + c.cover[1]);
}

void build_mask(const known_reply &a, pulse_mask *k)
{
    k->first = a.start / 5;
    k->count = std::min(max_samples, (a.start + data_fifths + 12 * (unsigned)a.bits + 4) / 5 - k->first);
    memset(k->cover, 0, sizeof k->cover);
    for (unsigned q : {0u, 12u, 42u, 54u})
        add_pulse(k, a.start + q);
    for (int i = 0; i < a.bits; ++i)
        add_pulse(k, a.start + data_fifths + 12 * (unsigned)i + (bit_of(a.msg, i) ? 0 : 6));
    for (unsigned q = 0; q < k->count; ++q)
        k->cover[q] = std::min<uint8_t>(k->cover[q], 5);
}

// The known reply's pulse level: the median of the samples its pulses fill
// whole (a weaker pulse over them moves each up or down, so their median
// stays), or its preamble's when there are few.
float known_level(const uint16_t *m, unsigned n, const pulse_mask &k, float preamble_level)
{
    uint16_t v[max_samples];
    unsigned count = 0;
    for (unsigned q = 0; q < k.count && k.first + q < n; ++q)
        if (k.cover[q] == 5)
            v[count++] = m[k.first + q];
    if (count < 8)
        return preamble_level;
    std::nth_element(v, v + count / 2, v + count);
    return v[count / 2];
}

// Soft slicing with the known reply's pulses in the model: a sample holds
// the weaker pulses' share of a sample and the known one's, at an unknown
// phase to each other, so its magnitude lies in a range (from their
// difference to their sum); the distance of a sample from that range is the
// misfit.
// The ranges of a sample's magnitude for one pair of levels, made for each
// coverage by the known reply when first needed.
struct sample_ranges {
    float level, floor, known_level;  // what they are made for
    float amp, kamp, sigma;           // pulse amplitudes without the floor, noise of a pulse sample
    bool ready[6];
    float lo[6][6], hi[6][6];  // [known's coverage][weaker's coverage]: range of a sample
    float spread[6][6];        // and the misfit every value in it carries
    float unit;                // noise unit of a bit's confidence
    bool clipped;              // the known pulses are clipped: the samples they touch are not read
};

float with_floor(float v, float floor)
{
    v = std::sqrt(v * v + floor * floor);
    return v < full_scale ? v : full_scale;
}

void make_ranges(sample_ranges *r, float level, float floor, float known_level)
{
    r->level = level;
    r->floor = floor;
    r->known_level = known_level;
    const float amp2 = level * level - floor * floor;
    r->amp = amp2 > 0 ? std::sqrt(amp2) : 0;
    const float kamp2 = known_level * known_level - floor * floor;
    r->kamp = kamp2 > 0 ? std::sqrt(kamp2) : 0;
    r->sigma = 0.8f * floor;
    r->unit = 12 * r->sigma * r->sigma;
    r->clipped = known_level >= saturated;
    memset(r->ready, 0, sizeof r->ready);
}

// The natural log of x > 0 to about 1e-4, from exact operations only (the
// same result on every machine): x = m 2^e, ln m from the series in
// t = (m - 1) / (m + 1).
float log_of(float x)
{
    int e;
    const float mnt = std::frexp(x, &e);
    const float t = (mnt - 1) / (mnt + 1), t2 = t * t;
    return (float)e * 0.69314718f + 2 * t * (1 + t2 * (1.0f / 3 + t2 * (0.2f + t2 / 7)));
}

// The ranges for a sample the known reply covers c fifths of.
void make_row(sample_ranges *r, unsigned c)
{
    const float sigma = r->sigma, pa = r->kamp * (float)c / 5;
    for (int b = 0; b < 6; ++b) {
        const float pb = r->amp * (float)b / 5;
        r->lo[c][b] = with_floor(std::fabs(pa - pb), r->floor);
        r->hi[c][b] = with_floor(pa + pb, r->floor);
        // A magnitude spread over the range is less likely at any one value
        // than a sample at a known level: the misfit of the range gains four
        // times the log of its width in noise units (twice what a uniform
        // spread's likelihood gives; measured to read more replies).
        const float width = (r->hi[c][b] - r->lo[c][b]) / (sigma * 2.5f);
        r->spread[c][b] = width > 1 ? 4 * sigma * sigma * log_of(width) : 0;
    }
    r->ready[c] = true;
}

// The misfits of the samples of one reading, kept for the next bit that
// touches the same sample (two or three do): e[q][c] for the weaker
// coverages c in have[q], valid while stamp[q] is the reading's. (The
// slicer in lanes makes all coverages of a sample at once, in the order of
// the samples, which a reading reads in increasing order: those before
// `made` are there.)
struct sample_misfits {
    uint32_t reading;
    unsigned made;
    uint32_t stamp[max_samples];
    uint8_t have[max_samples];
    float e[max_samples][6];
};

// Starts a reading: the misfits kept so far belong to others.
void new_reading(sample_misfits *mf)
{
    mf->made = 0;
    if (++mf->reading == 0) {  // wrapped: no old stamp may match
        memset(mf->stamp, 0, sizeof mf->stamp);
        mf->reading = 1;
    }
}

struct masked_slicer {
    const uint16_t *m;
    const pulse_mask *k;
    sample_ranges *r;
    unsigned start;  // preamble start, fifths from m[0]
    int prev;        // the previous bit's pulse in its second half: 1, in its first: 0, unknown: -1
    sample_misfits *mf;
};

// The samples a bit starting r fifths into its first sample touches: the
// fifths of each inside the bit, and its coverage by the weaker pulses under
// each reading h = 4 x (previous bit's second half full) + 2 x (this bit) +
// (next bit's first half full).
struct bit_samples {
    uint8_t w[4];
    uint8_t c[4][8];
    // The coverages c[k][h] takes over the readings of a previous bit with
    // its pulse in the first half (h 0..3), in the second (h 4..7), either
    // (all): a mask over 0..5.
    uint8_t used[4][3];
    int32_t grid[4];  // c[k][2] - c[k][0]: the first half's share of sample k less the second's
};

constexpr bit_samples make_bit_samples(unsigned r)
{
    bit_samples l{};
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned lo = 5 * k, hi = lo + 5,
                       b0 = r + 6;  // the bit from r fifths in, the sample k from 0, shifted by 6
        l.w[k] = (uint8_t)overlap_fifths(lo + 6, hi + 6, b0, b0 + 12);
        const unsigned cp = overlap_fifths(lo + 6, hi + 6, b0 - 6, b0), c1 = overlap_fifths(lo + 6, hi + 6, b0, b0 + 6);
        const unsigned c2 = overlap_fifths(lo + 6, hi + 6, b0 + 6, b0 + 12),
                       cn = overlap_fifths(lo + 6, hi + 6, b0 + 12, b0 + 18);
        for (unsigned h = 0; h < 8; ++h) {
            l.c[k][h] = (uint8_t)((h >> 2) * cp + ((h >> 1) & 1u ? c1 : c2) + (h & 1u) * cn);
            l.used[k][h >> 2] = (uint8_t)(l.used[k][h >> 2] | 1u << l.c[k][h]);
        }
        l.used[k][2] = (uint8_t)(l.used[k][0] | l.used[k][1]);
        l.grid[k] = (int32_t)l.c[k][2] - (int32_t)l.c[k][0];
    }
    return l;
}

constexpr bit_samples bit_layouts[5] = {make_bit_samples(0), make_bit_samples(1), make_bit_samples(2),
                                        make_bit_samples(3), make_bit_samples(4)};

// The ranges of a sample the known reply covers ca fifths of when the cosine
// of the phase between the carriers is expected within fit_tolerance of
// cosv, for the weaker coverages in `used` (a mask; the others as in the
// table).
void phased_ranges(const sample_ranges &rg, unsigned ca, float cosv, unsigned used, float *lo, float *hi, float *sp)
{
    const float c0 = std::max(-1.0f, cosv - fit_tolerance), c1 = std::min(1.0f, cosv + fit_tolerance);
    const float pa = rg.kamp * (float)ca / 5, fl2 = rg.floor * rg.floor;
    for (unsigned c = 0; c < 6; ++c) {
        lo[c] = rg.lo[ca][c];
        hi[c] = rg.hi[ca][c];
        sp[c] = rg.spread[ca][c];
        if (!c || !(used >> c & 1u))
            continue;
        const float pb = rg.amp * (float)c / 5, base = fl2 + pa * pa + pb * pb;
        lo[c] = std::min(full_scale, std::sqrt(std::max(0.0f, base + 2 * pa * pb * c0)));
        hi[c] = std::min(full_scale, std::sqrt(std::max(0.0f, base + 2 * pa * pb * c1)));
        sp[c] = 0;
    }
}

// The fifths of sample q the known reply covers; -1 where its pulses are
// clipped (the sample is not read; nor is one outside the bit, of weight 0).
inline int known_cover(const pulse_mask &k, const sample_ranges &rg, unsigned q)
{
    const bool in = q >= k.first && q - k.first < k.count;
    const unsigned ca = in ? k.cover[q - k.first] : 0;
    return ca && rg.clipped ? -1 : (int)ca;
}

// A bit from its eight reading distances d (the readings `which` allows):
// its value, its confidence (in noise units `unit`), the slicer's
// previous-bit state after it; true when it is hidden.
inline bool decide(masked_slicer *s, const float *d, unsigned which, float unit, uint8_t *bit, float *conf)
{
    float best[2];
    for (unsigned b = 0; b < 2; ++b) {
        const float p0 = std::min(d[2 * b], d[2 * b + 1]), p1 = std::min(d[4 + 2 * b], d[5 + 2 * b]);
        best[b] = which == 0 ? p0 : which == 1 ? p1 : std::min(p0, p1);
    }
    *bit = best[1] < best[0];
    *conf = unit > 0 ? std::fabs(best[0] - best[1]) / unit : 0;
    s->prev = *conf < hidden_conf ? -1 : !*bit;
    return *conf < hidden_conf;
}

// Bits from..to-1 into bitv and conf (in noise units); returns how many of
// them are hidden (confidence under hidden_conf), stopping after the bit
// that makes them more than `max_hidden`. With `cosine` (the fitted cosine
// of the phase between the carriers at each of the known reply's samples),
// the samples both pulses may fill are expected near it.
int slice_bits_scalar(masked_slicer *s, int from, int to, uint8_t *bitv, float *conf, int max_hidden,
                      const float *cosine)
{
    const pulse_mask &k = *s->k;
    sample_ranges &rg = *s->r;
    int hidden = 0;
    for (int i = from; i < to; ++i) {
        const unsigned b0 = s->start + data_fifths + 12 * (unsigned)i;
        const bit_samples &l = bit_layouts[b0 % 5];
        // Only the readings that agree with the previous bit as decided
        // (h 0..3 or 4..7) are summed when it is known; all eight otherwise.
        const unsigned which = s->prev < 0 ? 2 : (unsigned)s->prev;
        const unsigned h0 = which == 1 ? 4 : 0, h1 = which == 0 ? 4 : 8;
        float d[8] = {};
        for (unsigned j = 0; j < 4; ++j) {
            const unsigned q = b0 / 5 + j;
            const int cover = l.w[j] ? known_cover(k, rg, q) : -1;
            if (cover < 0)
                continue;
            const unsigned ca = (unsigned)cover;
            const float w = (float)l.w[j];
            // The misfit of each coverage the readings give this sample,
            // those not yet made for this reading.
            const unsigned at = q - s->start / 5;
            sample_misfits &mf = *s->mf;
            if (mf.stamp[at] != mf.reading) {
                mf.stamp[at] = mf.reading;
                mf.have[at] = 0;
            }
            float *e = mf.e[at];
            const unsigned used = l.used[j][which], missing = used & ~mf.have[at];
            if (missing) {
                mf.have[at] = (uint8_t)(mf.have[at] | used);
                const float x = (float)s->m[q];
                if (!rg.ready[ca])
                    make_row(&rg, ca);
                const float *rl = rg.lo[ca], *rh = rg.hi[ca], *sp = rg.spread[ca];
                float plo[6], phi[6], psp[6];
                if (cosine && ca) {
                    phased_ranges(rg, ca, cosine[q - k.first], missing, plo, phi, psp);
                    rl = plo;
                    rh = phi;
                    sp = psp;
                }
                for (unsigned u = missing; u; u &= u - 1) {
                    const unsigned c = (unsigned)__builtin_ctz(u);
                    const float v = x < rl[c] ? rl[c] - x : x > rh[c] ? x - rh[c] : 0;
                    e[c] = v * v + sp[c];
                }
            }
            for (unsigned h = h0; h < h1; ++h)
                d[h] += w * e[l.c[j][h]];
        }
        if (decide(s, d, which, rg.unit, &bitv[i], &conf[i]) && ++hidden > max_hidden)
            break;
    }
    return hidden;
}

#if defined(__x86_64__)
// The same on AVX2 processors: a bit's eight reading distances in the lanes
// of one vector, a sample's misfits for its six coverages in another. Each
// lane does slice_bits_scalar's operations in its order (a misfit's
// distance as max(lo - x, 0) + max(x - hi, 0): lo <= hi, so one term is +0
// and the sum is the scalar's distance); lanes of readings the previous bit
// rules out are summed too and not read.
SKYLOOM_AVX2_BEGIN
namespace masked_avx2 {

// The coverage index of each reading h of sample k, as lane indices; the
// samples' weights; the last sample the bit reads.
struct lane_layout {
    int32_t c[4][8];
    float w[4];
    unsigned last;
};

constexpr lane_layout make_lane_layout(const bit_samples &l)
{
    lane_layout t{};
    for (unsigned k = 0; k < 4; ++k) {
        for (unsigned h = 0; h < 8; ++h)
            t.c[k][h] = l.c[k][h];
        t.w[k] = (float)l.w[k];
        if (l.w[k])
            t.last = k;
    }
    return t;
}

constexpr lane_layout lane_layouts[5] = {make_lane_layout(bit_layouts[0]), make_lane_layout(bit_layouts[1]),
                                         make_lane_layout(bit_layouts[2]), make_lane_layout(bit_layouts[3]),
                                         make_lane_layout(bit_layouts[4])};

// A sample's misfits for the six coverages by the weaker pulses (lanes 0-5)
// when the known reply covers ca fifths of it. With a fitted phase (cosv)
// every range but the one of no weaker pulse is the phased one, as
// phased_ranges gives it for the coverages it is asked for.
void misfits(sample_ranges &rg, unsigned ca, float x, const float *cosv, float *e)
{
    const __m256i six = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);  // a row's lanes
    const __m256 zero = _mm256_setzero_ps();
    if (!rg.ready[ca])
        make_row(&rg, ca);
    __m256 lo = _mm256_maskload_ps(rg.lo[ca], six), hi = _mm256_maskload_ps(rg.hi[ca], six),
           sp = _mm256_maskload_ps(rg.spread[ca], six);
    if (cosv && ca) {
        const float c0 = std::max(-1.0f, *cosv - fit_tolerance), c1 = std::min(1.0f, *cosv + fit_tolerance);
        const float pa = rg.kamp * (float)ca / 5, fl2 = rg.floor * rg.floor;
        const __m256 pb = _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(rg.amp), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7)),
                                        _mm256_set1_ps(5));
        const __m256 base = _mm256_add_ps(_mm256_set1_ps(fl2 + pa * pa), _mm256_mul_ps(pb, pb));
        const __m256 cross = _mm256_mul_ps(_mm256_set1_ps(2 * pa), pb), fs = _mm256_set1_ps(full_scale);
        const __m256 plo = _mm256_min_ps(
            _mm256_sqrt_ps(_mm256_max_ps(_mm256_add_ps(base, _mm256_mul_ps(cross, _mm256_set1_ps(c0))), zero)), fs);
        const __m256 phi = _mm256_min_ps(
            _mm256_sqrt_ps(_mm256_max_ps(_mm256_add_ps(base, _mm256_mul_ps(cross, _mm256_set1_ps(c1))), zero)), fs);
        lo = _mm256_blend_ps(plo, lo, 1);
        hi = _mm256_blend_ps(phi, hi, 1);
        sp = _mm256_blend_ps(zero, sp, 1);
    }
    const __m256 xv = _mm256_set1_ps(x);
    const __m256 v =
        _mm256_add_ps(_mm256_max_ps(_mm256_sub_ps(lo, xv), zero), _mm256_max_ps(_mm256_sub_ps(xv, hi), zero));
    _mm256_maskstore_ps(e, six, _mm256_add_ps(_mm256_mul_ps(v, v), sp));
}

// A bit's samples each add their weight times their misfit in every
// reading: one under clipped known pulses, which is not read, has misfits 0
// and adds +0, which leaves the sums (all >= +0) as they are.
int slice_bits(masked_slicer *s, int from, int to, uint8_t *bitv, float *conf, int max_hidden, const float *cosine)
{
    const pulse_mask &k = *s->k;
    sample_ranges &rg = *s->r;
    sample_misfits &mf = *s->mf;
    const __m256i six = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
    const float unit = rg.unit;
    const unsigned first = s->start / 5;  // sample 0 of the misfits
    unsigned made = mf.made;
    int hidden = 0;
    for (int i = from; i < to; ++i) {
        const unsigned b0 = s->start + data_fifths + 12 * (unsigned)i;
        const lane_layout &ll = lane_layouts[b0 % 5];
        const unsigned which = s->prev < 0 ? 2 : (unsigned)s->prev;
        const unsigned at = b0 / 5 - first;
        // The misfits of the samples up to the bit's last, those before it
        // needed by no later bit.
        made = std::max(made, at);
        for (; made <= at + ll.last; ++made) {
            const unsigned q = first + made;
            const int cover = known_cover(k, rg, q);
            if (cover < 0)
                _mm256_maskstore_ps(mf.e[made], six, _mm256_setzero_ps());
            else
                misfits(rg, (unsigned)cover, (float)s->m[q], cosine && cover ? cosine + (q - k.first) : nullptr,
                        mf.e[made]);
        }
        __m256 d = _mm256_setzero_ps();
        for (unsigned j = 0; j <= ll.last; ++j) {
            const __m256 g = _mm256_permutevar8x32_ps(_mm256_maskload_ps(mf.e[at + j], six),
                                                      _mm256_loadu_si256((const __m256i *)ll.c[j]));
            d = _mm256_add_ps(d, _mm256_mul_ps(_mm256_set1_ps(ll.w[j]), g));
        }
        float dv[8];
        _mm256_storeu_ps(dv, d);
        if (decide(s, dv, which, unit, &bitv[i], &conf[i]) && ++hidden > max_hidden)
            break;
    }
    mf.made = made;
    return hidden;
}

}  // namespace masked_avx2
SKYLOOM_AVX2_END

const bool masked_in_lanes = (__builtin_cpu_init(), (kiln_cpu_caps() & KILN_NEEDS_AVX2) != 0);
#endif

// The bit loop this processor runs (the same bits and confidences).
int slice_bits(masked_slicer *s, int from, int to, uint8_t *bitv, float *conf, int max_hidden,
               const float *cosine = nullptr)
{
#if defined(__x86_64__)
    if (masked_in_lanes)
        return masked_avx2::slice_bits(s, from, to, bitv, conf, max_hidden, cosine);
#endif
    return slice_bits_scalar(s, from, to, bitv, conf, max_hidden, cosine);
}

// Solves sum of x_u col[u] = syn over the unknowns; false unless the
// columns are independent and the syndrome lies in their span. The
// solution, as a mask over the unknowns, in *x.
bool solve(const uint32_t *col, int n, uint32_t syn, uint32_t *x)
{
    uint32_t basis[24] = {}, made[24] = {};
    for (int u = 0; u < n; ++u) {
        uint32_t v = col[u], from = 1u << u;
        for (int b = 23; b >= 0 && v; --b)
            if (v >> b & 1u && basis[b]) {
                v ^= basis[b];
                from ^= made[b];
            }
        if (!v)
            return false;  // dependent: more than one solution
        const int top = 31 - __builtin_clz(v);
        basis[top] = v;
        made[top] = from;
    }
    uint32_t sol = 0;
    for (int b = 23; b >= 0 && syn; --b)
        if (syn >> b & 1u && basis[b]) {
            syn ^= basis[b];
            sol ^= made[b];
        }
    *x = sol;
    return syn == 0;
}

// Bits from..to-1 of a reading by the soft slicer (its confidences conf,
// noise floor `floor`) that are weak: under four of its noise units. Where a
// preamble was found inside another reply's bits or in noise, many of them
// are.
int weak_bits(const float *conf, float floor, int from, int to)
{
    const float u = 4 * 12 * 0.64f * floor * floor;
    int weak = 0;
    for (int i = from; i < to; ++i)
        weak += conf[i] < u;
    return weak;
}

// Refused preambles of the buffer being read.
struct refused {
    unsigned start;
    int bits;
    float level, floor;
    uint32_t address;  // as read
    bool address_parity;
};
constexpr unsigned remembered = 16;
constexpr int min_front_bits = 8;  // of a refused reading, read with confidence
thread_local refused recent[remembered];
thread_local unsigned recent_next;

}  // namespace

namespace {

void forget_refused()
{
    memset(recent, 0, sizeof recent);
    recent_next = 0;
}

thread_local unsigned last_pair;  // the refused start last read as a pair, plus one (0: none)

}  // namespace

void begin_buffer()
{
    forget_refused();
    last_pair = 0;
}

void note_refused(unsigned start, int bits, float level, float floor, uint32_t address, const float *conf,
                  bool address_parity)
{
    // Most address/parity readings refused are noise's: a real reply's
    // first bits, clear of the reply that overlaps it later, read with
    // confidence.
    if (4 * weak_bits(conf, floor, 0, min_front_bits) > min_front_bits)
        return;
    for (refused &r : recent)
        if (r.bits && r.start + 1 >= start && r.start <= start + 1)
            return;  // the same start from the next sample's window
    recent[recent_next] = refused{start, bits, level, floor, address, address_parity};
    recent_next = (recent_next + 1) % remembered;
}

namespace {

// Where both replies' pulses meet, the magnitude follows the cosine of the
// phase between their carriers, which turns steadily (their frequencies
// differ by up to a few hundred kHz): from the samples where both are
// surely present, that cosine is fitted as cos(theta0 + omega q) over the
// sample index q, and a second reading expects each such sample near its
// fitted value instead of anywhere in the range.
struct phase_fit {
    float alpha, beta, omega;   // cos(theta0 + omega q) = (alpha cos(omega q) + beta sin(omega q)) / amplitude
    float cosine[max_samples];  // at each sample of the known reply
};

// cos and sin of x >= 0 to about 1e-6, from exact operations only (the same
// result on every machine): x brought into [-pi/2, pi/2] (sin x = sin(pi -
// x), cos x = -cos(pi - x)), then the Taylor series.
void cos_sin_of(float x, float *c, float *s)
{
    constexpr float pi = 3.14159265f, two_pi = 6.28318531f;
    float r = x - two_pi * std::floor(x / two_pi + 0.5f);  // [-pi, pi]
    float sign = 1;
    if (r > pi / 2) {
        r = pi - r;
        sign = -1;
    } else if (r < -pi / 2) {
        r = -pi - r;
        sign = -1;
    }
    const float r2 = r * r;
    *s = r * (1 - r2 / 6 * (1 - r2 / 20 * (1 - r2 / 42 * (1 - r2 / 72 * (1 - r2 / 110)))));
    *c = sign * (1 - r2 / 2 * (1 - r2 / 12 * (1 - r2 / 30 * (1 - r2 / 56 * (1 - r2 / 90)))));
}

// The best alpha, beta from the sums of products of the cosines c, sines s
// and points g; returns the sum of squared residuals.
float fit_of(float cc, float cs, float ss, float gc, float gs, float gg, float *alpha, float *beta)
{
    const float det = cc * ss - cs * cs;
    if (!(det > 1e-3f * (cc + ss) * (cc + ss))) {
        *alpha = cc > 0 ? gc / cc : 0;
        *beta = 0;
        return gg - *alpha * gc;
    }
    *alpha = (gc * ss - gs * cs) / det;
    *beta = (gs * cc - gc * cs) / det;
    return gg - *alpha * gc - *beta * gs;
}

// The sum of squared residuals of the best alpha, beta for omega; the
// points in increasing q.
float fit_at(const float *q, const float *g, int n, float omega, float *alpha, float *beta)
{
    float cc = 0, cs = 0, ss = 0, gc = 0, gs = 0, gg = 0;
    // cos and sin of omega q by rotation from one whole sample to the next.
    float c1, s1, c, sn, at = q[0];
    cos_sin_of(omega, &c1, &s1);
    cos_sin_of(omega * q[0], &c, &sn);
    for (int i = 0; i < n; ++i) {
        for (; at < q[i]; at += 1) {
            const float t = c * c1 - sn * s1;
            sn = sn * c1 + c * s1;
            c = t;
        }
        cc += c * c;
        cs += c * sn;
        ss += sn * sn;
        gc += g[i] * c;
        gs += g[i] * sn;
        gg += g[i] * g[i];
    }
    return fit_of(cc, cs, ss, gc, gs, gg, alpha, beta);
}

// fit_at at each of `count` omegas (at most 8): residuals r, alpha, beta.
void fits_one_by_one(const float *q, const float *g, int n, const float *omega, int count, float *r, float *alpha,
                     float *beta)
{
    for (int l = 0; l < count; ++l)
        r[l] = fit_at(q, g, n, omega[l], &alpha[l], &beta[l]);
}

#if defined(__x86_64__)
SKYLOOM_AVX2_BEGIN
namespace fit_avx2 {

// cos_sin_of in lanes, with its operations.
inline void cos_sin(__m256 x, __m256 *c, __m256 *s)
{
    const __m256 pi = _mm256_set1_ps(3.14159265f), two_pi = _mm256_set1_ps(6.28318531f);
    const __m256 half_pi = _mm256_set1_ps(3.14159265f / 2), one = _mm256_set1_ps(1);
    __m256 r = _mm256_sub_ps(
        x, _mm256_mul_ps(two_pi, _mm256_floor_ps(_mm256_add_ps(_mm256_div_ps(x, two_pi), _mm256_set1_ps(0.5f)))));
    const __m256 above = _mm256_cmp_ps(r, half_pi, _CMP_GT_OQ);
    const __m256 below = _mm256_cmp_ps(r, _mm256_sub_ps(_mm256_setzero_ps(), half_pi), _CMP_LT_OQ);
    r = _mm256_blendv_ps(_mm256_blendv_ps(r, _mm256_sub_ps(pi, r), above),
                         _mm256_sub_ps(_mm256_sub_ps(_mm256_setzero_ps(), pi), r), below);
    const __m256 sign = _mm256_blendv_ps(one, _mm256_set1_ps(-1), _mm256_or_ps(above, below));
    const __m256 r2 = _mm256_mul_ps(r, r);
    // 1 - r2 / d * (t), innermost first
    auto step = [&](float d, __m256 t) {
        return _mm256_sub_ps(one, _mm256_mul_ps(_mm256_div_ps(r2, _mm256_set1_ps(d)), t));
    };
    const __m256 ts = step(6, step(20, step(42, step(72, _mm256_sub_ps(one, _mm256_div_ps(r2, _mm256_set1_ps(110)))))));
    const __m256 tc = step(2, step(12, step(30, step(56, _mm256_sub_ps(one, _mm256_div_ps(r2, _mm256_set1_ps(90)))))));
    *s = _mm256_mul_ps(r, ts);
    *c = _mm256_mul_ps(sign, tc);
}

// fits_one_by_one with the omegas in lanes, each as fit_at sums.
void fits(const float *q, const float *g, int n, const float *omega, int count, float *r, float *alpha, float *beta)
{
    alignas(32) float om[8];
    for (int l = 0; l < 8; ++l)
        om[l] = omega[l < count ? l : count - 1];
    const __m256 w = _mm256_load_ps(om);
    __m256 c1, s1, c, sn;
    cos_sin(w, &c1, &s1);
    cos_sin(_mm256_mul_ps(w, _mm256_set1_ps(q[0])), &c, &sn);
    __m256 cc = _mm256_setzero_ps(), cs = cc, ss = cc, gc = cc, gs = cc;
    float gg = 0, at = q[0];
    for (int i = 0; i < n; ++i) {
        for (; at < q[i]; at += 1) {
            const __m256 t = _mm256_sub_ps(_mm256_mul_ps(c, c1), _mm256_mul_ps(sn, s1));
            sn = _mm256_add_ps(_mm256_mul_ps(sn, c1), _mm256_mul_ps(c, s1));
            c = t;
        }
        const __m256 gi = _mm256_set1_ps(g[i]);
        cc = _mm256_add_ps(cc, _mm256_mul_ps(c, c));
        cs = _mm256_add_ps(cs, _mm256_mul_ps(c, sn));
        ss = _mm256_add_ps(ss, _mm256_mul_ps(sn, sn));
        gc = _mm256_add_ps(gc, _mm256_mul_ps(gi, c));
        gs = _mm256_add_ps(gs, _mm256_mul_ps(gi, sn));
        gg += g[i] * g[i];
    }
    alignas(32) float vcc[8], vcs[8], vss[8], vgc[8], vgs[8];
    _mm256_store_ps(vcc, cc);
    _mm256_store_ps(vcs, cs);
    _mm256_store_ps(vss, ss);
    _mm256_store_ps(vgc, gc);
    _mm256_store_ps(vgs, gs);
    for (int l = 0; l < count; ++l)
        r[l] = fit_of(vcc[l], vcs[l], vss[l], vgc[l], vgs[l], gg, &alpha[l], &beta[l]);
}

}  // namespace fit_avx2
SKYLOOM_AVX2_END
#endif

// The fits at `count` omegas (at most 8) as fit_at gives them, on this
// processor's lanes.
void fits(const float *q, const float *g, int n, const float *omega, int count, float *r, float *alpha, float *beta)
{
#if defined(__x86_64__)
    if (masked_in_lanes)
        return fit_avx2::fits(q, g, n, omega, count, r, alpha, beta);
#endif
    fits_one_by_one(q, g, n, omega, count, r, alpha, beta);
}

// Fits the cosine from the samples mostly covered by both the known pulse
// and a weaker one read with confidence.
bool fit_phase(const masked_slicer &s, const uint8_t *bitv, const float *conf, int bits, phase_fit *out)
{
    const pulse_mask &k = *s.k;
    const sample_ranges &rg = *s.r;
    if (rg.clipped)
        return false;  // the shared samples sit at full scale
    float q[224], g[224];
    int n = 0;
    for (int i = 0; i < bits; ++i) {
        if (conf[i] < fit_conf)
            continue;
        const unsigned p0 = s.start + data_fifths + 12 * (unsigned)i + (bitv[i] ? 0 : 6);
        for (unsigned x = p0 / 5; 5 * x < p0 + 6; ++x) {
            const unsigned cb = overlap_fifths(5 * x, 5 * x + 5, p0, p0 + 6);
            if (cb < 3 || x < k.first || x - k.first >= k.count || k.cover[x - k.first] < 3)
                continue;
            const float pa = rg.kamp * (float)k.cover[x - k.first] / 5, pb = rg.amp * (float)cb / 5;
            const float v = (float)s.m[x];
            if (!(pa > 0 && pb > 0))
                continue;
            q[n] = (float)(x - k.first);
            g[n] = std::clamp((v * v - rg.floor * rg.floor - pa * pa - pb * pb) / (2 * pa * pb), -1.5f, 1.5f);
            ++n;
        }
    }
    if (n < min_fit_points)
        return false;
    // omega up to 0.8 rad a sample (300 kHz): coarse steps, then finer ones
    // around the best (eight at a time; the best one's alpha and beta kept).
    float omega[24], r[24], a[24], b[24];
    for (int w = 0; w <= 20; ++w)
        omega[w] = 0.04f * (float)w;
    for (int w = 0; w <= 20; w += 8)
        fits(q, g, n, omega + w, std::min(8, 21 - w), r + w, a + w, b + w);
    int at = 0;
    for (int w = 1; w <= 20; ++w)
        if (r[at] < 0 || r[w] < r[at])
            at = w;
    float best = r[at], best_omega = omega[at];
    out->alpha = a[at];
    out->beta = b[at];
    const float coarse = best_omega;
    for (int w = -4; w <= 4; ++w)
        if (w)
            omega[w < 0 ? w + 4 : w + 3] = coarse + 0.005f * (float)w;
    fits(q, g, n, omega, 8, r, a, b);
    for (int l = 0; l < 8; ++l) {
        if (r[l] < best) {
            best = r[l];
            best_omega = omega[l];
            out->alpha = a[l];
            out->beta = b[l];
        }
    }
    out->omega = best_omega;
    const float amp = std::sqrt(out->alpha * out->alpha + out->beta * out->beta);
    if (!(best <= max_fit_residual * max_fit_residual * (float)n && amp > 0.4f && amp < 1.6f))
        return false;
    float c1, s1;
    cos_sin_of(best_omega, &c1, &s1);
    float c = 1, sn = 0;
    for (unsigned x = 0; x < k.count; ++x) {
        out->cosine[x] = (out->alpha * c + out->beta * sn) / amp;
        const float t = c * c1 - sn * s1;
        sn = sn * c1 + c * s1;
        c = t;
    }
    return true;
}

// The known reply, ready for reading others around it.
struct around {
    const uint16_t *m;
    unsigned n;
    pulse_mask k;
    float known_level;
    sample_ranges r;  // for the last levels read
};

// The DFs of each length whose parity solves the least certain bits (a
// squitter, an all-call reply), and those whose parity is the address.
constexpr uint32_t solved_dfs[2] = {1u << 11, 1u << 17 | 1u << 18};
constexpr uint32_t address_parity_dfs[2] = {1u << 0 | 1u << 4 | 1u << 5, 1u << 16 | 1u << 20 | 1u << 21};

// True when the confident DF bits fit one of `dfs` (a mask of DFs).
bool df_fits(const uint8_t *bitv, const float *conf, uint32_t dfs)
{
    for (unsigned df = 0; df < 32; ++df) {
        if (!(dfs >> df & 1u))
            continue;
        bool fits = true;
        for (int i = 0; i < 5; ++i)
            fits = fits && (conf[i] < uncertain_conf || bitv[i] == (df >> (4 - i) & 1u));
        if (fits)
            return true;
    }
    return false;
}

// True when the confident DF bits fit a squitter or an all-call reply of
// this length.
bool df_possible(const uint8_t *bitv, const float *conf, int bits)
{
    return df_fits(bitv, conf, solved_dfs[bits == 112]);
}

// True when the address bits 8..31, the uncertain ones either way (at most
// four of them), can make a known address.
bool address_possible(const uint8_t *bitv, const float *conf)
{
    uint32_t aa = 0;
    int open[4], opened = 0;
    for (int i = 8; i < 32; ++i) {
        aa = aa << 1 | bitv[i];
        if (conf[i] < uncertain_conf) {
            if (opened == 4)
                return true;  // too many to try: the parity decides
            open[opened++] = 31 - i;
        }
    }
    for (unsigned v = 0; v < 1u << opened; ++v) {
        uint32_t t = aa;
        for (int o = 0; o < opened; ++o)
            t = (t & ~(1u << open[o])) | ((v >> o & 1u) << open[o]);
        if (addressKnown(t))
            return true;
    }
    return false;
}

// The message of `bits` bits read (one byte each, 0 or 1), first bit in the
// high bit of msg[0].
void pack_message(const uint8_t *bitv, int bits, unsigned char *msg)
{
    memset(msg, 0, 14);
    for (int i = 0; i < bits; ++i)
        if (bitv[i])
            msg[i >> 3] |= (unsigned char)(0x80u >> (i & 7));
}

// Flips the unknown bits (message bit numbers) that the solution x sets.
void flip_solved(uint32_t x, const int *unknown, int n, unsigned char *msg)
{
    for (int u = 0; u < n; ++u)
        if (x >> u & 1u)
            msg[unknown[u] >> 3] ^= (unsigned char)(0x80u >> (unknown[u] & 7));
}

// The message of the bits read, the ten least certain solved from the
// parity: true when the solution is unique, checks, and changes at most
// four of them. `coded`: an all-call reply whose code is left as read (at
// most eight unknowns, none in the code's bits, which must not be hidden).
bool solve_parity(const uint8_t *bitv, const float *conf, int bits, bool coded, unsigned char *msg)
{
    const int open = coded ? bits - code_bits : bits;
    if (coded)
        for (int i = open; i < bits; ++i)
            if (conf[i] < hidden_conf)
                return false;
    const uint32_t checked = coded ? coded_equations : 0xFFFFFFu;
    // The unknowns: every hidden bit, then the least certain others.
    int order[112];
    for (int i = 0; i < bits; ++i)
        order[i] = i;
    const int unknowns = std::min(open, coded ? max_coded_unknowns : max_unknowns);
    std::partial_sort(order, order + unknowns, order + open,
                      [&](int x, int y) { return conf[x] < conf[y] || (conf[x] == conf[y] && x < y); });
    pack_message(bitv, bits, msg);
    uint32_t col[max_unknowns], x = 0;
    for (int u = 0; u < unknowns; ++u)
        col[u] = modesChecksumBitSyndrome(bits, order[u]) & checked;
    if (!solve(col, unknowns, modesChecksum(msg, bits) & checked, &x))
        return false;
    // A solution changing most of the unknowns makes up for confident errors
    // elsewhere (an overlap misleads several bits alike); a real one changes
    // a few. Measured on a busy sky: the one wrong solution that passed
    // changed five, and 90 % of the right ones at most four.
    if (__builtin_popcount(x) > max_flips)
        return false;
    flip_solved(x, order, unknowns, msg);
    return (modesChecksum(msg, bits) & checked) == 0;
}

// Under a clipped known reply about half of the weaker bits are hidden: its
// pulses fill most samples and leave nothing of the weaker ones there. Too
// many for the parity alone; but those in the DF and the address are checked
// by the DF the solution must have and by the address it must make, which
// must be known. So the hidden DF and address bits (at most twelve) are all
// unknowns, beside the eight least certain others, of which at most four may
// change; four equations stay spare besides those checks.
constexpr int max_front_unknowns = 12;
constexpr int max_other_unknowns = 8;
constexpr int max_front_hidden = max_front_unknowns + max_other_unknowns;

bool solve_hidden_front(const uint8_t *bitv, const float *conf, int bits, unsigned char *msg)
{
    int order[112], others = 0;
    int unknown[max_front_hidden], front = 0;
    for (int i = 0; i < bits; ++i) {
        const bool checked = i < 5 || (i >= 8 && i < 32);  // the DF and the address
        if (checked && conf[i] < hidden_conf) {
            if (front == max_front_unknowns)
                return false;
            unknown[front++] = i;
        } else {
            order[others++] = i;
        }
    }
    const int rest = std::min(others, max_other_unknowns);
    std::partial_sort(order, order + rest, order + others,
                      [&](int x, int y) { return conf[x] < conf[y] || (conf[x] == conf[y] && x < y); });
    if (rest < others && conf[order[rest]] < hidden_conf)
        return false;  // a hidden bit would stay as read
    const int n = front + rest;
    std::copy(order, order + rest, unknown + front);
    pack_message(bitv, bits, msg);
    uint32_t col[max_front_hidden], x = 0;
    for (int u = 0; u < n; ++u)
        col[u] = modesChecksumBitSyndrome(bits, unknown[u]);
    if (!solve(col, n, modesChecksum(msg, bits), &x) || __builtin_popcount(x >> front) > max_flips)
        return false;
    flip_solved(x, unknown, n, msg);
    return modesChecksum(msg, bits) == 0;
}

// A solution's DF fits its length (a squitter or an all-call reply, or an
// address/parity reply) and its address is known.
bool solved_reply_fits(const unsigned char *msg, int bits)
{
    const unsigned sdf = (unsigned)msg[0] >> 3;
    if (address_parity_dfs[bits == 112] >> sdf & 1u)
        return addressKnown(modesChecksum(msg, bits)) != 0;
    if (!(solved_dfs[bits == 112] >> sdf & 1u))
        return false;
    return addressKnown((uint32_t)msg[1] << 16 | (uint32_t)msg[2] << 8 | msg[3]) != 0;
}

// An address/parity reply's parity is its address, so nothing is left to
// solve its bits with: its hidden bits (at most two) are tried either way,
// and the reading is taken when exactly one of the (at most four) messages
// leaves a known address. That leaves the check of a reading with no bit
// hidden (a known address among 2^24 residues) weaker by two bits at most.
constexpr int max_address_parity_hidden = 2;
// A first reading may have one more hidden bit: the reading again with the
// carriers' phase fitted may leave it fewer.
constexpr int max_address_parity_read = 3;

bool solve_address(const uint8_t *bitv, const float *conf, int bits, unsigned char *msg)
{
    int hidden[max_address_parity_hidden], n = 0;
    for (int i = 0; i < bits; ++i)
        if (conf[i] < hidden_conf) {
            if (n == max_address_parity_hidden)
                return false;
            hidden[n++] = i;
        }
    pack_message(bitv, bits, msg);
    const uint32_t residue = modesChecksum(msg, bits);
    uint32_t col[max_address_parity_hidden], found = 0;
    int solutions = 0;
    for (int u = 0; u < n; ++u)
        col[u] = modesChecksumBitSyndrome(bits, hidden[u]);
    for (uint32_t x = 0; x < 1u << n; ++x) {
        uint32_t r = residue;
        for (int u = 0; u < n; ++u)
            if (x >> u & 1u)
                r ^= col[u];
        if (addressKnown(r)) {
            ++solutions;
            found = x;
        }
    }
    if (solutions != 1)
        return false;
    flip_solved(found, hidden, n, msg);
    return true;
}

// The bits of a reply of the given length starting at `start` (fifths from
// m[0]) read around the known reply's pulses and solved from the parity:
// true with msg set when the bits its pulses hide, with the least certain
// others, leave a unique solution that checks with spare parity equations
// (DF 17/18 with zero syndrome; DF11 with code 0 when codes_quiet, else
// with its code as read) and a known address; or, for an address/parity
// reply, when solve_address takes it.
bool read_around(around &ar, unsigned start, int bits, float level, float floor, bool codes_quiet, unsigned char *msg)
{
    if (start + data_fifths + 12 * (unsigned)bits + 18 > 5 * ar.n)
        return false;
    if (ar.r.level != level || ar.r.floor != floor || ar.r.known_level != ar.known_level)
        make_ranges(&ar.r, level, floor, ar.known_level);
    thread_local sample_misfits mf;  // large: kept off the stack
    new_reading(&mf);
    masked_slicer s{ar.m, &ar.k, &ar.r, start, 0, &mf};  // the preamble's last pulse ends well before bit 0
    uint8_t bitv[112 + 8] = {};
    float conf[112];
    // Sliced in steps, each a chance to give up early: the DF, the address,
    // then the rest while the hidden bits stay few enough.
    // Under a clipped known reply no phase is fitted; the hidden DF and
    // address bits are solved as well instead (not for a coded all-call
    // reply, whose code takes seven of the equations).
    int hidden = slice_bits(&s, 0, 5, bitv, conf, bits);
    // An address/parity reply (DF 0/4/5/16/20/21) has no address to read
    // early, and its parity solves nothing (solve_address).
    const bool ap = !df_possible(bitv, conf, bits);
    if (ap && !df_fits(bitv, conf, address_parity_dfs[bits == 112]))
        return false;
    const bool coded = bits == 56 && !codes_quiet && !ap;
    const bool front_solved = ar.r.clipped && !coded && !ap;
    const int max_hidden = front_solved ? max_front_hidden : ap ? max_address_parity_read : max_phase_hidden;
    hidden += slice_bits(&s, 5, 32, bitv, conf, max_hidden - hidden);
    if (hidden > max_hidden || (!ap && !address_possible(bitv, conf)))
        return false;
    hidden += slice_bits(&s, 32, bits, bitv, conf, max_hidden - hidden);
    if (hidden > max_hidden)
        return false;
    const int limit = coded ? max_coded_unknowns : max_unknowns;
    auto solves = [&] {
        return ap ? solve_address(bitv, conf, bits, msg)
                  : hidden <= limit && solve_parity(bitv, conf, bits, coded, msg);
    };
    bool solved = solves();
    if (!solved) {
        if (front_solved)
            return solve_hidden_front(bitv, conf, bits, msg) && solved_reply_fits(msg, bits);
        // Read again with the carriers' phase fitted from the bits read, and
        // again from those (the last reading stops once it cannot solve).
        for (int pass = 0; pass < phase_passes && !solved; ++pass) {
            thread_local phase_fit f;  // large: kept off the stack
            if (!fit_phase(s, bitv, conf, bits, &f))
                return false;
            s.prev = 0;
            new_reading(&mf);  // the misfits change with the fitted phase
            hidden = slice_bits(&s, 0, bits, bitv, conf, pass + 1 < phase_passes ? bits : limit, f.cosine);
            solved = solves();
        }
        if (!solved)
            return false;
    }
    return solved_reply_fits(msg, bits);
}

}  // namespace

namespace {

// How clearly the samples of bits from..to-1 of a reply starting at `start`
// hold one pulse a bit: the sum of the differences between the two halves.
// Right on the bits' grid every bit shows its pulse; a fifth off, less; half
// a bit off, every other pair of halves is both empty or both full.
float grid_contrast(const uint16_t *m, unsigned start, int from, int to)
{
    float sum = 0;
    for (int i = from; i < to; ++i) {
        const unsigned b0 = start + data_fifths + 12 * (unsigned)i;
        const bit_samples &l = bit_layouts[b0 % 5];
        const uint16_t *p = m + b0 / 5;
        // Readings 2 and 0: the pulse in the first half or in the second,
        // nothing from the neighbours. (Whole numbers under 2^24: the same
        // as a float sum.)
        int32_t d = 0;
        for (unsigned j = 0; j < 4; ++j)
            d += (int32_t)p[j] * l.grid[j];
        sum += (float)std::abs(d);
    }
    return sum;
}

// Of the starts out[0..count-1] (the same reply, a fifth or half a bit
// apart), the one whose clear bits (those from..to-1 of the first start,
// when at least four) show the grid best; all of them otherwise.
unsigned best_on_grid(const uint16_t *m, struct start_to_read *out, unsigned count, int from, int to);

// A start to read: where, how long, at what level.
struct start_to_read {
    unsigned start;
    int bits;
    float level, floor;
    bool first_fit;  // the other offsets of the same start are not tried once one reads
};
constexpr unsigned max_starts = 3 * remembered + 12;
constexpr float min_grid_share = 0.3f;  // of a reply's pulses a bit, over the clear bits

unsigned best_on_grid(const uint16_t *m, start_to_read *out, unsigned count, int from, int to)
{
    if (!count || to - from < 4)
        return count;
    unsigned best = 0;
    float best_contrast = -1;
    for (unsigned i = 0; i < count; ++i) {
        // The same bits of every start: shifted by the bits between them.
        const int shift = ((int)out[0].start - (int)out[i].start) / 12;
        const float c = grid_contrast(m, out[i].start, from + shift + 1, to + shift - 1);
        if (c > best_contrast) {
            best_contrast = c;
            best = i;
        }
    }
    // A reply there shows about six fifths of its pulse level over the
    // floor a bit; much less, and none is there.
    const float expected = 6 * (out[best].level - out[best].floor) * (float)(to - from - 2);
    if (best_contrast < min_grid_share * expected)
        return 0;
    out[0] = out[best];
    return 1;
}

// Where the weaker pulses after the known reply's end stop (five quiet
// samples: a reply never leaves more than two empty half bits), that reply
// ends: the starts of a long or short reply ending there (its last bit's
// pulse in either half, a fifth either way). Their level: the mean of those
// of 24 samples a little after the end (clear of the known reply's last
// pulse) that lie above their mean; none when that is outside lowest to
// highest.
unsigned tail_starts(const uint16_t *m, unsigned n, const known_reply &a, float floor, unsigned after_end,
                     start_to_read *out, float lowest = 0, float highest = INFINITY)
{
    if (after_end + 2 + tail_level_samples + 3 >= n)
        return 0;
    const uint16_t *v = m + after_end + 2;
    uint32_t sum = 0;
    for (unsigned q = 0; q < tail_level_samples; ++q)
        sum += v[q];
    if (sum < 2 * floor * tail_level_samples)
        return 0;  // too little there for pulses at twice the floor
    uint32_t top = 0, above = 0;
    for (unsigned q = 0; q < tail_level_samples; ++q)
        if (v[q] * tail_level_samples > sum) {
            top += v[q];
            ++above;
        }
    const float level = (float)top / (float)above;
    if (level < 2 * floor || level < lowest || level > highest)
        return 0;
    const float mid = floor + 0.5f * (level - floor);
    const float gain = a.level < saturated ? tail_level_gain : 1;
    unsigned last = 0, quiet = 0;
    for (unsigned q = after_end + 2; q < after_end + 2 + max_tail_samples && quiet < 5; ++q) {
        if (q + 3 >= n)
            return 0;
        if ((float)m[q] > mid) {
            last = q;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    if (quiet < 5 || last < after_end + 4)
        return 0;
    // The last pulse's end, interpolated from the covered shares of the last
    // strong sample and the next.
    auto share = [&](unsigned q) { return std::clamp(((float)m[q] - floor) / (level - floor), 0.0f, 1.0f); };
    const unsigned last_pulse_end = 5 * last + (unsigned)std::lround(5 * share(last) + 5 * share(last + 1));
    const unsigned a_end = a.start + data_fifths + 12 * (unsigned)a.bits;
    unsigned count = 0;
    for (int bits : {112, 56}) {
        const unsigned first = count;
        for (unsigned tail : {0u, 6u})
            for (int jitter : {0, -1, 1}) {
                const unsigned end = last_pulse_end + tail;
                const unsigned len = data_fifths + 12 * (unsigned)bits;
                if (end < len + 1)
                    continue;
                const unsigned start = (unsigned)((int)(end - len) + jitter);
                if (start > a.start + 12 && start < a_end)
                    out[count++] = start_to_read{start, bits, gain * level, floor, false};
            }
        // The bits after the known reply's end are clear.
        if (count > first) {
            const int from = ((int)a_end - (int)out[first].start - (int)data_fifths) / 12 + 2;
            count = first + best_on_grid(m, out + first, count - first, from, bits);
        }
    }
    return count;
}

}  // namespace

bool read_overlapped(const uint16_t *m, unsigned n, const known_reply &a, float floor, unsigned after_end,
                     bool codes_quiet, take_fn take, void *ctx)
{
    // The refused preambles whose bits the known reply's pulses overlap (each
    // read once, here: the others lie before it), at their offset and a fifth
    // either way.
    start_to_read starts[max_starts];
    unsigned count = 0;
    for (const refused &r : recent) {
        if (!r.bits || r.start + 12 > a.start || r.start + data_fifths + 12 * (unsigned)r.bits <= a.start + 12)
            continue;
        // An all-call reply whose code is kept as read ends under the known
        // reply: the receiver refuses code bits that fit the samples worse
        // than its other bits, which such code bits nearly always do.
        if (r.bits == 56 && !codes_quiet && !r.address_parity)
            continue;
        // An address read clear of the known reply must be known already.
        if (!r.address_parity && r.start + data_fifths + 12 * 32 + 6 <= a.start && !addressKnown(r.address))
            continue;
        const unsigned first = count;
        for (int jitter : {0, -1, 1})
            starts[count++] = start_to_read{(unsigned)((int)r.start + jitter), r.bits, r.level, r.floor, true};
        // The bits before the known reply's start are clear.
        const int to = ((int)a.start - (int)r.start - (int)data_fifths) / 12 - 1;
        count = first + best_on_grid(m, starts + first, count - first, 0, std::min(to, r.bits));
    }
    forget_refused();
    count += tail_starts(m, n, a, floor, after_end, starts + count);
    if (!count)
        return false;
    thread_local around ar;  // large: kept off the stack
    ar.m = m;
    ar.n = n;
    build_mask(a, &ar.k);
    ar.known_level = known_level(m, n, ar.k, a.level);
    ar.r.level = -1;
    found_reply f;
    for (unsigned i = 0; i < count; ++i) {
        const start_to_read &st = starts[i];
        if (!read_around(ar, st.start, st.bits, st.level, st.floor, codes_quiet, f.msg))
            continue;
        f.start = st.start;
        f.bits = st.bits;
        if (take(ctx, f, st.level, st.floor))
            return true;
        // A reading refused by the receiver: the same start's other offsets
        // read the same reply.
        while (st.first_fit && i + 1 < count && starts[i + 1].first_fit && starts[i + 1].level == st.level &&
               starts[i + 1].start + 2 >= st.start && starts[i + 1].start <= st.start + 2)
            ++i;
    }
    return false;
}

namespace {

// Two replies of about the same level, the second starting inside the
// first's bits: neither reads alone, and neither is known to read the other
// around. Both are read together: every bit of either, in the order they
// start, is a step of one trellis whose state is the last two bits of each
// reply (a sample is touched by at most two bits of each), and each sample
// is judged, once its last bit is decided, by the model above with both
// coverages known (the first reply's pulses as the "known" ones, the
// second's as the weaker). A bit's confidence is the difference between the
// best paths with it either way (forward and backward minima); each reply's
// parity then solves its least certain bits as for a reply read around a
// known one.
constexpr unsigned max_pair_samples = 600;  // both replies' bits: 2,784 fifths at most
constexpr int max_pair_events = 2 * 112;
constexpr float max_pair_ratio = 2.0f;  // the two pulse levels within 6 dB of each other
constexpr int min_clear_bits = 8;       // of the first reply, before the second begins
constexpr float unreachable = 1e30f;    // a path metric no path has

struct pair_sample {
    uint8_t fixed[2];        // fifths covered by each reply's preamble pulses
    uint8_t count[2];        // bits of each reply touching the sample
    int16_t bit[2][2];       // their indices
    uint8_t cover[2][2][2];  // [reply][which bit][its value]: fifths covered
};

struct pair_trellis {
    pair_sample s[max_pair_samples];
    uint16_t order[max_pair_samples];     // the samples by the event that decides them last
    uint16_t first[max_pair_events + 1];  // event e's samples: order[first[e]..first[e + 1])
    uint8_t reply[max_pair_events];
    int16_t index[max_pair_events];
    int16_t latest[max_pair_events][2];  // each reply's latest bit decided, after the event
    float branch[max_pair_events][16];
    float alpha[max_pair_events + 1][16];
};

// State bits: 0 the first reply's last bit, 1 the one before, 2 the second
// reply's last, 3 the one before. A sample's misfits are kept for the values
// of the bits that touch it (a pattern per reply: bit 0 its last bit, bit 1
// the one before); pattern_index gives, for each state, which of them.
constexpr unsigned touched_values(unsigned pattern, unsigned bits)
{
    return pattern == 3 ? bits : pattern == 1 ? bits & 1u : pattern == 2 ? bits >> 1 : 0;
}

struct pattern_table {
    uint8_t to[4][4][16];
};

constexpr pattern_table make_pattern_index()
{
    pattern_table t{};
    for (unsigned pa = 0; pa < 4; ++pa)
        for (unsigned pb = 0; pb < 4; ++pb) {
            const unsigned nb = 1u << ((pb & 1u) + (pb >> 1));
            for (unsigned st = 0; st < 16; ++st)
                t.to[pa][pb][st] = (uint8_t)(touched_values(pa, st & 3u) * nb + touched_values(pb, st >> 2));
        }
    return t;
}

constexpr pattern_table pattern_tables = make_pattern_index();

// A bit of reply r decided. Forward: each state after comes from the two
// states before that differ in the reply's bit before last (its last bit
// before is its bit before in the state after), so out[st] = branch[st] +
// the better of those two. Backward: each state before goes to the two
// states after with the new bit either way. The states of reply 0's bits are
// the four in a row, reply 1's the four rows.
// A reply's bit steps by S within its four states (1 for reply 0, 4 for
// reply 1); the other reply's layouts lie O apart.
template <unsigned S, unsigned O> void forward_layout(const float *al, const float *br, float *out)
{
    for (unsigned x = 0; x < 4 * O; x += O) {
        const float m0 = std::min(al[x], al[x + 2 * S]), m1 = std::min(al[x + S], al[x + 3 * S]);
        out[x] = br[x] + m0;
        out[x + S] = br[x + S] + m0;
        out[x + 2 * S] = br[x + 2 * S] + m1;
        out[x + 3 * S] = br[x + 3 * S] + m1;
    }
}
void forward_step(int r, const float *al, const float *br, float *out)
{
    if (r)
        forward_layout<4, 1>(al, br, out);
    else
        forward_layout<1, 4>(al, br, out);
}

template <unsigned S, unsigned O> float backward_layout(const float *ahead, float *before)
{
    float low = INFINITY;
    for (unsigned x = 0; x < 4 * O; x += O) {
        const float n0 = std::min(ahead[x], ahead[x + S]), n1 = std::min(ahead[x + 2 * S], ahead[x + 3 * S]);
        before[x] = n0;
        before[x + S] = n1;
        before[x + 2 * S] = n0;
        before[x + 3 * S] = n1;
        low = std::min(low, std::min(n0, n1));
    }
    return low;
}
// Returns the lowest of the states before (each value is there twice).
float backward_step(int r, const float *ahead, float *before)
{
    return r ? backward_layout<4, 1>(ahead, before) : backward_layout<1, 4>(ahead, before);
}

constexpr const uint8_t (&pattern_index)[4][4][16] = pattern_tables.to;

// The samples a bit starting r fifths into its first sample touches, and
// the fifths of each in its second ([k][0]) and first ([k][1]) half.
struct bit_touch {
    unsigned n;
    uint8_t c[4][2];
};

constexpr bit_touch make_bit_touch(unsigned r)
{
    bit_touch t{};
    for (unsigned k = 0; 5 * k < r + 12; ++k) {
        t.c[k][0] = (uint8_t)overlap_fifths(5 * k, 5 * k + 5, r + 6, r + 12);
        t.c[k][1] = (uint8_t)overlap_fifths(5 * k, 5 * k + 5, r, r + 6);
        t.n = k + 1;
    }
    return t;
}

constexpr bit_touch bit_touches[5] = {make_bit_touch(0), make_bit_touch(1), make_bit_touch(2), make_bit_touch(3),
                                      make_bit_touch(4)};

void add_preamble(pair_sample *s, unsigned q0, unsigned nq, unsigned start, int reply)
{
    for (unsigned p : {0u, 12u, 42u, 54u}) {
        const unsigned t = start + p;
        for (unsigned q = t / 5; q <= (t + 5) / 5; ++q)
            if (q >= q0 && q - q0 < nq)
                s[q - q0].fixed[reply] = (uint8_t)(s[q - q0].fixed[reply] + overlap_fifths(5 * q, 5 * q + 5, t, t + 6));
    }
}

// Reads the bits of both (starts in fifths from m[0]; the second begins
// inside the first's bits and ends after its end, bits[2] long, of which the
// first bits[1] are read here) into bitv/conf, those of the first from bit
// `from` on (the ones before it are read already, bit from - 1 in bitv[0]);
// false when their samples do not fit the buffer.
bool read_jointly(const uint16_t *m, unsigned n, sample_ranges *rg, const unsigned start[2], const int bits[3],
                  int from, uint8_t *bitv[2], float *conf[2])
{
    thread_local pair_trellis t;  // large: kept off the stack
    const unsigned d0 = start[0] + data_fifths, d1 = start[1] + data_fifths;
    const unsigned q0 = (d0 + 12 * (unsigned)from) / 5;
    // The second reply's bits may stop short of its end (the rest are read
    // alone): then the sample its last bit shares with the next is left out.
    const unsigned end = std::max(d0 + 12 * (unsigned)bits[0], d1 + 12 * (unsigned)bits[1]);
    const unsigned nq = (bits[1] < bits[2] ? end : end + 4) / 5 - q0;
    if (nq > max_pair_samples || q0 + nq + 1 > n)
        return false;
    memset(t.s, 0, nq * sizeof t.s[0]);
    add_preamble(t.s, q0, nq, start[1], 1);
    // The events: both replies' bits by their start (the first reply's
    // first at a tie).
    // The first reply's bit from - 1 touches the first sample, without an
    // event of its own (its value is the state's to start with).
    const int ne = bits[0] - from + bits[1];
    int16_t last[2] = {(int16_t)(from - 1), -1};
    // Each sample with the event of its last bit (0: no bit touches it but
    // the first reply's bit from - 1).
    uint16_t decider[max_pair_samples];
    memset(decider, 0, nq * sizeof decider[0]);
    for (int e = from ? -1 : 0, i0 = from ? from - 1 : 0, i1 = 0; e < ne; ++e) {
        const bool take0 = e < 0 || i1 >= bits[1] || (i0 < bits[0] && d0 + 12 * (unsigned)i0 <= d1 + 12 * (unsigned)i1);
        const int r = take0 ? 0 : 1, i = take0 ? i0++ : i1++;
        if (e >= 0) {
            t.reply[e] = (uint8_t)r;
            t.index[e] = (int16_t)i;
            last[r] = (int16_t)i;
            t.latest[e][0] = last[0];
            t.latest[e][1] = last[1];
        }
        const unsigned b = (r ? d1 : d0) + 12 * (unsigned)i;
        const bit_touch &bt = bit_touches[b % 5];
        for (unsigned k = 0; k < bt.n; ++k) {
            const unsigned q = b / 5 + k;
            if (q < q0)
                continue;
            pair_sample &ps = t.s[q - q0];
            const unsigned c0 = bt.c[k][0], c1 = bt.c[k][1];
            if (!(c0 | c1) || ps.count[r] == 2)
                continue;
            ps.bit[r][ps.count[r]] = (int16_t)i;
            ps.cover[r][ps.count[r]][0] = (uint8_t)c0;
            ps.cover[r][ps.count[r]][1] = (uint8_t)c1;
            ++ps.count[r];
            decider[q - q0] = (uint16_t)(e + 1);  // the events come in order: the last is the latest
        }
    }
    memset(t.first, 0, sizeof t.first);
    for (unsigned q = 0; q < nq; ++q)
        ++t.first[decider[q]];
    for (int e = 1; e <= ne; ++e)
        t.first[e] += t.first[e - 1];
    // first[e] now counts the samples decided by events before e (and the
    // untouched ones): the slots, filled from the back.
    uint16_t fill[max_pair_events + 1];
    memcpy(fill, t.first, sizeof(uint16_t) * (size_t)(ne + 1));
    for (unsigned q = nq; q-- > 0;)
        t.order[--fill[decider[q]]] = (uint16_t)q;
    // Now order[first[e]..first[e + 1]) are the samples of event e (the
    // untouched ones before first[0], left out).
    // Each event's misfit for every state: each of its samples' misfits for
    // the coverages its bits can give (those of the last two bits of each
    // reply that touch it), added to the states that give them.
    const float unit = rg->unit;
    for (int e = 0; e < ne; ++e) {
        float *br = t.branch[e];
        if (t.first[e] == t.first[e + 1])
            for (unsigned st = 0; st < 16; ++st)
                br[st] = 0;
        for (unsigned o = t.first[e]; o < t.first[e + 1]; ++o) {
            const unsigned q = t.order[o];
            const pair_sample &ps = t.s[q];
            unsigned pattern[2], cover[2][4];
            for (int r = 0; r < 2; ++r) {
                // Bit 0 of the pattern: the reply's latest bit touches the
                // sample; bit 1: the one before.
                unsigned pat = 0, c[2][2] = {{0, 0}, {0, 0}};
                for (int w = 0; w < ps.count[r]; ++w) {
                    const unsigned slot = ps.bit[r][w] == t.latest[e][r] ? 0 : 1;
                    pat |= 1u << slot;
                    c[slot][0] = ps.cover[r][w][0];
                    c[slot][1] = ps.cover[r][w][1];
                }
                pattern[r] = pat;
                // The coverages in the order of pattern_index: the touching
                // bits' values, the latest one's lowest.
                const unsigned f = ps.fixed[r];
                unsigned *cv = cover[r];
                switch (pat) {
                case 0:
                    cv[0] = std::min(5u, f);
                    break;
                case 1:
                case 2:
                    cv[0] = std::min(5u, f + c[pat >> 1][0]);
                    cv[1] = std::min(5u, f + c[pat >> 1][1]);
                    break;
                default:
                    for (unsigned k = 0; k < 4; ++k)
                        cv[k] = std::min(5u, f + c[0][k & 1u] + c[1][k >> 1]);
                }
            }
            // Two bits at most per reply: 1, 2 or 4 values.
            const unsigned na = 1u << ((pattern[0] & 1u) + (pattern[0] >> 1)),
                           nb = 1u << ((pattern[1] & 1u) + (pattern[1] >> 1));
            const float x = (float)m[q0 + q];
            float mis[16];
            for (unsigned ia = 0; ia < na; ++ia) {
                const unsigned ca = cover[0][ia];
                if (!rg->ready[ca])
                    make_row(rg, ca);
                for (unsigned ib = 0; ib < nb; ++ib) {
                    const unsigned cb = cover[1][ib];
                    const float lo = rg->lo[ca][cb], hi = rg->hi[ca][cb];
                    const float v = std::max(lo - x, 0.0f) + std::max(x - hi, 0.0f);  // lo <= hi
                    mis[ia * nb + ib] = 5 * (v * v + rg->spread[ca][cb]);
                }
            }
            // An event's first sample sets its misfits (0 + x is x).
            const uint8_t *to = pattern_index[pattern[0]][pattern[1]];
            if (o == t.first[e])
                for (unsigned st = 0; st < 16; ++st)
                    br[st] = mis[to[st]];
            else
                for (unsigned st = 0; st < 16; ++st)
                    br[st] += mis[to[st]];
        }
    }
    // Forward: the best path into each state after each event (kept
    // relative to the best of them).
    for (unsigned st = 0; st < 16; ++st)
        t.alpha[0][st] = !from || (st & 1u) == bitv[0][from - 1] ? 0 : unreachable;
    for (int e = 0; e < ne; ++e) {
        float *out = t.alpha[e + 1], low = INFINITY;
        forward_step(t.reply[e], t.alpha[e], t.branch[e], out);
        for (unsigned st = 0; st < 16; st += 4)
            low = std::min(low, std::min(std::min(out[st], out[st + 1]), std::min(out[st + 2], out[st + 3])));
        for (unsigned st = 0; st < 16; ++st)
            out[st] -= low;
    }
    // Backward, with each bit's decision and confidence.
    float beta[16] = {};
    for (int e = ne; e-- > 0;) {
        const int r = t.reply[e], i = t.index[e];
        const float *al = t.alpha[e + 1], *br = t.branch[e];
        float best[2], ahead[16], half[8];
        for (unsigned st = 0; st < 16; ++st)
            ahead[st] = br[st] + beta[st];
        // The best path through each pair of states eight apart (the first
        // reply's bits and the second one's last bit the same).
        for (unsigned st = 0; st < 8; ++st)
            half[st] = std::min(al[st] + beta[st], al[st + 8] + beta[st + 8]);
        if (!r) {
            best[0] = std::min(std::min(half[0], half[2]), std::min(half[4], half[6]));
            best[1] = std::min(std::min(half[1], half[3]), std::min(half[5], half[7]));
        } else {
            best[0] = std::min(std::min(half[0], half[1]), std::min(half[2], half[3]));
            best[1] = std::min(std::min(half[4], half[5]), std::min(half[6], half[7]));
        }
        bitv[r][i] = best[1] < best[0];
        conf[r][i] = unit > 0 ? std::fabs(best[0] - best[1]) / unit : 0;
        const float low = backward_step(r, ahead, beta);
        for (unsigned st = 0; st < 16; ++st)
            beta[st] -= low;
    }
    return true;
}

int hidden_bits(const float *conf, int n)
{
    int hidden = 0;
    for (int i = 0; i < n; ++i)
        hidden += conf[i] < hidden_conf;
    return hidden;
}

// The message of one reply of the pair from its bits read jointly: as
// read_around's last steps.
bool solve_reply(const uint8_t *bitv, const float *conf, int bits, bool codes_quiet, unsigned char *msg)
{
    if (!df_possible(bitv, conf, bits))
        return df_fits(bitv, conf, address_parity_dfs[bits == 112]) && solve_address(bitv, conf, bits, msg) &&
               solved_reply_fits(msg, bits);
    const bool coded = bits == 56 && !codes_quiet;
    if (hidden_bits(conf, bits) > (coded ? max_coded_unknowns : max_unknowns) ||
        !solve_parity(bitv, conf, bits, coded, msg))
        return false;
    return solved_reply_fits(msg, bits);
}

// Whether a reply whose first `read` bits are read may still solve: as
// solve_reply's checks on those bits (its DF, its hidden bits so far).
bool may_solve(const uint8_t *bitv, const float *conf, int read, int bits, bool codes_quiet)
{
    if (read < 5)
        return true;
    if (!df_possible(bitv, conf, bits))
        return df_fits(bitv, conf, address_parity_dfs[bits == 112]) &&
               hidden_bits(conf, read) <= max_address_parity_hidden;
    return hidden_bits(conf, read) <= (bits == 56 && !codes_quiet ? max_coded_unknowns : max_unknowns);
}

}  // namespace

bool read_pair(const uint16_t *m, unsigned n, unsigned start, int bits, float level, float floor,
               const unsigned char *msg, const float *conf, bool solvable, bool codes_quiet, take_fn take, void *ctx)
{
    // The same start from the next sample's window is not read again.
    if (last_pair && last_pair - 1 + 2 >= start && last_pair - 1 <= start + 2)
        return false;
    if (level >= saturated)
        return false;
    // The first reply's bits clear of the second (at least its first eight)
    // were read with confidence; where a preamble was found inside another
    // reply's bits or in noise, many are weak. Measured on a busy sky: a
    // quarter or more of them weak in 97 of 99 such readings, in 4 of 107
    // pairs that solve.
    if (4 * weak_bits(conf, floor, 0, min_clear_bits) > min_clear_bits)
        return false;
    const uint32_t address = (uint32_t)msg[1] << 16 | (uint32_t)msg[2] << 8 | msg[3];
    const known_reply a{start, bits, nullptr, level};
    const unsigned after_end = start / 5 + (8 + (unsigned)bits) * 12 / 5;
    start_to_read starts[12];
    const unsigned count = tail_starts(m, n, a, floor, after_end, starts, level / max_pair_ratio,
                                       std::min(max_pair_ratio * level, saturated));
    bool tried = false;
    for (unsigned i = 0; i < count; ++i) {
        const start_to_read &b = starts[i];
        if (b.level * max_pair_ratio < level || b.level > max_pair_ratio * level || b.level >= saturated)
            continue;
        // An address read clear of the second reply must be known already.
        if (solvable && b.start >= start + data_fifths + 12 * 32 + 6 && !addressKnown(address))
            continue;
        if (b.start < start + data_fifths + 12 * min_clear_bits)
            continue;
        const int clear = std::min(bits, (int)((b.start - start - data_fifths) / 12));
        if (4 * weak_bits(conf, floor, 0, clear) > clear)
            continue;
        tried = true;
        thread_local sample_ranges rg;
        make_ranges(&rg, b.level, floor, level);
        const unsigned st[2] = {start, b.start};
        const int nb[2] = {bits, b.bits};
        uint8_t bv0[112], bv1[112];
        float cf0[112], cf1[112];
        uint8_t *bitv[2] = {bv0, bv1};
        float *joint_conf[2] = {cf0, cf1};
        // The first reply's clear bits but the last as read (its
        // confidences in the units of those read here), the rest jointly.
        const int from = clear - 1;
        for (int i = 0; i < from; ++i) {
            bv0[i] = (uint8_t)bit_of(msg, i);
            cf0[i] = conf[i] / rg.unit;
        }
        // The second one's bits together while the first one's pulses are
        // near (to one bit past its end), the rest alone.
        const unsigned a_end = start + data_fifths + 12 * (unsigned)bits;
        const int together =
            a_end > b.start + data_fifths ? std::min(b.bits, (int)((a_end - b.start - data_fifths + 11) / 12) + 1) : 1;
        const int lengths[3] = {bits, together, b.bits};
        if (!read_jointly(m, n, &rg, st, lengths, from, bitv, joint_conf))
            continue;
        // The second reply's bits read alone matter only when those read
        // jointly still let it solve.
        const bool second_may_solve = may_solve(bv1, cf1, together, b.bits, codes_quiet);
        if (together < b.bits && second_may_solve) {
            thread_local sample_misfits mf;  // large: kept off the stack
            thread_local pulse_mask none;    // nothing known near these bits
            new_reading(&mf);
            masked_slicer s{m, &none, &rg, b.start, bv1[together - 1] ? 0 : 1, &mf};
            if (joint_conf[1][together - 1] < hidden_conf)
                s.prev = -1;
            slice_bits(&s, together, b.bits, bv1, cf1, b.bits);
        }
        found_reply f;
        for (int r = 0; r < 2; ++r) {
            // An all-call reply whose code is kept as read must not have its
            // code bits under the other reply (as in read_overlapped): the
            // first one's always are.
            if (!r && solvable && bits == 56 && !codes_quiet)
                continue;
            if (r && !second_may_solve)
                continue;
            if (!solve_reply(bitv[r], joint_conf[r], nb[r], codes_quiet, f.msg))
                continue;
            f.start = st[r];
            f.bits = nb[r];
            if (take(ctx, f, r ? b.level : level, floor))
                return true;
        }
    }
    if (tried)
        last_pair = start + 1;
    return false;
}

}  // namespace soft_overlap

int demodulate2400SoftMaskedSliceMismatches([[maybe_unused]] const uint16_t *m, [[maybe_unused]] unsigned n,
                                            unsigned *ones, unsigned *hidden)
{
    *ones = *hidden = 0;
#if defined(__x86_64__)
    using namespace soft_overlap;
    if (!masked_in_lanes)
        return -1;
    static sample_misfits mf_a, mf_b;  // large: kept off the stack
    int mismatches = 0;
    for (unsigned j = 0; j < n; ++j) {
        // A known reply before, over and after the bits read, with its own
        // bits; levels from the samples here, clipped known pulses, no floor,
        // and weaker pulses under the floor; with a fitted phase and without.
        unsigned char msg[14];
        for (unsigned b = 0; b < 14; ++b)
            msg[b] = (unsigned char)((j * 2654435761u + b * 40503u) >> 13);
        const unsigned start = 5 * j + j % 5;
        const int shifts[6] = {-400, -97, -13, 0, 29, 500};
        const int known_start = std::max(0, (int)start + shifts[j % 6]);
        const known_reply a{(unsigned)known_start, j % 2 ? 112 : 56, msg, 0};
        pulse_mask k;
        build_mask(a, &k);
        float top = 1, quiet = 65535;
        for (unsigned q = 0; q < 24; ++q) {
            top = std::max(top, (float)m[j + q]);
            quiet = std::min(quiet, (float)m[j + q] + 1);
        }
        const float levels[4][3] = {
            {top, quiet, 1.5f * top}, {quiet, quiet + 1, top / 2}, {top, quiet, full_scale}, {top, 0, top}};
        const float *lv = levels[j % 4];
        float cosine[max_samples];
        for (unsigned x = 0; x < max_samples; ++x)
            cosine[x] = (float)((int)((x * 37 + j) % 21) - 10) / 10;
        sample_ranges ra, rb;
        make_ranges(&ra, lv[0], lv[1], lv[2]);
        make_ranges(&rb, lv[0], lv[1], lv[2]);
        new_reading(&mf_a);
        new_reading(&mf_b);
        const int prev = (int)(j % 3) - 1;
        masked_slicer sa{m, &k, &ra, start, prev, &mf_a}, sb{m, &k, &rb, start, prev, &mf_b};
        const float *cos_in = j % 3 ? cosine : nullptr;
        uint8_t bits_a[112] = {}, bits_b[112] = {};
        float conf_a[112] = {}, conf_b[112] = {};
        // In read_around's steps, some stopped by their hidden bits.
        const int steps[4] = {0, 5, 32, 112}, limits[3] = {112, (int)(j % 7), 112};
        for (int t = 0; t < 3; ++t) {
            const int ha = masked_avx2::slice_bits(&sa, steps[t], steps[t + 1], bits_a, conf_a, limits[t], cos_in);
            const int hb = slice_bits_scalar(&sb, steps[t], steps[t + 1], bits_b, conf_b, limits[t], cos_in);
            mismatches += ha != hb;
            *hidden += (unsigned)hb;
        }
        for (unsigned i = 0; i < 112; ++i) {
            *ones += bits_b[i];
            mismatches += bits_a[i] != bits_b[i] || memcmp(&conf_a[i], &conf_b[i], sizeof(float)) != 0;
        }
        mismatches += sa.prev != sb.prev;
        // The carriers' phase fits at eight omegas, from points here.
        if (j % 4 == 0) {
            float q[224], g[224];
            const int count = 8 + (int)(j * 7 % 217);
            for (int i = 0; i < count; ++i) {
                q[i] = (float)(j * 31 % 290 + (unsigned)i + m[j + (unsigned)i % 300] % 3);  // increasing, some gaps
                g[i] = std::clamp(((float)m[j + (unsigned)i % 300] - top / 2) / (top / 2), -1.5f, 1.5f);
            }
            for (int i = 1; i < count; ++i)
                q[i] = std::max(q[i], q[i - 1]);
            float omega[8], ra[8], rb[8], aa[8], ab[8], ba[8], bb[8];
            for (int l = 0; l < 8; ++l)
                omega[l] = 0.04f * (float)(j % 21) + 0.005f * (float)(l - 4);
            fit_avx2::fits(q, g, count, omega, 1 + (int)(j / 4 % 8), ra, aa, ba);
            fits_one_by_one(q, g, count, omega, 1 + (int)(j / 4 % 8), rb, ab, bb);
            for (unsigned l = 0; l < 1 + j / 4 % 8; ++l)
                mismatches +=
                    memcmp(&ra[l], &rb[l], 4) != 0 || memcmp(&aa[l], &ab[l], 4) != 0 || memcmp(&ba[l], &bb[l], 4) != 0;
        }
    }
    return mismatches;
#endif
    return -1;
}
