// Where decoded messages go: a counter per DF and one handler that the
// program (or a test) installs.
#pragma once

#include "skyloom.h"

typedef void (*message_handler_fn)(struct modesMessage *mm);

// Installs the handler that useModesMessage calls for every message (null
// removes it). Install before the demodulation thread starts.
void set_message_handler(void (*handler)(struct modesMessage *));

// What the intake refused.
struct sink_counts {
    // Messages from unknown addresses within 3 dB of the noise between
    // replies: not passed on, their address not learned.
    uint64_t dropped_near_noise;
};
struct sink_counts sinkCounts(void);
void sinkCountsReset(void);
