// The live view's documents, rendered from the snapshot the demodulation
// thread publishes: message rates over their windows, range by bearing and
// the signal histogram, the aircraft state and trails, and whole snapshots
// for a reader while the writer publishes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "cpr_test_encoder.h"
#include "demod.h"
#include "icao_filter.h"
#include "live.h"
#include "modes_builder.h"
#include "pipeline.h"
#include "track.h"

using nlohmann::json;

namespace {

constexpr uint64_t kSecond = 12000000;

class Live : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        icaoFilterInit();
        trackInit();
        liveInit();
        ASSERT_TRUE(liveEnable());
        Modes.user_lat = 52.0;
        Modes.user_lon = 4.0;
        Modes.user_pos_valid = 1;
    }
    void TearDown() override { liveDisable(); }

    static json render(enum live_doc doc)
    {
        std::string s;
        EXPECT_TRUE(liveRender(doc, &s));
        return json::parse(s);  // throws, failing the test, on bad JSON
    }

    // Decodes the bytes as the demodulator hands them over, then tracks.
    static void take(uint8_t *msg, uint64_t ticks, double level)
    {
        struct modesMessage mm = {};
        mm.timestampMsg = ticks;
        ASSERT_GE(scoreModesMessage(msg), SR_ACCEPT_THRESHOLD);
        ASSERT_GE(decodeModesMessage(&mm, msg), 0);
        mm.signalLevel = level;
        trackUpdate(&mm);
        liveMessage(&mm);
    }

    static void position(uint32_t addr, double lat, double lon, int odd, uint64_t ticks)
    {
        uint8_t msg[14];
        cpr_test_encoded_t e = cprTestEncode(lat, lon, odd, 0);
        modesBuildAirbornePos(msg, 17, 5, addr, 11, 0, modesBuildAltitudeQ12(30000), odd, (unsigned)e.cprlat,
                              (unsigned)e.cprlon);
        take(msg, ticks, 0.0125);
    }
};

}  // namespace

TEST_F(Live, RatesOverOneFiveAndFifteenMinutesFollowTheCounters)
{
    // 500 s at 12 messages/s (DF17 10, DF11 2), then 500 s at 30/s (25 + 5).
    for (uint64_t t = 0; t < 1000; ++t) {
        bool fast = t >= 500;
        Modes.stats_current.messages_by_df[17] += fast ? 25 : 10;
        Modes.stats_current.messages_by_df[11] += fast ? 5 : 2;
        liveBuffer(t * kSecond, true);
    }
    json st = render(LIVE_STATS);
    const json &w = st["windows"];
    for (const char *name : {"1min", "5min"}) {
        EXPECT_NEAR(w[name]["messages_per_second"].get<double>(), 30.0, 1e-6) << name;
        EXPECT_NEAR(w[name]["by_df"]["17"].get<double>(), 25.0, 1e-6) << name;
        EXPECT_NEAR(w[name]["by_df"]["11"].get<double>(), 5.0, 1e-6) << name;
    }
    EXPECT_NEAR(w["1min"]["seconds"].get<double>(), 60, 10);
    EXPECT_NEAR(w["5min"]["seconds"].get<double>(), 300, 10);
    // Fifteen minutes reach back into the slow half: about 400 s at 12/s and
    // 500 s at 30/s; never more than fifteen minutes, though 1000 s were fed.
    double s15 = w["15min"]["seconds"].get<double>();
    EXPECT_LE(s15, 900.0);
    EXPECT_GE(s15, 890.0);
    double slow = s15 - 500 + 1;  // the slow seconds inside the window
    EXPECT_NEAR(w["15min"]["messages_per_second"].get<double>(), (slow * 12 + 499 * 30) / s15, 0.05);
    EXPECT_EQ(st["messages"].get<uint64_t>(), 500u * 12 + 500u * 30);

    // The history: 10 s steps, in time order, the latest at 30/s.
    const json &h = st["rate_history"];
    ASSERT_GE(h.size(), 80u);
    EXPECT_LE(h.size(), (size_t)LIVE_RATE_SAMPLES);
    for (size_t i = 1; i < h.size(); ++i)
        EXPECT_GT(h[i][0].get<double>(), h[i - 1][0].get<double>());
    EXPECT_NEAR(h.back()[1].get<double>(), 30.0, 1e-6);
    EXPECT_NEAR(h.back()[0].get<double>(), 999.0, 1e-6);
}

TEST_F(Live, RangeBySectorMaxRangeAndSignalHistogram)
{
    // Positions in the middle of four sectors (of 10 degrees, from north
    // clockwise), at known ranges from the receiver at 52 N 4 E.
    struct {
        double bearing, km;
        unsigned sector;
    } const cases[] = {{5, 100, 0}, {185, 150, 18}, {275, 60, 27}, {52, 220, 5}};
    uint32_t addr = 0x100001;
    for (const auto &c : cases) {
        // Destination on the sphere of radius 6371 km.
        const double r = M_PI / 180, d = c.km / 6371.0, b = c.bearing * r, p1 = 52.0 * r;
        double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
        double l2 =
            4.0 * r + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
        position(addr, p2 / r + 0.001, l2 / r, 0, 1 * kSecond);
        position(addr, p2 / r, l2 / r, 1, 2 * kSecond);  // a pair: one position
        ++addr;
    }
    position(addr, 70.0, 4.0, 0, 3 * kSecond);  // 2000 km: a bad decode
    position(addr, 70.0, 4.0, 1, 4 * kSecond);
    liveBuffer(5 * kSecond, true);

    json cov = render(LIVE_COVERAGE);
    ASSERT_EQ(cov["range_km"].size(), 36u);
    EXPECT_EQ(cov["bin_degrees"].get<int>(), 10);
    for (const auto &c : cases) {
        ASSERT_TRUE(cov["range_km"][c.sector].is_number()) << "sector " << c.sector << ": " << cov.dump();
        EXPECT_NEAR(cov["range_km"][c.sector].get<double>(), c.km, 0.1) << "sector " << c.sector;
    }
    unsigned filled = 0;
    for (const json &v : cov["range_km"])
        filled += !v.is_null();
    EXPECT_EQ(filled, 4u);
    EXPECT_EQ(cov["positions"].get<int>(), 4);
    EXPECT_EQ(cov["far_positions"].get<int>(), 1);
    EXPECT_NEAR(cov["max_range_km"].get<double>(), 220, 0.1) << "the far position is no range";
    EXPECT_NEAR(cov["lat"].get<double>(), 52.0, 1e-9);

    // Ten messages at -19 dBFS (every message above was 0.0125 of full scale).
    json st = render(LIVE_STATS);
    const json &counts = st["signal_histogram"]["counts"];
    ASSERT_EQ(counts.size(), (size_t)LIVE_SIGNAL_BINS);
    EXPECT_EQ(st["signal_histogram"]["first_dbfs"].get<int>(), -60);
    EXPECT_EQ(counts[40].get<int>(), 10);
    uint64_t total = 0;
    for (const json &n : counts)
        total += n.get<uint64_t>();
    EXPECT_EQ(total, 10u);
}

TEST_F(Live, AircraftDocumentHoldsTheStateOfAircraftHeardInTheLastMinute)
{
    const uint32_t a = 0x4CA2D1, old = 0x3C0001;
    icaoFilterAdd(a);  // a surveillance reply needs a known address
    uint8_t msg[14];
    modesBuildDF11(msg, 5, old, 0);
    take(msg, 1 * kSecond, 0.001);  // heard once, 70 s before the snapshot
    modesBuildIdent(msg, 17, 5, a, 4, 3, "KLM1023");
    take(msg, 60 * kSecond, 0.02);
    modesBuildDF5(msg, 0, 0, 0, modesBuildIdentity(0x4721), a);
    take(msg, 61 * kSecond, 0.02);
    modesBuildVelocity(msg, 17, 5, a, 0, -250, 640, 1);  // due south, climbing
    take(msg, 62 * kSecond, 0.02);
    position(a, 52.3101, 4.7602, 0, 63 * kSecond);
    position(a, 52.3100, 4.7600, 1, 64 * kSecond);
    position(a, 52.2900, 4.7600, 0, 70 * kSecond);  // local decode, 6 s on: a second trail point
    liveBuffer(71 * kSecond, true);

    json doc = render(LIVE_AIRCRAFT);
    EXPECT_EQ(doc["held"].get<int>(), 2);
    ASSERT_EQ(doc["aircraft"].size(), 1u) << "the aircraft heard 70 s ago is held but not listed";
    const json &ac = doc["aircraft"][0];
    EXPECT_EQ(ac["addr"], "4ca2d1");
    EXPECT_EQ(ac["callsign"], "KLM1023");
    EXPECT_EQ(ac["squawk"], "4721");
    EXPECT_EQ(ac["category"], "A3");
    EXPECT_EQ(ac["altitude"].get<int>(), 30000);
    EXPECT_NEAR(ac["gs"].get<double>(), 250, 1);
    EXPECT_NEAR(ac["track"].get<double>(), 180, 0.5);
    EXPECT_EQ(ac["baro_rate"].get<int>(), 640);
    EXPECT_NEAR(ac["lat"].get<double>(), 52.29, 1e-4);
    EXPECT_NEAR(ac["lon"].get<double>(), 4.76, 1e-4);
    EXPECT_NEAR(ac["seen_pos"].get<double>(), 1.0, 1e-6);
    EXPECT_NEAR(ac["seen"].get<double>(), 1.0, 1e-6);
    EXPECT_EQ(ac["messages"].get<int>(), 6);
    EXPECT_NEAR(ac["rssi"].get<double>(), 10 * std::log10((3 * 0.02 + 3 * 0.0125) / 6), 0.06);
    EXPECT_FALSE(ac.contains("heading")) << "no heading was heard";
    EXPECT_NEAR(doc["now"].get<double>(), 71.0, 1e-6);

    json trails = render(LIVE_TRAILS);
    ASSERT_EQ(trails["aircraft"].size(), 1u);
    const json &t = trails["aircraft"][0]["trail"];
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(t[0][0].get<double>(), 52.31, 1e-4);
    EXPECT_NEAR(t[1][0].get<double>(), 52.29, 1e-4);
    EXPECT_EQ(t[1][2].get<int>(), 30000);
    EXPECT_EQ(t[0][3].get<int>(), 71 - 64) << "age of the first point, seconds";

    json rx = render(LIVE_RECEIVER);
    EXPECT_NEAR(rx["lat"].get<double>(), 52.0, 1e-9);
    EXPECT_EQ(rx["tile_url"], "");
}

TEST_F(Live, AReaderOnlySeesWholeSnapshotsWhileTheWriterPublishes)
{
    // Each publication n has n messages at n seconds: a document mixing two
    // publications would show another count than its time.
    std::atomic_bool done{false};
    std::atomic_int checked{0}, torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string s;
            liveRender(LIVE_AIRCRAFT, &s);
            json d = json::parse(s);
            uint64_t n = d["messages"].get<uint64_t>();
            if (n && (uint64_t)std::llround(d["now"].get<double>()) != n)
                torn++;
            checked++;
        }
    });
    uint8_t msg[14];
    for (uint64_t n = 1; n <= 400; ++n) {
        modesBuildDF11(msg, 5, 0x500000 + (uint32_t)(n % 50), 0);
        take(msg, n * kSecond, 0.01);
        Modes.stats_current.messages_by_df[11] = n;
        liveBuffer(n * kSecond, true);
    }
    while (checked.load() < 50)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    json d = render(LIVE_AIRCRAFT);
    EXPECT_EQ(d["messages"].get<int>(), 400) << "the last publication is the one served";
    EXPECT_EQ(d["aircraft"].size(), 50u);
}
