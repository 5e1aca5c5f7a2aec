// Runs one kernel entry over a receiver-like block a given number of times,
// for counting instructions under qemu-arm (tools/arm-insn-count.sh): the
// difference between two repeat counts, divided by the samples, is the
// kernel's instructions per sample, free of start-up and table building.
//   neon_insn_count FAMILY IMPLEMENTATION FLAVOR plain|aligned SAMPLES REPEATS
//   neon_insn_count --list   (every runnable registry entry, one a line:
//                             FAMILY IMPLEMENTATION FLAVOR plain|aligned)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiln_entries.h"

// Table getters of this program, in place of the receiver's: the instruction
// count of a table kernel does not depend on the entries, and building the
// real 32 MiB table sample by sample under the counting emulator would take
// minutes. calloc'd tables come zeroed from the system, at no instructions.
namespace {
const uint16_t *zero_table(size_t entries)
{
    void *p = std::calloc(entries, sizeof(uint16_t));
    if (!p) {
        std::fprintf(stderr, "neon_insn_count: cannot allocate a table of %zu entries\n", entries);
        std::exit(1);
    }
    return static_cast<const uint16_t *>(p);
}
}  // namespace

const uint16_t *get_uc8_mag_table(void)
{
    static const uint16_t *t = zero_table(size_t{1} << 16);
    return t;
}
const uint32_t *get_uc8_mag_square_table(void)
{
    // Two zero halves per entry.
    static const uint32_t *t = reinterpret_cast<const uint32_t *>(zero_table(size_t{2} << 16));
    return t;
}
const uint16_t *get_sc16q11_mag_11bit_table(void)
{
    static const uint16_t *t = zero_table(size_t{1} << 22);
    return t;
}
const uint16_t *get_sc16q11_mag_12bit_table(void)
{
    static const uint16_t *t = zero_table(size_t{1} << 24);
    return t;
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        unsigned count = 0;
        const kiln_impl_t *r = kiln_registry(&count);
        for (unsigned k = 0; k < count; ++k)
            if (kiln_runnable(&r[k]))
                std::printf("%s %s %s %s\n", kiln_family_name(r[k].family), r[k].implementation, r[k].flavor,
                            r[k].aligned ? "aligned" : "plain");
        return 0;
    }
    if (argc != 7) {
        std::fprintf(stderr, "usage: neon_insn_count FAMILY IMPLEMENTATION FLAVOR plain|aligned SAMPLES REPEATS\n");
        return 2;
    }
    kiln_family_t family;
    if (!kiln_family_by_name(argv[1], &family)) {
        std::fprintf(stderr, "neon_insn_count: unknown family '%s'\n", argv[1]);
        return 2;
    }
    const bool aligned = std::strcmp(argv[4], "aligned") == 0;
    const kiln_impl_t *e = kiln_find(family, argv[2], argv[3], aligned);
    if (!e || std::strcmp(e->flavor, argv[3]) != 0 || !kiln_runnable(e)) {
        std::fprintf(stderr, "neon_insn_count: no runnable %s %s@%s (%s)\n", argv[1], argv[2], argv[3], argv[4]);
        return 2;
    }
    const unsigned n = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
    const unsigned repeats = static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10));
    if (n == 0) {
        std::fprintf(stderr, "neon_insn_count: SAMPLES must be positive\n");
        return 2;
    }
    kiln_init();
    // twopass runs through the bound pointers: bind this flavor's default pair.
    // (A flavor without magnitude kernels, as armv6_simd32, takes the generic pair.)
    const bool neon_flavor = std::strstr(argv[3], "neon") != nullptr;
    const std::string pair_flavor = neon_flavor ? argv[3] : "generic";
    kiln_force("magnitude_uc8", ((neon_flavor ? "neon_vrsqrte@" : "lookup@") + pair_flavor).c_str());
    kiln_force("mean_power_u16", ("u32@" + pair_flavor).c_str());

    // Receiver-like input: noise with a strong pulse every 20 samples.
    struct alignas(16) block16 {
        unsigned char b[16];
    };
    std::vector<block16> in_store(n / 4 + 2), out_store(n / 8 + 2);
    unsigned char *in = in_store.data()->b;
    uint16_t *out = reinterpret_cast<uint16_t *>(out_store.data()->b);
    uint32_t seed = 2400;
    auto noise = [&seed](int amp) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 16) % (2 * amp + 1)) - amp;
    };
    uc8_t *uc8 = reinterpret_cast<uc8_t *>(in);
    sc16_t *sc16 = reinterpret_cast<sc16_t *>(in);
    uint16_t *u16 = reinterpret_cast<uint16_t *>(in);
    for (unsigned k = 0; k < n; ++k) {
        const int amp = (k % 20) < 2 ? 100 : 10;
        switch (family) {
        case KILN_MAGNITUDE_UC8:
        case KILN_MAGNITUDE_POWER_UC8:
            uc8[k] = uc8_t{static_cast<uint8_t>(127 + noise(amp)), static_cast<uint8_t>(127 + noise(amp))};
            break;
        case KILN_MAGNITUDE_SC16:
            sc16[k] = sc16_t{static_cast<int16_t>(noise(amp) * 256), static_cast<int16_t>(noise(amp) * 256)};
            break;
        case KILN_MAGNITUDE_SC16Q11:
            sc16[k] = sc16_t{static_cast<int16_t>(noise(amp) * 16), static_cast<int16_t>(noise(amp) * 16)};
            break;
        default:
            u16[k] = static_cast<uint16_t>(noise(amp) * 300 + 32768);
            break;
        }
    }
    double a = 0, b = 0;
    unsigned count = 0;
    unsigned long sink = 0;
    for (unsigned r = 0; r < repeats; ++r) {
        switch (family) {
        case KILN_MAGNITUDE_UC8:
            e->fn.magnitude_uc8(uc8, out, n);
            break;
        case KILN_MAGNITUDE_POWER_UC8:
            e->fn.magnitude_power_uc8(uc8, out, n, &a, &b);
            break;
        case KILN_MAGNITUDE_SC16:
            e->fn.magnitude_sc16(sc16, out, n);
            break;
        case KILN_MAGNITUDE_SC16Q11:
            e->fn.magnitude_sc16q11(sc16, out, n);
            break;
        case KILN_MEAN_POWER_U16:
            e->fn.mean_power_u16(u16, n, &a, &b);
            break;
        case KILN_COUNT_ABOVE_U16:
            e->fn.count_above_u16(u16, n, 33000, &count);
            break;
        case KILN_PREFILTER_SOFT_U16:
        case KILN_PREFILTER_2400_U16:
            // Flags into the output area; the input holds n + 18 samples
            // once the last 18 positions are left out.
            (family == KILN_PREFILTER_SOFT_U16 ? e->fn.prefilter_soft_u16 : e->fn.prefilter_2400_u16)(
                u16, n > 18 ? n - 18 : 0, reinterpret_cast<uint8_t *>(out));
            break;
        case KILN_PREFILTER_AC_U16:
            e->fn.prefilter_ac_u16(u16, n > 59 ? n - 59 : 0, 30000, 20000, reinterpret_cast<uint8_t *>(out));
            break;
        case KILN_SUM_SQUARES_U16: {
            uint64_t sum = 0;
            e->fn.sum_squares_u16(u16, n, &sum);
            count = static_cast<unsigned>(sum);
            break;
        }
        case KILN_FAMILY_COUNT:
            break;
        }
        sink += out[r % n] + count;
    }
    std::printf("%s %s@%s %s: sink %lu %g %g\n", argv[1], argv[2], argv[3], argv[4], sink, a, b);
    return 0;
}
