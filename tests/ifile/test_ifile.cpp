// File source: options, help, Open's failures, and Run's delivery through a
// scripted FIFO and converter (buffer contents, stamps, pacing, pipes,
// standard input, interrupted reads, empty and truncated input).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../sources/sdr_ifile.h"
#include "sdr.h"

// ---------------------------------------------------------------------------
// Doubles of the receiver program's side of the source contract.

struct _Modes Modes;

// The receiver's header leaves this type incomplete. It is completed here so the double can create
// and delete one; nothing reads the member.
struct converter_state {
    int unused;
};

namespace {

// Copy of what the source handed over, taken at enqueue because the double uses the same buffer
// again for the next acquire.
struct delivered {
    unsigned validLength;
    unsigned overlap;
    uint64_t sampleTimestamp;
    unsigned flags;
    std::vector<uint16_t> samples;  // the new samples
    double when;                    // CLOCK_MONOTONIC seconds at enqueue
};

// Settings a test may change, counters of the calls received and the buffers delivered, all in one
// object so that SetUp can restore it as a whole.
struct double_state {
    unsigned new_samples = 1000;  // room behind the overlap
    unsigned overlap = 8;
    int acquire_nulls = 0;  // acquires that time out before one succeeds
    int acquire_calls = 0;
    int drains = 0;
    int monitors = 0;
    bool converter_fails = false;
    int converters_live = 0;
    // -1 turns this off; 1 raises the flag during the first enqueue, before the source can acquire
    // again.
    int exit_after = -1;  // set Modes.exit after this many enqueues
    std::vector<delivered> got;
    // The double owns this single buffer, so the source can hold no more than one at a time.
    struct mag_buf buf;
    std::vector<uint16_t> storage;
    // True between a successful acquire and its enqueue; both functions check it to catch unpaired
    // calls.
    bool held = false;
};

double_state fake;

// The monotonic clock is used because a change of the system time would upset the pacing tests.
double monotonic_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Packs each input sample's first two bytes into one magnitude, so a test can
// see exactly which bytes reached which buffer position.
void fake_convert(void *in, uint16_t *out, unsigned n, struct converter_state *, double *level, double *power)
{
    // Only the first two bytes of each sample are looked at, whatever its size:
    // the stride does not matter for the counting files (all UC8).
    const uint8_t *b = static_cast<const uint8_t *>(in);
    // The first byte becomes the low half and the second the high half: 0x34, 0x12 gives 0x1234.
    // This undoes counting_uc8.
    for (unsigned i = 0; i < n; ++i)
        out[i] = (uint16_t)(b[2 * i] | (b[2 * i + 1] << 8));
    *level = 0.25;
    *power = 0.5;
}

}  // namespace

// Ignores format, rate and filter setting, so it is the source alone that decides how many bytes
// make a sample. converters_live goes up only on success.
iq_convert_fn init_converter(input_format_t, double, int, struct converter_state **state)
{
    if (fake.converter_fails) {
        *state = nullptr;
        return nullptr;
    }
    *state = new converter_state{0};
    fake.converters_live++;
    return fake_convert;
}

// Deleting a null state would do no harm, but the count would drop to -1 and TearDown would fail.
// That catches a cleanup after a failed init as well as a double one.
void cleanup_converter(struct converter_state *state)
{
    delete state;
    fake.converters_live--;
}

// Stands in for the FIFO's acquire: first the scripted timeouts, then the one buffer, prepared
// afresh.
struct mag_buf *fifo_acquire(uint32_t timeout_ms)
{
    EXPECT_EQ(timeout_ms, 100u);
    fake.acquire_calls++;
    // Returns at once instead of waiting out the timeout, so retry tests cost no time.
    if (fake.acquire_nulls > 0) {
        fake.acquire_nulls--;
        return nullptr;
    }
    EXPECT_FALSE(fake.held) << "a buffer was acquired twice without enqueue";
    fake.held = true;
    // Refills the whole buffer with a marker, so samples left over from the previous round can't
    // pass for newly converted ones.
    fake.storage.assign(fake.overlap + fake.new_samples, 0xDEAD);
    fake.buf = {};
    fake.buf.data = fake.storage.data();
    fake.buf.totalLength = fake.overlap + fake.new_samples;
    fake.buf.overlap = fake.overlap;
    fake.buf.flags = 0x55;  // must be cleared by the source
    return &fake.buf;
}

// Checks that the source returns the buffer it acquired, records it, and may then raise the exit
// flag.
void fifo_enqueue(struct mag_buf *buf)
{
    EXPECT_EQ(buf, &fake.buf);
    EXPECT_TRUE(fake.held);
    fake.held = false;
    delivered d;
    d.validLength = buf->validLength;
    d.overlap = buf->overlap;
    d.sampleTimestamp = buf->sampleTimestamp;
    d.flags = buf->flags;
    // Skips the overlap, which the double filled itself. When validLength equals overlap the range
    // is empty, as for a buffer with no new samples.
    d.samples.assign(buf->data + buf->overlap, buf->data + buf->validLength);
    d.when = monotonic_now();
    // These are the constants fake_convert writes, so the source must have passed on the
    // converter's results.
    EXPECT_EQ(buf->mean_level, 0.25);
    EXPECT_EQ(buf->mean_power, 0.5);
    // The capacity belongs to the FIFO; the source may set validLength but not this.
    EXPECT_EQ(buf->totalLength, fake.overlap + fake.new_samples);
    fake.got.push_back(std::move(d));
    if (fake.exit_after >= 0 && (int)fake.got.size() >= fake.exit_after)
        Modes.exit.store(1);
}

void fifo_drain(void)
{
    fake.drains++;
}

void fifo_end_of_input(void) {}

// A constant is enough, because delivered keeps no system time.
uint64_t mstime(void)
{
    return 1000;
}

// Carries whole seconds out of tv_nsec: 2,500,000,000 ns becomes 2 s more and 500,000,000 ns.
// Negative values are left as they are.
void normalize_timespec(struct timespec *ts)
{
    while (ts->tv_nsec >= 1000000000L) {
        ts->tv_nsec -= 1000000000L;
        ts->tv_sec++;
    }
}

void sdrMonitor(void)
{
    fake.monitors++;
}

namespace {

// Starts each test with fresh doubles, the receiver's settings at known values and an empty
// directory of its own, which is removed at the end.
class IfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Destroys and rebuilds the object in place, which brings back the member defaults and
        // frees the old vectors without a list of fields to keep up to date.
        fake.~double_state();
        new (&fake) double_state();
        // 2.4 MHz makes one sample 5 ticks of the 12 MHz clock, the factor used for the stamps
        // below.
        Modes.sample_rate = 2400000.0;
        Modes.exit.store(0);
        Modes.interactive = 0;
        Modes.dc_filter = 0;
        // A neutral start value, so that a test can see whether --ifile selected the file source.
        Modes.sdr_type = SDR_NONE;
        ifileInitConfig();
        // mkdtemp overwrites the X's with the name it has chosen, so the template must sit in a
        // writable array.
        snprintf(dir, sizeof dir, "/tmp/skyloom_ifile_XXXXXX");
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    void TearDown() override
    {
        // Close before the count: a test may end with the source open, and its converter is
        // released here.
        ifileClose();
        EXPECT_EQ(fake.converters_live, 0);
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    std::string write_file(const char *name, const std::vector<uint8_t> &bytes)
    {
        std::string path = std::string(dir) + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // An empty vector's data() may be null, so nothing is passed to fwrite. The file is still
        // created, with length zero.
        if (!bytes.empty()) {
            EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        fclose(f);
        return path;
    }

    // Walks an argument list as a main program would, with a program name at index 0. It stops at
    // the first refusal. The strings live only until this returns, which is before ifileOpen runs.
    bool options(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("skyloom"));
        for (auto &a : args)
            argv.push_back(a.data());
        // The handler moves j onto the value it has used, and the loop's own step then goes past
        // it.
        for (int j = 1; j < (int)argv.size(); ++j) {
            if (!ifileHandleOption((int)argv.size(), argv.data(), &j))
                return false;
        }
        return true;
    }

    // A recording of n samples whose sample k carries the 16-bit value k & 0xFFFF
    // in its first two bytes (UC8: I = low byte, Q = high byte).
    static std::vector<uint8_t> counting_uc8(unsigned n)
    {
        // Sample 300 is 0x012C, stored as 0x2C, 0x01. Values start again at 0 after 65535.
        std::vector<uint8_t> b(2 * (size_t)n);
        for (unsigned k = 0; k < n; ++k) {
            b[2 * k] = (uint8_t)(k & 0xFF);
            b[2 * k + 1] = (uint8_t)((k >> 8) & 0xFF);
        }
        return b;
    }

    // The count runs on across buffers, so a sample that is lost, repeated or out of order shows
    // up at the first wrong position. The final comparison catches input that ends early.
    static void expect_counting(const std::vector<delivered> &got, unsigned total)
    {
        unsigned k = 0;
        for (const delivered &d : got) {
            for (uint16_t v : d.samples) {
                // ASSERT stops at the first mismatch; after one lost sample the rest would fail
                // too. The mask follows the wrap at 65536, which the longer recordings pass.
                ASSERT_EQ(v, (uint16_t)(k & 0xFFFF)) << "sample " << k;
                ++k;
            }
        }
        EXPECT_EQ(k, total);
    }

    char dir[64];
};

// --- options and help ------------------------------------------------------

TEST_F(IfileTest, IfileOptionTakesPathAndSelectsTheFileSource)
{
    char a0[] = "skyloom", a1[] = "--ifile", a2[] = "/some/path";
    char *argv[] = {a0, a1, a2};
    int j = 1;
    EXPECT_TRUE(ifileHandleOption(3, argv, &j));
    // The index rests on the value, not behind it; stepping on is the caller's job.
    EXPECT_EQ(j, 2);
    EXPECT_EQ(Modes.sdr_type, SDR_IFILE);
}

TEST_F(IfileTest, OptionsNeedingAValueAreRefusedAsLastArgument)
{
    // Without a following argument the handler must refuse, leave the index alone and, as checked
    // below, not select the file source.
    for (const char *opt : {"--ifile", "--iformat"}) {
        char a0[] = "skyloom";
        char *argv[] = {a0, const_cast<char *>(opt)};
        int j = 1;
        EXPECT_FALSE(ifileHandleOption(2, argv, &j)) << opt;
        EXPECT_EQ(j, 1) << opt;
    }
    EXPECT_EQ(Modes.sdr_type, SDR_NONE);
}

TEST_F(IfileTest, UnknownArgumentsAreRefusedAndThrottleTakesNoValue)
{
    char a0[] = "skyloom", a1[] = "--throttle", a2[] = "--gain";
    char *argv[] = {a0, a1, a2};
    int j = 1;
    EXPECT_TRUE(ifileHandleOption(3, argv, &j));
    // Unlike --ifile, --throttle is a plain flag: what follows it has to be looked at as an option
    // of its own.
    EXPECT_EQ(j, 1);
    j = 2;
    EXPECT_FALSE(ifileHandleOption(3, argv, &j));
    EXPECT_EQ(j, 2);
}

struct format_case {
    const char *value;
    bool accepted;
    unsigned bytes_per_sample;  // for accepted values
};

// Uses the file fixture for each name, as an accepted format is proved by reading a file with it.
class IfileFormatTest : public IfileTest, public ::testing::WithParamInterface<format_case> {};

TEST_P(IfileFormatTest, FormatNamesAreCaseBlind)
{
    const format_case &c = GetParam();
    testing::internal::CaptureStderr();
    bool ok = options({"--iformat", c.value});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.accepted);
    if (!c.accepted) {
        // The refused value is echoed as typed, also when it is empty.
        EXPECT_EQ(err, std::string("Input format '") + c.value +
                           "' not understood (supported values: UC8, SC16, SC16Q11)\n");
        return;
    }
    EXPECT_EQ(err, "");
    // The format shows in how the file is cut into samples: 8 bytes are
    // 4 UC8 samples or 2 SC16 samples.
    std::string path = write_file("fmt.bin", {1, 2, 3, 4, 5, 6, 7, 8});
    // A second pass over the options; the format chosen in the first must still be in effect.
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    ifileRun();
    ASSERT_EQ(fake.got.size(), 1u);
    EXPECT_EQ(fake.got[0].samples.size(), 8u / c.bytes_per_sample);
    EXPECT_EQ(ifileSamplesRead(), 8u / c.bytes_per_sample);
}

// "sc16q" extends one valid name and begins another, so refusing it shows that whole names are
// compared, not prefixes.
INSTANTIATE_TEST_SUITE_P(Names, IfileFormatTest,
                         ::testing::Values(format_case{"uc8", true, 2}, format_case{"UC8", true, 2},
                                           format_case{"sc16", true, 4}, format_case{"SC16", true, 4},
                                           format_case{"SC16Q11", true, 4}, format_case{"sc16q11", true, 4},
                                           format_case{"Sc16Q11", true, 4}, format_case{"cs8", false, 0},
                                           format_case{"sc16q", false, 0}, format_case{"", false, 0}));

TEST_F(IfileTest, HelpListsTheThreeOptions)
{
    testing::internal::CaptureStdout();
    ifileShowHelp();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "      ifile-specific options (use with --ifile)\n"
                   "\n"
                   "--ifile <path>           read samples from given file ('-' for stdin)\n"
                   "--iformat <type>         set sample format (UC8, SC16, SC16Q11)\n"
                   "--throttle               process samples at the original capture speed\n"
                   "\n");
}

// --- Open failures ---------------------------------------------------------

TEST_F(IfileTest, OpenWithoutPathFails)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ifileOpen());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SDR type 'ifile' requires an --ifile argument\n");
}

TEST_F(IfileTest, OpenOfMissingFileFailsWithTheReason)
{
    std::string path = std::string(dir) + "/missing.bin";
    // The option takes any path; whether the file exists is found out by Open.
    ASSERT_TRUE(options({"--ifile", path}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ifileOpen());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ifile: could not open " + path + ": No such file or directory\n");
    ifileRun();  // not open: returns at once, touches nothing
    EXPECT_EQ(fake.acquire_calls, 0);
    EXPECT_EQ(fake.drains, 0);
}

// A read-only open(2) of a directory succeeds on POSIX systems, so ifileOpen needs a further step
// to report it, rather than leaving the error to the first read in Run.
TEST_F(IfileTest, OpenOfDirectoryFails)
{
    ASSERT_TRUE(options({"--ifile", dir}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ifileOpen());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("ifile: could not open ") + dir + ": Is a directory\n");
}

TEST_F(IfileTest, ConverterFailureFailsOpenAndReleasesEverything)
{
    std::string path = write_file("x.bin", {1, 2});
    ASSERT_TRUE(options({"--ifile", path}));
    fake.converter_fails = true;
    // Learns the lowest free descriptor number, which POSIX promises to hand out next. If Open
    // leaked its file, the same probe afterwards would return a higher one.
    int before = open("/dev/null", O_RDONLY);
    close(before);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ifileOpen());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ifile: can't initialize sample converter\n");
    // The descriptor was closed: the next open gets the same number back.
    int after = open("/dev/null", O_RDONLY);
    EXPECT_EQ(after, before);
    close(after);
    // Close after a failed Open, and again after that, must release nothing twice; TearDown's
    // converter count would show it.
    ifileClose();
    ifileClose();
}

// --- Run -------------------------------------------------------------------

TEST_F(IfileTest, EmptyInputDeliversOneBufferOfOverlapOnly)
{
    std::string path = write_file("empty.bin", {});
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    ifileRun();
    // Even empty input sends one buffer, with validLength 8, the overlap alone. Its flags must be
    // 0 although the double handed it out with 0x55.
    ASSERT_EQ(fake.got.size(), 1u);
    EXPECT_EQ(fake.got[0].validLength, fake.overlap);
    EXPECT_EQ(fake.got[0].flags, 0u);
    EXPECT_EQ(fake.drains, 1);
    EXPECT_EQ(ifileSamplesRead(), 0u);
    EXPECT_FALSE(ifileReadFailed());
}

TEST_F(IfileTest, BuffersAreFilledInOrderWithTrueStamps)
{
    // Two full buffers and a half-full one. The expected stamps are 0, 5000 and 10,000.
    const unsigned total = 2500;  // 1000 + 1000 + 500
    std::string path = write_file("count.bin", counting_uc8(total));
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    ifileRun();
    ASSERT_EQ(fake.got.size(), 3u);
    uint64_t before = 0;
    for (const delivered &d : fake.got) {
        EXPECT_EQ(d.sampleTimestamp, before * 5) << "12 MHz stamp of the first new sample";
        EXPECT_EQ(d.flags, 0u);
        EXPECT_EQ(d.validLength, d.overlap + d.samples.size());
        before += d.samples.size();
    }
    EXPECT_EQ(fake.got[0].samples.size(), 1000u);
    EXPECT_EQ(fake.got[1].samples.size(), 1000u);
    EXPECT_EQ(fake.got[2].samples.size(), 500u);
    expect_counting(fake.got, total);
    EXPECT_EQ(fake.drains, 1);
    // At least one monitor call for each of the three buffers; the exact number is left open.
    EXPECT_GE(fake.monitors, 3);
}

TEST_F(IfileTest, StampsFollowTheSampleRate)
{
    // 12 MHz divided by 2 MHz gives 6, so buffers of 1000 samples start 6000 ticks apart.
    Modes.sample_rate = 2000000.0;  // 6 ticks a sample
    std::string path = write_file("count.bin", counting_uc8(2100));
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    ifileRun();
    ASSERT_EQ(fake.got.size(), 3u);
    EXPECT_EQ(fake.got[1].sampleTimestamp, 6000u);
    EXPECT_EQ(fake.got[2].sampleTimestamp, 12000u);
}

TEST_F(IfileTest, TrailingPartialSampleIsDroppedAndReported)
{
    std::vector<uint8_t> bytes = counting_uc8(1500);
    // 3001 bytes in total: the odd one falls in the second, partly filled buffer, whose 500 whole
    // samples must still arrive.
    bytes.push_back(0x77);
    std::string path = write_file("odd.bin", bytes);
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    testing::internal::CaptureStderr();
    ifileRun();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ifile: input ends in a partial sample; 1 trailing byte ignored\n");
    expect_counting(fake.got, 1500);
    EXPECT_EQ(ifileTrailingBytes(), 1u);
    EXPECT_EQ(ifileSamplesRead(), 1500u);
}

TEST_F(IfileTest, AcquireTimeoutsAreRetried)
{
    fake.acquire_nulls = 3;
    std::string path = write_file("count.bin", counting_uc8(1200));
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    ifileRun();
    expect_counting(fake.got, 1200);
    // Three timeouts, then two buffers for 1000 and 200 samples. A timeout must not consume any
    // input.
    EXPECT_EQ(fake.acquire_calls, 3 + 2);
}

TEST_F(IfileTest, ExitIsHonouredBetweenBuffers)
{
    fake.exit_after = 1;
    std::string path = write_file("count.bin", counting_uc8(5000));
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    ifileRun();
    ASSERT_EQ(fake.got.size(), 1u);
    EXPECT_EQ(fake.got[0].samples.size(), 1000u);
    // Stopping early still has to drain the FIFO once, as at the normal end.
    EXPECT_EQ(fake.drains, 1);
}

TEST_F(IfileTest, NothingSleepsWithoutThrottle)
{
    fake.new_samples = 24000;  // 10 ms of samples a buffer
    std::string path = write_file("count.bin", counting_uc8(24000 * 100));
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    double t0 = monotonic_now();
    ifileRun();
    // An input that ends on a buffer boundary is only seen to end by the next
    // read: a last buffer with no new samples follows.
    ASSERT_EQ(fake.got.size(), 101u);
    EXPECT_TRUE(fake.got.back().samples.empty());
    // Paced, the hundred buffers would take 990 ms; unpaced they take a few,
    // even on a loaded machine under the sanitizers.
    EXPECT_LT(fake.got.back().when - t0, 0.5);
}

TEST_F(IfileTest, ThrottlePacesBuffersAtCaptureSpeed)
{
    fake.new_samples = 24000;  // 10 ms of samples a buffer at 2.4 MHz
    std::string path = write_file("count.bin", counting_uc8(24000 * 6));
    ASSERT_TRUE(options({"--ifile", path, "--throttle"}));
    ASSERT_TRUE(ifileOpen());
    // Read before Run starts, so the source's own starting point can't be earlier and the lower
    // bounds below hold.
    double t0 = monotonic_now();
    ifileRun();
    ASSERT_EQ(fake.got.size(), 7u);  // six full, one empty at the end
    // The first buffer goes at once; buffer k no earlier than k * 10 ms.
    EXPECT_LT(fake.got[0].when - t0, 0.2);
    // Buffer 6 must come between 59.5 and 260 ms. The half millisecond below allows for rounding,
    // the 200 ms above for a loaded machine.
    for (size_t k = 1; k < fake.got.size(); ++k) {
        EXPECT_GE(fake.got[k].when - t0, 0.010 * k - 0.0005) << "buffer " << k;
        EXPECT_LT(fake.got[k].when - t0, 0.010 * k + 0.2) << "buffer " << k;
    }
    expect_counting(fake.got, 24000 * 6);
}

TEST_F(IfileTest, InteractiveModePacesToo)
{
    // Takes the place of --throttle, which is not given here.
    Modes.interactive = 1;
    fake.new_samples = 24000;
    std::string path = write_file("count.bin", counting_uc8(24000 * 3));
    ASSERT_TRUE(options({"--ifile", path}));
    ASSERT_TRUE(ifileOpen());
    double t0 = monotonic_now();
    ifileRun();
    ASSERT_EQ(fake.got.size(), 4u);
    EXPECT_GE(fake.got[2].when - t0, 0.020 - 0.0005);
    EXPECT_GE(fake.got[3].when - t0, 0.030 - 0.0005);
}

// Standard input is a pipe fed in small pieces by a writer thread.
class StdinTest : public IfileTest {
protected:
    // Makes the pipe's read end descriptor 0 and keeps a copy of the real standard input. The
    // extra read descriptor is closed, so 0 is the one left.
    void SetUp() override
    {
        IfileTest::SetUp();
        saved_stdin = dup(0);
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(dup2(fds[0], 0), 0);
        close(fds[0]);
    }
    void TearDown() override
    {
        // Destroying a thread that is still joinable ends the process, so the writer is joined
        // first.
        if (writer.joinable())
            writer.join();
        IfileTest::TearDown();
        dup2(saved_stdin, 0);
        close(saved_stdin);
    }
    // Writes from a thread of its own because a pipe holds a limited amount: a long write on the
    // test's thread would block before Run began to read. pause_after counts pieces; -1 matches
    // none.
    void feed(std::vector<uint8_t> bytes, size_t piece, int pause_after = -1, int pause_ms = 0)
    {
        int wfd = fds[1];
        writer = std::thread([wfd, bytes = std::move(bytes), piece, pause_after, pause_ms] {
            size_t off = 0;
            int pieces = 0;
            while (off < bytes.size()) {
                size_t n = std::min(piece, bytes.size() - off);
                ssize_t w = write(wfd, bytes.data() + off, n);
                if (w <= 0)
                    break;
                // Moves on by what was really written, as a write to a pipe may take less than
                // asked.
                off += (size_t)w;
                if (++pieces == pause_after)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            }
            // Closing the write end gives the reader its end of input. A test that doesn't call
            // feed has to close it itself.
            close(wfd);
        });
    }
    int saved_stdin = -1;
    int fds[2] = {-1, -1};
    std::thread writer;
};

TEST_F(StdinTest, DashReadsStandardInputAndSmallPiecesStillFillBuffers)
{
    // 77 is odd, so pieces end in the middle of a sample and the source must join the halves.
    // Short reads must not shorten a buffer either: 3300 samples make 1000, 1000, 1000 and 300.
    feed(counting_uc8(3300), 77);
    ASSERT_TRUE(options({"--ifile", "-"}));
    ASSERT_TRUE(ifileOpen());
    ifileRun();
    ASSERT_EQ(fake.got.size(), 4u);
    for (size_t k = 0; k + 1 < fake.got.size(); ++k)
        EXPECT_EQ(fake.got[k].samples.size(), 1000u) << "buffer " << k;
    EXPECT_EQ(fake.got[3].samples.size(), 300u);
    expect_counting(fake.got, 3300);
    ifileClose();
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input must stay open";
}

// Does nothing but must exist: the default action of SIGUSR1 ends the process.
void on_test_signal(int) {}

TEST_F(StdinTest, InterruptedReadDoesNotEndTheInput)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_test_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the blocked read returns EINTR
    sigaction(SIGUSR1, &sa, &old);

    // 500 samples, a pause while the reader is blocked, then the rest.
    feed(counting_uc8(2000), 1000, 1, 300);
    ASSERT_TRUE(options({"--ifile", "-"}));
    ASSERT_TRUE(ifileOpen());
    pthread_t reader = pthread_self();
    std::thread interrupter([reader] {
        // The signals come about 40 to 200 ms after the start, inside the writer's 300 ms pause,
        // when the reader is waiting for data. pthread_kill aims them at that thread.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pthread_kill(reader, SIGUSR1);
        }
    });
    ifileRun();
    interrupter.join();
    // Put back only after the interrupter is joined; a signal arriving later would meet the
    // default action.
    sigaction(SIGUSR1, &old, nullptr);
    expect_counting(fake.got, 2000);
    EXPECT_FALSE(ifileReadFailed());
}

TEST_F(StdinTest, InterruptedReadEndsTheInputWhenStopping)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_test_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old);

    int wfd = fds[1];
    // Half a buffer, then the pipe stays open and silent until the test ends.
    std::vector<uint8_t> part = counting_uc8(500);
    // 1000 bytes fit into an empty pipe, so this write can't block although nobody is reading yet.
    ASSERT_EQ(write(wfd, part.data(), part.size()), (ssize_t)part.size());
    ASSERT_TRUE(options({"--ifile", "-"}));
    ASSERT_TRUE(ifileOpen());
    pthread_t reader = pthread_self();
    std::thread stopper([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The flag must be set before the signal: a read interrupted with the flag still 0 would
        // be retried and wait on a pipe that stays silent.
        Modes.exit.store(1);
        pthread_kill(reader, SIGUSR1);
    });
    ifileRun();
    stopper.join();
    close(wfd);
    sigaction(SIGUSR1, &old, nullptr);
    expect_counting(fake.got, 500);  // what was read is still delivered
    EXPECT_EQ(fake.drains, 1);
}

}  // namespace
