// The sample converter on a processor with NEON and VFPv4, with the
// dispatcher's defaults there (NEON magnitudes): every input format at
// aligned and unaligned input and output buffers. The aligned variants'
// alignment hints fault on a misaligned address (qemu-arm checks them as a
// board does), so this also shows that the converter calls them only for
// aligned buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kiln_entries.h"
#include "neon_flavor.h"
#include "neon_cases.h"
#include "neon_model.h"
#include "sdr.h"

namespace {

bool neon_runnable()
{
    const unsigned want = KILN_NEEDS_NEON | KILN_NEEDS_VFPV4;
    return (kiln_cpu_caps() & want) == want;
}

// A buffer of n T starting offset elements past a 16-byte boundary.
template <typename T> struct placed_buffer {
    std::vector<unsigned char> store;
    T *p;
    placed_buffer(unsigned n, unsigned offset) : store((n + offset) * sizeof(T) + 16)
    {
        uintptr_t a = (reinterpret_cast<uintptr_t>(store.data()) + 15) & ~uintptr_t{15};
        p = reinterpret_cast<T *>(a) + offset;
    }
};

TEST(NeonConverter, EveryFormatAlignedAndUnalignedGivesTheNeonKernelsResults)
{
    if (!neon_runnable())
        GTEST_SKIP() << "this processor lacks NEON or VFPv4";
    kiln_bind_defaults();
    ASSERT_STREQ(kiln_bound(KILN_MAGNITUDE_POWER_UC8, true)->implementation, "neon_vrsqrte");
    ASSERT_TRUE(kiln_bound(KILN_MAGNITUDE_POWER_UC8, true)->aligned);
    for (input_format_t format : {INPUT_UC8, INPUT_SC16, INPUT_SC16Q11}) {
        converter_state *state = nullptr;
        iq_convert_fn fn = init_converter(format, 2400000.0, 0, &state);
        ASSERT_NE(fn, nullptr);
        for (unsigned len : {1u, 17u, 4099u}) {
            neon_lcg g(len + format);
            std::vector<uint32_t> raw(len);  // one uc8 pair in 2 bytes, or one sc16 pair in 4
            for (auto &r : raw)
                r = g.next() & (format == INPUT_SC16Q11 ? 0x07FF07FFu : 0xFFFFFFFFu);
            const size_t sample_bytes = format == INPUT_UC8 ? 2 : 4;
            std::vector<uint16_t> want(len);
            double want_level = 0, want_power = 0;
            std::vector<unsigned char> bytes(len * sample_bytes);
            for (unsigned k = 0; k < len; ++k)
                std::memcpy(&bytes[k * sample_bytes], &raw[k], sample_bytes);
            if (format == INPUT_UC8) {
                neon_model_magnitude_power_uc8(reinterpret_cast<const uc8_t *>(bytes.data()), want.data(), len,
                                               &want_level, &want_power);
            } else {
                const sc16_t *s = reinterpret_cast<const sc16_t *>(bytes.data());
                (format == INPUT_SC16 ? neon_model_magnitude_sc16 : neon_model_magnitude_sc16q11)(s, want.data(), len);
                kiln_mean_power_u16_u32_generic(want.data(), len, &want_level, &want_power);
            }
            for (unsigned in_off : {0u, 1u})
                for (unsigned out_off : {0u, 1u}) {
                    placed_buffer<unsigned char> in(len * sample_bytes, in_off * sample_bytes);
                    placed_buffer<uint16_t> out(len, out_off);
                    std::memcpy(in.p, bytes.data(), bytes.size());
                    double level = -1, power = -1;
                    fn(in.p, out.p, len, state, &level, &power);
                    EXPECT_EQ(0, std::memcmp(out.p, want.data(), len * 2))
                        << "format " << format << " len " << len << " offsets " << in_off << "," << out_off;
                    EXPECT_EQ(level, want_level) << "format " << format << " len " << len;
                    EXPECT_EQ(power, want_power) << "format " << format << " len " << len;
                }
        }
        cleanup_converter(state);
    }
}

}  // namespace
