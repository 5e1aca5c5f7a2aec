// decodeCommB: which format a field ends in, and what the inference writes.
#include <gtest/gtest.h>

#include <vector>

#include "commb_test_util.h"
#include "mode_s.h"

namespace {

// Checks decodeCommB as a whole: it is given complete reply records, and the tests look at the
// commb_format it settles on and at which bytes it changes. Several tests first score the same
// field with single entries of bdsparse_decoders, passing false to ask for a score alone, to show
// why the inference ends as it does. The parameterized cases pair a field and its DR, UM and
// correctedbits values with one expected format. The last test covers ais_charset on its own.
struct InferCase {
    const char *name;
    std::vector<unsigned char> mb;
    unsigned dr, um;
    int correctedbits;
    commb_format_t expected;
};

class CommbInfer : public ::testing::TestWithParam<InferCase> {};

TEST_P(CommbInfer, EndsInExpectedFormat)
{
    const InferCase &c = GetParam();
    unsigned char mb[7] = {0};
    // A case lists just its leading bytes and the rest stay zero, so {0x40} stands for 40 00 00 00
    // 00 00 00 and {} for an all-zero field.
    for (size_t i = 0; i < c.mb.size() && i < 7; ++i)
        mb[i] = c.mb[i];
    modesMessage mm = commbMessage(mb);
    mm.DR = c.dr;
    mm.UM = c.um;
    mm.correctedbits = c.correctedbits;
    decodeCommB(&mm);
    EXPECT_EQ(mm.commb_format, c.expected);
}

// The all-zero field is an empty response when DR, UM and correctedbits are all 0; setting one of
// them is enough for COMMB_NOT_DECODED. 0x01 sets just bit 8 and 0x04 just bit 6, which BDS 1,7
// scores 0 and -13, so both end as COMMB_UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Fields, CommbInfer,
    ::testing::Values(InferCase{"all_zero", {}, 0, 0, 0, COMMB_EMPTY_RESPONSE},
                      InferCase{"all_zero_corrected", {}, 0, 0, 1, COMMB_NOT_DECODED},
                      InferCase{"all_zero_corrected2", {}, 0, 0, 2, COMMB_NOT_DECODED},
                      InferCase{"all_zero_dr", {}, 1, 0, 0, COMMB_NOT_DECODED},
                      InferCase{"all_zero_um", {}, 0, 1, 0, COMMB_NOT_DECODED},
                      InferCase{"empty_40", {0x40}, 0, 0, 0, COMMB_EMPTY_RESPONSE},
                      InferCase{"empty_50", {0x50}, 0, 0, 0, COMMB_EMPTY_RESPONSE},
                      InferCase{"empty_60", {0x60}, 0, 0, 0, COMMB_EMPTY_RESPONSE},
                      InferCase{"datalink_10", {0x10}, 0, 0, 0, COMMB_DATALINK_CAPS},
                      InferCase{"acas_30", {0x30}, 0, 0, 0, COMMB_ACAS_RA},
                      InferCase{"acas_30_corrected", {0x30}, 0, 0, 1, COMMB_NOT_DECODED},
                      InferCase{
                          "ambiguous_50_60", {0x88, 0x9C, 0x73, 0x27, 0xA0, 0xB4, 0x4A}, 0, 0, 0, COMMB_AMBIGUOUS},
                      InferCase{"unknown_01", {0x01}, 0, 0, 0, COMMB_UNKNOWN},
                      InferCase{"unknown_negative_only", {0x04}, 0, 0, 0, COMMB_UNKNOWN},
                      InferCase{"gicb_ff", {0xFF}, 0, 0, 0, COMMB_GICB_CAPS}),
    [](const ::testing::TestParamInfo<InferCase> &info) { return std::string(info.param.name); });

TEST(CommbInfer, AllZeroClaimedOnlyByEmptyResponse)
{
    modesMessage mm = commbMessage({});
    for (unsigned i = 0; i < BDSPARSE_DECODER_COUNT; ++i) {
        int score = bdsparse_decoders[i](&mm, false);
        if (i == DEC_EMPTY)
            EXPECT_EQ(score, 56);
        else
            EXPECT_LE(score, 0) << "decoder " << i;
    }
}

TEST(CommbInfer, NotDecodedLeavesEverythingElseUntouched)
{
    // A field that would win as BDS 2,0 is not looked at when DR is set.
    unsigned char mb[7];
    commbEncodeBDS20(mb, "ABC123  ");
    modesMessage mm = commbMessage(mb);
    mm.DR = 3;
    modesMessage before = mm;
    decodeCommB(&mm);
    EXPECT_EQ(mm.commb_format, COMMB_NOT_DECODED);
    // Putting back the one field that may change lets the byte comparison cover the rest of the
    // record, so a stray write to a field not named here fails too.
    mm.commb_format = before.commb_format;
    EXPECT_EQ(0, std::memcmp(&mm, &before, sizeof mm));
}

TEST(CommbInfer, AcasField30BeatsNegativeGicbScore)
{
    modesMessage mm = commbMessage({0x30});
    EXPECT_EQ(bdsparse_decoders[DEC_BDS30](&mm, false), 56);
    // 0x30 sets bits 3 and 4, a part-filled group for BDS 1,7, which costs it 13 points.
    EXPECT_LT(bdsparse_decoders[DEC_BDS17](&mm, false), 0);
}

TEST(CommbInfer, AmbiguousFieldWritesNoRegisterFields)
{
    // Read as BDS 5,0 the bytes give 158 * 2 = 316 kt ground speed and 74 * 2 = 148 kt true
    // airspeed. Read as BDS 6,0 they give 569 kt IAS, Mach 0.632 and rates of 704 and 2368 ft/min.
    // Both readings keep within their limits, and the tie is reported, not settled by table order.
    modesMessage mm = commbMessage({0x88, 0x9C, 0x73, 0x27, 0xA0, 0xB4, 0x4A});
    EXPECT_EQ(bdsparse_decoders[DEC_BDS50](&mm, false), 56);
    EXPECT_EQ(bdsparse_decoders[DEC_BDS60](&mm, false), 56);
    modesMessage before = mm;
    decodeCommB(&mm);
    EXPECT_EQ(mm.commb_format, COMMB_AMBIGUOUS);
    EXPECT_FALSE(mm.heading_valid);
    EXPECT_FALSE(mm.roll_valid);
    EXPECT_FALSE(mm.gs_valid);
    EXPECT_FALSE(mm.tas_valid);
    EXPECT_FALSE(mm.ias_valid);
    EXPECT_FALSE(mm.mach_valid);
    mm.commb_format = before.commb_format;
    EXPECT_EQ(0, std::memcmp(&mm, &before, sizeof mm));
}

TEST(CommbInfer, GicbFFScoresEight)
{
    modesMessage mm = commbMessage({0xFF});
    // Bits 1 to 6 earn 5 and bit 7 earns 3, while bit 8 is ignored.
    EXPECT_EQ(bdsparse_decoders[DEC_BDS17](&mm, false), 8);
    for (unsigned i = 0; i < BDSPARSE_DECODER_COUNT; ++i) {
        if (i != DEC_BDS17) {
            EXPECT_LE(bdsparse_decoders[i](&mm, false), 0) << "decoder " << i;
        }
    }
}

TEST(CommbInfer, AirbornePositionOutranksEverything)
{
    // Type code 11, 12-bit altitude 0x3A5, CPR latitude and longitude nonzero.
    unsigned char mb[7] = {0};
    commbPutBits(mb, 1, 5, 11);
    commbPutBits(mb, 9, 20, 0x3A5);
    commbPutBits(mb, 23, 39, 0x12345);
    commbPutBits(mb, 40, 56, 0x0ABCD);
    // The 13-bit AC code has an extra bit, M, at 0x40, so the upper six altitude bits move up over
    // it: 0x3A5 splits into 0x380 and 0x25 and becomes 0x700 | 0x25 = 0x725 with M clear.
    unsigned ac13 = ((0x3A5 & 0xFC0) << 1) | (0x3A5 & 0x3F);
    modesMessage mm = commbMessage(mb, 20, ac13);
    decodeCommB(&mm);
    EXPECT_EQ(mm.commb_format, COMMB_AIRBORNE_POSITION);
    // The record still carries the first result, so the second call must replace commb_format for
    // this check to pass.
    mm.msgtype = 21;
    decodeCommB(&mm);
    EXPECT_NE(mm.commb_format, COMMB_AIRBORNE_POSITION);
}

TEST(CommbInfer, TableOrder)
{
    // The DEC_ constants index this table by position, so a new order here needs the same order in
    // CommbDecoderIndex.
    const CommBDecoderFn expected[BDSPARSE_DECODER_COUNT] = {decodeEmptyResponse, decodeBDS10, decodeBDS20, decodeBDS30,
                                                             decodeBDS17,         decodeBDS40, decodeBDS50, decodeBDS60,
                                                             decodeBDS44,         decodeBDS05};
    for (unsigned i = 0; i < BDSPARSE_DECODER_COUNT; ++i)
        EXPECT_EQ(bdsparse_decoders[i], expected[i]) << "entry " << i;
}

TEST(CommbInfer, WinnerStoresOverPresetFlagsWithoutClearingAny)
{
    // Every flag set beforehand: the winner adds its own and clears none.
    unsigned char mb[7];
    commbEncodeBDS20(mb, "KLM1234 ");
    modesMessage mm = commbMessage(mb);
    // The fill sets all flags at once but also ruins the inputs, so MB, the DF, DR, UM and
    // correctedbits are put back after it. Left nonzero, the last three would stop the decoding.
    std::memset(&mm, 0xFF, sizeof mm);
    std::memcpy(mm.MB, mb, 7);
    mm.msgtype = 20;
    mm.DR = mm.UM = 0;
    mm.correctedbits = 0;
    decodeCommB(&mm);
    EXPECT_EQ(mm.commb_format, COMMB_AIRCRAFT_IDENT);
    // The buffer was full of 0xFF, so this passes only if the decoder writes the terminating zero
    // as well.
    EXPECT_STREQ(mm.callsign, "KLM1234 ");
    EXPECT_TRUE(mm.track_rate_valid && mm.heading_valid && mm.roll_valid && mm.gs_valid && mm.ias_valid &&
                mm.tas_valid && mm.mach_valid && mm.baro_rate_valid && mm.geom_rate_valid && mm.callsign_valid);
    EXPECT_TRUE(mm.nav.heading_valid && mm.nav.fms_altitude_valid && mm.nav.mcp_altitude_valid && mm.nav.qnh_valid &&
                mm.nav.modes_valid);
    EXPECT_TRUE(mm.mrar_source_valid && mm.wind_valid && mm.temperature_valid && mm.pressure_valid &&
                mm.turbulence_valid && mm.humidity_valid);
}

TEST(AisCharset, RendersIdentificationAlphabet)
{
    for (unsigned code = 0; code < 64; ++code) {
        char c = ais_charset[code];
        if (code >= 1 && code <= 26)
            EXPECT_EQ(c, (char)('A' + code - 1)) << code;
        else if (code == 32)
            EXPECT_EQ(c, ' ');
        else if (code >= 48 && code <= 57)
            EXPECT_EQ(c, (char)('0' + code - 48)) << code;
        else if (code == 0)
            EXPECT_EQ(c, '@');
        else
            EXPECT_EQ(c, '#') << code;  // unassigned: invalid in a callsign
    }
    // The 64 six-bit codes fill indexes 0 to 63, and the table ends like a C string.
    EXPECT_EQ(ais_charset[64], '\0');
}

}  // namespace
