// Round trips through the test-only encoder: random, in-range, mutually
// consistent register content must be classified as its register and decode
// back to the encoded values; random fields must end in one of the thirteen
// formats and never let a losing decoder write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "commb_test_util.h"

namespace {

// Rounds for each register test. The tie limits of the BDS 5,0 and 6,0 tests scale with it:
// kRounds / 10 allows fewer than 2000 ambiguous rounds.
constexpr int kRounds = 20000;
constexpr double kPi = 3.14159265358979323846;

// Each test builds its own generator from a fixed seed, so a reported round number comes up again
// on a rerun. The engine's sequence is fixed by the C++ standard but the distributions' is not, so
// another standard library may draw other values. Adding, removing or reordering a draw changes
// all the later ones.
struct Rng {
    std::mt19937 gen;
    explicit Rng(unsigned seed) : gen(seed) {}
    // Both ends are included, unlike real(), which excludes hi.
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
    bool coin() { return integer(0, 1) == 1; }
};

modesMessage decoded(const unsigned char mb[7])
{
    modesMessage mm = commbMessage(mb);
    decodeCommB(&mm);
    return mm;
}

// BDS 5,0 and 6,0 share status-bit positions, so some genuine fields of one
// also pass every test of the other with the same score: the inference then
// reports COMMB_AMBIGUOUS instead of guessing. classify() returns the record
// as the register's own decoder stores it, checks that decodeCommB chose
// either that register or (on an exact tie of best scores) ambiguity, and
// counts the ties.
modesMessage classify(const unsigned char mb[7], CommBDecoderFn own, commb_format_t format, int *ties)
{
    modesMessage mm = decoded(mb);
    modesMessage probe = commbMessage(mb);
    // Passing false asks for the score alone. That lets the one probe record serve all the
    // decoders in turn.
    int own_score = own(&probe, false);
    EXPECT_GT(own_score, 0);
    // Starting at 0 means decoders that reject the field do not count as rivals. As own_score must
    // be above 0, a tie can only come from a decoder that really accepts the field.
    int best_other = 0;
    for (unsigned i = 0; i < BDSPARSE_DECODER_COUNT; ++i)
        if (bdsparse_decoders[i] != own)
            best_other = std::max(best_other, bdsparse_decoders[i](&probe, false));
    if (mm.commb_format == COMMB_AMBIGUOUS) {
        EXPECT_EQ(best_other, own_score);
        ++*ties;
    } else {
        EXPECT_EQ(mm.commb_format, format);
        EXPECT_LT(best_other, own_score);
    }
    // On a tie decodeCommB stores no fields, so mm may hold nothing to compare. Calling the
    // register's own decoder on a fresh record gives the caller decoded values in both cases, and
    // storing must return the same score as scoring.
    modesMessage stored = commbMessage(mb);
    EXPECT_EQ(own(&stored, true), own_score);
    return stored;
}

TEST(CommbRoundTrip, BDS20)
{
    // 26 letters, 10 digits and the space make 37 characters, so indexes 0 to 36 reach each of
    // them but not the terminator.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    Rng rng(20);
    for (int n = 0; n < kRounds; ++n) {
        char cs[9];
        for (int i = 0; i < 8; ++i)
            cs[i] = alphabet[rng.integer(0, 36)];
        cs[8] = '\0';
        unsigned char mb[7];
        commbEncodeBDS20(mb, cs);
        modesMessage mm = decoded(mb);
        ASSERT_EQ(mm.commb_format, COMMB_AIRCRAFT_IDENT) << cs;
        ASSERT_TRUE(mm.callsign_valid);
        ASSERT_STREQ(mm.callsign, cs);
    }
}

TEST(CommbRoundTrip, BDS40)
{
    Rng rng(40);
    for (int n = 0; n < kRounds; ++n) {
        CommbBds40 v;
        // A selected altitude is a multiple of 100 ft; MCP and FMS agree.
        int alt = rng.integer(10, 500) * 100;
        v.mcp_valid = rng.coin();
        // Rounds to the nearest multiple of 16 ft so that the decoded altitude can be compared
        // exactly. For 35000 ft, 35000 / 16 = 2187.5 rounds to 2188, which gives 35008 ft.
        v.mcp_ft = (int)std::lround(alt / 16.0) * 16;
        v.fms_valid = rng.coin();
        v.fms_ft = v.mcp_ft;
        v.qnh_valid = rng.coin();
        // Gives 950.0 to 1050.0 mb in steps of 0.1.
        v.qnh_mb = 800.0 + rng.integer(1500, 2500) * 0.1;
        v.mode_valid = rng.coin();
        v.modes = (unsigned)rng.integer(0, 7) << 1;  // VNAV, ALT_HOLD, APPROACH
        v.source_valid = rng.coin();
        v.source_raw = (unsigned)rng.integer(0, 3);
        // Guarantees at least one of the three value fields, since mode and source bits alone
        // carry no altitude or pressure. Setting the flag is enough because mcp_ft is filled in
        // whether or not it is valid.
        if (!v.mcp_valid && !v.fms_valid && !v.qnh_valid)
            v.mcp_valid = true;
        unsigned char mb[7];
        commbEncodeBDS40(mb, v);
        modesMessage mm = decoded(mb);
        ASSERT_EQ(mm.commb_format, COMMB_VERTICAL_INTENT)
            << "round " << n << " mcp " << v.mcp_valid << "/" << v.mcp_ft << " fms " << v.fms_valid << "/" << v.fms_ft
            << " qnh " << v.qnh_valid << " mode " << v.mode_valid << " src " << v.source_valid;
        EXPECT_EQ(mm.nav.mcp_altitude_valid, v.mcp_valid);
        if (v.mcp_valid) {
            EXPECT_EQ(mm.nav.mcp_altitude, v.mcp_ft);
        }
        EXPECT_EQ(mm.nav.fms_altitude_valid, v.fms_valid);
        if (v.fms_valid) {
            EXPECT_EQ(mm.nav.fms_altitude, v.fms_ft);
        }
        EXPECT_EQ(mm.nav.qnh_valid, v.qnh_valid);
        if (v.qnh_valid) {
            EXPECT_NEAR(mm.nav.qnh, v.qnh_mb, 0.1);
        }
        EXPECT_EQ(mm.nav.modes_valid, v.mode_valid);
        if (v.mode_valid) {
            EXPECT_EQ((unsigned)mm.nav.modes, v.modes);
        }
        // Relies on the four source enumerators being consecutive from NAV_ALT_UNKNOWN. A valid
        // raw 0 must decode to NAV_ALT_UNKNOWN, while a clear status bit must give
        // NAV_ALT_INVALID.
        EXPECT_EQ(mm.nav.altitude_source,
                  v.source_valid ? (nav_altitude_source_t)(NAV_ALT_UNKNOWN + v.source_raw) : NAV_ALT_INVALID);
    }
}

TEST(CommbRoundTrip, BDS50)
{
    Rng rng(50);
    int ties = 0;
    for (int n = 0; n < kRounds; ++n) {
        CommbBds50 v;
        v.roll_deg = rng.real(-35, 35);
        v.track_deg = rng.real(0, 359.8);
        v.gs_kt = (unsigned)rng.integer(60, 650);
        v.tas_kt = (unsigned)rng.integer(100, 650);
        v.track_rate_valid = rng.coin();
        // Coordinated turn: the track rate that the roll and airspeed give.
        double rate = 68625.0 * std::tan(v.roll_deg * kPi / 180.0) / (v.tas_kt * 20.0 * kPi);
        // Noise of up to half a degree per second keeps the rate near the roll without matching it
        // exactly. At 30 degrees and 400 kt the formula gives about 1.58 degrees per second. The
        // steepest case here, 35 degrees at 100 kt, gives about 7.65, so the 9.9 bound matters
        // only if the ranges above are widened.
        v.track_rate_dps = std::fmax(-9.9, std::fmin(9.9, rate + rng.real(-0.5, 0.5)));
        unsigned char mb[7];
        commbEncodeBDS50(mb, v);
        modesMessage mm = classify(mb, decodeBDS50, COMMB_TRACK_TURN, &ties);
        // classify() reports through EXPECT, which does not stop its caller. This ends the test at
        // the first bad round. It also sees EXPECT failures from the end of the previous round, so
        // the number printed can be one too high.
        ASSERT_FALSE(HasFailure()) << "round " << n;
        EXPECT_NEAR(mm.roll, v.roll_deg, 45.0 / 256);
        EXPECT_EQ(mm.heading_type, HEADING_GROUND_TRACK);
        double dtrack = std::fabs(mm.heading - v.track_deg);
        // Measures the shorter way round the circle. A track of 0.05 decoded as 359.9 differs by
        // 359.85, but 360 - 359.85 = 0.15 is within the limit of about 0.176.
        EXPECT_LE(std::fmin(dtrack, 360 - dtrack), 90.0 / 512);
        EXPECT_NEAR(mm.gs.selected, v.gs_kt, 2.0);
        EXPECT_NEAR((double)mm.tas, v.tas_kt, 2.0);
        EXPECT_EQ(mm.track_rate_valid, v.track_rate_valid);
        if (v.track_rate_valid) {
            EXPECT_NEAR(mm.track_rate, v.track_rate_dps, 8.0 / 256);
        }
    }
    // Ties with BDS 6,0 stay the exception.
    EXPECT_LT(ties, kRounds / 10);
}

TEST(CommbRoundTrip, BDS60)
{
    Rng rng(60);
    int ties = 0;
    for (int n = 0; n < kRounds; ++n) {
        CommbBds60 v;
        v.heading_deg = rng.real(0, 359.8);
        v.ias_kt = (unsigned)rng.integer(60, 650);
        v.mach = rng.real(0.15, 0.88);
        // 0 sends only the barometric rate, 1 only the inertial rate and 2 both, so at least one
        // is present in each round.
        int which = rng.integer(0, 2);
        v.baro_rate_valid = which != 1;
        v.inertial_rate_valid = which != 0;
        v.baro_rate_fpm = rng.integer(-5900, 5900);
        // Keeps the two rates within 800 ft/min of each other. Clamping can only bring them
        // closer, as the barometric rate is already in range: 5500 + 800 = 6300 becomes 5900.
        v.inertial_rate_fpm = std::max(-5900, std::min(5900, v.baro_rate_fpm + rng.integer(-800, 800)));
        unsigned char mb[7];
        commbEncodeBDS60(mb, v);
        modesMessage mm = classify(mb, decodeBDS60, COMMB_HEADING_SPEED, &ties);
        ASSERT_FALSE(HasFailure()) << "round " << n;
        EXPECT_EQ(mm.heading_type, HEADING_MAGNETIC);
        double dh = std::fabs(mm.heading - v.heading_deg);
        EXPECT_LE(std::fmin(dh, 360 - dh), 90.0 / 512);
        EXPECT_EQ(mm.ias, v.ias_kt);
        EXPECT_NEAR(mm.mach, v.mach, 2.048 / 512);
        EXPECT_EQ(mm.baro_rate_valid, v.baro_rate_valid);
        if (v.baro_rate_valid) {
            EXPECT_NEAR(mm.baro_rate, v.baro_rate_fpm, 32);
        }
        // The inertial rate is stored in the geom_rate fields of the record.
        EXPECT_EQ(mm.geom_rate_valid, v.inertial_rate_valid);
        if (v.inertial_rate_valid) {
            EXPECT_NEAR(mm.geom_rate, v.inertial_rate_fpm, 32);
        }
    }
    // Ties with BDS 5,0 stay the exception.
    EXPECT_LT(ties, kRounds / 10);
}

TEST(CommbRoundTrip, BDS44)
{
    Rng rng(44);
    const unsigned sources[3] = {1, 2, 4};
    for (int n = 0; n < kRounds; ++n) {
        CommbBds44 v;
        v.source = sources[rng.integer(0, 2)];
        v.wind_kt = (unsigned)rng.integer(1, 250);
        v.wind_dir_deg = rng.real(0, 359);
        v.sat_c = rng.integer(-320, 240) * 0.25;
        // Zero is left out of this round trip. The exact comparison is reliable because multiples
        // of 0.25 have no rounding error in binary.
        if (v.sat_c == 0)
            v.sat_c = -0.25;
        v.asp_valid = rng.coin();
        v.asp_hpa = (unsigned)rng.integer(100, 1050);
        v.turbulence_valid = rng.coin();
        v.turbulence = (unsigned)rng.integer(0, 3);
        v.humidity_valid = rng.coin();
        v.humidity_pct = rng.real(0, 98);
        unsigned char mb[7];
        commbEncodeBDS44(mb, v);
        modesMessage mm = decoded(mb);
        ASSERT_EQ(mm.commb_format, COMMB_MRAR) << "round " << n;
        EXPECT_EQ((unsigned)mm.mrar_source, v.source);
        EXPECT_TRUE(mm.wind_valid);
        // Whole numbers this small are exact in a float, so equality is fair here and for the
        // pressure below.
        EXPECT_EQ(mm.wind_speed, (float)v.wind_kt);
        double dd = std::fabs(mm.wind_dir - v.wind_dir_deg);
        EXPECT_LE(std::fmin(dd, 360 - dd), 180.0 / 256);
        EXPECT_TRUE(mm.temperature_valid);
        EXPECT_NEAR(mm.temperature, v.sat_c, 0.25);
        EXPECT_EQ(mm.pressure_valid, v.asp_valid);
        if (v.asp_valid) {
            EXPECT_EQ(mm.pressure, (float)v.asp_hpa);
        }
        EXPECT_EQ(mm.turbulence_valid, v.turbulence_valid);
        if (v.turbulence_valid) {
            EXPECT_EQ((unsigned)mm.turbulence, v.turbulence);
        }
        EXPECT_EQ(mm.humidity_valid, v.humidity_valid);
        if (v.humidity_valid) {
            EXPECT_NEAR(mm.humidity, v.humidity_pct, 1.5625);
        }
    }
}

// The winner's format for each decoder of the table.
const commb_format_t kFormatOf[BDSPARSE_DECODER_COUNT] = {
    COMMB_EMPTY_RESPONSE,  COMMB_DATALINK_CAPS, COMMB_AIRCRAFT_IDENT, COMMB_ACAS_RA, COMMB_GICB_CAPS,
    COMMB_VERTICAL_INTENT, COMMB_TRACK_TURN,    COMMB_HEADING_SPEED,  COMMB_MRAR,    COMMB_AIRBORNE_POSITION};

void randomField(Rng &rng, unsigned char mb[7])
{
    for (int i = 0; i < 7; ++i)
        mb[i] = (unsigned char)rng.integer(0, 255);
    // Bias some fields towards the fixed-pattern registers and sparse bit maps.
    switch (rng.integer(0, 7)) {
    case 0:
        mb[0] = 0x20;
        break;
    case 1:
        mb[0] = 0x10;
        break;
    case 2:
        for (int i = 3; i < 7; ++i)
            mb[i] = 0;
        break;
    case 3:
        // Both draws may pick the same byte, so one or two bytes are cleared.
        mb[rng.integer(0, 6)] = 0;
        mb[rng.integer(0, 6)] = 0;
        break;
    default:
        break;
    }
}

TEST(CommbRandom, EndsInOneOfThirteenFormatsAndMatchesScores)
{
    Rng rng(56);
    int outcomes[13] = {0};
    for (int n = 0; n < 200000; ++n) {
        unsigned char mb[7];
        randomField(rng, mb);
        unsigned ac = (unsigned)rng.integer(0, 0x1FFF);
        modesMessage mm = commbMessage(mb, rng.coin() ? 20 : 21, ac);
        int scores[BDSPARSE_DECODER_COUNT];
        int best = 0, winners = 0, winner = -1;
        for (unsigned i = 0; i < BDSPARSE_DECODER_COUNT; ++i) {
            scores[i] = bdsparse_decoders[i](&mm, false);
            // A strictly higher score restarts the count and an equal one adds to it. Scores of
            // 30, 56, 56 end with best 56 and two winners. Zero and negative scores never count,
            // and winner is used only when winners is 1.
            if (scores[i] > best) {
                best = scores[i];
                winners = 1;
                winner = (int)i;
            } else if (scores[i] == best && best > 0) {
                ++winners;
            }
        }
        modesMessage before = mm;
        decodeCommB(&mm);
        int f = (int)mm.commb_format;
        // These range checks must come before the next use of f, which indexes outcomes.
        ASSERT_GE(f, COMMB_UNKNOWN);
        ASSERT_LE(f, COMMB_AIRBORNE_POSITION);
        ++outcomes[f];
        if (best <= 0) {
            ASSERT_EQ(mm.commb_format, COMMB_UNKNOWN);
        } else if (winners > 1)
            ASSERT_EQ(mm.commb_format, COMMB_AMBIGUOUS);
        else
            ASSERT_EQ(mm.commb_format, kFormatOf[winner]);
        // Covers both no winner and a tie. Putting the old format back lets one comparison cover
        // the rest of the record.
        if (winners != 1) {
            // No single winner: only commb_format may change.
            mm.commb_format = before.commb_format;
            ASSERT_EQ(0, std::memcmp(&mm, &before, sizeof mm));
        }
    }
    // The biased generator reaches the common outcomes.
    EXPECT_GT(outcomes[COMMB_UNKNOWN], 0);
    EXPECT_GT(outcomes[COMMB_AIRCRAFT_IDENT], 0);
    EXPECT_GT(outcomes[COMMB_DATALINK_CAPS], 0);
}

TEST(CommbRandom, LosingDecodersNeverWrite)
{
    // Each decoder, asked to store a field it scores 0 or below, and every
    // decoder asked only to score, leaves the record byte for byte as it was.
    Rng rng(57);
    // A stray write shows only if it changes the byte. Storing 0 would go unnoticed in a zeroed
    // record but not in one filled with 0x5A.
    for (int fill : {0x00, 0x5A, 0xFF}) {
        for (int n = 0; n < 20000; ++n) {
            modesMessage mm;
            // Must come before the assignments below, which it would otherwise overwrite.
            std::memset(&mm, fill, sizeof mm);
            randomField(rng, mm.MB);
            mm.msgtype = rng.coin() ? 20 : 21;
            mm.AC = (unsigned)rng.integer(0, 0x1FFF);
            for (unsigned i = 0; i < BDSPARSE_DECODER_COUNT; ++i) {
                // A fresh copy for each decoder, so that a write by one is not blamed on the next.
                modesMessage copy = mm;
                int score = bdsparse_decoders[i](&copy, false);
                ASSERT_EQ(0, std::memcmp(&copy, &mm, sizeof mm)) << "scoring decoder " << i;
                if (score <= 0) {
                    ASSERT_EQ(bdsparse_decoders[i](&copy, true), score);
                    ASSERT_EQ(0, std::memcmp(&copy, &mm, sizeof mm)) << "losing decoder " << i;
                }
            }
        }
    }
}

TEST(CommbRandom, SingleBitFlipsOfRegistersStayWellFormed)
{
    // Every single-bit corruption of an encoded register still ends in one of
    // the formats, and a flipped reserved bit of BDS 4,0 is rejected.
    unsigned char base[7];
    CommbBds40 v;
    v.mcp_valid = true;
    v.mcp_ft = 36000;
    commbEncodeBDS40(base, v);
    for (unsigned bit = 1; bit <= 56; ++bit) {
        unsigned char mb[7];
        std::memcpy(mb, base, 7);
        // Bits are numbered from 1 at the top of the first byte. Bit 40 is mask 0x01 of mb[4] and
        // bit 41 is mask 0x80 of mb[5].
        mb[(bit - 1) / 8] ^= (unsigned char)(0x80 >> ((bit - 1) % 8));
        modesMessage mm = commbMessage(mb);
        decodeCommB(&mm);
        ASSERT_LE((int)mm.commb_format, COMMB_AIRBORNE_POSITION);
        if ((bit >= 40 && bit <= 47) || bit == 52 || bit == 53) {
            EXPECT_EQ(decodeBDS40(&mm, false), 0) << "reserved bit " << bit;
        }
    }
}

}  // namespace
