// DF11 interrogator-code plausibility: a code made by a bit error in the
// parity field is refused; a radar's code, heard from many aircraft, passes;
// the other messages are never held back.
#include <gtest/gtest.h>

#include "decode.h"

namespace {

struct modesMessage df11(uint32_t addr, unsigned iid, double seconds)
{
    struct modesMessage mm = {};
    mm.msgtype = 11;
    mm.addr = addr;
    mm.IID = iid;
    mm.timestampMsg = (uint64_t)(seconds * 12e6);
    return mm;
}

struct InterrogatorCodes : ::testing::Test {
    void SetUp() override { interrogatorCodesReset(); }
};

TEST_F(InterrogatorCodes, OneBitErrorsOfKnownAircraftAreRefused)
{
    // Parity errors: codes of one set bit, from a few aircraft now and then,
    // spread over the seven one-bit codes.
    unsigned passed = 0;
    for (int n = 0; n < 400; ++n) {
        struct modesMessage mm = df11(0x400000 + (uint32_t)(n % 20), 1u << (n % 7), n * 0.25);
        passed += interrogatorCodePlausible(&mm);
    }
    EXPECT_EQ(passed, 0u);
}

TEST_F(InterrogatorCodes, ARadarCodeHeardFromManyAircraftPasses)
{
    // Background of parity errors, and a radar with code 37 sweeping past
    // 60 aircraft every 4 s.
    unsigned radar_passed = 0, radar_sent = 0, errors_passed = 0;
    for (int scan = 0; scan < 5; ++scan)
        for (int a = 0; a < 60; ++a) {
            double t = scan * 4.0 + a * (4.0 / 60);
            struct modesMessage e = df11(0x300000 + (uint32_t)(a % 7), 1u << (a % 7), t);
            errors_passed += interrogatorCodePlausible(&e);
            struct modesMessage r = df11(0x400000 + (uint32_t)a, 37, t + 0.01);
            radar_passed += interrogatorCodePlausible(&r);
            ++radar_sent;
        }
    EXPECT_EQ(errors_passed, 0u);
    // Only the first replies, before enough aircraft confirm the code, wait.
    EXPECT_GE(radar_passed, radar_sent - 40);
    // A one-bit radar code also passes once many aircraft carry it.
    interrogatorCodesReset();
    unsigned one_bit_passed = 0;
    for (int a = 0; a < 60; ++a) {
        struct modesMessage r = df11(0x500000 + (uint32_t)a, 4, a * 0.05);
        one_bit_passed += interrogatorCodePlausible(&r);
    }
    EXPECT_GE(one_bit_passed, 40u);
}

TEST_F(InterrogatorCodes, ACorrectedReplyKeepsNoCode)
{
    // Corrected: code 0 passes while no coded interrogator is heard.
    struct modesMessage fixed0 = df11(0x400001, 0, 1.0);
    fixed0.correctedbits = 1;
    EXPECT_TRUE(interrogatorCodePlausible(&fixed0));
    // A radar with code 37 is heard from 60 aircraft...
    for (int a = 0; a < 60; ++a) {
        struct modesMessage r = df11(0x500000 + (uint32_t)a, 37, 2.0 + a * 0.02);
        interrogatorCodePlausible(&r);
    }
    // ... now a corrected reply is refused with its code and with code 0
    // (it may be the radar's reply misread); uncorrected ones pass.
    struct modesMessage fixed37 = df11(0x400002, 37, 4.0);
    fixed37.correctedbits = 1;
    EXPECT_FALSE(interrogatorCodePlausible(&fixed37));
    fixed0.timestampMsg = (uint64_t)(4.0 * 12e6);
    EXPECT_FALSE(interrogatorCodePlausible(&fixed0));
    struct modesMessage clean37 = df11(0x400002, 37, 4.1), clean0 = df11(0x400002, 0, 4.1);
    EXPECT_TRUE(interrogatorCodePlausible(&clean37));
    EXPECT_TRUE(interrogatorCodePlausible(&clean0));
    // 30 s after the radar was last heard, corrected code-0 replies pass again.
    fixed0.timestampMsg = (uint64_t)(40.0 * 12e6);
    EXPECT_TRUE(interrogatorCodePlausible(&fixed0));
}

TEST_F(InterrogatorCodes, ACodeIsActiveJustBeforeItsLastConfirmedReply)
{
    // A reply read after the last confirmed one may start before it (an
    // overlapped reply): codes are active there too, also from a worker's
    // older copy of the state, so both answers agree.
    EXPECT_FALSE(interrogatorCodesActive(0));
    for (int a = 0; a < 60; ++a) {
        struct modesMessage r = df11(0x500000 + (uint32_t)a, 37, 2.0 + a * 0.02);
        interrogatorCodePlausible(&r);
    }
    const uint64_t last = interrogatorCodesLastConfirmed(), reply = 775;  // a short reply's length in ticks
    ASSERT_NE(last, 0u);
    EXPECT_TRUE(interrogatorCodesActive(last - reply));
    EXPECT_TRUE(interrogatorCodesActive(last + reply));
    EXPECT_TRUE(interrogatorCodesActiveSince(last - 12000, last - reply));
    EXPECT_FALSE(interrogatorCodesActive(last + (uint64_t)(31 * 12e6)));
    EXPECT_FALSE(interrogatorCodesActiveSince(0, last));
}

TEST_F(InterrogatorCodes, OtherMessagesAreNotHeld)
{
    struct modesMessage acq = df11(0x400001, 0, 1.0);
    EXPECT_TRUE(interrogatorCodePlausible(&acq));
    struct modesMessage es = df11(0x400001, 5, 1.0);
    es.msgtype = 17;
    EXPECT_TRUE(interrogatorCodePlausible(&es));
}

}  // namespace
