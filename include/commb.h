// Comm-B register inference and decoding (module bdsparse).
#pragma once

#include "skyloom.h"

typedef int (*CommBDecoderFn)(struct modesMessage *mm, bool store);

// Sets mm->commb_format and, when one register decoder wins outright, its fields.
void decodeCommB(struct modesMessage *mm);
