// Randomized input for the scorer and decoder: arbitrary 14-byte buffers
// and valid messages with random bit flips, under every correction setting.
// Each buffer is its own 14-byte heap allocation so the sanitizer build
// reports any read past it.
#include <memory>
#include <random>

#include "decoder_fixture.h"
#include "decoder_random_check.h"
#include "modes_builder.h"

namespace {

// One row of decoder settings, copied into Modes before the test body runs. Both randomized tests
// run once for each row.
struct settings_case {
    int nfix_crc, fix_df, enable_df24;
};

class RandomInput : public DecoderTest, public ::testing::WithParamInterface<settings_case> {
protected:
    void SetUp() override
    {
        // The base fixture runs first, so the values of the row are the ones in force when the
        // body starts.
        DecoderTest::SetUp();
        Modes.nfix_crc = GetParam().nfix_crc;
        Modes.fix_df = GetParam().fix_df;
        Modes.enable_df24 = GetParam().enable_df24;
    }
};

TEST_P(RandomInput, ArbitraryBytes)
{
    // Fixed seed per row, so a failing run can be repeated: {2, 1, 1} gives 1234 + 20 + 1 = 1255.
    // enable_df24 has no part in it.
    std::mt19937 rng(1234 + GetParam().nfix_crc * 10 + GetParam().fix_df);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[14]);
    for (int n = 0; n < 60000; ++n) {
        for (int i = 0; i < 14; ++i)
            buf[i] = (unsigned char)rng();
        // Redraws the top five bits, the DF, and keeps the low three: a draw of 17 with low bits 5
        // gives 0x8D.
        if (n % 7 == 0)
            buf[0] = (unsigned char)((rng() % 32) << 3 | (buf[0] & 7));
        std::string why = checkDecoderOn(buf.get());
        ASSERT_EQ(why, "") << bytesToHex(buf.get(), 14);
        if (n % 5000 == 0)
            icaoFilterInit();  // keep the filter from filling with noise
    }
}

TEST_P(RandomInput, FlippedValidMessages)
{
    // Seeded by nfix_crc alone, so rows such as {1, 0, 0} and {1, 1, 0} get the same messages and
    // flips and differ only in the settings.
    std::mt19937 rng(99 + GetParam().nfix_crc);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[14]);
    unsigned accepted_bad = 0;
    for (int n = 0; n < 30000; ++n) {
        uint32_t aa = rng() & 0xFFFFFF;
        unsigned char m[14];
        switch (n % 6) {
        case 0:
            modesBuildIdent(m, 17, 5, aa, 1 + rng() % 4, rng() % 8, "RND123");
            break;
        case 1:
            modesBuildAirbornePos(m, 18, 0, aa, 9 + rng() % 10, rng() % 4, rng() & 0xFFF, rng() & 1, rng() & 0x1FFFF,
                                  rng() & 0x1FFFF);
            break;
        case 2:
            // About two replies in three carry interrogator code 0; the others draw from the full
            // seven-bit range, 0 to 127.
            modesBuildDF11(m, rng() % 8, aa, rng() % 3 ? 0 : rng() % 128);
            break;
        case 3:
            // The cast to int must come before the subtraction, because rng() is unsigned and
            // would wrap instead of going negative. Speeds run from -1000 to 999, the vertical
            // rate from -6400 to 6336 in steps of 64.
            modesBuildVelocity(m, 17, 5, aa, (int)(rng() % 2000) - 1000, (int)(rng() % 2000) - 1000,
                               64 * ((int)(rng() % 200) - 100), rng() & 1);
            break;
        case 4: {
            uint8_t mb[7];
            for (auto &b : mb)
                b = (uint8_t)rng();
            modesBuildDF20(m, rng() % 8, rng() % 32, rng() % 64, rng() & 0x1FFF, mb, aa);
            break;
        }
        default:
            modesBuildDF5(m, rng() % 8, rng() % 32, rng() % 64, rng() & 0x1FFF, aa);
            break;
        }
        // Taken from the DF before any flip, so the flips of a DF5 or DF11 stay within its 56 bits
        // even if one of them changes the DF.
        int bits = (m[0] >> 3) == 11 || (m[0] >> 3) == 5 ? 56 : 112;
        // Zero to three flips. Positions are drawn independently, so two may hit the same bit and
        // cancel out.
        int flips = (int)(rng() % 4);
        for (int f = 0; f < flips; ++f)
            modesBuildFlipBit(m, (int)(rng() % (unsigned)bits));
        memcpy(buf.get(), m, 14);
        std::string why = checkDecoderOn(buf.get());
        ASSERT_EQ(why, "") << bytesToHex(buf.get(), 14);
        if (n % 3000 == 0)
            icaoFilterInit();
        (void)accepted_bad;
    }
}

const settings_case settings_cases[] = {
    {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 1, 1}, {5, 1, 1}, {-1, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Decoder, RandomInput, ::testing::ValuesIn(settings_cases));

}  // namespace
