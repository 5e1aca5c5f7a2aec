// The demodulators and the receiver-program operations they call.
#pragma once

#include <cmath>
#include <cstdint>

#include "skyloom.h"

// Message score scale; higher is better.
enum score_rank_t {
    SR_NOT_SET = 0,
    SR_ALL_ZEROS = 1,
    SR_UNKNOWN_DF = 2,
    SR_UNCORRECTABLE = 3,
    SR_UNKNOWN_THRESHOLD = 4,
    SR_UNRELIABLE_UNKNOWN = 5,
    SR_DF11_IID_1ERROR_UNKNOWN = 6,
    SR_DF11_ACQ_1ERROR_UNKNOWN = 7,
    SR_DF11_IID_UNKNOWN = 8,
    SR_DF18_2ERROR_UNKNOWN = 9,
    SR_DF17_2ERROR_UNKNOWN = 10,
    SR_ACCEPT_THRESHOLD = 11,
    SR_UNRELIABLE_KNOWN = 12,
    SR_DF18_2ERROR_KNOWN = 13,
    SR_DF17_2ERROR_KNOWN = 14,
    SR_DF18_1ERROR_UNKNOWN = 15,
    SR_DF17_1ERROR_UNKNOWN = 16,
    SR_DF11_ACQ_UNKNOWN = 17,
    SR_DF11_IID_1ERROR_KNOWN = 18,
    SR_DF11_ACQ_1ERROR_KNOWN = 19,
    SR_DF11_IID_KNOWN = 20,
    SR_DF18_1ERROR_KNOWN = 21,
    SR_DF17_1ERROR_KNOWN = 22,
    SR_DF11_ACQ_KNOWN = 23,
    SR_DF18_UNKNOWN = 24,
    SR_DF17_UNKNOWN = 25,
    SR_DF18_KNOWN = 26,
    SR_DF17_KNOWN = 27,
};

// What each value of the scale says about the message, indexed by the value:
// the one description of the scale (names, acceptance, address known, and
// for the decoder which reading produces it).
struct score_rank_info {
    const char *name;    // "SR_DF17_KNOWN"
    bool accepted;       // at or above SR_ACCEPT_THRESHOLD: decoded and passed on
    bool address_known;  // the address was in the ICAO filter
    int df;              // 17, 18 or 11 for the ranks of those formats; 0 for the others
    int errors;          // bits corrected (DF 17, 18, 11 ranks)
    bool iid;            // DF 11 with a nonzero interrogator code
};

inline constexpr struct score_rank_info score_scale[] = {
    {"SR_NOT_SET", false, false, 0, 0, false},
    {"SR_ALL_ZEROS", false, false, 0, 0, false},
    {"SR_UNKNOWN_DF", false, false, 0, 0, false},
    {"SR_UNCORRECTABLE", false, false, 0, 0, false},
    {"SR_UNKNOWN_THRESHOLD", false, false, 0, 0, false},
    {"SR_UNRELIABLE_UNKNOWN", false, false, 0, 0, false},
    {"SR_DF11_IID_1ERROR_UNKNOWN", false, false, 11, 1, true},
    {"SR_DF11_ACQ_1ERROR_UNKNOWN", false, false, 11, 1, false},
    {"SR_DF11_IID_UNKNOWN", false, false, 11, 0, true},
    {"SR_DF18_2ERROR_UNKNOWN", false, false, 18, 2, false},
    {"SR_DF17_2ERROR_UNKNOWN", false, false, 17, 2, false},
    {"SR_ACCEPT_THRESHOLD", true, false, 0, 0, false},
    {"SR_UNRELIABLE_KNOWN", true, true, 0, 0, false},
    {"SR_DF18_2ERROR_KNOWN", true, true, 18, 2, false},
    {"SR_DF17_2ERROR_KNOWN", true, true, 17, 2, false},
    {"SR_DF18_1ERROR_UNKNOWN", true, false, 18, 1, false},
    {"SR_DF17_1ERROR_UNKNOWN", true, false, 17, 1, false},
    {"SR_DF11_ACQ_UNKNOWN", true, false, 11, 0, false},
    {"SR_DF11_IID_1ERROR_KNOWN", true, true, 11, 1, true},
    {"SR_DF11_ACQ_1ERROR_KNOWN", true, true, 11, 1, false},
    {"SR_DF11_IID_KNOWN", true, true, 11, 0, true},
    {"SR_DF18_1ERROR_KNOWN", true, true, 18, 1, false},
    {"SR_DF17_1ERROR_KNOWN", true, true, 17, 1, false},
    {"SR_DF11_ACQ_KNOWN", true, true, 11, 0, false},
    {"SR_DF18_UNKNOWN", true, false, 18, 0, false},
    {"SR_DF17_UNKNOWN", true, false, 17, 0, false},
    {"SR_DF18_KNOWN", true, true, 18, 0, false},
    {"SR_DF17_KNOWN", true, true, 17, 0, false},
};
inline constexpr int score_scale_size = (int)(sizeof score_scale / sizeof score_scale[0]);
static_assert(score_scale_size == SR_DF17_KNOWN + 1, "one entry per value of the scale");

// The entry of a value, or null outside the scale.
constexpr const struct score_rank_info *scoreRankInfo(int score)
{
    return score >= 0 && score < score_scale_size ? &score_scale[score] : nullptr;
}

// The value for a reading of DF 17, 18 or 11 (-1 when none fits).
constexpr int scoreRankFor(int df, int errors, bool iid, bool known)
{
    for (int s = 0; s < score_scale_size; ++s)
        if (score_scale[s].df == df && score_scale[s].errors == errors && score_scale[s].iid == iid &&
            score_scale[s].address_known == known)
            return s;
    return -1;
}

static_assert(scoreRankFor(17, 0, false, true) == SR_DF17_KNOWN &&
                  scoreRankFor(11, 1, true, false) == SR_DF11_IID_1ERROR_UNKNOWN,
              "the table follows the enumeration");
static_assert(!score_scale[SR_ACCEPT_THRESHOLD - 1].accepted && score_scale[SR_ACCEPT_THRESHOLD].accepted,
              "acceptance starts at the threshold");

// Where the Mode S demodulators count: Modes.stats_current, unless a
// parallel decode points a worker thread at the record of its buffer.
extern thread_local constinit struct stats *demod_stats;

// Demodulators (module pulsefind). The Mode A/C ones run on the demodulation
// thread only; the Mode S ones keep what they carry between buffers per
// thread (the Carry functions: samples of the next buffer still inside the
// last message).
void demodulate2400(struct mag_buf *mag);
unsigned demodulate2400Carry(void);
void demodulate2400SetCarry(unsigned carry);
void demodulate2400AC(struct mag_buf *mag);
// Soft-decision demodulator (module softfind): same buffer contract and the
// same receiver operations as demodulate2400, with confidence-guided repair.
// Needs overlap >= 292 (a buffer with less is skipped).
void demodulate2400Soft(struct mag_buf *mag);
unsigned demodulate2400SoftCarry(void);
// For tests: of positions 0 .. n - 1 of m (n + 24 samples readable), how many
// the soft demodulator's batched quick preamble test (AVX2 processors) answers
// otherwise than its one-position form, or, where neither turns the position
// away, whose full preamble test gives other hypotheses in its vector form
// than in the one-position form; -1 where the batched forms do not run.
// *away: how many positions the one-position form turns away.
int demodulate2400SoftQuickMismatches(const uint16_t *m, unsigned n, unsigned *away);
// For tests: hypotheses at positions 0 .. n - 1 of m (n + 292 samples
// readable) sliced by the soft demodulator's eight-bit slicer (AVX2
// processors) in its steps and by its four-lane one: how many of their bits
// or confidences differ (bit patterns), -1 where the eight-bit one does not
// run; also the DFs of the tail search's starts, read together, against
// each start's own. *ones: how many bits read 1.
int demodulate2400SoftSliceMismatches(const uint16_t *m, unsigned n, unsigned *ones);
// For tests: weaker replies at positions 0 .. n - 1 of m (n + 300 samples
// readable) sliced around a known reply's pulses by the soft demodulator's
// masked slicer in AVX2 lanes and by its scalar form: how many of their bits,
// confidences (bit patterns), hidden counts or final previous-bit states
// differ, and of the carriers' phase fits at eight frequencies in lanes and
// one by one; -1 where the lanes do not run. *ones: bits read 1; *hidden:
// hidden bits counted.
int demodulate2400SoftMaskedSliceMismatches(const uint16_t *m, unsigned n, unsigned *ones, unsigned *hidden);
void demodulate2400SoftSetCarry(unsigned carry);
// Mode A/C detector with thresholds from the noise between replies and
// sub-sample timing of both framing pulses. Keeps no state between calls;
// hands every reply that passes its checks to modeacOffer, which decides
// what is reported. Reads up to 121 samples past a reply's first framing
// pulse and 52 before it, and for two overlapping replies read together up
// to 195 samples past the first one's (the overlap must hold them); never
// before the buffer's first sample; allocates nothing.
void demodulate2400ACFine(struct mag_buf *mag);

// A Mode A/C reply found by demodulate2400ACFine, before plausibility.
struct modeac_candidate {
    uint64_t timestamp;      // F2, 12 MHz receive clock
    uint64_t sys_timestamp;  // F2, system time in ms
    uint64_t start;          // F1, 12 MHz receive clock
    unsigned code;           // 16-bit code, layout of decodeModeAMessage
    float level;             // pulse amplitude, fraction of full scale
    float snr_db;            // pulse power over the noise power per sample
    float energy;            // sum over the pulses read as present of their
                             // power over the noise power per sample
    unsigned clean : 1;      // every position decided with margin
    unsigned garbled : 1;    // a code pulse may be another reply's framing pulse
    unsigned soft : 1;       // the three arrays below hold the reading
    // Each position as read, in fractions of the reply's pulse level: its
    // amplitude, the mean amplitude of noise alone there, and the spread of
    // noise alone plus that of noise on a pulse (both depend on how the
    // pulse falls on the samples). Readings of one reply repeated through a
    // dwell are summed from these.
    float amp[20];
    float noise_mean[20];
    float spread[20];
};

// What each of a Mode A/C reply's 20 positions (1.45 us apart from F1)
// holds: its bit in `code`, 0 for the framing pulses, ~0u for the positions
// that must be quiet.
inline constexpr unsigned modeac_position_bits[20] = {
    0,      0x0010, 0x1000, 0x0020, 0x2000, 0x0040, 0x4000, ~0u,    0x0100, 0x0001,
    0x0200, 0x0002, 0x0400, 0x0004, 0,      ~0u,    ~0u,    0x0080, ~0u,    ~0u,
};
// A position reads as a pulse above this: between the mean of noise alone
// there and the pulse level, never below half the level (both in one unit).
inline float modeacPulseThreshold(float noise_mean, float level)
{
    return std::fmax(noise_mean + 0.4f * (level - noise_mean), 0.5f * level);
}

// Receiver program: message scorer and decoder.
int scoreModesMessage(unsigned char *msg);
int modesMessageLenByType(int df);
int decodeModesMessage(struct modesMessage *mm, unsigned char *msg);
void decodeModeAMessage(struct modesMessage *mm, int modeac);
void useModesMessage(struct modesMessage *mm);

// Receiver program: Mode A/C plausibility. Reports the candidate (through
// decodeModeAMessage and useModesMessage), holds it until it is confirmed,
// or drops it.
void modeacOffer(const struct modeac_candidate *candidate);

// Receiver program: mean power per sample of the gaps between replies over
// about the last second (fraction of full scale squared); false before the
// first gap.
bool adaptiveRecentNoisePower(double *power);

// Receiver program: adaptive gain control and receive clock.
void adaptive_update(uint16_t *samples, unsigned length, struct modesMessage *mm);
uint64_t receiveclock_ms_elapsed(uint64_t from, uint64_t to);
