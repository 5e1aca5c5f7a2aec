// skyloom's message output: one line per accepted message on a stream, in
// the text, raw, raw-ts or JSON format.
#pragma once

#include <cstdio>

#include "skyloom.h"

// Parses a format name ("text", "raw", "raw-ts", "json", case-blind). False
// for any other name (*out untouched).
bool outputParseFormat(const char *name, output_format_t *out);
// The name of a format, as outputParseFormat accepts it.
const char *outputFormatName(output_format_t fmt);

// Selects the format and the stream (stdout when null) for outputMessage.
void outputInit(output_format_t fmt, FILE *stream);
// Writes one line for a decoded message (Mode S, or Mode A/C when
// mm->msgtype is 32). Called on the demodulation thread only.
void outputMessage(const struct modesMessage *mm);
// Flushes the stream; called at least once per buffer.
void outputFlush(void);
// True once a write to the stream failed (for example a closed pipe).
bool outputFailed(void);

// Formats one line (without the newline) into buf of size len; returns the
// length the full line needs (as snprintf does). Exposed for tests.
int outputFormatLine(const struct modesMessage *mm, output_format_t fmt, char *buf, size_t len);

// Names used in the JSON output for the Comm-B formats and the enumerations.
const char *outputCommBName(commb_format_t fmt);
