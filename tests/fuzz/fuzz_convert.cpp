// libFuzzer entry for the sample converters: raw I/Q of one of the three
// formats, converted in pieces of arbitrary length through one of the
// kernels this processor can run (chosen by the input), with the DC filter on
// or off. Output buffers are sized exactly; the block means must be finite
// fractions of full scale.
//
//   byte 0: bits 0-1 format (UC8, SC16, SC16Q11; 3 wraps to UC8), bit 2 DC
//           filter, bits 3-7 which runnable magnitude kernel of the format
//   byte 1: samples per piece (1 + b)
//   then:   the raw samples
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kiln.h"
#include "sdr.h"

namespace {

const input_format_t formats[] = {INPUT_UC8, INPUT_SC16, INPUT_SC16Q11, INPUT_UC8};
const kiln_family_t families[] = {KILN_MAGNITUDE_UC8, KILN_MAGNITUDE_SC16, KILN_MAGNITUDE_SC16Q11, KILN_MAGNITUDE_UC8};

// The k-th runnable plain entry of the family (wrapping), or null.
const kiln_impl_t *pick(kiln_family_t family, unsigned k)
{
    unsigned count = 0;
    const kiln_impl_t *table = kiln_registry(&count);
    std::vector<const kiln_impl_t *> runnable;
    for (unsigned i = 0; i < count; ++i)
        if (table[i].family == family && !table[i].aligned && kiln_runnable(&table[i]))
            runnable.push_back(&table[i]);
    return runnable.empty() ? nullptr : runnable[k % runnable.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        kiln_init();
        ready = true;
    }
    if (size < 2)
        return 0;
    const unsigned f = data[0] & 3;
    const int dc_filter = (data[0] >> 2) & 1;
    kiln_bind_defaults();
    if (const kiln_impl_t *impl = pick(families[f], data[0] >> 3))
        kiln_bind(impl);
    if (formats[f] == INPUT_UC8)
        if (const kiln_impl_t *impl = pick(KILN_MAGNITUDE_POWER_UC8, data[0] >> 3))
            kiln_bind(impl);
    struct converter_state *state = nullptr;
    iq_convert_fn convert = init_converter(formats[f], 2400000.0, dc_filter, &state);
    if (!convert)
        abort();
    const size_t bytes_per_sample = formats[f] == INPUT_UC8 ? 2 : 4;
    const size_t piece = 1 + data[1];
    size_t samples = (size - 2) / bytes_per_sample;
    const uint8_t *in = data + 2;
    while (samples > 0) {
        unsigned n = (unsigned)(samples < piece ? samples : piece);
        std::vector<uint8_t> raw(in, in + n * bytes_per_sample);  // exactly n samples
        std::vector<uint16_t> out(n);
        double level = -1, power = -1;
        convert(raw.data(), out.data(), n, state, &level, &power);
        if (!std::isfinite(level) || !std::isfinite(power) || level < 0 || power < 0 || level > 1.5 || power > 2.0) {
            fprintf(stderr, "converter block means out of range: level %g power %g\n", level, power);
            abort();
        }
        in += n * bytes_per_sample;
        samples -= n;
    }
    cleanup_converter(state);
    return 0;
}
