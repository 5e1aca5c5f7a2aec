// Scripted double of the receiver operations the Mode S demodulator calls
// (scorer, length, decoder, hand-over, adaptive gain, clock). Tests set the
// scripts and read back every call, so the demodulator's decisions can be
// checked against exact scores.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "demod.h"

struct demod_event {
    enum kind_t { SCORE, DECODE, ADAPTIVE_GAP, ADAPTIVE_MESSAGE, USE } kind;
    const uint16_t *samples;  // adaptive_update: first sample
    unsigned length;          // adaptive_update: sample count
};

struct demod_double_state {
    // score(msg, n): n counts scorer calls since the last reset. Default 0.
    std::function<int(const unsigned char *, unsigned)> score;
    // Default: 112 for DF >= 16, else 56.
    std::function<int(int)> len_by_type;
    // Default: msgtype from the first byte, correctedbits 0, result 0.
    std::function<int(struct modesMessage *, const unsigned char *)> decode;
    // When set, the scorer overwrites all 14 bytes with 0xEE after recording
    // them, so a later trial's unsliced bytes cannot repeat an earlier slice.
    bool scrub_after_score = false;

    std::vector<std::array<unsigned char, 14>> scored;   // bytes given to the scorer
    std::vector<std::array<unsigned char, 14>> decoded;  // bytes given to the decoder
    std::vector<struct modesMessage> used;               // records handed over
    std::vector<demod_event> events;                     // every call, in order
    std::vector<std::pair<uint64_t, uint64_t>> clock_calls;

    // Mode A/C: what the fine detector offered, and the gap noise power it
    // is told (none when noise_power <= 0).
    std::vector<struct modeac_candidate> offered;
    double noise_power = 0;
};

extern demod_double_state demod_double;

// Clears the scripts (back to the defaults), the logs and Modes.stats_current.
void demodDoubleReset();

// Scorer script: the n-th call (0-based) gets scores[n], later calls 0.
std::function<int(const unsigned char *, unsigned)> demodScoreSequence(std::vector<int> scores);
