// The DF sets of the Mode S demodulator under one combination of settings,
// given by DEMOD_DFSET in the environment ("df24:fix_df:nfix_crc", e.g.
// "0:1:1"; "0:0:0" when unset): the sets are built once per process, so
// CTest runs the program once per combination. For every DF a reply is
// placed in a buffer and the scorer's view tells whether that DF was sliced
// as 112 bits, 56 bits or not at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "demod.h"
#include "demod_double.h"
#include "modes_modulator.h"

namespace {

constexpr unsigned kOverlap = 289;
constexpr unsigned kSpacing = 400;

// The damage set by its recursive definition.
uint32_t damageSet(unsigned df, unsigned bits)
{
    uint32_t set = 1u << df;
    if (bits > 0)
        for (unsigned b = 0; b < 5; ++b)
            set |= damageSet(df ^ (1u << b), bits - 1);
    return set;
}

enum class sliced { none, short56, long112 };

std::array<uint8_t, 14> replyFor(unsigned df)
{
    std::array<uint8_t, 14> msg = {
        (uint8_t)(df << 3 | 0x5), 0xA5, 0x3C, 0x96, 0x0F, 0xE1, 0x77, 0x5A, 0xC3, 0x69, 0xF0, 0x1E, 0x88, 0x4B};
    return msg;
}

// How each DF is sliced by the demodulator as it now stands.
std::array<sliced, 32> classify()
{
    std::vector<uint16_t> stream(32 * kSpacing + 1000 + kOverlap, 0);
    for (unsigned df = 0; df < 32; ++df) {
        auto msg = replyFor(df);
        uint64_t tick = 5ull * (200 + df * kSpacing) + 5;  // aligned with trial 6
        modesModulate(stream.data(), stream.size(), tick, msg.data(), 112, 20000.0);
    }
    demodDoubleReset();  // scorer answers 0: nothing is accepted, every trial is seen
    demod_double.scrub_after_score = true;
    modes_test_buffer tb;
    modesTestBufferFromStream(tb, stream.data(), stream.size(), 0, (unsigned)stream.size() - kOverlap, kOverlap);
    demodulate2400(&tb.mag);

    std::array<sliced, 32> out;
    for (unsigned df = 0; df < 32; ++df) {
        auto msg = replyFor(df);
        out[df] = sliced::none;
        for (auto &s : demod_double.scored) {
            if (std::memcmp(s.data(), msg.data(), 14) == 0) {
                out[df] = sliced::long112;
                break;
            }
            if (std::memcmp(s.data(), msg.data(), 7) == 0)
                out[df] = sliced::short56;
        }
    }
    return out;
}

TEST(DemodDfSets, SlicedLengthsFollowTheSettingsAndStayFixed)
{
    const char *setting = getenv("DEMOD_DFSET");
    int df24 = 0, fix_df = 0, nfix = 0;
    char end = 0;
    if (setting) {
        ASSERT_EQ(sscanf(setting, "%d:%d:%d%c", &df24, &fix_df, &nfix, &end), 3)
            << "DEMOD_DFSET=" << setting << ": want df24:fix_df:nfix_crc";
    }
    Modes.enable_df24 = df24;
    Modes.fix_df = fix_df;
    Modes.nfix_crc = nfix;

    uint32_t short_set = 0x831, long_set = 0x370000;
    if (df24)
        long_set |= 0xFF000000;
    if (fix_df && nfix) {
        short_set = 0x831 | damageSet(11, 1);
        long_set |= damageSet(17, nfix) | damageSet(18, nfix);
    }
    // The figures the sets are documented with.
    if (fix_df && nfix) {
        EXPECT_EQ(short_set, 0x8008E39u);
    }
    if (fix_df && nfix == 1 && !df24) {
        EXPECT_EQ(long_set, 0x67F0006u);
    }
    if (df24 && !fix_df) {
        EXPECT_EQ(long_set, 0xFF370000u);
    }

    auto got = classify();
    for (unsigned df = 0; df < 32; ++df) {
        sliced want = (long_set >> df) & 1 ? sliced::long112 : (short_set >> df) & 1 ? sliced::short56 : sliced::none;
        EXPECT_EQ((int)got[df], (int)want) << "DF " << df;
    }

    if (df24 && fix_df && nfix) {
        // DF 27 is in both sets (one bit from 11, and DF 24..31): sliced long.
        EXPECT_TRUE((short_set >> 27) & 1);
        EXPECT_EQ((int)got[27], (int)sliced::long112);
    }

    // Changing the settings after the first call changes nothing.
    Modes.enable_df24 = !df24;
    Modes.fix_df = !fix_df;
    Modes.nfix_crc = nfix ? 0 : 2;
    auto again = classify();
    for (unsigned df = 0; df < 32; ++df)
        EXPECT_EQ((int)again[df], (int)got[df]) << "DF " << df;
}

}  // namespace
