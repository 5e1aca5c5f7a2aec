// libFuzzer entry: the first input byte picks the correction settings, the
// next 14 bytes (zero-padded) are the candidate message. Any broken
// invariant aborts so the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "decoder_random_check.h"
#include "pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        modesInitDefaults();
        icaoFilterInit();
        ready = true;
    }
    if (size < 1)
        return 0;
    Modes.nfix_crc = data[0] & 3;
    Modes.fix_df = (data[0] >> 2) & 1;
    Modes.enable_df24 = (data[0] >> 3) & 1;
    if (data[0] & 0x10)
        icaoFilterInit();
    std::unique_ptr<unsigned char[]> msg(new unsigned char[14]());
    for (size_t i = 1; i < size && i <= 14; ++i)
        msg[i - 1] = data[i];
    std::string why = checkDecoderOn(msg.get());
    if (!why.empty()) {
        fprintf(stderr, "decoder invariant broken: %s\n", why.c_str());
        abort();
    }
    return 0;
}
