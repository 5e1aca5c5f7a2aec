// Register decoders: the scoring rules, their bounds, and what a winner stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commb_test_util.h"

namespace {

// Tests the register decoders one at a time. The sections build 7-byte MB fields from byte lists,
// from the commbEncode helpers or from raw values placed bit by bit, wrap them in a record with
// commbMessage and pass them to scoreOf, which calls the decoder without and then with storing.
// Tables of named cases pin the score on both sides of a limit. The Store tests then read the
// record back for units, signs and validity flags, and a few fields also go through decodeCommB to
// show that their score wins. A score of 0 or less means the field is rejected.
std::string caseName(const char *name)
{
    return std::string(name);
}

// Runs decoder with store false, then (when positive) with store true on a
// copy, and checks that the two calls agree on the score.
int scoreOf(CommBDecoderFn decoder, const modesMessage &in)
{
    // Scoring runs on a copy so that comparing it with the input shows a write to any byte, even
    // in fields no test names. The inference needs this: a field claimed by two decoders must not
    // leave register data behind.
    modesMessage probe = in;
    int score = decoder(&probe, false);
    EXPECT_EQ(0, std::memcmp(&probe, &in, sizeof probe)) << "scoring call wrote into the record";
    // The storing call is made for rejected fields as well, which is what lets the check below
    // show that a score of 0 or less leaves the record alone.
    modesMessage stored = in;
    EXPECT_EQ(decoder(&stored, true), score);
    if (score <= 0) {
        EXPECT_EQ(0, std::memcmp(&stored, &in, sizeof stored)) << "rejecting decoder wrote";
    }
    // The caller's record stays as it was, so a test that wants the stored values has to call the
    // decoder again itself.
    return score;
}

// ---------------------------------------------------------------------------
// Fixed-pattern registers

struct PatternCase {
    // Becomes the last part of the test name through caseName, so it must be unique in its table
    // and hold only letters, digits and underscores. That is why decimals appear as in
    // rate2_03125.
    const char *name;
    // At most 7 bytes, the size of the array they are copied into; the bytes left out stay zero.
    std::vector<unsigned char> mb;
    // Expected scores of three decoders for the same field. No row has more than one nonzero
    // score, since the patterns exclude one another.
    int empty, bds10, bds30;
};

// The instances register as Fields/PatternScores, so the plain TEST further down can share the
// suite name without using this fixture.
class PatternScores : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternScores, Score)
{
    const PatternCase &c = GetParam();
    unsigned char mb[7] = {0};
    for (size_t i = 0; i < c.mb.size(); ++i)
        mb[i] = c.mb[i];
    modesMessage mm = commbMessage(mb);
    EXPECT_EQ(scoreOf(decodeEmptyResponse, mm), c.empty);
    EXPECT_EQ(scoreOf(decodeBDS10, mm), c.bds10);
    EXPECT_EQ(scoreOf(decodeBDS30, mm), c.bds30);
}

// The rows sit next to the edges of each pattern. 0x40, 0x50 and 0x60 count as empty only with a
// zero tail, and 0x70 does not count at all. For BDS 1,0 a second byte of 0x81 sets bits 9 and 16
// and is accepted, while 0x40 sets bit 10 and 0x04 sets bit 14, and both are rejected. BDS 3,0
// goes by the first byte: 0x30 followed by 0xFF bytes still scores 56.
INSTANTIATE_TEST_SUITE_P(
    Fields, PatternScores,
    ::testing::Values(PatternCase{"zero", {}, 56, 0, 0}, PatternCase{"t40", {0x40}, 56, 0, 0},
                      PatternCase{"t50", {0x50}, 56, 0, 0}, PatternCase{"t60", {0x60}, 56, 0, 0},
                      PatternCase{"t70", {0x70}, 0, 0, 0},
                      PatternCase{"t40_tail_bit", {0x40, 0, 0, 0, 0, 0, 0x01}, 0, 0, 0},
                      PatternCase{"t10", {0x10}, 0, 56, 0},
                      PatternCase{"t10_bit9_and_tail", {0x10, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 56, 0},
                      PatternCase{"t10_bit10", {0x10, 0x40}, 0, 0, 0}, PatternCase{"t10_bit14", {0x10, 0x04}, 0, 0, 0},
                      PatternCase{"t30", {0x30}, 0, 0, 56},
                      PatternCase{"t30_rest_set", {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, 56},
                      PatternCase{"t31", {0x31}, 0, 0, 0}),
    [](const auto &info) { return caseName(info.param.name); });

TEST(PatternScores, StoreOnlyFormat)
{
    modesMessage mm = commbMessage({0x10});
    modesMessage before = mm;
    EXPECT_EQ(decodeBDS10(&mm, true), 56);
    EXPECT_EQ(mm.commb_format, COMMB_DATALINK_CAPS);
    // With the format put back the record must match byte for byte, so BDS 1,0 stores nothing
    // besides it.
    mm.commb_format = before.commb_format;
    EXPECT_EQ(0, std::memcmp(&mm, &before, sizeof mm));

    mm = commbMessage({0x30});
    EXPECT_EQ(decodeBDS30(&mm, true), 56);
    EXPECT_EQ(mm.commb_format, COMMB_ACAS_RA);
    mm = commbMessage({0x50});
    EXPECT_EQ(decodeEmptyResponse(&mm, true), 56);
    EXPECT_EQ(mm.commb_format, COMMB_EMPTY_RESPONSE);
}

// ---------------------------------------------------------------------------
// BDS 1,7

struct Bds17Case {
    const char *name;
    // Bit numbers to set, counted from 1 at the top of the first byte to 56 at the bottom of the
    // last.
    std::vector<unsigned> bits;
    // The one expected score in these tables that can be negative: BDS 1,7 takes points off for
    // unlikely combinations.
    int score;
};

class Bds17Scores : public ::testing::TestWithParam<Bds17Case> {};

TEST_P(Bds17Scores, Score)
{
    unsigned char mb[7] = {0};
    for (unsigned b : GetParam().bits)
        commbPutBits(mb, b, b, 1);
    EXPECT_EQ(scoreOf(decodeBDS17, commbMessage(mb)), GetParam().score);
}

// Contributions add up: bits 1 to 6 give 5, bit 7 gives 3 and bits 9, 16 and 24 give 2, which
// makes the best score of 10. A part-filled group costs far more than it could earn: bits 1 to 4
// alone give -13 and bit 16 alone gives -7. Bits 10 to 12 and 20 to 22 cost 2 each, bits 13 and 14
// cost 1 each. A single bit at 25 or 56 brings the best pattern down to 0.
INSTANTIATE_TEST_SUITE_P(
    Bits, Bds17Scores,
    ::testing::Values(
        Bds17Case{"best", {1, 2, 3, 4, 5, 6, 7, 9, 16, 24}, 10}, Bds17Case{"zero", {}, 0},
        Bds17Case{"best_plus_bit25", {1, 2, 3, 4, 5, 6, 7, 9, 16, 24, 25}, 0},
        Bds17Case{"best_plus_bit56", {1, 2, 3, 4, 5, 6, 7, 9, 16, 24, 56}, 0}, Bds17Case{"ident_only", {7}, 3},
        Bds17Case{"bit10", {10}, -2}, Bds17Case{"bits10_12", {10, 11, 12}, -6}, Bds17Case{"bit13", {13}, -1},
        Bds17Case{"bits13_14", {13, 14}, -2}, Bds17Case{"bit20", {20}, -2}, Bds17Case{"bits20_22", {20, 21, 22}, -6},
        Bds17Case{"es_1to5", {1, 2, 3, 4, 5}, 4}, Bds17Case{"es_1to6", {1, 2, 3, 4, 5, 6}, 5},
        Bds17Case{"es_1to4", {1, 2, 3, 4}, -13}, Bds17Case{"es_1_only", {1}, -13}, Bds17Case{"es_3to5", {3, 4, 5}, 2},
        Bds17Case{"es_3to6", {3, 4, 5, 6}, 2}, Bds17Case{"es_2to5", {2, 3, 4, 5}, -13}, Bds17Case{"es_6", {6}, -13},
        Bds17Case{"es_3", {3}, -13}, Bds17Case{"ehs_16_24", {16, 24}, 1}, Bds17Case{"ehs_9_16_24", {9, 16, 24}, 2},
        Bds17Case{"ehs_16", {16}, -7}, Bds17Case{"ehs_24", {24}, -7}, Bds17Case{"ehs_9", {9}, -7},
        Bds17Case{"ignored_bits", {8, 15, 17, 18, 19, 23}, 0},
        Bds17Case{"ident_and_ignored", {7, 8, 15, 17, 18, 19, 23}, 3},
        Bds17Case{"first_byte_ff", {1, 2, 3, 4, 5, 6, 7, 8}, 8}, Bds17Case{"first_byte_30", {3, 4}, -13}),
    [](const auto &info) { return caseName(info.param.name); });

TEST(Bds17Scores, StoresFormatOnlyWhenPositive)
{
    modesMessage mm = commbMessageBits({1, 2, 3, 4, 5, 6, 7, 9, 16, 24});
    EXPECT_EQ(decodeBDS17(&mm, true), 10);
    EXPECT_EQ(mm.commb_format, COMMB_GICB_CAPS);
    // A score of 0 is not enough to store, so the format keeps the value of the zero-filled
    // record, which reads as COMMB_UNKNOWN.
    mm = commbMessageBits({});
    EXPECT_EQ(decodeBDS17(&mm, true), 0);
    EXPECT_EQ(mm.commb_format, COMMB_UNKNOWN);
}

// ---------------------------------------------------------------------------
// BDS 2,0

struct Bds20Case {
    const char *name;
    const char *chars;  // eight characters, '@' for code 0
    // 8 for the first byte plus 6 for each filled character, with a space counting as filled:
    // "ABC123  " gives 8 + 48 = 56 and "ABC123@@" gives 8 + 36 = 44.
    int score;
    const char *callsign;  // stored callsign, or nullptr for none
};

class Bds20Scores : public ::testing::TestWithParam<Bds20Case> {};

TEST_P(Bds20Scores, ScoreAndCallsign)
{
    const Bds20Case &c = GetParam();
    unsigned char mb[7];
    commbEncodeBDS20(mb, c.chars);
    modesMessage mm = commbMessage(mb);
    EXPECT_EQ(scoreOf(decodeBDS20, mm), c.score);
    // scoreOf worked on copies, so this call does the storing that the checks below read.
    EXPECT_EQ(decodeBDS20(&mm, true), c.score);
    // This holds for all_unfilled too, at 8 points: the register is recognised although no
    // callsign can be taken from it.
    EXPECT_EQ(mm.commb_format, COMMB_AIRCRAFT_IDENT);
    if (c.callsign) {
        EXPECT_TRUE(mm.callsign_valid);
        EXPECT_STREQ(mm.callsign, c.callsign);
    } else {
        // One unfilled position withholds the whole callsign. No shortened text is stored, so the
        // buffer keeps its zero fill.
        EXPECT_FALSE(mm.callsign_valid);
        EXPECT_EQ(mm.callsign[0], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(Callsigns, Bds20Scores,
                         ::testing::Values(Bds20Case{"abc123", "ABC123  ", 56, "ABC123  "},
                                           Bds20Case{"last_two_unfilled", "ABC123@@", 44, nullptr},
                                           Bds20Case{"first_unfilled", "@BC123  ", 50, nullptr},
                                           Bds20Case{"middle_unfilled", "ABC@23  ", 50, nullptr},
                                           Bds20Case{"all_unfilled", "@@@@@@@@", 8, nullptr},
                                           Bds20Case{"digits", "09876543", 56, "09876543"},
                                           Bds20Case{"letters_z", "ZZZZZZZZ", 56, "ZZZZZZZZ"}),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(Bds20Scores, UnassignedCodesMakeTheFieldInvalid)
{
    // Codes 27, 40 and 63 carry no character in the alphabet: a field holding
    // one is no identification (a random MB field usually holds one), while
    // code 0 is an unfilled position.
    for (unsigned code : {27u, 40u, 63u}) {
        unsigned char mb[7];
        commbEncodeBDS20(mb, "ABCDEFGH");
        // Bits 51 to 56 hold the eighth character. The first seven stay valid, so the code under
        // test alone decides the outcome.
        commbPutBits(mb, 51, 56, code);
        modesMessage mm = commbMessage(mb);
        EXPECT_EQ(scoreOf(decodeBDS20, mm), 0) << code;
        EXPECT_FALSE(mm.callsign_valid);
    }
    unsigned char mb[7];
    commbEncodeBDS20(mb, "ABCDEFGH");
    commbPutBits(mb, 51, 56, 0);
    // Code 0 in the same place costs only its own 6 points, 56 - 6 = 50, where an unassigned code
    // takes the whole score to 0.
    EXPECT_EQ(scoreOf(decodeBDS20, commbMessage(mb)), 50);
}

TEST(Bds20Scores, RandomFieldsNeverGiveACallsignOutsideTheAlphabet)
{
    // Differential check over random fields with the BDS 2,0 header: a stored
    // callsign holds only A-Z, 0-9 and space.
    uint64_t state = 12345;
    unsigned stored = 0;
    for (int n = 0; n < 20000; ++n) {
        unsigned char mb[7];
        // With the header byte fixed, the other 48 bits make eight random 6-bit codes. The
        // constant seed repeats the same fields on each run, so the count limits at the end cannot
        // fail by chance.
        mb[0] = 0x20;
        for (int i = 1; i < 7; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // The top byte is used because the low bits of a multiply-and-add generator modulo
            // 2^64 repeat after short cycles.
            mb[i] = (unsigned char)(state >> 56);
        }
        modesMessage mm = commbMessage(mb);
        decodeBDS20(&mm, true);
        if (!mm.callsign_valid)
            continue;
        ++stored;
        for (int i = 0; i < 8; ++i) {
            char c = mm.callsign[i];
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') << mm.callsign;
        }
    }
    // 37 of 64 codes are characters: about 1.3 % of random fields are stored.
    EXPECT_GT(stored, 100u);
    // All eight codes must be characters, so about 20000 * (37/64)^8 = 250 callsigns are expected,
    // with wide room on both sides.
    EXPECT_LT(stored, 600u);
}

TEST(Bds20Scores, WrongTypeCode)
{
    unsigned char mb[7];
    commbEncodeBDS20(mb, "ABC123  ");
    // The characters stay good, so only the first byte, 0x21 in place of 0x20, can cause the
    // rejection.
    mb[0] = 0x21;
    EXPECT_EQ(scoreOf(decodeBDS20, commbMessage(mb)), 0);
}

TEST(Bds20Scores, IncompleteIdentWinsWithoutCallsign)
{
    unsigned char mb[7];
    commbEncodeBDS20(mb, "ABC123@@");
    modesMessage mm = commbMessage(mb);
    decodeCommB(&mm);
    // 44 points are enough to win, so code that reads the record has to test callsign_valid and
    // cannot take this format as proof of a callsign.
    EXPECT_EQ(mm.commb_format, COMMB_AIRCRAFT_IDENT);
    EXPECT_FALSE(mm.callsign_valid);
}

// ---------------------------------------------------------------------------
// BDS 0,5

struct Bds05Case {
    const char *name;
    int df;
    unsigned typecode;
    unsigned ac12;
    unsigned t_bit;
    unsigned lat, lon;
    int ac_delta;  // added to the consistent 13-bit AC (or M bit forced: -1)
    int score;
};

class Bds05Scores : public ::testing::TestWithParam<Bds05Case> {};

TEST_P(Bds05Scores, Score)
{
    const Bds05Case &c = GetParam();
    unsigned char mb[7] = {0};
    commbPutBits(mb, 1, 5, c.typecode);
    commbPutBits(mb, 6, 8, 7);  // not examined
    commbPutBits(mb, 9, 20, c.ac12);
    commbPutBits(mb, 21, 21, c.t_bit);
    commbPutBits(mb, 22, 22, 1);  // not examined
    commbPutBits(mb, 23, 39, c.lat);
    commbPutBits(mb, 40, 56, c.lon);
    // Widens the altitude to the 13-bit form of the reply's AC field, leaving a gap at 0x40 for
    // the M bit: 0xC38 splits into 0xC00 and 0x38 and becomes 0x1800 | 0x38 = 0x1838. The decoder
    // accepts the field only if this agrees with the altitude in MB.
    unsigned ac13 = ((c.ac12 & 0xFC0) << 1) | (c.ac12 & 0x3F);
    // From 0x1838, a negative delta gives 0x1878 with M set, and a delta of 1 gives 0x1839, which
    // no longer matches the field. Both must be rejected.
    if (c.ac_delta < 0)
        ac13 |= 0x40;  // M bit
    else
        ac13 += (unsigned)c.ac_delta;
    modesMessage mm = commbMessage(mb, c.df, ac13);
    EXPECT_EQ(scoreOf(decodeBDS05, mm), c.score);
    // The result is all or nothing, 0 or 100. That puts a match above the 56 points the other
    // registers reach at best in these tables, so a position cannot end in a tie with one of them.
    if (c.score > 0) {
        EXPECT_EQ(decodeBDS05(&mm, true), 100);
        EXPECT_EQ(mm.commb_format, COMMB_AIRBORNE_POSITION);
    }
}

// Type codes 9 and 18 are the ends of the accepted range, 8 and 19 the first values outside it.
// The other rejected rows spoil one thing in the valid row: the DF, the M bit, the altitude match,
// the T bit, or a zero altitude, latitude or longitude.
INSTANTIATE_TEST_SUITE_P(Fields, Bds05Scores,
                         ::testing::Values(Bds05Case{"valid", 20, 11, 0xC38, 0, 0x1F00A, 0x0B0B0, 0, 100},
                                           Bds05Case{"typecode9", 20, 9, 0xC38, 0, 1, 1, 0, 100},
                                           Bds05Case{"typecode18", 20, 18, 0xC38, 0, 1, 1, 0, 100},
                                           Bds05Case{"typecode8", 20, 8, 0xC38, 0, 1, 1, 0, 0},
                                           Bds05Case{"typecode19", 20, 19, 0xC38, 0, 1, 1, 0, 0},
                                           Bds05Case{"df21", 21, 11, 0xC38, 0, 0x1F00A, 0x0B0B0, 0, 0},
                                           Bds05Case{"m_bit", 20, 11, 0xC38, 0, 0x1F00A, 0x0B0B0, -1, 0},
                                           Bds05Case{"ac_mismatch", 20, 11, 0xC38, 0, 0x1F00A, 0x0B0B0, 1, 0},
                                           Bds05Case{"t_bit", 20, 11, 0xC38, 1, 0x1F00A, 0x0B0B0, 0, 0},
                                           Bds05Case{"zero_altitude", 20, 11, 0, 0, 0x1F00A, 0x0B0B0, 0, 0},
                                           Bds05Case{"zero_lat", 20, 11, 0xC38, 0, 0, 0x0B0B0, 0, 0},
                                           Bds05Case{"zero_lon", 20, 11, 0xC38, 0, 0x1F00A, 0, 0, 0}),
                         [](const auto &info) { return caseName(info.param.name); });

// ---------------------------------------------------------------------------
// BDS 4,0

struct Bds40Case {
    const char *name;
    CommbBds40 v;
    int score;
};

CommbBds40 mcpOnly(int ft)
{
    CommbBds40 v;
    v.mcp_valid = true;
    // Altitudes are coded in 16 ft steps, so a target of 35000 ft arrives as 34992 or 35008; both
    // are 8 ft off and keep the full score. 2016 is 16 ft from a multiple of 100 and 34976 is 24
    // ft away, and each loses 4 points. Below 1000 ft or above 50000 ft the field is rejected.
    v.mcp_ft = ft;
    return v;
}

CommbBds40 mcpFms(int mcp, int fms)
{
    CommbBds40 v = mcpOnly(mcp);
    v.fms_valid = true;
    // Two equal targets keep the full 29 points. 2016 against 2000 costs 8, twice what 2016 costs
    // on its own, whichever of the two is the odd one.
    v.fms_ft = fms;
    return v;
}

CommbBds40 baroOnly(double mb)
{
    CommbBds40 v;
    v.qnh_valid = true;
    // The parameter is a pressure in millibars, not the 7-byte field that mb names elsewhere.
    // 900.0 and 1100.0 are both accepted, and one step of 0.1 beyond either is rejected.
    v.qnh_mb = mb;
    return v;
}

CommbBds40 allFive()
{
    // 2000 ft is a multiple of both 16 and 100, and 1013.2 mb is 800 + 2132 * 0.1, so the values
    // fit the coding steps and Bds40Store can compare them after decoding.
    CommbBds40 v = mcpFms(2000, 2000);
    v.qnh_valid = true;
    v.qnh_mb = 1013.2;
    v.mode_valid = true;
    v.modes = NAV_MODE_VNAV | NAV_MODE_APPROACH;
    v.source_valid = true;
    v.source_raw = 3;
    return v;
}

class Bds40Scores : public ::testing::TestWithParam<Bds40Case> {};

TEST_P(Bds40Scores, Score)
{
    unsigned char mb[7];
    commbEncodeBDS40(mb, GetParam().v);
    EXPECT_EQ(scoreOf(decodeBDS40, commbMessage(mb)), GetParam().score);
}

// A valid altitude or pressure counts 13, valid modes 4, a valid source 3 and a group with a clear
// status 1. One altitude gives 13 + 4 = 17, two give 13 + 13 + 3 = 29, and all five groups give 39
// + 4 + 3 = 46. With nothing valid the result is 0, not the 5 points that five clear groups would
// add up to.
INSTANTIATE_TEST_SUITE_P(
    Fields, Bds40Scores,
    ::testing::Values(Bds40Case{"mcp2000", mcpOnly(2000), 17}, Bds40Case{"mcp2016", mcpOnly(2016), 13},
                      Bds40Case{"mcp992", mcpOnly(992), 0}, Bds40Case{"mcp50016", mcpOnly(50016), 0},
                      Bds40Case{"mcp1008", mcpOnly(1008), 17}, Bds40Case{"mcp50000", mcpOnly(50000), 17},
                      Bds40Case{"mcp35008", mcpOnly(35008), 17}, Bds40Case{"mcp34992", mcpOnly(34992), 17},
                      Bds40Case{"mcp34976", mcpOnly(34976), 13}, Bds40Case{"mcp35136", mcpOnly(35136), 13},
                      Bds40Case{"mcp_fms_2000", mcpFms(2000, 2000), 29},
                      Bds40Case{"mcp2016_fms2000", mcpFms(2016, 2000), 21},
                      Bds40Case{"mcp2000_fms2016", mcpFms(2000, 2016), 21},
                      Bds40Case{"fms_only_3000",
                                [] {
                                    CommbBds40 v;
                                    v.fms_valid = true;
                                    v.fms_ft = 3000;
                                    return v;
                                }(),
                                17},
                      Bds40Case{"all_five", allFive(), 46}, Bds40Case{"baro899_9", baroOnly(899.9), 0},
                      Bds40Case{"baro900_0", baroOnly(900.0), 17}, Bds40Case{"baro1100_0", baroOnly(1100.0), 17},
                      Bds40Case{"baro1100_1", baroOnly(1100.1), 0},
                      Bds40Case{"mode_only",
                                [] {
                                    CommbBds40 v;
                                    // Modes alone are enough to be positive: 4 for them and 1 for
                                    // each of the four clear groups.
                                    v.mode_valid = true;
                                    return v;
                                }(),
                                8},
                      Bds40Case{"source_only",
                                [] {
                                    CommbBds40 v;
                                    v.source_valid = true;
                                    v.source_raw = 1;
                                    return v;
                                }(),
                                7},
                      Bds40Case{"nothing_valid", CommbBds40{}, 0}),
    [](const auto &info) { return caseName(info.param.name); });

struct Bds40RawCase {
    const char *name;
    unsigned first, last, value;  // written over the 2000 ft MCP-only field
    int score;
};

class Bds40Raw : public ::testing::TestWithParam<Bds40RawCase> {};

TEST_P(Bds40Raw, Score)
{
    unsigned char mb[7];
    // Starting from a consistent field worth 17 and overwriting a few bits makes a status and its
    // value disagree, one group at a time.
    commbEncodeBDS40(mb, mcpOnly(2000));
    commbPutBits(mb, GetParam().first, GetParam().last, GetParam().value);
    EXPECT_EQ(scoreOf(decodeBDS40, commbMessage(mb)), GetParam().score);
}

// A value under a clear status rejects the field, and so does a set altitude or pressure status
// with a zero value, or a set bit at 40, 47, 52 or 53. Modes and source differ: a set status with
// value 0 is a real answer there, so the score rises from 17 to 13 + 4 + 3 = 20 for modes and to
// 13 + 3 + 3 = 19 for the source.
INSTANTIATE_TEST_SUITE_P(
    Bits, Bds40Raw,
    ::testing::Values(
        Bds40RawCase{"mcp_valid_zero_value", 2, 13, 0, 0}, Bds40RawCase{"fms_clear_with_value", 15, 26, 125, 0},
        Bds40RawCase{"fms_set_zero_value", 14, 14, 1, 0}, Bds40RawCase{"baro_clear_with_value", 28, 39, 2132, 0},
        Bds40RawCase{"baro_set_zero_value", 27, 27, 1, 0}, Bds40RawCase{"reserved1_low", 47, 47, 1, 0},
        Bds40RawCase{"reserved1_high", 40, 40, 1, 0}, Bds40RawCase{"mode_clear_with_bits", 50, 50, 1, 0},
        Bds40RawCase{"reserved2", 52, 52, 1, 0}, Bds40RawCase{"reserved2_b53", 53, 53, 1, 0},
        Bds40RawCase{"source_clear_with_value", 56, 56, 1, 0}, Bds40RawCase{"mode_valid_no_bits", 48, 48, 1, 20},
        Bds40RawCase{"source_valid_zero", 54, 54, 1, 19}),
    [](const auto &info) { return caseName(info.param.name); });

TEST(Bds40Store, AllFields)
{
    unsigned char mb[7];
    commbEncodeBDS40(mb, allFive());
    modesMessage mm = commbMessage(mb);
    decodeCommB(&mm);
    // Stops the test if another format won, since the nav checks below would then say nothing
    // about BDS 4,0.
    ASSERT_EQ(mm.commb_format, COMMB_VERTICAL_INTENT);
    EXPECT_TRUE(mm.nav.mcp_altitude_valid);
    EXPECT_EQ(mm.nav.mcp_altitude, 2000);
    EXPECT_TRUE(mm.nav.fms_altitude_valid);
    EXPECT_EQ(mm.nav.fms_altitude, 2000);
    EXPECT_TRUE(mm.nav.qnh_valid);
    EXPECT_FLOAT_EQ(mm.nav.qnh, 1013.2f);
    // The line above allows a small rounding difference; this one fixes the arithmetic itself,
    // worked out in double and narrowed to float once.
    EXPECT_EQ(mm.nav.qnh, (float)(800.0 + 2132 * 0.1));
    EXPECT_TRUE(mm.nav.modes_valid);
    EXPECT_EQ(mm.nav.modes, NAV_MODE_VNAV | NAV_MODE_APPROACH);
    EXPECT_EQ(mm.nav.altitude_source, NAV_ALT_FMS);
    EXPECT_FALSE(mm.nav.heading_valid);
}

TEST(Bds40Store, EmptyModesReplaceEarlierOnes)
{
    unsigned char mb[7];
    CommbBds40 v = mcpOnly(2000);
    v.mode_valid = true;
    v.modes = 0;
    commbEncodeBDS40(mb, v);
    modesMessage mm = commbMessage(mb);
    // The preset modes must be replaced, not merged. If the decoder only added bits, an aircraft
    // that had switched its modes off would keep showing the old ones.
    mm.nav.modes = (nav_modes_t)(NAV_MODE_AUTOPILOT | NAV_MODE_ALT_HOLD);
    EXPECT_EQ(decodeBDS40(&mm, true), 20);
    EXPECT_TRUE(mm.nav.modes_valid);
    EXPECT_EQ(mm.nav.modes, 0);
}

TEST(Bds40Store, AltitudeSourceMapping)
{
    // Indexed by the 2-bit raw source. Raw 0 under a set status is a reported "unknown", which is
    // kept apart from the NAV_ALT_INVALID expected below for a clear status.
    const nav_altitude_source_t expected[4] = {NAV_ALT_UNKNOWN, NAV_ALT_AIRCRAFT, NAV_ALT_MCP, NAV_ALT_FMS};
    for (unsigned raw = 0; raw < 4; ++raw) {
        CommbBds40 v = mcpOnly(2000);
        v.source_valid = true;
        v.source_raw = raw;
        unsigned char mb[7];
        commbEncodeBDS40(mb, v);
        modesMessage mm = commbMessage(mb);
        EXPECT_EQ(decodeBDS40(&mm, true), 19);
        EXPECT_EQ(mm.nav.altitude_source, expected[raw]);
    }
    unsigned char mb[7];
    commbEncodeBDS40(mb, mcpOnly(2000));
    modesMessage mm = commbMessage(mb);
    // A clear source status must overwrite this preset, so that a source from earlier data is not
    // left standing beside the new altitude.
    mm.nav.altitude_source = NAV_ALT_MCP;
    EXPECT_EQ(decodeBDS40(&mm, true), 17);
    EXPECT_EQ(mm.nav.altitude_source, NAV_ALT_INVALID);
    EXPECT_FALSE(mm.nav.fms_altitude_valid);
    EXPECT_FALSE(mm.nav.qnh_valid);
    EXPECT_FALSE(mm.nav.modes_valid);
}

// ---------------------------------------------------------------------------
// BDS 5,0, raw fields with every status set

struct Bds50Raw {
    // A sign bit and nine value bits in two's complement, in steps of 45/256 degree. With the sign
    // set the value is roll - 512, so 512 - 40 means -40 steps or -7.03125 degrees.
    unsigned roll_sign = 0, roll = 0;
    // Steps of 90/512 degree. The sign bit amounts to adding 180 degrees: sign 1 with 256 is 180 +
    // 45 = 225.
    unsigned track_sign = 0, track = 100;
    // Steps of 2 kt, as for tas, so the defaults are 400 kt over the ground and 440 kt through the
    // air.
    unsigned gs = 200;
    // Steps of 1/32 degree per second, in two's complement like roll. The rate is absent by
    // default, and its sign and value must then be zero as well.
    unsigned rate_valid = 0, rate_sign = 0, rate = 0;
    unsigned tas = 220;
};

// Roll, track, ground speed and true airspeed get a set status here whatever the case says; only
// the turn rate has a status of its own in Bds50Raw. A test for one of the others being clear has
// to overwrite the bit afterwards.
void encode50(unsigned char mb[7], const Bds50Raw &r)
{
    std::memset(mb, 0, 7);
    commbPutBits(mb, 1, 1, 1);
    commbPutBits(mb, 2, 2, r.roll_sign);
    commbPutBits(mb, 3, 11, r.roll);
    commbPutBits(mb, 12, 12, 1);
    commbPutBits(mb, 13, 13, r.track_sign);
    commbPutBits(mb, 14, 23, r.track);
    commbPutBits(mb, 24, 24, 1);
    commbPutBits(mb, 25, 34, r.gs);
    commbPutBits(mb, 35, 35, r.rate_valid);
    commbPutBits(mb, 36, 36, r.rate_sign);
    commbPutBits(mb, 37, 45, r.rate);
    commbPutBits(mb, 46, 46, 1);
    commbPutBits(mb, 47, 56, r.tas);
}

// For a negative rate the caller passes 512 minus the steps: rate50(1, 512 - 64) is -64 / 32 =
// -2.0 degrees per second.
Bds50Raw rate50(unsigned sign, unsigned raw, unsigned tas = 220)
{
    Bds50Raw r;
    r.rate_valid = 1;
    r.rate_sign = sign;
    r.rate = raw;
    r.tas = tas;
    return r;
}

struct Bds50Case {
    const char *name;
    Bds50Raw raw;
    int score;
};

class Bds50Scores : public ::testing::TestWithParam<Bds50Case> {};

TEST_P(Bds50Scores, Score)
{
    unsigned char mb[7];
    encode50(mb, GetParam().raw);
    EXPECT_EQ(scoreOf(decodeBDS50, commbMessage(mb)), GetParam().score);
}

// The four required groups count their widths, 11 + 12 + 11 + 11 = 45. An absent turn rate adds 1,
// making 46, and a present one adds 11, making 56. With zero roll no turn is expected, so a rate
// beyond 2.0 degrees per second either way loses 6 points, and one beyond 10 rejects the field.
INSTANTIATE_TEST_SUITE_P(
    Fields, Bds50Scores,
    ::testing::Values(Bds50Case{"no_rate", Bds50Raw{}, 46}, Bds50Case{"rate2_0_tas440", rate50(0, 64, 220), 56},
                      Bds50Case{"rate2_0_tas50", rate50(0, 64, 25), 56},
                      Bds50Case{"rate2_0_tas700", rate50(0, 64, 350), 56}, Bds50Case{"rate2_03125", rate50(0, 65), 50},
                      Bds50Case{"rate_minus2_0", rate50(1, 512 - 64), 56},
                      Bds50Case{"rate_minus2_03125", rate50(1, 512 - 65), 50},
                      Bds50Case{"rate_plus10", rate50(0, 320), 50}, Bds50Case{"rate_plus10_03", rate50(0, 321), 0},
                      Bds50Case{"rate_minus10", rate50(1, 192), 50}, Bds50Case{"rate_minus10_03", rate50(1, 191), 0},
                      Bds50Case{"rate_invalid_sign",
                                [] {
                                    Bds50Raw r;
                                    // The sign bit alone under a clear status is enough for
                                    // rejection here. BDS 6,0 is more lenient with its rates, as
                                    // baro_clear_sign_set shows.
                                    r.rate_sign = 1;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"rate_invalid_value",
                                [] {
                                    Bds50Raw r;
                                    r.rate = 3;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"gs48",
                                [] {
                                    Bds50Raw r;
                                    // 24 * 2 = 48 kt, one step under the range. The accepted ends
                                    // are 25 and 350, or 50 and 700 kt, and true airspeed has the
                                    // same range below.
                                    r.gs = 24;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"gs50",
                                [] {
                                    Bds50Raw r;
                                    r.gs = 25;
                                    return r;
                                }(),
                                46},
                      Bds50Case{"gs700",
                                [] {
                                    Bds50Raw r;
                                    r.gs = 350;
                                    return r;
                                }(),
                                46},
                      Bds50Case{"gs702",
                                [] {
                                    Bds50Raw r;
                                    r.gs = 351;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"gs0",
                                [] {
                                    Bds50Raw r;
                                    r.gs = 0;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"tas0",
                                [] {
                                    Bds50Raw r;
                                    r.tas = 0;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"tas48",
                                [] {
                                    Bds50Raw r;
                                    r.tas = 24;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"tas50",
                                [] {
                                    Bds50Raw r;
                                    r.tas = 25;
                                    return r;
                                }(),
                                46},
                      Bds50Case{"tas700",
                                [] {
                                    Bds50Raw r;
                                    r.tas = 350;
                                    return r;
                                }(),
                                46},
                      Bds50Case{"tas702",
                                [] {
                                    Bds50Raw r;
                                    r.tas = 351;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"roll39_9",
                                [] {
                                    Bds50Raw r;
                                    // 227 * 45 / 256 = 39.90 degrees passes and 228 gives 40.08,
                                    // so the limit of 40 degrees lies between two neighbouring
                                    // steps.
                                    r.roll = 227;
                                    return r;
                                }(),
                                46},
                      Bds50Case{"roll40_08",
                                [] {
                                    Bds50Raw r;
                                    r.roll = 228;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"roll_minus39_9",
                                [] {
                                    Bds50Raw r;
                                    r.roll_sign = 1;
                                    // 285 - 512 = -227 steps, the mirror image of roll39_9; 284 is
                                    // one step further out and fails.
                                    r.roll = 285;
                                    return r;
                                }(),
                                46},
                      Bds50Case{"roll_minus40_08",
                                [] {
                                    Bds50Raw r;
                                    r.roll_sign = 1;
                                    r.roll = 284;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"roll_minus90",
                                [] {
                                    Bds50Raw r;
                                    // A sign bit with zero value bits is the lowest number, -512
                                    // steps or -90 degrees, and not a negative zero.
                                    r.roll_sign = 1;
                                    return r;
                                }(),
                                0},
                      Bds50Case{"track_any",
                                [] {
                                    Bds50Raw r;
                                    r.track_sign = 1;
                                    // The highest raw track, 180 + 1023 * 90 / 512 = 359.8
                                    // degrees, still scores 46: a direction has no limit to
                                    // exceed.
                                    r.track = 1023;
                                    return r;
                                }(),
                                46}),
    [](const auto &info) { return caseName(info.param.name); });

TEST(Bds50Scores, EachStatusRequired)
{
    for (unsigned bit : {1u, 12u, 24u, 46u}) {
        unsigned char mb[7];
        encode50(mb, Bds50Raw{});
        // Clearing bit 1 leaves a roll group of all zeros, which is consistent in itself, and the
        // field is still rejected. So these groups are required, unlike those of BDS 4,0, where a
        // clear group earns a point.
        commbPutBits(mb, bit, bit, 0);
        EXPECT_EQ(scoreOf(decodeBDS50, commbMessage(mb)), 0) << "status bit " << bit;
    }
}

TEST(Bds50Scores, TurnConsistency)
{
    // 25 degrees of roll at 250 kt: turn rate 68625 tan(25)/(5000 pi) = 2.04 deg/s.
    Bds50Raw r = rate50(0, 65, 125);
    r.roll = 142;  // 24.96 degrees
    unsigned char mb[7];
    encode50(mb, r);
    // The same rate lost 6 points with zero roll in rate2_03125. Here the bank explains it: 65 /
    // 32 = 2.03 is close to the expected 2.04.
    EXPECT_EQ(scoreOf(decodeBDS50, commbMessage(mb)), 56);
    r.rate_sign = 1;
    // Now -2.03 stands against an expected +2.04. The gap of about 4.07 is over the 2.0 allowed,
    // so the 6 points are lost again although the rate is no larger than before.
    r.rate = 512 - 65;  // turning the other way
    encode50(mb, r);
    EXPECT_EQ(scoreOf(decodeBDS50, commbMessage(mb)), 50);
}

TEST(Bds50Store, Fields)
{
    Bds50Raw r = rate50(1, 512 - 32, 230);  // -1.0 deg/s
    r.roll_sign = 1;
    r.roll = 512 - 40;  // -7.03125 deg
    r.track_sign = 1;
    r.track = 256;  // 180 + 45 deg
    r.gs = 225;     // 450 kt
    unsigned char mb[7];
    encode50(mb, r);
    modesMessage mm = commbMessage(mb);
    ASSERT_GT(decodeBDS50(&mm, true), 0);
    EXPECT_EQ(mm.commb_format, COMMB_TRACK_TURN);
    EXPECT_TRUE(mm.roll_valid);
    EXPECT_FLOAT_EQ(mm.roll, -7.03125f);
    EXPECT_TRUE(mm.heading_valid);
    EXPECT_EQ(mm.heading_type, HEADING_GROUND_TRACK);
    EXPECT_FLOAT_EQ(mm.heading, 225.0f);
    EXPECT_TRUE(mm.gs_valid);
    // The one decoded speed, 225 * 2 = 450 kt, goes to v0, v2 and selected alike, so a reader of
    // any of the three sees it.
    EXPECT_EQ(mm.gs.v0, 450.0f);
    EXPECT_EQ(mm.gs.v2, 450.0f);
    EXPECT_EQ(mm.gs.selected, 450.0f);
    EXPECT_TRUE(mm.tas_valid);
    EXPECT_EQ(mm.tas, 460u);
    EXPECT_TRUE(mm.track_rate_valid);
    EXPECT_FLOAT_EQ(mm.track_rate, -1.0f);

    encode50(mb, Bds50Raw{});
    // Starts from a fresh zero-filled record; otherwise the -1.0 stored above would still be there
    // and hide whether an absent rate is written.
    mm = commbMessage(mb);
    ASSERT_EQ(decodeBDS50(&mm, true), 46);
    EXPECT_FALSE(mm.track_rate_valid);
    EXPECT_EQ(mm.track_rate, 0.0f);
}

// ---------------------------------------------------------------------------
// BDS 6,0, raw fields with heading, IAS and Mach status set

struct Bds60Raw {
    // Coded like the track of BDS 5,0: steps of 90/512 degree, with the sign bit adding 180, so
    // sign 1 with 128 is 202.5 degrees.
    unsigned heading_sign = 0, heading = 300;
    // Steps of 1 kt, not the 2 kt of BDS 5,0; the accepted range is 50 to 700.
    unsigned ias = 250;
    // Steps of 2.048 / 512 = 0.004, so 150 is Mach 0.6 and the accepted range of 25 to 225 is Mach
    // 0.1 to 0.9.
    unsigned mach = 150;
    // Steps of 32 ft/min in two's complement. The status is set by default because a field with
    // neither vertical rate is rejected, as no_rate shows.
    unsigned baro_valid = 1, baro_sign = 0, baro = 0;
    unsigned inertial_valid = 0, inertial_sign = 0, inertial = 0;
};

// Heading, IAS and Mach get a set status here whatever the case says, while both vertical rates
// take theirs from it.
void encode60(unsigned char mb[7], const Bds60Raw &r)
{
    std::memset(mb, 0, 7);
    commbPutBits(mb, 1, 1, 1);
    commbPutBits(mb, 2, 2, r.heading_sign);
    commbPutBits(mb, 3, 12, r.heading);
    commbPutBits(mb, 13, 13, 1);
    commbPutBits(mb, 14, 23, r.ias);
    commbPutBits(mb, 24, 24, 1);
    commbPutBits(mb, 25, 34, r.mach);
    commbPutBits(mb, 35, 35, r.baro_valid);
    commbPutBits(mb, 36, 36, r.baro_sign);
    commbPutBits(mb, 37, 45, r.baro);
    commbPutBits(mb, 46, 46, r.inertial_valid);
    commbPutBits(mb, 47, 47, r.inertial_sign);
    commbPutBits(mb, 48, 56, r.inertial);
}

struct Bds60Case {
    const char *name;
    Bds60Raw raw;
    int score;
};

class Bds60Scores : public ::testing::TestWithParam<Bds60Case> {};

TEST_P(Bds60Scores, Score)
{
    unsigned char mb[7];
    encode60(mb, GetParam().raw);
    EXPECT_EQ(scoreOf(decodeBDS60, commbMessage(mb)), GetParam().score);
}

// Lets a table row state only what differs from the defaults: f edits a new Bds60Raw, so one row
// cannot affect another.
template <typename F> Bds60Raw with60(F f)
{
    Bds60Raw r;
    f(r);
    return r;
}

// Heading, IAS and Mach count 12 + 11 + 11 = 34. A valid rate adds 11 and a clear one 1, so one
// rate gives 46 and two give 56. Two rates more than 2000 ft/min apart lose 12 points, leaving 44.
// With neither rate present the field scores 0.
INSTANTIATE_TEST_SUITE_P(Fields, Bds60Scores,
                         ::testing::Values(Bds60Case{"baro_only", Bds60Raw{}, 46},
                                           Bds60Case{"mach24", with60([](Bds60Raw &r) { r.mach = 24; }), 0},
                                           Bds60Case{"mach25", with60([](Bds60Raw &r) { r.mach = 25; }), 46},
                                           Bds60Case{"mach225", with60([](Bds60Raw &r) { r.mach = 225; }), 46},
                                           Bds60Case{"mach226", with60([](Bds60Raw &r) { r.mach = 226; }), 0},
                                           Bds60Case{"mach0", with60([](Bds60Raw &r) { r.mach = 0; }), 0},
                                           Bds60Case{"ias0", with60([](Bds60Raw &r) { r.ias = 0; }), 0},
                                           Bds60Case{"ias49", with60([](Bds60Raw &r) { r.ias = 49; }), 0},
                                           Bds60Case{"ias50", with60([](Bds60Raw &r) { r.ias = 50; }), 46},
                                           Bds60Case{"ias700", with60([](Bds60Raw &r) { r.ias = 700; }), 46},
                                           Bds60Case{"ias701", with60([](Bds60Raw &r) { r.ias = 701; }), 0},
                                           Bds60Case{"baro5984", with60([](Bds60Raw &r) { r.baro = 187; }), 46},
                                           Bds60Case{"baro6016", with60([](Bds60Raw &r) { r.baro = 188; }), 0},
                                           Bds60Case{"baro_minus5984", with60([](Bds60Raw &r) {
                                                         r.baro_sign = 1;
                                                         // 325 - 512 = -187 steps of 32 make -5984 ft/min;
                                                         // 324 makes -6016, past the limit of 6000 that holds
                                                         // in both directions and for both rates.
                                                         r.baro = 325;
                                                     }),
                                                     46},
                                           Bds60Case{"baro_minus6016", with60([](Bds60Raw &r) {
                                                         r.baro_sign = 1;
                                                         r.baro = 324;
                                                     }),
                                                     0},
                                           Bds60Case{"inertial5984", with60([](Bds60Raw &r) {
                                                         r.baro_valid = 0;
                                                         r.inertial_valid = 1;
                                                         r.inertial = 187;
                                                     }),
                                                     46},
                                           Bds60Case{"inertial6016", with60([](Bds60Raw &r) {
                                                         r.baro_valid = 0;
                                                         r.inertial_valid = 1;
                                                         r.inertial = 188;
                                                     }),
                                                     0},
                                           Bds60Case{"inertial_minus5984", with60([](Bds60Raw &r) {
                                                         r.baro_valid = 0;
                                                         r.inertial_valid = 1;
                                                         r.inertial_sign = 1;
                                                         r.inertial = 325;
                                                     }),
                                                     46},
                                           Bds60Case{"inertial_minus6016", with60([](Bds60Raw &r) {
                                                         r.baro_valid = 0;
                                                         r.inertial_valid = 1;
                                                         r.inertial_sign = 1;
                                                         r.inertial = 324;
                                                     }),
                                                     0},
                                           Bds60Case{"diff1984", with60([](Bds60Raw &r) {
                                                         r.baro = 10;
                                                         r.inertial_valid = 1;
                                                         // 72 * 32 = 2304 against 10 * 32 = 320 differ by
                                                         // 1984 ft/min. One step more makes 2016 and costs
                                                         // the 12 points.
                                                         r.inertial = 72;
                                                     }),
                                                     56},
                                           Bds60Case{"diff2016", with60([](Bds60Raw &r) {
                                                         r.baro = 10;
                                                         r.inertial_valid = 1;
                                                         r.inertial = 73;
                                                     }),
                                                     44},
                                           Bds60Case{"diff1984_opposite_signs", with60([](Bds60Raw &r) {
                                                         r.baro_sign = 1;
                                                         // -31 steps against +31 are -992 and 992 ft/min, a
                                                         // signed difference of 1984. Comparing sizes alone
                                                         // would give 0 here and would miss the 2016 of the
                                                         // next row.
                                                         r.baro = 512 - 31;
                                                         r.inertial_valid = 1;
                                                         r.inertial = 31;
                                                     }),
                                                     56},
                                           Bds60Case{"diff2016_opposite_signs", with60([](Bds60Raw &r) {
                                                         r.baro_sign = 1;
                                                         r.baro = 512 - 31;
                                                         r.inertial_valid = 1;
                                                         r.inertial = 32;
                                                     }),
                                                     44},
                                           Bds60Case{"baro_clear_sign_set", with60([](Bds60Raw &r) {
                                                         r.baro_valid = 0;
                                                         // A lone sign bit under a clear status is ignored,
                                                         // so this scores 34 + 1 + 11 = 46. The next row
                                                         // shows that a value bit in the same place is not.
                                                         r.baro_sign = 1;
                                                         r.inertial_valid = 1;
                                                         r.inertial = 20;
                                                     }),
                                                     46},
                                           Bds60Case{"baro_clear_with_value", with60([](Bds60Raw &r) {
                                                         r.baro_valid = 0;
                                                         r.baro = 1;
                                                         r.inertial_valid = 1;
                                                     }),
                                                     0},
                                           Bds60Case{"inertial_clear_with_value",
                                                     with60([](Bds60Raw &r) { r.inertial = 1; }), 0},
                                           Bds60Case{"no_rate", with60([](Bds60Raw &r) { r.baro_valid = 0; }), 0},
                                           Bds60Case{"heading_any", with60([](Bds60Raw &r) {
                                                         r.heading_sign = 1;
                                                         r.heading = 1023;
                                                     }),
                                                     46}),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(Bds60Scores, EachStatusRequired)
{
    for (unsigned bit : {1u, 13u, 24u}) {
        unsigned char mb[7];
        encode60(mb, Bds60Raw{});
        // Heading, IAS and Mach are all required: the barometric rate is still present, yet the
        // field drops from 46 to 0.
        commbPutBits(mb, bit, bit, 0);
        EXPECT_EQ(scoreOf(decodeBDS60, commbMessage(mb)), 0) << "status bit " << bit;
    }
}

TEST(Bds60Store, Fields)
{
    Bds60Raw r;
    r.heading_sign = 1;
    r.heading = 128;  // 180 + 22.5
    r.ias = 280;
    r.mach = 100;  // 0.4
    r.baro_sign = 1;
    r.baro = 512 - 30;  // -960
    r.inertial_valid = 1;
    r.inertial_sign = 1;
    r.inertial = 512 - 31;  // -992
    unsigned char mb[7];
    encode60(mb, r);
    modesMessage mm = commbMessage(mb);
    // The two rates are 32 ft/min apart, so nothing is taken off: 34 + 11 + 11.
    ASSERT_EQ(decodeBDS60(&mm, true), 56);
    EXPECT_EQ(mm.commb_format, COMMB_HEADING_SPEED);
    EXPECT_TRUE(mm.heading_valid);
    EXPECT_EQ(mm.heading_type, HEADING_MAGNETIC);
    EXPECT_FLOAT_EQ(mm.heading, 202.5f);
    EXPECT_TRUE(mm.ias_valid);
    EXPECT_EQ(mm.ias, 280u);
    EXPECT_TRUE(mm.mach_valid);
    EXPECT_EQ(mm.mach, (double)(float)(100 * 2.048 / 512));
    EXPECT_TRUE(mm.baro_rate_valid);
    EXPECT_EQ(mm.baro_rate, -960);
    EXPECT_TRUE(mm.geom_rate_valid);
    // The inertial rate of the register is stored as geom_rate: -31 * 32 = -992.
    EXPECT_EQ(mm.geom_rate, -992);

    encode60(mb, Bds60Raw{});
    mm = commbMessage(mb);
    ASSERT_EQ(decodeBDS60(&mm, true), 46);
    EXPECT_TRUE(mm.baro_rate_valid);
    EXPECT_FALSE(mm.geom_rate_valid);
}

TEST(Bds60Store, MachIsTheWidenedFloat)
{
    Bds60Raw r;
    r.mach = 225;
    unsigned char mb[7];
    encode60(mb, r);
    modesMessage mm = commbMessage(mb);
    ASSERT_GT(decodeBDS60(&mm, true), 0);
    // 225 * 0.004 is 0.9, also the highest Mach accepted. It passes through a float on its way
    // into the double, which leaves about 0.89999998, so code that compares the stored value with
    // the double 0.9 finds them unequal.
    EXPECT_EQ(mm.mach, (double)0.9f);
    EXPECT_NE(mm.mach, 0.9);
}

// ---------------------------------------------------------------------------
// BDS 4,4

struct Bds44Case {
    const char *name;
    CommbBds44 v;
    int score;
};

// The counterpart of with60. The defaults that f starts from are a report with valid zero wind and
// zero temperature and no optional group.
template <typename F> CommbBds44 with44(F f)
{
    CommbBds44 v;
    f(v);
    return v;
}

// All groups are present and only the source varies, so a difference in score between two calls
// comes from the source alone.
CommbBds44 full44(unsigned source)
{
    CommbBds44 v;
    v.source = source;
    v.wind_kt = 45;
    v.wind_dir_deg = 270;
    v.sat_c = -42.5;
    v.asp_valid = true;
    v.asp_hpa = 500;
    v.turbulence_valid = true;
    v.turbulence = 2;
    v.humidity_valid = true;
    v.humidity_pct = 25;
    return v;
}

class Bds44Scores : public ::testing::TestWithParam<Bds44Case> {};

TEST_P(Bds44Scores, Score)
{
    unsigned char mb[7];
    commbEncodeBDS44(mb, GetParam().v);
    EXPECT_EQ(scoreOf(decodeBDS44, commbMessage(mb)), GetParam().score);
}

// The minimal report is worth 7. A nonzero wind speed adds 17, a nonzero temperature 9, pressure
// 11, turbulence 2 and humidity 6, which makes 52 for the full one. Source 3 cuts that to 1, and
// sources 0, 5 and 15 reject it. The rows also fix the ranges: wind up to 250 kt, temperature from
// -80 to 60 degrees and pressure from 25 to 1100 hPa. Wind and temperature must both be valid,
// however much else is present.
INSTANTIATE_TEST_SUITE_P(
    Fields, Bds44Scores,
    ::testing::Values(
        Bds44Case{"zero_wind_zero_temp_src2", with44([](CommbBds44 &v) { v.source = 2; }), 7},
        Bds44Case{"full_src1", full44(1), 52},
        Bds44Case{"full_src3", full44(3), 1},
        Bds44Case{"full_src4", full44(4), 52},
        Bds44Case{"src0", full44(0), 0},
        Bds44Case{"src5", full44(5), 0},
        Bds44Case{"src15", full44(15), 0},
        Bds44Case{"wind250", with44([](CommbBds44 &v) { v.wind_kt = 250; }), 24},
        Bds44Case{"wind251", with44([](CommbBds44 &v) { v.wind_kt = 251; }), 0},
        Bds44Case{"temp_minus80", with44([](CommbBds44 &v) { v.sat_c = -80; }), 16},
        Bds44Case{"temp_60", with44([](CommbBds44 &v) { v.sat_c = 60; }), 16},
        Bds44Case{"temp_minus80_25", with44([](CommbBds44 &v) { v.sat_c = -80.25; }), 0},
        Bds44Case{"temp_60_25", with44([](CommbBds44 &v) { v.sat_c = 60.25; }), 0},
        Bds44Case{"temp_minus128", with44([](CommbBds44 &v) { v.sat_c = -128; }), 0},
        Bds44Case{"pressure24", with44([](CommbBds44 &v) { v.asp_valid = true; v.asp_hpa = 24; }), 0},
        Bds44Case{"pressure25", with44([](CommbBds44 &v) { v.asp_valid = true; v.asp_hpa = 25; }), 18},
        Bds44Case{"pressure1100", with44([](CommbBds44 &v) { v.asp_valid = true; v.asp_hpa = 1100; }), 18},
        Bds44Case{"pressure1101", with44([](CommbBds44 &v) { v.asp_valid = true; v.asp_hpa = 1101; }), 0},
        Bds44Case{"turbulence_valid", with44([](CommbBds44 &v) { v.turbulence_valid = true; }), 9},
        Bds44Case{"humidity_valid", with44([](CommbBds44 &v) { v.humidity_valid = true; v.humidity_pct = 50; }), 13},
        Bds44Case{"wind_clear", with44([](CommbBds44 &v) { v.wind_valid = false; }), 0},
        Bds44Case{"temp_clear", with44([](CommbBds44 &v) { v.sat_valid = false; }), 0},
        Bds44Case{"full_wind_clear", [] { CommbBds44 v = full44(1); v.wind_valid = false; return v; }(), 0},
        Bds44Case{"full_temp_clear", [] { CommbBds44 v = full44(1); v.sat_valid = false; return v; }(), 0}),
    [](const auto &info) { return caseName(info.param.name); });

struct Bds44RawCase {
    const char *name;
    unsigned first, last, value;  // written over the minimal source-1 report
    int score;
};

class Bds44Raw : public ::testing::TestWithParam<Bds44RawCase> {};

TEST_P(Bds44Raw, Score)
{
    unsigned char mb[7];
    // The default report scores 7 as it stands, so a 0 below comes from the overwritten bits.
    commbEncodeBDS44(mb, CommbBds44{});
    commbPutBits(mb, GetParam().first, GetParam().last, GetParam().value);
    EXPECT_EQ(scoreOf(decodeBDS44, commbMessage(mb)), GetParam().score);
}

// An optional group with a value under a clear status rejects the report, and so does a pressure
// status with a zero value. A wind direction of 511 with zero speed changes nothing, so the score
// stays 7. Bit 25 is the temperature's sign: set alone it gives the lowest value of the field, far
// below -80.
INSTANTIATE_TEST_SUITE_P(Bits, Bds44Raw,
                         ::testing::Values(Bds44RawCase{"pressure_value_status_clear", 36, 46, 500, 0},
                                           Bds44RawCase{"turbulence_value_status_clear", 48, 49, 1, 0},
                                           Bds44RawCase{"humidity_value_status_clear", 51, 56, 1, 0},
                                           Bds44RawCase{"pressure_status_zero_value", 35, 35, 1, 0},
                                           Bds44RawCase{"wind_dir_any", 15, 23, 511, 7},
                                           Bds44RawCase{"temp_minus128_raw", 25, 25, 1, 0}),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(Bds44Store, MinimalReport)
{
    unsigned char mb[7];
    commbEncodeBDS44(mb, with44([](CommbBds44 &v) { v.source = 2; }));
    modesMessage mm = commbMessage(mb);
    ASSERT_EQ(decodeBDS44(&mm, true), 7);
    EXPECT_EQ(mm.commb_format, COMMB_MRAR);
    EXPECT_TRUE(mm.mrar_source_valid);
    EXPECT_EQ(mm.mrar_source, MRAR_SOURCE_GNSS);
    // Zero wind and zero temperature are readings here, not gaps. Only the valid flag tells them
    // apart from a value that was never stored.
    EXPECT_TRUE(mm.wind_valid);
    EXPECT_EQ(mm.wind_speed, 0.0f);
    EXPECT_TRUE(mm.temperature_valid);
    EXPECT_EQ(mm.temperature, 0.0f);
    EXPECT_FALSE(mm.pressure_valid);
    EXPECT_FALSE(mm.turbulence_valid);
    EXPECT_FALSE(mm.humidity_valid);
}

TEST(Bds44Store, FullReport)
{
    unsigned char mb[7];
    commbEncodeBDS44(mb, full44(1));
    modesMessage mm = commbMessage(mb);
    decodeCommB(&mm);
    ASSERT_EQ(mm.commb_format, COMMB_MRAR);
    EXPECT_EQ(mm.mrar_source, MRAR_SOURCE_INS);
    EXPECT_EQ(mm.wind_speed, 45.0f);
    EXPECT_EQ(mm.wind_dir, 270.0f);
    EXPECT_EQ(mm.temperature, -42.5f);
    EXPECT_TRUE(mm.pressure_valid);
    EXPECT_EQ(mm.pressure, 500.0f);
    EXPECT_TRUE(mm.turbulence_valid);
    // Raw level 2 is stored as a hazard severity, not as the bare number.
    EXPECT_EQ(mm.turbulence, HAZARD_MODERATE);
    EXPECT_TRUE(mm.humidity_valid);
    EXPECT_EQ(mm.humidity, 25.0f);
}

TEST(Bds44Store, SourceThreeWinsOnlyAlone)
{
    unsigned char mb[7];
    commbEncodeBDS44(mb, full44(3));
    modesMessage mm = commbMessage(mb);
    decodeCommB(&mm);
    // With source 3 this report scores 1 where source 1 gives 52, so a better score from another
    // decoder would beat it. None does for these bytes, and 1 point is still enough to win.
    EXPECT_EQ(mm.commb_format, COMMB_MRAR);
    EXPECT_EQ(mm.mrar_source, MRAR_SOURCE_DMEDME);
}

}  // namespace
