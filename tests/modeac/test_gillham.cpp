// Mode C (Gillham) altitudes and the Mode S field to hex-code layout.
#include <gtest/gtest.h>

#include "decode.h"

namespace {

// Encodes an altitude (100 ft steps from -1200) the way the pulses are sent:
// a reflected Gray code of 500 ft steps on D2 D4 A1 A2 A4 B1 B2 B4 and a
// five-state code on C1 C2 C4, reversed on odd 500 ft steps. Written from the
// code's definition, independently of the decoder's tables.
unsigned encodeAltitude(int feet)
{
    int n = feet / 100 + 12;  // 0 at -1200 ft
    unsigned steps500 = (unsigned)(n / 5), steps100 = (unsigned)(n % 5) + 1;
    if (steps500 & 1)
        steps100 = 6 - steps100;
    unsigned gray500 = steps500 ^ (steps500 >> 1);
    static const unsigned c_pattern[6] = {0, 1, 3, 2, 6, 4};  // C1 C2 C4, C1 most significant
    unsigned c = c_pattern[steps100];
    unsigned code = 0;
    static const unsigned gray500_masks[] = {0x0002, 0x0004, 0x1000, 0x2000, 0x4000, 0x0100, 0x0200, 0x0400};
    for (int b = 0; b < 8; ++b)
        if (gray500 & (0x80u >> b))
            code |= gray500_masks[b];
    if (c & 4)
        code |= 0x0010;
    if (c & 2)
        code |= 0x0020;
    if (c & 1)
        code |= 0x0040;
    return code;
}

}  // namespace

TEST(Gillham, EveryAltitudeRoundTrips)
{
    for (int feet = -1200; feet <= 126700; feet += 100) {
        int decoded = 0;
        unsigned code = encodeAltitude(feet);
        ASSERT_TRUE(gillhamAltitude(code, &decoded)) << feet << " code " << std::hex << code;
        ASSERT_EQ(decoded, feet) << std::hex << code;
    }
}

TEST(Gillham, KnownCodesAndInvalidPatterns)
{
    int feet = 0;
    struct {
        unsigned code;
        int feet;
    } known[] = {
        {0x0040, -1200},  // C4 only: the lowest altitude
        {0x0060, -1100},  // C2 C4
        {0x0020, -1000},  // C2
        {0x0030, -900},   // C1 C2
        {0x0010, -800},   // C1
    };
    for (auto &k : known) {
        ASSERT_TRUE(gillhamAltitude(k.code, &feet)) << std::hex << k.code;
        EXPECT_EQ(feet, k.feet);
    }
    feet = 12345;
    EXPECT_FALSE(gillhamAltitude(0x0000, &feet));  // no C pulse
    EXPECT_FALSE(gillhamAltitude(0x0050, &feet));  // C1 C4: illegal 100 ft pattern
    EXPECT_FALSE(gillhamAltitude(0x0070, &feet));  // C1 C2 C4: illegal
    EXPECT_FALSE(gillhamAltitude(0x0041, &feet));  // D1 set
    EXPECT_EQ(feet, 12345);                        // untouched on failure
}

TEST(ModeSField, IdentityFieldMapsToHexLayout)
{
    // Field bits C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4 from bit 12 down.
    struct {
        unsigned field;
        unsigned hex;
    } cases[] = {
        {0x1000, 0x0010}, {0x0800, 0x1000}, {0x0400, 0x0020}, {0x0200, 0x2000}, {0x0100, 0x0040},
        {0x0080, 0x4000}, {0x0040, 0x0000}, {0x0020, 0x0100}, {0x0010, 0x0001}, {0x0008, 0x0200},
        {0x0004, 0x0002}, {0x0002, 0x0400}, {0x0001, 0x0004}, {0x1FFF, 0x7777},
    };
    for (auto &c : cases)
        EXPECT_EQ(modeSFieldToHexCode(c.field), c.hex) << std::hex << c.field;
}
