// End to end: synthesized recordings through the skyloom program. Every
// reply above the stated level comes out exactly, with its time; noise gives
// nothing; positions and callsigns come out right; bad input gives a clear
// message and the right exit status; a stop signal loses nothing read.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text_file.h"

#include "commb_encoder.h"

// The generator of the minutes of noise: the sanitizer build has one built
// without the sanitizers (the same bytes, several times faster).
#ifndef NOISE_SIGGEN_BIN
#define NOISE_SIGGEN_BIN SIGGEN_BIN
#endif

namespace {

// What one shell command left behind. The status is the exit code, or 128 plus the signal number
// if the shell itself was killed, so SIGKILL reads as 137.
struct run_result {
    int status;
    std::string out;
    std::string err;
};

// --- a strict little JSON checker -----------------------------------------

struct json_check {
    // The read position in a NUL-terminated text that the checker does not own. Each parser moves
    // it past what it accepts. After a false result it may stand anywhere, even one past the NUL,
    // so the check must end there.
    const char *p;
    // Returns true so that it can sit inside an && chain in value(). A line break is not accepted
    // as blank space, because a message has to fit on one line.
    bool ws()
    {
        while (*p == ' ' || *p == '\t')
            ++p;
        return true;
    }
    bool lit(const char *s)
    {
        // The position moves only on a full match, so value() can try several words in turn from
        // the same place. strncmp stops at the NUL, so a short rest of the line is not overrun.
        size_t n = strlen(s);
        if (strncmp(p, s, n))
            return false;
        p += n;
        return true;
    }
    // Expects to stand on the opening quote and, on success, leaves the position just after the
    // closing one. Only the form is checked, the text is not decoded.
    bool str()
    {
        if (*p != '"')
            return false;
        for (++p; *p && *p != '"'; ++p) {
            // A raw control character must be escaped in JSON. The cast keeps bytes from 0x80 up,
            // as in UTF-8 text, from turning negative where char is signed and being refused here.
            if ((unsigned char)*p < 0x20)
                return false;
            // After a backslash come either u and four hex digits or one of the listed letters.
            // The separate test for NUL is needed because strchr also finds the terminator of its
            // own list, which would let a line ending in a backslash pass. On leaving, the
            // position is on the last character of the escape and the loop steps over it.
            if (*p == '\\') {
                ++p;
                if (*p == 'u') {
                    for (int i = 0; i < 4; ++i)
                        if (!isxdigit((unsigned char)*++p))
                            return false;
                } else if (!strchr("\"\\/bfnrt", *p) || !*p) {
                    return false;
                }
            }
        }
        // The loop also ends at the NUL, which means that the string was not closed.
        if (*p != '"')
            return false;
        ++p;
        return true;
    }
    // Takes the longest number that JSON allows from here. With 012 it takes only the 0 and
    // succeeds; the caller then meets the 1 where it needs a comma or a bracket and refuses the
    // line. Forms such as "-", "1." and "1e" fail here, and so do nan and inf.
    bool num()
    {
        const char *s = p;
        if (*p == '-')
            ++p;
        if (*p == '0')
            ++p;
        else if (isdigit((unsigned char)*p))
            while (isdigit((unsigned char)*p))
                ++p;
        else
            return false;
        if (*p == '.') {
            ++p;
            if (!isdigit((unsigned char)*p))
                return false;
            while (isdigit((unsigned char)*p))
                ++p;
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            if (!isdigit((unsigned char)*p))
                return false;
            while (isdigit((unsigned char)*p))
                ++p;
        }
        return p > s;
    }
    // Recursive descent: each object member and array element calls back into this function, so
    // the nesting depth is limited only by the stack.
    bool value()
    {
        ws();
        if (*p == '{') {
            ++p;
            ws();
            // The empty object is settled before the loop, because the loop demands a member on
            // each pass. That is also what refuses a trailing comma: in {"a":1,} the string parser
            // finds the closing brace after the comma.
            if (*p == '}')
                return ++p, true;
            for (;;) {
                ws();
                if (!str() || !ws() || *p++ != ':' || !value())
                    return false;
                ws();
                if (*p == ',') {
                    ++p;
                    continue;
                }
                // Anything but a closing brace after a member is an error. The step past it is
                // harmless only because a false result ends the whole check.
                return *p++ == '}';
            }
        }
        if (*p == '[') {
            ++p;
            ws();
            // As with objects, the empty array is handled apart, so [1,] fails when num() finds
            // the closing bracket.
            if (*p == ']')
                return ++p, true;
            for (;;) {
                if (!value())
                    return false;
                ws();
                if (*p == ',') {
                    ++p;
                    continue;
                }
                return *p++ == ']';
            }
        }
        if (*p == '"')
            return str();
        if (lit("true") || lit("false") || lit("null"))
            return true;
        return num();
    }
};

// Accepts exactly one object per line. The first byte must be the brace, without leading blanks,
// and only spaces or tabs may follow the object, so two objects on a line or a cut-off one are
// refused.
bool valid_json_object(const std::string &line)
{
    json_check c{line.c_str()};
    if (*c.p != '{' || !c.value())
        return false;
    c.ws();
    return *c.p == 0;
}

// --- the programs ----------------------------------------------------------

class E2E : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in the array itself with a unique name, so tests running
    // side by side do not share files. A failed assertion in SetUp keeps the test body from
    // running.
    void SetUp() override
    {
        snprintf(dir, sizeof dir, "/tmp/skyloom_e2e_XXXXXX");
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    void TearDown() override
    {
        // The folder goes after a failed test too, recordings included. What is needed to
        // understand a failure must therefore be in the message of the check.
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // The result goes into shell commands without quotes, so the names given here must hold no
    // blanks or shell characters.
    std::string path(const char *name) const { return std::string(dir) + "/" + name; }

    // Runs a command through the shell and waits for it. The redirections are appended to the
    // text, so in a pipeline they and the status belong to the last program only. Each call
    // overwrites the same two files, which is why their content is copied into the result at once.
    run_result run(const std::string &cmd)
    {
        std::string full = cmd + " >" + path("stdout") + " 2>" + path("stderr");
        int rc = system(full.c_str());
        run_result r;
        // WEXITSTATUS means something only after a normal exit, hence the test before it.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
        r.out = slurp(path("stdout"));
        r.err = slurp(path("stderr"));
        return r;
    }

    // The assertion ends only this helper and needs its void return type. After a failure the
    // calling test goes on, and its own checks then fail on the absent output.
    void siggen(const std::string &args)
    {
        run_result r = run(std::string(SIGGEN_BIN) + " " + args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Builds the command text without running it, so that a test can also put it behind a pipe.
    std::string skyloom(const std::string &args) { return std::string(SKYLOOM_BIN) + " " + args; }

    // One transmitted reply as the generator recorded it. The start is in ticks of the 12 MHz
    // clock and the level in dBFS; f keeps the text of every field, and a field the reply does not
    // have stays out of the map, so count() tells which checks apply.
    struct truth {
        double ticks;
        double level;
        bool overlap;
        std::map<std::string, std::string> f;
    };
    std::vector<truth> read_truth(const std::string &file)
    {
        std::vector<truth> v;
        for (const std::string &l : lines_of(slurp(file))) {
            // Lines starting with # are remarks. An empty line would be harmless to test, since
            // the element at the size of a std::string is the NUL.
            if (l[0] == '#')
                continue;
            truth t;
            std::stringstream ss(l);
            std::string tok;
            // Fields are separated by blanks and split at the first equals sign: kind=ident gives
            // f["kind"] the value "ident". A value can therefore hold no blank.
            while (ss >> tok) {
                size_t eq = tok.find('=');
                t.f[tok.substr(0, eq)] = tok.substr(eq + 1);
            }
            // An absent field reads as an empty string here, which atof turns into 0. The
            // subscript also adds that empty entry to the map, so count() says nothing about these
            // three names afterwards.
            t.ticks = atof(t.f["ticks"].c_str());
            t.level = atof(t.f["level"].c_str());
            t.overlap = t.f["overlap"] == "1";
            v.push_back(t);
        }
        return v;
    }

    // mkdtemp writes into this array, so it cannot be a string literal. The template takes 23
    // characters and the terminator.
    char dir[64];
};

// A list of isolated replies at random (not sample-aligned) start times:
// all-call first so the address is known to the surveillance replies.
std::string reply_list(unsigned seed, double min_level, double max_level)
{
    // A fixed seed repeats the same draws on each run. The standard does not fix the algorithm of
    // the real distribution, so another library may give other times; the tests compare with the
    // generator's truth file and not with constants.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    std::ostringstream os;
    // Nine fixed decimals give 1 ns, far finer than the 83 ns of a 12 MHz tick. The default of six
    // significant digits could move a start by about a tick.
    os.setf(std::ios::fixed);
    os.precision(9);
    double t = 0.002;
    const char *addrs[] = {"4840d6", "a1b2c3", "3c6586", "abcdef"};
    const char *calls[] = {"KLM1023", "N123AB", "DLH4X", "TEST12"};
    for (int k = 0; k < 4; ++k) {
        // Each call moves the clock on by 2.5 to 3.0 ms, much longer than a reply, so the replies
        // stay apart and in time order. The 32 calls end before 0.002 + 32 * 0.003 = 0.098 s.
        auto at = [&] {
            t += 0.0025 + frac(gen) * 0.0005;
            return t;
        };
        // Draws a level evenly between the limits from the same generator as the times. Operands
        // of << are evaluated from left to right since C++17, so the order of the draws in the
        // lines below is fixed.
        auto lvl = [&] { return min_level + frac(gen) * (max_level - min_level); };
        double lat = 50 + k, lon = 4 + k * 0.5;
        os << at() << " " << lvl() << " df11 " << addrs[k] << "\n";
        os << at() << " " << lvl() << " ident " << addrs[k] << " " << calls[k] << "\n";
        // The first of an even and odd pair. The two position encodings together give an
        // unambiguous airborne position, so they are sent one after the other with only a small
        // move of 0.001 degree between them.
        os << at() << " " << lvl() << " pos " << addrs[k] << " " << lat << " " << lon << " " << 10000 + 1000 * k
           << " even\n";
        os << at() << " " << lvl() << " pos " << addrs[k] << " " << lat + 0.001 << " " << lon + 0.001 << " "
           << 10000 + 1000 * k << " odd\n";
        os << at() << " " << lvl() << " df4 " << addrs[k] << " " << 10000 + 1000 * k << "\n";
        // The first aircraft sends the emergency code 7700 and the others the ordinary 1200, so
        // both kinds pass through the squawk check.
        os << at() << " " << lvl() << " df5 " << addrs[k] << " " << (k == 0 ? "7700" : "1200") << "\n";
        os << at() << " " << lvl() << " vel " << addrs[k] << " 120 -300 -1024\n";
        os << at() << " " << lvl() << " pos " << addrs[k] << " " << lat + 0.002 << " " << lon + 0.002 << " "
           << 10000 + 1000 * k << " even\n";
    }
    return os.str();
}

// Time of a reply as skyloom reports it: the preamble start on the 12 MHz
// clock plus 64 us (the demodulator's reference point), to within the 12 MHz
// clock's resolution and the slicer's phase choice.
constexpr double TS_OFFSET = 768.0;
// In 12 MHz ticks, so 0.25 us. One sample at 2.4 MHz lasts 5 ticks, which means that an error of a
// whole sample would be noticed.
constexpr double TS_TOLERANCE = 3.0;

// The name serves three times: as the generator's --format, as the program's --iformat and as the
// suffix of the test name, where only letters, digits and underscores are allowed.
struct format_case {
    const char *name;
};

// TEST_P needs one class that is both the fixture and the source of the parameter, hence the two
// bases.
class E2EFormat : public E2E, public ::testing::WithParamInterface<format_case> {};

TEST_P(E2EFormat, EveryReplyAboveTheLevelDecodesExactlyWithItsTime)
{
    const char *fmt = GetParam().name;
    {
        // The inner block closes the stream, and so writes out its buffer, before the generator
        // opens the file. The other tests write their lists in the same way.
        std::ofstream l(path("list.txt"));
        l << reply_list(17, -24.0, -3.0);
    }
    siggen(std::string("--messages ") + path("list.txt") + " --format " + fmt + " --noise -40 --seed 5 --output " +
           path("rec.bin") + " --truth " + path("truth.txt"));
    std::vector<truth> want = read_truth(path("truth.txt"));
    // Four aircraft with eight replies each. A shorter truth file would otherwise let the
    // comparison below pass with little or nothing checked.
    ASSERT_EQ(want.size(), 32u);

    // The standard demodulator slices these exactly (the soft one's own
    // end-to-end tests are in tests/demod).
    run_result r = run(
        skyloom(std::string("--ifile ") + path("rec.bin") + " --iformat " + fmt + " --output json --demod standard"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines_of(r.out);
    // A fatal check, because the loop pairs sent and received replies by index. One lost or extra
    // message would shift all that follow and could read past the end.
    ASSERT_EQ(got.size(), want.size()) << r.out;
    for (size_t i = 0; i < want.size(); ++i) {
        const std::string &line = got[i];
        EXPECT_TRUE(valid_json_object(line)) << line;
        EXPECT_EQ(json_member(line, "hex"), want[i].f["hex"]) << "reply " << i;
        double ts = atof(json_member(line, "ts").c_str());
        // The truth holds the start of the preamble. A reply sent at 0.0045 s starts at tick 54000
        // and must be reported between 54765 and 54771.
        EXPECT_NEAR(ts - want[i].ticks, TS_OFFSET, TS_TOLERANCE) << "reply " << i << ": " << line;
        // The weakest reply is 16 dB above the noise, so the message must come out right without a
        // repaired bit.
        EXPECT_EQ(json_member(line, "corrected"), "0") << line;
        EXPECT_EQ(json_member(line, "addr"), want[i].f["addr"]) << line;
        if (want[i].f["kind"] == "ident") {
            EXPECT_EQ(json_member(line, "callsign"), want[i].f["callsign"]);
        }
        // Only some kinds of reply carry an altitude or a squawk; the truth says which, and the
        // output is compared only there.
        if (want[i].f.count("alt")) {
            EXPECT_EQ(json_member(line, "altitude"), want[i].f["alt"]) << line;
        }
        if (want[i].f.count("squawk")) {
            EXPECT_EQ(json_member(line, "squawk"), want[i].f["squawk"]) << line;
        }
        // The measured level is the mean power over the reply: half the pulse
        // power, about 3 dB below the pulse level.
        double rssi = atof(json_member(line, "rssi").c_str());
        // A reply sent at -10 dBFS must be reported between -14.5 and -11.5. The margin covers the
        // noise and the share of pulses, which depends on the message.
        EXPECT_NEAR(rssi, want[i].level - 3.0, 1.5) << line;
    }
}

// The last argument names each case after its format, so a failure shows uc8 or sc16 and not an
// index.
INSTANTIATE_TEST_SUITE_P(Formats, E2EFormat,
                         ::testing::Values(format_case{"uc8"}, format_case{"sc16"}, format_case{"sc16q11"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(E2E, RawFormatsCarryTheMessageAndTheTimestamp)
{
    {
        std::ofstream l(path("list.txt"));
        // The two starts, 3 ms apart, do not fall on sample boundaries. One reply is Mode S and
        // one is Mode A/C, so the same recording shows both kinds of output line.
        l << "0.0020004 -10 ident 4840d6 KLM1023\n0.0050007 -12 modeac 1234\n";
    }
    siggen("--messages " + path("list.txt") + " --noise -45 --output " + path("rec.bin") + " --truth " +
           path("truth.txt"));
    std::vector<truth> want = read_truth(path("truth.txt"));
    run_result raw = run(skyloom("--ifile " + path("rec.bin") + " --output raw --modeac"));
    ASSERT_EQ(raw.status, 0) << raw.err;
    // A Mode A/C reply has the same frame as a Mode S message, an asterisk and a semicolon, but
    // only four digits between them.
    EXPECT_EQ(raw.out, "*8D4840D6202CC371C32CE0576098;\n*1234;\n");

    run_result ts = run(skyloom("--ifile " + path("rec.bin") + " --output raw-ts"));
    ASSERT_EQ(ts.status, 0) << ts.err;
    std::vector<std::string> l = lines_of(ts.out);
    // This run is without --modeac, so only the Mode S reply may appear.
    ASSERT_EQ(l.size(), 1u);
    // The @ sign, 12 hex digits of time, 28 hex digits for the 14 message bytes and the semicolon:
    // 42 characters. The fixed places used below depend on it.
    ASSERT_EQ(l[0].size(), 1 + 12 + 28 + 1u);
    EXPECT_EQ(l[0][0], '@');
    EXPECT_EQ(l[0].substr(13), "8D4840D6202CC371C32CE0576098;");
    // Twelve hex digits are 48 bits, which a double holds without rounding.
    double stamp = (double)strtoull(l[0].substr(1, 12).c_str(), nullptr, 16);
    EXPECT_NEAR(stamp - want[0].ticks, TS_OFFSET, TS_TOLERANCE);

    run_result js = run(skyloom("--ifile " + path("rec.bin") + " --output json --modeac"));
    std::vector<std::string> j = lines_of(js.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_TRUE(valid_json_object(j[1])) << j[1];
    // The first line is the Mode S message. The code 1234 was sent without the identification
    // pulse, so spi must be false.
    EXPECT_EQ(json_member(j[1], "df"), "modeac");
    EXPECT_EQ(json_member(j[1], "squawk"), "1234");
    EXPECT_EQ(json_member(j[1], "spi"), "false");
}

TEST_F(E2E, MinutesOfNoiseGiveNoMessage)
{
    // Two minutes of noise through a pipe into standard input, with the
    // default one-bit correction and the standard demodulator (the soft one
    // lets fewer candidates through; its noise test is in tests/demod): noise does produce candidates whose parity
    // checks (after a repair), and the intake must refuse every one of them.
    // Under an emulator the same check runs on a shorter stretch.
    const int seconds = SKYLOOM_E2E_NOISE_SECONDS;
    // The shell reports only the status of the last program in the pipe. A generator that failed
    // or stopped early shows up in the length check below, which wants for example "(120.000 s of
    // signal)" when the setting is 120.
    run_result r =
        run(std::string(NOISE_SIGGEN_BIN) + " --duration " + std::to_string(seconds) +
            " --noise -35 --seed 99 --output - | " + skyloom("--ifile - --output raw --stats --demod standard"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("(" + std::to_string(seconds) + ".000 s of signal)"), std::string::npos) << r.err;
    // Must match the statistics text character for character, because the number is read from the
    // place where the label ends. atoi skips the blanks in between.
    const std::string label = "dropped, unknown addr. near noise:";
    size_t at = r.err.find(label);
    ASSERT_NE(at, std::string::npos) << r.err;
    // Without any refused candidate the empty output would prove little. A shorter stretch may
    // fairly hold none, so the count is asked for only from two minutes up.
    if (seconds >= 120) {
        EXPECT_GT(atoi(r.err.c_str() + at + label.size()), 0)
            << "this noise should have produced candidates for the intake to refuse\n"
            << r.err;
    }
}

TEST_F(E2E, PositionsAndCallsignsOfABusySkyComeOutRight)
{
    siggen("--busy-sky 30 --duration 20 --seed 11 --output " + path("sky.bin") + " --truth " + path("truth.txt"));
    std::vector<truth> want = read_truth(path("truth.txt"));
    // The pointers lead into the vector above, which must not grow or move while the map is in
    // use. If the same message was sent more than once, the last one stands for all of them.
    std::map<std::string, const truth *> by_hex;
    std::map<std::string, std::string> callsign_of;
    for (const truth &t : want) {
        by_hex[t.f.at("hex")] = &t;
        if (t.f.at("kind") == "ident")
            callsign_of[t.f.at("addr")] = t.f.at("callsign");
    }
    run_result r = run(skyloom("--ifile " + path("sky.bin") + " --output json --stats"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> positions_of;
    size_t isolated = 0, isolated_found = 0, positions = 0, lines = 0, never_sent = 0;
    // A bool counts as 0 or 1 in the sum. The limits here and in the loop below must be the same,
    // since their two counts are compared.
    for (const truth &t : want)
        isolated += !t.overlap && t.level > -24;
    for (const std::string &line : lines_of(r.out)) {
        ASSERT_TRUE(valid_json_object(line)) << line;
        ++lines;
        auto it = by_hex.find(json_member(line, "hex"));
        if (it == by_hex.end()) {
            // Colliding replies can leave a damaged message that still passes
            // as another (a DF11 parity read as an interrogator code, an
            // address/parity reply): rare, and never with a position.
            ++never_sent;
            // An absent member reads as an empty string, so this asks that a message nobody sent
            // carries no latitude.
            EXPECT_EQ(json_member(line, "lat"), "") << line;
            continue;
        }
        const truth &t = *it->second;
        isolated_found += !t.overlap && t.level > -24;
        std::string cs = json_member(line, "callsign");
        if (!cs.empty()) {
            // The name is compared with the one sent by the same address, so a right callsign on
            // the wrong aircraft also fails.
            EXPECT_EQ(cs, callsign_of[t.f.at("addr")]);
        }
        std::string lat = json_member(line, "lat");
        if (!lat.empty()) {
            ++positions;
            positions_of[t.f.at("addr")]++;
            // In latitude 0.0005 degree is about 55 m. An even and odd pair combined wrongly would
            // usually miss by far more.
            EXPECT_NEAR(atof(lat.c_str()), atof(t.f.at("lat").c_str()), 0.0005) << line;
            EXPECT_NEAR(atof(json_member(line, "lon").c_str()), atof(t.f.at("lon").c_str()), 0.0005) << line;
        }
    }
    // Isolated replies above -24 dBFS: all but a few lost to noise hits (a DF4
    // before its aircraft's address is known is dropped by design).
    EXPECT_GE(isolated_found, isolated * 97 / 100) << isolated_found << " of " << isolated;
    // At most one line in 200, rounded down: 5000 lines allow 25.
    EXPECT_LE(never_sent, lines / 200) << never_sent << " of " << lines;
    EXPECT_EQ(positions_of.size(), 30u) << "every aircraft gets positions";
    // On average more than 20 positions for each of the 30 aircraft, so about one per second of
    // the recording.
    EXPECT_GT(positions, 30u * 20u);
}

TEST_F(E2E, SurfacePositionsNeedAndUseTheReceiverPosition)
{
    {
        std::ofstream l(path("list.txt"));
        l << "0.010 -10 surface 4840d6 52.30812 4.76412 even\n"
             "0.020 -10 surface 4840d6 52.30815 4.76420 odd\n"
             "0.030 -10 surface 4840d6 52.30820 4.76430 even\n";
    }
    siggen("--messages " + path("list.txt") + " --output " + path("rec.bin"));
    // A surface position repeats every 90 degrees, so even a full even and odd pair leaves several
    // places. The receiver position, here a few kilometres away, selects the right one.
    run_result with = run(skyloom("--ifile " + path("rec.bin") + " --output json --lat 52.3 --lon 4.8"));
    ASSERT_EQ(with.status, 0) << with.err;
    std::vector<std::string> l = lines_of(with.out);
    ASSERT_EQ(l.size(), 3u);
    // The same values as in the list above, in the same order; a change there has to be made here
    // too.
    const double lat[] = {52.30812, 52.30815, 52.30820}, lon[] = {4.76412, 4.76420, 4.76430};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(atof(json_member(l[i], "lat").c_str()), lat[i], 0.0001) << l[i];
        EXPECT_NEAR(atof(json_member(l[i], "lon").c_str()), lon[i], 0.0001) << l[i];
    }
    run_result without = run(skyloom("--ifile " + path("rec.bin") + " --output json"));
    ASSERT_EQ(without.status, 0);
    // The messages are still accepted, but without a reference no latitude may be guessed.
    // Searching the whole output covers the three lines at once.
    EXPECT_EQ(without.out.find("\"lat\""), std::string::npos) << without.out;
}

// --- Comm-B ------------------------------------------------------------------

std::string hexOf(const unsigned char mb[7])
{
    // Room for 14 digits and the terminator. Each snprintf writes two digits and a NUL, and the
    // next one overwrites that NUL, so the last one ends the text.
    char text[15];
    for (int i = 0; i < 7; ++i)
        snprintf(text + 2 * i, 3, "%02X", mb[i]);
    return text;
}

TEST_F(E2E, CommBRegistersAreDecodedIntoTheJsonOutput)
{
    // An all-call reply makes the address known, so the Comm-B replies that
    // follow (address/parity) are accepted; each carries one register.
    unsigned char ident[7], intent[7], track[7], heading[7], met[7];
    // The register holds eight characters, so the name is padded with a blank. The JSON output is
    // expected without it.
    commbEncodeBDS20(ident, "KLM1023 ");
    CommbBds40 v40;
    // Each value of this register has its own flag, so a field is filled in only together with its
    // flag.
    v40.mcp_valid = true;
    v40.mcp_ft = 36000;
    v40.fms_valid = true;
    v40.fms_ft = 36000;
    v40.qnh_valid = true;
    v40.qnh_mb = 1013.2;
    commbEncodeBDS40(intent, v40);
    CommbBds50 v50;
    v50.roll_deg = -10.0;
    v50.track_deg = 120.0;
    v50.gs_kt = 452;
    v50.tas_kt = 470;
    commbEncodeBDS50(track, v50);
    CommbBds60 v60;
    v60.heading_deg = 250.0;
    v60.ias_kt = 280;
    v60.mach = 0.78;
    v60.baro_rate_valid = true;
    v60.baro_rate_fpm = -1024;
    commbEncodeBDS60(heading, v60);
    CommbBds44 v44;
    v44.wind_kt = 35;
    v44.wind_dir_deg = 270.0;
    v44.sat_c = -42.5;
    commbEncodeBDS44(met, v44);
    {
        std::ofstream l(path("list.txt"));
        // The registers are sent alternately in DF20 and DF21 replies, so both carriers are
        // tested. The order of the lines fixes the indexes used in the checks below.
        l << "0.010 -12 df11 4ca7b1\n"
          << "0.020 -12 commb 4ca7b1 df20 " << hexOf(ident) << "\n"
          << "0.030 -12 commb 4ca7b1 df21 " << hexOf(intent) << "\n"
          << "0.040 -12 commb 4ca7b1 df20 " << hexOf(track) << "\n"
          << "0.050 -12 commb 4ca7b1 df21 " << hexOf(heading) << "\n"
          << "0.060 -12 commb 4ca7b1 df20 " << hexOf(met) << "\n";
    }
    siggen("--messages " + path("list.txt") + " --output " + path("rec.bin"));
    run_result r = run(skyloom("--ifile " + path("rec.bin") + " --output json"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = lines_of(r.out);
    // The all-call and the five registers. If the address had not been learned, the five would be
    // absent and the indexes below would be out of range.
    ASSERT_EQ(l.size(), 6u) << r.out;
    for (const std::string &line : l)
        EXPECT_TRUE(valid_json_object(line)) << line;
    for (size_t i = 1; i < 6; ++i)
        EXPECT_EQ(json_member(l[i], "addr"), "4ca7b1") << l[i];

    EXPECT_EQ(json_member(l[1], "commb_format"), "aircraft_ident") << l[1];
    EXPECT_EQ(json_member(l[1], "callsign"), "KLM1023") << l[1];
    EXPECT_EQ(json_member(l[2], "commb_format"), "vertical_intent") << l[2];
    // Altitude is stored in steps of 16 ft, and 36000 is 2250 such steps, so the value must return
    // exactly. The values compared with a margin are those that rounding in the register or the
    // output can change a little.
    EXPECT_EQ(atoi(json_member(l[2], "nav_mcp_altitude").c_str()), 36000) << l[2];
    EXPECT_EQ(atoi(json_member(l[2], "nav_fms_altitude").c_str()), 36000) << l[2];
    EXPECT_NEAR(atof(json_member(l[2], "nav_qnh").c_str()), 1013.2, 0.05) << l[2];
    EXPECT_EQ(json_member(l[3], "commb_format"), "track_turn") << l[3];
    EXPECT_NEAR(atof(json_member(l[3], "roll").c_str()), -10.0, 0.2) << l[3];
    EXPECT_NEAR(atof(json_member(l[3], "gs").c_str()), 452, 2) << l[3];
    EXPECT_NEAR(atof(json_member(l[3], "tas").c_str()), 470, 2) << l[3];
    EXPECT_EQ(json_member(l[4], "commb_format"), "heading_speed") << l[4];
    EXPECT_NEAR(atof(json_member(l[4], "heading").c_str()), 250.0, 0.2) << l[4];
    EXPECT_EQ(atoi(json_member(l[4], "ias").c_str()), 280) << l[4];
    EXPECT_NEAR(atof(json_member(l[4], "mach").c_str()), 0.78, 0.004) << l[4];
    // Exact again, as -1024 is -32 steps of 32 ft/min. The sign shows that the negative form
    // survives both directions.
    EXPECT_EQ(atoi(json_member(l[4], "baro_rate").c_str()), -1024) << l[4];
    EXPECT_EQ(json_member(l[5], "commb_format"), "mrar") << l[5];
    EXPECT_NEAR(atof(json_member(l[5], "wind_speed").c_str()), 35, 0.5) << l[5];
    EXPECT_NEAR(atof(json_member(l[5], "wind_dir").c_str()), 270.0, 0.5) << l[5];
    EXPECT_NEAR(atof(json_member(l[5], "temperature").c_str()), -42.5, 0.25) << l[5];
}

// --- Mode A/C ----------------------------------------------------------------

TEST_F(E2E, ModeACRepliesAmongModeSTrafficInventNoModeSMessage)
{
    // 600 Mode A/C replies with random codes (with and without SPI) between
    // a busy sky's Mode S traffic; some overlap Mode S replies.
    std::mt19937 rng(21);
    std::uniform_int_distribution<unsigned> digit(0, 7);
    // Ordered by time, so that a report can be found by searching near its timestamp.
    std::map<long, unsigned> modeac_sent;  // F2 time in 12 MHz ticks -> code
    {
        std::ofstream l(path("list.txt"));
        for (int k = 0; k < 600; ++k) {
            // Four octal digits, each in its own four bits, so that printing in hex shows the code
            // as people write it: the digits 1, 2, 3 and 4 give 0x1234.
            unsigned code = digit(rng) << 12 | digit(rng) << 8 | digit(rng) << 4 | digit(rng);
            // Every fifth reply, 120 in all, carries the SPI mark. A digit from 0 to 7 leaves the
            // top bit of its four free, and the third digit's free bit is used for it: 0x1234
            // becomes 0x12B4.
            if (k % 5 == 0)
                code |= 0x0080;
            // A reply every 9.9 ms, the last one at 5.9351 s and so within the 6 s of the other
            // recording. These times have at most four decimals, so the stream's default precision
            // writes them without loss.
            double start = 0.005 + k * 0.0099;
            l << start << " -14 modeac " << std::hex << code << std::dec << "\n";
            // The offset from the first pulse to F2 is 20.3 us, which is 243.6 ticks. The first
            // reply at 0.005 s gets the key 60244.
            modeac_sent[std::lround(start * 12e6 + 243.6)] = code;
        }
    }
    siggen("--messages " + path("list.txt") + " --output " + path("modeac.txt.bin") + " --truth " +
           path("ac_truth.txt"));
    siggen("--busy-sky 40 --duration 6 --seed 5 --output " + path("sky.bin") + " --truth " + path("sky_truth.txt"));
    // Mix the two recordings sample by sample (UC8, zero level 127.4).
    std::string a = slurp(path("modeac.txt.bin")), b = slurp(path("sky.bin"));
    std::string mixed(std::max(a.size(), b.size()), '\x7f');
    for (size_t i = 0; i < mixed.size(); ++i) {
        // The zero level is taken off both signals before adding, otherwise it would be counted
        // twice. Past the end of the shorter recording its share is 0. The unsigned cast matters
        // where char is signed.
        double va = i < a.size() ? (unsigned char)a[i] - 127.4 : 0, vb = i < b.size() ? (unsigned char)b[i] - 127.4 : 0;
        // Saturates like a converter: deviations of 80 and 60 give 267, which is stored as 255
        // instead of wrapping round to 11.
        mixed[i] = (char)std::clamp((int)std::lround(127.4 + va + vb), 0, 255);
    }
    {
        std::ofstream m(path("mixed.bin"), std::ios::binary);
        m << mixed;
    }
    std::set<std::string> sky_hex, sky_addr;
    for (const truth &t : read_truth(path("sky_truth.txt"))) {
        sky_hex.insert(t.f.at("hex"));
        // at() throws on an absent field, so a line without an address is passed over here.
        if (t.f.count("addr"))
            sky_addr.insert(t.f.at("addr"));
    }

    run_result r = run(skyloom("--ifile " + path("mixed.bin") + " --output json --modeac --stats"));
    ASSERT_EQ(r.status, 0) << r.err;
    size_t modes = 0, modeac = 0, modeac_right = 0, invented = 0, damaged = 0;
    for (const std::string &line : lines_of(r.out)) {
        ASSERT_TRUE(valid_json_object(line)) << line;
        if (json_member(line, "df") == "modeac") {
            ++modeac;
            long ts = atol(json_member(line, "ts").c_str());
            // The first sent reply not more than 30 ticks, or 2.5 us, before the report. Replies
            // are 118800 ticks apart, so at most one can lie in the window and no loop is needed.
            auto it = modeac_sent.lower_bound(ts - 30);
            if (it != modeac_sent.end() && std::labs(it->first - ts) <= 30) {
                char want[5];
                // Keeps leading zeros, as the output does: the code 0x0072 is compared as "0072".
                snprintf(want, sizeof want, "%04X", it->second);
                modeac_right += json_member(line, "hex") == want;
            }
        } else {
            ++modes;
            if (sky_hex.count(json_member(line, "hex")))
                continue;
            // The text was not sent, so the address decides: a known one points to a real reply
            // that was damaged, an unknown one to a message made of nothing.
            if (sky_addr.count(json_member(line, "addr"))) {
                ++damaged;  // a real reply hit by an overlapping one
            } else {
                ++invented;
                // Does not end the test, so each such message is printed and the totals below are
                // still checked.
                ADD_FAILURE() << "from an address never sent: " << line;
            }
        }
    }
    // The check for invented messages would pass on an empty output, so a good number of Mode S
    // messages must be there first.
    EXPECT_GT(modes, 500u);
    EXPECT_EQ(invented, 0u) << "Mode S messages made up from Mode A/C pulses";
    // An overlap can leave a reply's interrogator code (the DF 11 parity
    // residue) damaged while its parity still checks: a small share only.
    EXPECT_LE(damaged * 200, modes) << damaged << " damaged of " << modes;
    // Nearly every Mode A/C reply that does not collide is found, with its code.
    EXPECT_GT(modeac_right, 400u);
    // The statistics section on Mode A/C must be present when both options are given.
    EXPECT_NE(r.err.find("Mode A/C replies:"), std::string::npos) << r.err;
}

TEST_F(E2E, RadarInterrogatedModeACIsFoundWithoutChangingModeS)
{
    // A busy sky whose aircraft also answer a rotating radar in Mode A and
    // C. The Mode S output is the same with and without --modeac; the
    // Mode A/C replies clear of other replies come out with their codes and
    // times, each once, few codes are made up, and a reply matched to a
    // Mode S aircraft nearly always carries that aircraft's address.
    siggen("--busy-sky 60 --modeac-radars 3 --duration 2.5 --seed 14 --min-level -28 --output " + path("sky.bin") +
           " --truth " + path("truth.txt"));
    struct sent {
        std::string code, addr;
        bool overlap;
        double level;
    };
    // If two replies fall on the same rounded tick, the later line of the truth file replaces the
    // earlier one.
    std::map<long, sent> modeac_sent;  // F2 time in 12 MHz ticks
    for (const truth &t : read_truth(path("truth.txt")))
        if (t.f.at("kind") == "modeac")
            modeac_sent[std::lround(t.ticks + 243.6)] = {t.f.at("hex"), t.f.count("addr") ? t.f.at("addr") : "",
                                                         t.overlap, t.level};
    // The shares below say little on a small sample, and with no replies at all some of them would
    // hold by themselves.
    ASSERT_GT(modeac_sent.size(), 300u);

    // Takes out the one member that may differ between two runs on the same recording, together
    // with the comma after it: {"a":1,"sys_ms":5,"b":2} becomes {"a":1,"b":2}. It relies on
    // another member following.
    auto strip_sys = [](const std::string &line) {
        size_t at = line.find("\"sys_ms\":");
        return at == std::string::npos ? line : line.substr(0, at) + line.substr(line.find(',', at) + 1);
    };
    // Both runs read the same file, so --modeac is the only decoding option that differs between
    // them.
    run_result with = run(skyloom("--ifile " + path("sky.bin") + " --output json --modeac --stats"));
    run_result without = run(skyloom("--ifile " + path("sky.bin") + " --output json"));
    ASSERT_EQ(with.status, 0) << with.err;
    ASSERT_EQ(without.status, 0) << without.err;
    std::vector<std::string> modes_with, modes_without;
    for (const std::string &l : lines_of(without.out))
        modes_without.push_back(strip_sys(l));
    size_t clear = 0, found_clear = 0, invented = 0, matched = 0, matched_right = 0;
    // Counts the replies that ought to be found. The same two conditions are applied to the found
    // ones below, so the share compares like with like.
    for (const auto &[ts, s] : modeac_sent)
        clear += !s.overlap && s.level >= -22;  // 16 dB over the -38 dBFS noise
    std::set<long> found;
    for (const std::string &line : lines_of(with.out)) {
        ASSERT_TRUE(valid_json_object(line)) << line;
        if (json_member(line, "df") != "modeac") {
            modes_with.push_back(strip_sys(line));
            continue;
        }
        long ts = atol(json_member(line, "ts").c_str());
        // A window of 120 ticks, 10 us, to each side. Replies of several aircraft can lie in it,
        // so the nearest one is not simply taken; the loop looks for one with the same code.
        auto it = modeac_sent.lower_bound(ts - 120);
        bool right = false;
        for (; it != modeac_sent.end() && it->first <= ts + 120; ++it) {
            if (it->second.code != json_member(line, "hex"))
                continue;
            right = true;
            // insert() reports false if this sent reply was already claimed by an earlier line,
            // which is how a double report shows.
            EXPECT_TRUE(found.insert(it->first).second) << "reported twice: " << line;
            found_clear += !it->second.overlap && it->second.level >= -22;
            // Only a line that says it is matched is held to the address. For a reply sent without
            // one the expected text is empty, so naming an aircraft there counts as wrong.
            if (json_member(line, "matched") == "true") {
                ++matched;
                matched_right += json_member(line, "addr") == it->second.addr;
            }
            // One output line may account for one sent reply only.
            break;
        }
        if (!right)
            ++invented;
    }
    // Compares number, order and full text of the lines, apart from the member taken out.
    EXPECT_EQ(modes_with, modes_without) << "Mode S output changed by --modeac";
    EXPECT_GT(modes_without.size(), 500u);
    // Shares are compared by multiplying, which avoids rounding: of 200 clear replies at least 180
    // must be found.
    EXPECT_GE(found_clear * 100, clear * 90) << found_clear << " of " << clear;
    // At most one invented code for each hundred sent replies that were found.
    EXPECT_LE(invented * 100, found.size()) << invented << " codes never sent";
    // Most replies come from Mode S aircraft, but an address goes out only
    // with its squawk read or heard on that aircraft's timing (an altitude
    // fit alone names no aircraft), and early in a recording few squawks
    // are known yet.
    EXPECT_GT(matched * 3, found.size()) << matched << " of " << found.size() << " with an address";
    EXPECT_GE(matched_right * 100, matched * 99) << matched_right << " of " << matched;
}

TEST_F(E2E, NoiseGivesNoModeACCode)
{
    run_result r = run(std::string(SIGGEN_BIN) + " --duration 4 --noise -38 --seed 17 --output - | " +
                       skyloom("--ifile - --output raw --modeac"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// --- bad input ---------------------------------------------------------------

TEST_F(E2E, TruncatedFileDecodesWhatIsThereAndSaysWhatWasDropped)
{
    {
        std::ofstream l(path("list.txt"));
        l << "0.002 -10 ident 4840d6 KLM1023\n";
    }
    siggen("--messages " + path("list.txt") + " --output " + path("rec.bin"));
    {
        // Appends, so the recording stays whole and only a tail is added.
        std::ofstream f(path("rec.bin"), std::ios::app | std::ios::binary);
        f.put('\x80');
    }
    run_result r = run(skyloom("--ifile " + path("rec.bin") + " --output raw"));
    // A partial sample at the end is worth a note but is no failure: the status stays 0 and the
    // complete part is decoded.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "*8D4840D6202CC371C32CE0576098;\n");
    EXPECT_NE(r.err.find("ifile: input ends in a partial sample; 1 trailing byte ignored"), std::string::npos) << r.err;
}

struct failure_case {
    const char *label;
    // The folder name exists only once the test runs, so the table holds a mark that the test
    // replaces here and in the message.
    const char *args;  // %D is the test's folder
    int status;
    const char *message;
};

class E2EFailure : public E2E, public ::testing::WithParamInterface<failure_case> {};

TEST_P(E2EFailure, ClearMessageAndExitStatus)
{
    const failure_case &c = GetParam();
    {
        // Opening the stream creates the file, and closing it at the end of the block leaves it
        // with no bytes.
        std::ofstream empty(path("empty.bin"));
    }
    std::string args = c.args;
    // Searches again from the start after each replacement. This ends because the folder name does
    // not itself contain the mark.
    for (size_t at; (at = args.find("%D")) != std::string::npos;)
        args.replace(at, 2, dir);
    std::string message = c.message;
    for (size_t at; (at = message.find("%D")) != std::string::npos;)
        message.replace(at, 2, dir);
    run_result r = run(skyloom(args));
    EXPECT_EQ(r.status, c.status) << r.err;
    // Looks for the message anywhere in the error text, so other lines around it do not matter.
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Nothing may go to standard output, where a program reading the messages would take it for
    // data.
    EXPECT_EQ(r.out, "");
}

// Status 1 is for an input that cannot be used, 2 for a command line that is wrong. The cases with
// status 2 mostly name an empty but existing file, so the option and not the file is what gets
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, E2EFailure,
    ::testing::Values(
        failure_case{"empty", "--ifile %D/empty.bin", 1, "skyloom: the input holds no complete sample"},
        failure_case{"missing", "--ifile %D/missing.bin", 1,
                     "ifile: could not open %D/missing.bin: No such file or directory"},
        failure_case{"directory", "--ifile %D", 1, "ifile: could not open %D: Is a directory"},
        failure_case{"bad_iformat", "--ifile %D/empty.bin --iformat cs8", 2,
                     "Input format 'cs8' not understood (supported values: UC8, SC16, SC16Q11)"},
        failure_case{"unknown_option", "--ifile %D/empty.bin --frobnicate", 2, "Try 'skyloom --help'"},
        failure_case{"missing_value", "--ifile %D/empty.bin --output", 2, "option '--output' needs a value"},
        failure_case{"bad_output", "--ifile %D/empty.bin --output xml", 2, "invalid value 'xml' for --output"},
        failure_case{"bad_device_type", "--device-type foo", 2, "unknown device type 'foo'"},
        failure_case{"lat_without_lon", "--ifile %D/empty.bin --lat 52", 2, "--lat and --lon must be given together"}),
    [](const auto &info) { return std::string(info.param.label); });

// Every numeric option refuses a bad value with one message naming the
// option and what it accepts, and the usage status 2. A case for a device
// source this build lacks is skipped.
struct bad_value_case {
    // There is no status here, since the same one applies to each case, and no folder mark, since
    // these command lines need no file of their own.
    const char *label;
    const char *args;
    const char *message;
};

class E2EBadValue : public E2E, public ::testing::WithParamInterface<bad_value_case> {};

TEST_P(E2EBadValue, RefusedWithOneMessageAndStatus2)
{
    const bad_value_case &c = GetParam();
    run_result r = run(skyloom(c.args));
    // Tested before any other check, because a build without that source refuses the device before
    // it looks at the value.
    if (r.err.find("is not supported by this build") != std::string::npos)
        GTEST_SKIP() << "device source not built: " << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The specific message must not be followed by the general one, which would give two
    // complaints for one mistake.
    EXPECT_EQ(r.err.find("unknown or invalid option"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// Besides plain words and values out of range, the table has cases that simple parsing lets
// through: a number with text behind it such as 1x or 5abc, and nan, for which both "below the
// minimum" and "above the maximum" are false. Others are within the range but not on the list,
// such as an oversampling of 3 or a gain of 12 where multiples of 8 are asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, E2EBadValue,
    ::testing::Values(
        bad_value_case{"gain_huge", "--gain 1e300 --ifile /dev/null",
                       "skyloom: invalid value '1e300' for --gain: must be 'auto', 'max', 'agc' or a number of dB "
                       "from -100 to 200"},
        bad_value_case{"gain_nan", "--gain nan --ifile /dev/null", "invalid value 'nan' for --gain"},
        bad_value_case{"gain_word", "--gain loud --ifile /dev/null", "invalid value 'loud' for --gain"},
        bad_value_case{"freq_zero", "--freq 0 --ifile /dev/null",
                       "invalid value '0' for --freq: not a frequency in Hz"},
        bad_value_case{"freq_huge", "--freq 1e10 --ifile /dev/null", "invalid value '1e10' for --freq"},
        bad_value_case{"nfix_three", "--nfix-crc 3 --ifile /dev/null",
                       "invalid value '3' for --nfix-crc: must be 0, 1 or 2"},
        bad_value_case{"nfix_trailing", "--nfix-crc 1x --ifile /dev/null", "invalid value '1x' for --nfix-crc"},
        bad_value_case{"lat_range", "--lat 91 --lon 0 --ifile /dev/null", "invalid value '91' for --lat"},
        bad_value_case{"lon_nan", "--lat 0 --lon nan --ifile /dev/null", "invalid value 'nan' for --lon"},
        bad_value_case{"iformat", "--ifile /dev/null --iformat cs8",
                       "Input format 'cs8' not understood (supported values: UC8, SC16, SC16Q11)"},
        bad_value_case{"ifile_without_input", "--device-type ifile", "SDR type 'ifile' requires an --ifile argument"},
        bad_value_case{"rtl_ppm", "--device-type rtlsdr --ppm abc",
                       "rtlsdr: invalid value 'abc' for --ppm: must be a whole number from -1000 to 1000"},
        bad_value_case{"rtl_direct", "--device-type rtlsdr --direct 7",
                       "rtlsdr: invalid value '7' for --direct: must be a whole number from 0 to 2"},
        bad_value_case{"hackrf_rate", "--device-type hackrf --samplerate -1",
                       "HackRF: invalid value '-1' for --samplerate: must be a whole number from 2000000 to 20000000"},
        bad_value_case{"hackrf_lna", "--device-type hackrf --lna-gain 12", "Error: --lna-gain must be multiple of 8"},
        bad_value_case{"hackrf_vga", "--device-type hackrf --vga-gain 64", "Error: --vga-gain range is 0 - 62"},
        bad_value_case{"hackrf_ppm", "--device-type hackrf --ppm 3ppm", "HackRF: invalid value '3ppm' for --ppm"},
        bad_value_case{"bladerf_decimation", "--device-type bladerf --bladerf-decimation 5abc",
                       "bladeRF: invalid value '5abc' for --bladerf-decimation: must be a whole number from 1 to 1024"},
        bad_value_case{"bladerf_decimation_zero", "--device-type bladerf --bladerf-decimation 0",
                       "invalid value '0' for --bladerf-decimation"},
        bad_value_case{"bladerf_bandwidth", "--device-type bladerf --bladerf-bandwidth xyz",
                       "bladeRF: invalid value 'xyz' for --bladerf-bandwidth: must be 'bypass' or a whole number of "
                       "Hz from 1500000 to 28000000"},
        bad_value_case{"lime_verbosity", "--device-type limesdr --limesdr-verbosity 255",
                       "limesdr: invalid value '255' for --limesdr-verbosity: must be a whole number from 0 to 4"},
        bad_value_case{"lime_verbosity_negative", "--device-type limesdr --limesdr-verbosity -1",
                       "invalid value '-1' for --limesdr-verbosity"},
        bad_value_case{"lime_channel", "--device-type limesdr --limesdr-channel abc",
                       "limesdr: invalid value 'abc' for --limesdr-channel: must be a whole number from 0 to 15"},
        bad_value_case{"lime_oversample", "--device-type limesdr --limesdr-oversample -1",
                       "limesdr: invalid value '-1' for --limesdr-oversample: must be 0 (automatic), 1, 2, 4, 8, 16 "
                       "or 32"},
        bad_value_case{"lime_oversample_three", "--device-type limesdr --limesdr-oversample 3",
                       "invalid value '3' for --limesdr-oversample"},
        bad_value_case{"lime_gain", "--device-type limesdr --limesdr-gain nan",
                       "limesdr: invalid value 'nan' for --limesdr-gain: must be a number from 0 to 1"},
        bad_value_case{"lime_lpfbw", "--device-type limesdr --limesdr-lpfbw wide",
                       "limesdr: invalid value 'wide' for --limesdr-lpfbw: must be a number from 1000000 to 200000000"},
        bad_value_case{"lime_bw", "--device-type limesdr --limesdr-bw -5",
                       "limesdr: invalid value '-5' for --limesdr-bw: must be a number from 1000000 to 200000000"},
        bad_value_case{"soapy_channel", "--device-type soapy --channel x",
                       "soapy: invalid value 'x' for --channel: must be a whole number from 0 to 255"},
        bad_value_case{"soapy_bandwidth", "--device-type soapy --bandwidth inf",
                       "soapy: invalid value 'inf' for --bandwidth: must be a number from 0 to 1000000000"}),
    [](const auto &info) { return std::string(info.param.label); });

// The file source (and HackRF) say so when device settings cannot apply.
TEST_F(E2E, FileSourceSaysWhatItIgnores)
{
    {
        std::ofstream empty(path("empty.bin"));
    }
    // The status is not looked at, because an empty recording ends with an error in any case. Only
    // the note matters here.
    run_result r = run(skyloom("--ifile " + path("empty.bin") + " --gain 30 --freq 1000000000"));
    EXPECT_NE(r.err.find("skyloom: --gain, --freq and --device do not apply to a recording; ignored"),
              std::string::npos)
        << r.err;
    // Without those options the note must be absent, which shows that it depends on what was given
    // and is not printed for each recording.
    r = run(skyloom("--ifile " + path("empty.bin")));
    EXPECT_EQ(r.err.find("do not apply"), std::string::npos) << r.err;
    // HackRF tunes 1090 MHz with gains of its own (no device here: it fails
    // to open after the note).
    r = run(skyloom("--device-type hackrf --gain 30"));
    // A build without HackRF stops earlier with its own message, so this part is then passed over
    // while the checks above still count.
    if (r.err.find("is not supported by this build") == std::string::npos) {
        EXPECT_NE(r.err.find("skyloom: --gain, --freq and --device do not apply to the HackRF source"),
                  std::string::npos)
            << r.err;
    }
}

// --list-kernels takes the options of the input it would read, and needs none.
TEST_F(E2E, ListKernelsAcceptsFileOptions)
{
    // An empty device serves as the input, so a successful end shows that the list is printed
    // without needing any samples.
    run_result r = run(skyloom("--list-kernels --ifile /dev/null --iformat sc16"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Kernel implementations"), std::string::npos) << r.out;
    r = run(skyloom("--list-kernels"));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(E2E, HelpListsOurOptionsThenEverySource)
{
    run_result r = run(skyloom("--help"));
    EXPECT_EQ(r.status, 0);
    // The places of the two texts are kept, because the test is about their order as well as their
    // presence. Both must be found before comparing, since npos is the largest value and would
    // make the order check misleading.
    size_t ours = r.out.find("--device-type <type>");
    size_t ifile = r.out.find("      ifile-specific options (use with --ifile)");
    ASSERT_NE(ours, std::string::npos) << r.out;
    ASSERT_NE(ifile, std::string::npos) << r.out;
    EXPECT_LT(ours, ifile);
    // Each absent option is reported on its own, as the check does not end the loop.
    for (const char *opt : {"--gain", "--freq", "--dc-filter", "--modeac", "--lat", "--lon", "--output", "--stats",
                            "--iformat", "--throttle"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST_F(E2E, StopSignalLosesNothingAlreadyRead)
{
    // 0.1 s of signal: the first buffer (131072 samples, 54.6 ms) fills, the
    // rest waits in a partial buffer while the pipe stays open.
    {
        std::ofstream l(path("list.txt"));
        // The first reply, at 10 ms, lies in the buffer that fills. The second, at 80 ms, lies
        // after its end at 54.6 ms and can come out only when the partial buffer is flushed.
        l << "0.010 -10 ident 4840d6 KLM1023\n0.080 -10 df11 4840d6\n";
    }
    siggen("--messages " + path("list.txt") + " --duration 0.1 --output " + path("rec.bin"));
    std::string rec = slurp(path("rec.bin"));

    int in[2];
    ASSERT_EQ(pipe(in), 0);
    std::string out_path = path("out.txt");
    // Started by hand and not through run(), because the test must send a signal to a running
    // program. The shell command begins with exec, so this process id becomes that of the started
    // program and the signal does not stop at a shell.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        // The child must give up its copy of the write end. As long as it held one, its own
        // standard input could not reach the end.
        close(in[1]);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        // Through the shell, since SKYLOOM_BIN may carry an emulator prefix.
        execl("/bin/sh", "sh", "-c", "exec " SKYLOOM_BIN " --ifile - --output raw", (char *)nullptr);
        // Reached only if the shell could not be started. _exit leaves without running the exit
        // handlers or flushing the buffers copied from the test process; 127 is what a shell
        // reports for a command not found.
        _exit(127);
    }
    close(in[0]);
    // The recording has 240000 samples, or 480000 bytes, more than a Linux pipe holds by default.
    // The call therefore blocks until the program has taken most of it, and a full count shows
    // that it kept reading.
    ASSERT_EQ(write(in[1], rec.data(), rec.size()), (ssize_t)rec.size());
    // Wait for the first buffer's message, then ask for a stop.
    for (int i = 0; i < 100 && slurp(out_path).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Exactly the first message: the second must still be held back, otherwise the rest of the
    // test would show nothing about the flush. The wait before it lasts at most about 5 s.
    ASSERT_EQ(slurp(out_path), "*8D4840D6202CC371C32CE0576098;\n");
    kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    // WNOHANG returns 0 while the program is still running, so a program that ignores the signal
    // costs about 5 s and does not hang the test.
    for (int i = 0; i < 100 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closed only after the wait. An earlier close would end the input, and the program could then
    // finish for that reason and not because of the signal.
    close(in[1]);
    if (done == 0) {
        // A program that did not stop is killed and collected, so that no process outlives the
        // test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "skyloom did not stop on SIGINT";
    }
    // The program must end by itself; death by the signal would not count as a clean stop.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The second message has now come out too, once, and the first was not repeated.
    EXPECT_EQ(slurp(out_path), "*8D4840D6202CC371C32CE0576098;\n*5D4840D6F8740F;\n");
}

}  // namespace

namespace {

// The parameter is the value for --demod and also the suffix of the test name.
class E2EDemod : public E2E, public ::testing::WithParamInterface<const char *> {};

TEST_P(E2EDemod, RadarCodesComeThroughAndNothingIsInvented)
{
    // A busy sky with a radar (interrogator code 37) that hears every
    // aircraft each 2 s, under the front-end model. Its code must come
    // through; no message may be one that was never sent.
    siggen("--busy-sky 40 --duration 8 --seed 21 --model --noise -38 --radar 37:2 --output " + path("sky.bin") +
           " --truth " + path("truth.txt"));
    std::vector<truth> want = read_truth(path("truth.txt"));
    std::set<std::string> sent, radar;
    unsigned radar_sent = 0;
    for (truth &t : want) {
        sent.insert(t.f["hex"]);
        // Only replies to the radar carry this field. A set beside the counter separates different
        // texts from transmissions, since an aircraft repeats the same reply at each turn.
        if (t.f.count("iid")) {
            radar.insert(t.f["hex"]);
            ++radar_sent;
        }
    }
    // One distinct reply for each of the 40 aircraft: they differ by address, and the code within
    // them is the same.
    ASSERT_EQ(radar.size(), 40u);
    // Four turns in 8 s for 40 aircraft make about 160 replies, so a few may be absent at the
    // edges.
    ASSERT_GT(radar_sent, 150u);
    run_result r = run(skyloom("--ifile " + path("sky.bin") + " --output raw --demod " + GetParam()));
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned radar_heard = 0, invented = 0;
    for (const std::string &l : lines_of(r.out)) {
        // Drops the asterisk and the semicolon. Of "*1234;", six characters long, four remain,
        // which is how a Mode A/C reply is told apart below.
        std::string hex = l.substr(1, l.size() - 2);
        if (hex.size() == 4)
            continue;  // Mode A/C
        radar_heard += radar.count(hex) ? 1u : 0u;
        // The whole text must have been sent, so a wrong interrogator code on a real address also
        // counts as invented.
        if (!sent.count(hex)) {
            ++invented;
            ADD_FAILURE() << "never sent: " << l;
        }
    }
    EXPECT_EQ(invented, 0u);
    // All but the first replies, before enough aircraft confirm the code, and
    // the corrected ones (a corrected reply's code is not trusted).
    EXPECT_GT(radar_heard, radar_sent * 2 / 3);
}

// The same recording settings and limits apply to both demodulators.
INSTANTIATE_TEST_SUITE_P(Demodulators, E2EDemod, ::testing::Values("soft", "standard"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
