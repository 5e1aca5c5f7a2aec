// The dispatcher: the registration table, default choices, forced choices
// and the listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <string>

#include "kiln_test_util.h"

namespace {

// Checks how kernels are registered, chosen by default, forced by name and listed. The tests read
// the registry table, change the bindings through kiln_force, kiln_force_spec or kiln_bind, and
// look at the result in the shared kiln pointers, in kiln_bound or in text captured from stderr.
// Because those pointers belong to the whole program, the fixture binds the defaults before and
// after each test, so a forced choice cannot leak into the next one.
class Dispatch : public testing::Test {
protected:
    void SetUp() override { kiln_bind_defaults(); }
    void TearDown() override { kiln_bind_defaults(); }
};

TEST_F(Dispatch, RegistryHoldsEveryGenericImplementationOnce)
{
    // Keys are family/implementation. The set is compared for equality at the end, so adding or
    // removing a generic implementation means editing this list too.
    const std::set<std::string> want = {
        "magnitude_uc8/lookup",
        "magnitude_uc8/lookup_unroll_4",
        "magnitude_uc8/exact",
        "magnitude_power_uc8/twopass",
        "magnitude_power_uc8/lookup",
        "magnitude_power_uc8/lookup_unroll_4",
        "magnitude_power_uc8/lookup_u32",
        "magnitude_power_uc8/exact_u32",
        "magnitude_power_uc8/wide_lookup_u32",
        "magnitude_sc16/exact_u32",
        "magnitude_sc16/exact_float",
        "magnitude_sc16q11/exact_u32",
        "magnitude_sc16q11/exact_float",
        "magnitude_sc16q11/11bit_table",
        "magnitude_sc16q11/12bit_table",
        "mean_power_u16/float",
        "mean_power_u16/u32",
        "mean_power_u16/u64",
        "count_above_u16/generic",
        "prefilter_soft_u16/generic",
        "prefilter_2400_u16/generic",
        "sum_squares_u16/generic",
        "prefilter_ac_u16/generic",
    };
    unsigned n = 0;
    const kiln_impl_t *r = kiln_registry(&n);
    std::set<std::string> got;
    for (unsigned k = 0; k < n; ++k) {
        if (std::string(r[k].flavor) != "generic")
            continue;
        EXPECT_FALSE(r[k].aligned) << "the generic flavor has no aligned entry points";
        EXPECT_EQ(r[k].needs, 0u);
        // This one member is read whatever the entry's family, which relies on the members of fn
        // sharing their storage.
        EXPECT_NE(r[k].fn.magnitude_uc8, nullptr);
        const std::string key = std::string(kiln_family_name(r[k].family)) + "/" + r[k].implementation;
        // insert reports false for a key already present; the set comparison alone would hide a
        // duplicate.
        EXPECT_TRUE(got.insert(key).second) << "duplicate " << key;
    }
    EXPECT_EQ(got, want);
}

TEST_F(Dispatch, DefaultsAreTheRunnableEntriesOfLowestPreference)
{
    for (unsigned f = 0; f < KILN_FAMILY_COUNT; ++f) {
        const kiln_family_t fam = static_cast<kiln_family_t>(f);
        const kiln_impl_t *best = nullptr;
        // Repeats the default choice independently: plain entries only, runnable here, lowest
        // preference. The strict comparison lets the earlier table entry win a tie.
        for (const kiln_impl_t *e : kiln_entries_of(fam))
            if (!e->aligned && kiln_runnable(e) && (!best || e->preference < best->preference))
                best = e;
        ASSERT_NE(best, nullptr) << kiln_family_name(fam);
        EXPECT_EQ(kiln_bound(fam, false), best) << kiln_family_name(fam);
        // For the aligned side only the presence of a binding is checked, not which entry it is.
        ASSERT_NE(kiln_bound(fam, true), nullptr) << kiln_family_name(fam);
    }
}

TEST_F(Dispatch, ForcedChoiceMovesBothPointers)
{
    ASSERT_TRUE(kiln_force("magnitude_uc8", "exact"));
    EXPECT_EQ(kiln.magnitude_uc8, &kiln_magnitude_uc8_exact_generic);
    // The generic flavor has no aligned entries, so the plain function has to serve the aligned
    // pointer as well.
    EXPECT_EQ(kiln.magnitude_uc8_aligned, &kiln_magnitude_uc8_exact_generic);
    EXPECT_STREQ(kiln_bound(KILN_MAGNITUDE_UC8, false)->implementation, "exact");

    // The spec form is family=implementation, with an optional @flavor that narrows the choice to
    // one flavor.
    ASSERT_TRUE(kiln_force_spec("mean_power_u16=float@generic"));
    EXPECT_EQ(kiln.mean_power_u16, &kiln_mean_power_u16_float_generic);

    // A forced choice survives a later kiln_init (as init_converter calls it).
    kiln_init();
    EXPECT_EQ(kiln.magnitude_uc8, &kiln_magnitude_uc8_exact_generic);
}

struct bad_choice {
    const char *spec;
    // Text that must occur somewhere in what the refusal writes to stderr.
    const char *message_part;
};
// Covers an unknown family, an unknown implementation, a known implementation in an unknown
// flavor, and three malformed specs: no equals sign, no family, no implementation.
const bad_choice bad_choices[] = {
    {"magnitude_uc9=exact", "unknown kernel family 'magnitude_uc9'"},
    {"magnitude_uc8=fastest", "has no implementation 'fastest'"},
    {"magnitude_uc8=exact@armv9", "has no implementation 'exact@armv9'"},
    {"magnitude_uc8", "not of the form family=implementation"},
    {"=exact", "not of the form family=implementation"},
    {"magnitude_uc8=", "not of the form family=implementation"},
};

TEST_F(Dispatch, BadChoicesAreRefusedLoudlyAndChangeNothing)
{
    // Watching this one pointer is enough, since no spec in the table names another existing
    // family.
    const kiln_magnitude_uc8_ptr before = kiln.magnitude_uc8;
    for (const bad_choice &b : bad_choices) {
        // Capturing anew for each spec ties each message to its own refusal.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(kiln_force_spec(b.spec)) << b.spec;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(b.message_part), std::string::npos) << b.spec << ": " << err;
        EXPECT_EQ(kiln.magnitude_uc8, before);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kiln_force_spec(nullptr));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

TEST_F(Dispatch, EntryTheProcessorCannotRunIsRefused)
{
    // A capability bit no processor reports.
    const kiln_impl_t impossible = {
        KILN_MAGNITUDE_UC8, "exact", "future",   false,
        1u << 30,           0,       KILN_EXACT, {.magnitude_uc8 = kiln_magnitude_uc8_lookup_generic}};
    // The entry's function is a real generic one, so only the needs bit can be the reason for
    // refusing it.
    EXPECT_FALSE(kiln_runnable(&impossible));
    const kiln_magnitude_uc8_ptr before = kiln.magnitude_uc8;
    testing::internal::CaptureStderr();
    // kiln_bind must do the capability check itself, as callers may pass an entry without asking
    // kiln_runnable first.
    EXPECT_FALSE(kiln_bind(&impossible));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("which this processor lacks"), std::string::npos) << err;
    EXPECT_EQ(kiln.magnitude_uc8, before);
}

TEST_F(Dispatch, FamilyNamesRoundTrip)
{
    for (unsigned f = 0; f < KILN_FAMILY_COUNT; ++f) {
        // Starts from a value that is no family, so a lookup that returns true without storing
        // anything is caught.
        kiln_family_t back = KILN_FAMILY_COUNT;
        ASSERT_TRUE(kiln_family_by_name(kiln_family_name(static_cast<kiln_family_t>(f)), &back));
        EXPECT_EQ(back, static_cast<kiln_family_t>(f));
    }
    // "magnitude" begins several family names, so a match on a prefix alone would wrongly succeed.
    EXPECT_FALSE(kiln_family_by_name("magnitude", nullptr));
    EXPECT_FALSE(kiln_family_by_name(nullptr, nullptr));
    // KILN_FAMILY_COUNT is one past the last family and has no name.
    EXPECT_EQ(kiln_family_name(KILN_FAMILY_COUNT), nullptr);
}

TEST_F(Dispatch, ListingShowsEveryRunnableEntryAndMarksTheBoundOnes)
{
    ASSERT_TRUE(kiln_force("count_above_u16", "generic@generic"));
    // Forces an entry so that the marks expected in the listing below do not depend on the
    // processor's defaults.
    ASSERT_TRUE(kiln_force("magnitude_sc16", "exact_float"));
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    kiln_list(f);
    // With open_memstream, text and size are only settled after a flush or close, so the stream is
    // closed before they are read. The buffer is the caller's to free, which is done once it has
    // been copied.
    std::fclose(f);
    const std::string out(text, size);
    std::free(text);
    for (unsigned k = 0; k < KILN_FAMILY_COUNT; ++k)
        EXPECT_NE(out.find(std::string("  ") + kiln_family_name(static_cast<kiln_family_t>(k)) + "\n"),
                  std::string::npos);
    // The forced entry is bound to both pointers and so carries both marks; an entry bound to
    // neither has blanks in their place.
    EXPECT_NE(out.find("*a exact_float"), std::string::npos) << out;
    EXPECT_NE(out.find("   exact_u32"), std::string::npos) << out;
    EXPECT_NE(out.find("*a generic"), std::string::npos) << out;
    unsigned n = 0;
    const kiln_impl_t *r = kiln_registry(&n);
    unsigned lines = 0;
    // Counts each " generic" with its leading space, whether it is a flavor or an implementation
    // name. Moving pos on by one after a hit keeps find from returning the same place for ever.
    for (size_t pos = 0; (pos = out.find(" generic", pos)) != std::string::npos; ++pos)
        ++lines;
    unsigned runnable_generic = 0;
    for (unsigned k = 0; k < n; ++k)
        runnable_generic += kiln_runnable(&r[k]) && std::string(r[k].flavor) == "generic";
    // Other flavors' lines hold the word once where the implementation is
    // named generic (count_above_u16, the prefilters, sum_squares_u16).
    for (unsigned k = 0; k < n; ++k)
        runnable_generic += kiln_runnable(&r[k]) && std::string(r[k].flavor) != "generic" &&
                            std::string(r[k].implementation) == "generic";
    // One line per runnable generic entry; the implementations of
    // count_above_u16, the three prefilters and sum_squares_u16 are
    // themselves named generic, so their lines hold the word twice.
    EXPECT_EQ(lines, runnable_generic + 5);
}

TEST_F(Dispatch, InitIsSafeFromSeveralThreads)
{
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([] { kiln_init(); });
    // All threads are joined before the pointer is read, so the check itself cannot race with
    // kiln_init.
    for (auto &t : threads)
        t.join();
    EXPECT_NE(kiln.magnitude_power_uc8, nullptr);
}

}  // namespace
