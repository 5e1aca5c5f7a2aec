// The magnitude tables of the table implementations. Each is built on first
// use, once, by the generic flavor's computing implementation (uc8: exact;
// SC16Q11: exact_u32), so that table and computing implementations give the
// same magnitudes. Function-local statics give the thread-safe once-only
// construction; later calls cost one load. The 8 MiB and 32 MiB tables are
// allocated only when a table implementation is first called.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "kiln_entries.h"

namespace {

uint16_t *allocate_table(size_t entries, const char *what)
{
    uint16_t *table = new (std::nothrow) uint16_t[entries];
    if (!table) {
        // The kernels have no way to report; without the table nothing can run.
        std::fprintf(stderr, "kiln: cannot allocate the %zu KiB %s magnitude table\n",
                     entries * sizeof(uint16_t) / 1024, what);
        std::abort();
    }
    return table;
}

const uint16_t *build_uc8_table()
{
    uint16_t *table = allocate_table(65536, "uc8");
    uc8_t pairs[256];
    for (unsigned hi = 0; hi < 256; ++hi) {
        for (unsigned lo = 0; lo < 256; ++lo) {
            uc8_u16_t w;
            w.u16 = static_cast<uint16_t>((hi << 8) | lo);
            pairs[lo] = w.uc8;
        }
        // Entries hi*256 .. hi*256+255, indexed by their native-order words.
        uint16_t mags[256];
        kiln_magnitude_uc8_exact_generic(pairs, mags, 256);
        for (unsigned lo = 0; lo < 256; ++lo)
            table[(hi << 8) | lo] = mags[lo];
    }
    return table;
}

// Entry (Qa << 11) | Ia holds the magnitude of the first-quadrant pair (Ia, Qa).
const uint16_t *build_11bit_table()
{
    uint16_t *table = allocate_table(size_t{1} << 22, "SC16Q11 11-bit");
    sc16_t row[2048];
    for (unsigned qa = 0; qa < 2048; ++qa) {
        for (unsigned ia = 0; ia < 2048; ++ia)
            row[ia] = sc16_t{static_cast<int16_t>(ia), static_cast<int16_t>(qa)};
        kiln_magnitude_sc16q11_exact_u32_generic(row, table + (size_t{qa} << 11), 2048);
    }
    return table;
}

// Entry (Ib << 12) | Qb holds the magnitude of (Ib, Qb) sign-extended from 12 bits.
const uint16_t *build_12bit_table()
{
    uint16_t *table = allocate_table(size_t{1} << 24, "SC16Q11 12-bit");
    sc16_t row[4096];
    for (unsigned ib = 0; ib < 4096; ++ib) {
        const int is = ib >= 2048 ? static_cast<int>(ib) - 4096 : static_cast<int>(ib);
        for (unsigned qb = 0; qb < 4096; ++qb) {
            const int qs = qb >= 2048 ? static_cast<int>(qb) - 4096 : static_cast<int>(qb);
            row[qb] = sc16_t{static_cast<int16_t>(is), static_cast<int16_t>(qs)};
        }
        kiln_magnitude_sc16q11_exact_u32_generic(row, table + (size_t{ib} << 12), 4096);
    }
    return table;
}

}  // namespace

const uint16_t *get_uc8_mag_table(void)
{
    static const uint16_t *const table = build_uc8_table();
    return table;
}

const uint32_t *get_uc8_mag_square_table(void)
{
    static const uint32_t *const table = [] {
        const uint16_t *mag = get_uc8_mag_table();
        uint32_t *t = new (std::nothrow) uint32_t[65536];
        if (!t) {
            std::fprintf(stderr, "kiln: cannot allocate the 256 KiB uc8 magnitude and square table\n");
            std::abort();
        }
        for (unsigned w = 0; w < 65536; ++w)
            t[w] = mag[w] | ((uint32_t{mag[w]} * mag[w]) >> 16) << 16;
        return t;
    }();
    return table;
}

const uint16_t *get_sc16q11_mag_11bit_table(void)
{
    static const uint16_t *const table = build_11bit_table();
    return table;
}

const uint16_t *get_sc16q11_mag_12bit_table(void)
{
    static const uint16_t *const table = build_12bit_table();
    return table;
}
