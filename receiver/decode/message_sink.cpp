// useModesMessage, the message intake: refuses noise-born messages from
// unknown addresses, teaches proven addresses to the ICAO filter, counts each
// message by its DF, and passes it to the tracker and then to the outputs.
// The record belongs to the caller and is reused once this returns; the
// tracker and the outputs copy what they need.
#include "decode.h"

#include "demod.h"
#include "demod_capture.h"
#include "output.h"
#include "pipeline.h"
#include "track.h"

namespace {
struct sink_counts sink_stats = {};

// A message from an address nobody has heard is accepted by the score scale
// on its parity alone, and pure noise produces such candidates: about one
// random candidate in 2.4 million has DF 17 or 18 and one of the 113
// syndromes a one-bit repair accepts (one in 500 million passes without a
// repair), and with five candidates per preamble at 20,000 noise preambles a
// second that is a ghost aircraft every half minute. A real reply's mean
// power over its bits is well above the noise between replies (half its bit
// periods hold pulses); a noise-born one averages the floor within a few per
// cent. So a message from an unknown address must stand at least 3 dB above
// the recent gap power. Known addresses are not held to this.
constexpr double unknown_address_min_power_ratio = 1.995;  // 3 dB

bool fromUnknownAddress(const struct modesMessage *mm)
{
    const struct score_rank_info *info = scoreRankInfo(mm->score);
    return info && info->accepted && !info->address_known;
}
}  // namespace

struct sink_counts sinkCounts(void)
{
    return sink_stats;
}

void sinkCountsReset(void)
{
    sink_stats = {};
}

void useModesMessage(struct modesMessage *mm)
{
    if (!readingMatchesSamples(mm))
        return;
    if (demod_capturing) {
        captureMessage(demod_capturing, mm);
        return;
    }
    double noise_power;
    if (fromUnknownAddress(mm) && adaptiveRecentNoisePower(&noise_power) &&
        mm->signalLevel < noise_power * unknown_address_min_power_ratio) {
        sink_stats.dropped_near_noise += 1;
        return;
    }
    if (!interrogatorCodePlausible(mm)) {
        sink_stats.dropped_unconfirmed_code += 1;
        return;
    }
    if (!trackPlausibleReply(mm)) {
        sink_stats.dropped_implausible += 1;
        return;
    }
    // A BDS 5,0 / 6,0 tie settled by the aircraft's ADS-B velocity.
    trackResolveCommB(mm);
    // The tracker holds back a corrected message from a new address until a
    // second one confirms it (and counts it); such a message is not shown,
    // counted by DF, or learnt.
    if (!trackUpdate(mm))
        return;
    // Messages that prove their address teach it to the ICAO filter, once
    // they have passed the checks above.
    if (mm->reliable)
        decoderLearnAddress(mm);
    // Mode A/C replies carry no DF; demod_modeac counts them.
    if (mm->msgtype >= 0 && mm->msgtype < MSGTYPE_DF_COUNT) {
        Modes.stats_current.messages_by_df[mm->msgtype] += 1;
        modeacNoteModeS(mm);
    }
    outputDeliver(mm);
}
