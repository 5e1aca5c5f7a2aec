// Mode A/C plausibility. A Mode A/C reply has no parity, so whether a
// detected reply is reported depends on what else was heard:
//   - a reply overlapping a Mode S message that is not 12 dB weaker is
//     dropped (its pulses are as likely the Mode S reply's as its own), and
//     so is one with too little pulse energy over the noise;
//   - a reply read with margin at every position is reported at once from
//     15 dB when its code fits exactly one Mode S aircraft heard at about its
//     level: its squawk, or its altitude within 100 ft (that aircraft's
//     address goes with the reply; an altitude at an offset from it seldom
//     seen on strong replies fits only from 17 dB, and for repeats counts
//     as fitting none); and from 19 dB when the radars' timing
//     is not known yet, or the code fits some Mode S aircraft. Once the
//     timing is known, neither when a reply one bit off was heard on it;
//   - any other reply waits for the same code again, at about the same
//     level, within a beam dwell (a radar interrogates an aircraft some ten
//     times as its beam passes) and, once the radars' timing is known, a
//     sum of a radar's interrogation intervals apart (an aircraft answers
//     each interrogation after the same delay; a reply of another aircraft,
//     or the union of two sent at once, lies elsewhere or seldom reads
//     cleanly twice). The intervals are learnt from strong clean repeats.
//     One repeat confirms a reply read with margin from 15 dB, or from 13 dB
//     with a code that fits a Mode S aircraft (below, its squawk, and from
//     11 dB); two confirm another read with margin or one from 15 dB. Weaker
//     replies with a doubtful position need three repeats, from 14 dB, or
//     from 12 dB on the radars' timing (without it they confirm nothing: the
//     same pulse is missed again and again through a dwell); they are also
//     reported when a better reading confirms their code (from 12 dB and at
//     its level within what their noise allows; else they are dropped). A
//     code is not confirmed while codes one bit away were heard as often
//     (counting readings too weak to confirm anything), nor, read with a
//     doubtful position, while such codes were read cleanly more often than
//     it. The held replies are then reported too, else dropped;
//   - a reply with SPI needs two repeats (another reply's pulse lands on
//     that position easily; SPI itself is rare), and with a C2 pulse too it
//     counts as maybe garbled unless it is a Mode S aircraft's squawk;
//   - a reply that may be two interleaved (or two coinciding) ones is
//     reported only when its code is the squawk of one Mode S aircraft heard
//     at about its level, without SPI, and once the radars' timing is known
//     only with a reply of its code on the timing that is not in doubt;
//   - once the radars' timing is known, weak readings of one reply repeated
//     through the dwell are read together: readings on the timing at one
//     level that agree where sure are averaged position by position, and a
//     code read from the mean with margin everywhere that is the squawk of
//     a Mode S aircraft at that level (and one pulse from no other
//     aircraft's code there) is reported for each of them;
//   - once a reply has been reported as a Mode S aircraft's code, the
//     readings on the radar's timing from it at its level (earlier ones
//     too), weak ones included, are read as that aircraft's codes: its
//     squawk, or its Mode C altitude (from its Mode S altitude and climb,
//     the offsets seen between the two weighing the neighbouring 100 ft
//     steps), whichever the positions fit clearly best; the mode of the
//     interrogation, where the radar's interleaving of its modes tells it,
//     leaves only the codes of that mode (those of the other must fit it
//     clearly worse). A reading read otherwise at more than one position,
//     read cleanly, or that is another aircraft's code is not. A Mode C
//     reading between two of the aircraft's 100 ft steps takes the one step
//     that the dwell's altitude replies reported before and after it allow
//     (an altitude moves one way through a dwell: between them, and on the
//     side of each that a clear climb or descent gives), or that the
//     dwell's readings of that reply, their fits summed, choose clearly over
//     every course through the steps it may take (one step up for a clear
//     climb, down for a descent). A reading read so anchors the dwell's
//     earlier readings too;
//   - two readings on the radar's timing across the modes that read as the
//     squawk and the altitude of one Mode S aircraft at their level (one of
//     them exactly), and of no other, are reported as that aircraft's; when
//     the altitude reads as that aircraft's but between two 100 ft steps,
//     only the squawk is, read exactly and with no other aircraft near its
//     level having a squawk one pulse from it;
//   - two readings on the radar's timing in one mode at one level, each read
//     exactly as the squawk of one Mode S aircraft at their level, and of no
//     other, are reported as that aircraft's when no other aircraft near
//     that level has a code one pulse from it;
//   - three or more readings on the radar's timing in one mode at one level,
//     averaged, that read as a code of one Mode S aircraft at their level,
//     with no other aircraft there one pulse from it, are reported as that
//     aircraft's (without starting a chain).
// "At its level" is against the aircraft's Mode S level, smoothed over its
// messages with one far off left out.
// Runs on the demodulation thread only; fixed tables, no allocation.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "decode.h"
#include "demod.h"
#include "demod_capture.h"

namespace {

// A beam dwell lasts up to about 0.1 s; replies to one radar's pass fall
// within this window (12 MHz ticks).
constexpr uint64_t dwell_ticks = 150ull * 12000;  // 150 ms
// Repeats closer than one interrogation interval are not a new reply.
constexpr uint64_t min_repeat_ticks = 12000;  // 1 ms
// Evidence of a reply: the summed power of its pulses over the noise power
// per sample. Pure noise rarely reaches 50 with every check passed (about
// six times a second at any level above that, and ten times less for each 10
// more); replies of 12 dB with a few code pulses reach 100.
constexpr float min_energy = 50.0f;      // held for confirmation
constexpr float repeat_energy = 60.0f;   // read cleanly: one repeat confirms
constexpr float matched_energy = 80.0f;  // read cleanly, fits one Mode S aircraft: reported at once
constexpr float strong_energy = 100.0f;  // read cleanly and strong: reported at once
// Pulse SNRs: from 20 dB a position is misread about once in 10^5; from 16
// dB once in a few hundred.
constexpr float strong_snr_db = 19.0f;
constexpr float repeat_snr_db = 15.0f;
constexpr float matched_snr_db = 15.0f;
constexpr float weak_snr_db = 14.0f;
// Below this a reading with a doubtful position is wrong about half the
// time, and its misreadings are codes of the dwell (the aircraft's other
// mode, or the same misreading again): it is not reported even when its code
// is confirmed.
constexpr float late_snr_db = 12.0f;
constexpr float clean_weak_snr_db = 13.0f;
// Below this even a clean reading that is a Mode S aircraft's squawk needs
// two repeats (a Mode C reply with a pulse missed alike through its dwell
// reads as some squawk now and then).
constexpr float faint_snr_db = 11.0f;
// A Mode C reading fitting one Mode S aircraft only at an altitude offset
// seldom seen on strong replies goes out at once only from this level.
constexpr float unlikely_altitude_snr_db = 17.0f;
// Amplitude ratios: same aircraft (Mode S or an earlier reply) and an
// overlapping Mode S message that is weak enough not to matter.
constexpr float release_level_db = 1.0f;  // a held reply and the one releasing it
constexpr float release_level_sds = 2.5f;
constexpr float same_level_ratio = 1.7f;       // 4.6 dB
constexpr float match_level_ratio = 1.41f;     // 3 dB
constexpr float modes_harmless_ratio = 0.25f;  // Mode S 12 dB below the reply
// Mode C is in 100 ft steps and a Mode S altitude in 25 ft ones, heard up to
// a second before (a climbing aircraft moves some 50 ft in that time); one
// C pulse misread moves a Mode C reading by 100 ft or more.
constexpr int altitude_match_ft = 100;
constexpr uint64_t aircraft_expire_ticks = 60ull * 12000000;  // 60 s
// An aircraft's climb is taken over at least 3 s of its Mode S altitudes and
// followed for at most 10 s.
constexpr uint64_t trend_ticks = 3ull * 12000000;
constexpr uint64_t trend_reset_ticks = 10ull * 12000000;
constexpr uint64_t reply_ticks = 301;  // F1 to the end of the SPI pulse, 25.1 us

struct modes_span {
    uint64_t start, end;  // 12 MHz ticks
    float level;          // pulse amplitude, fraction of full scale
};
constexpr unsigned span_count = 256;

struct known_aircraft {
    uint32_t addr;
    uint64_t seen;
    float level;
    unsigned squawk;
    int altitude;
    // For the altitude's trend: when it was heard, and an altitude heard
    // some seconds before with its time; the rate between them (ft a tick).
    uint64_t altitude_seen, trend_seen;
    int trend_altitude;
    float climb;
    unsigned used : 1;
    unsigned level_jumped : 1;  // the last Mode S level lay far from `level`
    unsigned squawk_valid : 1;
    unsigned altitude_valid : 1;
};
constexpr unsigned aircraft_count = 1024;  // power of two
constexpr float level_jump_ratio = 1.41f;  // 3 dB
constexpr float level_smoothing = 0.3f;    // weight of a new Mode S level (in dB)
constexpr unsigned aircraft_probe = 8;

struct heard_reply {
    struct modeac_candidate c;
    bool reported;
    bool weak;      // too little energy to confirm anything; a rival only
    uint32_t addr;  // reported as this Mode S aircraft's code (0: none)
    bool shown;     // and reported with that address
};
constexpr unsigned heard_count = 512;

// Interrogation timing. A radar interrogates at intervals of its own (a
// fixed pattern of staggered periods) and an aircraft answers each
// interrogation after the same delay (its range changes by some tens of
// metres within a dwell), so two replies of one aircraft to one radar lie
// apart by a sum of that radar's intervals, to within a microsecond; a reply
// of another aircraft lies at its own delay. The intervals are learnt, in 1
// us bins, from pairs of strong clean replies of one code and level.
constexpr uint64_t interval_bin_ticks = 12;  // 1 us
constexpr unsigned interval_bins = (unsigned)(dwell_ticks / interval_bin_ticks) + 2;
constexpr float learn_snr_db = 17.0f;
constexpr float learn_level_ratio = 1.19f;  // 1.5 dB
// A bin (with its neighbours) holding this many pairs is an interval.
constexpr unsigned interval_count = 6;
// Timing is used once this many pairs were learnt and most new ones fall
// on learnt intervals (not so for radars that jitter their periods).
constexpr unsigned interval_min_pairs = 200;
constexpr float interval_min_hits = 0.5f;
constexpr uint64_t interval_halve_ticks = 60ull * 12000000;  // old radars fade

struct interval_table {
    uint16_t count[interval_bins];
    uint64_t pairs;
    float hits;  // moving share of new pairs on a learnt interval
    uint64_t halve_at;
};

constexpr int chain_window_ft = 150;
constexpr unsigned offset_bins = 2 * chain_window_ft / 25 + 1;

struct intake_state {
    interval_table intervals;
    // Intervals between replies of one aircraft in its two modes (its
    // squawk and its altitude), which the table above never pairs.
    interval_table cross_intervals;
    // How far Mode C altitudes of strong clean replies lie from their
    // aircraft's Mode S altitude, in 25 ft steps from -150 to +150 ft.
    uint32_t mode_c_offset[offset_bins];
    modes_span spans[span_count];
    unsigned span_next;
    known_aircraft aircraft[aircraft_count];
    heard_reply heard[heard_count];
    unsigned heard_next;
    struct modeac_counts counts;
};
intake_state intake;

bool sameLevel(float a, float b, float ratio)
{
    return a <= b * ratio && b <= a * ratio;
}

// Pulse amplitude of a Mode S message from its mean power: half of its
// sample periods hold pulses. Measured on generated traffic, this reads 1 dB
// below the Mode A/C detector's pulse level for the same aircraft (a Mode S
// pulse seldom fills its samples); the factor puts both on one scale.
constexpr double modes_level_scale = 1.12;
float modesAmplitude(const struct modesMessage *mm)
{
    return mm->signalLevel > 0 ? (float)(modes_level_scale * std::sqrt(2.0 * mm->signalLevel)) : 0.0f;
}

bool overlapsModeS(const struct modeac_candidate *c)
{
    for (const modes_span &s : intake.spans)
        if (s.end > c->start && s.start < c->start + reply_ticks && s.level >= c->level * modes_harmless_ratio)
            return true;
    return false;
}

struct modes_match {
    const known_aircraft *aircraft;  // the one aircraft the code fits, or null
    bool by_squawk;                  // as its squawk
    bool any;                        // the code fits some aircraft
};

// The Mode S aircraft heard at about the reply's level whose squawk is the
// reply's code or whose altitude is within altitude_match_ft of its Mode C
// reading. A code that fits several aircraft (a Mode A code can read as
// another aircraft's Mode C altitude) is plausible but names none of them.
modes_match matchModeS(const struct modeac_candidate *c)
{
    int mode_c = 0;
    bool has_altitude = gillhamAltitude(c->code & ~0x0080u, &mode_c);
    unsigned squawk = c->code & 0x7777;
    modes_match match = {nullptr, false, false};
    unsigned fits = 0;
    for (const known_aircraft &a : intake.aircraft) {
        if (!a.used || (int64_t)(c->timestamp - a.seen) > (int64_t)aircraft_expire_ticks ||
            !sameLevel(a.level, c->level, match_level_ratio))
            continue;
        bool by_squawk = a.squawk_valid && a.squawk == squawk;
        bool by_altitude = has_altitude && a.altitude_valid && std::abs(a.altitude - mode_c) <= altitude_match_ft;
        if (!by_squawk && !by_altitude)
            continue;
        fits += 1 + (by_squawk && by_altitude);
        match.aircraft = &a;
        match.by_squawk = by_squawk && !by_altitude;
    }
    match.any = fits > 0;
    if (fits != 1)
        match = {nullptr, false, match.any};
    return match;
}

// A Mode S aircraft heard at about the reply's level has its code as squawk.
bool squawkHeard(const struct modeac_candidate *c, float level_ratio)
{
    for (const known_aircraft &a : intake.aircraft)
        if (a.used && a.squawk_valid && a.squawk == (c->code & 0x7777) &&
            (int64_t)(c->timestamp - a.seen) <= (int64_t)aircraft_expire_ticks &&
            sameLevel(a.level, c->level, level_ratio))
            return true;
    return false;
}

void report(heard_reply &h, const modes_match &m);

unsigned intervalBin(uint64_t a, uint64_t b)
{
    const uint64_t apart = a > b ? a - b : b - a;
    const uint64_t bin = (apart + interval_bin_ticks / 2) / interval_bin_ticks;
    return bin < interval_bins - 1 ? (unsigned)bin : interval_bins - 2;
}

// Two replies whose distance in time is a learnt sum of intervals.
bool onIntervalOf(const interval_table &t, uint64_t a, uint64_t b)
{
    const unsigned bin = intervalBin(a, b);
    return bin > 0 && (unsigned)t.count[bin - 1] + t.count[bin] + t.count[bin + 1] >= interval_count;
}

bool onInterval(uint64_t a, uint64_t b)
{
    return onIntervalOf(intake.intervals, a, b);
}

bool timingKnown()
{
    return intake.intervals.pairs >= interval_min_pairs && intake.intervals.hits >= interval_min_hits;
}

// Pairs of a strong clean reply with the earlier ones of its code and level
// within the dwell.
void learnIntervals(const struct modeac_candidate *c, uint32_t addr)
{
    interval_table &t = intake.intervals, &x = intake.cross_intervals;
    if (c->timestamp >= t.halve_at) {
        for (uint16_t &n : t.count)
            n /= 2;
        for (uint16_t &n : x.count)
            n /= 2;
        t.halve_at = c->timestamp + interval_halve_ticks;
    }
    for (const heard_reply &h : intake.heard) {
        if (h.c.timestamp == 0 || h.weak || !h.c.clean || h.c.garbled || h.c.snr_db < learn_snr_db ||
            c->timestamp < h.c.timestamp + min_repeat_ticks || c->timestamp - h.c.timestamp > dwell_ticks ||
            !sameLevel(h.c.level, c->level, learn_level_ratio))
            continue;
        if (h.c.code != c->code) {
            if (addr && h.addr == addr) {
                uint16_t &n = x.count[intervalBin(h.c.timestamp, c->timestamp)];
                n += n < 65535;
            }
            continue;
        }
        t.hits += 0.01f * ((onInterval(h.c.timestamp, c->timestamp) ? 1.0f : 0.0f) - t.hits);
        uint16_t &n = t.count[intervalBin(h.c.timestamp, c->timestamp)];
        n += n < 65535;
        t.pairs += 1;
    }
}

// Earlier replies with the same code and level within the dwell and at
// least one interrogation interval earlier; once the radars' intervals are
// known, at one of them.
bool sameSource(const heard_reply &h, const struct modeac_candidate *c)
{
    return h.c.timestamp != 0 && !h.weak && !h.c.garbled && h.c.code == c->code &&
           c->timestamp >= h.c.timestamp + min_repeat_ticks && c->timestamp - h.c.timestamp <= dwell_ticks &&
           sameLevel(h.c.level, c->level, same_level_ratio) &&
           (!timingKnown() || onInterval(h.c.timestamp, c->timestamp));
}

// Heard within the dwell at about the same level with a code one bit away:
// the same aircraft's reply with that bit misread, or this one is.
bool rival(const heard_reply &h, const struct modeac_candidate *c)
{
    const unsigned differ = h.c.code ^ c->code;
    return h.c.timestamp != 0 && differ && !(differ & (differ - 1)) && c->timestamp - h.c.timestamp <= dwell_ticks &&
           sameLevel(h.c.level, c->level, same_level_ratio);
}

// Deviation in dB of a reply's level read at `snr_db`: the framing pair
// reads its amplitude to about half a noise deviation.
float levelSdDb(float snr_db)
{
    return 4.34f * std::pow(10.0f, -snr_db / 20.0f);
}

// A held reply is released by a reply confirming its code only when their
// levels agree within what the held one's noise allows (the confirming one,
// clean and repeated, is read far better): a weak reading of another
// aircraft that happens to have this code lies further off.
bool releasable(const heard_reply &held, const struct modeac_candidate *c)
{
    const float apart = std::fabs(20.0f * std::log10(held.c.level / c->level));
    return apart <= release_level_db + release_level_sds * levelSdDb(held.c.snr_db);
}

// A reply of the dwell one interrogation pattern away with a code one bit
// off: the same aircraft, read otherwise.
bool rivalOnInterval(const struct modeac_candidate *c)
{
    for (const heard_reply &h : intake.heard)
        if (rival(h, c) && c->timestamp >= h.c.timestamp + min_repeat_ticks && onInterval(h.c.timestamp, c->timestamp))
            return true;
    return false;
}

// When at least `needed` earlier replies repeat this one, and replies one
// bit away are fewer than this code's, reports those not yet reported
// (oldest first) and returns true.
bool confirmByRepeat(const struct modeac_candidate *c, unsigned needed)
{
    unsigned repeats = 0, rivals = 0, clean_repeats = 0, clean_rivals = 0;
    for (const heard_reply &h : intake.heard) {
        const bool same = sameSource(h, c), other = rival(h, c);
        repeats += same;
        rivals += other;
        clean_repeats += same && h.c.clean;
        clean_rivals += other && h.c.clean && !h.weak;
    }
    if (repeats < needed || rivals >= repeats + 1 || (!c->clean && clean_rivals > clean_repeats)) {
        intake.counts.contested += repeats >= needed;
        return false;
    }
    for (unsigned i = 0; i < heard_count; ++i) {
        heard_reply &h = intake.heard[(intake.heard_next + i) % heard_count];  // oldest first
        if (!h.reported && sameSource(h, c) && (h.c.clean || h.c.snr_db >= late_snr_db) && releasable(h, c)) {
            h.reported = true;
            intake.counts.confirmed_late += 1;
            report(h, matchModeS(&h.c));
        }
    }
    return true;
}

// A pulse extra or missing alike through a dwell makes one aircraft's code
// another's: whether an aircraft other than `found` near the reading's level
// has a code (squawk, or altitude step unless `squawks_only`) within one
// pulse of `code`.
constexpr float near_level_ratio = 1.7f;  // 4.6 dB
bool nearOtherAircraft(const struct modeac_candidate *c, unsigned code, const known_aircraft *found,
                       float level_ratio = near_level_ratio, bool squawks_only = false);

// Readings of one reply summed over the dwell. An aircraft answers a
// radar's interrogations in the same mode with the same code, each reply
// arriving a sum of the radar's intervals after the last one: the readings
// of such replies at one level whose sure positions agree are readings of
// one code, and their mean amplitude at each position has the spread of
// one reading divided by the root of their number. A position is decided
// by the mean when pulse and noise alone differ in likelihood by the odds
// below, and the mean lies within three spreads of the one it is taken for
// (a pulse that sits at a poor phase in every reply reads low in every one,
// and then fits neither).
constexpr unsigned dwell_min_readings = 2;
constexpr float dwell_level_ratio = 1.41f;  // 3 dB
constexpr float dwell_log_odds = 9.0f;      // 8000 to 1
constexpr float dwell_fit_sds = 3.0f;
// Near the noise some tens of aircraft lie within 3 dB of a reading's level:
// the squawk that vouches for a dwell's code is looked for within 2 dB.
constexpr float dwell_squawk_level_ratio = 1.26f;
// The spread of a reading's position (noise alone plus noise on a pulse)
// splits into these shares (Rayleigh noise and noise along a pulse).
constexpr float noise_share = 0.396f, pulse_share = 0.604f;

constexpr const unsigned (&position_bit)[20] = modeac_position_bits;

// Whether position n of a reading is read with margin, and as on.
bool positionSure(const struct modeac_candidate &c, unsigned n, bool *on)
{
    const float threshold = modeacPulseThreshold(c.noise_mean[n], 1.0f);  // in fractions of the level
    *on = c.amp[n] >= threshold;
    return std::fabs(c.amp[n] - threshold) >= std::fmax(0.3f * c.spread[n], 0.12f);
}

// Two readings that disagree at no position both read with margin.
bool agreeWhereSure(const struct modeac_candidate &a, const struct modeac_candidate &b)
{
    for (unsigned n = 0; n < 20; ++n) {
        bool on_a, on_b;
        if (position_bit[n] && positionSure(a, n, &on_a) && positionSure(b, n, &on_b) && on_a != on_b)
            return false;
    }
    return true;
}

// A reading whose positions read with margin all agree with `code`.
bool agreesWithCode(const struct modeac_candidate &r, unsigned code)
{
    for (unsigned n = 0; n < 20; ++n) {
        bool on;
        const bool expected = position_bit[n] != ~0u && (code & position_bit[n]);
        if (position_bit[n] && positionSure(r, n, &on) && on != expected)
            return false;
    }
    return true;
}

bool dwellMember(const heard_reply &h, const struct modeac_candidate *c)
{
    return h.c.timestamp != 0 && h.c.soft && !h.weak && !h.c.garbled &&
           c->timestamp >= h.c.timestamp + min_repeat_ticks && c->timestamp - h.c.timestamp <= dwell_ticks &&
           sameLevel(h.c.level, c->level, dwell_level_ratio) && onInterval(h.c.timestamp, c->timestamp) &&
           agreeWhereSure(h.c, *c);
}

// The code read from the mean of this reading and the earlier ones of the
// same reply on the radar's timing (members: those agreeing with `code`
// where sure, all of them when `code` is ~0); false when a position stays
// doubtful, a quiet position reads on, or fewer than the readings needed
// take part.
bool dwellCode(const struct modeac_candidate *c, unsigned code, unsigned *out)
{
    float sum_amp[20] = {}, sum_noise[20] = {}, sum_var[20] = {};
    unsigned readings = 0;
    const auto add = [&](const struct modeac_candidate &r) {
        for (unsigned n = 0; n < 20; ++n) {
            sum_amp[n] += r.amp[n];
            sum_noise[n] += r.noise_mean[n];
            sum_var[n] += r.spread[n] * r.spread[n];
        }
        readings++;
    };
    add(*c);
    for (const heard_reply &h : intake.heard)
        if (dwellMember(h, c) && (code == ~0u || agreesWithCode(h.c, code)))
            add(h.c);
    if (readings < dwell_min_readings)
        return false;
    unsigned result = 0;
    for (unsigned n = 0; n < 20; ++n) {
        if (!position_bit[n])
            continue;
        const float amp = sum_amp[n] / readings, noise = sum_noise[n] / readings;
        const float sd = std::sqrt(sum_var[n]) / readings, sd_off = noise_share * sd, sd_on = pulse_share * sd;
        const float z_off = (amp - noise) / sd_off, z_on = (1.0f - amp) / sd_on;
        const float log_odds = 0.5f * (z_off * z_off - z_on * z_on) + std::log(sd_off / sd_on);
        const bool on = log_odds > 0;
        if (std::fabs(log_odds) < dwell_log_odds || (on ? z_on : std::fabs(z_off)) > dwell_fit_sds)
            return false;
        if (on) {
            if (position_bit[n] == ~0u)
                return false;
            result |= position_bit[n];
        }
    }
    *out = result;
    return true;
}

// A reading not confirmed otherwise: its code read from the dwell's
// readings of the same reply, when that code is the squawk of a Mode S
// aircraft heard at about its level. Two replies of aircraft at nearly one
// range overlap alike in every interrogation of a dwell, and a pulse at a
// poor phase reads alike in every reply: such readings agree with each
// other too, and their code is seldom anybody's squawk (altitudes are too
// dense in a busy sky to vouch for one). Weak readings take no part (noise
// makes them as easily). Reports the reading and the earlier readings of
// the reply not reported yet (oldest first), each with that code.
bool confirmByDwell(struct modeac_candidate *c)
{
    unsigned first = 0, code = 0;
    if (!dwellCode(c, ~0u, &first) || !dwellCode(c, first, &code) || code != first || (code & 0x0080))
        return false;
    struct modeac_candidate read = *c;
    read.code = code;
    if (!squawkHeard(&read, dwell_squawk_level_ratio) ||
        nearOtherAircraft(&read, code, matchModeS(&read).aircraft, dwell_squawk_level_ratio))
        return false;
    for (unsigned i = 0; i < heard_count; ++i) {
        heard_reply &h = intake.heard[(intake.heard_next + i) % heard_count];
        if (h.reported || !dwellMember(h, c) || !agreesWithCode(h.c, code))
            continue;
        h.reported = true;
        h.c.code = code;
        intake.counts.confirmed_late += 1;
        report(h, matchModeS(&h.c));
    }
    c->code = code;
    return true;
}

// An earlier reply that repeats this one (on the radar's timing once it is
// known).
bool repeatHeard(const struct modeac_candidate *c)
{
    for (const heard_reply &h : intake.heard)
        if (sameSource(h, c))
            return true;
    return false;
}

// Readings that may be two replies in one, held because the radar's
// timing is known and nothing repeated them yet (see modeacOffer), released
// by a reply of their code on that timing at their level that is not.
void releaseGarbled(const struct modeac_candidate *c)
{
    for (unsigned i = 0; i < heard_count; ++i) {
        heard_reply &h = intake.heard[(intake.heard_next + i) % heard_count];
        if (h.reported || h.weak || !h.c.garbled || !h.c.clean || h.c.code != c->code || (h.c.code & 0x0080) ||
            h.c.snr_db < matched_snr_db || h.c.energy < matched_energy ||
            h.c.timestamp + min_repeat_ticks > c->timestamp || c->timestamp - h.c.timestamp > dwell_ticks ||
            !sameLevel(h.c.level, c->level, same_level_ratio) || !onInterval(h.c.timestamp, c->timestamp))
            continue;
        const modes_match m = matchModeS(&h.c);
        if (!m.by_squawk)
            continue;
        h.reported = true;
        intake.counts.confirmed_late += 1;
        report(h, m);
    }
}

// Replies of one aircraft to one radar through a dwell. Once a reply on the
// radar's timing has been reported as a Mode S aircraft's code, the other
// readings on that timing at its level are replies of the same aircraft:
// its squawk or its Mode C altitude. Such a reading is read as whichever of
// those codes its positions fit best, when that one fits them clearly
// better than the others and no code fits them much better (a reading that
// is another reply, or garbled, fits none of them). Weak readings take
// part: only the aircraft's own codes are offered, so noise rarely fits one.
constexpr float chain_level_ratio = 1.26f;  // 2 dB
// A reading on the timing of an aircraft's reported replies is its reply
// unless its level says otherwise: near the noise one reads its level to
// about 1 dB.
constexpr float chain_read_level_ratio = 1.33f;  // 2.5 dB
// Two readings of one aircraft near the noise lie further apart in level
// than each from the aircraft's Mode S level (read from a whole message).
constexpr float reading_level_ratio = 1.41f;  // 3 dB
constexpr float chain_margin = 6.0f;          // log likelihood over the next code
constexpr float chain_misfit = 6.0f;          // log likelihood under the best code of all
constexpr float chain_fit_sds = 4.0f;
constexpr float chain_snr_db = 10.0f;
// A reading read cleanly from this level is not read as another code (below
// it, a clean reading is wrong often enough).
constexpr float chain_clean_snr_db = 12.0f;
constexpr float chain_position_cap = 5.0f;
constexpr float chain_altitude_prior = 8.0f;  // most an altitude offset seldom seen costs
constexpr uint32_t chain_offset_learnt = 100;
constexpr float likely_offset = -3.0f;  // log likelihood against the likeliest offset

// Mode C code of each altitude from -1200 ft in 100 ft steps (0: none).
struct mode_c_table {
    uint16_t code[1280];
    mode_c_table()
    {
        for (unsigned code = 0; code < 0x8000; ++code) {
            int alt = 0;
            if ((code & ~0x7776u) == 0 && gillhamAltitude(code, &alt) && alt >= -1200 && alt < 126800)
                this->code[(alt + 1200) / 100] = (uint16_t)code;
        }
    }
};
const mode_c_table mode_c_codes;

// The aircraft's altitude at `now` from its last Mode S altitude and trend.
int altitudeAt(const known_aircraft &a, uint64_t now)
{
    const int64_t since = (int64_t)(now - a.altitude_seen);
    const float ahead = (float)(since < 0 ? 0 : since > (int64_t)trend_reset_ticks ? trend_reset_ticks : since);
    return a.altitude + (int)std::lround(a.climb * ahead);
}

// Log likelihood of a Mode C altitude lying `off` ft from the Mode S one,
// relative to the likeliest offset, as learnt from strong clean replies;
// nothing is preferred before enough are learnt.
float altitudePrior(int off)
{
    const uint32_t *n = intake.mode_c_offset;
    uint32_t total = 0, top = 0;
    for (unsigned i = 0; i < offset_bins; ++i) {
        total += n[i];
        top = n[i] > top ? n[i] : top;
    }
    const int bin = (off + chain_window_ft + 12) / 25;
    if (total < chain_offset_learnt || bin < 0 || bin >= (int)offset_bins)
        return 0.0f;
    return std::fmax(std::log((n[bin] + 1.0f) / (top + 1.0f)), -chain_altitude_prior);
}

// A Mode C reading whose offset from the aircraft's Mode S altitude is
// among those often seen.
bool likelyAltitude(const struct modeac_candidate *c, const known_aircraft &a)
{
    int alt = 0;
    return gillhamAltitude(c->code & ~0x0080u, &alt) &&
           altitudePrior(alt - altitudeAt(a, c->timestamp)) >= likely_offset;
}

void learnModeCOffset(const struct modeac_candidate *c, const modes_match &m)
{
    int alt = 0;
    if (!m.aircraft || m.by_squawk || !c->clean || c->garbled || c->snr_db < learn_snr_db ||
        !gillhamAltitude(c->code & ~0x0080u, &alt))
        return;
    const int off = alt - altitudeAt(*m.aircraft, c->timestamp);
    if (off >= -chain_window_ft && off <= chain_window_ft)
        intake.mode_c_offset[(off + chain_window_ft + 12) / 25] += 1;
}

const known_aircraft *findAircraft(uint32_t addr, uint64_t now)
{
    const unsigned base = (addr * 0x9E3779B1u) >> 22;
    for (unsigned i = 0; i < aircraft_probe; ++i) {
        const known_aircraft &a = intake.aircraft[(base + i) % aircraft_count];
        if (a.used && a.addr == addr)
            return (int64_t)(now - a.seen) <= (int64_t)aircraft_expire_ticks ? &a : nullptr;
    }
    return nullptr;
}

// Altitude steps a Mode C reading fits nearly as well as the one read; and
// every step offered, with how well the reading fits it and its prior.
struct step_doubt {
    unsigned count;
    int feet[6];
    unsigned steps;
    int step_feet[6];
    float step_fit[6], step_prior[6];
};

// The code of aircraft `a` that reading `r` is, if it clearly is one. With
// `doubt` given, a Mode C reading that is clearly one of the aircraft's
// altitude steps but not clearly which is taken too, as the likeliest step,
// with the others it nearly fits in `doubt`.
constexpr unsigned mode_a = 1, mode_c = 2;
bool readAsAircraft(const struct modeac_candidate &r, const known_aircraft &a, unsigned modes, unsigned *out,
                    step_doubt *doubt = nullptr, float level_ratio = chain_level_ratio)
{
    // The codes of both modes: those of the modes the reading may be in are
    // chosen from, the others must fit it clearly worse too.
    unsigned codes[6], count = 0;
    int feet[6] = {};
    float prior[6] = {};
    bool allowed[6] = {};
    if (a.squawk_valid) {
        allowed[count] = modes & mode_a;
        codes[count++] = a.squawk;
    }
    const int now_ft = altitudeAt(a, r.timestamp);
    if (a.altitude_valid && now_ft > -1200 - chain_window_ft)
        for (int alt = (now_ft - chain_window_ft + 1200 + 99) / 100 * 100 - 1200;
             alt <= now_ft + chain_window_ft && count < 6; alt += 100) {
            const unsigned i = (unsigned)(alt + 1200) / 100;
            if (alt < -1200 || i >= 1280 || !mode_c_codes.code[i])
                continue;
            if (a.squawk_valid && codes[0] == mode_c_codes.code[i]) {
                allowed[0] = allowed[0] || (modes & mode_c);
                continue;
            }
            prior[count] = altitudePrior(alt - now_ft);
            allowed[count] = modes & mode_c;
            feet[count] = alt;
            codes[count++] = mode_c_codes.code[i];
        }
    if (count == 0)
        return false;
    float ll_on[20], ll_off[20], z_on[20], z_off[20], free_ll = 0;
    for (unsigned n = 0; n < 20; ++n) {
        if (!position_bit[n])
            continue;
        const float sd_off = noise_share * r.spread[n], sd_on = pulse_share * r.spread[n];
        z_off[n] = (r.amp[n] - r.noise_mean[n]) / sd_off;
        z_on[n] = std::fabs(1.0f - r.amp[n]) / sd_on;
        ll_off[n] = -0.5f * z_off[n] * z_off[n] - std::log(sd_off);
        ll_on[n] = -0.5f * z_on[n] * z_on[n] - std::log(sd_on);
        // No one position decides alone: near the noise a pulse at a poor
        // phase reads low in every reply of a dwell.
        const float top = std::fmax(ll_on[n], ll_off[n]);
        ll_on[n] = std::fmax(ll_on[n], top - chain_position_cap);
        ll_off[n] = std::fmax(ll_off[n], top - chain_position_cap);
        free_ll += std::fmax(ll_on[n], ll_off[n]);
    }
    float best = -INFINITY, second = -INFINITY;
    unsigned best_code = 0;
    float ll[6];
    unsigned best_k = count;
    for (unsigned k = 0; k < count; ++k) {
        ll[k] = prior[k];
        for (unsigned n = 0; n < 20; ++n)
            if (position_bit[n])
                ll[k] += position_bit[n] != ~0u && (codes[k] & position_bit[n]) ? ll_on[n] : ll_off[n];
        if (allowed[k] && ll[k] > best) {
            best = ll[k];
            best_k = k;
        }
    }
    if (best_k == count)
        return false;
    best_code = codes[best_k];
    // Codes other than the best's neighbouring 100 ft steps (the squawk).
    float second_code = -INFINITY;
    const bool best_step = !(a.squawk_valid && best_k == 0);
    for (unsigned k = 0; k < count; ++k)
        if (k != best_k) {
            second = std::fmax(second, ll[k]);
            if (!best_step || (a.squawk_valid && k == 0))
                second_code = std::fmax(second_code, ll[k]);
        }
    bool fits = true;
    for (unsigned n = 0; n < 20; ++n)
        if (position_bit[n])
            fits &= (position_bit[n] != ~0u && (best_code & position_bit[n]) ? z_on[n] : z_off[n]) <= chain_fit_sds;
    // A reading that is clean (from 12 dB), or whose own code is another Mode S
    // aircraft's at its level, is not read as something else: it may be
    // another aircraft's reply that happens to lie on this one's timing.
    bool other = false;
    if (best_code != (r.code & 0x7777) && (r.code & 0x0080) == 0) {
        const modes_match own = matchModeS(&r);
        other = (r.clean && r.snr_db >= chain_clean_snr_db) || (own.any && own.aircraft != &a);
    }
    // It is read as one of the aircraft's codes when it is read so but for
    // one position (more suggests a reading of something else), shows some
    // of it (a reading of next to nothing fits a code of one pulse), and is
    // at the aircraft's level.
    const unsigned differ = (r.code & 0x77F7) ^ best_code;
    other |=
        (differ & (differ - 1)) != 0 || (r.code & best_code & 0x7777) == 0 || !sameLevel(a.level, r.level, level_ratio);
    if (!fits || other || free_ll - best > chain_misfit || best - second_code < chain_margin)
        return false;
    if (best - second < chain_margin && !doubt)
        return false;
    if (doubt) {
        doubt->count = doubt->steps = 0;
        for (unsigned k = 0; k < count; ++k) {
            if (a.squawk_valid && k == 0)
                continue;
            if (k != best_k && best - ll[k] < chain_margin)
                doubt->feet[doubt->count++] = feet[k];
            doubt->step_feet[doubt->steps] = feet[k];
            doubt->step_fit[doubt->steps] = ll[k] - prior[k];
            doubt->step_prior[doubt->steps++] = prior[k];
        }
    }
    *out = best_code;
    return true;
}

// Reading `later` lies on the radar's timing after `earlier`, in its dwell
// and at its level: the modes it may have been sent in (mode_a, mode_c),
// given that `earlier` was sent in `mode`; 0 when it is not on that timing.
// Replies to one radar a learnt interval apart of one code were sent in one
// mode, those an interval apart learnt from an aircraft's squawk and
// altitude in the two (a radar interleaves its modes in a fixed pattern).
unsigned onChain(const struct modeac_candidate &earlier, unsigned mode, const struct modeac_candidate &later)
{
    if (earlier.timestamp == 0 || later.timestamp < earlier.timestamp + min_repeat_ticks ||
        later.timestamp - earlier.timestamp > dwell_ticks ||
        !sameLevel(earlier.level, later.level, reading_level_ratio))
        return 0;
    return (onInterval(earlier.timestamp, later.timestamp) ? mode : 0) |
           (onIntervalOf(intake.cross_intervals, earlier.timestamp, later.timestamp) ? mode ^ (mode_a | mode_c) : 0);
}

// The mode a reply reported as aircraft `a`'s code was sent in.
unsigned replyMode(const heard_reply &h, const known_aircraft &a)
{
    return a.squawk_valid && (h.c.code & 0x7777) == a.squawk ? mode_a : mode_c;
}

// Evidence that reply `r`, reported as aircraft `a`'s code, is that
// aircraft's and not a Mode A/C-only aircraft's whose altitude happens to
// lie near it: its squawk (or a reply already shown as `a`'s) heard in the
// dwell at the reply's level, on its timing once the radars' timing is
// known. An altitude fit alone is no such evidence.
bool addressEvidenced(const heard_reply &r, const known_aircraft &a)
{
    const bool timing = timingKnown();
    for (const heard_reply &h : intake.heard) {
        if (&h == &r || !h.reported || !h.shown || h.addr != a.addr)
            continue;
        const uint64_t apart =
            h.c.timestamp > r.c.timestamp ? h.c.timestamp - r.c.timestamp : r.c.timestamp - h.c.timestamp;
        if (apart > dwell_ticks || !sameLevel(h.c.level, r.c.level, reading_level_ratio))
            continue;
        const unsigned mode = replyMode(h, a);
        if (!timing ||
            (h.c.timestamp <= r.c.timestamp ? onChain(h.c, mode, r.c) & mode_c : onChain(r.c, mode_c, h.c) & mode))
            return true;
    }
    return false;
}

// Reports reading `h` (its code) as aircraft m.aircraft's, if any: kept as
// that aircraft's in `h` for following its replies, sent out with the
// address when its squawk was read or its replies vouch for it.
void report(heard_reply &h, const modes_match &m)
{
    const known_aircraft *match = m.aircraft;
    h.addr = match ? match->addr : 0;
    h.shown = match && (m.by_squawk || addressEvidenced(h, *match));
    struct modesMessage mm = {};
    mm.timestampMsg = h.c.timestamp;
    mm.sysTimestampMsg = h.c.sys_timestamp;
    decodeModeAMessage(&mm, (int)h.c.code);
    mm.signalLevel = (double)h.c.level * h.c.level;
    if (h.shown) {
        mm.addr = match->addr;
        mm.modeac_matched = 1;
        intake.counts.matched += 1;
    }
    Modes.stats_current.demod_modeac++;
    useModesMessage(&mm);
}

bool chainReadable(const struct modeac_candidate &c)
{
    return c.soft && !c.garbled && c.snr_db >= chain_snr_db;
}

// The Mode S aircraft whose code an earlier reply on this reading's timing
// was reported as, and the modes the reading may be in; none when two such
// replies name different aircraft or leave it no mode.
const known_aircraft *chainAircraft(const struct modeac_candidate *c, unsigned *modes)
{
    uint32_t addr = 0;
    for (const heard_reply &h : intake.heard)
        if (h.reported && h.addr) {
            if (addr && addr != h.addr && onChain(h.c, mode_a, *c))
                return nullptr;
            addr = addr ? addr : (onChain(h.c, mode_a, *c) ? h.addr : 0);
        }
    const known_aircraft *a = addr ? findAircraft(addr, c->timestamp) : nullptr;
    if (!a)
        return nullptr;
    *modes = mode_a | mode_c;
    for (const heard_reply &h : intake.heard)
        if (h.reported && h.addr == addr)
            if (const unsigned m = onChain(h.c, replyMode(h, *a), *c))
                *modes &= m;
    return *modes ? a : nullptr;
}

// An aircraft's altitude moves one way through a dwell: whether the
// altitude codes its readings were reported as before and after `at` within
// the dwell leave step `best_ft` possible at `at` and none of the steps in
// `doubt`. With a report before and one after, the altitude lies between
// them; with an aircraft climbing (or descending) clearly, at or above
// (below) any before and at or below (above) any after.
constexpr float clear_climb = 3.0f / 12000000;  // ft a tick: 3 ft/s
bool stepFromDwell(const known_aircraft &a, uint64_t at, int best_ft, const step_doubt &doubt)
{
    int before_lo = INT_MAX, before_hi = INT_MIN, after_lo = INT_MAX, after_hi = INT_MIN;
    for (const heard_reply &h : intake.heard) {
        int feet = 0;
        if (!h.reported || h.addr != a.addr || replyMode(h, a) != mode_c || h.c.timestamp == at ||
            (h.c.timestamp > at ? h.c.timestamp - at : at - h.c.timestamp) > dwell_ticks ||
            !gillhamAltitude(h.c.code & 0x7777, &feet))
            continue;
        int &lo = h.c.timestamp < at ? before_lo : after_lo, &hi = h.c.timestamp < at ? before_hi : after_hi;
        lo = std::min(lo, feet);
        hi = std::max(hi, feet);
    }
    // Up: at or above every altitude before, at or below every one after.
    const bool up = a.climb >= -clear_climb, down = a.climb <= clear_climb;
    const bool sides = before_hi != INT_MIN && after_hi != INT_MIN;
    const auto possible = [&](int feet) {
        return (up && (sides || a.climb >= clear_climb) && feet >= before_hi && feet <= after_lo) ||
               (down && (sides || a.climb <= -clear_climb) && feet <= before_lo && feet >= after_hi);
    };
    if ((before_hi == INT_MIN && after_hi == INT_MIN) || !possible(best_ft))
        return false;
    for (unsigned k = 0; k < doubt.count; ++k)
        if (possible(doubt.feet[k]))
            return false;
    return true;
}

// The readings of one altitude reply through a dwell share its step but
// where the aircraft crosses one on the way: a Mode C reading `r` of
// aircraft `a` between two steps is read with the dwell's other readings of
// that reply (a learnt interval of one mode apart, at its level) that read
// as the aircraft's altitude too, each leaning to `best_ft`. Every course of
// the dwell's readings through the steps is weighed: one step throughout,
// or, for an aircraft climbing (descending) clearly, one step up (down)
// between two readings. `best_ft` is taken when the best course with `r` at
// it fits clearly better than any with `r` elsewhere.
constexpr unsigned joint_readings = 16;
bool stepFromReadings(const struct modeac_candidate &r, const known_aircraft &a, int best_ft, const step_doubt &d)
{
    struct reading {
        uint64_t at;
        float fit[6];
    } readings[joint_readings];
    unsigned n = 0, at_r = 0;
    const auto add = [&](uint64_t at, const step_doubt &hd) {
        if (n == joint_readings)
            return false;
        reading x = {at, {}};
        for (unsigned k = 0; k < d.steps; ++k) {
            unsigned j = 0;
            while (j < hd.steps && hd.step_feet[j] != d.step_feet[k])
                j++;
            if (j == hd.steps)
                return false;
            x.fit[k] = hd.step_fit[j];
        }
        unsigned i = n++;  // in time order
        for (; i > 0 && readings[i - 1].at > at; --i)
            readings[i] = readings[i - 1];
        readings[i] = x;
        return true;
    };
    add(r.timestamp, d);
    for (const heard_reply &h : intake.heard) {
        if (h.c.timestamp == 0 || h.c.timestamp == r.timestamp || !chainReadable(h.c) ||
            (h.c.timestamp > r.timestamp ? h.c.timestamp - r.timestamp : r.timestamp - h.c.timestamp) > dwell_ticks ||
            !sameLevel(h.c.level, r.level, reading_level_ratio) || !onInterval(h.c.timestamp, r.timestamp) ||
            (h.reported && h.addr != a.addr))
            continue;
        unsigned code = 0;
        int feet = 0;
        step_doubt hd = {};
        if (!readAsAircraft(h.c, a, mode_c, &code, &hd, chain_read_level_ratio) || !gillhamAltitude(code, &feet))
            continue;
        if (feet != best_ft)
            return false;
        add(h.c.timestamp, hd);
    }
    if (n < 2)
        return false;
    while (readings[at_r].at != r.timestamp)
        at_r++;
    // Steps are in rising order; a course is step `s` before reading
    // `split`, step `s + dir` from it on (split == n: no change).
    int prior_k = -1;
    for (unsigned k = 0; k < d.steps; ++k)
        if (d.step_feet[k] == best_ft)
            prior_k = (int)k;
    if (prior_k < 0)
        return false;
    const int dir = a.climb >= clear_climb ? 1 : a.climb <= -clear_climb ? -1 : 0;
    float with_best = -INFINITY, without = -INFINITY;
    for (int k = 0; k < (int)d.steps; ++k)
        for (unsigned split = dir ? 1 : n; split <= n; ++split) {
            const int k2 = split == n ? k : k + dir;
            if (k2 < 0 || k2 >= (int)d.steps || (split < n && d.step_feet[k2] - d.step_feet[k] != 100 * dir))
                continue;
            float ll = 0;
            for (unsigned i = 0; i < n; ++i)
                ll += readings[i].fit[i < split ? k : k2];
            const int kr = at_r < split ? k : k2;
            ll += d.step_prior[kr];
            float &best = kr == prior_k ? with_best : without;
            best = std::fmax(best, ll);
        }
    return with_best - without >= chain_margin;
}

// The code of aircraft `a` that chain reading `r` is: clearly one, or an
// altitude step in doubt that the dwell's other altitude replies reported.
bool readOnChain(const struct modeac_candidate &r, const known_aircraft &a, unsigned modes, unsigned *out)
{
    step_doubt doubt = {};
    int best_ft = 0;
    return readAsAircraft(r, a, modes, out, &doubt, chain_read_level_ratio) &&
           (doubt.count == 0 || (gillhamAltitude(*out, &best_ft) && (stepFromDwell(a, r.timestamp, best_ft, doubt) ||
                                                                     stepFromReadings(r, a, best_ft, doubt))));
}

// Reports reading `h` as aircraft `a`'s code `code`.
void reportAs(heard_reply &h, const known_aircraft &a, unsigned code)
{
    const unsigned original = h.c.code;
    h.reported = true;
    h.c.code = code;
    report(h, modes_match{&a, code == a.squawk && (original & 0x7777) == a.squawk, true});
}

// After `anchor` was reported as aircraft `addr`'s code: the earlier
// readings on its timing not reported yet, read as that aircraft's codes
// (oldest first, each with its own time).
void releaseByAircraft(const struct modeac_candidate *anchor, uint32_t addr)
{
    const known_aircraft *a = addr ? findAircraft(addr, anchor->timestamp) : nullptr;
    if (!a)
        return;
    const heard_reply self = {*anchor, true, false, addr, false};
    const unsigned anchor_mode = replyMode(self, *a);
    for (unsigned i = 0; i < heard_count; ++i) {
        heard_reply &h = intake.heard[(intake.heard_next + i) % heard_count];
        unsigned code = 0;
        const unsigned modes = h.reported || !chainReadable(h.c) ? 0 : onChain(h.c, anchor_mode, *anchor);
        if (modes && readOnChain(h.c, *a, modes, &code)) {
            intake.counts.confirmed_late += 1;
            reportAs(h, *a, code);
        }
    }
}

// A reading on the timing of replies reported as one aircraft's codes and
// read as one of them: kept in `slot` and reported with that code.
bool reportByAircraft(heard_reply &slot, const struct modeac_candidate *c, bool weak)
{
    unsigned modes = 0, code = 0;
    const known_aircraft *a = chainReadable(*c) ? chainAircraft(c, &modes) : nullptr;
    if (!a || !readOnChain(*c, *a, modes, &code))
        return false;
    slot = heard_reply{*c, false, weak, 0, false};
    reportAs(slot, *a, code);
    releaseByAircraft(&slot.c, a->addr);
    return true;
}

bool nearOtherAircraft(const struct modeac_candidate *c, unsigned code, const known_aircraft *found, float level_ratio,
                       bool squawks_only)
{
    const auto near = [code](unsigned other) {
        const unsigned d = (other ^ code) & 0x7777;
        return (d & (d - 1)) == 0;
    };
    for (const known_aircraft &a : intake.aircraft) {
        if (&a == found || !a.used || (int64_t)(c->timestamp - a.seen) > (int64_t)aircraft_expire_ticks ||
            !sameLevel(a.level, c->level, level_ratio))
            continue;
        if (a.squawk_valid && near(a.squawk))
            return true;
        if (!a.altitude_valid || squawks_only)
            continue;
        const int now_ft = altitudeAt(a, c->timestamp);
        for (int alt = (now_ft - chain_window_ft + 1200 + 99) / 100 * 100 - 1200; alt <= now_ft + chain_window_ft;
             alt += 100) {
            const int i = (alt + 1200) / 100;
            if (alt >= -1200 && i < 1280 && mode_c_codes.code[i] && near(mode_c_codes.code[i]))
                return true;
        }
    }
    return false;
}

// Near the noise a dwell may hold no reply that confirms itself. Two
// readings of it a learnt interval apart across the modes (one the reply to
// an identity interrogation, the other to an altitude one) that read as the
// squawk and the altitude of one Mode S aircraft at their level, and of no
// other, name that aircraft: both are reported as its codes (a pulse missed
// alike in every reply of a dwell makes one code of it another's, seldom
// both).
bool reportByPair(heard_reply &slot, const struct modeac_candidate *c, bool weak)
{
    if (!chainReadable(*c))
        return false;
    const auto near = [](unsigned read, unsigned code) {
        const unsigned d = (read & 0x77F7) ^ code;
        return (d & (d - 1)) == 0;
    };
    for (heard_reply &h : intake.heard) {
        if (&h == &slot || h.reported || !chainReadable(h.c) || h.c.timestamp == 0 ||
            c->timestamp < h.c.timestamp + min_repeat_ticks || c->timestamp - h.c.timestamp > dwell_ticks ||
            !sameLevel(h.c.level, c->level, reading_level_ratio) ||
            !onIntervalOf(intake.cross_intervals, h.c.timestamp, c->timestamp))
            continue;
        const known_aircraft *found = nullptr;
        unsigned fits = 0, code_c = 0, code_h = 0;
        bool c_is_squawk = false, step_unsure = false;
        for (const known_aircraft &a : intake.aircraft) {
            if (!a.used || !a.squawk_valid || !a.altitude_valid ||
                (int64_t)(c->timestamp - a.seen) > (int64_t)aircraft_expire_ticks ||
                !sameLevel(a.level, c->level, chain_level_ratio))
                continue;
            unsigned kc = 0, kh = 0;
            step_doubt doubt = {};
            const bool c_squawk = near(c->code, a.squawk) && readAsAircraft(*c, a, mode_a, &kc) &&
                                  readAsAircraft(h.c, a, mode_c, &kh, &doubt);
            const bool h_squawk = !c_squawk && near(h.c.code, a.squawk) && readAsAircraft(h.c, a, mode_a, &kh) &&
                                  readAsAircraft(*c, a, mode_c, &kc, &doubt);
            if (c_squawk || h_squawk) {
                fits += 1;
                found = &a;
                code_c = kc;
                code_h = kh;
                c_is_squawk = c_squawk;
                step_unsure = doubt.count > 0;
            }
        }
        // With the altitude's 100 ft step in doubt only the squawk is
        // reported: it must be read exactly, and no other aircraft near the
        // level may have a code one pulse from it.
        const struct modeac_candidate *squawk_read = c_is_squawk ? c : &h.c;
        if (fits == 1 && step_unsure &&
            ((squawk_read->code & 0x77F7) != found->squawk ||
             nearOtherAircraft(squawk_read, found->squawk, found, match_level_ratio, true)))
            continue;
        if (fits == 1 && ((c->code & 0x77F7) == code_c || (h.c.code & 0x77F7) == code_h)) {
            intake.counts.confirmed_late += 1;
            if (!step_unsure || !c_is_squawk)
                reportAs(h, *found, code_h);
            if (!step_unsure || c_is_squawk) {
                slot = heard_reply{*c, false, weak, 0, false};
                reportAs(slot, *found, code_c);
                releaseByAircraft(&slot.c, found->addr);
            } else {
                releaseByAircraft(&h.c, found->addr);
                return false;
            }
            return true;
        }
    }
    return false;
}

// Two readings of one reply a learnt interval of one mode apart, at one
// level, each read exactly as the squawk of exactly one Mode S aircraft at
// their level (by the test above, clearly), name it when no other aircraft
// near that level has a code one pulse from it (a pulse missed or added
// alike in both would make one aircraft's code another's). Not an altitude:
// altitudes are dense, and a reply timed a pulse or two off alike in both
// readings reads as some aircraft's altitude now and then.
bool reportBySamePair(heard_reply &slot, const struct modeac_candidate *c, bool weak)
{
    if (!chainReadable(*c) || (c->code & 0x0080))
        return false;
    for (heard_reply &h : intake.heard) {
        if (&h == &slot || h.reported || !chainReadable(h.c) || h.c.code != c->code || h.c.timestamp == 0 ||
            c->timestamp < h.c.timestamp + min_repeat_ticks || c->timestamp - h.c.timestamp > dwell_ticks ||
            !sameLevel(h.c.level, c->level, reading_level_ratio) || !onInterval(h.c.timestamp, c->timestamp))
            continue;
        const known_aircraft *found = nullptr;
        unsigned fits = 0;
        for (const known_aircraft &a : intake.aircraft) {
            unsigned kc = 0, kh = 0;
            if (!a.used || (int64_t)(c->timestamp - a.seen) > (int64_t)aircraft_expire_ticks ||
                !sameLevel(a.level, c->level, chain_level_ratio) || !readAsAircraft(*c, a, mode_a | mode_c, &kc) ||
                !readAsAircraft(h.c, a, mode_a | mode_c, &kh))
                continue;
            if (kc == (c->code & 0x7777) && kh == kc && a.squawk_valid && kc == a.squawk) {
                fits++;
                found = &a;
            }
        }
        if (fits != 1 || nearOtherAircraft(c, c->code & 0x7777, found))
            continue;
        intake.counts.confirmed_late += 1;
        reportAs(h, *found, c->code & 0x7777);
        slot = heard_reply{*c, false, weak, 0, false};
        reportAs(slot, *found, c->code & 0x7777);
        releaseByAircraft(&slot.c, found->addr);
        return true;
    }
    return false;
}

// Near the noise every reading of a dwell may be in doubt, and no two of
// them read as one aircraft's squawk and altitude. Readings of one reply (a
// learnt interval of one mode apart, at one level, agreeing where sure)
// averaged position by position have the spread of one divided by the root
// of their number: from three of them, a mean read exactly as a code of
// exactly one Mode S aircraft at their level (by the test above, both modes
// offered), with no other aircraft near that level having a code one pulse
// from it, names that aircraft; the readings agreeing with the code are
// reported as it. They start no chain: an aircraft near a Mode C step
// answers both codes through a dwell, and the mean may be either.
constexpr unsigned mean_min_readings = 3;
bool reportByDwellMean(heard_reply &slot, const struct modeac_candidate *c, bool weak)
{
    if (!chainReadable(*c))
        return false;
    bool member[heard_count] = {};
    float sum_amp[20], sum_noise[20], sum_var[20];
    for (unsigned n = 0; n < 20; ++n) {
        sum_amp[n] = c->amp[n];
        sum_noise[n] = c->noise_mean[n];
        sum_var[n] = c->spread[n] * c->spread[n];
    }
    unsigned readings = 1;
    for (unsigned i = 0; i < heard_count; ++i) {
        const heard_reply &h = intake.heard[i];
        if (&h == &slot || h.reported || h.c.timestamp == 0 || !chainReadable(h.c) ||
            c->timestamp < h.c.timestamp + min_repeat_ticks || c->timestamp - h.c.timestamp > dwell_ticks ||
            !sameLevel(h.c.level, c->level, reading_level_ratio) || !onInterval(h.c.timestamp, c->timestamp) ||
            !agreeWhereSure(h.c, *c))
            continue;
        member[i] = true;
        for (unsigned n = 0; n < 20; ++n) {
            sum_amp[n] += h.c.amp[n];
            sum_noise[n] += h.c.noise_mean[n];
            sum_var[n] += h.c.spread[n] * h.c.spread[n];
        }
        readings++;
    }
    if (readings < mean_min_readings)
        return false;
    struct modeac_candidate mean = *c;
    mean.code = 0;
    mean.clean = 0;
    for (unsigned n = 0; n < 20; ++n) {
        mean.amp[n] = sum_amp[n] / (float)readings;
        mean.noise_mean[n] = sum_noise[n] / (float)readings;
        mean.spread[n] = std::sqrt(sum_var[n]) / (float)readings;
        if (position_bit[n] && position_bit[n] != ~0u && mean.amp[n] >= modeacPulseThreshold(mean.noise_mean[n], 1.0f))
            mean.code |= position_bit[n];
    }
    mean.code &= 0x7777;
    const known_aircraft *found = nullptr;
    unsigned fits = 0, code = 0;
    for (const known_aircraft &a : intake.aircraft) {
        unsigned k = 0;
        if (a.used && (int64_t)(c->timestamp - a.seen) <= (int64_t)aircraft_expire_ticks &&
            sameLevel(a.level, c->level, chain_level_ratio) && readAsAircraft(mean, a, mode_a | mode_c, &k)) {
            fits += 1;
            found = &a;
            code = k;
        }
    }
    if (fits != 1 || mean.code != code || !agreesWithCode(*c, code) || nearOtherAircraft(c, code, found))
        return false;
    for (unsigned i = 0; i < heard_count; ++i) {
        const unsigned at = (intake.heard_next + i) % heard_count;  // oldest first
        heard_reply &h = intake.heard[at];
        if (member[at] && agreesWithCode(h.c, code)) {
            intake.counts.confirmed_late += 1;
            reportAs(h, *found, code);
            h.addr = 0;
        }
    }
    slot = heard_reply{*c, false, weak, 0, false};
    reportAs(slot, *found, code);
    slot.addr = 0;
    return true;
}

}  // namespace

void modeacOffer(const struct modeac_candidate *c)
{
    if (demod_capturing) {
        captureModeacOffer(demod_capturing, c);
        return;
    }
    intake.counts.candidates += 1;
    if (overlapsModeS(c)) {
        intake.counts.overlapped_mode_s += 1;
        return;
    }
    heard_reply &slot = intake.heard[intake.heard_next];
    if (slot.c.timestamp && !slot.reported && !slot.weak)
        intake.counts.unconfirmed += 1;
    intake.heard_next = (intake.heard_next + 1) % heard_count;
    if (c->energy < min_energy) {
        intake.counts.weak += 1;
        if (!timingKnown() || (!reportByAircraft(slot, c, true) && !reportByPair(slot, c, true) &&
                               !reportBySamePair(slot, c, true) && !reportByDwellMean(slot, c, true)))
            slot = heard_reply{*c, false, true, 0, false};
        return;
    }
    const modes_match match = matchModeS(c);
    if (c->clean && !c->garbled && c->snr_db >= learn_snr_db)
        learnIntervals(c, match.aircraft ? match.aircraft->addr : 0);
    learnModeCOffset(c, match);
    // Once the radars' timing is known, a repeat at one of their intervals
    // is evidence enough to wait for: only a strong clean reply that fits
    // one Mode S aircraft goes out at once. Two replies sent at the same
    // instant (aircraft at one range) or a pulse of another reply can make
    // a clean strong reading of a code nobody sent; their next reading
    // seldom looks clean again, the carrier phases having moved.
    const bool timing = timingKnown();
    // A Mode C code fitting one aircraft only at an altitude offset seldom
    // seen (one C pulse misread moves it 100 ft) counts as fitting none,
    // except from 17 dB for going out at once.
    const bool unlikely_altitude = match.aircraft && !match.by_squawk && !likelyAltitude(c, *match.aircraft);
    const bool fits_one = match.aircraft && c->snr_db >= matched_snr_db && c->energy >= matched_energy &&
                          (!unlikely_altitude || c->snr_db >= unlikely_altitude_snr_db);
    const bool strong = c->snr_db >= strong_snr_db && c->energy >= strong_energy;
    bool now = c->clean && (timing ? (fits_one || (strong && match.any)) && !rivalOnInterval(c) : fits_one || strong);
    // A reply read cleanly from 15 dB, or read cleanly with a code that fits
    // a Mode S aircraft, needs one repeat; another reply read cleanly, or
    // from 14 dB, two. Weaker replies read with a doubtful position confirm
    // nothing: their misreadings repeat (a dwell holds the reply's timing
    // within a sample, so the same pulse sits at the same weak spot each
    // time), but they are reported once a better reading confirms their code.
    // (Altitudes of a busy sky are dense enough that a wrong Mode C code
    // often lies near some aircraft's altitude: that match alone proves
    // little.)
    unsigned needed = now || (c->clean && ((match.any && !unlikely_altitude) ||
                                           (c->snr_db >= repeat_snr_db && c->energy >= repeat_energy)))
                          ? 1
                          : 2;
    // SPI is sent only for some seconds after an ident request, and its
    // position, alone after F2, is where a pulse of a reply just after
    // lands (that reply's F2 when its F1 is this one's C2): an SPI reply
    // needs two repeats.
    // Near the noise the same pulse is missed again and again through a
    // dwell (the reply keeps its sub-sample phase): readings in doubt below
    // 15 dB need three repeats, and clean ones below 13 dB that are not the
    // squawk of one Mode S aircraft (or are, below 11 dB) two (one C pulse
    // missed moves a Mode C reading by 100 ft: still near that aircraft's
    // altitude, or onto some squawk).
    if (!c->clean && c->snr_db < repeat_snr_db)
        needed = 3;
    else if (c->snr_db < clean_weak_snr_db && needed < 2 && (!match.by_squawk || c->snr_db < faint_snr_db))
        needed = 2;
    if (c->code & 0x0080) {
        now = false;
        needed = 2;
    }
    // A reply that may be two interleaved ones repeats as often as they do:
    // only a Mode S aircraft whose squawk it is vouches for it (altitudes
    // are too dense to tell), and only without SPI (the squawk says nothing
    // of that pulse).
    // With SPI and a pulse at C2 a reply may also be two, the later one
    // starting three positions on (its framing pulses are these two), unless
    // it is a Mode S aircraft's squawk with SPI (an identity reply during an
    // ident).
    if (c->garbled || ((c->code & 0x0080) && (c->code & 0x0020) && !match.by_squawk)) {
        intake.counts.garbled += 1;
        now = c->clean && match.by_squawk && !(c->code & 0x0080) && c->snr_db >= matched_snr_db &&
              c->energy >= matched_energy && (!timing || repeatHeard(c));
    } else if ((c->clean || c->snr_db >= (timing && !(c->code & 0x0080) ? late_snr_db : weak_snr_db)) &&
               confirmByRepeat(c, needed)) {
        now = true;
    }
    if (!now && timing && c->soft && !c->garbled && !(c->code & 0x0080)) {
        struct modeac_candidate read = *c;
        if (confirmByDwell(&read)) {
            slot = heard_reply{read, true, false, 0, false};
            report(slot, matchModeS(&read));
            releaseByAircraft(&read, slot.addr);
            return;
        }
    }
    if (!now && timing &&
        (reportByAircraft(slot, c, false) || reportByPair(slot, c, false) || reportBySamePair(slot, c, false) ||
         reportByDwellMean(slot, c, false)))
        return;
    slot = heard_reply{*c, now, false, 0, false};
    if (now && timing && !c->garbled)
        releaseGarbled(c);
    if (now) {
        report(slot, match);
        if (timing)
            releaseByAircraft(c, slot.addr);
    }
}

void modeacNoteModeS(const struct modesMessage *mm)
{
    if (mm->msgtype < 0 || mm->msgtype >= MSGTYPE_DF_COUNT || mm->modeac_valid)
        return;
    // The receiver stamps a Mode S message 64 us after its preamble starts.
    uint64_t start = mm->timestampMsg > 768 ? mm->timestampMsg - 768 : 0;
    modes_span &s = intake.spans[intake.span_next];
    s.start = start;
    s.end = start + (uint64_t)(8 + mm->msgbits) * 12;
    s.level = modesAmplitude(mm);
    intake.span_next = (intake.span_next + 1) % span_count;

    uint32_t addr = mm->addr;
    if (!addr || (addr & 0x1000000))
        return;
    unsigned base = (addr * 0x9E3779B1u) >> 22;  // 10 bits: aircraft_count
    known_aircraft *slot = nullptr;
    for (unsigned i = 0; i < aircraft_probe && !slot; ++i) {
        known_aircraft &a = intake.aircraft[(base + i) % aircraft_count];
        if (a.used && a.addr == addr)
            slot = &a;
    }
    for (unsigned i = 0; i < aircraft_probe && !slot; ++i) {
        known_aircraft &a = intake.aircraft[(base + i) % aircraft_count];
        if (!a.used || (int64_t)(mm->timestampMsg - a.seen) > (int64_t)aircraft_expire_ticks)
            slot = &a;
    }
    if (!slot) {
        slot = &intake.aircraft[base % aircraft_count];
        for (unsigned i = 1; i < aircraft_probe; ++i) {
            known_aircraft &a = intake.aircraft[(base + i) % aircraft_count];
            if (a.seen < slot->seen)
                slot = &a;
        }
    }
    if (!slot->used || slot->addr != addr)
        *slot = known_aircraft{addr, 0, 0, 0, 0, 0, 0, 0, 0.0f, 1, 0, 0, 0};
    slot->seen = mm->timestampMsg;
    // The aircraft's level: its messages' levels smoothed; one message far
    // from it (read with another on top, say) is left out, two in a row
    // restart it.
    const float level = modesAmplitude(mm);
    const bool far_off = slot->level <= 0 || !sameLevel(slot->level, level, level_jump_ratio);
    if (far_off && slot->level > 0 && !slot->level_jumped) {
        slot->level_jumped = 1;
    } else {
        slot->level = far_off ? level : slot->level * std::pow(level / slot->level, level_smoothing);
        slot->level_jumped = 0;
    }
    if (mm->squawk_valid) {
        slot->squawk = mm->squawk & 0x7777;
        slot->squawk_valid = 1;
    }
    if (mm->altitude_baro_valid) {
        slot->altitude =
            mm->altitude_baro_unit == UNIT_METERS ? (int)std::lround(mm->altitude_baro * 3.28084) : mm->altitude_baro;
        slot->altitude_seen = mm->timestampMsg;
        if (!slot->altitude_valid || mm->timestampMsg - slot->trend_seen > trend_reset_ticks) {
            slot->trend_seen = mm->timestampMsg;
            slot->trend_altitude = slot->altitude;
            slot->climb = 0;
        } else if (mm->timestampMsg - slot->trend_seen >= trend_ticks) {
            slot->climb = (float)(slot->altitude - slot->trend_altitude) / (float)(mm->timestampMsg - slot->trend_seen);
            slot->trend_seen = mm->timestampMsg;
            slot->trend_altitude = slot->altitude;
        }
        slot->altitude_valid = 1;
    }
}

struct modeac_counts modeacCounts(void)
{
    return intake.counts;
}

void modeacReset(void)
{
    memset(&intake, 0, sizeof intake);
}
