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

#include <cstdio>

#include "skyloom.h"

// Parses a format name ("text", "raw", "raw-ts", "json", case-blind). False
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
