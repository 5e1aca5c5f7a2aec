// The network formats against parsers written here from the public
// descriptions of the formats (not the encoders run backwards): Beast
// frames with the 0x1a byte in every part, every frame type, streams cut at
// every byte; AVR lines; SBS lines field by field for each transmission type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "beast_reader.h"
#include "decode.h"
#include "icao_filter.h"
#include "modes_builder.h"
#include "output.h"
#include "pipeline.h"

namespace {

// Encodes one record and returns just the bytes that were written. An encoder result of 0 gives an
// empty vector, which then fails the callers' checks on the number of parsed frames.
std::vector<unsigned char> beast(const struct modesMessage &mm)
{
    unsigned char buf[NET_BEAST_MAX_FRAME];
    size_t n = netEncodeBeast(&mm, buf, sizeof buf);
    return std::vector<unsigned char>(buf, buf + n);
}

// A Mode A/C record filled in by hand, without the decoder. Timestamp and signal level stay zero
// until a test sets them.
struct modesMessage modeac(unsigned code)
{
    struct modesMessage mm = {};
    mm.msgtype = MSGTYPE_MODEAC;
    mm.modeac = code;
    mm.msgbits = 16;
    return mm;
}

// Wraps message bytes in a record without decoding them or checking parity, so a test may alter
// bytes first. The caller must supply at least bits / 8 bytes: 7 for a 56-bit message, 14 for 112.
// The type is the top five bits of the first byte, so 0x8D gives 17.
struct modesMessage raw_message(const unsigned char *bytes, int bits)
{
    struct modesMessage mm = {};
    mm.msgbits = bits;
    mm.msgtype = bytes[0] >> 3;
    memcpy(mm.msg, bytes, (size_t)bits / 8);
    return mm;
}

// The power whose Beast signal byte is v: (v / 255)^2.
double power_for(unsigned v)
{
    // This inverts the encoder's square root: for v = 26 the power is about 0.0104, whose root
    // times 255 is 26 again.
    return (v / 255.0) * (v / 255.0);
}

class BeastFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        icaoFilterInit();
    }
};

// Each record is encoded, read back with beast_parser and compared part by part. The length check
// at the end catches what a tolerant parser could hide, such as an escape that was not needed.
TEST_F(BeastFormat, EveryTypeWithTheEscapeByteInEveryPart)
{
    unsigned char df11[14], df17[14];
    // The address fills bytes 1 to 3 of a DF11, so this puts three escape bytes in a row into the
    // message.
    modesBuildDF11(df11, 5, 0x1a1a1a, 0);
    modesBuildIdent(df17, 17, 5, 0x4840d6, 4, 0, "KLM1023");
    df17[6] = 0x1a;  // a 0x1a in the message body (parity no longer matters here)

    // Signals are given as the byte expected on the wire; 26 in the first case is 0x1a too, so
    // there the signal needs an escape as well.
    struct {
        const char *what;
        struct modesMessage mm;
        uint64_t ts;
        unsigned signal;
        char type;
    } cases[] = {
        {"Mode A/C, 0x1a in the code", modeac(0x1a1a), 0x1a0000001a1aull, 26, '1'},
        {"short, 0x1a in the address", raw_message(df11, 56), 0x0000001a0000ull, 200, '2'},
        {"long, 0x1a in the ME field", raw_message(df17, 112), 0x123456789abcull, 0x1a, '3'},
        {"long, no 0x1a anywhere", raw_message(df17, 112), 0x000000000001ull, 255, '3'},
        {"every timestamp byte 0x1a", raw_message(df11, 56), 0x1a1a1a1a1a1aull, 1, '2'},
    };
    // The reference must not be const, because the timestamp and the signal power are written into
    // the record here.
    for (auto &c : cases) {
        c.mm.timestampMsg = c.ts;
        c.mm.signalLevel = power_for(c.signal);
        std::vector<unsigned char> out = beast(c.mm);
        beast_parser p;
        p.feed(out.data(), out.size());
        ASSERT_EQ(p.frames.size(), 1u) << c.what;
        EXPECT_EQ(p.broken, 0u) << c.what;
        EXPECT_EQ(p.skipped, 0u) << c.what;
        const beast_frame &f = p.frames[0];
        EXPECT_EQ(f.type, c.type) << c.what;
        EXPECT_EQ(f.timestamp, c.ts) << c.what;
        EXPECT_EQ(f.signal, c.signal) << c.what;
        std::vector<unsigned char> want;
        // A Mode A/C frame carries its two code bytes, high byte first; the other types carry the
        // message bytes as they stand.
        if (c.type == '1')
            want = {(unsigned char)(c.mm.modeac >> 8), (unsigned char)c.mm.modeac};
        else
            want.assign(c.mm.msg, c.mm.msg + c.mm.msgbits / 8);
        EXPECT_EQ(f.message, want) << c.what;
        // The frame is exactly the escaped body: one extra byte per 0x1a.
        size_t escapes = 0;
        for (int i = 0; i < 6; ++i)
            escapes += ((c.ts >> (8 * i)) & 0xff) == 0x1a;
        escapes += c.signal == 0x1a;
        for (unsigned char b : want)
            escapes += b == 0x1a;
        // The sum is 0x1a and type, six timestamp bytes, signal, message and escapes. In the first
        // case the timestamp needs 3 escapes, the signal 1 and the code 2, so the frame has 2 + 6
        // + 1 + 2 + 6 = 17 bytes. The leading 0x1a is not doubled and so not counted as an escape.
        EXPECT_EQ(out.size(), 2 + 6 + 1 + want.size() + escapes) << c.what;
    }
}

// The byte is 255 times the root of the power, rounded to nearest: 0.25 gives 127.5 and so 128,
// while 1e-6 gives 0.255 and so 0. Negative power must end as 0, and 4.0, which would give 510, as
// 255.
TEST_F(BeastFormat, SignalByteIsTheSquareRootOfPowerClipped)
{
    struct {
        double power;
        unsigned want;
    } cases[] = {{0.0, 0}, {-1.0, 0}, {0.25, 128}, {1.0, 255}, {4.0, 255}, {1e-6, 0}, {power_for(100), 100}};
    for (const auto &c : cases) {
        struct modesMessage mm = modeac(0x1234);
        mm.signalLevel = c.power;
        std::vector<unsigned char> out = beast(mm);
        beast_parser p;
        p.feed(out.data(), out.size());
        ASSERT_EQ(p.frames.size(), 1u);
        EXPECT_EQ(p.frames[0].signal, c.want) << "power " << c.power;
    }
}

// Builds one stream of twelve frames, four of each type and dense with 0x1a, then feeds it in two
// parts for each possible cut. Some cuts fall between an escape byte and its double, so the parser
// has to keep its state from one feed to the next.
TEST_F(BeastFormat, StreamCutAtEveryByteParsesTheSame)
{
    unsigned char m[14];
    std::vector<unsigned char> stream;
    std::vector<uint64_t> stamps;
    for (unsigned k = 0; k < 12; ++k) {
        struct modesMessage mm;
        if (k % 3 == 0) {
            mm = modeac(0x1a00 | k);
        } else if (k % 3 == 1) {
            // Here the 0x1a is the first address byte; in the long messages below it is the last
            // one, as in 0x02001a for k = 2.
            modesBuildDF11(m, 5, 0x1a0000 | k, 0);
            mm = raw_message(m, 56);
        } else {
            modesBuildIdent(m, 17, 5, 0x00001a | (k << 16), 4, 0, "AB1A");
            mm = raw_message(m, 112);
        }
        // The stamps differ from frame to frame, so a lost, repeated or reordered frame shows up
        // in the comparison below.
        mm.timestampMsg = 0x1a1a00000000ull + k * 0x1a;
        mm.signalLevel = power_for(0x1a);
        stamps.push_back(mm.timestampMsg);
        std::vector<unsigned char> f = beast(mm);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Starting at 1 and stopping before the full size leaves neither part empty. A new parser for
    // each cut keeps one cut from affecting the next.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        beast_parser p;
        p.feed(stream.data(), cut);
        p.feed(stream.data() + cut, stream.size() - cut);
        // This has to be an ASSERT, because the loop below indexes p.frames by the number of
        // stamps.
        ASSERT_EQ(p.frames.size(), stamps.size()) << "cut at " << cut;
        EXPECT_EQ(p.broken, 0u);
        for (size_t i = 0; i < stamps.size(); ++i)
            EXPECT_EQ(p.frames[i].timestamp, stamps[i]);
    }
}

TEST_F(BeastFormat, TooSmallABufferWritesNothing)
{
    struct modesMessage mm = modeac(0x1a1a);
    unsigned char buf[NET_BEAST_MAX_FRAME];
    // With both code bytes escaped and a zero timestamp and signal, the frame needs 2 + 6 + 1 + 4
    // = 13 bytes, so 8 cannot hold it.
    EXPECT_EQ(netEncodeBeast(&mm, buf, 8), 0u);
}

// --- AVR -------------------------------------------------------------------

TEST(AvrFormat, StarHexSemicolonNewline)
{
    unsigned char m[14];
    modesBuildDF11(m, 5, 0x4840d6, 0);
    struct modesMessage shortm = raw_message(m, 56);
    // The buffer can be used again because raw_message() has copied the short message into its own
    // record.
    modesBuildIdent(m, 17, 5, 0x4840d6, 4, 0, "KLM1023");
    struct modesMessage longm = raw_message(m, 112);
    struct modesMessage ac = modeac(0x0a2f);
    char buf[64];
    auto avr = [&](const struct modesMessage &mm) {
        size_t n = netEncodeAvr(&mm, buf, sizeof buf);
        return std::string(buf, n);
    };
    char want[64];
    snprintf(want, sizeof want, "*%02X%02X%02X%02X%02X%02X%02X;\n", shortm.msg[0], shortm.msg[1], shortm.msg[2],
             shortm.msg[3], shortm.msg[4], shortm.msg[5], shortm.msg[6]);
    EXPECT_EQ(avr(shortm), want);
    std::string l = avr(longm);
    // A star, 28 hex digits for 14 bytes, then the semicolon and newline make 31 characters, so
    // the ending starts at offset 29.
    ASSERT_EQ(l.size(), 1 + 28 + 2u);
    EXPECT_EQ(l.substr(0, 9), "*8D4840D6");
    EXPECT_EQ(l.substr(29), ";\n");
    EXPECT_EQ(avr(ac), "*0A2F;\n");
    EXPECT_EQ(netEncodeAvr(&longm, buf, 30), 0u);  // one byte short
}

// The standard output's raw and raw-ts lines: the full line as printf would
// make it, and at every buffer size the bounded prefix, NUL-terminated, and
// the full length returned (as snprintf does).
TEST(RawLines, AsPrintfAtEveryBufferSize)
{
    unsigned char m[14];
    modesBuildIdent(m, 17, 5, 0x4840d6, 4, 0, "KLM1023");
    struct modesMessage longm = raw_message(m, 112);
    // Masked to 48 bits this prints as @456789ABCDEF. The short message's stamp 0x1A checks the
    // zero padding instead: @00000000001A.
    longm.timestampMsg = 0xF123456789ABCDEFull;  // only the low 48 bits are printed
    modesBuildDF11(m, 5, 0x4840d6, 0);
    struct modesMessage shortm = raw_message(m, 56);
    shortm.timestampMsg = 0x1A;
    struct modesMessage ac = modeac(0x0a2f);
    ac.timestampMsg = 0xFFFFFFFFFFFFull;
    for (const struct modesMessage *mm : {&longm, &shortm, &ac}) {
        std::string hex;
        char b[8];
        if (mm->msgtype == MSGTYPE_MODEAC) {
            snprintf(b, sizeof b, "%04X", mm->modeac);
            hex = b;
        } else {
            for (int i = 0; i < mm->msgbits / 8; ++i) {
                snprintf(b, sizeof b, "%02X", mm->msg[i]);
                hex += b;
            }
        }
        char ts[16];
        snprintf(ts, sizeof ts, "@%012llX", (unsigned long long)(mm->timestampMsg & 0xFFFFFFFFFFFFull));
        for (output_format_t fmt : {OUTPUT_RAW, OUTPUT_RAW_TS}) {
            const std::string want = (fmt == OUTPUT_RAW ? std::string("*") : std::string(ts)) + hex + ";";
            // The last size, one more than the line, is the first with room for the whole line and
            // its NUL. The longest line has 13 + 28 + 1 = 42 characters, so even the guard byte at
            // index 43 lies inside buf.
            for (size_t len = 0; len <= want.size() + 1; ++len) {
                char buf[64];
                memset(buf, 'x', sizeof buf);
                ASSERT_EQ(outputFormatLine(mm, fmt, buf, len), (int)want.size()) << want << " " << len;
                // With a length of 0 not even a NUL may be written, so there is no string to
                // compare; the guard check below then looks at buf[0].
                if (len) {
                    EXPECT_EQ(std::string(buf), want.substr(0, len - 1)) << len;
                }
                EXPECT_EQ(buf[len], 'x') << "wrote past the buffer at " << len;
            }
        }
    }
}

// --- SBS -------------------------------------------------------------------

std::vector<std::string> split_fields(const std::string &line)
{
    // Empty fields are kept, including one after a final comma, so a line with 21 commas gives 22
    // fields.
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        f.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return f;
        start = comma + 1;
    }
}

// "yyyy/mm/dd" and "hh:mm:ss.mmm" of a time in ms since the epoch, in UTC.
std::string sbs_date(uint64_t ms)
{
    // The division drops the milliseconds, which sbs_time() adds back from the remainder. gmtime_r
    // makes the result independent of the machine's time zone.
    time_t s = (time_t)(ms / 1000);
    struct tm tm;
    gmtime_r(&s, &tm);
    char b[32];
    strftime(b, sizeof b, "%Y/%m/%d", &tm);
    return b;
}
std::string sbs_time(uint64_t ms)
{
    time_t s = (time_t)(ms / 1000);
    struct tm tm;
    gmtime_r(&s, &tm);
    char b[32];
    strftime(b, sizeof b, "%H:%M:%S", &tm);
    char out[40];
    snprintf(out, sizeof out, "%s.%03u", b, (unsigned)(ms % 1000));
    return out;
}

class SbsFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        icaoFilterInit();
    }
    // The decoder's record of a built message (the address made known first,
    // as the intake does for address/parity replies).
    struct modesMessage decoded(unsigned char *m, uint32_t addr)
    {
        icaoFilterAdd(addr);
        struct modesMessage mm = {};
        // EXPECT is needed here because gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(decodeModesMessage(&mm, m), 0);
        mm.sysTimestampMsg = 1766230200123ull;  // 2025-12-20 11:30:00.123 UTC
        return mm;
    }
};

// Expected fields 11..22: callsign, altitude, ground speed, track, lat, lon,
// vertical rate, squawk, alert, emergency, SPI, on ground.
struct sbs_case {
    const char *what;
    int type;
    // Must hold twelve strings, since the test reads tail[0] to tail[11] without checking the
    // size. An empty string means that the field must be empty in the line.
    std::vector<std::string> tail;
};

// Collects decoded records with their expected fields first, then runs them all through the same
// checks of type, line ending, field count, times and the twelve last fields.
TEST_F(SbsFormat, EveryTransmissionTypeFieldByField)
{
    unsigned char m[14];
    const uint32_t A = 0x4840d6;
    // This is 1.333 s after the message time set by decoded(), so a line that swaps the generated
    // and logged times fails.
    const uint64_t logged = 1766230201456ull;
    std::vector<std::pair<struct modesMessage, sbs_case>> cases;

    modesBuildIdent(m, 17, 5, A, 4, 0, "KLM1023");
    cases.push_back({decoded(m, A), {"ident", 1, {"KLM1023", "", "", "", "", "", "", "", "", "", "", "0"}}});

    // The track value 32 counts steps of 360/128 degrees, which gives the expected 90.
    modesBuildSurfacePos(m, 17, 4, A, 7, 10, 1, 32, 0, 1000, 2000);
    {
        struct modesMessage mm = decoded(m, A);
        // One position message holds only part of the information needed for a latitude and
        // longitude, so the test supplies the decoded position itself.
        mm.position_valid = 1;  // as the tracker fills it
        mm.decoded_lat = 52.308611;
        mm.decoded_lon = 4.763889;
        cases.push_back({mm, {"surface", 2, {"", "", "", "90", "52.30861", "4.76389", "", "", "", "", "", "-1"}}});
    }

    modesBuildAirbornePos(m, 17, 5, A, 11, 0, modesBuildAltitudeQ12(35000), 1, 74158, 50194);
    {
        struct modesMessage mm = decoded(m, A);
        mm.position_valid = 1;
        mm.decoded_lat = 52.2572021484375;
        mm.decoded_lon = -3.9193725585938;
        cases.push_back(
            {mm, {"airborne", 3, {"", "35000", "", "", "52.25720", "-3.91937", "", "", "0", "", "0", "0"}}});
    }

    // The status value 1 must come out as alert -1, and position_valid stays unset, so latitude
    // and longitude must be empty.
    modesBuildAirbornePos(m, 17, 5, A, 11, 1, modesBuildAltitudeQ12(12000), 0, 1, 2);
    cases.push_back(
        {decoded(m, A),
         {"airborne, alert, no position yet", 3, {"", "12000", "", "", "", "", "", "", "-1", "", "0", "0"}}});

    modesBuildVelocity(m, 17, 5, A, 100, 0, -1024, 1);
    cases.push_back({decoded(m, A), {"velocity", 4, {"", "", "100", "90", "", "", "-1024", "", "", "", "", "0"}}});

    // West 300 and south 400 give a speed of 500 and a track of 180 + 36.87 degrees, rounded to
    // 217.
    modesBuildVelocity(m, 17, 5, A, -300, -400, 640, 0);
    cases.push_back(
        {decoded(m, A), {"velocity, geometric rate", 4, {"", "", "500", "217", "", "", "640", "", "", "", "", "0"}}});

    modesBuildDF4(m, 2, 0, 0, modesBuildAltitudeQ(12000), A);
    cases.push_back({decoded(m, A), {"DF4 alert", 5, {"", "12000", "", "", "", "", "", "", "-1", "", "0", "0"}}});

    const uint8_t mb[7] = {0x20, 0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0};
    // Flight status 5 reports SPI without telling whether the aircraft is airborne, so the
    // on-ground field must be empty rather than 0.
    modesBuildDF20(m, 5, 0, 0, modesBuildAltitudeQ(3000), mb, A);
    cases.push_back(
        {decoded(m, A),
         {"DF20 SPI, Comm-B identification", 5, {"KLM1023", "3000", "", "", "", "", "", "", "0", "", "-1", ""}}});

    // Flight status 1 means on the ground without an alert; the emergency flag comes from the
    // squawk 7700, as the 1200 case below shows with 0.
    modesBuildDF5(m, 1, 0, 0, modesBuildIdentity(0x7700), A);
    cases.push_back({decoded(m, A), {"DF5 7700", 6, {"", "", "", "", "", "", "", "7700", "0", "-1", "0", "-1"}}});

    modesBuildDF21(m, 0, 0, 0, modesBuildIdentity(0x1200), mb, A);
    cases.push_back(
        {decoded(m, A),
         {"DF21 1200, Comm-B identification", 6, {"KLM1023", "", "", "", "", "", "", "1200", "0", "0", "0", "0"}}});

    modesBuildDF0(m, 1, 0, 0, 0, modesBuildAltitudeQ(500), A);
    cases.push_back({decoded(m, A), {"DF0 on ground", 7, {"", "500", "", "", "", "", "", "", "", "", "", "-1"}}});

    const uint8_t mv[7] = {0x58, 0, 0, 0, 0, 0, 0};
    modesBuildDF16(m, 0, 0, 0, modesBuildAltitudeQ(38000), mv, A);
    cases.push_back({decoded(m, A), {"DF16", 7, {"", "38000", "", "", "", "", "", "", "", "", "", "0"}}});

    modesBuildDF11(m, 4, A, 0);
    cases.push_back({decoded(m, A), {"DF11 on ground", 8, {"", "", "", "", "", "", "", "", "", "", "", "-1"}}});

    for (auto &[mm, c] : cases) {
        // The context has no callsign, so a callsign in the line can only come from the message
        // itself.
        struct sbs_context ctx = {};
        ctx.logged_ms = logged;
        ASSERT_EQ(netSbsType(&mm), c.type) << c.what;
        char buf[NET_SBS_MAX_LINE];
        size_t n = netEncodeSbs(&mm, &ctx, buf, sizeof buf);
        // Without this check an empty line would make size() - 2 wrap around and substr() throw.
        ASSERT_GT(n, 2u) << c.what;
        std::string line(buf, n);
        ASSERT_EQ(line.substr(line.size() - 2), "\r\n") << c.what;
        std::vector<std::string> f = split_fields(line.substr(0, line.size() - 2));
        ASSERT_EQ(f.size(), 22u) << c.what << ": " << line;
        EXPECT_EQ(f[0], "MSG");
        EXPECT_EQ(f[1], std::to_string(c.type)) << c.what;
        EXPECT_EQ(f[4], "4840D6") << c.what;
        // The literal dates and times guard against an error that the encoder and the helpers
        // sbs_date() and sbs_time() might share.
        EXPECT_EQ(f[6], "2025/12/20");
        EXPECT_EQ(f[7], "11:30:00.123");
        EXPECT_EQ(f[6], sbs_date(mm.sysTimestampMsg));
        EXPECT_EQ(f[7], sbs_time(mm.sysTimestampMsg));
        EXPECT_EQ(f[8], sbs_date(logged));
        EXPECT_EQ(f[9], sbs_time(logged));
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(f[10 + (size_t)i], c.tail[(size_t)i]) << c.what << ", field " << 11 + i << ": " << line;
    }
}

TEST_F(SbsFormat, CallsignFromTheTrackerWhenTheMessageHasNone)
{
    unsigned char m[14];
    modesBuildDF11(m, 5, 0xa1b2c3, 0);
    struct modesMessage mm = decoded(m, 0xa1b2c3);
    struct sbs_context ctx = {};
    // Nine bytes are the eight padded characters and the NUL. The padding must not reach the line,
    // where DLH4X is expected.
    memcpy(ctx.callsign, "DLH4X   ", 9);
    char buf[NET_SBS_MAX_LINE];
    size_t n = netEncodeSbs(&mm, &ctx, buf, sizeof buf);
    // The line ending is left on here and sticks to the last field, which this test does not
    // compare.
    std::vector<std::string> f = split_fields(std::string(buf, n));
    ASSERT_EQ(f.size(), 22u);
    EXPECT_EQ(f[4], "A1B2C3");
    EXPECT_EQ(f[10], "DLH4X");

    // The message's own callsign wins over the tracker's.
    modesBuildIdent(m, 17, 5, 0xa1b2c3, 4, 0, "NEW1");
    // ctx still holds DLH4X, so NEW1 in the line shows which source takes precedence.
    mm = decoded(m, 0xa1b2c3);
    n = netEncodeSbs(&mm, &ctx, buf, sizeof buf);
    f = split_fields(std::string(buf, n));
    ASSERT_EQ(f.size(), 22u);
    EXPECT_EQ(f[10], "NEW1");
}

TEST_F(SbsFormat, MessagesWithoutATransmissionTypeGiveNoLine)
{
    unsigned char m[14];
    std::vector<struct modesMessage> none;
    none.push_back(modeac(0x1234));
    modesBuildEmergency(m, 17, 5, 0x4840d6, 1, 0x7700);  // type code 28
    none.push_back(decoded(m, 0x4840d6));
    const uint8_t me31[7] = {0xf8, 0, 0, 0, 0, 0, 0};  // type code 31
    modesBuildES(m, 17, 5, 0x4840d6, me31);
    none.push_back(decoded(m, 0x4840d6));
    // The first byte gives type code 0x58 >> 3 = 11, an airborne position in DF17, so only the
    // DF18 control field can rule this message out.
    const uint8_t me_pos[7] = {0x58, 0, 0, 0, 0, 0, 0};
    modesBuildES(m, 18, 3, 0x4840d6, me_pos);  // DF18 CF 3: TIS-B management, not ADS-B layouts
    none.push_back(decoded(m, 0x4840d6));
    for (const auto &mm : none) {
        struct sbs_context ctx = {};
        char buf[NET_SBS_MAX_LINE];
        EXPECT_EQ(netSbsType(&mm), 0) << "DF" << mm.msgtype;
        EXPECT_EQ(netEncodeSbs(&mm, &ctx, buf, sizeof buf), 0u) << "DF" << mm.msgtype;
    }
    // A line that does not fit gives nothing rather than a cut line.
    modesBuildDF11(m, 5, 0x4840d6, 0);
    struct modesMessage mm = decoded(m, 0x4840d6);
    struct sbs_context ctx = {};
    // The 21 commas, the message date and time, MSG, the type and the address alone come to 53
    // characters, well over 40.
    char buf[40];
    EXPECT_EQ(netEncodeSbs(&mm, &ctx, buf, sizeof buf), 0u);
}

}  // namespace
