/*
 * Packs engineering values into the 56-bit MB field of Comm-B registers, one encoder per register.
 * Each encoder clears the seven bytes first, then writes status bits and fields through
 * commbPutBits, so a group whose valid flag is false stays all zero. Values are rounded to the
 * register step before packing. Nothing is range-checked: bits too high for a field are dropped,
 * so callers must keep to the ranges given in the header.
 */
#include "commb_encoder.h"

#include <cmath>
#include <cstring>

// Works from the last bit back to the first, taking value's low bit each time. Zeros are written
// as well as ones, so a field can be overwritten without clearing it first.
void commbPutBits(unsigned char mb[7], unsigned first, unsigned last, uint32_t value)
{
    for (unsigned b = last; b >= first; --b) {
        unsigned bi = b - 1;
        // Bit 10, for example, has bi = 9, which selects byte 1 and mask 0x40.
        unsigned char mask = (unsigned char)(1u << (7 - (bi & 7)));
        if (value & 1u)
            mb[bi >> 3] |= mask;
        else
            mb[bi >> 3] &= (unsigned char)~mask;
        value >>= 1;
        if (b == first)
            break;
    }
}

void commbFromBits(unsigned char mb[7], std::initializer_list<unsigned> bits)
{
    std::memset(mb, 0, 7);
    for (unsigned b : bits)
        commbPutBits(mb, b, b, 1);
}

namespace {

// Sign bit plus `width` magnitude bits, two's complement, of round(value/step).
void putSigned(unsigned char mb[7], unsigned sign_bit, unsigned width, double value, double step)
{
    long v = std::lround(value / step);
    long span = 1L << width;
    if (v < 0) {
        commbPutBits(mb, sign_bit, sign_bit, 1);
        // Adding the span leaves the two's complement remainder: a roll of -45 degrees is -256
        // steps, stored as sign 1 and 512 - 256 = 256.
        v += span;
    } else {
        commbPutBits(mb, sign_bit, sign_bit, 0);
    }
    commbPutBits(mb, sign_bit + 1, sign_bit + width, (uint32_t)v & (uint32_t)(span - 1));
}

// An angle 0..360 as a sign bit (adds 180) plus 10 bits of 90/512 degree.
void putAngle(unsigned char mb[7], unsigned sign_bit, double deg)
{
    // A circle is 2048 steps. The modulo follows the rounding, so 360 wraps to 0; 270 gives 1536,
    // which is the sign bit (1024) plus 512 steps of 90 degrees.
    long v = std::lround(deg / (90.0 / 512.0)) % 2048;
    if (v < 0)
        v += 2048;
    commbPutBits(mb, sign_bit, sign_bit + 10, (uint32_t)v);
}

// Letters map to 1..26, while digits and space keep their ASCII codes. Anything else, lower case
// included, becomes 0.
unsigned charCode(char c)
{
    if (c >= 'A' && c <= 'Z')
        return (unsigned)(c - 'A' + 1);
    if (c >= '0' && c <= '9')
        return (unsigned)(c - '0' + 48);
    if (c == ' ')
        return 32;
    return 0;
}

}  // namespace

// Reads exactly eight characters and needs no terminator, so short callsigns must be padded by the
// caller.
void commbEncodeBDS20(unsigned char mb[7], const char callsign[8])
{
    std::memset(mb, 0, 7);
    commbPutBits(mb, 1, 8, 0x20);
    for (unsigned i = 0; i < 8; ++i)
        commbPutBits(mb, 9 + 6 * i, 14 + 6 * i, charCode(callsign[i]));
}

void commbEncodeBDS40(unsigned char mb[7], const CommbBds40 &v)
{
    std::memset(mb, 0, 7);
    if (v.mcp_valid) {
        commbPutBits(mb, 1, 1, 1);
        commbPutBits(mb, 2, 13, (uint32_t)std::lround(v.mcp_ft / 16.0));
    }
    if (v.fms_valid) {
        commbPutBits(mb, 14, 14, 1);
        commbPutBits(mb, 15, 26, (uint32_t)std::lround(v.fms_ft / 16.0));
    }
    if (v.qnh_valid) {
        commbPutBits(mb, 27, 27, 1);
        // The field counts tenths above 800 mb: 1013.2 becomes 2132.
        commbPutBits(mb, 28, 39, (uint32_t)std::lround((v.qnh_mb - 800.0) / 0.1));
    }
    if (v.mode_valid) {
        commbPutBits(mb, 48, 48, 1);
        commbPutBits(mb, 49, 49, (v.modes & 2) ? 1 : 0);  // VNAV
        commbPutBits(mb, 50, 50, (v.modes & 4) ? 1 : 0);  // altitude hold
        commbPutBits(mb, 51, 51, (v.modes & 8) ? 1 : 0);  // approach
    }
    if (v.source_valid) {
        commbPutBits(mb, 54, 54, 1);
        commbPutBits(mb, 55, 56, v.source_raw & 3);
    }
}

// Roll, track and both speeds are always marked valid; track rate alone is optional.
void commbEncodeBDS50(unsigned char mb[7], const CommbBds50 &v)
{
    std::memset(mb, 0, 7);
    commbPutBits(mb, 1, 1, 1);
    putSigned(mb, 2, 9, v.roll_deg, 45.0 / 256.0);
    commbPutBits(mb, 12, 12, 1);
    putAngle(mb, 13, v.track_deg);
    commbPutBits(mb, 24, 24, 1);
    commbPutBits(mb, 25, 34, (uint32_t)std::lround(v.gs_kt / 2.0));
    if (v.track_rate_valid) {
        commbPutBits(mb, 35, 35, 1);
        putSigned(mb, 36, 9, v.track_rate_dps, 8.0 / 256.0);
    }
    commbPutBits(mb, 46, 46, 1);
    commbPutBits(mb, 47, 56, (uint32_t)std::lround(v.tas_kt / 2.0));
}

void commbEncodeBDS60(unsigned char mb[7], const CommbBds60 &v)
{
    std::memset(mb, 0, 7);
    commbPutBits(mb, 1, 1, 1);
    putAngle(mb, 2, v.heading_deg);
    commbPutBits(mb, 13, 13, 1);
    commbPutBits(mb, 14, 23, v.ias_kt);
    commbPutBits(mb, 24, 24, 1);
    // This is 250 steps per Mach, so 0.82 becomes 205.
    commbPutBits(mb, 25, 34, (uint32_t)std::lround(v.mach * 512.0 / 2.048));
    if (v.baro_rate_valid) {
        commbPutBits(mb, 35, 35, 1);
        putSigned(mb, 36, 9, v.baro_rate_fpm, 32.0);
    }
    if (v.inertial_rate_valid) {
        commbPutBits(mb, 46, 46, 1);
        putSigned(mb, 47, 9, v.inertial_rate_fpm, 32.0);
    }
}

void commbEncodeBDS44(unsigned char mb[7], const CommbBds44 &v)
{
    std::memset(mb, 0, 7);
    commbPutBits(mb, 1, 4, v.source);
    if (v.wind_valid) {
        commbPutBits(mb, 5, 5, 1);
        commbPutBits(mb, 6, 14, v.wind_kt);
        // Unlike putAngle there is no sign bit, just 512 steps per circle: 270 degrees gives 384,
        // and 360 wraps to 0.
        long dir = std::lround(v.wind_dir_deg / (180.0 / 256.0)) % 512;
        commbPutBits(mb, 15, 23, (uint32_t)(dir < 0 ? dir + 512 : dir));
    }
    if (v.sat_valid) {
        commbPutBits(mb, 24, 24, 1);
        putSigned(mb, 25, 9, v.sat_c, 0.25);
    }
    if (v.asp_valid) {
        commbPutBits(mb, 35, 35, 1);
        commbPutBits(mb, 36, 46, v.asp_hpa);
    }
    if (v.turbulence_valid) {
        commbPutBits(mb, 47, 47, 1);
        commbPutBits(mb, 48, 49, v.turbulence & 3);
    }
    if (v.humidity_valid) {
        commbPutBits(mb, 50, 50, 1);
        commbPutBits(mb, 51, 56, (uint32_t)std::lround(v.humidity_pct / 1.5625));
    }
}
