// useModesMessage and the gap-noise measurement of adaptive_update.
#include <cmath>
#include <vector>

#include "pipeline.h"
#include "decoder_fixture.h"
#include "demod.h"
#include "decode.h"
#include "output.h"

namespace {

std::vector<struct modesMessage> captured;
void capture(const struct modesMessage *mm, void *)
{
    captured.push_back(*mm);
}

class SinkTest : public DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        captured.clear();
        adaptiveReset();
    }
    void TearDown() override { outputClearSinks(); }
};

TEST_F(SinkTest, CountsByDFAndCallsTheHandler)
{
    (outputClearSinks(), outputAddSink("test", capture, nullptr));
    struct modesMessage mm = {};
    mm.msgtype = 17;
    mm.addr = 0x123456;
    useModesMessage(&mm);
    mm.msgtype = 11;
    useModesMessage(&mm);
    useModesMessage(&mm);
    EXPECT_EQ(Modes.stats_current.messages_by_df[17], 1u);
    EXPECT_EQ(Modes.stats_current.messages_by_df[11], 2u);
    ASSERT_EQ(captured.size(), 3u);
    EXPECT_EQ(captured[0].msgtype, 17);
    EXPECT_EQ(captured[0].addr, 0x123456u);
}

TEST_F(SinkTest, WithoutHandlerOnlyCounts)
{
    struct modesMessage mm = {};
    mm.msgtype = 20;
    useModesMessage(&mm);
    EXPECT_EQ(Modes.stats_current.messages_by_df[20], 1u);
    EXPECT_TRUE(captured.empty());
    (outputClearSinks(), outputAddSink("test", capture, nullptr));
    outputClearSinks();
    useModesMessage(&mm);
    EXPECT_TRUE(captured.empty());
}

TEST_F(SinkTest, NonDFMessagesAreNotCountedAsADF)
{
    // Mode A/C replies (32) and anything else beyond DF 31 are handed on but
    // not counted under any DF, and never index past the table.
    (outputClearSinks(), outputAddSink("test", capture, nullptr));
    for (int type : {32, 40, -1}) {
        struct modesMessage mm = {};
        mm.msgtype = type;
        useModesMessage(&mm);
    }
    EXPECT_EQ(captured.size(), 3u);
    for (int df = 0; df < 32; ++df)
        EXPECT_EQ(Modes.stats_current.messages_by_df[df], 0u) << df;
}

TEST_F(SinkTest, GapPowerGivesTheNoiseFloor)
{
    double floor = 1.0;
    EXPECT_FALSE(adaptiveNoiseFloorDbfs(&floor));
    EXPECT_EQ(floor, 1.0);

    // Constant magnitude 6554 (about 0.1 of full scale): -20 dBFS.
    std::vector<uint16_t> gap(1000, 6554);
    adaptive_update(gap.data(), (unsigned)gap.size(), nullptr);
    struct modesMessage mm = {};
    std::vector<uint16_t> loud(300, 60000);
    adaptive_update(loud.data(), (unsigned)loud.size(), &mm);  // a message: not noise
    adaptive_update(gap.data(), 0, nullptr);

    struct adaptive_measure am = adaptiveMeasurement();
    EXPECT_EQ(am.gap_samples, 1000u);
    EXPECT_EQ(am.messages, 1u);
    ASSERT_TRUE(adaptiveNoiseFloorDbfs(&floor));
    EXPECT_NEAR(floor, 20.0 * std::log10(6554.0 / 65535.0), 1e-9);

    adaptiveReset();
    EXPECT_EQ(adaptiveMeasurement().gap_samples, 0u);
}

}  // namespace

namespace {

// A message from an unknown address must stand 3 dB above the recent gap
// noise to be taken; a known address is not held to that.
struct gate_case {
    const char *name;
    int score;
    double level_over_floor;  // signalLevel / gap power
    bool feed_gap;            // a gap measured before the message
    bool taken;
};

const gate_case gate_cases[] = {
    {"repaired_unknown_at_floor", SR_DF17_1ERROR_UNKNOWN, 1.1, true, false},
    {"repaired_unknown_2_9dB", SR_DF18_1ERROR_UNKNOWN, 1.95, true, false},
    {"repaired_unknown_3_1dB", SR_DF17_1ERROR_UNKNOWN, 2.05, true, true},
    {"clean_unknown_at_floor", SR_DF17_UNKNOWN, 1.0, true, false},
    {"acquisition_unknown_at_floor", SR_DF11_ACQ_UNKNOWN, 1.2, true, false},
    {"repaired_known_at_floor", SR_DF17_1ERROR_KNOWN, 1.0, true, true},
    {"clean_known_at_floor", SR_DF17_KNOWN, 1.0, true, true},
    {"unknown_before_any_gap", SR_DF17_1ERROR_UNKNOWN, 1.0, false, true},
};

class SinkGate : public SinkTest, public ::testing::WithParamInterface<gate_case> {};

TEST_P(SinkGate, UnknownAddressesMustStandAboveTheNoise)
{
    const gate_case &c = GetParam();
    sinkCountsReset();
    (outputClearSinks(), outputAddSink("test", capture, nullptr));
    std::vector<uint16_t> gap(4800, 2000);  // noise floor (2000/65535)^2
    const double floor = (2000.0 / 65535.0) * (2000.0 / 65535.0);
    if (c.feed_gap)
        adaptive_update(gap.data(), (unsigned)gap.size(), nullptr);

    struct modesMessage mm = {};
    mm.msgtype = 17;
    mm.addr = 0x4D2023;
    mm.reliable = 1;
    mm.correctedbits = 1;
    mm.score = c.score;
    mm.signalLevel = floor * c.level_over_floor;
    useModesMessage(&mm);

    // A corrected message from a new address that passes the gate is still
    // held back by the tracker until a second one confirms it.
    bool held = c.taken && !scoreRankInfo(c.score)->address_known;
    bool shown = c.taken && !held;
    EXPECT_EQ(sinkCounts().dropped_near_noise, c.taken ? 0u : 1u);
    EXPECT_EQ(trackCounts().unconfirmed, held ? 1u : 0u);
    EXPECT_EQ(captured.size(), shown ? 1u : 0u);
    EXPECT_EQ(Modes.stats_current.messages_by_df[17], shown ? 1u : 0u);
    EXPECT_EQ(icaoFilterTest(0x4D2023), shown ? 1 : 0) << "only a message shown teaches its address";
}

INSTANTIATE_TEST_SUITE_P(Sink, SinkGate, ::testing::ValuesIn(gate_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
