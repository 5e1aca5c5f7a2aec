// Message-decoder interface shared with the Comm-B decoder: MB bit access and
// the identification character set.
#pragma once

#include <cstdint>

// Bit 1 is the most significant bit of data[0].
static inline unsigned getbit(const unsigned char *data, unsigned bitnum)
{
    unsigned bi = bitnum - 1;
    return (data[bi >> 3] >> (7 - (bi & 7))) & 1u;
}

// Bits firstbit..lastbit inclusive, firstbit most significant; span <= 32.
static inline uint32_t getbits(const unsigned char *data, unsigned firstbit, unsigned lastbit)
{
    uint32_t value = 0;
    for (unsigned b = firstbit; b <= lastbit; ++b)
        value = (value << 1) | getbit(data, b);
    return value;
}

// The ICAO 6-bit identification alphabet: index 0..63 to character; '@' for
// code 0 (an unfilled position), '#' for the unassigned codes.
extern const char ais_charset[65];
