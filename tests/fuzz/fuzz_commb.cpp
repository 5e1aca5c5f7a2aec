// libFuzzer entry for decodeCommB: the first 7 bytes are the MB field, the
// next ones (when present) choose DF, AC, DR, UM and correctedbits. Every
// input must end in one of the thirteen formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "commb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    modesMessage mm;
    std::memset(&mm, 0, sizeof mm);
    std::memcpy(mm.MB, data, 7);
    mm.msgtype = (size > 7 && (data[7] & 1)) ? 21 : 20;
    mm.AC = size > 9 ? ((unsigned)data[8] << 8 | data[9]) & 0x1FFF : 0;
    if (size > 10) {
        mm.DR = (data[10] & 0x80) ? 1 : 0;
        mm.UM = (data[10] & 0x40) ? 1 : 0;
        mm.correctedbits = data[10] & 0x03;
    }
    decodeCommB(&mm);
    if ((int)mm.commb_format < COMMB_UNKNOWN || (int)mm.commb_format > COMMB_AIRBORNE_POSITION)
        std::abort();
    return 0;
}
