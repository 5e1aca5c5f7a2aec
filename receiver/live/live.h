// The live view's data: receiver-wide figures kept on the demodulation thread
// (message rates over time, signal-level histogram, range by bearing), and a
// snapshot of them and of the aircraft state that the demodulation thread
// publishes for the HTTP threads, which render it as JSON.
//
// The demodulation thread never waits on a reader's work: it fills a buffer
// of its own, then swaps it with the shared one under a mutex that readers
// and writer only ever hold to swap two pointers; readers render from a third
// buffer of their own.
#pragma once

#include <cstdint>
#include <string>

#include "skyloom.h"

// Aircraft heard within this long (60 s) are listed.
#define LIVE_LISTED_TICKS (60ull * 12000000ull)
// Most aircraft in one snapshot; more are counted as left out.
#define LIVE_MAX_AIRCRAFT 2048
// The message counters are sampled every 10 s of receive time, for 15 minutes.
#define LIVE_RATE_STEP_TICKS (10ull * 12000000ull)
#define LIVE_RATE_SAMPLES 91
// Coverage: range per 10 degrees of bearing; positions farther than 1000 km
// are taken for bad decodes and left out of the range figures.
#define LIVE_BEARING_BINS 36
#define LIVE_RANGE_LIMIT_KM 1000.0
// Signal-level histogram: 1 dB bins from -60 dBFS to 0 dBFS.
#define LIVE_SIGNAL_BINS 60
// A snapshot is published at most every 250 ms of wall time.
#define LIVE_PUBLISH_MS 250

// The documents the HTTP server serves.
enum live_doc {
    LIVE_AIRCRAFT = 0,  // aircraft state
    LIVE_STATS = 1,     // receiver statistics and the message-rate history
    LIVE_TRAILS = 2,    // position history per aircraft
    LIVE_COVERAGE = 3,  // range per bearing
    LIVE_RECEIVER = 4,  // receiver position and page settings
};

// Forgets every figure (demodulation thread, or before it starts).
void liveInit(void);
// Allocates the snapshot buffers; until it is called nothing is published.
// Call before the demodulation thread starts. Returns false when out of memory.
bool liveEnable(void);
// Frees the snapshot buffers (after the demodulation thread and every reader
// have finished).
void liveDisable(void);

// Demodulation thread: counts an accepted message after the tracker took it
// (signal level; range and bearing of a decoded position).
void liveMessage(const struct modesMessage *mm);
// Demodulation thread: after each buffer, with the receive time of its last
// sample. Samples the rate counters and publishes a snapshot when one is due;
// `force` publishes now (end of input). Never allocates; waits at most for
// a reader's pointer swap.
void liveBuffer(uint64_t ticks, bool force);

// Demodulation thread, when no buffer came for a while: publishes the figures
// of the buffers that liveBuffer took since its last publication, if any, and
// at least once a second the figures that change without buffers.
void liveIdle(void);

// Before the demodulation thread starts: where the statistics take the
// number of clients of the network outputs from (called on the
// demodulation thread at each publication; null: none).
void liveSetNetClientCount(unsigned (*count)(void));
// Page settings: the tile URL (empty: the page's own offline background).
void liveSetTileUrl(const char *url);

// HTTP threads: renders the latest published snapshot as a JSON document into
// out. Returns false (out untouched) when nothing was published yet.
bool liveRender(enum live_doc doc, std::string *out);
