// Mode S demodulator against a scripted scorer and decoder: counters, ties,
// skips, buffer hand-over, signal level and the caller contract. Runs with
// the default DF sets (no DF 24, no DF repair).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "demod.h"
#include "demod_double.h"
#include "modes_modulator.h"

namespace {

constexpr unsigned kOverlap = 289;
constexpr double kAmp = 20000.0;

// Tick at which a preamble must start for phase trial `try_phase` (4..8) of
// a preamble found at sample j to be exactly aligned with the bits.
uint64_t alignedTick(unsigned j, unsigned try_phase)
{
    return 5ull * j + try_phase - 1;
}

struct DemodEdges : ::testing::Test {
    std::vector<uint16_t> stream;
    modes_test_buffer tb;

    void SetUp() override
    {
        demodDoubleReset();
        // Start every test from a buffer boundary with no message carried over.
        std::vector<uint16_t> quiet(kOverlap + 1000, 0);
        modes_test_buffer flush;
        modesTestBufferFromStream(flush, quiet.data(), quiet.size(), 0, 1000, kOverlap, MAGBUF_DISCONTINUOUS);
        demodulate2400(&flush.mag);
        demodDoubleReset();
    }

    void run(size_t start, unsigned mlen, unsigned flags = 0, uint64_t base_ticks = 0, uint64_t sys_ms = 0)
    {
        modesTestBufferFromStream(tb, stream.data(), stream.size(), start, mlen, kOverlap, flags, base_ticks,
                                  sys_ms);
        demodulate2400(&tb.mag);
    }

    size_t offsetOf(const uint16_t *p) const { return (size_t)(p - tb.samples.data()); }
};

TEST_F(DemodEdges, BarePreambleRunsFiveTrialsOnDfZero)
{
    stream.assign(2000, 0);
    modesModulate(stream.data(), stream.size(), alignedTick(100, 4), nullptr, 0, kAmp);
    run(0, 1000);
    EXPECT_EQ(Modes.stats_current.demod_preambles, 1u);
    ASSERT_EQ(demod_double.scored.size(), 5u);
    for (auto &s : demod_double.scored)
        EXPECT_EQ(s[0] >> 3, 0) << "silence after the preamble slices as zero bits";
    EXPECT_EQ(Modes.stats_current.demod_rejected_bad, 1u);
}

}  // namespace
