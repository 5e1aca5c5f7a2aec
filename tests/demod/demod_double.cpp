// Scripted receiver operations for the demodulator tests, plus the global
// receiver state those tests run against.
#include "demod_double.h"

#include <cstring>

// The demodulators' kernels: the generic prefilters, built here from the
// kernel sources, in the dispatch table the receiver would give them.
#include "../../dsp/generated/kiln_entries.h"
// Both macros must be defined before the kiln_flavor.h and prefilter includes below, which are
// compiled under them.
#define KILN_FLAVOR generic
#define KILN_ALIGNED 0
#include "../../dsp/generated/kiln_flavor.h"
#include "../../dsp/impl/prefilter_u16.inc"

// The plain and aligned slots share one generic kernel, so a test gets the same prefilter
// whichever slot is called. Slots not set here stay zero from t{}.
kiln_table_t kiln = [] {
    kiln_table_t t{};
    t.prefilter_soft_u16 = t.prefilter_soft_u16_aligned = kiln_prefilter_soft_u16_generic_generic;
    t.prefilter_2400_u16 = t.prefilter_2400_u16_aligned = kiln_prefilter_2400_u16_generic_generic;
    t.prefilter_ac_u16 = t.prefilter_ac_u16_aligned = kiln_prefilter_ac_u16_generic_generic;
    return t;
}();

struct _Modes Modes;
// Points into Modes, so demodDoubleReset can assign a fresh stats_current without leaving this
// pointer stale.
thread_local constinit struct stats *demod_stats = &Modes.stats_current;
demod_double_state demod_double;

// Leaves the DF settings in Modes alone, as well as whatever the demodulator itself carries from
// one buffer to the next.
void demodDoubleReset()
{
    demod_double.score = nullptr;
    demod_double.len_by_type = nullptr;
    demod_double.decode = nullptr;
    demod_double.scrub_after_score = false;
    demod_double.scored.clear();
    demod_double.decoded.clear();
    demod_double.used.clear();
    demod_double.events.clear();
    demod_double.clock_calls.clear();
    demod_double.offered.clear();
    demod_double.noise_power = 0;
    Modes.stats_current = {};
}

std::function<int(const unsigned char *, unsigned)> demodScoreSequence(std::vector<int> scores)
{
    // The scores are captured by value, so the script outlives the caller's vector. With {12, 20},
    // call 2 and later get 0.
    return [scores](const unsigned char *, unsigned n) { return n < scores.size() ? scores[n] : 0; };
}

static std::array<unsigned char, 14> copy14(const unsigned char *msg)
{
    // Copies 14 bytes even for a 56-bit message, so the caller's buffer must be that long.
    std::array<unsigned char, 14> a;
    std::memcpy(a.data(), msg, 14);
    return a;
}

int scoreModesMessage(unsigned char *msg)
{
    // Taken before the push, so the first call after a reset is number 0.
    unsigned n = (unsigned)demod_double.scored.size();
    demod_double.scored.push_back(copy14(msg));
    demod_double.events.push_back({demod_event::SCORE, nullptr, 0});
    int score = demod_double.score ? demod_double.score(msg, n) : 0;
    if (demod_double.scrub_after_score)
        std::memset(msg, 0xEE, 14);
    return score;
}

int modesMessageLenByType(int df)
{
    if (demod_double.len_by_type)
        return demod_double.len_by_type(df);
    return df >= 16 ? 112 : 56;
}

int decodeModesMessage(struct modesMessage *mm, unsigned char *msg)
{
    demod_double.decoded.push_back(copy14(msg));
    demod_double.events.push_back({demod_event::DECODE, nullptr, 0});
    if (demod_double.decode)
        return demod_double.decode(mm, msg);
    std::memcpy(mm->msg, msg, 14);
    // The DF is the top five bits: 0x8D >> 3 = 17.
    mm->msgtype = msg[0] >> 3;
    mm->correctedbits = 0;
    return 0;
}

void decodeModeAMessage(struct modesMessage *mm, int modeac)
{
    mm->modeac = (unsigned)modeac;
}

void useModesMessage(struct modesMessage *mm)
{
    demod_double.used.push_back(*mm);
    demod_double.events.push_back({demod_event::USE, nullptr, 0});
}

void adaptive_update(uint16_t *samples, unsigned length, struct modesMessage *mm)
{
    // A null mm marks a gap. The event keeps the pointer, not the samples, so it is meaningful
    // while that buffer exists.
    demod_double.events.push_back({mm ? demod_event::ADAPTIVE_MESSAGE : demod_event::ADAPTIVE_GAP, samples, length});
}

uint64_t receiveclock_ms_elapsed(uint64_t from, uint64_t to)
{
    demod_double.clock_calls.push_back({from, to});
    // 12000 ticks make a millisecond and the rest is dropped: 25772 ticks give 2.
    return (to - from) / 12000;
}

void modeacOffer(const struct modeac_candidate *candidate)
{
    demod_double.offered.push_back(*candidate);
}

bool adaptiveRecentNoisePower(double *power)
{
    // On false, *power is left unwritten.
    if (demod_double.noise_power <= 0)
        return false;
    *power = demod_double.noise_power;
    return true;
}
