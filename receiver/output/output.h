// skyloom's outputs: the table of output sinks every accepted message goes
// to, and the line formats (text, raw, raw-ts, JSON) with the standard-output
// writer.
//
// A message travels one way: demodulator -> message intake (decode/) ->
// tracker (track/, which fills in the decoded position) -> outputDeliver, which
// hands it to every registered sink in the order they were added. The
// standard-output writer is one sink (the program adds it); network outputs
// add theirs the same way. Nothing here calls back into the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "skyloom.h"

// Parses a format name ("text", "raw", "raw-ts", "json", "none", case-blind). False
// for any other name (*out untouched).
bool outputParseFormat(const char *name, output_format_t *out);
// The name of a format, as outputParseFormat accepts it.
const char *outputFormatName(output_format_t fmt);

// One output sink: called on the demodulation thread for every accepted
// message, after tracking. It must not block for long (copy the message into
// its own bounded buffer and return) and keeps no pointer to the record.
typedef void (*output_sink_fn)(const struct modesMessage *mm, void *ctx);

struct output_sink {
    const char *name;  // for messages and statistics ("stdout", "beast", ...)
    output_sink_fn fn;
    void *ctx;  // handed back to fn
};

// Most sinks registered at once.
#define OUTPUT_MAX_SINKS 8

// Adds a sink behind those already registered. Call before the demodulation
// thread starts (the table is not locked). False, with a message on stderr,
// when the table is full or fn is null.
bool outputAddSink(const char *name, output_sink_fn fn, void *ctx);
// Removes every sink (start-up and tests).
void outputClearSinks(void);
// The registered sinks, in delivery order; *count gets their number.
const struct output_sink *outputSinks(unsigned *count);
// Hands a tracked message to every sink in order.
void outputDeliver(const struct modesMessage *mm);

// Standard-output writer (a sink the program adds): one line per message in
// the chosen format, written to a descriptor in whole lines. Lines are kept
// in a buffer and written at outputFlush in pieces of whole lines of at most
// PIPE_BUF bytes, which a pipe takes whole or not at all: whatever ends the
// program, the reader never sees half a line. A slow reader holds the
// demodulation thread (back-pressure, so a file decode loses nothing) until
// outputAbandon.

// Selects the format and the descriptor (1 for standard output); clears the
// buffer and the counts.
void outputInit(output_format_t fmt, int fd);
// The writer as an output sink (ctx unused).
void outputWriterSink(const struct modesMessage *mm, void *ctx);
// Writes what is buffered; called at least once per sample buffer on the
// demodulation thread. Returns when everything is written, the descriptor
// failed, or the writer was abandoned.
void outputFlush(void);
// True once a write failed (for example a closed pipe).
bool outputFailed(void);
// From any thread: give up on a reader that does not take the output. The
// next interrupted or pending write stops (the caller interrupts a blocked
// write with a signal that has a handler without SA_RESTART); from then on
// messages are only counted.
void outputAbandon(void);
// Messages not written because of a failed write or outputAbandon.
uint64_t outputNotWritten(void);

// Formats one line (without the newline) into buf of size len; returns the
// length the full line needs (as snprintf does). Exposed for tests.
int outputFormatLine(const struct modesMessage *mm, output_format_t fmt, char *buf, size_t len);

// Names used in the JSON output for the Comm-B formats and the enumerations.
const char *outputCommBName(commb_format_t fmt);
const char *outputHeadingTypeName(heading_type_t t);

// ---------------------------------------------------------------------------
// Network outputs: TCP listeners that stream every accepted message to any
// number of clients, in four formats.

enum net_format {
    NET_BEAST = 0,  // Beast binary frames (default port 30005)
    NET_RAW,        // AVR raw lines "*HEX;" (30002)
    NET_SBS,        // SBS BaseStation "MSG," lines (30003)
    NET_JSON,       // JSON lines as --output json (off unless a port is given)
    NET_FORMATS
};

#define NET_DEFAULT_CLIENT_BUFFER (4u << 20)

// The network settings, filled by the command line. `enabled` is --net;
// bind_address is --net-bind-address (null means 127.0.0.1); a port of 0
// disables that format.
struct net_config {
    bool enabled;
    char *bind_address;
    unsigned port[NET_FORMATS];
    size_t client_buffer;   // bytes a client may fall behind before it is dropped
    unsigned wait_clients;  // connected clients to wait for before input starts
};
extern struct net_config netConfig;

// The address the listeners bind to (netConfig.bind_address or 127.0.0.1).
const char *netBindAddress(void);
// Short name of a format ("beast", "raw", "sbs", "json").
const char *netFormatName(enum net_format fmt);

// Largest encoded message of each format, in bytes: a Beast frame with every
// byte after the type doubled.
#define NET_BEAST_MAX_FRAME (2 + 2 * (6 + 1 + MODES_LONG_MSG_BYTES))
#define NET_SBS_MAX_LINE 256

// Pure encoders (no state, no allocation). Each writes one message into out
// (len bytes) and returns the bytes written, or 0 when the message has no
// encoding in the format or out is too small.
//
// Beast: 0x1a, type ('1' Mode A/C, '2' short, '3' long), 6-byte big-endian
// 12 MHz timestamp, signal byte (255 x sqrt(signal power), clipped), the
// message; every 0x1a after the type byte is sent twice.
size_t netEncodeBeast(const struct modesMessage *mm, unsigned char *out, size_t len);
// AVR raw: "*" + hex + ";\n" (Mode A/C: its 4 hex digits).
size_t netEncodeAvr(const struct modesMessage *mm, char *out, size_t len);

// What an SBS line takes from outside the message: the tracker's callsign
// of the aircraft (empty when unknown) and the time the line is logged.
struct sbs_context {
    char callsign[9];
    uint64_t logged_ms;  // ms since the epoch
};
// The SBS transmission type (1..8) of a message, or 0 when it has none.
int netSbsType(const struct modesMessage *mm);
// SBS BaseStation: one "MSG,<type>,..." line of 22 fields and "\r\n".
size_t netEncodeSbs(const struct modesMessage *mm, const struct sbs_context *ctx, char *out, size_t len);

// Opens the listeners (netConfig must be final). On a bind failure prints a
// message naming the address and port and returns false, with nothing left
// open. Starts the network thread on success.
bool netStart(void);
// True while the network outputs run.
bool netRunning(void);
// Waits until at least n clients are connected; false if the network
// thread ended first.
bool netWaitClients(unsigned n);
// The network outputs as an output sink (ctx unused): hands one message to
// the network thread. Demodulation thread only; never blocks on a client
// (with lossless set, waits for room in the queue while the network thread
// catches up, as a file input can afford).
void netSink(const struct modesMessage *mm, void *ctx);
// Called once per buffer by the demodulation thread: wakes the network
// thread for what was queued (at most every 20 ms; netStop sends the rest).
void netFlush(void);
// When set, a full queue makes netSink wait rather than drop (file input).
void netSetLossless(bool lossless);
// Sends every queued message to the connected clients (for at most a few
// seconds), closes the connections and listeners and ends the thread.
void netStop(void);
// Clients connected now, all formats together (0 when the outputs do not
// run). Not during netStop.
unsigned netClientCount(void);
// Prints the per-format counters (--stats).
void netPrintStats(FILE *f);
