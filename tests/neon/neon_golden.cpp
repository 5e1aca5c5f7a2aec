// Prints the digests of the fixed input sets as the NEON kernels give them,
// in the format of neon_golden.txt. Exits 1 when the processor lacks NEON or
// VFPv4 (the digests would not be the NEON kernels').
#include <cinttypes>
#include <cstdio>

#include "kiln_entries.h"
#include "neon_flavor.h"
#include "neon_cases.h"

int main()
{
    const unsigned want = KILN_NEEDS_NEON | KILN_NEEDS_VFPV4;
    if ((kiln_cpu_caps() & want) != want) {
        std::fprintf(stderr, "neon_golden: this processor lacks NEON or VFPv4\n");
        return 1;
    }
    const neon_kernel_set neon = {
        NEON_FN(kiln_magnitude_uc8_neon_vrsqrte),  NEON_FN(kiln_magnitude_power_uc8_neon_vrsqrte),
        NEON_FN(kiln_magnitude_sc16_neon_vrsqrte), NEON_FN(kiln_magnitude_sc16q11_neon_vrsqrte),
        NEON_FN(kiln_mean_power_u16_neon_float),   NEON_FN(kiln_count_above_u16_neon)};
    std::printf("# Digests of the NEON kernels on the fixed input sets of neon_cases.cpp\n"
                "# (FNV-1a-64 of the magnitudes, IEEE bits of the means, counts), as given\n"
                "# under qemu-arm by tests/neon/neon_golden. name value-in-hex\n");
    for (const neon_digest &d : neon_fixed_digests(neon))
        std::printf("%s %016" PRIx64 "\n", d.name.c_str(), d.value);
    return 0;
}
