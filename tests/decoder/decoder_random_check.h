// One randomized check of the scorer and decoder on a 14-byte buffer,
// shared by the randomized gtest and the libFuzzer target. Returns an empty
// string when every invariant holds, else what failed.
#pragma once

#include <cstring>
#include <string>

#include "decode.h"
#include "demod.h"
#include "icao_filter.h"
#include "skyloom.h"

inline std::string checkDecoderOn(unsigned char *msg14)
{
    unsigned char before[14];
    memcpy(before, msg14, 14);
    int score = scoreModesMessage(msg14);
    if (score < SR_NOT_SET || score > SR_DF17_KNOWN)
        return "score off the scale";
    if (memcmp(before, msg14, 14) != 0)
        return "scorer changed its input";
    int bits = modesMessageLenByType(msg14[0] >> 3);
    if (bits != 56 && bits != 112)
        return "bad length";

    struct modesMessage mm;
    memset(&mm, 0, sizeof mm);
    int rc = decodeModesMessage(&mm, msg14);
    if ((rc >= 0) != (score >= SR_UNKNOWN_THRESHOLD))
        return "decode result disagrees with the score";
    if (rc < 0)
        return "";
    if (memcmp(before, msg14, 14) != 0)
        return "decoder changed its input";
    int limit = Modes.nfix_crc < 0 ? 0 : (Modes.nfix_crc > 2 ? 2 : Modes.nfix_crc);
    if (mm.correctedbits < 0 || mm.correctedbits > limit)
        return "corrected more bits than allowed";
    if (mm.msgbits != 56 && mm.msgbits != 112)
        return "bad msgbits";
    if (mm.msgtype != (mm.msg[0] >> 3))
        return "msgtype does not match the corrected bytes";
    // The corrected message must check: zero residue for a squitter, an
    // interrogator code for DF11, the reported address for the AP formats.
    uint32_t residue = modesChecksum(mm.msg, mm.msgbits);
    if (mm.msgtype == 17 || mm.msgtype == 18) {
        if (residue != 0)
            return "squitter parity does not check after correction";
    } else if (mm.msgtype == 11) {
        if (residue != mm.IID || residue > 0x7F)
            return "DF11 residue is not its interrogator code";
    } else if (residue != mm.addr) {
        return "address/parity residue is not the address";
    }
    int differing = 0;
    for (int i = 0; i < 14; ++i)
        differing += __builtin_popcount((unsigned)(mm.msg[i] ^ mm.verbatim[i]));
    if (differing != mm.correctedbits)
        return "correctedbits does not match the bytes changed";
    if (mm.callsign[8] != 0)
        return "callsign not terminated";
    return "";
}
