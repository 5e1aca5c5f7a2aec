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

inline std::string kiln_label(const kiln_impl_t *e)
{
    return std::string(e->implementation) + "@" + e->flavor + (e->aligned ? "(aligned)" : "");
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
