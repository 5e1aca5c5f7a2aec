// The decoded record: fields per format, corrections, and which messages
// teach the address filter.
#include <cmath>

#include "decode.h"
#include "decoder_fixture.h"
#include "modes_builder.h"

namespace {

// Feeds published and locally built messages to the decoder and checks the record it fills in.
// decodeHex and decodeBytes start from a zeroed record, so nothing left from an earlier message
// can satisfy a check. The correction table flips chosen bits and compares msg with what was sent
// and verbatim with what arrived. The filter table also hands the record to useModesMessage,
// because decoding alone marks an address as proven without adding it to the filter. The remaining
// tests cover refused messages and the decoder's counters.
struct modesMessage decodeHex(const char *hex, int *result)
{
    unsigned char m[14];
    hexToBytes(hex, m);
    struct modesMessage mm = {};
    *result = decodeModesMessage(&mm, m);
    return mm;
}

// The record is the return value, so the decoder's code goes out through result; a negative code
// means the message was refused.
struct modesMessage decodeBytes(unsigned char *m, int *result)
{
    struct modesMessage mm = {};
    *result = decodeModesMessage(&mm, m);
    return mm;
}

TEST_F(DecoderTest, PublishedIdentificationSquitter)
{
    int rc;
    struct modesMessage mm = decodeHex("8D4840D6202CC371C32CE0576098", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.msgtype, 17);
    EXPECT_EQ(mm.msgbits, 112);
    EXPECT_EQ(mm.CA, 5u);
    EXPECT_EQ(mm.addr, 0x4840D6u);
    EXPECT_EQ(mm.AA, 0x4840D6u);
    EXPECT_EQ(mm.addrtype, ADDR_ADSB_ICAO);
    EXPECT_EQ(mm.reliable, 1);
    EXPECT_EQ(mm.correctedbits, 0);
    EXPECT_EQ(mm.crc, 0u);
    // The first ME byte is 0x20, binary 00100 000: the upper five bits give type 4 and the lower
    // three subtype 0.
    EXPECT_EQ(mm.metype, 4u);
    EXPECT_EQ(mm.mesub, 0u);
    EXPECT_TRUE(mm.callsign_valid);
    // Callsigns keep their eight-character width, so the seven characters of KLM1023 are followed
    // by a space.
    EXPECT_STREQ(mm.callsign, "KLM1023 ");
    EXPECT_TRUE(mm.category_valid);
    // Type 4 stands for category set A, the high digit; the subtype 0 is the low digit.
    EXPECT_EQ(mm.category, 0xA0u);
    EXPECT_TRUE(mm.airground_valid);
    // CA 5 means airborne, reported as 1; the tests with an aircraft on the ground expect 2.
    EXPECT_EQ(mm.airground, 1u);
    const unsigned char me[7] = {0x20, 0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0};
    EXPECT_EQ(0, memcmp(mm.ME, me, 7));
}

TEST_F(DecoderTest, PublishedAirbornePositions)
{
    struct {
        const char *hex;
        unsigned odd, lat, lon;
    } cases[] = {
        {"8D40621D58C382D690C8AC2863A7", 0, 93000, 51372},
        {"8D40621D58C386435CC412692AD6", 1, 74158, 50194},
    };
    for (auto &c : cases) {
        int rc;
        struct modesMessage mm = decodeHex(c.hex, &rc);
        ASSERT_EQ(rc, 0) << c.hex;
        EXPECT_EQ(mm.addr, 0x40621Du);
        EXPECT_EQ(mm.metype, 11u);
        EXPECT_TRUE(mm.altitude_baro_valid);
        // The altitude field is 0xC38. Its Q bit, 0x10, is set and the other eleven bits make
        // 1560, so the altitude is 1560 * 25 - 1000 = 38000 feet.
        EXPECT_EQ(mm.altitude_baro, 38000);
        EXPECT_EQ(mm.altitude_baro_unit, UNIT_FEET);
        EXPECT_TRUE(mm.cpr_valid);
        EXPECT_EQ(mm.cpr_type, CPR_AIRBORNE);
        EXPECT_EQ(mm.cpr_odd, c.odd);
        EXPECT_EQ(mm.cpr_lat, c.lat);
        EXPECT_EQ(mm.cpr_lon, c.lon);
        EXPECT_FALSE(mm.position_valid);  // the tracker decodes CPR
    }
}

TEST_F(DecoderTest, PublishedVelocity)
{
    int rc;
    struct modesMessage mm = decodeHex("8D485020994409940838175B284F", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.metype, 19u);
    EXPECT_EQ(mm.mesub, 1u);
    ASSERT_TRUE(mm.gs_valid);
    // The speed fields hold 9 westward and 160 southward, each one more than the speed. Components
    // of 8 and 159 knots give a speed of 159.20 and a track of 180 + atan(8/159) = 182.88 degrees.
    EXPECT_NEAR(mm.gs.selected, 159.20, 0.01);
    EXPECT_EQ(mm.gs.v0, mm.gs.selected);
    EXPECT_EQ(mm.gs.v2, mm.gs.selected);
    ASSERT_TRUE(mm.track_valid);
    EXPECT_NEAR(mm.track, 182.88, 0.01);
    ASSERT_TRUE(mm.geom_rate_valid);
    EXPECT_FALSE(mm.baro_rate_valid);
    // The rate field holds 14 with the sign bit set: (14 - 1) * 64 = 832 feet per minute,
    // descending.
    EXPECT_EQ(mm.geom_rate, -832);
}

TEST_F(DecoderTest, BuiltVelocityAndRateSource)
{
    unsigned char m[14];
    modesBuildVelocity(m, 17, 5, 0x111111, -300, 400, 1536, 1);
    int rc;
    struct modesMessage mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_NEAR(mm.gs.selected, 500.0, 1e-3);
    // 300 knots west and 400 north form a 3-4-5 triangle: the speed is 500 and the track lies
    // 36.87 degrees west of north, which must be reported as 323.13 and not as a negative angle.
    EXPECT_NEAR(mm.track, 360.0 - 36.8699, 1e-3);
    EXPECT_TRUE(mm.baro_rate_valid);
    EXPECT_FALSE(mm.geom_rate_valid);
    EXPECT_EQ(mm.baro_rate, 1536);
}

TEST_F(DecoderTest, SurfacePositionAndEmergency)
{
    unsigned char m[14];
    modesBuildSurfacePos(m, 17, 4, 0x222222, 7, 20, 1, 32, 1, 1000, 2000);
    int rc;
    struct modesMessage mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.cpr_type, CPR_SURFACE);
    EXPECT_EQ(mm.cpr_odd, 1u);
    EXPECT_EQ(mm.cpr_lat, 1000u);
    EXPECT_EQ(mm.cpr_lon, 2000u);
    EXPECT_TRUE(mm.track_valid);
    // The track field counts steps of 360/128 degrees, so 32 is 90.
    EXPECT_FLOAT_EQ(mm.track, 90.0f);
    EXPECT_EQ(mm.airground, 2u);

    modesBuildEmergency(m, 17, 5, 0x222222, 1, 0x7700);
    mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(mm.emergency_valid);
    EXPECT_EQ(mm.emergency, 1u);
    EXPECT_TRUE(mm.squawk_valid);
    // A squawk is stored with one hex digit per octal digit, so code 7700 reads as 0x7700.
    EXPECT_EQ(mm.squawk, 0x7700u);
}

TEST_F(DecoderTest, AltitudeCodes)
{
    int alt = 0;
    altitude_unit_t unit = UNIT_METERS;
    // With the Q bit set, the altitude is an eleven-bit count of 25-foot steps from -1000. 50000
    // feet is step 2040, close to the largest value, 2047.
    for (int feet = -1000; feet <= 50000; feet += 25) {
        ASSERT_TRUE(decodeAC13Altitude(modesBuildAltitudeQ(feet), &alt, &unit)) << feet;
        ASSERT_EQ(alt, feet);
        ASSERT_EQ(unit, UNIT_FEET);
    }
    // The Gillham code moves in 100-foot steps, and this range runs through its 1280 altitudes.
    for (int feet = -1200; feet <= 126700; feet += 100) {
        ASSERT_TRUE(decodeAC13Altitude(modesBuildAltitudeGillham(feet), &alt, &unit)) << feet;
        ASSERT_EQ(alt, feet);
    }
    for (int feet = -1000; feet <= 50000; feet += 25) {
        ASSERT_TRUE(decodeAC12Altitude(modesBuildAltitudeQ12(feet), &alt, &unit)) << feet;
        ASSERT_EQ(alt, feet);
    }
    // A marker value: the three refused codes below must leave alt as it is, which the last check
    // confirms.
    alt = 12345;
    EXPECT_FALSE(decodeAC13Altitude(0, &alt, &unit));                         // no altitude
    EXPECT_FALSE(decodeAC13Altitude(0x0040, &alt, &unit));                    // metric
    EXPECT_FALSE(decodeAC13Altitude(0x0400 | 0x1000 | 0x0100, &alt, &unit));  // C1 C2 C4: illegal
    EXPECT_EQ(alt, 12345);
}

TEST_F(DecoderTest, IdentityCodes)
{
    for (unsigned sq : {0x0000u, 0x7700u, 0x7500u, 0x1200u, 0x4321u, 0x7777u, 0x0001u})
        EXPECT_EQ(decodeID13Squawk(modesBuildIdentity(sq)), sq) << std::hex << sq;
    EXPECT_EQ(decodeID13Squawk(modesBuildIdentity(0x7700) | 0x40), 0x7700u);  // X ignored
}

TEST_F(DecoderTest, SurveillanceReplies)
{
    unsigned char m[14];
    int rc;
    icaoFilterAdd(0xABCDEF);

    modesBuildDF4(m, 5, 3, 9, modesBuildAltitudeGillham(12300), 0xABCDEF);
    struct modesMessage mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.msgtype, 4);
    EXPECT_EQ(mm.msgbits, 56);
    EXPECT_EQ(mm.addr, 0xABCDEFu);
    // These formats carry no address in the clear; it is XORed into the parity. The residue of the
    // checksum is therefore the address itself, so crc equals addr, and nothing else in the
    // message proves it, so reliable stays 0.
    EXPECT_EQ(mm.crc, 0xABCDEFu);
    EXPECT_EQ(mm.addrtype, ADDR_MODE_S_PARITY);
    EXPECT_EQ(mm.reliable, 0);
    EXPECT_EQ(mm.FS, 5u);
    EXPECT_EQ(mm.DR, 3u);
    EXPECT_EQ(mm.UM, 9u);
    EXPECT_TRUE(mm.altitude_baro_valid);
    EXPECT_EQ(mm.altitude_baro, 12300);
    // Flight status 5 means SPI without alert and leaves open whether the aircraft is airborne, so
    // airground must not be marked valid.
    EXPECT_TRUE(mm.spi_valid && mm.spi == 1u);
    EXPECT_TRUE(mm.alert_valid && mm.alert == 0u);
    EXPECT_FALSE(mm.airground_valid);
    EXPECT_EQ(0, memcmp(mm.verbatim + 7, "\0\0\0\0\0\0\0", 7));

    modesBuildDF5(m, 2, 0, 0, modesBuildIdentity(0x7500), 0xABCDEF);
    mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(mm.squawk_valid);
    EXPECT_EQ(mm.squawk, 0x7500u);
    // Flight status 2 means alert while airborne.
    EXPECT_EQ(mm.alert, 1u);
    EXPECT_EQ(mm.airground, 1u);

    modesBuildDF0(m, 1, 1, 6, 3, modesBuildAltitudeQ(-275), 0xABCDEF);
    mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.VS, 1u);
    EXPECT_EQ(mm.airground, 2u);
    EXPECT_EQ(mm.CC, 1u);
    EXPECT_EQ(mm.SL, 6u);
    EXPECT_EQ(mm.RI, 3u);
    // Altitudes below zero are legal: -275 is step 29, since 29 * 25 - 1000 = -275.
    EXPECT_EQ(mm.altitude_baro, -275);

    const uint8_t mv[7] = {0x30, 1, 2, 3, 4, 5, 6};
    modesBuildDF16(m, 0, 7, 4, modesBuildAltitudeQ(1000), mv, 0xABCDEF);
    mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.msgbits, 112);
    EXPECT_EQ(0, memcmp(mm.MV, mv, 7));
    EXPECT_EQ(mm.altitude_baro, 1000);
}

TEST_F(DecoderTest, CommBRepliesGoToTheRegisterDecoder)
{
    unsigned char m[14];
    int rc;
    const uint8_t empty[7] = {0};
    modesBuildDF20(m, 0, 0, 0, modesBuildAltitudeQ(30000), empty, 0x3C6DD0);
    struct modesMessage mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.msgtype, 20);
    EXPECT_EQ(mm.AC, modesBuildAltitudeQ(30000));
    EXPECT_EQ(mm.commb_format, COMMB_EMPTY_RESPONSE);

    // BDS 2,0 identification in a DF21.
    uint8_t ident[7] = {0};
    // The first byte names register 2,0; the eight characters of six bits that follow fill the
    // other 48 bits.
    modesBuildPutBits(ident, 0, 8, 0x20);
    const char *cs = "DLH400  ";
    for (int i = 0; i < 8; ++i) {
        // Letters become 1 to 26, digits 48 to 57 and a space 32, so D is 4 and the digit 4 is 52.
        // The space is tested first because, like the digits, it sorts below A.
        unsigned code =
            cs[i] == ' ' ? 32u : (cs[i] >= 'A' ? (unsigned)(cs[i] - 'A' + 1) : (unsigned)(cs[i] - '0' + 48));
        modesBuildPutBits(ident, 8 + 6 * i, 6, code);
    }
    modesBuildDF21(m, 0, 0, 0, modesBuildIdentity(0x1000), ident, 0x3C6DD0);
    mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(0, memcmp(mm.MB, ident, 7));
    EXPECT_EQ(mm.commb_format, COMMB_AIRCRAFT_IDENT);
    EXPECT_TRUE(mm.callsign_valid);
    EXPECT_STREQ(mm.callsign, "DLH400  ");

    modesBuildDF20(m, 0, 1, 0, modesBuildAltitudeQ(30000), empty, 0x3C6DD0);  // DR = 1
    mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.DR, 1u);
    // The same empty field gave COMMB_EMPTY_RESPONSE with DR 0; with DR 1 its content is not
    // interpreted at all.
    EXPECT_EQ(mm.commb_format, COMMB_NOT_DECODED);
}

TEST_F(DecoderTest, CommD)
{
    Modes.enable_df24 = 1;
    unsigned char m[14] = {0};
    m[0] = 0xD5;  // 11 0 1 0101: KE 1, ND 5
    for (int i = 1; i < 11; ++i)
        m[i] = (unsigned char)(0x10 + i);
    // The parity covers the bytes before it, so it has to be set after they are filled in.
    modesBuildSetParity(m, 112, 0x445566);
    int rc;
    struct modesMessage mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    // Two leading ones are enough to identify this format, but msgtype keeps the first five bits:
    // 0xD5 >> 3 is 26.
    EXPECT_EQ(mm.msgtype, 26);
    EXPECT_EQ(mm.KE, 1u);
    EXPECT_EQ(mm.ND, 5u);
    EXPECT_EQ(0, memcmp(mm.MD, m + 1, 10));
    EXPECT_EQ(mm.addr, 0x445566u);
}

TEST_F(DecoderTest, AllCallReply)
{
    unsigned char m[14];
    modesBuildDF11(m, 4, 0x3C6DD0, 0x2A);
    int rc;
    struct modesMessage mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.msgtype, 11);
    EXPECT_EQ(mm.msgbits, 56);
    EXPECT_EQ(mm.IID, 0x2Au);
    // An all-call reply carries its address in the clear and has the interrogator code XORed into
    // the parity, so the residue is 0x2A and not the address.
    EXPECT_EQ(mm.crc, 0x2Au);
    EXPECT_EQ(mm.addr, 0x3C6DD0u);
    EXPECT_EQ(mm.addrtype, ADDR_MODE_S);
    EXPECT_EQ(mm.airground, 2u);
    EXPECT_EQ(mm.reliable, 0);
    EXPECT_EQ(icaoFilterTest(0x3C6DD0), 0) << "an interrogator code does not prove the address";
}

// Corrections restore the sent message exactly; verbatim keeps what came in.
struct correction_case {
    const char *name;
    int df;
    // Bit positions count from 0 at the first bit sent, so 0 to 4 lie in the DF field and 88 to
    // 111 in the parity of a long message.
    std::vector<int> flips;
    int nfix_crc;
    int fix_df;
    int corrected;
};

class CorrectionTable : public DecoderTest, public ::testing::WithParamInterface<correction_case> {};

TEST_P(CorrectionTable, RestoresTheMessage)
{
    const correction_case &c = GetParam();
    Modes.nfix_crc = c.nfix_crc;
    Modes.fix_df = c.fix_df;
    unsigned char sent[14], got[14];
    // DF18 gets 0 where DF17 gets a capability of 5, because that field is a control field in DF18
    // and 0 there marks an ICAO address.
    int bits = c.df == 11 ? modesBuildDF11(sent, 5, 0x5A5A5A, 0)
                          : modesBuildAirbornePos(sent, (unsigned)c.df, c.df == 18 ? 0u : 5u, 0x5A5A5A, 11, 0,
                                                  modesBuildAltitudeQ12(35000), 1, 12345, 67890 & 0x1FFFF);
    memcpy(got, sent, 14);
    for (int b : c.flips)
        modesBuildFlipBit(got, b);
    icaoFilterAdd(0x5A5A5A);  // known, so every case is above the accept threshold
    EXPECT_GE(scoreModesMessage(got), SR_ACCEPT_THRESHOLD);
    int rc;
    struct modesMessage mm = decodeBytes(got, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mm.correctedbits, c.corrected);
    EXPECT_EQ(mm.msgtype, c.df);
    // Only the bytes that belong to the message are compared: 7 for DF11 and 14 for the squitters.
    EXPECT_EQ(bytesToHex(mm.msg, bits / 8), bytesToHex(sent, bits / 8));
    EXPECT_EQ(bytesToHex(mm.verbatim, bits / 8), bytesToHex(got, bits / 8));
    EXPECT_EQ(mm.addr, 0x5A5A5Au);
    if (c.df != 11) {
        EXPECT_EQ(modesChecksum(mm.msg, 112), 0u);
        EXPECT_EQ(mm.altitude_baro, 35000);
    }
}

// Flips in the DF field make the message look like another format, so those rows set fix_df:
// flipping bit 0 turns 17 (10001) into 1, bit 2 turns it into 21, and bit 1 turns 11 (01011) into
// 3.
const correction_case correction_cases[] = {
    {"DF17_1bit_data", 17, {70}, 1, 0, 1},
    {"DF17_1bit_parity", 17, {111}, 1, 0, 1},
    {"DF17_1bit_address", 17, {8}, 1, 0, 1},
    {"DF17_2bit", 17, {8, 100}, 2, 0, 2},
    {"DF17_2bit_adjacent", 17, {50, 51}, 2, 0, 2},
    {"DF18_2bit", 18, {32, 33}, 2, 0, 2},
    {"DF17_df_repair", 17, {0}, 1, 1, 1},
    {"DF17_df_and_data_repair", 17, {2, 60}, 2, 1, 2},
    {"DF11_1bit", 11, {31}, 1, 0, 1},
    {"DF11_df_repair", 11, {1}, 1, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Decoder, CorrectionTable, ::testing::ValuesIn(correction_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Which messages teach the filter their address.
struct filter_case {
    const char *name;
    std::function<void(unsigned char *)> build;
    std::vector<int> flips;
    int nfix_crc;
    uint32_t filter_key;  // key to test afterwards
    // Expected filter answer once the message has been taken twice; it is also the expected value
    // of reliable.
    int learned;
};

const uint32_t kA = 0x71C0DE;

// The rows pair up around the rules. One corrected bit still proves an address, two do not. A DF11
// proves it with interrogator code 0 but not with 9. DF18 proves it with control field 0 but not
// with 1 or 2, and DF4 and DF20 never do, since their address comes from the parity. The flagged
// row sets the first bit above the 24-bit address, to show that the anonymous address is not
// stored under that key either.
const filter_case filter_cases[] = {
    {"DF17", [](unsigned char *m) { modesBuildIdent(m, 17, 5, kA, 4, 0, "A"); }, {}, 1, kA, 1},
    {"DF17_1bit", [](unsigned char *m) { modesBuildIdent(m, 17, 5, kA, 4, 0, "A"); }, {77}, 1, kA, 1},
    {"DF17_2bit", [](unsigned char *m) { modesBuildIdent(m, 17, 5, kA, 4, 0, "A"); }, {7, 77}, 2, kA, 0},
    {"DF18_icao", [](unsigned char *m) { modesBuildIdent(m, 18, 0, kA, 4, 0, "A"); }, {}, 1, kA, 1},
    {"DF18_anonymous", [](unsigned char *m) { modesBuildIdent(m, 18, 1, kA, 4, 0, "A"); }, {}, 1, kA, 0},
    {"DF18_anonymous_flagged",
     [](unsigned char *m) { modesBuildIdent(m, 18, 1, kA, 4, 0, "A"); },
     {},
     1,
     kA | 0x1000000u,
     0},
    {"DF18_tisb", [](unsigned char *m) { modesBuildIdent(m, 18, 2, kA, 4, 0, "A"); }, {}, 1, kA, 0},
    {"DF11_acq", [](unsigned char *m) { modesBuildDF11(m, 5, kA, 0); }, {}, 1, kA, 1},
    {"DF11_acq_1bit", [](unsigned char *m) { modesBuildDF11(m, 5, kA, 0); }, {12}, 1, kA, 1},
    {"DF11_iid", [](unsigned char *m) { modesBuildDF11(m, 5, kA, 9); }, {}, 1, kA, 0},
    {"DF4", [](unsigned char *m) { modesBuildDF4(m, 0, 0, 0, 0, kA); }, {}, 1, kA, 0},
    {"DF20",
     [](unsigned char *m) {
         const uint8_t z[7] = {0};
         modesBuildDF20(m, 0, 0, 0, 0, z, kA);
     },
     {},
     1,
     kA,
     0},
};

class FilterTable : public DecoderTest, public ::testing::WithParamInterface<filter_case> {};

TEST_P(FilterTable, LearnsOnlyProvenAddresses)
{
    const filter_case &c = GetParam();
    Modes.nfix_crc = c.nfix_crc;
    unsigned char m[14];
    c.build(m);
    for (int b : c.flips)
        modesBuildFlipBit(m, b);
    int rc;
    struct modesMessage mm = decodeBytes(m, &rc);
    ASSERT_EQ(rc, 0);
    // Addresses are learned when the intake takes the message; a corrected
    // message from a new address only once a second one confirms it.
    mm.score = scoreModesMessage(m);
    mm.signalLevel = 0.1;
    // Copied before the first useModesMessage, so the second pass starts from the record as
    // decoded.
    struct modesMessage again = mm;
    useModesMessage(&mm);
    // A clean proven message teaches the filter at once; a corrected one is still unknown here and
    // is added only by the second pass below.
    EXPECT_EQ(icaoFilterTest(c.filter_key), c.learned && mm.correctedbits == 0);
    EXPECT_EQ(mm.reliable, c.learned);
    again.timestampMsg += 12000;
    useModesMessage(&again);
    EXPECT_EQ(icaoFilterTest(c.filter_key), c.learned);
}

INSTANTIATE_TEST_SUITE_P(Decoder, FilterTable, ::testing::ValuesIn(filter_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DecoderTest, RejectsWhatParityDoesNotSupport)
{
    unsigned char m[14];
    int rc;
    memset(m, 0, 14);
    (void)decodeBytes(m, &rc);
    // Zero bytes have a zero checksum, so this would pass as a DF0 from address 0 if parity alone
    // decided.
    EXPECT_LT(rc, 0) << "all zeros";

    modesBuildIdent(m, 17, 5, kA, 4, 0, "A");
    modesBuildFlipBit(m, 40);
    modesBuildFlipBit(m, 41);
    modesBuildFlipBit(m, 42);
    Modes.nfix_crc = 2;
    (void)decodeBytes(m, &rc);
    // Three flips exceed the limit of two and must not be repaired into some other message.
    EXPECT_LT(rc, 0) << "three bit errors";
    EXPECT_EQ(icaoFilterTest(kA), 0);

    modesBuildIdent(m, 19, 0, kA, 4, 0, "A");
    (void)decodeBytes(m, &rc);
    EXPECT_LT(rc, 0) << "DF19 is not decoded";

    modesBuildDF11(m, 5, kA, 0);
    modesBuildFlipBit(m, 20);
    // CorrectionTable shows that one wrong bit in a DF11 can be repaired, so the refusal here
    // comes from the limit of 0.
    Modes.nfix_crc = 0;
    (void)decodeBytes(m, &rc);
    EXPECT_LT(rc, 0) << "no correction allowed";
}

TEST_F(DecoderTest, ThreeBitErrorsAreNeverAccepted)
{
    // Every three-bit error outside the DF field of one squitter, with
    // two-bit correction on and the address already known.
    Modes.nfix_crc = 2;
    unsigned char sent[14];
    modesBuildAirbornePos(sent, 17, 5, kA, 11, 0, modesBuildAltitudeQ12(10000), 0, 1, 2);
    icaoFilterAdd(kA);
    unsigned accepted = 0;
    // Starting at bit 5 leaves the format at 17, so each message is still judged as a squitter.
    // The steps of 3 for b and 2 for c take a spread of triples from the whole message.
    for (int a = 5; a < 112; a += 1)
        for (int b = a + 1; b < 112; b += 3)
            for (int c = b + 1; c < 112; c += 2) {
                unsigned char m[14];
                memcpy(m, sent, 14);
                modesBuildFlipBit(m, a);
                modesBuildFlipBit(m, b);
                modesBuildFlipBit(m, c);
                if (scoreModesMessage(m) >= SR_ACCEPT_THRESHOLD)
                    ++accepted;
            }
    EXPECT_EQ(accepted, 0u);
}

}  // namespace

namespace {

TEST_F(DecoderTest, CountsWhatItDid)
{
    // The counters outlive a single message, so they are cleared before the counted sequence
    // starts.
    decoderCountsReset();
    Modes.nfix_crc = 2;
    Modes.fix_df = 1;
    unsigned char m[14];
    int rc;
    modesBuildIdent(m, 17, 5, 0x123456, 4, 0, "CNT");
    (void)decodeBytes(m, &rc);  // clean, learns the address
    // The flips add up in the same buffer: the second message has bit 0 wrong, the third bits 0
    // and 60, the fourth bits 0, 60 and 61.
    modesBuildFlipBit(m, 0);
    (void)decodeBytes(m, &rc);  // DF repaired
    modesBuildFlipBit(m, 60);
    (void)decodeBytes(m, &rc);  // DF and one more bit
    modesBuildFlipBit(m, 61);
    (void)decodeBytes(m, &rc);  // three errors: refused
    EXPECT_LT(rc, 0);
    struct decoder_counts c = decoderCounts();
    EXPECT_EQ(c.decoded, 3u);
    EXPECT_EQ(c.rejected, 1u);
    // The index is the number of bits repaired, so the three accepted messages fall into slots 0,
    // 1 and 2.
    EXPECT_EQ(c.corrected[0], 1u);
    EXPECT_EQ(c.corrected[1], 1u);
    EXPECT_EQ(c.corrected[2], 1u);
    // The second and third messages both had bit 0, part of the DF field, restored; the refused
    // fourth is not counted.
    EXPECT_EQ(c.df_repaired, 2u);
    // The decoder only marks proofs; addresses are learned by the intake.
    EXPECT_EQ(c.addresses_learned, 0u);
    decoderCountsReset();
    EXPECT_EQ(decoderCounts().decoded, 0u);
}

}  // namespace
