// Helpers shared by the kernel test files: registry queries and guarded buffers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kiln_entries.h"

// Every registry entry of a family (plain and aligned), in table order.
inline std::vector<const kiln_impl_t *> kiln_entries_of(kiln_family_t family)
{
    unsigned n = 0;
    const kiln_impl_t *r = kiln_registry(&n);
    std::vector<const kiln_impl_t *> out;
    for (unsigned k = 0; k < n; ++k)
        if (r[k].family == family)
            out.push_back(&r[k]);
    return out;
}

// The entries of one flavor only: the kernel and converter tests here check
// the generic flavor (tests/neon checks the NEON flavor).
inline std::vector<const kiln_impl_t *> kiln_flavor_entries_of(kiln_family_t family, const char *flavor)
{
    std::vector<const kiln_impl_t *> out;
    for (const kiln_impl_t *e : kiln_entries_of(family))
        if (std::string(e->flavor) == flavor)
            out.push_back(e);
    return out;
}

// Binds per family the generic entry of lowest preference: the defaults of a
// processor that runs only the generic flavor.
inline void kiln_bind_generic_defaults()
{
    kiln_bind_defaults();
    for (unsigned f = 0; f < KILN_FAMILY_COUNT; ++f) {
        const kiln_impl_t *best = nullptr;
        for (const kiln_impl_t *e : kiln_flavor_entries_of(static_cast<kiln_family_t>(f), "generic"))
            if (!e->aligned && (!best || e->preference < best->preference))
                best = e;
        if (best)
            kiln_bind(best);
    }
}

inline std::string kiln_label(const kiln_impl_t *e)
{
    return std::string(e->implementation) + "@" + e->flavor + (e->aligned ? "(aligned)" : "");
}

// The means of a magnitude_power_uc8 method (of kiln_mean_power_u16_fn's
// signature): those of mean_power_u16 u32 for the <method>_u32 ones, else the
// exact u64 ones.
inline kiln_mean_power_u16_ptr kiln_power_means_of(const kiln_impl_t *e)
{
    const std::string name = e->implementation;
    const bool u32 = name.size() > 4 && name.compare(name.size() - 4, 4, "_u32") == 0;
    return u32 ? kiln_mean_power_u16_u32_generic : kiln_mean_power_u16_u64_generic;
}

constexpr uint16_t GUARD = 0xA5C3;
constexpr unsigned GUARDS = 8;

// An output area of len samples starting one element past a 16-byte
// boundary (offset 1 catches alignment assumptions), followed by guards.
struct guarded_out {
    std::vector<uint16_t> store;
    unsigned offset;
    unsigned len;
    guarded_out(unsigned n, unsigned off = 1) : store(n + GUARDS + 16, GUARD), offset(off), len(n) {}
    uint16_t *data() { return store.data() + offset; }
    bool guards_intact() const
    {
        for (unsigned k = 0; k < offset; ++k)
            if (store[k] != GUARD)
                return false;
        for (unsigned k = offset + len; k < store.size(); ++k)
            if (store[k] != GUARD)
                return false;
        return true;
    }
};
