// skyloom's small aircraft state, by address: callsign, altitude and position
// from the CPR decodes. Runs on the demodulation thread only.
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
    char callsign[9];
    int altitude;   // feet
    float heading;  // degrees, of heading_type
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
};

// Forgets every aircraft.
void trackInit(void);
// Takes a decoded message into the state of its aircraft. For a CPR position
// it tries the decodes and, on success, fills mm->decoded_lat/lon and sets
// mm->position_valid. Counts positions in Modes.stats_current. Returns true
// when the message is to be shown (passed to the outputs).
bool trackUpdate(struct modesMessage *mm);
// The state of an address, or null when it is not held.
const struct aircraft *trackFind(uint32_t addr);
// Number of aircraft held (heard within the expiry time of the latest message).
unsigned trackCount(void);
