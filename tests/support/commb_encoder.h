// Test-only encoder of Comm-B registers: packs engineering values into 56-bit
// MB fields, quantising each to its register resolution (nearest step). Bit
// numbering as getbit(): bit 1 is the most significant bit of mb[0].
#pragma once

#include <cstdint>
#include <initializer_list>

// Writes value into bits first..last (inclusive, first most significant).
void commbPutBits(unsigned char mb[7], unsigned first, unsigned last, uint32_t value);

// An MB field with exactly the listed bits (1..56) set.
void commbFromBits(unsigned char mb[7], std::initializer_list<unsigned> bits);

// BDS 2,0: eight characters of A-Z, 0-9, space, or '@' for code 0.
void commbEncodeBDS20(unsigned char mb[7], const char callsign[8]);

struct CommbBds40 {
    bool mcp_valid = false;
    int mcp_ft = 0;  // multiple of 16 ft
    bool fms_valid = false;
    int fms_ft = 0;
    bool qnh_valid = false;
    double qnh_mb = 0;  // 800.1 .. 1209.5
    bool mode_valid = false;
    unsigned modes = 0;  // nav_modes_t bits: VNAV, ALT_HOLD, APPROACH
    bool source_valid = false;
    unsigned source_raw = 0;  // 0..3
};
void commbEncodeBDS40(unsigned char mb[7], const CommbBds40 &v);

struct CommbBds50 {
    double roll_deg = 0;   // -90 .. 90
    double track_deg = 0;  // 0 .. 360
    unsigned gs_kt = 0;    // 0 .. 2046
    bool track_rate_valid = false;
    double track_rate_dps = 0;  // -16 .. 16
    unsigned tas_kt = 0;        // 0 .. 2046
};
void commbEncodeBDS50(unsigned char mb[7], const CommbBds50 &v);

struct CommbBds60 {
    double heading_deg = 0;  // 0 .. 360
    unsigned ias_kt = 0;     // 0 .. 1023
    double mach = 0;         // 0 .. 4.092
    bool baro_rate_valid = false;
    int baro_rate_fpm = 0;  // -16384 .. 16352
    bool inertial_rate_valid = false;
    int inertial_rate_fpm = 0;
};
void commbEncodeBDS60(unsigned char mb[7], const CommbBds60 &v);

struct CommbBds44 {
    unsigned source = 1;  // 0..15
    bool wind_valid = true;
    unsigned wind_kt = 0;     // 0..511
    double wind_dir_deg = 0;  // 0 .. 360
    bool sat_valid = true;
    double sat_c = 0;  // -128 .. 127.75
    bool asp_valid = false;
    unsigned asp_hpa = 0;  // 0..2047
    bool turbulence_valid = false;
    unsigned turbulence = 0;  // 0..3
    bool humidity_valid = false;
    double humidity_pct = 0;  // 0 .. 98.4375
};
void commbEncodeBDS44(unsigned char mb[7], const CommbBds44 &v);
