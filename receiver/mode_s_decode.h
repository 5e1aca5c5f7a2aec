// The receiver's Mode S message scorer and decoder. The entry points the
// demodulator calls (scoreModesMessage, modesMessageLenByType,
// decodeModesMessage) are declared in demod.h; this header adds the helpers
// the rest of the receiver and the tests use.
#pragma once

#include "demod.h"
#include "skyloom.h"

// Decodes a 13-bit altitude code (AC field: C1 A1 C2 A2 C4 A4 M B1 Q B2 D2 B4
// D4). Q bit set: 25 ft steps from -1000 ft; Q clear: Gillham 100 ft code.
// Returns false (outputs untouched) for a zero code, a metric code (M set)
// and an invalid Gillham pattern.
bool decodeAC13Altitude(unsigned ac13, int *altitude, altitude_unit_t *unit);

// Same for the 12-bit altitude of an ADS-B position (the AC code without M).
bool decodeAC12Altitude(unsigned ac12, int *altitude, altitude_unit_t *unit);

// 13-bit identity field to a squawk with one octal digit per hex nibble
// (0x7700). Never fails; the X bit is ignored.
unsigned decodeID13Squawk(unsigned id13);

// What the decoder did, counted per decodeModesMessage call (the scorer,
// called up to five times per preamble, counts nothing).
struct decoder_counts {
    uint64_t decoded;            // records filled
    uint64_t rejected;           // refused: all zeros, unknown DF, parity that does not check
    uint64_t corrected[3];       // decoded, by number of corrected bits
    uint64_t df_repaired;        // decoded with DF bits repaired (fix_df)
    uint64_t addresses_learned;  // addresses handed to the ICAO filter
};

// The counts since start-up (or the last decoderCountsReset).
struct decoder_counts decoderCounts(void);
void decoderCountsReset(void);

// Hands the address of a message that proves it (mm->reliable) to the ICAO
// filter and counts it. The message intake (useModesMessage) calls it for
// the messages it takes; decodeModesMessage only marks them reliable.
void decoderLearnAddress(const struct modesMessage *mm);

// Name of a score value ("SR_DF17_KNOWN", ...), or "SR_INVALID" outside the scale.
const char *scoreName(int score);
