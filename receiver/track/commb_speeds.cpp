// The receiver's step after Comm-B inference: BDS 5,0 (track and turn) and
// 6,0 (heading and speed) fields often score alike, and decodeCommB then
// leaves them ambiguous. The aircraft's own ADS-B velocity tells them apart:
// a 5,0 field carries its ground speed and true track, a 6,0 field a
// magnetic heading near that track.
#include <cmath>

#include "commb.h"
#include "track.h"

namespace {

constexpr uint64_t recent_ticks = 30ull * 12000000ull;  // 30 s
constexpr float gs_tolerance_kt = 25;
constexpr float track_tolerance_deg = 12;
constexpr float heading_tolerance_deg = 30;

float angle_apart(float a, float b)
{
    float d = std::fabs(std::fmod(a - b, 360.0f));
    return d > 180 ? 360 - d : d;
}

}  // namespace

bool trackResolveCommB(struct modesMessage *mm)
{
    if (mm->commb_format != COMMB_AMBIGUOUS)
        return false;
    const int s50 = decodeBDS50(mm, false), s60 = decodeBDS60(mm, false);
    if (s50 <= 0 || s50 != s60)
        return false;
    // Only a tie of these two is settled here: no other register may score as high.
    for (CommBDecoderFn fn : bdsparse_decoders)
        if (fn != decodeBDS50 && fn != decodeBDS60 && fn(mm, false) >= s50)
            return false;
    const struct aircraft *a = trackFind(mm->addr);
    if (!a || !a->adsb_velocity_time || mm->timestampMsg < a->adsb_velocity_time ||
        mm->timestampMsg - a->adsb_velocity_time > recent_ticks)
        return false;

    struct modesMessage as50 = *mm, as60 = *mm;
    as50.gs_valid = as50.heading_valid = as60.heading_valid = 0;
    decodeBDS50(&as50, true);
    decodeBDS60(&as60, true);
    const bool agree50 = as50.gs_valid && as50.heading_valid &&
                         std::fabs(as50.gs.selected - a->adsb_gs) <= gs_tolerance_kt &&
                         angle_apart(as50.heading, a->adsb_track) <= track_tolerance_deg;
    const bool agree60 = as60.heading_valid && angle_apart(as60.heading, a->adsb_track) <= heading_tolerance_deg;
    if (agree50) {
        decodeBDS50(mm, true);
        return true;
    }
    if (agree60) {
        decodeBDS60(mm, true);
        return true;
    }
    return false;
}
