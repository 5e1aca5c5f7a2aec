// Helpers shared by the Comm-B tests.
#pragma once

#include <cstring>
#include <initializer_list>

#include "commb.h"
#include "commb_encoder.h"

// A zero-filled DF 20 reply record carrying mb.
inline modesMessage commbMessage(const unsigned char mb[7], int df = 20, unsigned ac = 0)
{
    modesMessage mm;
    std::memset(&mm, 0, sizeof mm);
    mm.msgtype = df;
    mm.AC = ac;
    std::memcpy(mm.MB, mb, 7);
    return mm;
}

inline modesMessage commbMessage(std::initializer_list<unsigned char> bytes, int df = 20)
{
    unsigned char mb[7] = {0};
    unsigned i = 0;
    for (unsigned char b : bytes)
        if (i < 7)
            mb[i++] = b;
    return commbMessage(mb, df);
}

inline modesMessage commbMessageBits(std::initializer_list<unsigned> bits)
{
    unsigned char mb[7];
    commbFromBits(mb, bits);
    return commbMessage(mb);
}

// Index of each decoder in bdsparse_decoders.
enum CommbDecoderIndex {
    DEC_EMPTY = 0,
    DEC_BDS10,
    DEC_BDS20,
    DEC_BDS30,
    DEC_BDS17,
    DEC_BDS40,
    DEC_BDS50,
    DEC_BDS60,
    DEC_BDS44,
    DEC_BDS05,
};
