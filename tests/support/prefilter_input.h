// Sample blocks for the preamble prefilter kernels: noise with preamble-like
// pulse groups at random levels (full scale included) every 16 to 47
// samples, and the odd run of full-scale samples, so that a block holds
// both flags and the sums reach their largest values. Levels are coarse, so
// that equal neighbours (where < and <= differ) are common.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint16_t> prefilter_test_input(unsigned len, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(len);
    for (auto &s : v)
        s = static_cast<uint16_t>(rng() % 12 * 250);
    for (unsigned k = 0; k < len;) {
        const uint32_t kind = rng() % 8;
        const uint16_t level = kind == 0 ? uint16_t{65535} : static_cast<uint16_t>(rng() % 65536);
        if (kind == 1) {
            for (unsigned i = k; i < k + 30 && i < len; ++i)
                v[i] = 65535;
        } else {
            for (unsigned at : {0u, 1u, 2u, 5u, 8u, 9u, 11u, 12u})
                if (k + at < len && rng() % 4 != 0)
                    v[k + at] = static_cast<uint16_t>(level - rng() % 4 * (level / 16));
        }
        k += 16 + rng() % 32;
    }
    return v;
}
