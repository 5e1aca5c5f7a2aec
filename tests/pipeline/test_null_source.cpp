// The null source answers every operation with "nothing here".
#include <gtest/gtest.h>

#include "sdr.h"

// Calls the sdr functions in the order a program would, from options through open, run and close
// to the gain, CPU time and help calls, and expects refusals, empty gains and no output.
TEST(NullSource, RefusesEverythingAndHasNoGain)
{
    const char *args[] = {"skyloom", "--ifile", "x", "--device", "0", "-"};
    char **argv = const_cast<char **>(args);
    for (int j = 0; j < 6; ++j) {
        // The handler gets a copy, so moving the index would show against j.
        int jptr = j;
        EXPECT_FALSE(sdrHandleOption(6, argv, &jptr)) << args[j];
        EXPECT_EQ(jptr, j);
    }
    sdrInitConfig();
    EXPECT_FALSE(sdrOpen());
    sdrRun();  // returns at once
    sdrStop();
    sdrClose();
    sdrClose();  // twice is fine
    EXPECT_EQ(sdrGetGain(), -1);
    EXPECT_EQ(sdrGetMaxGain(), -1);
    EXPECT_EQ(sdrGetGainDb(5), 0.0);
    EXPECT_EQ(sdrGetGainDb(-1), 0.0);
    EXPECT_EQ(sdrSetGain(3), -1);

    struct timespec cpu = {12, 345};
    sdrUpdateCPUTime(&cpu);
    EXPECT_EQ(cpu.tv_sec, 12);
    EXPECT_EQ(cpu.tv_nsec, 345);

    testing::internal::CaptureStdout();
    sdrShowHelp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
