// The standard demodulator as the program runs it (demodulate2400Checked,
// the --demod standard entry): the readings demodulate2400 passes on are
// checked against their samples before the intake takes them. Each row's
// reply is built without noise on a flat floor so that every bit reads as
// written; demodulate2400 alone reports every row (the bits are there), the
// checked one only the rows a real, undisturbed reply makes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode.h"
#include "demod.h"
#include "icao_filter.h"
#include "modes_builder.h"
#include "modes_modulator.h"
#include "output.h"
#include "pipeline.h"
#include "radar_heard.h"
#include "track.h"

namespace {

constexpr unsigned kOverlap = 320;
constexpr uint32_t kAddress = 0x4CA2D3;
constexpr uint64_t kTick = 5 * 1000 + 2;  // preamble start

std::vector<struct modesMessage> reported;

void capture(const struct modesMessage *mm, void *)
{
    reported.push_back(*mm);
}

struct checked_case {
    const char *name;
    bool all_call;     // DF11 code 0 (radar with code 37 heard) instead of DF4
    bool disturbed;    // DF4: 45 % of the bits hold a pulse nearly as strong in their other half;
                       // DF11: another reply's pulses over the empty halves of the last 12 bits
    bool checked_too;  // demodulate2400Checked reports it as well
};

class StandardChecked : public ::testing::TestWithParam<checked_case> {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        outputClearSinks();
        trackRequireConfirmation(true);
    }

    void reset()
    {
        modesInitDefaults();
        icaoFilterInit();
        trackInit();
        trackRequireConfirmation(false);
        interrogatorCodesReset();
        reported.clear();
        outputClearSinks();
        outputAddSink("test", capture, nullptr);
        icaoFilterAdd(kAddress);
        if (GetParam().all_call)
            hearRadarCode37();
    }

    // Whether the reply sent was reported, with its time, after the stream
    // went through demod.
    bool reportedBy(void (*demod)(struct mag_buf *), const std::vector<uint16_t> &stream, const uint8_t *msg, int bits)
    {
        modes_test_buffer tb;
        modesTestBufferFromStream(tb, stream.data(), stream.size(), 0, (unsigned)(stream.size() - kOverlap), kOverlap,
                                  MAGBUF_DISCONTINUOUS);
        demod(&tb.mag);
        for (const auto &mm : reported) {
            const int64_t dt = (int64_t)mm.timestampMsg - (int64_t)(kTick + 768);
            if (dt >= -5 && dt <= 5 && mm.msgbits == bits && std::memcmp(mm.msg, msg, (size_t)bits / 8) == 0)
                return true;
        }
        return false;
    }
};

TEST_P(StandardChecked, ReadingsFromNoiseOrOverlapsAreRefusedCleanOnesReported)
{
    const checked_case c = GetParam();
    // 12 dB of contrast for the address/parity reply, where noise's
    // readings are found; 19 dB for the all-call reply.
    constexpr double level = 12000;
    const double floor_level = c.all_call ? 1500 : 4000;
    uint8_t msg[14] = {};
    const int bits = c.all_call ? modesBuildDF11(msg, 5, kAddress, 0)
                                : modesBuildDF4(msg, 0, 0, 0, modesBuildAltitudeQ(12000), kAddress);

    std::vector<uint16_t> stream(2000, 0);
    modesAddPulse(stream.data(), stream.size(), 0, (unsigned)(5 * stream.size()), floor_level);
    modesModulate(stream.data(), stream.size(), kTick, msg, (unsigned)bits, level);
    for (int i = 0; c.disturbed && i < bits; ++i) {
        const bool one = msg[i >> 3] >> (7 - (i & 7)) & 1;
        const uint64_t empty_half = kTick + MODES_PREAMBLE_TICKS + 12ull * (unsigned)i + (one ? 6 : 0);
        if (!c.all_call && i >= 5 && i % 20 < 9)
            modesAddPulse(stream.data(), stream.size(), empty_half, 6, 0.85 * level);
        if (c.all_call && i >= bits - 12)
            modesAddPulse(stream.data(), stream.size(), empty_half, 6, 0.75 * level);
    }

    EXPECT_TRUE(reportedBy(demodulate2400, stream, msg, bits)) << "demodulate2400 reads the reply";
    reset();
    EXPECT_EQ(reportedBy(demodulate2400Checked, stream, msg, bits), c.checked_too) << reported.size() << " messages";
}

INSTANTIATE_TEST_SUITE_P(Readings, StandardChecked,
                         ::testing::Values(checked_case{"AddressParityClean", false, false, true},
                                           checked_case{"AddressParityFromWeakBits", false, true, false},
                                           checked_case{"AllCallCleanWithRadar", true, false, true},
                                           checked_case{"AllCallCodeBitsOverlappedWithRadar", true, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
