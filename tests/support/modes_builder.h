// Test-only builder of Mode S messages with correct parity. Every builder
// writes a whole 14-byte buffer (a 56-bit message is followed by 7 zero bytes)
// and returns the message length in bits. The parity is computed here with a
// plain bit-by-bit polynomial division, independently of the receiver's
// table-driven CRC, so it can serve as a reference for it.
//
// Bit numbering for modesBuildFlipBit and modesBuildPutBits: bit 0 is the most
// significant bit of byte 0 (so bit n here is bit n+1 of getbit()).
#pragma once

#include <cstdint>

// CRC-24 (generator 0x1FFF409) of the first bits-24 bits of msg: the value the
// last 24 bits must hold for a message with a zero parity overlay.
uint32_t modesBuildCrc(const uint8_t *msg, int bits);

// Writes the last 24 bits of a bits-long message as CRC ^ overlay (overlay is
// the address for address/parity formats, the interrogator code for DF11, 0
// for extended squitter).
void modesBuildSetParity(uint8_t *msg, int bits, uint32_t overlay);

// Writes value (width bits, at most 32) at bit position first (0 = MSB of msg[0]).
void modesBuildPutBits(uint8_t *msg, int first, int width, uint32_t value);

// Inverts bit `bit` (0 = MSB of msg[0]).
void modesBuildFlipBit(uint8_t *msg, int bit);

// 13-bit altitude code with the Q bit set: 25 ft steps from -1000 ft.
uint32_t modesBuildAltitudeQ(int feet);
// 13-bit altitude code in Gillham (Mode C) form: 100 ft steps from -1200 ft.
uint32_t modesBuildAltitudeGillham(int feet);
// 12-bit ADS-B altitude (the AC code without its M bit), Q bit set.
uint32_t modesBuildAltitudeQ12(int feet);
// 13-bit identity code from a squawk written as four octal digits in hex
// nibbles (0x7700).
uint32_t modesBuildIdentity(unsigned squawk);

// Short surveillance and Comm-B formats; aa is the address overlaid on parity.
int modesBuildDF0(uint8_t out[14], unsigned vs, unsigned cc, unsigned sl, unsigned ri, unsigned ac, uint32_t aa);
int modesBuildDF4(uint8_t out[14], unsigned fs, unsigned dr, unsigned um, unsigned ac, uint32_t aa);
int modesBuildDF5(uint8_t out[14], unsigned fs, unsigned dr, unsigned um, unsigned id, uint32_t aa);
int modesBuildDF16(uint8_t out[14], unsigned vs, unsigned sl, unsigned ri, unsigned ac, const uint8_t mv[7],
                   uint32_t aa);
int modesBuildDF20(uint8_t out[14], unsigned fs, unsigned dr, unsigned um, unsigned ac, const uint8_t mb[7],
                   uint32_t aa);
int modesBuildDF21(uint8_t out[14], unsigned fs, unsigned dr, unsigned um, unsigned id, const uint8_t mb[7],
                   uint32_t aa);

// All-call reply; iid 0 is an acquisition squitter, 1..127 the interrogator
// code overlaid on the low parity bits.
int modesBuildDF11(uint8_t out[14], unsigned ca, uint32_t aa, unsigned iid);

// Extended squitter with a raw 56-bit ME field. df is 17 (ca = capability) or
// 18 (ca = control field CF).
int modesBuildES(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, const uint8_t me[7]);

// Identification (type code 1..4, category subtype 0..7); callsign up to 8
// characters of A-Z, 0-9 and space, padded with spaces.
int modesBuildIdent(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, unsigned tc, unsigned sub,
                    const char *callsign);

// Airborne position (type code 9..18 with barometric altitude) from raw
// 17-bit CPR values; alt12 is the 12-bit altitude field (modesBuildAltitudeQ12).
int modesBuildAirbornePos(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, unsigned tc, unsigned ss,
                          unsigned alt12, unsigned odd, unsigned lat17, unsigned lon17);

// Surface position (type code 5..8) from raw CPR values, movement code and
// track (7 bits, valid when track_ok).
int modesBuildSurfacePos(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, unsigned tc, unsigned movement,
                         unsigned track_ok, unsigned track7, unsigned odd, unsigned lat17, unsigned lon17);

// Airborne velocity, subtype 1 (ground speed): signed east and north
// velocities in knots (|v| <= 1022), vertical rate in ft/min (multiple of 64,
// |rate| <= 32576), baro_src 1 for barometric, 0 for geometric rate.
int modesBuildVelocity(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, int v_east, int v_north, int rate_fpm,
                       unsigned baro_src);

// Emergency / priority status (type code 28, subtype 1).
int modesBuildEmergency(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, unsigned emergency, unsigned squawk);
