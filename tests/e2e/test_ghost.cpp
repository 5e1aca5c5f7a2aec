// Ghost aircraft: a squitter repaired by one-bit correction from an address
// nobody has heard is counted, not shown, until a second corrected one from
// the same address agrees; a clean squitter is shown at once, and after it
// corrected ones are too. Recordings from skyloom-siggen through skyloom.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text_file.h"

namespace {

// KLM1023's identification squitter, and the same with one bit of its ME
// field flipped (the receiver repairs it).
const char *const clean = "8D4840D6202CC371C32CE0576098";
const char *const corrupted = "8D4840D6202CC371C32DE0576098";

struct ghost_case {
    const char *name;
    std::vector<const char *> replies;  // one every 20 ms
    std::string output;                 // raw-ts output without timestamps: the hex of each line
    int held;                           // the statistics' count of held messages
};

class Ghost : public ::testing::TestWithParam<ghost_case> {};

TEST_P(Ghost, CorrectedSquittersFromANewAddressNeedConfirmation)
{
    const ghost_case &c = GetParam();
    char dir[] = "/tmp/skyloom_ghost_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    {
        std::ofstream l(d + "/list.txt");
        for (size_t i = 0; i < c.replies.size(); ++i)
            l << 0.010 + 0.020 * (double)i << " -10 hex " << c.replies[i] << "\n";
    }
    std::string gen = std::string(SIGGEN_BIN) + " --messages " + d + "/list.txt --duration 0.1 --output " + d +
                      "/rec.bin >/dev/null 2>&1";
    ASSERT_EQ(system(gen.c_str()), 0);
    std::string run = std::string(SKYLOOM_BIN) + " --ifile " + d + "/rec.bin --output raw --stats > " + d +
                      "/out.txt 2> " + d + "/err.txt";
    ASSERT_EQ(system(run.c_str()), 0);
    EXPECT_EQ(slurp(d + "/out.txt"), c.output);
    std::string err = slurp(d + "/err.txt");
    size_t at = err.find("held, corrected from new address:");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(std::stoi(err.substr(err.find(':', at) + 1)), c.held) << err;
    EXPECT_EQ(system(("rm -rf " + d).c_str()), 0);
}

const std::string clean_line = std::string("*") + clean + ";\n";

INSTANTIATE_TEST_SUITE_P(
    Tracker, Ghost,
    ::testing::Values(ghost_case{"one_corrected_is_held", {corrupted}, "", 1},
                      ghost_case{"second_corrected_confirms", {corrupted, corrupted}, clean_line, 1},
                      ghost_case{"clean_after_corrected", {corrupted, clean}, clean_line, 1},
                      ghost_case{"corrected_after_clean", {clean, corrupted}, clean_line + clean_line, 0},
                      ghost_case{"clean_alone", {clean}, clean_line, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
