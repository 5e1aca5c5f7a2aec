// Mode A/C detector for weak replies in busy traffic.
//
// Levels are measured against the noise between replies (the receiver's gap
// noise), not against the buffer's own spread, which replies inflate. Both
// framing pulses are matched against the pulse shape at ten start times a
// fifth of a sample apart, so the reply's timing is found at sub-sample
// resolution wherever its pulses fall; each of the twenty positions is then
// read with weights that follow how that pulse covers its samples. A reply
// must have clean gaps between its positions and quiet positions where no
// pulse belongs; positions too close to the decision threshold mark the
// reply as not clean. What is reported is decided by modeacOffer.
//
// Time is counted on a 60 MHz clock: 25 ticks per 2.4 MHz sample, 87 per
// pulse position (1.45 us), pulses 27 ticks (0.45 us) long.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "demod.h"
#include "kiln.h"

namespace {

constexpr unsigned ticks_per_sample = 25;
constexpr unsigned ticks_per_position = 87;
constexpr unsigned pulse_ticks = 27;
constexpr unsigned f2_ticks = 14 * ticks_per_position;  // 1218
constexpr unsigned positions = 20;
constexpr unsigned search_steps = 10;  // F1 start in [s, s + 2) samples
constexpr unsigned search_step_ticks = 5;
constexpr unsigned partner_slack_ticks = 20;  // 0.33 us
constexpr unsigned refine_ticks = 10;         // timing refined within 0.17 us
constexpr unsigned refine_step_ticks = 5;
constexpr float refine_below_sigmas = 10.0f;  // framing level 20 dB over the noise
constexpr unsigned reply_span = 70;           // 20 positions = 69.6 samples
constexpr unsigned block = 64;                // prefilter block

// Magnitude of complex Gaussian noise of power sigma^2: Rayleigh, mean
// 0.886 sigma, standard deviation 0.463 sigma. Along a strong pulse the
// noise moves the magnitude by sigma / sqrt(2).
constexpr float rayleigh_mean = 0.88622693f;
constexpr float rayleigh_sd = 0.46325147f;
constexpr float pulse_sd = 0.70710678f;

// Candidate test: two neighbouring samples of F1 and of F2 together above
// this many sigma. A pulse of 10 dB SNR sums to about 3.4 sigma; noise pairs
// reach 2.9 sigma about once in 50.
constexpr float prefilter_sigmas = 2.9f;
// Framing pulses: each at least, and their mean at least, this many sigma.
constexpr float framing_min_sigmas = 2.5f;
constexpr float level_min_sigmas = 3.0f;

// The pulses of one reply lie within these fractions of its pulse level
// (pulse shapes and sub-sample timing move the estimates by about a tenth),
// noise aside.
constexpr float even_low = 0.8f, even_high = 1.25f;

// A code pulse read this far (ticks) to either side of its position must not
// read higher than at the position by more than this many deviations.
constexpr unsigned misaligned_offsets[] = {10, 20};
constexpr float misaligned_sds = 2.5f;

// Position bits in the 16-bit code; 0 for framing, ~0 for quiet positions.
constexpr unsigned framing = 0, quiet = ~0u;
constexpr const unsigned (&position_code)[positions] = modeac_position_bits;

// How a pulse starting `phase` ticks into a sample covers that sample and
// the next two: matched-filter weights (coverage over its norm, x 2^8) for
// timing, and amplitude weights (coverage over its squared norm) with the
// noise-only mean and spread of the amplitude estimate, in sigmas.
struct phase_weights {
    int corr[3];
    float amp[3];
    float noise_mean;
    float noise_sd;
    float signal_sd;
};
phase_weights weights[ticks_per_sample];
bool weights_ready;

void initWeights()
{
    for (unsigned ph = 0; ph < ticks_per_sample; ++ph) {
        float cover[3];
        for (unsigned k = 0; k < 3; ++k) {
            int lo = (int)(k * ticks_per_sample), hi = lo + (int)ticks_per_sample;
            int a = (int)ph > lo ? (int)ph : lo, b = (int)(ph + pulse_ticks) < hi ? (int)(ph + pulse_ticks) : hi;
            cover[k] = b > a ? (float)(b - a) / ticks_per_sample : 0.0f;
        }
        float norm2 = cover[0] * cover[0] + cover[1] * cover[1] + cover[2] * cover[2];
        float sum_amp = 0, sum_amp2 = 0;
        phase_weights &w = weights[ph];
        for (unsigned k = 0; k < 3; ++k) {
            w.corr[k] = (int)std::lround(256.0f * cover[k] / std::sqrt(norm2));
            w.amp[k] = cover[k] / norm2;
            sum_amp += w.amp[k];
            sum_amp2 += w.amp[k] * w.amp[k];
        }
        w.noise_mean = rayleigh_mean * sum_amp;
        w.noise_sd = rayleigh_sd * std::sqrt(sum_amp2);
        w.signal_sd = pulse_sd * std::sqrt(sum_amp2);
    }
    weights_ready = true;
}

inline int correlate(const uint16_t *m, unsigned tick)
{
    const phase_weights &w = weights[tick % ticks_per_sample];
    const uint16_t *p = m + tick / ticks_per_sample;
    return w.corr[0] * p[0] + w.corr[1] * p[1] + w.corr[2] * p[2];
}

inline float amplitude(const uint16_t *m, unsigned tick, const phase_weights **w_out)
{
    const phase_weights &w = weights[tick % ticks_per_sample];
    const uint16_t *p = m + tick / ticks_per_sample;
    *w_out = &w;
    return w.amp[0] * p[0] + w.amp[1] * p[1] + w.amp[2] * p[2];
}

// Another reply overlapping the one read, off its grid: its F1's tick and
// level. Its pulses may lie at any of its framing and code positions.
struct partner_reply {
    unsigned t;
    float level;
};

// How much of sample k (as a fraction of it) the partner's possible pulses
// cover, each widened by `guard` ticks to either side.
constexpr int partner_guard_ticks = 5;  // pulse edges are not square
float partnerCover(const partner_reply *p, unsigned k, int guard = partner_guard_ticks)
{
    const int lo = (int)(k * ticks_per_sample), hi = lo + (int)ticks_per_sample;
    const int first = (int)p->t - guard, width = (int)pulse_ticks + 2 * guard;
    int covered = 0;
    for (int n = std::max(0, (lo - width - first) / (int)ticks_per_position); n < (int)positions; ++n) {
        const int a = first + n * (int)ticks_per_position;
        if (a >= hi)
            break;
        if (position_code[n] != quiet)
            covered += std::max(0, std::min(a + width, hi) - std::max(a, lo));
    }
    return (float)covered / ticks_per_sample;
}

// What the partner's pulses, if on, add to the amplitude read at `tick`.
float partnerShare(const partner_reply *p, unsigned tick)
{
    const phase_weights &w = weights[tick % ticks_per_sample];
    const unsigned k = tick / ticks_per_sample;
    return p->level * (w.amp[0] * partnerCover(p, k, 0) + w.amp[1] * partnerCover(p, k + 1, 0) +
                       w.amp[2] * partnerCover(p, k + 2, 0));
}

// Noise between replies, as sigma (root of the noise power per sample, in
// magnitude units). Replies take a few per cent of the samples but, being
// strong, most of the power, so the buffer's or the gaps' mean power reads
// several dB high in busy traffic. The mean power of the samples below the
// 90th percentile does not: of noise alone it is 0.744 of the whole mean
// (the power of complex Gaussian noise is exponential), and the few per cent
// of reply samples lie above the cut. It is taken from a histogram (16-code
// bins) of every eighth sample of the buffer's own, and unlike a median it
// stays right when the input's quantisation leaves only a few distinct
// magnitudes. The receiver's gap power is the upper bound (it is never below
// the noise); buffers too short for the histogram use it alone, else the
// buffer's mean power.
float noiseSigma(const struct mag_buf *mag, unsigned mlen)
{
    double power = 0;
    if (!adaptiveRecentNoisePower(&power) || !(power > 0))
        power = mag->mean_power;
    double sigma = std::isfinite(power) && power > 0 ? std::sqrt(power) * 65535.0 : 0.0;
    constexpr unsigned stride = 8, bin_shift = 4, bins = 65536 >> bin_shift;
    if (mlen >= 1024) {
        uint32_t histogram[bins] = {};
        unsigned count = 0;
        for (unsigned k = 0; k < mlen; k += stride, ++count)
            histogram[mag->data[k] >> bin_shift]++;
        const double cut = 0.9 * count;
        double below = 0, sum_squares = 0;
        for (unsigned b = 0; b < bins && below < cut; ++b) {
            double take = std::fmin((double)histogram[b], cut - below);
            double centre = ((double)b + 0.5) * (1 << bin_shift);
            below += take;
            sum_squares += take * centre * centre;
        }
        double trimmed = below > 0 ? std::sqrt(sum_squares / below / 0.74416) : 0.0;
        if (sigma == 0.0 || trimmed < sigma)
            sigma = trimmed;
    }
    return sigma < 1.0 ? 1.0f : (float)sigma;
}

// Samples that must hold noise only may reach 2.5 sigma (one in 500 does).
unsigned quietFloor(float sigma)
{
    return (unsigned)std::fmin(2.5f * sigma, 131071.0f);
}

// Branch-free candidate flags for positions p[0 .. n): F1 over two samples,
// F2 over the two pairs its start can fall in (48.72 samples on), and the
// ten samples evaluate() requires quiet below the larger of `quiet` and
// 0.72 of F1's pair (evaluate's own limit is 0.7: nothing it would take is
// refused here). A kernel family (integer compares, the same flags from
// every flavor, vector code where there is one); flags past n are cleared.
void prefilter(const uint16_t *p, unsigned n, unsigned threshold, unsigned quiet, uint8_t *flags)
{
    kiln.prefilter_ac_u16(p, n, threshold, quiet, flags);
    for (unsigned k = n; k < block; ++k)
        flags[k] = 0;
}

// A pulse at `tick` strong enough to have put pulses into a reply of
// `level` (0.35 of it or more) and clearly above the noise: the framing
// pulse of another reply, whose F1 is at `other_f1` (this reply's at `t`).
bool partnerPulse(const uint16_t *m, unsigned grid_tick, unsigned grid_f1, unsigned t, float level, float sigma,
                  const partner_reply *partner)
{
    // A pulse of the reply overlapping this one off its grid is no framing
    // pulse of another on it.
    if (partner && (partnerCover(partner, grid_tick / ticks_per_sample) > 0.0f ||
                    partnerCover(partner, grid_tick / ticks_per_sample + 1) > 0.0f))
        return false;
    // The other reply may sit up to 0.33 us off this reply's grid (its
    // pulse then still reaches into a position of this one).
    const phase_weights *w = nullptr;
    float a = -1;
    unsigned other_f1 = grid_f1;
    for (int d = -(int)partner_slack_ticks; d <= (int)partner_slack_ticks; d += (int)search_step_ticks) {
        const phase_weights *wd;
        const float ad = amplitude(m, (unsigned)((int)grid_tick + d), &wd);
        if (ad > a) {
            a = ad;
            w = wd;
            other_f1 = (unsigned)((int)grid_f1 + d);
        }
    }
    // Noise alone passes the floor about once in 10^4 at any phase; below
    // 0.35 of the level a pulse cannot have put a pulse into the reply.
    if (a < 0.35f * level || a < (w->noise_mean + 4.0f * w->noise_sd) * sigma)
        return false;
    // An earlier reply starts after noise: the 2 us before its F1 hold a
    // pulse when that "F1" is the end of a Mode S reply (which has one in
    // every microsecond).
    const float limit = std::fmax(0.4f * a, (rayleigh_mean + 3.5f * rayleigh_sd) * sigma);
    if (other_f1 < t) {
        const unsigned before = other_f1 / ticks_per_sample;
        for (unsigned k = 1; k <= 5; ++k)
            if (m[before - k] >= limit)
                return false;
        return true;
    }
    // A later reply's F2 is followed by its positions 15 and 16, always
    // quiet: the samples from the pulse's end to its position 17 hold noise
    // only. A Mode S reply starting after this one (a pulse in every
    // microsecond) or a later reply off this one's grid whose pulse the "F2"
    // is has pulses there.
    const unsigned f2 = other_f1 + f2_ticks;
    const unsigned first = (f2 + pulse_ticks + partner_guard_ticks) / ticks_per_sample + 1;
    const unsigned last = (f2 + 3 * ticks_per_position) / ticks_per_sample - 1;
    for (unsigned k = first; k <= last; ++k)
        if (m[k] >= limit && !(partner && partnerCover(partner, k) > 0.0f))
            return false;
    return true;
}

// Two replies whose pulses interleave on the same 1.45 us grid, or within a
// third of a microsecond of it (two aircraft at nearly the same range from a
// radar whose beam holds both), read as one with the other's framing pulse
// among its code pulses. A code pulse n that
// has a framing partner 14 positions away, outside this reply (before F1 or
// after the last position), marks the reply as maybe garbled, and so does an SPI
// pulse with one. (A later reply's F2 landing on positions 15 to 19 fails
// the quiet test already; one whose F2 is this reply's SPI is not told
// apart.)
bool garbled(const struct mag_buf *mag, unsigned t, float level, unsigned code, float sigma,
             const partner_reply *partner)
{
    const uint16_t *m = mag->data;
    // The SPI pulse may be a later reply's F1 too (its F2 31 positions on).
    if ((code & 0x0080) &&
        partnerPulse(m, t + (17 + 14) * ticks_per_position, t + 17 * ticks_per_position, t, level, sigma, partner))
        return true;
    for (unsigned n = 1; n < 14; ++n) {
        if (position_code[n] == quiet || !(code & position_code[n]))
            continue;
        // An earlier reply whose F2 is this position: its F1 lies 14 - n
        // positions before this reply's F1.
        const unsigned back = (14 - n) * ticks_per_position;
        if (t >= back + partner_slack_ticks + 6 * ticks_per_sample &&
            partnerPulse(m, t - back, t - back, t, level, sigma, partner))
            return true;
        // A later reply whose F1 is this position: its F2 is 14 positions on.
        if (n != 3 && n + 14 >= positions &&
            partnerPulse(m, t + (n + 14) * ticks_per_position, t + n * ticks_per_position, t, level, sigma, partner))
            return true;
    }
    return false;
}

// A reply's framing pair, timed: F1's tick and both pulses' amplitudes.
struct framing_read {
    unsigned t;
    float f1, f2, level;
    const phase_weights *w1, *w2;
};

// Timing and framing of the reply whose F1 may start in [s, s + 2)
// samples: the start that best matches F1 and F2 together, both pulses
// clearly above the noise and of one level (most candidates end here).
bool frame(const uint16_t *m, unsigned s, float sigma, framing_read *f)
{
    const unsigned base = s * ticks_per_sample;
    unsigned t = base;
    int best = -1;
    unsigned best_step = 0;
    for (unsigned step = 0; step < search_steps; ++step) {
        unsigned tick = base + step * search_step_ticks;
        int c = correlate(m, tick) + correlate(m, tick + f2_ticks);
        if (c > best) {
            best = c;
            t = tick;
            best_step = step;
        }
    }
    // Best at the window's end: the pulses may start later still (noise let
    // an earlier sample pass the candidate test); the next candidate looks.
    if (best_step == search_steps - 1)
        return false;
    f->t = t;
    f->f1 = amplitude(m, t, &f->w1);
    f->f2 = amplitude(m, t + f2_ticks, &f->w2);
    f->level = 0.5f * (f->f1 + f->f2);
    if (f->f1 < framing_min_sigmas * sigma || f->f2 < framing_min_sigmas * sigma || f->level < level_min_sigmas * sigma)
        return false;
    const float framing_sd = 0.5f * (f->w1->signal_sd + f->w2->signal_sd) * sigma;
    return std::fabs(f->f1 - f->f2) <= 0.3f * f->level + 2.5f * framing_sd;
}

// Quick refusal of what is not a reply starting in [s, s + 2) samples
// (inside a Mode S reply nearly every sample passes the candidate test):
// for any such start samples s + 24 .. s + 26 lie between positions 6 and
// 8 (X is quiet) and s + 52 .. s + 58 between F2 and SPI, so they hold
// noise only, or a partner's pulses.
inline bool quietAround(const uint16_t *m, unsigned s, float sigma, const partner_reply *partner)
{
    const unsigned f1_pair = (unsigned)m[s] + m[s + 1];
    const unsigned quiet_limit = std::max((unsigned)(0.7f * (float)f1_pair), quietFloor(sigma));
    static constexpr unsigned quiet_samples[] = {24, 25, 26, 52, 53, 54, 55, 56, 57, 58};
    for (unsigned k : quiet_samples)
        if (m[s + k] >= quiet_limit && !(partner && partnerCover(partner, s + k) > 0.0f))
            return false;
    return true;
}

// The framing pair timed again around `partner`'s pulses: where they
// reach into the samples the match reads, the match pulls the timing
// towards them. The samples they cover are left out of it.
void retime(const uint16_t *m, const partner_reply *partner, framing_read *f)
{
    const auto masked = [&](unsigned tick) {
        const phase_weights &w = weights[tick % ticks_per_sample];
        const unsigned k = tick / ticks_per_sample;
        int c = 0;
        for (unsigned i = 0; i < 3; ++i)
            if (!(partnerCover(partner, k + i, 0) > 0.0f))
                c += w.corr[i] * m[k + i];
        return c;
    };
    unsigned best_t = f->t;
    int best = -1;
    for (int d = -(int)partner_slack_ticks; d <= (int)partner_slack_ticks; d += (int)search_step_ticks) {
        const unsigned tick = (unsigned)((int)f->t + d);
        const int c = masked(tick) + masked(tick + f2_ticks);
        if (c > best) {
            best = c;
            best_t = tick;
        }
    }
    if (best_t == f->t)
        return;
    f->t = best_t;
    f->f1 = amplitude(m, best_t, &f->w1);
    f->f2 = amplitude(m, best_t + f2_ticks, &f->w2);
    f->level = 0.5f * (f->f1 + f->f2);
}

// A partner's pulse adding less than this share of the reply's level to a
// position leaves its reading alone.
constexpr float partner_share_limit = 0.1f;
constexpr float partner_unknown_share = 0.35f;

// A reply whose gaps hold the pulses of a weaker reply (a Mode S reply
// under it, or a Mode A/C one off its grid) is read under it when they are
// this much weaker at most (7 dB) and it stands 15.6 dB over the noise.
constexpr float underlay_max_share = 0.45f;
constexpr float underlay_min_sigmas = 6.0f;
// A pulse of the weaker reply seldom covers a whole sample: the samples
// read it this much low at worst.
constexpr float underlay_cover = 1.5f;

// The reply framed by `fr`: gaps, positions, code and checks, into `c`
// (not offered). With a partner, the samples its pulses may cover are not
// required quiet, positions it reaches into must read off (quiet positions
// are not read there), and the checks that look for other replies' pulses
// skip what it explains. The sample before F1 may hold the last pulse's
// end of the reply offered last, whose samples end at `from`. Returns false
// for what is not a reply; *gap_failed says a gap held a pulse.
bool readReply(const struct mag_buf *mag, const framing_read &fr, float sigma, const partner_reply *partner,
               struct modeac_candidate *out, unsigned *t_out, bool *gap_failed, unsigned from = 0,
               bool underlay = false)
{
    const uint16_t *m = mag->data;
    unsigned t = fr.t;
    float x[positions];
    const phase_weights *w[positions];
    x[0] = fr.f1;
    w[0] = fr.w1;
    x[14] = fr.f2;
    w[14] = fr.w2;
    const float level_first = fr.level;
    const auto covered = [&](unsigned k) { return partner && partnerCover(partner, k) > 0.0f; };
    *gap_failed = false;
    // Gaps: the sample before F1 and the samples wholly inside each gap
    // between positions hold noise only. Near the noise the limit is set by
    // the noise, which passes it about once in 500 samples (a reply at 16
    // dB would fail on one of its 39 samples every fourteenth time): one
    // sample over it but under a limit noise passes once in 10^5 is let be.
    const float gap_limit = underlay ? underlay_max_share * level_first
                                     : std::fmax(0.3f * level_first, (rayleigh_mean + 3.5f * rayleigh_sd) * sigma);
    const float noise_peak_limit = (rayleigh_mean + 5.5f * rayleigh_sd) * sigma;
    bool noise_peak = false;
    const auto gap_fails = [&](unsigned k) {
        if (m[k] < gap_limit || covered(k))
            return false;
        if (noise_peak || m[k] >= noise_peak_limit)
            return true;
        noise_peak = true;
        return false;
    };
    if (t / ticks_per_sample - 1 >= from && gap_fails(t / ticks_per_sample - 1)) {
        *gap_failed = true;
        return false;
    }
    for (unsigned n = 0; n + 1 < positions; ++n) {
        // The first and the last sample wholly inside the gap (the same one
        // when the gap holds only one).
        const unsigned tick = t + n * ticks_per_position;
        const unsigned first = (tick + pulse_ticks + ticks_per_sample - 1) / ticks_per_sample;
        const unsigned last = (tick + ticks_per_position) / ticks_per_sample - 1;
        if (gap_fails(first) || (last != first && gap_fails(last))) {
            *gap_failed = true;
            return false;
        }
    }
    if (partner && (partnerShare(partner, t) > partner_share_limit * level_first ||
                    partnerShare(partner, t + f2_ticks) > partner_share_limit * level_first))
        return false;
    for (unsigned n = 1; n < positions; ++n)
        if (n != 14)
            x[n] = amplitude(m, t + n * ticks_per_position, &w[n]);

    // Positions: on above the threshold between the noise and the pulse
    // level, never below half the level; within the margin, uncertain. The
    // framing pair was picked for standing out of the noise, so near the
    // noise it reads high; the level the positions are read against is the
    // mean of the framing pair and the code pulses above the first
    // threshold, which were not.
    const auto threshold_at = [&](unsigned n, float l) { return modeacPulseThreshold(w[n]->noise_mean * sigma, l); };
    // Positions a partner's pulse reaches into (none without one), and
    // what it may add there.
    bool shared[positions] = {};
    float slack[positions] = {};
    const auto mark_shared = [&](unsigned at) {
        for (unsigned n = 0; partner && n < positions; ++n) {
            slack[n] = partnerShare(partner, at + n * ticks_per_position);
            shared[n] = slack[n] > 0.5f * partner_share_limit * level_first;
        }
    };
    mark_shared(t);

    // Timing again from every pulse read as on. F1 and F2 lie at nearly one
    // sub-sample phase, and the odd positions (C and D pulses, SPI) half a
    // sample from it: where the framing pair's match is flat in time, noise
    // moves the timing freely, and those pulses lose part of their level.
    // The code pulses pin the timing at the other phase as well. Only weak
    // replies need it (strong ones are timed well by the framing pair), and
    // a pulse well above the framing level is another reply's: it must not
    // drag the timing towards itself.
    const unsigned t_framing = t;
    if (level_first < refine_below_sigmas * sigma) {
        unsigned on[positions];
        unsigned count = 0;
        on[count++] = 0;
        on[count++] = 14;
        for (unsigned n = 1; n < positions; ++n)
            if (position_code[n] != framing && position_code[n] != quiet && !shared[n] &&
                x[n] >= threshold_at(n, level_first) &&
                x[n] <= even_high * level_first + 3.0f * w[n]->signal_sd * sigma)
                on[count++] = n;
        unsigned refined = t;
        int best_fit = -1;
        for (int d = -(int)refine_ticks; d <= (int)refine_ticks; d += (int)refine_step_ticks) {
            const unsigned tick = (unsigned)((int)t + d);
            int c = 0;
            for (unsigned k = 0; k < count; ++k)
                c += correlate(m, tick + on[k] * ticks_per_position);
            if (c > best_fit) {
                best_fit = c;
                refined = tick;
            }
        }
        if (refined != t) {
            t = refined;
            for (unsigned n = 0; n < positions; ++n)
                x[n] = amplitude(m, t + n * ticks_per_position, &w[n]);
            mark_shared(t);
        }
    }
    // Under a weaker reply, what it may add at a position is bounded by its
    // pulses in the samples wholly inside the gaps to either side (a pulse
    // overlapping the position reaches into one of them).
    const float quiet_gap = std::fmax(0.3f * level_first, (rayleigh_mean + 3.5f * rayleigh_sd) * sigma);
    if (underlay) {
        const auto gap_sample = [&](unsigned n, bool last) {
            const unsigned tick = t + n * ticks_per_position;
            return last ? (tick + ticks_per_position) / ticks_per_sample - 1
                        : (tick + pulse_ticks + ticks_per_sample - 1) / ticks_per_sample;
        };
        for (unsigned n = 0; n < positions; ++n) {
            const unsigned before = n ? gap_sample(n - 1, true) : t / ticks_per_sample - 1;
            const unsigned after = gap_sample(n, false);
            const float near = (float)std::max(m[before], m[after]);
            slack[n] = near >= quiet_gap ? underlay_cover * near : 0.0f;
        }
    }
    const float f1 = x[0], f2 = x[14];
    const float level = 0.5f * (f1 + f2);
    float pulse_sum = f1 + f2;
    unsigned pulse_count = 2;
    for (unsigned n = 0; n < positions; ++n) {
        if (position_code[n] != framing && position_code[n] != quiet && !shared[n] && x[n] >= threshold_at(n, level)) {
            pulse_sum += x[n];
            pulse_count++;
        }
    }
    const float pulse_level = pulse_sum / (float)pulse_count;
    unsigned code = 0;
    bool clean = true, uneven = false;
    float energy = (f1 * f1 + f2 * f2) / (sigma * sigma);
    for (unsigned n = 0; n < positions; ++n) {
        if (position_code[n] == framing || (shared[n] && position_code[n] == quiet))
            continue;
        const float threshold = threshold_at(n, pulse_level);
        const float margin = std::fmax(0.3f * (w[n]->noise_sd + w[n]->signal_sd) * sigma, 0.12f * pulse_level);
        bool on = x[n] >= threshold;
        // Under a weaker reply adding up to `slack` at a position, an empty
        // position reads up to the slack and a pulse down to the level less
        // it (carriers add at any phase): a reading that fits both is
        // either.
        if (underlay && slack[n] > 0.0f) {
            const bool maybe_off = x[n] <= slack[n] + margin;
            if (maybe_off && x[n] >= pulse_level - slack[n] - margin)
                return false;
            on = !maybe_off;
        } else if (std::fabs(x[n] - threshold) < margin + slack[n]) {
            // Where a partner's pulse reaches in, the reading may be off by
            // what it adds (in either direction); past a third of the level
            // a reading that close to the threshold may be either's pulse.
            if (slack[n] > partner_unknown_share * pulse_level)
                return false;
            clean = false;
        }
        if (!on)
            continue;
        if (shared[n]) {
            code |= position_code[n];
            energy += x[n] * x[n] / (sigma * sigma);
            continue;
        }
        // A transponder sends every pulse of a reply at one level: a pulse
        // well above the framing pair belongs to another reply (or the pair
        // is not this reply's: a noise peak and a pulse of a later reply).
        if (x[n] > 1.45f * level + 2.5f * w[n]->signal_sd * sigma)
            return false;
        // Two replies sent at once (two aircraft at one range from the
        // radar) add up where both have pulses, framing included, so their
        // pulses come in two or three levels: a pulse clearly off the
        // framing level marks the reply as maybe garbled.
        const float spread = 3.0f * w[n]->signal_sd * sigma;
        if (x[n] < even_low * level - spread - slack[n] || x[n] > even_high * level + spread + slack[n])
            uneven = true;
        if (position_code[n] == quiet)
            return false;
        code |= position_code[n];
        energy += x[n] * x[n] / (sigma * sigma);
    }

    // A pulse of this reply matches the pulse shape best at its position; a
    // pulse that matches clearly better a sixth or a third of a microsecond
    // to one side is another reply's, off this one's grid, reaching into the
    // position.
    // Checked at the framing pair's timing too when the pulses moved it: a
    // pulse off the grid that drew the timing towards itself sits off that
    // grid. Not next to a partner's pulses (they explain what is there).
    bool misaligned = false;
    const int corr_noise = (int)(misaligned_sds * pulse_sd * 256.0f * sigma);
    for (unsigned k = 0; k < 2 * positions && !misaligned; ++k) {
        const unsigned n = k % positions, grid = k < positions ? t : t_framing;
        if (!(code & position_code[n]) || position_code[n] == quiet || (k >= positions && grid == t))
            continue;
        const unsigned tick = grid + n * ticks_per_position;
        if (partner && (covered(tick / ticks_per_sample - 1) || covered(tick / ticks_per_sample + 2) ||
                        covered(tick / ticks_per_sample + 3)))
            continue;
        if (underlay && slack[n] > 0.0f)
            continue;
        const int at = correlate(m, tick);
        const int limit = at + at / 8 + corr_noise;
        for (unsigned d : misaligned_offsets)
            if (correlate(m, tick - d) > limit || correlate(m, tick + d) > limit) {
                misaligned = true;
                break;
            }
    }

    struct modeac_candidate &c = *out;
    c = {};
    c.start = mag->sampleTimestamp + t / 5;
    c.timestamp = mag->sampleTimestamp + (t + f2_ticks) / 5;
    c.sys_timestamp = mag->sysTimestamp + receiveclock_ms_elapsed(mag->sampleTimestamp, c.timestamp);
    c.code = code;
    c.level = level / 65536.0f;
    c.snr_db = 20.0f * std::log10(level / sigma);
    c.energy = energy;
    c.clean = clean && !underlay;
    c.garbled = uneven || misaligned || garbled(mag, t, level, code, sigma, partner);
    c.soft = 1;
    for (unsigned n = 0; n < positions; ++n) {
        c.amp[n] = x[n] / pulse_level;
        c.noise_mean[n] = w[n]->noise_mean * sigma / pulse_level;
        c.spread[n] = (w[n]->noise_sd + w[n]->signal_sd) * sigma / pulse_level;
    }
    *t_out = t;
    return true;
}

// The sample after the last pulse of the reply whose F1 is at `t`: its F2,
// or its SPI pulse. The next reply may start there (another aircraft a few
// kilometres further out answers 21 us later); the quiet positions after
// F2 were read as such, so none of its pulses fell on them.
unsigned afterReply(unsigned t, unsigned code)
{
    const unsigned last = (code & 0x0080) ? 17 : 14;
    return (t + last * ticks_per_position + pulse_ticks + partner_guard_ticks) / ticks_per_sample + 1;
}

// Replies overlapping off each other's grid (two aircraft a few
// microseconds apart in range from one radar, or two radars' replies):
// each one's pulses fill the other's gaps. When a gap held a pulse, the
// samples that failed must all lie where the pulses of one other reply can
// (on one grid, to within a pulse), that reply's framing pair must be
// found there, and then both are read, each around the other's pulses;
// both must read as replies (pulses of a Mode S reply can pass for one
// partner, seldom for one that reads as a reply itself). The partner is
// offered only when its F1 lies in the buffer's own samples (the next
// buffer finds it otherwise), and only when it starts at or after `from`,
// where the search went on after the last reply offered (that one would
// be read again otherwise). Offers what it reads; returns the sample
// after which the search goes on.
constexpr unsigned pair_max_failed = 8;
constexpr float pair_min_sigmas = 6.0f;  // framing level 15.6 dB over the noise
constexpr unsigned pair_min_apart = pulse_ticks;
constexpr unsigned pair_max_partners = 1;  // partners framed before giving up (more cost more than they find)
unsigned readPair(const struct mag_buf *mag, unsigned s, const framing_read &fr, float sigma, unsigned mlen,
                  unsigned from)
{
    const uint16_t *m = mag->data;
    const unsigned t = fr.t;
    // Timed again, either reply may move by up to 20 ticks: the sample
    // before its F1 must exist. Near the noise (where most candidates are
    // noise) a pair is not looked for.
    if (s < 3 || fr.level < pair_min_sigmas * sigma)
        return s + 1;
    // Another reply's pulses fill a few of the gap samples; inside a Mode S
    // reply (which has a pulse in every microsecond) most of them are.
    const float gap_limit = std::fmax(0.3f * fr.level, (rayleigh_mean + 3.5f * rayleigh_sd) * sigma);
    unsigned failed = m[t / ticks_per_sample - 1] >= gap_limit;
    for (unsigned n = 0; n + 1 < positions && failed <= pair_max_failed; ++n) {
        const unsigned tick = t + n * ticks_per_position;
        const unsigned first = (tick + pulse_ticks + ticks_per_sample - 1) / ticks_per_sample;
        const unsigned last = (tick + ticks_per_position) / ticks_per_sample - 1;
        failed += (m[first] >= gap_limit) + (last != first && m[last] >= gap_limit);
    }
    if (failed > pair_max_failed)
        return s + 1;
    // The partner's framing pair, within a reply's length to either side,
    // off this reply's grid (one on it is an interleaved reply, which the
    // checks of a lone reading look for).
    const unsigned span = reply_span;
    const unsigned lo = std::max(s > span + 2 ? s - span : 2, from);
    const unsigned hi = s + span;
    const partner_reply as_partner_of_this = {t, fr.level};
    // The partner's pulses filled gaps: a sample of them reached the limit.
    const unsigned pair_min = (unsigned)std::fmax(gap_limit, 0.25f * (float)(m[s] + m[s + 1]));
    unsigned tried = 0;
    for (unsigned j = lo; j < hi; ++j) {
        if (j + 1 >= s && j <= s + 1)
            continue;
        if ((unsigned)m[j] + m[j + 1] < pair_min ||
            std::max((unsigned)m[j + 48] + m[j + 49], (unsigned)m[j + 49] + m[j + 50]) < pair_min)
            continue;
        // Reads up to 121 samples past the partner's F1, which timing may
        // move by three.
        if (j + 125 > mag->validLength)
            break;
        // The partner's quick refusal, where this reply's pulses cannot be,
        // and after its SPI position (quiet too, for any start in [j, j + 2)).
        if (!quietAround(m, j, sigma, &as_partner_of_this))
            continue;
        const unsigned after_spi = std::max((unsigned)(0.7f * (float)(m[j] + m[j + 1])), quietFloor(sigma));
        bool quiet_after = true;
        for (unsigned k = j + 63; k <= j + 66 && quiet_after; ++k)
            quiet_after = m[k] < after_spi || partnerCover(&as_partner_of_this, k) > 0.0f;
        if (!quiet_after)
            continue;
        // A pulse of this reply where the partner's F1 would be leaves no
        // room for one off its grid.
        if (partnerCover(&as_partner_of_this, j, 0) + partnerCover(&as_partner_of_this, j + 1, 0) >= 0.96f)
            continue;
        framing_read other;
        if (tried++ == pair_max_partners)
            break;
        if (!frame(m, j, sigma, &other))
            continue;
        const unsigned apart = (other.t > t ? other.t - t : t - other.t) % ticks_per_position;
        if (apart < pair_min_apart || apart > ticks_per_position - pair_min_apart) {
            j = other.t / ticks_per_sample + 1;
            continue;
        }
        // Both timed again around the other's pulses.
        framing_read mine = fr;
        const partner_reply first_guess = {other.t, other.level};
        retime(m, &first_guess, &mine);
        const partner_reply mine_as_partner = {mine.t, mine.level};
        retime(m, &mine_as_partner, &other);
        const partner_reply as_partner[2] = {{other.t, other.level}, {mine.t, mine.level}};
        struct modeac_candidate read[2];
        unsigned t_read[2];
        bool ok[2], gap_failed;
        ok[0] = readReply(mag, mine, sigma, &as_partner[0], &read[0], &t_read[0], &gap_failed);
        ok[1] = ok[0] && readReply(mag, other, sigma, &as_partner[1], &read[1], &t_read[1], &gap_failed);
        if (!ok[1]) {
            j = other.t / ticks_per_sample + 1;
            continue;
        }
        const unsigned first = other.t < mine.t ? 1 : 0;
        unsigned next = s + 1;
        for (unsigned i : {first, 1 - first})
            if (i == 0 || j < mlen) {
                modeacOffer(&read[i]);
                next = std::max(next, afterReply(t_read[i], read[i].code));
            }
        return next;
    }
    return s + 1;
}

// The reply whose F1 may start in [s, s + 2) samples: timing, positions,
// checks. Returns the sample after which the search goes on; `from` is
// where it went on after the last reply offered, and moves with an offer.
__attribute__((noinline)) unsigned evaluate(const struct mag_buf *mag, unsigned s, float sigma, unsigned mlen,
                                            unsigned *from)
{
    const uint16_t *m = mag->data;

    if (!quietAround(m, s, sigma, nullptr))
        return s + 1;

    framing_read fr;
    if (!frame(m, s, sigma, &fr))
        return s + 1;
    struct modeac_candidate c;
    unsigned t;
    bool gap_failed;
    if (readReply(mag, fr, sigma, nullptr, &c, &t, &gap_failed, *from)) {
        modeacOffer(&c);
        return *from = afterReply(t, c.code);
    }
    if (!gap_failed)
        return s + 1;
    const unsigned next = readPair(mag, s, fr, sigma, mlen, *from);
    if (next > s + 1)
        return *from = next;
    if (fr.level >= underlay_min_sigmas * sigma &&
        readReply(mag, fr, sigma, nullptr, &c, &t, &gap_failed, *from, true)) {
        modeacOffer(&c);
        return *from = afterReply(t, c.code);
    }
    return next;
}

}  // namespace

void demodulate2400ACFine(struct mag_buf *mag)
{
    if (!weights_ready)
        initWeights();
    const unsigned mlen = mag->validLength > mag->overlap ? mag->validLength - mag->overlap : 0;
    const uint16_t *m = mag->data;
    const float sigma = noiseSigma(mag, mlen);
    const float q = prefilter_sigmas * sigma;
    const unsigned q_threshold = q > 131070.0f ? 131071u : (unsigned)q;
    const unsigned quiet_floor = quietFloor(sigma);

    alignas(8) uint8_t flags[block];
    unsigned j = 1;  // the sample before F1 is read
    unsigned from = 0;
    while (j < mlen) {
        const unsigned start = j;
        const unsigned end = mlen - start < block ? mlen : start + block;
        prefilter(m + start, end - start, q_threshold, quiet_floor, flags);
        for (unsigned k = 0; k < block; k += 8) {
            uint64_t word;
            std::memcpy(&word, flags + k, 8);
            while (word) {
                const unsigned bit = (unsigned)__builtin_ctzll(word);
                word &= word - 1;
                const unsigned at = start + k + bit / 8;
                if (at < j)
                    continue;  // inside a reply already found
                j = evaluate(mag, at, sigma, mlen, &from);
            }
        }
        if (j < end)
            j = end;
    }
}
