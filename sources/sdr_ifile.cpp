// File source: reads headerless interleaved I/Q in UC8, SC16 or SC16Q11 from
// a file or standard input and delivers it through the sample FIFO.
#include "sdr_ifile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "option_table.h"
#include "sdr.h"

namespace {

struct ifile_state {
    const char *filename;
    input_format_t input_format;
    bool throttle;
    int fd;
    bool regular;       // a regular file: a parallel decode's workers read it (pread)
    uint64_t position;  // ... at this offset
    uint64_t size;      // ... of this size (as last seen)
    unsigned bytes_per_sample;
    unsigned bufsize;
    char *readbuf;
    struct sample_delivery delivery;
};

struct ifile_result {
    uint64_t samples_read;
    bool read_failed;
    unsigned trailing_bytes;
    struct ifile_pacing pacing;
};

// Pacing more than this far behind the capture speed is reported.
constexpr double BEHIND_REPORT_S = 0.5;
// At most one report in this long.
constexpr double BEHIND_REPORT_INTERVAL_S = 60.0;

double seconds_between(const struct timespec &from, const struct timespec &to)
{
    return (double)(to.tv_sec - from.tv_sec) + (double)(to.tv_nsec - from.tv_nsec) / 1e9;
}

// Before a paced buffer: when the schedule is more than BEHIND_REPORT_S in
// the past, the input or the consumer is slower than the capture speed. Counts
// the buffers handed over that late and says so at most once a minute.
void note_pacing(ifile_result *r, const struct timespec &due, struct timespec *last_report, bool *reported)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double late = seconds_between(due, now);
    if (late <= BEHIND_REPORT_S)
        return;
    r->pacing.late_buffers += 1;
    if (late > r->pacing.most_behind_s)
        r->pacing.most_behind_s = late;
    if (!*reported || seconds_between(*last_report, now) >= BEHIND_REPORT_INTERVAL_S) {
        fprintf(stderr,
                "ifile: --throttle: %.1f s behind the capture speed (the input, the decoding or its output is "
                "slower than real time)\n",
                late);
        *last_report = now;
        *reported = true;
    }
}

// 131072 samples a read, whatever the format.
constexpr unsigned READ_SAMPLES = 131072;

}  // namespace

static ifile_state ifile = {nullptr, INPUT_UC8, false, -1, false, 0, 0, 0, 0, nullptr, {}};
static ifile_result ifile_last = {0, false, 0, {false, 0, 0.0}};

void ifileInitConfig(void)
{
    free(const_cast<char *>(ifile.filename));
    ifile.filename = nullptr;
    ifile.input_format = INPUT_UC8;
    ifile.throttle = false;
    ifile.fd = -1;
    ifile.bytes_per_sample = 0;
    ifile.bufsize = 0;
    ifile.readbuf = nullptr;
    ifile.delivery = sample_delivery{};
    ifile_last = {0, false, 0, {false, 0, 0.0}};
}

namespace {

bool parse_ifile(const char *who, const struct option_def *, const char *value, struct option_error *err)
{
    char *copy = strdup(value);
    if (!copy) {
        snprintf(err->text, sizeof err->text, "%s: out of memory", who);
        return false;
    }
    free(const_cast<char *>(ifile.filename));
    ifile.filename = copy;
    Modes.sdr_type = SDR_IFILE;
    return true;
}

bool parse_iformat(const char *, const struct option_def *, const char *value, struct option_error *err)
{
    static const struct {
        const char *name;
        input_format_t format;
    } formats[] = {{"uc8", INPUT_UC8}, {"sc16", INPUT_SC16}, {"sc16q11", INPUT_SC16Q11}};
    for (const auto &f : formats) {
        if (!strcasecmp(value, f.name)) {
            ifile.input_format = f.format;
            return true;
        }
    }
    snprintf(err->text, sizeof err->text, "Input format '%s' not understood (supported values: UC8, SC16, SC16Q11)",
             value);
    return false;
}

const struct option_def ifile_options[] = {
    {"--ifile", true, "<path>", "read samples from given file ('-' for stdin)", OPTION_CUSTOM, 0, 0, nullptr, nullptr,
     parse_ifile},
    {"--iformat", true, "<type>", "set sample format (UC8, SC16, SC16Q11)", OPTION_CUSTOM, 0, 0, nullptr, nullptr,
     parse_iformat},
    {"--throttle", false, nullptr, "process samples at the original capture speed", OPTION_SET_BOOL, 0, 0,
     &ifile.throttle, nullptr, nullptr},
};

}  // namespace

const struct option_table ifileOptions =
    option_table_of("ifile", "      ifile-specific options (use with --ifile)", 25, ifile_options);

void ifileShowHelp(void)
{
    option_print_help(&ifileOptions);
}

bool ifileHandleOption(int argc, char **argv, int *jptr)
{
    return option_handle_argv(&ifileOptions, argc, argv, jptr);
}

bool ifileOpen(void)
{
    if (!ifile.filename) {
        fprintf(stderr, "SDR type 'ifile' requires an --ifile argument\n");
        return false;
    }

    if (!strcmp(ifile.filename, "-")) {
        ifile.fd = 0;
    } else {
        ifile.fd = open(ifile.filename, O_RDONLY);
        if (ifile.fd < 0) {
            fprintf(stderr, "ifile: could not open %s: %s\n", ifile.filename, strerror(errno));
            ifile.fd = -1;
            return false;
        }
        // A directory opens read-only but cannot be read: refuse it here.
        struct stat st;
        if (fstat(ifile.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            fprintf(stderr, "ifile: could not open %s: %s\n", ifile.filename, strerror(EISDIR));
            ifileClose();
            return false;
        }
    }

    struct stat st;
    off_t at = lseek(ifile.fd, 0, SEEK_CUR);
    ifile.regular = fstat(ifile.fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0;
    ifile.position = ifile.regular ? (uint64_t)at : 0;
    ifile.size = ifile.regular ? (uint64_t)st.st_size : 0;

    switch (ifile.input_format) {
    case INPUT_UC8:
        ifile.bytes_per_sample = 2;
        break;
    case INPUT_SC16:
    case INPUT_SC16Q11:
        ifile.bytes_per_sample = 4;
        break;
    default:
        fprintf(stderr, "ifile: unhandled input format\n");
        ifileClose();
        return false;
    }
    ifile.bufsize = READ_SAMPLES * ifile.bytes_per_sample;

    ifile.readbuf = static_cast<char *>(malloc(ifile.bufsize));
    if (!ifile.readbuf) {
        fprintf(stderr, "ifile: failed to allocate read buffer\n");
        ifileClose();
        return false;
    }

    if (!delivery_open(&ifile.delivery, ifile.input_format, Modes.sample_rate)) {
        fprintf(stderr, "ifile: can't initialize sample converter\n");
        ifileClose();
        return false;
    }
    return true;
}

// Fills buf with up to wanted bytes. Returns the bytes read; *eof is set at
// end of input or after a read error (reported). A read interrupted by a
// signal is retried, unless the receiver is stopping.
static size_t read_block(char *buf, size_t wanted, bool *eof)
{
    size_t have = 0;
    while (have < wanted) {
        ssize_t got = read(ifile.fd, buf + have, wanted - have);
        if (got > 0) {
            have += (size_t)got;
            continue;
        }
        if (got == 0) {
            *eof = true;
            break;
        }
        if (errno == EINTR) {
            if (Modes.exit.load(std::memory_order_seq_cst)) {
                *eof = true;
                break;
            }
            continue;
        }
        fprintf(stderr, "ifile: error reading input file: %s\n", strerror(errno));
        ifile_last.read_failed = true;
        *eof = true;
        break;
    }
    return have;
}

// The next block of a regular file for a buffer that converts later: only
// its last samples (the next buffer's overlap) are read here, the rest is
// left to magbufConvert. Gives the bytes the block holds, as read_block would
// (a grown file is seen at its end, as a read sees it).
static size_t plan_block(struct mag_buf *outbuf, size_t wanted, bool *eof)
{
    struct stat st;
    if (ifile.position >= ifile.size && fstat(ifile.fd, &st) == 0)
        ifile.size = (uint64_t)st.st_size;
    uint64_t left = ifile.size > ifile.position ? ifile.size - ifile.position : 0;
    size_t bytes = left < wanted ? (size_t)left : wanted;
    if (bytes < wanted)
        *eof = true;
    unsigned samples = (unsigned)(bytes / ifile.bytes_per_sample);
    unsigned tail = samples < outbuf->overlap ? samples : outbuf->overlap;
    size_t head_bytes = (size_t)(samples - tail) * ifile.bytes_per_sample;
    size_t tail_bytes = (size_t)tail * ifile.bytes_per_sample;
    char *to = static_cast<char *>(outbuf->raw);
    size_t have = 0;
    while (have < tail_bytes) {
        ssize_t got =
            pread(ifile.fd, to + head_bytes + have, tail_bytes - have, (off_t)(ifile.position + head_bytes + have));
        if (got > 0) {
            have += (size_t)got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        fprintf(stderr, "ifile: error reading input file: %s\n", got < 0 ? strerror(errno) : "it became shorter");
        ifile_last.read_failed = true;
        *eof = true;
        return 0;
    }
    outbuf->raw_fd = head_bytes ? ifile.fd : -1;
    outbuf->raw_offset = ifile.position;
    outbuf->raw_head_bytes = (unsigned)head_bytes;
    ifile.position += bytes;
    return bytes;
}

bool ifileRun(void)
{
    ifile_last = {0, false, 0, {false, 0, 0.0}};
    if (ifile.fd < 0)
        return true;

    struct timespec next_buffer_delivery;
    clock_gettime(CLOCK_MONOTONIC, &next_buffer_delivery);
    bool eof = false;
    bool reported = false;
    struct timespec last_report = {};
    ifile_last.pacing.throttled = ifile.throttle || Modes.interactive;
    delivery_start(&ifile.delivery);

    while (!Modes.exit.load(std::memory_order_seq_cst) && !eof) {
        sdrMonitor();
        struct mag_buf *outbuf = fifo_acquire(100);
        if (!outbuf)
            continue;

        uint64_t sys_ms = mstime();

        size_t bytes_wanted = (size_t)(outbuf->totalLength - outbuf->overlap) * ifile.bytes_per_sample;
        if (bytes_wanted > ifile.bufsize)
            bytes_wanted = ifile.bufsize;

        // A buffer that converts later (a parallel decode) takes the bytes
        // as read, straight from the file.
        char *block = outbuf->raw ? static_cast<char *>(outbuf->raw) : ifile.readbuf;
        size_t bytes_read = !bytes_wanted                  ? 0
                            : outbuf->raw && ifile.regular ? plan_block(outbuf, bytes_wanted, &eof)
                                                           : read_block(block, bytes_wanted, &eof);
        unsigned samples_read = (unsigned)(bytes_read / ifile.bytes_per_sample);
        unsigned partial = (unsigned)(bytes_read % ifile.bytes_per_sample);
        if (partial) {
            fprintf(stderr, "ifile: input ends in a partial sample; %u trailing byte%s ignored\n", partial,
                    partial == 1 ? "" : "s");
            ifile_last.trailing_bytes = partial;
        }

        if (ifile.throttle || Modes.interactive) {
            note_pacing(&ifile_last, next_buffer_delivery, &last_report, &reported);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next_buffer_delivery, nullptr) == EINTR) {
            }
            next_buffer_delivery.tv_nsec += (long)(samples_read * 1e9 / Modes.sample_rate);
            normalize_timespec(&next_buffer_delivery);
        }

        delivery_fill(&ifile.delivery, outbuf, block, samples_read, DELIVERY_NO_TIME, sys_ms);
        ifile_last.samples_read = ifile.delivery.sample_counter;
    }

    fifo_end_of_input();
    fifo_drain();
    return !ifile_last.read_failed;
}

void ifileClose(void)
{
    delivery_close(&ifile.delivery);
    free(ifile.readbuf);
    ifile.readbuf = nullptr;
    if (ifile.fd > 0)
        close(ifile.fd);
    ifile.fd = -1;
}

bool ifileHasInput(void)
{
    return ifile.filename != nullptr;
}

uint64_t ifileSamplesRead(void)
{
    return ifile_last.samples_read;
}

bool ifileReadFailed(void)
{
    return ifile_last.read_failed;
}

struct ifile_pacing ifilePacing(void)
{
    return ifile_last.pacing;
}

unsigned ifileBytesPerSample(void)
{
    return ifile.bytes_per_sample;
}

unsigned ifileTrailingBytes(void)
{
    return ifile_last.trailing_bytes;
}
