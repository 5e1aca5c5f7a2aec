// The network outputs end to end: the skyloom program decodes a generated
// recording with --net while test clients on the loopback interface read
// the streams. Each client's stream holds exactly the messages and times of
// --output raw-ts for the same recording; a client that never reads is
// dropped without costing the others or the decode anything; a port in use
// or an address that cannot be bound ends the program before any input;
// clients coming and going by the hundred change nothing for the others.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text_file.h"

#include "beast_reader.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The loopback address of the family with the port; returns its length.
socklen_t loopback(int family, unsigned port, sockaddr_storage *ss)
{
    *ss = {};
    if (family == AF_INET6) {
        auto *a = (sockaddr_in6 *)ss;
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons((uint16_t)port);
        return sizeof *a;
    }
    auto *a = (sockaddr_in *)ss;
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons((uint16_t)port);
    return sizeof *a;
}

// A port that was free a moment ago on the loopback address of the family.
unsigned free_port(int family = AF_INET)
{
    int s = socket(family, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_storage ss;
    socklen_t len = loopback(family, 0, &ss);
    unsigned port = 0;
    if (bind(s, (sockaddr *)&ss, len) == 0 && getsockname(s, (sockaddr *)&ss, &len) == 0)
        port = family == AF_INET6 ? ntohs(((sockaddr_in6 *)&ss)->sin6_port) : ntohs(((sockaddr_in *)&ss)->sin_port);
    close(s);
    return port;
}

// Connects to the port on the loopback address, retrying while skyloom
// starts (for up to `patience`). Returns the socket, or -1.
int connect_to(unsigned port, int family = AF_INET, int rcvbuf = 0,
               std::chrono::milliseconds patience = std::chrono::seconds(10))
{
    auto until = clock_type::now() + patience;
    for (;;) {
        int s = socket(family, SOCK_STREAM, 0);
        if (s < 0)
            return -1;
        if (rcvbuf)
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_storage ss;
        socklen_t len = loopback(family, port, &ss);
        if (connect(s, (sockaddr *)&ss, len) == 0)
            return s;
        close(s);
        if (clock_type::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads every socket until its end of file (or the time limit) in one
// poll loop; the result holds each socket's bytes. The sockets are closed.
std::vector<std::string> read_all(const std::vector<int> &fds, int seconds = 30)
{
    std::vector<std::string> got(fds.size());
    std::vector<bool> open(fds.size(), true);
    size_t left = fds.size();
    auto until = clock_type::now() + std::chrono::seconds(seconds);
    char buf[65536];
    while (left && clock_type::now() < until) {
        std::vector<pollfd> p;
        std::vector<size_t> idx;
        for (size_t i = 0; i < fds.size(); ++i)
            if (open[i]) {
                p.push_back({fds[i], POLLIN, 0});
                idx.push_back(i);
            }
        if (poll(p.data(), p.size(), 200) <= 0)
            continue;
        for (size_t k = 0; k < p.size(); ++k) {
            if (!p[k].revents)
                continue;
            size_t i = idx[k];
            ssize_t n = read(fds[i], buf, sizeof buf);
            if (n > 0) {
                got[i].append(buf, (size_t)n);
            } else {
                open[i] = false;
                close(fds[i]);
                --left;
            }
        }
    }
    for (size_t i = 0; i < fds.size(); ++i)
        if (open[i])
            close(fds[i]);
    return got;
}

std::vector<std::string> beast_as_raw_ts(const std::string &stream, unsigned *broken)
{
    beast_parser p;
    p.feed((const unsigned char *)stream.data(), stream.size());
    *broken = p.broken + p.skipped;
    std::vector<std::string> v;
    for (const beast_frame &f : p.frames)
        v.push_back(beast_raw_ts(f));
    return v;
}

// The SBS transmission type of a message from its hex, by the public
// description of the format (0: no SBS line).
int sbs_type_of(const std::string &hex)
{
    unsigned b0 = (unsigned)std::stoul(hex.substr(0, 2), nullptr, 16);
    unsigned df = b0 >> 3;
    if (df == 17 || df == 18) {
        if (df == 18 && !((b0 & 7) <= 2 || (b0 & 7) == 5 || (b0 & 7) == 6))
            return 0;
        unsigned me0 = (unsigned)std::stoul(hex.substr(8, 2), nullptr, 16);
        unsigned tc = me0 >> 3, sub = me0 & 7;
        if (tc >= 1 && tc <= 4)
            return 1;
        if (tc >= 5 && tc <= 8)
            return 2;
        if ((tc >= 9 && tc <= 18) || (tc >= 20 && tc <= 22))
            return 3;
        if (tc == 19 && sub >= 1 && sub <= 4)
            return 4;
        return 0;
    }
    switch (df) {
    case 4:
    case 20:
        return 5;
    case 5:
    case 21:
        return 6;
    case 0:
    case 16:
        return 7;
    case 11:
        return 8;
    }
    return 0;
}

// The raw line ("*" + hex + ";") of a raw-ts line.
std::string raw_of(const std::string &raw_ts_line)
{
    return "*" + raw_ts_line.substr(13);
}

// The raw-ts line of a JSON line: its "ts" (decimal) and "hex".
std::string raw_ts_of_json(const std::string &line)
{
    char b[16];
    snprintf(b, sizeof b, "@%012llX", std::stoull(json_member(line, "ts")));
    return b + json_member(line, "hex") + ";";
}

// Recordings made at build time by skyloom-siggen (2.4 MS/s UC8, 1.5 s):
// a quiet sky of 40 aircraft and a busy one of 200.
const std::string QUIET_SKY = std::string(NET_FIXTURE_DIR) + "/net_sky40_uc8_2400k_seed11.bin";
const std::string BUSY_SKY = std::string(NET_FIXTURE_DIR) + "/net_sky200_uc8_2400k_seed11.bin";

class NetE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        snprintf(dir, sizeof dir, "/tmp/skyloom_net_XXXXXX");
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return std::string(dir) + "/" + name; }

    int run(const std::string &cmd)
    {
        int rc = system((cmd + " >" + path("run.out") + " 2>" + path("run.err")).c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    }

    // What skyloom without --net prints for a recording in raw-ts.
    std::vector<std::string> plain_raw_ts(const std::string &rec)
    {
        EXPECT_EQ(run(std::string(SKYLOOM_BIN) + " --ifile " + rec + " --output raw-ts"), 0);
        return lines_of(slurp(path("run.out")));
    }

    // Starts skyloom with the arguments; its output goes to files.
    void start(const std::string &args)
    {
        std::string cmd =
            std::string("exec ") + SKYLOOM_BIN + " " + args + " >" + path("sky.out") + " 2>" + path("sky.err");
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
    }

    // Waits for skyloom to end (at most 30 s, then kills it).
    int finish()
    {
        auto until = clock_type::now() + std::chrono::seconds(30);
        int st = 0;
        while (waitpid(pid, &st, WNOHANG) == 0) {
            if (clock_type::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    std::string ports(unsigned beast, unsigned raw_port, unsigned sbs, unsigned json)
    {
        return std::string(" --net") + NET_HTTP_OPTION + " --net-beast-port " + std::to_string(beast) +
               " --net-raw-port " + std::to_string(raw_port) + " --net-sbs-port " + std::to_string(sbs) +
               " --net-json-port " + std::to_string(json);
    }

    char dir[64];
    pid_t pid = -1;
};

TEST_F(NetE2E, EveryClientStreamHoldsExactlyTheDecodedMessages)
{
    unsigned pb = free_port(), pr = free_port(), ps = free_port(), pj = free_port();
    start("--ifile " + QUIET_SKY + " --output raw-ts --stats --net-wait-clients 6" + ports(pb, pr, ps, pj));
    std::vector<int> fds = {connect_to(pb), connect_to(pb), connect_to(pb),
                            connect_to(pr), connect_to(ps), connect_to(pj)};
    for (int fd : fds)
        ASSERT_GE(fd, 0);
    // The second Beast client sends something, then closes its sending side:
    // it still gets the whole stream.
    ASSERT_EQ(send(fds[1], "\x1a\x31 ignored\r\n", 11, MSG_NOSIGNAL), 11);
    ASSERT_EQ(shutdown(fds[1], SHUT_WR), 0);
    std::vector<std::string> got = read_all(fds);
    ASSERT_EQ(finish(), 0) << slurp(path("sky.err"));
    std::vector<std::string> raw_ts = lines_of(slurp(path("sky.out")));
    ASSERT_GT(raw_ts.size(), 100u);

    for (int i = 0; i < 3; ++i) {
        unsigned broken = 0;
        std::vector<std::string> frames = beast_as_raw_ts(got[(size_t)i], &broken);
        EXPECT_EQ(broken, 0u) << "Beast client " << i;
        EXPECT_EQ(frames, raw_ts) << "Beast client " << i;
    }
    std::vector<std::string> raw;
    for (const std::string &l : raw_ts)
        raw.push_back(raw_of(l));
    EXPECT_EQ(lines_of(got[3]), raw) << "AVR client";
    std::vector<std::string> json = lines_of(got[5]);
    ASSERT_EQ(json.size(), raw_ts.size()) << "JSON client";
    for (size_t i = 0; i < json.size(); ++i)
        EXPECT_EQ(raw_ts_of_json(json[i]), raw_ts[i]) << json[i];

    // One SBS line per message that has a transmission type, in order, with
    // 22 fields and the message's address.
    std::vector<std::string> sbs = lines_of(got[4]);
    std::vector<std::pair<int, std::string>> want;
    for (const std::string &j : json) {
        std::string hex = json_member(j, "hex");
        int t = hex.size() >= 14 ? sbs_type_of(hex) : 0;
        if (t) {
            std::string addr = json_member(j, "addr");
            for (char &c : addr)
                c = (char)toupper((unsigned char)c);
            want.push_back({t, addr});
        }
    }
    ASSERT_EQ(sbs.size(), want.size());
    EXPECT_EQ(got[4].substr(got[4].size() - 2), "\r\n");
    for (size_t i = 0; i < sbs.size(); ++i) {
        std::vector<std::string> f;
        std::stringstream ss(sbs[i]);
        std::string field;
        while (std::getline(ss, field, ','))
            f.push_back(field);
        if (sbs[i].back() == ',')
            f.push_back("");
        ASSERT_EQ(f.size(), 22u) << sbs[i];
        EXPECT_EQ(f[0], "MSG");
        EXPECT_EQ(f[1], std::to_string(want[i].first)) << sbs[i];
        EXPECT_EQ(f[4], want[i].second) << sbs[i];
    }
    std::string err = slurp(path("sky.err"));
    EXPECT_NE(err.find("beast output (port " + std::to_string(pb) + "):"), std::string::npos) << err;
    EXPECT_NE(err.find("3 clients (3 at once), " + std::to_string(raw_ts.size()) + " messages"), std::string::npos)
        << err;
}

TEST_F(NetE2E, AClientThatNeverReadsIsDroppedAndNobodyElseLosesAnything)
{
    std::vector<std::string> raw_ts = plain_raw_ts(BUSY_SKY);
    unsigned pb = free_port(), pr = free_port(), pj = free_port();
    // 64 KiB allowed behind: the JSON stream of the recording (about 300 kB)
    // is far more than a client that never reads can absorb with the kernel's
    // buffers; the whole Beast and raw streams (under 64 KiB each) are less,
    // so their readers keep everything however late they read.
    start("--ifile " + BUSY_SKY + " --output raw-ts --stats --net-wait-clients 4 --net-client-buffer 65536" +
          ports(pb, pr, 0, pj));
    // The stalled client asks for a small receive window and never reads.
    int stalled = connect_to(pj, AF_INET, 4096);
    ASSERT_GE(stalled, 0);
    std::vector<int> fds = {connect_to(pb), connect_to(pb), connect_to(pr)};
    for (int fd : fds)
        ASSERT_GE(fd, 0);
    std::vector<std::string> got = read_all(fds);
    ASSERT_EQ(finish(), 0) << slurp(path("sky.err"));
    close(stalled);

    EXPECT_EQ(lines_of(slurp(path("sky.out"))), raw_ts) << "the decode changed";
    for (int i = 0; i < 2; ++i) {
        unsigned broken = 0;
        EXPECT_EQ(beast_as_raw_ts(got[(size_t)i], &broken), raw_ts);
        EXPECT_EQ(broken, 0u);
    }
    std::vector<std::string> raw;
    for (const std::string &l : raw_ts)
        raw.push_back(raw_of(l));
    EXPECT_EQ(lines_of(got[2]), raw);
    std::string err = slurp(path("sky.err"));
    size_t first = err.find("json client 127.0.0.1:");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("json client", first + 1), std::string::npos) << "logged more than once: " << err;
    EXPECT_NE(err.find("disconnected"), std::string::npos) << err;
    EXPECT_NE(err.find("json output (port " + std::to_string(pj) + "):"), std::string::npos) << err;
    EXPECT_NE(err.find(" 1 dropped for falling behind"), std::string::npos) << err;
    EXPECT_NE(err.find("2 clients (2 at once), " + std::to_string(raw_ts.size()) + " messages"), std::string::npos)
        << err;
}

TEST_F(NetE2E, APortInUseOrAnAddressThatCannotBeBoundEndsBeforeAnyInput)
{
    // Hold a port as another program would.
    int held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss;
    socklen_t len = loopback(AF_INET, 0, &ss);
    ASSERT_EQ(bind(held, (sockaddr *)&ss, len), 0);
    ASSERT_EQ(listen(held, 1), 0);
    getsockname(held, (sockaddr *)&ss, &len);
    std::string busy = std::to_string(ntohs(((sockaddr_in *)&ss)->sin_port));
    std::string other = std::to_string(free_port());

    struct {
        std::string args;
        std::string said;
    } cases[] = {
        {ports(std::stoul(busy), 0, 0, 0), "cannot listen on 127.0.0.1 port " + busy + " (beast output)"},
        {ports(std::stoul(other), 0, std::stoul(busy), 0), "cannot listen on 127.0.0.1 port " + busy + " (sbs output)"},
        {ports(std::stoul(other), 0, 0, 0) + " --net-bind-address 192.0.2.7",
         "cannot listen on 192.0.2.7 port " + other + " (beast output)"},
        {ports(std::stoul(other), 0, 0, 0) + " --net-bind-address 300.1.2.3",
         "cannot listen on 300.1.2.3 port " + other + " (beast output): not an IPv4 or IPv6 address"},
        {ports(0, 0, 0, 0), "every network port is 0"},
    };
    for (const auto &c : cases) {
        int rc = run(std::string(SKYLOOM_BIN) + " --ifile " + QUIET_SKY + " --output raw" + c.args);
        EXPECT_EQ(rc, 1) << c.args;
        std::string err = slurp(path("run.err"));
        EXPECT_NE(err.find(c.said), std::string::npos) << c.args << ": " << err;
        EXPECT_EQ(slurp(path("run.out")), "") << "input was read: " << c.args;
    }
    close(held);
}

TEST_F(NetE2E, TwoHundredClientsComingAndGoingWhileSeventyStayOnOnePort)
{
    // A replay in real time (--throttle) that lasts a second and a half.
    unsigned pb = free_port(), pr = free_port(), ps = free_port();
    const int stay = 70;
    start("--ifile " + QUIET_SKY + " --throttle --output raw-ts --stats --net-wait-clients " + std::to_string(stay) +
          ports(pb, pr, ps, 0));
    std::vector<int> fds;
    for (int i = 0; i < stay; ++i) {
        fds.push_back(connect_to(pb));
        ASSERT_GE(fds.back(), 0);
    }
    // Four threads come and go 50 times each, in four manners: plain close,
    // reset, half-close, and sending data first (none waits for data, so the
    // 200 cycles take far less than the replay).
    std::atomic<int> cycles{0};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t) {
        churn.emplace_back([&, t] {
            const unsigned port_of[4] = {pb, pr, ps, pb};
            for (int k = 0; k < 50; ++k) {
                // skyloom listens all along: a refusal means it has ended.
                int s = connect_to(port_of[(t + k) % 4], AF_INET, 0, std::chrono::milliseconds(0));
                if (s < 0)
                    break;
                char buf[256];
                switch ((t + k) % 4) {
                case 0:
                    break;
                case 1: {
                    struct linger lg = {1, 0};  // close with a reset
                    setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                    break;
                }
                case 2:
                    shutdown(s, SHUT_WR);
                    (void)!recv(s, buf, sizeof buf, MSG_DONTWAIT);
                    break;
                case 3:
                    (void)!send(s, "HELLO skyloom\r\n\x1a\x31garbage", 23, MSG_NOSIGNAL);
                    (void)!recv(s, buf, sizeof buf, MSG_DONTWAIT);
                    break;
                }
                close(s);
                cycles.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    std::vector<std::string> got = read_all(fds);
    for (auto &th : churn)
        th.join();
    ASSERT_EQ(finish(), 0) << slurp(path("sky.err"));
    EXPECT_EQ(cycles.load(), 200);
    std::vector<std::string> raw_ts = lines_of(slurp(path("sky.out")));
    ASSERT_GT(raw_ts.size(), 100u);
    for (int i = 0; i < stay; ++i) {
        unsigned broken = 0;
        EXPECT_EQ(beast_as_raw_ts(got[(size_t)i], &broken), raw_ts) << "client " << i;
        EXPECT_EQ(broken, 0u);
    }
    std::string err = slurp(path("sky.err"));
    size_t at = err.find("beast output (port ");
    ASSERT_NE(at, std::string::npos) << err;
    at = err.find("(", at + 19);
    EXPECT_GE(atoi(err.c_str() + at + 1), stay) << "clients at once: " << err;
}

TEST_F(NetE2E, IPv6LoopbackAndAStopSignalFlushTheQueue)
{
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0 || free_port(AF_INET6) == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    close(probe);
    std::vector<std::string> whole = plain_raw_ts(QUIET_SKY);
    unsigned pb = free_port(AF_INET6);
    start("--ifile " + QUIET_SKY + " --throttle --output raw-ts --net-wait-clients 1 --net-bind-address ::1" +
          ports(pb, 0, 0, 0));
    int fd = connect_to(pb, AF_INET6);
    ASSERT_GE(fd, 0);
    std::thread reader([&] {
        std::vector<std::string> got = read_all({fd});
        unsigned broken = 0;
        std::vector<std::string> frames = beast_as_raw_ts(got[0], &broken);
        // Stopped half way: the client has exactly what was printed.
        std::vector<std::string> printed = lines_of(slurp(path("sky.out")));
        EXPECT_GT(printed.size(), 10u);
        EXPECT_LT(printed.size(), whole.size());
        EXPECT_EQ(frames, printed);
        EXPECT_EQ(broken, 0u);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(pid, SIGTERM);
    int rc = finish();
    reader.join();
    EXPECT_EQ(rc, 0) << slurp(path("sky.err"));
}

// With --output none standard output stays empty; the network client gets
// what a run without --net prints in raw-ts.
TEST_F(NetE2E, ABeastClientInPythonFollowsTheStream)
{
    std::vector<std::string> raw_ts = plain_raw_ts(QUIET_SKY);
    ASSERT_GT(raw_ts.size(), 100u);
    unsigned pb = free_port();
    start("--ifile " + QUIET_SKY + " --output none --net-wait-clients 1" + ports(pb, 0, 0, 0));
    std::string cmd = std::string("python3 ") + NET_TEST_DIR + "/beast_follow.py --port " + std::to_string(pb) + " >" +
                      path("py.out") + " 2>" + path("py.err");
    int rc = system(cmd.c_str());
    ASSERT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << slurp(path("py.err"));
    ASSERT_EQ(finish(), 0) << slurp(path("sky.err"));
    EXPECT_EQ(slurp(path("sky.out")), "");
    EXPECT_EQ(lines_of(slurp(path("py.out"))), raw_ts);
}

}  // namespace
