// The standard-output writer: whole lines, written in pieces a pipe takes
// whole, with a way out for a reader that stopped reading.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "output.h"

namespace {

// Longest line, newline included: one piece of at most PIPE_BUF bytes.
constexpr size_t max_line = PIPE_BUF;
constexpr size_t buffer_size = 64 * 1024;
static_assert(buffer_size >= max_line);

struct writer_state {
    output_format_t format;
    int fd;
    char buf[buffer_size];
    size_t used;
    bool failed;
    uint64_t not_written;
};

writer_state writer = {OUTPUT_TEXT, 1, {}, 0, false, 0};
std::atomic_bool abandoned{false};

uint64_t lines_in(const char *p, size_t n)
{
    uint64_t lines = 0;
    for (size_t i = 0; i < n; ++i)
        lines += p[i] == '\n';
    return lines;
}

// Length of the longest run of whole lines from p, at most max_line bytes
// (p holds whole lines only, none longer than max_line).
size_t piece_length(const char *p, size_t n)
{
    if (n <= max_line)
        return n;
    size_t end = max_line;
    while (end > 0 && p[end - 1] != '\n')
        --end;
    return end;
}

// Writes buf[*from, to), advancing *from; false on a failed write or once
// the writer is abandoned.
bool write_piece(size_t *from, size_t to)
{
    while (*from < to) {
        if (abandoned.load())
            return false;
        ssize_t n = write(writer.fd, writer.buf + *from, to - *from);
        if (n > 0) {
            *from += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;  // a stop request: `abandoned` is looked at first
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor made non-blocking by whoever started us: wait for
            // room in steps, so that abandonment is seen.
            struct pollfd p = {writer.fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            writer.failed = true;
            return false;
        }
    }
    return true;
}

}  // namespace

void outputInit(output_format_t fmt, int fd)
{
    writer.format = fmt;
    writer.fd = fd;
    writer.used = 0;
    writer.failed = false;
    writer.not_written = 0;
    abandoned.store(false);
}

void outputWriterSink(const struct modesMessage *mm, void *)
{
    if (writer.failed || abandoned.load()) {
        writer.not_written += 1;
        return;
    }
    char line[max_line];
    int need = outputFormatLine(mm, writer.format, line, sizeof line);
    if (need < 0)
        return;
    size_t n = (size_t)need < sizeof line ? (size_t)need : sizeof line - 1;
    line[n] = '\n';
    if (writer.used + n + 1 > buffer_size)
        outputFlush();
    if (writer.failed || abandoned.load()) {
        writer.not_written += 1;
        return;
    }
    memcpy(writer.buf + writer.used, line, n + 1);
    writer.used += n + 1;
}

void outputFlush(void)
{
    size_t from = 0;
    while (from < writer.used) {
        size_t end = from + piece_length(writer.buf + from, writer.used - from);
        if (!write_piece(&from, end)) {
            writer.not_written += lines_in(writer.buf + from, writer.used - from);
            break;
        }
    }
    writer.used = 0;
}

bool outputFailed(void)
{
    return writer.failed;
}

void outputAbandon(void)
{
    abandoned.store(true);
}

uint64_t outputNotWritten(void)
{
    return writer.not_written;
}
