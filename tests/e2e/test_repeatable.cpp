// A recording decodes to the same messages at any speed: decoded at full
// speed and throttled to its capture speed, skyloom writes the same lines,
// system times included once counted from the first message (a file decode
// runs on the sample clock).
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text_file.h"

namespace {

// The lines with sys_ms counted from the first line's.
std::vector<std::string> relative_sys_ms(const std::string &out)
{
    static const std::regex sys_ms("\"sys_ms\":([0-9]+),");
    std::vector<std::string> lines;
    std::stringstream ss(out);
    std::string l;
    long long first = -1;
    while (std::getline(ss, l)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(l, m, sys_ms)) << l;
        long long t = std::stoll(m[1]);
        if (first < 0)
            first = t;
        lines.push_back(m.prefix().str() + "\"sys_ms\":" + std::to_string(t - first) + "," + m.suffix().str());
    }
    return lines;
}

// A scratch folder per test, with a busy-sky recording in it.
class Repeatable : public ::testing::Test {
protected:
    std::string d;
    void SetUp() override
    {
        char dir[] = "/tmp/skyloom_repeat_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        d = dir;
    }
    void TearDown() override { EXPECT_EQ(system(("rm -rf " + d).c_str()), 0); }
    void record(const std::string &sky)
    {
        std::string gen = std::string(SIGGEN_BIN) + " " + sky + " --output " + d + "/sky.bin >/dev/null 2>&1";
        ASSERT_EQ(system(gen.c_str()), 0);
    }
};

TEST_F(Repeatable, FullSpeedAndThrottledDecodesAgree)
{
    record("--busy-sky 60 --duration 1.5 --seed 11");
    std::string base = std::string(SKYLOOM_BIN) + " --ifile " + d + "/sky.bin --modeac --output json";
    ASSERT_EQ(system((base + " > " + d + "/fast.txt").c_str()), 0);
    ASSERT_EQ(system((base + " --throttle > " + d + "/slow.txt").c_str()), 0);
    std::vector<std::string> fast = relative_sys_ms(slurp(d + "/fast.txt"));
    std::vector<std::string> slow = relative_sys_ms(slurp(d + "/slow.txt"));
    ASSERT_GT(fast.size(), 100u);
    EXPECT_EQ(fast, slow);
    // The system times span the recording, not the time the decode took.
    static const std::regex sys_ms("\"sys_ms\":([0-9]+),");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fast.back(), m, sys_ms));
    EXPECT_GT(std::stoll(m[1]), 1000);
}

// --throttle says when it falls behind the capture speed, at most once a
// minute, and --stats counts the buffers handed over late: here the input
// stalls twice, so at least two buffers are late.
TEST_F(Repeatable, ThrottleSaysOnceWhenItFallsBehindAndCountsEachTime)
{
    record("--busy-sky 20 --duration 0.6 --seed 5");
    std::string rec = slurp(d + "/sky.bin");
    std::string cmd = std::string(SKYLOOM_BIN) + " --ifile - --throttle --stats --output raw > " + d + "/out.txt 2> " +
                      d + "/err.txt";
    FILE *p = popen(cmd.c_str(), "w");
    ASSERT_NE(p, nullptr);
    size_t third = rec.size() / 3;
    for (int part = 0; part < 3; ++part) {
        if (part)
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        size_t n = part < 2 ? third : rec.size() - 2 * third;
        ASSERT_EQ(fwrite(rec.data() + part * third, 1, n, p), n);
        fflush(p);
    }
    int rc = pclose(p);
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    std::string err = slurp(d + "/err.txt");
    size_t first = err.find("behind the capture speed");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("behind the capture speed", first + 1), std::string::npos) << "said once: " << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("throttle, buffers late \\(> 0.5 s\\): +([0-9]+)"))) << err;
    EXPECT_GE(std::stoi(m[1]), 2) << err;
    // Nothing lost on the way.
    std::string full = std::string(SKYLOOM_BIN) + " --ifile " + d + "/sky.bin --output raw > " + d + "/full.txt";
    ASSERT_EQ(system(full.c_str()), 0);
    EXPECT_EQ(slurp(d + "/out.txt"), slurp(d + "/full.txt"));
}

// Decoded on several threads, a recording gives what one thread gives, line
// for line: both Mode S demodulators, with Mode A/C replies among the
// traffic. (Four threads whatever the machine has: the output must not
// depend on how they are scheduled.)
class RepeatableThreads : public Repeatable, public ::testing::WithParamInterface<const char *> {};

TEST_P(RepeatableThreads, SeveralThreadsDecodeWhatOneDoes)
{
    record("--busy-sky 80 --modeac-radars 2 --duration 1.5 --seed 23");
    std::string base = std::string(SKYLOOM_BIN) + " --ifile " + d + "/sky.bin --modeac --output json --demod " +
                       GetParam() + " --threads ";
    ASSERT_EQ(system((base + "1 > " + d + "/one.txt").c_str()), 0);
    ASSERT_EQ(system((base + "4 --stats > " + d + "/four.txt 2> " + d + "/err.txt").c_str()), 0);
    std::vector<std::string> one = relative_sys_ms(slurp(d + "/one.txt"));
    std::vector<std::string> four = relative_sys_ms(slurp(d + "/four.txt"));
    ASSERT_GT(one.size(), 300u);
    EXPECT_NE(slurp(d + "/one.txt").find("\"squawk\""), std::string::npos) << "Mode A/C replies among them";
    EXPECT_EQ(one, four);
    EXPECT_NE(slurp(d + "/err.txt").find("parallel decode:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Demodulators, RepeatableThreads, ::testing::Values("soft", "standard"));

}  // namespace
