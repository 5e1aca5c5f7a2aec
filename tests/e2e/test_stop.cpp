// Stopping skyloom: every stop signal is a clean stop (statistics, every
// decoded line written); a reader of the output that takes nothing holds a
// stop only for --stop-timeout, after which the lines not written are
// counted and the status is 1; a third signal ends at once. Whatever ends
// the program, the output holds whole lines only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "text_file.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The output without the system times, which differ from run to run.
std::string without_sys_ms(const std::string &s)
{
    static const std::regex sys_ms("\"sys_ms\":[0-9]+,");
    return std::regex_replace(s, sys_ms, "");
}

// Every line a whole JSON object, the last one ended.
void expect_whole_json_lines(const std::string &out)
{
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::stringstream ss(out);
    std::string l;
    size_t n = 0;
    while (std::getline(ss, l)) {
        ++n;
        ASSERT_TRUE(l.size() > 2 && l.front() == '{' && l.back() == '}') << "line " << n << ": " << l;
    }
}

struct child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output
    std::string err_path;
};

class Stop : public ::testing::Test {
protected:
    char dir[64];
    void SetUp() override
    {
        snprintf(dir, sizeof dir, "/tmp/skyloom_stop_XXXXXX");
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    void TearDown() override
    {
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return std::string(dir) + "/" + name; }

    // A busy sky of about a thousand JSON lines (more than a pipe and the
    // writer's buffer hold).
    std::string busy_recording()
    {
        std::string rec = path("sky.bin");
        std::string cmd =
            std::string(SIGGEN_BIN) + " --busy-sky 100 --duration 2 --seed 3 --output " + rec + " >/dev/null 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0);
        return rec;
    }

    // skyloom with its standard output on a pipe that nobody reads yet, and
    // its standard input on `in` (or /dev/null).
    child start(const std::string &args, int in = -1)
    {
        child c;
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        c.err_path = path("stderr");
        c.pid = fork();
        if (c.pid == 0) {
            int i = in >= 0 ? in : open("/dev/null", O_RDONLY);
            dup2(i, 0);
            dup2(p[1], 1);
            int e = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
            close(p[0]);
            close(p[1]);
            // Through the shell, since SKYLOOM_BIN may carry an emulator prefix.
            std::string cmd = "exec " SKYLOOM_BIN " " + args;
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(p[1]);
        c.out = p[0];
        return c;
    }

    // Waits until the pipe holds at least `bytes` unread bytes.
    static bool wait_pipe_fill(int fd, int bytes)
    {
        for (int i = 0; i < 200; ++i) {
            int n = 0;
            if (ioctl(fd, FIONREAD, &n) == 0 && n >= bytes)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits for the child for at most `seconds`; its exit status, or -1
    // (after killing it) when it did not end.
    static int wait_exit(pid_t pid, double seconds)
    {
        int status = 0;
        auto until = clock_type::now() + std::chrono::duration<double>(seconds);
        while (clock_type::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    // Waits (at most 5 s) until the process has taken `sig`: a signal sent
    // to the process waits in its shared pending set until a thread takes it.
    static bool wait_signal_taken(pid_t pid, int sig)
    {
        const unsigned long long bit = 1ull << (sig - 1);
        auto until = clock_type::now() + std::chrono::seconds(5);
        while (clock_type::now() < until) {
            bool pending = false;
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("ShdPnd:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit))
                    pending = true;
            if (!pending)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static std::string drain(int fd)
    {
        std::string s;
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        close(fd);
        return s;
    }
};

TEST_F(Stop, StalledReaderHoldsAStopOnlyForTheStopTimeout)
{
    std::string rec = busy_recording();
    child c = start("--ifile " + rec + " --output json --stats --stop-timeout 0.3");
    // The pipe is full (pieces of whole lines fill its pages partly): the
    // writer is blocked.
    ASSERT_TRUE(wait_pipe_fill(c.out, 32768));
    auto asked = clock_type::now();
    kill(c.pid, SIGTERM);
    int status = wait_exit(c.pid, 10);
    double took = std::chrono::duration<double>(clock_type::now() - asked).count();
    std::string out = drain(c.out);
    std::string err = slurp(c.err_path);
    EXPECT_EQ(status, 1) << err;
    EXPECT_LT(took, 3.0);
    EXPECT_NE(err.find("messages not written"), std::string::npos) << err;
    expect_whole_json_lines(out);
    // Every message decoded was written or counted as not written.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(" ([0-9]+) messages not written"))) << err;
    uint64_t not_written = std::stoull(m[1]);
    ASSERT_TRUE(std::regex_search(err, m, std::regex("messages by DF:(.*)"))) << err;
    std::string by_df = m[1];
    uint64_t decoded = 0;
    const std::regex df_count("DF[0-9]+ ([0-9]+)");
    for (std::sregex_iterator it(by_df.begin(), by_df.end(), df_count), end; it != end; ++it)
        decoded += std::stoull((*it)[1]);
    uint64_t written = (uint64_t)std::count(out.begin(), out.end(), '\n');
    EXPECT_GT(not_written, 0u);
    EXPECT_EQ(written + not_written, decoded) << err;
    // And the lines written are the first of a full decode.
    std::string cmd = "exec " SKYLOOM_BIN " --ifile " + rec + " --output json > " + path("full.txt") + " 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string o = without_sys_ms(out);
    EXPECT_EQ(without_sys_ms(slurp(path("full.txt"))).compare(0, o.size(), o), 0);
}

TEST_F(Stop, ThirdSignalEndsAtOnceOnALineBoundary)
{
    std::string rec = busy_recording();
    child c = start("--ifile " + rec + " --output json --stop-timeout 60");
    ASSERT_TRUE(wait_pipe_fill(c.out, 32768));
    auto asked = clock_type::now();
    // A signal sent while the same one is still pending merges with it, so
    // each is sent once the program has taken the one before.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(wait_signal_taken(c.pid, SIGINT));
        kill(c.pid, SIGINT);
    }
    int status = wait_exit(c.pid, 10);
    double took = std::chrono::duration<double>(clock_type::now() - asked).count();
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_LT(took, 3.0);
    EXPECT_NE(slurp(c.err_path).find("stopping at once"), std::string::npos);
    expect_whole_json_lines(drain(c.out));
}

// SIGHUP, SIGTERM and SIGINT: statistics, everything read decoded and written.
TEST_F(Stop, EveryStopSignalIsACleanStop)
{
    std::string rec = busy_recording();
    std::string cmd = "exec " SKYLOOM_BIN " --ifile " + rec + " --output json > " + path("full.txt") + " 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string full = slurp(path("full.txt"));
    std::string data = slurp(rec);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // Standard input stays open after the whole recording: only the
        // signal ends the input, and the last, partial buffer is decoded
        // after it.
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        child c = start("--ifile - --output json --stats", in[0]);
        close(in[0]);
        std::atomic_bool fed{false};
        std::thread feed([&] {
            EXPECT_EQ(write(in[1], data.data(), data.size()), (ssize_t)data.size());
            fed.store(true);
        });
        // Read until everything fed is taken and the output has stood still
        // for half a second.
        std::string out;
        auto last_growth = clock_type::now();
        while (!fed.load() || clock_type::now() - last_growth < std::chrono::milliseconds(500)) {
            struct pollfd p = {c.out, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[65536];
                ssize_t n = read(c.out, buf, sizeof buf);
                ASSERT_GT(n, 0);
                out.append(buf, (size_t)n);
                last_growth = clock_type::now();
            }
        }
        feed.join();
        ASSERT_LT(out.size(), full.size());
        kill(c.pid, sig);
        out += drain(c.out);
        int status = wait_exit(c.pid, 10);
        close(in[1]);
        EXPECT_EQ(status, 0);
        EXPECT_NE(slurp(c.err_path).find("Statistics:"), std::string::npos);
        EXPECT_EQ(without_sys_ms(out), without_sys_ms(full));
    }
}

}  // namespace
