// Comm-B register inference: every register decoder rates the MB field, the
// single highest positive score wins and only the winner stores its fields.
//
// MB bits are numbered 1..56, bit 1 being the most significant bit of MB[0]
// (getbit/getbits). Every decoder computes into locals first and writes into
// the record only when asked to store and the field scored positive, so a
// losing decoder never touches the record.

#include "commb.h"

#include <cmath>
#include <cstdlib>

#include "mode_s.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Two's complement over a sign bit and a magnitude of `width` bits.
int signedField(unsigned sign, uint32_t magnitude, unsigned width)
{
    int value = (int)magnitude;
    if (sign)
        value -= (1 << width);
    return value;
}

// The MB field as one 56-bit word, MB[0] in the top byte, so that bit n
// (1..56, numbered as getbit does) sits at position 56 - n.
uint64_t loadMB(const unsigned char *mb)
{
    uint64_t w = 0;
    for (int i = 0; i < 7; ++i)
        w = (w << 8) | mb[i];
    return w;
}

// Bits firstbit..lastbit of the word, firstbit most significant: the same
// value getbits() reads from the bytes, for spans of up to 56 bits.
inline uint64_t bits(uint64_t w, unsigned firstbit, unsigned lastbit)
{
    unsigned width = lastbit - firstbit + 1;
    return (w >> (56 - lastbit)) & ((UINT64_C(1) << width) - 1);
}

inline unsigned bit(uint64_t w, unsigned bitnum)
{
    return (unsigned)(w >> (56 - bitnum)) & 1u;
}

}  // namespace

// MB:  TTTTTTTT 0000...0000
//      T 0x00, 0x40, 0x50 or 0x60, every other bit zero
int decodeEmptyResponse(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    unsigned type = (unsigned)bits(w, 1, 8);
    if (type != 0x00 && type != 0x40 && type != 0x50 && type != 0x60)
        return 0;
    if (bits(w, 9, 56) != 0)
        return 0;
    if (store)
        mm->commb_format = COMMB_EMPTY_RESPONSE;
    return 56;
}

// MB:  TTTTTTTT C RRRRR ...
//      T 0x10, C continuation flag (ignored), R reserved (zero)
int decodeBDS10(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    if ((unsigned)bits(w, 1, 8) != 0x10 || (unsigned)bits(w, 10, 14) != 0)
        return 0;
    if (store)
        mm->commb_format = COMMB_DATALINK_CAPS;
    return 56;
}

// MB:  TTTTTTTT ...
//      T 0x30; nothing else is examined
int decodeBDS30(struct modesMessage *mm, bool store)
{
    if (bits(loadMB(mm->MB), 1, 8) != 0x30)
        return 0;
    if (store)
        mm->commb_format = COMMB_ACAS_RA;
    return 56;
}

// MB:  EEEEEE I x F 4 4 4 4 4 x 5 x x x 5 5 5 x 6 | 0 x 32
//      bit map of supported registers: E 0,5..0,A, I 2,0, F 4,0, 4 4,1..4,5,
//      5 5,0 / 5,4..5,6, 6 6,0; bits 25..56 zero
int decodeBDS17(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    if (bits(w, 25, 56) != 0)
        return 0;

    int score = 0;
    score += bit(w, 7) ? 1 : -2;                               // 2,0 identification
    score -= 2 * (int)(bit(w, 10) + bit(w, 11) + bit(w, 12));  // 4,1..4,3
    score -= (int)(bit(w, 13) + bit(w, 14));                   // 4,4 and 4,5
    score -= 2 * (int)(bit(w, 20) + bit(w, 21) + bit(w, 22));  // 5,4..5,6

    // Extended squitter registers 0,5..0,A.
    unsigned es = (unsigned)bits(w, 1, 6);
    if (es & 0x20) {
        if ((es & 0x1E) == 0x1E)
            score += 5 + ((es & 0x01) ? 1 : 0);
        else
            score -= 12;
    } else {
        if (es == 0)
            score += 1;
        else if ((es & 0x1E) == 0x0E)
            score += 3;
        else
            score -= 12;
    }

    // Enhanced surveillance registers 4,0, 5,0, 6,0.
    unsigned b9 = bit(w, 9), b16 = bit(w, 16), b24 = bit(w, 24);
    if (b16 && b24)
        score += b9 ? 3 : 2;
    else if (b16 || b24)
        score -= 6;
    else
        score += b9 ? -6 : 1;

    if (store && score > 0)
        mm->commb_format = COMMB_GICB_CAPS;
    return score;
}

// MB:  TTTTTTTT CCCCCC CCCCCC CCCCCC CCCCCC CCCCCC CCCCCC CCCCCC CCCCCC
//      T 0x20, C eight 6-bit characters of the identification alphabet
int decodeBDS20(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    if ((unsigned)bits(w, 1, 8) != 0x20)
        return 0;

    char callsign[9];
    int score = 0;
    bool complete = true;
    for (unsigned i = 0; i < 8; ++i) {
        char c = ais_charset[(unsigned)bits(w, 9 + 6 * i, 14 + 6 * i)];
        bool valid = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
        if (valid) {
            score += (i == 0) ? 14 : 6;
        } else if (c == '@') {
            score += (i == 0) ? 8 : 0;
            complete = false;
        } else {
            return 0;
        }
        callsign[i] = c;
    }
    callsign[8] = '\0';

    if (store) {
        mm->commb_format = COMMB_AIRCRAFT_IDENT;
        if (complete) {
            for (unsigned i = 0; i < 9; ++i)
                mm->callsign[i] = callsign[i];
            mm->callsign_valid = 1;
        }
    }
    return score;
}

// MB:  V AAAAAAAAAAAA V FFFFFFFFFFFF V BBBBBBBBBBBB RRRRRRRR V MMM RR V SS
//      V status, A MCP altitude/16 ft, F FMS altitude/16 ft,
//      B pressure setting - 800 mb /0.1 mb, R reserved (zero),
//      M modes (VNAV, altitude hold, approach), S target altitude source
int decodeBDS40(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    unsigned mcp_valid = bit(w, 1);
    unsigned mcp_raw = (unsigned)bits(w, 2, 13);
    unsigned fms_valid = bit(w, 14);
    unsigned fms_raw = (unsigned)bits(w, 15, 26);
    unsigned baro_valid = bit(w, 27);
    unsigned baro_raw = (unsigned)bits(w, 28, 39);
    unsigned reserved_1 = (unsigned)bits(w, 40, 47);
    unsigned mode_valid = bit(w, 48);
    unsigned mode_raw = (unsigned)bits(w, 49, 51);
    unsigned reserved_2 = (unsigned)bits(w, 52, 53);
    unsigned source_valid = bit(w, 54);
    unsigned source_raw = (unsigned)bits(w, 55, 56);

    if (!mcp_valid && !fms_valid && !baro_valid && !mode_valid && !source_valid)
        return 0;

    int score = 0;

    int mcp_alt = 0;
    if (mcp_valid && mcp_raw != 0) {
        mcp_alt = (int)mcp_raw * 16;
        if ((mcp_alt < 1000) || (mcp_alt > 50000))
            return 0;
        score += 13;
    } else if (!mcp_valid && mcp_raw == 0) {
        score += 1;
    } else {
        return 0;
    }

    int fms_alt = 0;
    if (fms_valid && fms_raw != 0) {
        fms_alt = (int)fms_raw * 16;
        if ((fms_alt < 1000) || (fms_alt > 50000))
            return 0;
        score += 13;
    } else if (!fms_valid && fms_raw == 0) {
        score += 1;
    } else {
        return 0;
    }

    float baro_setting = 0;
    if (baro_valid && baro_raw != 0) {
        baro_setting = (float)(800.0 + baro_raw * 0.1);
        if ((baro_setting < 900) || (baro_setting > 1100))
            return 0;
        score += 13;
    } else if (!baro_valid && baro_raw == 0) {
        score += 1;
    } else {
        return 0;
    }

    if (reserved_1 != 0)
        return 0;

    if (mode_valid)
        score += 4;
    else if (mode_raw == 0)
        score += 1;
    else
        return 0;

    if (reserved_2 != 0)
        return 0;

    if (source_valid)
        score += 3;
    else if (source_raw == 0)
        score += 1;
    else
        return 0;

    if (mcp_valid && fms_valid && mcp_alt != fms_alt)
        score -= 4;
    if (mcp_valid && mcp_alt % 500 >= 16 && mcp_alt % 500 <= 484)
        score -= 4;
    if (fms_valid && fms_alt % 500 >= 16 && fms_alt % 500 <= 484)
        score -= 4;

    if (store && score > 0) {
        mm->commb_format = COMMB_VERTICAL_INTENT;
        if (mcp_valid) {
            mm->nav.mcp_altitude_valid = 1;
            mm->nav.mcp_altitude = mcp_alt;
        }
        if (fms_valid) {
            mm->nav.fms_altitude_valid = 1;
            mm->nav.fms_altitude = fms_alt;
        }
        if (baro_valid) {
            mm->nav.qnh_valid = 1;
            mm->nav.qnh = baro_setting;
        }
        if (mode_valid) {
            unsigned modes = 0;
            if (mode_raw & 4)
                modes |= NAV_MODE_VNAV;
            if (mode_raw & 2)
                modes |= NAV_MODE_ALT_HOLD;
            if (mode_raw & 1)
                modes |= NAV_MODE_APPROACH;
            mm->nav.modes_valid = 1;
            mm->nav.modes = (nav_modes_t)modes;
        }
        if (!source_valid) {
            mm->nav.altitude_source = NAV_ALT_INVALID;
        } else {
            static const nav_altitude_source_t sources[4] = {NAV_ALT_UNKNOWN, NAV_ALT_AIRCRAFT, NAV_ALT_MCP,
                                                             NAV_ALT_FMS};
            mm->nav.altitude_source = sources[source_raw & 3];
        }
    }
    return score;
}

// MB:  V S RRRRRRRRR V S TTTTTTTTTT V GGGGGGGGGG V S AAAAAAAAA V SSSSSSSSSS
//      V status, S sign, R roll 45/256 deg, T true track 90/512 deg (sign
//      adds 180), G ground speed 2 kt, A track angle rate 8/256 deg/s,
//      S true airspeed 2 kt
int decodeBDS50(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    unsigned roll_valid = bit(w, 1);
    unsigned roll_sign = bit(w, 2);
    unsigned roll_raw = (unsigned)bits(w, 3, 11);
    unsigned track_valid = bit(w, 12);
    unsigned track_sign = bit(w, 13);
    unsigned track_raw = (unsigned)bits(w, 14, 23);
    unsigned gs_valid = bit(w, 24);
    unsigned gs_raw = (unsigned)bits(w, 25, 34);
    unsigned track_rate_valid = bit(w, 35);
    unsigned track_rate_sign = bit(w, 36);
    unsigned track_rate_raw = (unsigned)bits(w, 37, 45);
    unsigned tas_valid = bit(w, 46);
    unsigned tas_raw = (unsigned)bits(w, 47, 56);

    if (!roll_valid || !track_valid || !gs_valid || !tas_valid)
        return 0;

    float roll = (float)(roll_raw * 45.0 / 256.0);
    if (roll_sign)
        roll -= 90;
    if (roll < -40 || roll >= 40)
        return 0;

    float track = (float)(track_raw * 90.0 / 512.0);
    if (track_sign)
        track += 180;

    if (gs_raw == 0)
        return 0;
    unsigned gs = gs_raw * 2;
    if ((gs < 50) || (gs > 700))
        return 0;

    int score;
    float track_rate = 0;
    if (track_rate_valid) {
        track_rate = (float)(track_rate_raw * 8.0 / 256.0);
        if (track_rate_sign)
            track_rate -= 16;
        if ((track_rate < -10) || (track_rate > 10))
            return 0;
        score = 56;
    } else {
        if (track_rate_sign || track_rate_raw)
            return 0;
        score = 46;
    }

    if (tas_raw == 0)
        return 0;
    unsigned tas = tas_raw * 2;
    if ((tas < 50) || (tas > 700))
        return 0;

    if (track_rate_valid) {
        double turn_rate = 68625.0 * std::tan(roll * kPi / 180.0) / ((int)(tas * 20) * kPi);
        if (std::fabs(turn_rate - (double)track_rate) > 2.0)
            score -= 6;
    }

    if (store) {
        mm->commb_format = COMMB_TRACK_TURN;
        mm->roll_valid = 1;
        mm->roll = roll;
        mm->heading_valid = 1;
        mm->heading = track;
        mm->heading_type = HEADING_GROUND_TRACK;
        mm->gs_valid = 1;
        mm->gs.v0 = mm->gs.v2 = mm->gs.selected = (float)gs;
        mm->tas_valid = 1;
        mm->tas = tas;
        if (track_rate_valid) {
            mm->track_rate_valid = 1;
            mm->track_rate = track_rate;
        }
    }
    return score;
}

// MB:  V S HHHHHHHHHH V IIIIIIIIII V MMMMMMMMMM V S BBBBBBBBB V S NNNNNNNNN
//      V status, S sign, H magnetic heading 90/512 deg (sign adds 180),
//      I indicated airspeed 1 kt, M Mach 2.048/512, B barometric rate
//      32 ft/min, N inertial vertical rate 32 ft/min
int decodeBDS60(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    unsigned heading_valid = bit(w, 1);
    unsigned heading_sign = bit(w, 2);
    unsigned heading_raw = (unsigned)bits(w, 3, 12);
    unsigned ias_valid = bit(w, 13);
    unsigned ias_raw = (unsigned)bits(w, 14, 23);
    unsigned mach_valid = bit(w, 24);
    unsigned mach_raw = (unsigned)bits(w, 25, 34);
    unsigned baro_rate_valid = bit(w, 35);
    unsigned baro_rate_sign = bit(w, 36);
    unsigned baro_rate_raw = (unsigned)bits(w, 37, 45);
    unsigned inertial_rate_valid = bit(w, 46);
    unsigned inertial_rate_sign = bit(w, 47);
    unsigned inertial_rate_raw = (unsigned)bits(w, 48, 56);

    if (!heading_valid || !ias_valid || !mach_valid)
        return 0;
    if (!baro_rate_valid && !inertial_rate_valid)
        return 0;

    float heading = (float)(heading_raw * 90.0 / 512.0);
    if (heading_sign)
        heading += 180;

    unsigned ias = ias_raw;
    if (ias == 0 || (ias < 50) || (ias > 700))
        return 0;

    if (mach_raw == 0)
        return 0;
    double mach = (double)(float)(mach_raw * 2.048 / 512.0);
    if ((mach < 0.1) || (mach > 0.9))
        return 0;

    int baro_rate = 0;
    if (baro_rate_valid) {
        baro_rate = signedField(baro_rate_sign, baro_rate_raw, 9) * 32;
        if ((baro_rate < -6000) || (baro_rate > 6000))
            return 0;
    } else if (baro_rate_raw != 0) {
        return 0;
    }

    int inertial_rate = 0;
    if (inertial_rate_valid) {
        inertial_rate = signedField(inertial_rate_sign, inertial_rate_raw, 9) * 32;
        if ((inertial_rate < -6000) || (inertial_rate > 6000))
            return 0;
    } else if (inertial_rate_raw != 0) {
        return 0;
    }

    int score;
    if (baro_rate_valid && inertial_rate_valid)
        score = std::abs(baro_rate - inertial_rate) <= 2000 ? 56 : 44;
    else
        score = 46;

    if (store) {
        mm->commb_format = COMMB_HEADING_SPEED;
        mm->heading_valid = 1;
        mm->heading = heading;
        mm->heading_type = HEADING_MAGNETIC;
        mm->ias_valid = 1;
        mm->ias = ias;
        mm->mach_valid = 1;
        mm->mach = mach;
        if (baro_rate_valid) {
            mm->baro_rate_valid = 1;
            mm->baro_rate = baro_rate;
        }
        if (inertial_rate_valid) {
            mm->geom_rate_valid = 1;
            mm->geom_rate = inertial_rate;
        }
    }
    return score;
}

// MB:  FFFF V WWWWWWWWW DDDDDDDDD V S TTTTTTTTT V PPPPPPPPPPP V UU V HHHHHH
//      F source, V status, W wind speed 1 kt, D wind direction 180/256 deg,
//      S sign, T static air temperature 0.25 C, P average static pressure
//      1 hPa, U turbulence, H humidity 100/64 %
int decodeBDS44(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    unsigned source = (unsigned)bits(w, 1, 4);
    unsigned wind_valid = bit(w, 5);
    unsigned windspeed_raw = (unsigned)bits(w, 6, 14);
    unsigned winddir_raw = (unsigned)bits(w, 15, 23);
    unsigned sat_valid = bit(w, 24);
    unsigned sat_sign = bit(w, 25);
    unsigned sat_raw = (unsigned)bits(w, 26, 34);
    unsigned asp_valid = bit(w, 35);
    unsigned asp_raw = (unsigned)bits(w, 36, 46);
    unsigned turbulence_valid = bit(w, 47);
    unsigned turbulence_raw = (unsigned)bits(w, 48, 49);
    unsigned humidity_valid = bit(w, 50);
    unsigned humidity_raw = (unsigned)bits(w, 51, 56);

    if ((source < 1) || (source > 4))
        return 0;
    if (!wind_valid || !sat_valid)
        return 0;
    if ((!asp_valid && asp_raw) || (!turbulence_valid && turbulence_raw) || (!humidity_valid && humidity_raw))
        return 0;

    int score = 5;

    float wind_speed = (float)windspeed_raw;
    if (windspeed_raw != 0) {
        if (windspeed_raw > 250)
            return 0;
        score += 17;
    }
    float wind_dir = (float)(winddir_raw * 180.0 / 256.0);

    float sat = (float)(sat_raw * 0.25);
    if (sat_sign)
        sat -= 128;
    if (sat != 0) {
        if ((sat < -80) || (sat > 60))
            return 0;
        score += 9;
    }

    if (asp_valid) {
        if ((asp_raw < 25) || (asp_raw > 1100))
            return 0;
        score += 11;
    }

    score += turbulence_valid ? 3 : 1;

    float humidity = 0;
    if (humidity_valid) {
        humidity = (float)(humidity_raw * 1.5625);
        score += 7;
    } else {
        score += 1;
    }

    if (source == MRAR_SOURCE_DMEDME)
        score = 1;

    if (store) {
        mm->commb_format = COMMB_MRAR;
        mm->mrar_source_valid = 1;
        mm->mrar_source = (mrar_source_t)source;
        mm->wind_valid = 1;
        mm->wind_speed = wind_speed;
        mm->wind_dir = wind_dir;
        mm->temperature_valid = 1;
        mm->temperature = sat;
        if (asp_valid) {
            mm->pressure_valid = 1;
            mm->pressure = (float)asp_raw;
        }
        if (turbulence_valid) {
            mm->turbulence_valid = 1;
            mm->turbulence = (hazard_t)turbulence_raw;
        }
        if (humidity_valid) {
            mm->humidity_valid = 1;
            mm->humidity = humidity;
        }
    }
    return score;
}

// MB:  TTTTT xxx AAAAAAAAAAAA B x LLLLLLLLLLLLLLLLL NNNNNNNNNNNNNNNNN
//      T type code 9..18, A 12-bit altitude code, B time bit (zero),
//      L CPR latitude, N CPR longitude (both nonzero)
int decodeBDS05(struct modesMessage *mm, bool store)
{
    const uint64_t w = loadMB(mm->MB);
    if (mm->msgtype != 20)
        return 0;
    unsigned typecode = (unsigned)bits(w, 1, 5);
    if ((typecode < 9) || (typecode > 18))
        return 0;
    if (bit(w, 21) != 0)
        return 0;
    unsigned ac12 = (unsigned)bits(w, 9, 20);
    if (ac12 == 0)
        return 0;
    // The reply's 13-bit code carries the M bit (always 0 here) above the
    // six low-order bits.
    unsigned ac13 = ((ac12 & 0xFC0) << 1) | (ac12 & 0x3F);
    if (ac13 != mm->AC)
        return 0;
    if ((unsigned)bits(w, 23, 39) == 0 || (unsigned)bits(w, 40, 56) == 0)
        return 0;
    if (store)
        mm->commb_format = COMMB_AIRBORNE_POSITION;
    return 100;
}

const CommBDecoderFn bdsparse_decoders[BDSPARSE_DECODER_COUNT] = {
    decodeEmptyResponse, decodeBDS10, decodeBDS20, decodeBDS30, decodeBDS17,
    decodeBDS40,         decodeBDS50, decodeBDS60, decodeBDS44, decodeBDS05,
};

void decodeCommB(struct modesMessage *mm)
{
    if (mm->DR != 0 || mm->UM != 0 || mm->correctedbits > 0) {
        mm->commb_format = COMMB_NOT_DECODED;
        return;
    }

    int best_score = 0;
    CommBDecoderFn best = nullptr;
    bool ambiguous = false;
    for (unsigned i = 0; i < BDSPARSE_DECODER_COUNT; ++i) {
        int score = bdsparse_decoders[i](mm, false);
        if (score > best_score) {
            best = bdsparse_decoders[i];
            best_score = score;
            ambiguous = false;
        } else if (score == best_score) {
            ambiguous = true;
        }
    }

    if (!best)
        mm->commb_format = COMMB_UNKNOWN;
    else if (ambiguous)
        mm->commb_format = COMMB_AMBIGUOUS;
    else
        best(mm, true);
}
