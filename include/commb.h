// Comm-B register inference and decoding (module bdsparse).
#pragma once

#include "skyloom.h"

typedef int (*CommBDecoderFn)(struct modesMessage *mm, bool store);

// Sets mm->commb_format and, when one register decoder wins outright, its fields.
void decodeCommB(struct modesMessage *mm);

// Register decoders. Each returns its plausibility score for mm->MB (0 or
// below: not this register); with store true and a positive score it also
// writes its commb_format value and its fields into mm. With store false it
// only reads mm.
int decodeEmptyResponse(struct modesMessage *mm, bool store);
int decodeBDS10(struct modesMessage *mm, bool store);
int decodeBDS20(struct modesMessage *mm, bool store);
int decodeBDS30(struct modesMessage *mm, bool store);
int decodeBDS17(struct modesMessage *mm, bool store);
int decodeBDS40(struct modesMessage *mm, bool store);
int decodeBDS50(struct modesMessage *mm, bool store);
int decodeBDS60(struct modesMessage *mm, bool store);
int decodeBDS44(struct modesMessage *mm, bool store);
int decodeBDS05(struct modesMessage *mm, bool store);

#define BDSPARSE_DECODER_COUNT 10

// The decoders in the order decodeCommB consults them.
extern const CommBDecoderFn bdsparse_decoders[BDSPARSE_DECODER_COUNT];
