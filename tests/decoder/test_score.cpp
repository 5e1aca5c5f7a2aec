// Scores of the message scorer, one row per kind of message.
#include <functional>
#include <vector>

#include "decoder_fixture.h"
#include "decode.h"
#include "modes_builder.h"

namespace {

// Shared by the builders and the filter: a row marked known adds exactly this address, so a
// builder using another one would make its known rows fail.
const uint32_t kAddr = 0x4840D6;

// One row of the score table. The test builds the message, inverts the listed bits, and compares
// the score for equality, so a row also fails when the message is merely ranked one step higher or
// lower.
struct score_case {
    const char *name;
    std::function<void(unsigned char *)> build;
    std::vector<int> flips;  // bit positions to invert after building
    int nfix_crc;
    int fix_df;
    int enable_df24;
    bool known;  // kAddr is in the filter beforehand
    int expected;
};

void es17(unsigned char *m)
{
    modesBuildIdent(m, 17, 5, kAddr, 4, 0, "KLM1023");
}
void es18(unsigned char *m)
{
    modesBuildIdent(m, 18, 0, kAddr, 4, 0, "KLM1023");
}
// Differs from es18 only in the control field, 1 instead of 0, which marks an address that is not
// an ICAO one. Its row puts kAddr in the filter and still expects SR_DF18_UNKNOWN.
void es18anon(unsigned char *m)
{
    modesBuildIdent(m, 18, 1, kAddr, 4, 0, "KLM1023");
}
// Code 0 leaves the parity plain. The code sits in the low bits of the parity field, so inverting
// bit 55, the last one, turns code 0 into code 1, and the reply then scores as one with an
// interrogator code instead of as a damaged one.
void acq(unsigned char *m)
{
    modesBuildDF11(m, 5, kAddr, 0);
}
void iid(unsigned char *m)
{
    modesBuildDF11(m, 5, kAddr, 0x15);
}
// The 56-bit payload shared by the DF16, DF20 and DF21 builders.
const uint8_t kMB[7] = {0x20, 0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0};
void df0(unsigned char *m)
{
    modesBuildDF0(m, 0, 1, 7, 3, modesBuildAltitudeQ(38000), kAddr);
}
void df4(unsigned char *m)
{
    modesBuildDF4(m, 0, 0, 0, modesBuildAltitudeQ(38000), kAddr);
}
void df5(unsigned char *m)
{
    modesBuildDF5(m, 0, 0, 0, modesBuildIdentity(0x1200), kAddr);
}
void df16(unsigned char *m)
{
    modesBuildDF16(m, 0, 7, 3, modesBuildAltitudeQ(1000), kMB, kAddr);
}
// The address is not sent in clear but folded into the parity, so a bit error cannot be told from
// a different address. That is why the row with bit 50 inverted expects SR_UNRELIABLE_UNKNOWN
// although kAddr is known and two corrections are allowed.
void df20(unsigned char *m)
{
    modesBuildDF20(m, 0, 0, 0, modesBuildAltitudeQ(1000), kMB, kAddr);
}
void df21(unsigned char *m)
{
    modesBuildDF21(m, 0, 0, 0, modesBuildIdentity(0x7700), kMB, kAddr);
}
// Assembled by hand. The parity must be set last, since it covers the bytes written before it.
void df24(unsigned char *m)
{
    memset(m, 0, 14);
    m[0] = 0xC3;  // DF24, KE 0, ND 3
    m[5] = 0x42;
    modesBuildSetParity(m, 112, kAddr);
}
void zeros(unsigned char *m)
{
    memset(m, 0, 14);
}
void df19(unsigned char *m)
{
    modesBuildIdent(m, 19, 0, kAddr, 4, 0, "X");
}

class ScoreTable : public DecoderTest, public ::testing::WithParamInterface<score_case> {};

TEST_P(ScoreTable, ScoresAsExpected)
{
    const score_case &c = GetParam();
    Modes.nfix_crc = c.nfix_crc;
    Modes.fix_df = c.fix_df;
    Modes.enable_df24 = c.enable_df24;
    // Must come before scoring, because the known and unknown scores differ only by what the
    // filter holds.
    if (c.known)
        icaoFilterAdd(kAddr);
    unsigned char m[14];
    c.build(m);
    // Flips come after the parity is in place, so they act like reception errors. For es17 byte 0
    // is 0x8D; inverting bit 4 gives 0x85, which reads as DF16, and inverting bit 0 gives 0x0D,
    // which reads as DF1.
    for (int b : c.flips)
        modesBuildFlipBit(m, b);
    int score = scoreModesMessage(m);
    EXPECT_EQ(score, c.expected) << scoreName(score) << " for " << bytesToHex(m, 14);
}

// Bit positions: 0 = MSB of byte 0; 0..4 are the DF bits.
const score_case score_cases[] = {
    {"DF17_clean_unknown", es17, {}, 1, 0, 0, false, SR_DF17_UNKNOWN},
    {"DF17_clean_known", es17, {}, 1, 0, 0, true, SR_DF17_KNOWN},
    {"DF17_1bit_unknown", es17, {60}, 1, 0, 0, false, SR_DF17_1ERROR_UNKNOWN},
    {"DF17_1bit_known", es17, {100}, 1, 0, 0, true, SR_DF17_1ERROR_KNOWN},
    {"DF17_1bit_in_address_known", es17, {20}, 1, 0, 0, true, SR_DF17_1ERROR_KNOWN},
    {"DF17_1bit_nfix0", es17, {60}, 0, 0, 0, false, SR_UNCORRECTABLE},
    {"DF17_2bit_nfix1", es17, {40, 77}, 1, 0, 0, true, SR_UNCORRECTABLE},
    {"DF17_2bit_unknown", es17, {40, 77}, 2, 0, 0, false, SR_DF17_2ERROR_UNKNOWN},
    {"DF17_2bit_known", es17, {40, 77}, 2, 0, 0, true, SR_DF17_2ERROR_KNOWN},
    {"DF17_2bit_nfix5_capped", es17, {9, 111}, 5, 0, 0, true, SR_DF17_2ERROR_KNOWN},
    {"DF17_3bit", es17, {40, 77, 90}, 2, 0, 0, true, SR_UNCORRECTABLE},
    {"DF18_clean_unknown", es18, {}, 1, 0, 0, false, SR_DF18_UNKNOWN},
    {"DF18_clean_known", es18, {}, 1, 0, 0, true, SR_DF18_KNOWN},
    {"DF18_1bit_unknown", es18, {33}, 1, 0, 0, false, SR_DF18_1ERROR_UNKNOWN},
    {"DF18_1bit_known", es18, {33}, 1, 0, 0, true, SR_DF18_1ERROR_KNOWN},
    {"DF18_2bit_unknown", es18, {33, 34}, 2, 0, 0, false, SR_DF18_2ERROR_UNKNOWN},
    {"DF18_2bit_known", es18, {33, 34}, 2, 0, 0, true, SR_DF18_2ERROR_KNOWN},
    {"DF18_anonymous_is_never_known", es18anon, {}, 1, 0, 0, true, SR_DF18_UNKNOWN},
    // DF bits: 17 -> 16 (bit 4) is an AP format without fix_df.
    {"DF17_df_bit_no_fixdf", es17, {4}, 1, 0, 0, false, SR_UNRELIABLE_UNKNOWN},
    {"DF17_df_bit_fixdf", es17, {4}, 1, 1, 0, false, SR_DF17_1ERROR_UNKNOWN},
    {"DF17_to_DF1_fixdf", es17, {0}, 1, 1, 0, true, SR_DF17_1ERROR_KNOWN},
    {"DF17_to_DF1_no_fixdf", es17, {0}, 1, 0, 0, true, SR_UNKNOWN_DF},
    // 17 -> 9 is one bit from 11: read as a damaged all-call, which fails.
    {"DF17_two_df_bits_fixdf_nfix1", es17, {0, 1}, 1, 1, 0, true, SR_UNCORRECTABLE},
    {"DF17_two_df_bits_fixdf_nfix2", es17, {1, 4}, 2, 1, 0, true, SR_DF17_2ERROR_KNOWN},
    {"DF18_to_DF19_fixdf", es18, {4}, 1, 1, 0, false, SR_DF18_1ERROR_UNKNOWN},
    {"DF11_acq_unknown", acq, {}, 1, 0, 0, false, SR_DF11_ACQ_UNKNOWN},
    {"DF11_acq_known", acq, {}, 1, 0, 0, true, SR_DF11_ACQ_KNOWN},
    {"DF11_iid_unknown", iid, {}, 1, 0, 0, false, SR_DF11_IID_UNKNOWN},
    {"DF11_iid_known", iid, {}, 1, 0, 0, true, SR_DF11_IID_KNOWN},
    {"DF11_acq_1bit_unknown", acq, {30}, 1, 0, 0, false, SR_DF11_ACQ_1ERROR_UNKNOWN},
    {"DF11_acq_1bit_known", acq, {30}, 1, 0, 0, true, SR_DF11_ACQ_1ERROR_KNOWN},
    {"DF11_iid_1bit_unknown", iid, {6}, 1, 0, 0, false, SR_DF11_IID_1ERROR_UNKNOWN},
    {"DF11_iid_1bit_known", iid, {6}, 1, 0, 0, true, SR_DF11_IID_1ERROR_KNOWN},
    {"DF11_1bit_nfix0", acq, {30}, 0, 0, 0, true, SR_UNCORRECTABLE},
    {"DF11_2bit_never", acq, {10, 30}, 2, 0, 0, true, SR_UNCORRECTABLE},
    {"DF11_df_bit_no_fixdf", acq, {3}, 1, 0, 0, true, SR_UNKNOWN_DF},
    {"DF11_df_bit_fixdf", acq, {3}, 1, 1, 0, true, SR_DF11_ACQ_1ERROR_KNOWN},
    {"DF11_low_parity_bit_reads_as_iid", acq, {55}, 1, 0, 0, true, SR_DF11_IID_KNOWN},
    {"DF0_unknown", df0, {}, 1, 0, 0, false, SR_UNRELIABLE_UNKNOWN},
    {"DF0_known", df0, {}, 1, 0, 0, true, SR_UNRELIABLE_KNOWN},
    {"DF4_known", df4, {}, 1, 0, 0, true, SR_UNRELIABLE_KNOWN},
    {"DF5_known", df5, {}, 1, 0, 0, true, SR_UNRELIABLE_KNOWN},
    {"DF16_known", df16, {}, 1, 0, 0, true, SR_UNRELIABLE_KNOWN},
    {"DF20_unknown", df20, {}, 1, 0, 0, false, SR_UNRELIABLE_UNKNOWN},
    {"DF20_known", df20, {}, 1, 0, 0, true, SR_UNRELIABLE_KNOWN},
    {"DF21_known", df21, {}, 1, 0, 0, true, SR_UNRELIABLE_KNOWN},
    {"DF20_bit_error_is_another_address", df20, {50}, 2, 0, 0, true, SR_UNRELIABLE_UNKNOWN},
    {"DF24_enabled_known", df24, {}, 1, 0, 1, true, SR_UNRELIABLE_KNOWN},
    {"DF24_disabled", df24, {}, 1, 0, 0, true, SR_UNKNOWN_DF},
    {"all_zeros", zeros, {}, 2, 1, 1, false, SR_ALL_ZEROS},
    {"DF19_unknown_df", df19, {}, 1, 0, 0, false, SR_UNKNOWN_DF},
};

// The row name becomes the end of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scorer, ScoreTable, ::testing::ValuesIn(score_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Here fix_df comes before nfix_crc, the reverse of score_case; take care when copying rows
// between the tables.
struct len_case {
    int df, fix_df, nfix_crc, bits;
};

class LenTable : public DecoderTest, public ::testing::WithParamInterface<len_case> {};

// The length depends on the DF as received and on the repair settings, so both settings are
// written before the call.
TEST_P(LenTable, LengthFollowsDF)
{
    const len_case &c = GetParam();
    Modes.fix_df = c.fix_df;
    Modes.nfix_crc = c.nfix_crc;
    EXPECT_EQ(modesMessageLenByType(c.df), c.bits);
}

// With fix_df on, an unused DF takes the length of the format it can be repaired to within
// nfix_crc bits. DF 3 (00011) is one bit from 11 (01011), giving 56 bits with one correction, but
// two bits from 17 (10001), giving 112 with two. DF 1 is one bit from 17, yet stays at 56 when
// nfix_crc is 0.
const len_case len_cases[] = {
    {0, 0, 1, 56},   {4, 0, 1, 56},   {5, 0, 1, 56},   {11, 0, 1, 56},  {16, 0, 1, 112},
    {17, 0, 1, 112}, {18, 0, 1, 112}, {20, 0, 1, 112}, {21, 0, 1, 112}, {24, 0, 1, 112},
    {31, 0, 1, 112}, {1, 0, 1, 56},   {1, 1, 1, 112},  {2, 1, 1, 112},  {3, 1, 1, 56},
    {3, 1, 2, 112},  {1, 1, 0, 56},   {11, 1, 2, 56},  {9, 1, 1, 56},
};

INSTANTIATE_TEST_SUITE_P(Scorer, LenTable, ::testing::ValuesIn(len_cases));

// Scoring a repairable message must leave the caller's buffer damaged as it was and must not teach
// its address. The second score shows the same thing: had the first call added kAddr, it would
// come back as SR_DF17_1ERROR_KNOWN.
TEST_F(DecoderTest, ScoreDoesNotChangeTheMessageOrTheFilter)
{
    unsigned char m[14], copy[14];
    modesBuildIdent(m, 17, 5, kAddr, 4, 0, "KLM1023");
    modesBuildFlipBit(m, 50);
    memcpy(copy, m, 14);
    EXPECT_EQ(scoreModesMessage(m), SR_DF17_1ERROR_UNKNOWN);
    EXPECT_EQ(0, memcmp(m, copy, 14));
    EXPECT_EQ(icaoFilterTest(kAddr), 0);
    EXPECT_EQ(scoreModesMessage(m), SR_DF17_1ERROR_UNKNOWN);
}

TEST_F(DecoderTest, ScoreNamesSayWhatTheValueIs)
{
    EXPECT_STREQ(scoreName(SR_DF17_KNOWN), "SR_DF17_KNOWN");
    EXPECT_STREQ(scoreName(SR_ACCEPT_THRESHOLD), "SR_ACCEPT_THRESHOLD");
    EXPECT_STREQ(scoreName(SR_DF11_IID_1ERROR_UNKNOWN), "SR_DF11_IID_1ERROR_UNKNOWN");
    // Numbers that match no score, whether positive or negative, must still give a printable name,
    // since the score table prints scoreName of whatever it gets.
    EXPECT_STREQ(scoreName(28), "SR_INVALID");
    EXPECT_STREQ(scoreName(-1), "SR_INVALID");
}

}  // namespace
