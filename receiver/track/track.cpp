// skyloom's aircraft state and the callers of the CPR decodes.
#include "track.h"

#include <cstring>

#include "cpr.h"
#include "demod.h"

namespace {

// A corrected message from a new address, waiting for a second one.
struct pending_address {
    uint32_t addr;
    bool used;
    uint64_t seen;  // receive time, 12 MHz ticks
};

struct track_state {
    struct aircraft slots[TRACK_CAPACITY];
    // slots[k].addr of every slot ever used, in one compact array: a probe
    // for an absent address reads a cache line or two here instead of one
    // line of each of the PROBE slots.
    uint32_t addrs[TRACK_CAPACITY];
    struct pending_address pending[TRACK_PENDING];
    struct track_counts counts;
    uint64_t now;  // receive time of the latest message
};

track_state track;
bool require_confirmation = true;

constexpr unsigned PROBE = 16;

unsigned hash_addr(uint32_t addr)
{
    uint32_t h = addr * 0x9E3779B1u;
    return (h >> 16) & (TRACK_CAPACITY - 1);
}

bool stale(const struct aircraft *a, uint64_t now)
{
    // Signed difference: a message slightly older than the latest is not stale.
    return !a->used || (int64_t)(now - a->seen) > (int64_t)TRACK_EXPIRE_TICKS;
}

// The aircraft for addr, created when absent: within the probe window an
// existing entry wins, then a free or expired one, then the stalest.
struct aircraft *lookup(uint32_t addr, uint64_t now, bool create)
{
    unsigned base = hash_addr(addr);
    for (unsigned i = 0; i < PROBE; ++i) {
        const unsigned k = (base + i) & (TRACK_CAPACITY - 1);
        struct aircraft *a = &track.slots[k];
        if (track.addrs[k] == addr && a->used && !stale(a, now))
            return a;
    }
    if (!create)
        return nullptr;
    unsigned reuse = TRACK_CAPACITY;
    unsigned oldest = TRACK_CAPACITY;
    for (unsigned i = 0; i < PROBE; ++i) {
        const unsigned k = (base + i) & (TRACK_CAPACITY - 1);
        const struct aircraft *a = &track.slots[k];
        if (reuse == TRACK_CAPACITY && stale(a, now))
            reuse = k;
        if (oldest == TRACK_CAPACITY || a->seen < track.slots[oldest].seen)
            oldest = k;
    }
    const unsigned k = reuse != TRACK_CAPACITY ? reuse : oldest;
    struct aircraft *a = &track.slots[k];
    memset(a, 0, sizeof *a);
    a->used = 1;
    a->addr = addr;
    track.addrs[k] = addr;
    return a;
}

}  // namespace

bool trackNeedsConfirmation(const struct modesMessage *mm)
{
    const struct score_rank_info *info = scoreRankInfo(mm->score);
    return require_confirmation && mm->correctedbits > 0 && !(info && info->address_known);
}

namespace {

// True when an earlier corrected message from addr, within
// TRACK_CONFIRM_TICKS, agrees; otherwise remembers this one.
bool confirmed_by_earlier(uint32_t addr, uint64_t now)
{
    struct pending_address *p = &track.pending[hash_addr(addr) & (TRACK_PENDING - 1)];
    if (p->used && p->addr == addr && (int64_t)(now - p->seen) <= (int64_t)TRACK_CONFIRM_TICKS) {
        p->used = false;
        return true;
    }
    *p = pending_address{addr, true, now};
    return false;
}

// Adds the position to the history when the newest point is old enough.
void remember_position(struct aircraft *a, uint64_t now)
{
    if (a->history_count && (int64_t)(now - a->history_time) < (int64_t)TRACK_HISTORY_TICKS)
        return;
    struct track_point *p = &a->history[a->history_next];
    p->lat = (float)a->lat;
    p->lon = (float)a->lon;
    p->altitude = a->altitude_valid ? a->altitude : TRACK_NO_ALTITUDE;
    p->seconds = (uint32_t)(now / 12000000ull);
    a->history_next = (a->history_next + 1) % TRACK_HISTORY;
    if (a->history_count < TRACK_HISTORY)
        a->history_count++;
    a->history_time = now;
}

void position_found(struct aircraft *a, struct modesMessage *mm, double lat, double lon, bool global)
{
    a->lat = lat;
    a->lon = lon;
    a->position_valid = 1;
    a->position_time = mm->timestampMsg;
    mm->decoded_lat = lat;
    mm->decoded_lon = lon;
    mm->position_valid = 1;
    remember_position(a, mm->timestampMsg);
    if (global)
        Modes.stats_current.positions_global++;
    else
        Modes.stats_current.positions_local++;
}

// Global decode of the stored even/odd pair when both are recent enough and of
// the same kind. Returns 0 on success, a CPR error code, or 1 when no pair.
int try_global(struct aircraft *a, struct modesMessage *mm, bool surface, double *lat, double *lon)
{
    if (!a->even_valid || !a->odd_valid || a->even_surface != a->odd_surface || a->even_surface != surface)
        return 1;
    uint64_t gap = a->even_time > a->odd_time ? a->even_time - a->odd_time : a->odd_time - a->even_time;
    if (gap > TRACK_PAIR_TICKS)
        return 1;
    int fflag = mm->cpr_odd ? 1 : 0;
    if (!surface)
        return decodeCPRairborne((int)a->even_lat, (int)a->even_lon, (int)a->odd_lat, (int)a->odd_lon, fflag, lat, lon);
    // A surface pair needs a reference for its quadrant: the aircraft's own
    // last position, else the receiver's.
    double reflat, reflon;
    if (a->position_valid) {
        reflat = a->lat;
        reflon = a->lon;
    } else if (Modes.user_pos_valid) {
        reflat = Modes.user_lat;
        reflon = Modes.user_lon;
    } else {
        return 1;
    }
    return decodeCPRsurface(reflat, reflon, (int)a->even_lat, (int)a->even_lon, (int)a->odd_lat, (int)a->odd_lon, fflag,
                            lat, lon);
}

void update_position(struct aircraft *a, struct modesMessage *mm)
{
    bool surface = mm->cpr_type == CPR_SURFACE;
    uint64_t now = mm->timestampMsg;
    if (mm->cpr_odd) {
        a->odd_lat = mm->cpr_lat & 0x1FFFF;
        a->odd_lon = mm->cpr_lon & 0x1FFFF;
        a->odd_time = now;
        a->odd_valid = 1;
        a->odd_surface = surface;
    } else {
        a->even_lat = mm->cpr_lat & 0x1FFFF;
        a->even_lon = mm->cpr_lon & 0x1FFFF;
        a->even_time = now;
        a->even_valid = 1;
        a->even_surface = surface;
    }

    double lat = 0, lon = 0;
    bool attempted = false;

    // Local decode against the aircraft's own recent position.
    if (a->position_valid && (int64_t)(now - a->position_time) <= (int64_t)TRACK_LOCAL_TICKS) {
        attempted = true;
        if (decodeCPRrelative(a->lat, a->lon, (int)(mm->cpr_lat & 0x1FFFF), (int)(mm->cpr_lon & 0x1FFFF),
                              mm->cpr_odd ? 1 : 0, surface ? 1 : 0, &lat, &lon) == 0) {
            position_found(a, mm, lat, lon, false);
            return;
        }
    }

    int rc = try_global(a, mm, surface, &lat, &lon);
    if (rc == 0) {
        position_found(a, mm, lat, lon, true);
        return;
    }
    if (rc < 0)
        attempted = true;

    // A surface position alone, against the receiver position: the surface
    // zones are small enough that a nearby receiver fixes the position.
    if (surface && Modes.user_pos_valid) {
        attempted = true;
        if (decodeCPRrelative(Modes.user_lat, Modes.user_lon, (int)(mm->cpr_lat & 0x1FFFF),
                              (int)(mm->cpr_lon & 0x1FFFF), mm->cpr_odd ? 1 : 0, 1, &lat, &lon) == 0) {
            position_found(a, mm, lat, lon, false);
            return;
        }
    }
    if (attempted)
        Modes.stats_current.positions_failed++;
}

}  // namespace

namespace {

// Heading, speeds and selected altitudes, from ADS-B and Comm-B alike: each
// value the message carries replaces the held one.
void take_state(struct aircraft *a, const struct modesMessage *mm)
{
    if (mm->heading_valid) {
        a->heading = mm->heading;
        a->heading_type = mm->heading_type;
        a->heading_valid = 1;
    }
    if (mm->gs_valid) {
        a->gs = mm->gs.selected;
        a->gs_valid = 1;
    }
    if (mm->ias_valid) {
        a->ias = mm->ias;
        a->ias_valid = 1;
    }
    if (mm->tas_valid) {
        a->tas = mm->tas;
        a->tas_valid = 1;
    }
    if (mm->mach_valid) {
        a->mach = mm->mach;
        a->mach_valid = 1;
    }
    if (mm->nav.mcp_altitude_valid) {
        a->mcp_altitude = mm->nav.mcp_altitude;
        a->mcp_altitude_valid = 1;
    }
    if (mm->nav.fms_altitude_valid) {
        a->fms_altitude = mm->nav.fms_altitude;
        a->fms_altitude_valid = 1;
    }
    if (mm->nav.qnh_valid) {
        a->qnh = mm->nav.qnh;
        a->qnh_valid = 1;
    }
    if (mm->track_valid) {
        a->track = mm->track;
        a->track_valid = 1;
    }
    // The ADS-B velocity on its own, as the reference for Comm-B registers.
    if ((mm->msgtype == 17 || mm->msgtype == 18) && mm->metype == 19 && mm->gs_valid && mm->track_valid) {
        a->adsb_gs = mm->gs.selected;
        a->adsb_track = mm->track;
        a->adsb_velocity_time = mm->timestampMsg ? mm->timestampMsg : 1;
    }
    if (mm->roll_valid) {
        a->roll = mm->roll;
        a->roll_valid = 1;
    }
    if (mm->baro_rate_valid) {
        a->baro_rate = mm->baro_rate;
        a->baro_rate_valid = 1;
    }
    if (mm->geom_rate_valid) {
        a->geom_rate = mm->geom_rate;
        a->geom_rate_valid = 1;
    }
}

// Identity, category and altitudes.
void take_identity(struct aircraft *a, const struct modesMessage *mm)
{
    if (mm->callsign_valid) {
        memcpy(a->callsign, mm->callsign, 8);
        a->callsign[8] = 0;
        a->callsign_valid = 1;
    }
    if (mm->squawk_valid) {
        a->squawk = mm->squawk;
        a->squawk_valid = 1;
    }
    if (mm->category_valid) {
        a->category = mm->category;
        a->category_valid = 1;
    }
    if (mm->altitude_baro_valid) {
        a->altitude = modesAltitudeFeet(mm->altitude_baro, mm->altitude_baro_unit);
        a->altitude_valid = 1;
    }
    if (mm->altitude_geom_valid) {
        a->altitude_geom = mm->altitude_geom;
        a->altitude_geom_valid = 1;
    }
}

}  // namespace

void trackInit(void)
{
    memset(&track, 0, sizeof track);
}

void trackRequireConfirmation(bool on)
{
    require_confirmation = on;
}

struct track_counts trackCounts(void)
{
    return track.counts;
}

bool trackUpdate(struct modesMessage *mm)
{
    if (mm->msgtype == MSGTYPE_MODEAC || mm->addrtype == ADDR_MODE_A)
        return true;  // Mode A/C replies carry no address
    uint64_t now = mm->timestampMsg;
    track.now = now;
    struct aircraft *a = lookup(mm->addr, now, false);
    if (!a) {
        if (trackNeedsConfirmation(mm)) {
            if (!confirmed_by_earlier(mm->addr, now)) {
                track.counts.unconfirmed++;
                return false;
            }
            track.counts.confirmed++;
        }
        a = lookup(mm->addr, now, true);
    }
    a->seen = now;
    a->messages++;
    if (mm->signalLevel > 0)
        a->signal[a->signal_count++ % TRACK_SIGNALS] = (float)mm->signalLevel;
    take_identity(a, mm);
    take_state(a, mm);
    if (mm->cpr_valid && (mm->cpr_type == CPR_AIRBORNE || mm->cpr_type == CPR_SURFACE))
        update_position(a, mm);
    return true;
}

void trackPrefetch(uint32_t addr)
{
    const unsigned base = hash_addr(addr);
    __builtin_prefetch(&track.addrs[base]);
#if defined(__arm__)
    // 32-bit ARM: the instruction count is the budget there; only the line
    // the look-up reads.
    __builtin_prefetch(&track.slots[base].seen);
#else
    // The whole record: the update that follows touches most of it.
    const char *slot = reinterpret_cast<const char *>(&track.slots[base]);
    for (size_t at = 0; at < sizeof(struct aircraft); at += 64)
        __builtin_prefetch(slot + at);
#endif
}

const struct aircraft *trackFind(uint32_t addr)
{
    return lookup(addr, track.now, false);
}

unsigned trackCount(void)
{
    unsigned n = 0;
    for (const struct aircraft &a : track.slots)
        if (!stale(&a, track.now))
            ++n;
    return n;
}

void trackForEach(void (*fn)(const struct aircraft *a, void *ctx), void *ctx)
{
    for (const struct aircraft &a : track.slots)
        if (!stale(&a, track.now))
            fn(&a, ctx);
}

double trackSignal(const struct aircraft *a)
{
    unsigned n = a->signal_count < TRACK_SIGNALS ? a->signal_count : TRACK_SIGNALS;
    double sum = 0;
    for (unsigned i = 0; i < n; ++i)
        sum += a->signal[i];
    return n ? sum / n : 0;
}

unsigned trackHistory(const struct aircraft *a, struct track_point *out)
{
    unsigned first = (a->history_next + TRACK_HISTORY - a->history_count) % TRACK_HISTORY;
    for (unsigned i = 0; i < a->history_count; ++i)
        out[i] = a->history[(first + i) % TRACK_HISTORY];
    return a->history_count;
}
