// libFuzzer entry for the demodulators: the input is a stream of magnitudes
// cut into FIFO-shaped buffers whose geometry and level the first bytes
// choose, handed in order to the Mode S demodulators (standard, soft) and the
// Mode A/C ones (standard, fine), each buffer sized exactly so that the
// address sanitizer sees any read past it.
//
//   byte 0: demodulators and settings
//           bit 0 standard Mode S   bit 1 soft Mode S   bit 2 Mode A/C
//           bit 3 fine Mode A/C     bits 4-5 nfix_crc   bit 6 fix_df
//           bit 7 enable_df24
//   byte 1: overlap beyond the 289 the Mode S demodulator needs (0..255)
//   byte 2: new samples per buffer, in steps of 61 (1 + 61 * b)
//   byte 3: level: magnitudes shifted left by b & 7 (saturated), bit 3 marks
//           every buffer discontinuous, bits 4-7 the buffer's mean power
//   then:   magnitudes, 16 bits little-endian
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "demod.h"
#include "icao_filter.h"
#include "output.h"
#include "pipeline.h"
#include "track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        modesInitDefaults();
        icaoFilterInit();
        outputClearSinks();
        ready = true;
    }
    if (size < 4)
        return 0;
    const uint8_t what = data[0];
    Modes.nfix_crc = (what >> 4) & 3;
    if (Modes.nfix_crc > 2)
        Modes.nfix_crc = 2;
    Modes.fix_df = (what >> 6) & 1;
    Modes.enable_df24 = (what >> 7) & 1;
    const unsigned overlap = MODES_MIN_OVERLAP + data[1];
    const unsigned per_buffer = 1 + 61u * data[2];
    const unsigned shift = data[3] & 7;
    const bool discontinuous = (data[3] >> 3) & 1;
    const double mean_power = (double)(data[3] >> 4) / 15.0;

    std::vector<uint16_t> stream((size - 4) / 2);
    for (size_t i = 0; i < stream.size(); ++i) {
        uint32_t v = (uint32_t)(data[4 + 2 * i] | data[5 + 2 * i] << 8) << shift;
        stream[i] = (uint16_t)std::min<uint32_t>(v, 65535);
    }

    // Every call starts from a clean receiver: no carried message end from the
    // previous input, an empty tracker.
    trackInit();
    size_t pos = 0;
    bool first = true;
    do {
        unsigned n = (unsigned)std::min<size_t>(per_buffer, stream.size() - pos);
        std::vector<uint16_t> buf(overlap + n);  // exactly validLength samples
        if (!first && !discontinuous) {
            // The overlap repeats the end of the stream so far (zeros before it).
            for (unsigned k = 0; k < overlap; ++k) {
                size_t from = pos + k;
                buf[k] = from >= overlap ? stream[from - overlap] : 0;
            }
        }
        std::copy(stream.begin() + (long)pos, stream.begin() + (long)(pos + n), buf.begin() + overlap);
        struct mag_buf mag = {};
        mag.data = buf.data();
        mag.totalLength = mag.validLength = overlap + n;
        mag.overlap = overlap;
        mag.sampleTimestamp = (uint64_t)pos * 5 - (uint64_t)overlap * 5;
        mag.sysTimestamp = 1000;
        mag.flags = (first || discontinuous) ? MAGBUF_DISCONTINUOUS : 0;
        mag.mean_power = mean_power;
        mag.mean_level = mean_power;
        if (what & 1)
            demodulate2400(&mag);
        if (what & 2)
            demodulate2400Soft(&mag);
        if (what & 4)
            demodulate2400AC(&mag);
        if (what & 8)
            demodulate2400ACFine(&mag);
        pos += n;
        first = false;
    } while (pos < stream.size());
    return 0;
}
