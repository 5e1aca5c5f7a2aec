// CRC-24 parity and the syndrome tables.
#include <atomic>
#include <random>
#include <thread>
#include <vector>
#include <set>

#include "decode.h"
#include "decoder_fixture.h"
#include "modes_builder.h"

namespace {

uint32_t lastParity(const unsigned char *m, int bits)
{
    int b = bits / 8 - 3;
    return ((uint32_t)m[b] << 16) | ((uint32_t)m[b + 1] << 8) | m[b + 2];
}

TEST(Crc, TableParityMatchesBitwiseDivision)
{
    std::mt19937 rng(7);
    for (int bits : {56, 112}) {
        for (int n = 0; n < 2000; ++n) {
            unsigned char m[14];
            for (auto &b : m)
                b = (unsigned char)rng();
            ASSERT_EQ(modesChecksum(m, bits), modesBuildCrc(m, bits) ^ lastParity(m, bits))
                << bits << " " << bytesToHex(m, 14);
        }
    }
}

TEST(Crc, PublishedSquitterChecks)
{
    unsigned char m[14];
    hexToBytes("8D4840D6202CC371C32CE0576098", m);
    EXPECT_EQ(modesChecksum(m, 112), 0u);
    m[5] ^= 0x01;
    EXPECT_NE(modesChecksum(m, 112), 0u);
}

TEST(Crc, ChecksumReadsOnlyTheMessageLength)
{
    // A 56-bit message at the very end of an allocation: nothing past byte 6
    // may be touched (the sanitizer build catches an over-read).
    unsigned char *m = new unsigned char[7];
    unsigned char full[14];
    modesBuildDF11(full, 5, 0x4840D6, 0);
    memcpy(m, full, 7);
    EXPECT_EQ(modesChecksum(m, 56), 0u);
    delete[] m;
}

TEST(Crc, EveryOneAndTwoBitErrorOfALongMessageIsLocatedUniquely)
{
    unsigned char good[14];
    modesBuildIdent(good, 17, 5, 0xABCDEF, 4, 1, "TEST1234");
    ASSERT_EQ(modesChecksum(good, 112), 0u);
    for (int i = 0; i < 112; ++i) {
        for (int k = i; k < 112; ++k) {
            unsigned char m[14];
            memcpy(m, good, 14);
            modesBuildFlipBit(m, i);
            if (k != i)
                modesBuildFlipBit(m, k);
            const modes_errorinfo *e = modesChecksumDiagnoseLong(modesChecksum(m, 112));
            ASSERT_NE(e, nullptr) << i << "," << k;
            ASSERT_EQ(e->errors, k == i ? 1 : 2);
            modesChecksumApply(m, e);
            ASSERT_EQ(0, memcmp(m, good, 14)) << i << "," << k;
        }
    }
}

TEST(Crc, NoThreeBitErrorOfALongMessageLooksLikeASmallerOne)
{
    // Every pattern of three flips has a syndrome outside the table: such a
    // message is reported uncorrectable, never "repaired" into another one.
    uint32_t s[112];
    for (int i = 0; i < 112; ++i)
        s[i] = modesChecksumBitSyndrome(112, i);
    unsigned found = 0;
    for (int a = 0; a < 112; ++a)
        for (int b = a + 1; b < 112; ++b)
            for (int c = b + 1; c < 112; ++c)
                if (modesChecksumDiagnoseLong(s[a] ^ s[b] ^ s[c]))
                    ++found;
    EXPECT_EQ(found, 0u);
}

TEST(Crc, DF11SingleErrorsRecoverTheInterrogatorCode)
{
    unsigned corrected = 0, refused = 0;
    for (unsigned iid : {0u, 1u, 0x35u, 0x7Fu}) {
        unsigned char good[14];
        modesBuildDF11(good, 5, 0x3C6DD0, iid);
        ASSERT_EQ(modesChecksum(good, 56), iid);
        for (int bit = 0; bit < 56; ++bit) {
            unsigned char m[14];
            memcpy(m, good, 14);
            modesBuildFlipBit(m, bit);
            uint32_t syn = modesChecksum(m, 56);
            const modes_errorinfo *e = modesChecksumDiagnoseDF11(syn);
            if (bit >= 49) {
                // Low parity bits only change the apparent code.
                EXPECT_EQ(e, nullptr);
                EXPECT_EQ(syn & 0xFFFF80u, 0u);
                continue;
            }
            if (!e) {
                ++refused;
                continue;
            }
            ++corrected;
            EXPECT_EQ(e->bit[0], bit);
            EXPECT_EQ((syn ^ e->syndrome) & 0x7Fu, iid);
            modesChecksumApply(m, e);
            EXPECT_EQ(0, memcmp(m, good, 7));
        }
    }
    // All 49 positions are distinct in the upper 17 syndrome bits.
    EXPECT_EQ(corrected, 4u * 49u);
    EXPECT_EQ(refused, 0u);
}

TEST(Crc, ZeroAndUnknownSyndromesAreNotDiagnosed)
{
    EXPECT_EQ(modesChecksumDiagnoseLong(0), nullptr);
    EXPECT_EQ(modesChecksumDiagnoseDF11(0x7F), nullptr);
    // Count table hits over many random syndromes: close to the table's
    // share of the 2^24 space, far from "everything".
    std::mt19937 rng(3);
    unsigned hits = 0;
    for (int n = 0; n < 100000; ++n)
        if (modesChecksumDiagnoseLong(rng() & 0xFFFFFFu))
            ++hits;
    EXPECT_LT(hits, 200u);  // expected about 38 (6328 / 2^24 * 1e5)
}

TEST(Crc, BitSyndromeIsTheParityOfThatBitAlone)
{
    for (int bits : {56, 112})
        for (int bit = 0; bit < bits; ++bit) {
            unsigned char m[14] = {0};
            modesBuildFlipBit(m, bit);
            ASSERT_EQ(modesChecksumBitSyndrome(bits, bit), modesChecksum(m, bits)) << bits << " " << bit;
        }
}

// Every one- and two-bit pattern of a long message is found as itself (the
// code tells them all apart), a syndrome of no such pattern is "none", and
// the answers agree with modesChecksumDiagnoseLong.
TEST(Crc, FindLongGivesEachPatternOfOneOrTwoBits)
{
    uint32_t s[112];
    for (int i = 0; i < 112; ++i)
        s[i] = modesChecksumBitSyndrome(112, i);
    for (int a = 0; a < 112; ++a)
        for (int b = a; b < 112; ++b) {
            const uint32_t syn = a == b ? s[a] : s[a] ^ s[b];
            const modes_errorinfo *e = nullptr;
            ASSERT_EQ(modesChecksumFindLong(syn, &e), 1) << a << " " << b;
            ASSERT_EQ(e, modesChecksumDiagnoseLong(syn));
            ASSERT_EQ(e->errors, a == b ? 1 : 2);
            EXPECT_EQ(e->bit[0], a);
            if (a != b) {
                EXPECT_EQ(e->bit[1], b);
            }
        }
    const modes_errorinfo any{};
    const modes_errorinfo *e = &any;
    EXPECT_EQ(modesChecksumFindLong(0, &e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(modesChecksumFindLong(s[0] ^ s[1] ^ s[2], &e), 0);  // three bits: not a pattern it holds
    EXPECT_EQ(e, nullptr);
}

TEST(Crc, BitSyndromeRejectsBadArguments)
{
    EXPECT_EQ(modesChecksumBitSyndrome(56, 56), 0u);
    EXPECT_EQ(modesChecksumBitSyndrome(112, -1), 0u);
    EXPECT_EQ(modesChecksumBitSyndrome(64, 3), 0u);
    EXPECT_NE(modesChecksumBitSyndrome(112, 111), 0u);
}

TEST(Crc, FirstUseFromManyThreadsBuildsTheTablesOnce)
{
    // Each test runs in its own process, so the tables are first built here,
    // by whichever of the threads gets there first.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            unsigned char m[14];
            modesBuildIdent(m, 17, 5, 0x123456u + (uint32_t)t, 4, 0, "ABC");
            int bit = 10 + t * 9;
            modesBuildFlipBit(m, bit);
            const modes_errorinfo *e = modesChecksumDiagnoseLong(modesChecksum(m, 112));
            if (!e || e->errors != 1 || e->bit[0] != bit)
                wrong.fetch_add(1);
            if (t == 0)
                modesChecksumInit();
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    modesChecksumInit();  // idempotent
    EXPECT_NE(modesChecksumDiagnoseLong(modesChecksumBitSyndrome(112, 7)), nullptr);
}

}  // namespace
