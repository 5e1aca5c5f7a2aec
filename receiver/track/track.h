// skyloom's aircraft state, by address: identity, altitudes, speeds, the
// Comm-B state, the position from the CPR decodes with a short history of
// positions, and the recent signal level. Runs on the demodulation thread only.
#pragma once

#include <cstdint>

#include "skyloom.h"

// Largest number of aircraft held at once; the stalest are replaced beyond it.
#define TRACK_CAPACITY 4096
// An even and an odd airborne position this close in receive time (12 MHz
// ticks, 10 s) combine into a global decode.
#define TRACK_PAIR_TICKS (10ull * 12000000ull)
// A position this recent (60 s) is the reference for local decodes.
#define TRACK_LOCAL_TICKS (60ull * 12000000ull)
// Aircraft unheard for this long (300 s) are forgotten.
#define TRACK_EXPIRE_TICKS (300ull * 12000000ull)
// Positions kept per aircraft for its trail, one at most every 5 s.
#define TRACK_HISTORY 32
#define TRACK_HISTORY_TICKS (5ull * 12000000ull)
// A corrected message from an address that is neither tracked nor known to
// the address filter creates no aircraft and is not shown: noise repaired
// into a valid-looking squitter would otherwise become a ghost aircraft. A
// second corrected message from the same address within 60 s confirms it.
#define TRACK_CONFIRM_TICKS (60ull * 12000000ull)
// Unconfirmed addresses remembered at once (by hash; a newer one replaces).
#define TRACK_PENDING 256

// Signal levels of the latest messages averaged into the aircraft's level.
#define TRACK_SIGNALS 8

// One position of an aircraft's history.
struct track_point {
    float lat, lon;    // degrees
    int32_t altitude;  // feet, TRACK_NO_ALTITUDE when unknown
    uint32_t seconds;  // receive time, whole seconds (12 MHz ticks / 12e6)
};
#define TRACK_NO_ALTITUDE INT32_MIN

struct aircraft {
    uint32_t addr;
    uint64_t seen;  // receive time of the last message, 12 MHz ticks
    unsigned used : 1;
    unsigned callsign_valid : 1;
    unsigned altitude_valid : 1;
    unsigned position_valid : 1;
    unsigned even_valid : 1;
    unsigned odd_valid : 1;
    unsigned even_surface : 1;
    unsigned odd_surface : 1;
    unsigned heading_valid : 1;
    unsigned gs_valid : 1;
    unsigned ias_valid : 1;
    unsigned tas_valid : 1;
    unsigned mach_valid : 1;
    unsigned mcp_altitude_valid : 1;
    unsigned fms_altitude_valid : 1;
    unsigned qnh_valid : 1;
    unsigned squawk_valid : 1;
    unsigned category_valid : 1;
    unsigned altitude_geom_valid : 1;
    unsigned track_valid : 1;
    unsigned roll_valid : 1;
    unsigned baro_rate_valid : 1;
    unsigned geom_rate_valid : 1;
    char callsign[9];
    unsigned squawk;              // four octal digits packed as hex (0x7700)
    unsigned category;            // emitter category (0xA0..0xDF)
    int altitude;                 // barometric, feet
    int altitude_geom;            // geometric, feet
    float track;                  // ground track, degrees
    float adsb_gs, adsb_track;    // ground speed (knots) and track (degrees) of the last ADS-B velocity
    uint64_t adsb_velocity_time;  // its receive time, 12 MHz ticks; 0: none yet
    float roll;                   // degrees, right wing down positive
    int baro_rate, geom_rate;     // vertical rates, ft/min
    float heading;                // degrees, of heading_type
    heading_type_t heading_type;
    float gs;           // ground speed, knots
    unsigned ias, tas;  // knots
    double mach;
    int mcp_altitude, fms_altitude;  // selected altitudes, feet
    float qnh;                       // millibars
    double lat, lon;                 // last decoded position
    uint64_t position_time;
    unsigned even_lat, even_lon;  // last raw CPR fields of each format
    unsigned odd_lat, odd_lon;
    uint64_t even_time, odd_time;
    uint64_t messages;
    float signal[TRACK_SIGNALS];                // power of the latest messages, fraction of full scale^2
    unsigned signal_count;                      // messages counted into signal[] (all, not only the kept ones)
    struct track_point history[TRACK_HISTORY];  // ring, oldest first from history_next
    unsigned history_count, history_next;
    uint64_t history_time;  // receive time of the newest history point
};

// Forgets every aircraft.
void trackInit(void);
// What the tracker held back.
struct track_counts {
    uint64_t unconfirmed;  // corrected messages from new addresses, not shown
    uint64_t confirmed;    // new addresses confirmed by a second corrected message
};
struct track_counts trackCounts(void);
// Whether corrected messages from new addresses wait for confirmation (the
// default). Tests of the demodulators, which look at every message decoded,
// switch it off; trackInit does not change it.
void trackRequireConfirmation(bool on);
// A corrected message from an address the filter does not know (it may be
// noise repaired into something valid): a new aircraft waits for a second.
bool trackNeedsConfirmation(const struct modesMessage *mm);

// Takes a decoded message into the state of its aircraft. For a CPR position
// it tries the decodes and, on success, fills mm->decoded_lat/lon and sets
// mm->position_valid. Counts positions in Modes.stats_current. Returns true
// when the message is to be shown (passed to the outputs); false for a
// corrected message from a new address that nothing confirms yet (see
// TRACK_CONFIRM_TICKS), which changes no aircraft.
bool trackUpdate(struct modesMessage *mm);
// A hint: starts fetching what a look-up of addr reads first, so the
// decoding done meanwhile hides the cache miss. Changes nothing.
void trackPrefetch(uint32_t addr);
// The state of an address, or null when it is not held.
const struct aircraft *trackFind(uint32_t addr);
// A Comm-B reply that decodeCommB left ambiguous between BDS 5,0 and 6,0:
// when the aircraft holds an ADS-B ground speed and track from the last 30 s,
// decodes the register whose speeds agree with them (5,0: ground speed within
// 25 kt and track within 12 degrees; else 6,0: magnetic heading within 30
// degrees of the track) and returns true; otherwise leaves mm as it is.
bool trackResolveCommB(struct modesMessage *mm);
// False for an address/parity reply (DF0, 4, 5, 16, 20, 21) that disagrees
// with its aircraft's recent state: altitude further off than 1000 ft plus 100 ft per second since the aircraft was
// last heard, or an identity other than the held one that has not come
// twice in a row; or, whether the aircraft is tracked or not, an altitude
// code that does not decode (metric codes aside), or a DF16 whose MV field
// does not start with 0x30; and an extended squitter whose type code or
// subtype carries nothing (test and reserved codes). True for every other
// message.
bool trackPlausibleReply(const struct modesMessage *mm);
// Number of aircraft held (heard within the expiry time of the latest message).
unsigned trackCount(void);
// Calls fn for every aircraft held, in no particular order. fn must not call
// trackUpdate.
void trackForEach(void (*fn)(const struct aircraft *a, void *ctx), void *ctx);
// Mean power of the aircraft's latest messages (fraction of full scale^2), 0
// when none was measured.
double trackSignal(const struct aircraft *a);
// Copies the aircraft's history, oldest first, into out (room for
// TRACK_HISTORY points). Returns the number copied.
unsigned trackHistory(const struct aircraft *a, struct track_point *out);
