// Gillham (Mode C) altitude: the D2 D4 A1 A2 A4 B1 B2 B4 pulses are a
// reflected Gray code counting 500 ft steps, and C1 C2 C4 a five-state Gray
// code counting 100 ft steps within them, reflected on odd 500 ft steps.
#include "decode.h"

namespace {

unsigned grayToBinary(unsigned gray)
{
    unsigned binary = gray;
    for (unsigned shift = 1; shift < 16; shift <<= 1)
        binary ^= binary >> shift;
    return binary;
}

bool bit(unsigned code, unsigned mask)
{
    return (code & mask) != 0;
}

}  // namespace

unsigned modeSFieldToHexCode(unsigned f)
{
    // Field bits from the MSB (bit 12): C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4.
    static const struct {
        unsigned field_bit, hex_bit;
    } layout[] = {
        {0x1000, 0x0010}, {0x0800, 0x1000}, {0x0400, 0x0020}, {0x0200, 0x2000}, {0x0100, 0x0040}, {0x0080, 0x4000},
        {0x0020, 0x0100}, {0x0010, 0x0001}, {0x0008, 0x0200}, {0x0004, 0x0002}, {0x0002, 0x0400}, {0x0001, 0x0004},
    };
    unsigned hex = 0;
    for (const auto &l : layout)
        if (f & l.field_bit)
            hex |= l.hex_bit;
    return hex;
}

bool gillhamAltitude(unsigned code, int *altitude_ft)
{
    if (bit(code, 0x0001) || (code & 0x0070) == 0 || (code & 0x8888) != 0)
        return false;  // D1 is never part of an altitude; some C pulse is required

    // 500 ft Gray code, most significant first: D2 D4 A1 A2 A4 B1 B2 B4.
    static const unsigned gray500_order[] = {0x0002, 0x0004, 0x1000, 0x2000, 0x4000, 0x0100, 0x0200, 0x0400};
    unsigned gray500 = 0;
    for (unsigned mask : gray500_order)
        gray500 = (gray500 << 1) | (bit(code, mask) ? 1u : 0u);
    unsigned steps500 = grayToBinary(gray500);

    // 100 ft code C1 C2 C4 (C1 most significant): the five legal patterns
    // 001, 011, 010, 110, 100 are the steps 1 to 5; 0 marks the illegal ones.
    static const unsigned steps100_of_pattern[8] = {0, 1, 3, 2, 5, 0, 4, 0};
    unsigned pattern = (bit(code, 0x0010) ? 4u : 0u) | (bit(code, 0x0020) ? 2u : 0u) | (bit(code, 0x0040) ? 1u : 0u);
    unsigned steps100 = steps100_of_pattern[pattern];
    if (steps100 == 0)
        return false;
    if (steps500 & 1)
        steps100 = 6 - steps100;  // the 100 ft count runs backwards on odd 500 ft steps

    *altitude_ft = ((int)(steps500 * 5 + steps100) - 13) * 100;
    return true;
}
