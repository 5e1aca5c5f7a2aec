// Plausibility of extended squitters (a type code that carries something)
// and of address/parity replies (DF0, 4, 5, 16, 20, 21) against the
// aircraft they name. Their parity is the address itself, so a corrupted
// reply (two replies overlapping, most often) whose residue happens to be a
// known address reads as a reply from that aircraft with invented content.
// A real reply agrees with what the aircraft has been saying: its altitude
// near the aircraft's, its identity the aircraft's (a new one is taken once
// it comes twice in a row), a valid altitude code, and for an ACAS reply
// the VDS of a coordination reply. (The level is no test: a real aircraft's level
// jumps with its antenna and ours.)
#include <cmath>
#include <cstdlib>

#include "track.h"

namespace {

constexpr double altitude_base_ft = 1000;       // altitude agreement at once
constexpr double altitude_rate_ft_per_s = 100;  // plus a fast climb since
constexpr uint64_t recent_ticks = 60ull * 12000000ull;

// The last identity each address sent that disagreed with the held one.
struct pending_squawk {
    uint32_t addr;
    unsigned squawk;
};
pending_squawk pending[1024];

// Extended squitter type codes and subtypes that carry something: positions
// (0 too: altitude without a position), identification, velocity subtypes
// 1-4, aircraft status subtypes 1-2, target state subtypes 0-1, operational
// status subtypes 0-1. The rest (test, reserved) no aircraft sends, so a
// squitter with one is a corrupted reply that the parity let through.
bool es_carries_content(unsigned tc, unsigned sub)
{
    if (tc <= 22)
        return tc != 19 || (sub >= 1 && sub <= 4);
    if (tc == 28)
        return sub == 1 || sub == 2;
    if (tc == 29 || tc == 31)
        return sub <= 1;
    return false;  // 23 (test), 24-27 (reserved), 30 (reserved)
}

bool is_address_parity(int df)
{
    return df == 0 || df == 4 || df == 5 || df == 16 || df == 20 || df == 21;
}

}  // namespace

bool trackPlausibleReply(const struct modesMessage *mm)
{
    // DF17, and DF18 with the ADS-B layout (CF 0, 1, 2, 5, 6).
    if (mm->msgtype == 17 || (mm->msgtype == 18 && (mm->CF <= 2 || mm->CF == 5 || mm->CF == 6)))
        return es_carries_content(mm->metype, mm->mesub);
    if (!is_address_parity(mm->msgtype))
        return true;
    // A transponder sends a valid altitude code or none (0); and an ACAS
    // reply's MV field always starts with 0x30 (VDS 3,0).
    const bool has_altitude = mm->msgtype == 0 || mm->msgtype == 4 || mm->msgtype == 16 || mm->msgtype == 20;
    if (has_altitude && mm->AC != 0 && !mm->altitude_baro_valid && !(mm->AC & 0x40))
        return false;
    if (mm->msgtype == 16 && mm->MV[0] != 0x30)
        return false;
    const struct aircraft *a = trackFind(mm->addr);
    if (!a || mm->timestampMsg < a->seen || mm->timestampMsg - a->seen > recent_ticks)
        return true;  // nothing recent to compare with
    if (mm->altitude_baro_valid && a->altitude_valid) {
        const double dt = (double)(mm->timestampMsg - a->seen) / 12e6;
        const double alt = mm->altitude_baro_unit == UNIT_METERS ? mm->altitude_baro * 3.28084 : mm->altitude_baro;
        if (std::fabs(alt - a->altitude) > altitude_base_ft + altitude_rate_ft_per_s * dt)
            return false;
    }
    if (mm->squawk_valid && a->squawk_valid && mm->squawk != a->squawk) {
        pending_squawk &p = pending[(mm->addr * 2654435761u) >> 22];
        const bool repeated = p.addr == mm->addr && p.squawk == mm->squawk;
        p.addr = mm->addr;
        p.squawk = mm->squawk;
        return repeated;
    }
    return true;
}
