// The fixed input sets on which the NEON kernels (under qemu-arm or on a
// board) and their scalar models (anywhere) must agree, reduced to named
// digests. neon_golden.txt holds the digests the NEON kernels gave; the
// program neon_golden (ARM builds) rewrites it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln.h"

// One implementation of each family with a NEON form.
struct neon_kernel_set {
    kiln_magnitude_uc8_ptr magnitude_uc8;
    kiln_magnitude_power_uc8_ptr magnitude_power_uc8;
    kiln_magnitude_sc16_ptr magnitude_sc16;
    kiln_magnitude_sc16q11_ptr magnitude_sc16q11;
    kiln_mean_power_u16_ptr mean_power_u16;
    kiln_count_above_u16_ptr count_above_u16;
};

struct neon_digest {
    std::string name;
    uint64_t value;
};

// The scalar models of tests/support/neon_model.h.
neon_kernel_set neon_model_set();

// Runs every fixed input set through the kernels; one digest per output.
std::vector<neon_digest> neon_fixed_digests(const neon_kernel_set &k);

// Reads "name hex" lines; false (with the reason in *error) when the file
// is missing or a line is malformed.
bool neon_read_golden(const char *path, std::vector<neon_digest> *out, std::string *error);

// Deterministic inputs: a 64-bit linear congruential generator of our own,
// so that every platform and library draws the same numbers.
struct neon_lcg {
    uint64_t state;
    explicit neon_lcg(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 32);
    }
};
