// The demodulators and the receiver-program operations they call.
#pragma once

#include <cstdint>

#include "skyloom.h"

// Message score scale; higher is better.
enum score_rank_t {
    SR_NOT_SET = 0,
    SR_ALL_ZEROS = 1,
    SR_UNKNOWN_DF = 2,
    SR_UNCORRECTABLE = 3,
    SR_UNKNOWN_THRESHOLD = 4,
    SR_UNRELIABLE_UNKNOWN = 5,
    SR_DF11_IID_1ERROR_UNKNOWN = 6,
    SR_DF11_ACQ_1ERROR_UNKNOWN = 7,
    SR_DF11_IID_UNKNOWN = 8,
    SR_DF18_2ERROR_UNKNOWN = 9,
    SR_DF17_2ERROR_UNKNOWN = 10,
    SR_ACCEPT_THRESHOLD = 11,
    SR_UNRELIABLE_KNOWN = 12,
    SR_DF18_2ERROR_KNOWN = 13,
    SR_DF17_2ERROR_KNOWN = 14,
    SR_DF18_1ERROR_UNKNOWN = 15,
    SR_DF17_1ERROR_UNKNOWN = 16,
    SR_DF11_ACQ_UNKNOWN = 17,
    SR_DF11_IID_1ERROR_KNOWN = 18,
    SR_DF11_ACQ_1ERROR_KNOWN = 19,
    SR_DF11_IID_KNOWN = 20,
    SR_DF18_1ERROR_KNOWN = 21,
    SR_DF17_1ERROR_KNOWN = 22,
    SR_DF11_ACQ_KNOWN = 23,
    SR_DF18_UNKNOWN = 24,
    SR_DF17_UNKNOWN = 25,
    SR_DF18_KNOWN = 26,
    SR_DF17_KNOWN = 27,
};

// Demodulators (module pulsefind). Both run on the demodulation thread only.
void demodulate2400(struct mag_buf *mag);
void demodulate2400AC(struct mag_buf *mag);
// Soft-decision demodulator (module softfind): same buffer contract and the
// same receiver operations as demodulate2400, with confidence-guided repair.
// Needs overlap >= 290 (a buffer with less is skipped).
void demodulate2400Soft(struct mag_buf *mag);

// Receiver program: message scorer and decoder.
int scoreModesMessage(unsigned char *msg);
int modesMessageLenByType(int df);
int decodeModesMessage(struct modesMessage *mm, unsigned char *msg);
void decodeModeAMessage(struct modesMessage *mm, int modeac);
void useModesMessage(struct modesMessage *mm);

// Receiver program: adaptive gain control and receive clock.
void adaptive_update(uint16_t *samples, unsigned length, struct modesMessage *mm);
uint64_t receiveclock_ms_elapsed(uint64_t from, uint64_t to);
