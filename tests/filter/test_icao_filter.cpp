// Address filter: membership, duplicates, collisions, generations and a full table.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "icao_filter.h"
#include "sdr.h"

// The filter's only outside call: a clock the tests set.
static uint64_t fake_now_ms = 0;  // only moves forward
uint64_t mstime(void)
{
    return fake_now_ms;
}

// Slot index the filter uses: Jenkins' one-at-a-time over three bytes, low first.
static uint32_t referenceHash(uint32_t addr)
{
    uint32_t h = 0;
    for (int k = 0; k < 3; ++k) {
        h += (addr >> (8 * k)) & 0xFF;
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    return h & 0xFFF;
}

class IcaoFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flip time is module state: move well past any earlier test's.
        fake_now_ms += 10000000;
        icaoFilterInit();
    }
};

TEST_F(IcaoFilter, AddedAddressIsFoundOthersAreNot)
{
    icaoFilterAdd(0x4CA123);
    EXPECT_EQ(icaoFilterTest(0x4CA123), 1);
    EXPECT_EQ(icaoFilterTest(0x4CA124), 0);
    EXPECT_EQ(icaoFilterTest(0x000000), 0);
    EXPECT_EQ(icaoFilterTest(0xFFFFFF), 0);
}

TEST_F(IcaoFilter, CollidingAddressesAreBothFoundAndDuplicatesStoredOnce)
{
    // Find two 24-bit addresses that share a slot.
    std::map<uint32_t, uint32_t> first_in_slot;
    uint32_t a = 0, b = 0;
    for (uint32_t addr = 1; addr < 100000 && !b; ++addr) {
        auto [it, fresh] = first_in_slot.emplace(referenceHash(addr), addr);
        if (!fresh) {
            a = it->second;
            b = addr;
        }
    }
    ASSERT_NE(b, 0u);
    icaoFilterAdd(a);
    icaoFilterAdd(a);  // a duplicate must not take the next slot...
    icaoFilterAdd(b);  // ...so b lands right behind a and both are found
    EXPECT_EQ(icaoFilterTest(a), 1);
    EXPECT_EQ(icaoFilterTest(b), 1);

    // Fill the table but one slot: if the duplicate had taken a slot, the
    // last distinct address would not fit.
    unsigned added = 2;
    for (uint32_t addr = 0x100000; added < ADDR_SIEVE_SIZE; ++addr) {
        if (addr == a || addr == b)
            continue;
        icaoFilterAdd(addr);
        ++added;
    }
    testing::internal::CaptureStderr();
    icaoFilterAdd(a);  // present: no message even though the table is full
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(IcaoFilter, UpperBitsMakeADifferentKeyWithTheSameHash)
{
    icaoFilterAdd(1);
    EXPECT_EQ(icaoFilterTest(1), 1);
    EXPECT_EQ(icaoFilterTest(16777217u), 0);
    icaoFilterAdd(16777217u);
    EXPECT_EQ(icaoFilterTest(16777217u), 1);
    EXPECT_EQ(referenceHash(1), referenceHash(16777217u));
}

TEST_F(IcaoFilter, GenerationsKeepAnAddressOneToTwoMinutes)
{
    icaoFilterAdd(0xABCDEF);
    icaoFilterExpire();  // first call flips at once: b cleared and active
    EXPECT_EQ(icaoFilterTest(0xABCDEF), 1);

    fake_now_ms += 59999;
    icaoFilterExpire();  // within 60 s of the flip: nothing changes
    EXPECT_EQ(icaoFilterTest(0xABCDEF), 1);
    icaoFilterExpire();
    EXPECT_EQ(icaoFilterTest(0xABCDEF), 1);

    fake_now_ms += 1;
    icaoFilterExpire();  // second flip clears a, where the address was
    EXPECT_EQ(icaoFilterTest(0xABCDEF), 0);
}

TEST_F(IcaoFilter, ReAddAfterFlipRefreshesIntoActiveGeneration)
{
    icaoFilterExpire();       // b active
    icaoFilterAdd(0x123456);  // in b
    fake_now_ms += 60000;
    icaoFilterExpire();       // a cleared and active; b keeps it
    icaoFilterAdd(0x123456);  // present only in b: added to a as well
    fake_now_ms += 60000;
    icaoFilterExpire();  // b cleared; a still holds it
    EXPECT_EQ(icaoFilterTest(0x123456), 1);
    fake_now_ms += 60000;
    icaoFilterExpire();
    EXPECT_EQ(icaoFilterTest(0x123456), 0);
}

TEST_F(IcaoFilter, FullTableRefusesWithMessageAndRecoversAfterFlip)
{
    for (uint32_t addr = 0; addr < ADDR_SIEVE_SIZE; ++addr)
        icaoFilterAdd(0x200000 + addr);
    testing::internal::CaptureStderr();
    icaoFilterAdd(0x7FFFFF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ICAO hash table full, increase ADDR_SIEVE_SIZE\n");
    EXPECT_EQ(icaoFilterTest(0x7FFFFF), 0);
    EXPECT_EQ(icaoFilterTest(0x200000), 1);
    EXPECT_EQ(icaoFilterTest(0x200000 + ADDR_SIEVE_SIZE - 1), 1);

    icaoFilterExpire();  // b becomes active and has room
    icaoFilterAdd(0x7FFFFF);
    EXPECT_EQ(icaoFilterTest(0x7FFFFF), 1);
}

TEST_F(IcaoFilter, ChangeCountMovesOnlyWhenTheFilterChanges)
{
    // A parallel decode copies the filter for its workers only when this
    // count moved: a change it misses gives the workers a stale filter.
    uint64_t count = icaoFilterChanges();
    icaoFilterAdd(0x345678);
    EXPECT_NE(icaoFilterChanges(), count);
    count = icaoFilterChanges();
    icaoFilterAdd(0x345678);  // already there
    EXPECT_EQ(icaoFilterTest(0x999999), 0);
    EXPECT_EQ(icaoFilterChanges(), count);

    icaoFilterExpire();  // a flip clears a generation
    EXPECT_NE(icaoFilterChanges(), count);
    count = icaoFilterChanges();
    icaoFilterExpire();  // too early for the next
    EXPECT_EQ(icaoFilterChanges(), count);
    icaoFilterAdd(0x345678);  // only in the older generation: stored in the active one
    EXPECT_NE(icaoFilterChanges(), count);

    // A copy holds what the filter holds; adding to it leaves the filter alone.
    struct icao_filter_view view;
    icaoFilterCopy(&view);
    count = icaoFilterChanges();
    EXPECT_TRUE(icaoFilterViewAdd(&view, 0x111111));
    EXPECT_FALSE(icaoFilterViewAdd(&view, 0x111111));
    EXPECT_EQ(icaoFilterViewTest(&view, 0x345678), 1);
    EXPECT_EQ(icaoFilterTest(0x111111), 0);
    EXPECT_EQ(icaoFilterChanges(), count);
}
