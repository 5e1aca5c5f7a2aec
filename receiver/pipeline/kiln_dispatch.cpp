// The kiln dispatcher: the one registration table of kernel entry points,
// the dispatch pointers, the default choice per family and forced choices.
//
// Default choice: per family, the runnable entry of lowest `preference`.
// The preference order is the speed order measured by bench/bench_kernels on
// 131,072-sample blocks (fastest first); a flavor built for a wider processor
// ranks its entries ahead of the portable ones, and kiln_runnable() keeps them
// out where the processor lacks what they need.
#include <cstring>
#include <mutex>
#include <string>

#include "kiln_entries.h"

#if defined(__arm__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

// Usable from program start: the portable reference of each family.
kiln_magnitude_uc8_ptr kiln_magnitude_uc8 = kiln_magnitude_uc8_exact_generic;
kiln_magnitude_uc8_aligned_ptr kiln_magnitude_uc8_aligned = kiln_magnitude_uc8_exact_generic;
kiln_magnitude_power_uc8_ptr kiln_magnitude_power_uc8 = kiln_magnitude_power_uc8_lookup_generic;
kiln_magnitude_power_uc8_aligned_ptr kiln_magnitude_power_uc8_aligned = kiln_magnitude_power_uc8_lookup_generic;
kiln_magnitude_sc16_ptr kiln_magnitude_sc16 = kiln_magnitude_sc16_exact_u32_generic;
kiln_magnitude_sc16_aligned_ptr kiln_magnitude_sc16_aligned = kiln_magnitude_sc16_exact_u32_generic;
kiln_magnitude_sc16q11_ptr kiln_magnitude_sc16q11 = kiln_magnitude_sc16q11_exact_u32_generic;
kiln_magnitude_sc16q11_aligned_ptr kiln_magnitude_sc16q11_aligned = kiln_magnitude_sc16q11_exact_u32_generic;
kiln_mean_power_u16_ptr kiln_mean_power_u16 = kiln_mean_power_u16_u64_generic;
kiln_mean_power_u16_aligned_ptr kiln_mean_power_u16_aligned = kiln_mean_power_u16_u64_generic;
kiln_count_above_u16_ptr kiln_count_above_u16 = kiln_count_above_u16_generic_generic;
kiln_count_above_u16_aligned_ptr kiln_count_above_u16_aligned = kiln_count_above_u16_generic_generic;

namespace {

constexpr const char *GENERIC = "generic";

bool valid_family(kiln_family_t f)
{
    return static_cast<unsigned>(f) < KILN_FAMILY_COUNT;
}

constexpr kiln_impl_t entry_uc8(const char *impl, unsigned pref, kiln_magnitude_uc8_ptr f)
{
    return {KILN_MAGNITUDE_UC8, impl, GENERIC, false, KILN_NEEDS_NOTHING, pref, {.magnitude_uc8 = f}};
}
constexpr kiln_impl_t entry_power(const char *impl, unsigned pref, kiln_magnitude_power_uc8_ptr f)
{
    return {KILN_MAGNITUDE_POWER_UC8, impl, GENERIC, false, KILN_NEEDS_NOTHING, pref, {.magnitude_power_uc8 = f}};
}
constexpr kiln_impl_t entry_sc16(const char *impl, unsigned pref, kiln_magnitude_sc16_ptr f)
{
    return {KILN_MAGNITUDE_SC16, impl, GENERIC, false, KILN_NEEDS_NOTHING, pref, {.magnitude_sc16 = f}};
}
constexpr kiln_impl_t entry_q11(const char *impl, unsigned pref, kiln_magnitude_sc16q11_ptr f)
{
    return {KILN_MAGNITUDE_SC16Q11, impl, GENERIC, false, KILN_NEEDS_NOTHING, pref, {.magnitude_sc16q11 = f}};
}
constexpr kiln_impl_t entry_mean(const char *impl, unsigned pref, kiln_mean_power_u16_ptr f)
{
    return {KILN_MEAN_POWER_U16, impl, GENERIC, false, KILN_NEEDS_NOTHING, pref, {.mean_power_u16 = f}};
}
constexpr kiln_impl_t entry_count(const char *impl, unsigned pref, kiln_count_above_u16_ptr f)
{
    return {KILN_COUNT_ABOVE_U16, impl, GENERIC, false, KILN_NEEDS_NOTHING, pref, {.count_above_u16 = f}};
}

#if defined(SKYLOOM_HAVE_MAGVECTOR)
constexpr const char *NEON_FLAVOR = "armv7a_neon_vfpv4";
constexpr unsigned NEON_NEEDS = KILN_NEEDS_NEON | KILN_NEEDS_VFPV4;

// One entry of the armv7a_neon_vfpv4 flavor (module magvector).
constexpr kiln_impl_t entry_neon(kiln_family_t family, const char *impl, unsigned pref, bool aligned, kiln_fn_t fn)
{
    return {family, impl, NEON_FLAVOR, aligned, NEON_NEEDS, pref, fn};
}
#endif

// The registration table. Within a family, lines are in preference order
// (medians of bench/bench_kernels on the development machine, x86-64 at
// 2.6 GHz; the figures are in the commit that set them). NEON-flavor lines go
// after the generic ones, with needs KILN_NEEDS_NEON | KILN_NEEDS_VFPV4: the
// defaults below 100, the rest above 200; each plain line with its aligned
// twin.
const kiln_impl_t registry[] = {
    entry_uc8("lookup", 101, kiln_magnitude_uc8_lookup_generic),
    entry_uc8("lookup_unroll_4", 102, kiln_magnitude_uc8_lookup_unroll_4_generic),
    entry_uc8("exact", 103, kiln_magnitude_uc8_exact_generic),

    // twopass = the bound magnitude_uc8 (lookup) + mean_power_u16 (u32).
    entry_power("twopass", 101, kiln_magnitude_power_uc8_twopass_generic),
    entry_power("lookup", 102, kiln_magnitude_power_uc8_lookup_generic),
    entry_power("lookup_unroll_4", 103, kiln_magnitude_power_uc8_lookup_unroll_4_generic),

    entry_sc16("exact_float", 101, kiln_magnitude_sc16_exact_float_generic),
    entry_sc16("exact_u32", 102, kiln_magnitude_sc16_exact_u32_generic),

    // The tables lose to a hardware square root here; they are kept for
    // processors whose square root is slow.
    entry_q11("exact_float", 101, kiln_magnitude_sc16q11_exact_float_generic),
    entry_q11("exact_u32", 102, kiln_magnitude_sc16q11_exact_u32_generic),
    entry_q11("12bit_table", 103, kiln_magnitude_sc16q11_12bit_table_generic),
    entry_q11("11bit_table", 104, kiln_magnitude_sc16q11_11bit_table_generic),

    entry_mean("u32", 101, kiln_mean_power_u16_u32_generic),
    entry_mean("u64", 102, kiln_mean_power_u16_u64_generic),
    entry_mean("float", 103, kiln_mean_power_u16_float_generic),

    entry_count("generic", 101, kiln_count_above_u16_generic_generic),

#if defined(SKYLOOM_HAVE_MAGVECTOR)
    // armv7a_neon_vfpv4, in the order of instructions per sample under
    // qemu-arm (tools/arm-insn-count.sh; qemu's timing is not a board's):
    // NEON magnitudes 3.1 (power 4.1) against 4.5 for the table and 23 for a
    // square root, without the 128 KiB table's cache misses; for the means
    // and the count the compiler's own NEON code of u32 (1.3 against 1.4
    // for neon_float, and exact) and of generic (0.8 against 0.9) wins. The
    // other rebuilt portable ones rank after their generic builds, so that
    // their bare names mean the strict generic build. Each plain line with
    // its aligned twin.
    entry_neon(KILN_MAGNITUDE_UC8, "neon_vrsqrte", 1, false,
               {.magnitude_uc8 = kiln_magnitude_uc8_neon_vrsqrte_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_UC8, "neon_vrsqrte", 1, true,
               {.magnitude_uc8 = kiln_magnitude_uc8_aligned_neon_vrsqrte_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_UC8, "lookup", 201, false,
               {.magnitude_uc8 = kiln_magnitude_uc8_lookup_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_UC8, "lookup", 201, true,
               {.magnitude_uc8 = kiln_magnitude_uc8_aligned_lookup_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_UC8, "lookup_unroll_4", 202, false,
               {.magnitude_uc8 = kiln_magnitude_uc8_lookup_unroll_4_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_UC8, "lookup_unroll_4", 202, true,
               {.magnitude_uc8 = kiln_magnitude_uc8_aligned_lookup_unroll_4_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_UC8, "exact", 203, false, {.magnitude_uc8 = kiln_magnitude_uc8_exact_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_UC8, "exact", 203, true,
               {.magnitude_uc8 = kiln_magnitude_uc8_aligned_exact_armv7a_neon_vfpv4}),

    entry_neon(KILN_MAGNITUDE_POWER_UC8, "neon_vrsqrte", 1, false,
               {.magnitude_power_uc8 = kiln_magnitude_power_uc8_neon_vrsqrte_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_POWER_UC8, "neon_vrsqrte", 1, true,
               {.magnitude_power_uc8 = kiln_magnitude_power_uc8_aligned_neon_vrsqrte_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_POWER_UC8, "twopass", 201, false,
               {.magnitude_power_uc8 = kiln_magnitude_power_uc8_twopass_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_POWER_UC8, "twopass", 201, true,
               {.magnitude_power_uc8 = kiln_magnitude_power_uc8_aligned_twopass_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_POWER_UC8, "lookup", 202, false,
               {.magnitude_power_uc8 = kiln_magnitude_power_uc8_lookup_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_POWER_UC8, "lookup", 202, true,
               {.magnitude_power_uc8 = kiln_magnitude_power_uc8_aligned_lookup_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_POWER_UC8, "lookup_unroll_4", 203, false,
               {.magnitude_power_uc8 = kiln_magnitude_power_uc8_lookup_unroll_4_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_POWER_UC8, "lookup_unroll_4", 203, true,
               {.magnitude_power_uc8 = kiln_magnitude_power_uc8_aligned_lookup_unroll_4_armv7a_neon_vfpv4}),

    entry_neon(KILN_MAGNITUDE_SC16, "neon_vrsqrte", 1, false,
               {.magnitude_sc16 = kiln_magnitude_sc16_neon_vrsqrte_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16, "neon_vrsqrte", 1, true,
               {.magnitude_sc16 = kiln_magnitude_sc16_aligned_neon_vrsqrte_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16, "exact_float", 201, false,
               {.magnitude_sc16 = kiln_magnitude_sc16_exact_float_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16, "exact_float", 201, true,
               {.magnitude_sc16 = kiln_magnitude_sc16_aligned_exact_float_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16, "exact_u32", 202, false,
               {.magnitude_sc16 = kiln_magnitude_sc16_exact_u32_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16, "exact_u32", 202, true,
               {.magnitude_sc16 = kiln_magnitude_sc16_aligned_exact_u32_armv7a_neon_vfpv4}),

    entry_neon(KILN_MAGNITUDE_SC16Q11, "neon_vrsqrte", 1, false,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_neon_vrsqrte_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "neon_vrsqrte", 1, true,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_aligned_neon_vrsqrte_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "exact_float", 201, false,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_exact_float_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "exact_float", 201, true,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_aligned_exact_float_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "exact_u32", 202, false,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_exact_u32_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "exact_u32", 202, true,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_aligned_exact_u32_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "12bit_table", 203, false,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_12bit_table_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "12bit_table", 203, true,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_aligned_12bit_table_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "11bit_table", 204, false,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_11bit_table_armv7a_neon_vfpv4}),
    entry_neon(KILN_MAGNITUDE_SC16Q11, "11bit_table", 204, true,
               {.magnitude_sc16q11 = kiln_magnitude_sc16q11_aligned_11bit_table_armv7a_neon_vfpv4}),

    entry_neon(KILN_MEAN_POWER_U16, "neon_float", 2, false,
               {.mean_power_u16 = kiln_mean_power_u16_neon_float_armv7a_neon_vfpv4}),
    entry_neon(KILN_MEAN_POWER_U16, "neon_float", 2, true,
               {.mean_power_u16 = kiln_mean_power_u16_aligned_neon_float_armv7a_neon_vfpv4}),
    entry_neon(KILN_MEAN_POWER_U16, "u32", 1, false, {.mean_power_u16 = kiln_mean_power_u16_u32_armv7a_neon_vfpv4}),
    entry_neon(KILN_MEAN_POWER_U16, "u32", 1, true,
               {.mean_power_u16 = kiln_mean_power_u16_aligned_u32_armv7a_neon_vfpv4}),
    entry_neon(KILN_MEAN_POWER_U16, "u64", 202, false, {.mean_power_u16 = kiln_mean_power_u16_u64_armv7a_neon_vfpv4}),
    entry_neon(KILN_MEAN_POWER_U16, "u64", 202, true,
               {.mean_power_u16 = kiln_mean_power_u16_aligned_u64_armv7a_neon_vfpv4}),
    entry_neon(KILN_MEAN_POWER_U16, "float", 203, false,
               {.mean_power_u16 = kiln_mean_power_u16_float_armv7a_neon_vfpv4}),
    entry_neon(KILN_MEAN_POWER_U16, "float", 203, true,
               {.mean_power_u16 = kiln_mean_power_u16_aligned_float_armv7a_neon_vfpv4}),

    entry_neon(KILN_COUNT_ABOVE_U16, "neon", 2, false,
               {.count_above_u16 = kiln_count_above_u16_neon_armv7a_neon_vfpv4}),
    entry_neon(KILN_COUNT_ABOVE_U16, "neon", 2, true,
               {.count_above_u16 = kiln_count_above_u16_aligned_neon_armv7a_neon_vfpv4}),
    entry_neon(KILN_COUNT_ABOVE_U16, "generic", 1, false,
               {.count_above_u16 = kiln_count_above_u16_generic_armv7a_neon_vfpv4}),
    entry_neon(KILN_COUNT_ABOVE_U16, "generic", 1, true,
               {.count_above_u16 = kiln_count_above_u16_aligned_generic_armv7a_neon_vfpv4}),
#endif
};
constexpr unsigned registry_count = sizeof registry / sizeof registry[0];

const char *const family_names[KILN_FAMILY_COUNT] = {
    "magnitude_uc8", "magnitude_power_uc8", "magnitude_sc16", "magnitude_sc16q11", "mean_power_u16", "count_above_u16",
};

struct dispatch_state {
    std::once_flag init_once;
    bool forced[KILN_FAMILY_COUNT];
};
dispatch_state dispatch;

// Current value of a family's pointer, as a kiln_fn_t.
kiln_fn_t current_fn(kiln_family_t family, bool aligned)
{
    kiln_fn_t fn{};
    switch (family) {
    case KILN_MAGNITUDE_UC8:
        fn.magnitude_uc8 = aligned ? kiln_magnitude_uc8_aligned : kiln_magnitude_uc8;
        break;
    case KILN_MAGNITUDE_POWER_UC8:
        fn.magnitude_power_uc8 = aligned ? kiln_magnitude_power_uc8_aligned : kiln_magnitude_power_uc8;
        break;
    case KILN_MAGNITUDE_SC16:
        fn.magnitude_sc16 = aligned ? kiln_magnitude_sc16_aligned : kiln_magnitude_sc16;
        break;
    case KILN_MAGNITUDE_SC16Q11:
        fn.magnitude_sc16q11 = aligned ? kiln_magnitude_sc16q11_aligned : kiln_magnitude_sc16q11;
        break;
    case KILN_MEAN_POWER_U16:
        fn.mean_power_u16 = aligned ? kiln_mean_power_u16_aligned : kiln_mean_power_u16;
        break;
    case KILN_COUNT_ABOVE_U16:
        fn.count_above_u16 = aligned ? kiln_count_above_u16_aligned : kiln_count_above_u16;
        break;
    case KILN_FAMILY_COUNT:
        break;
    }
    return fn;
}

bool same_fn(kiln_family_t family, const kiln_fn_t &a, const kiln_fn_t &b)
{
    switch (family) {
    case KILN_MAGNITUDE_UC8:
        return a.magnitude_uc8 == b.magnitude_uc8;
    case KILN_MAGNITUDE_POWER_UC8:
        return a.magnitude_power_uc8 == b.magnitude_power_uc8;
    case KILN_MAGNITUDE_SC16:
        return a.magnitude_sc16 == b.magnitude_sc16;
    case KILN_MAGNITUDE_SC16Q11:
        return a.magnitude_sc16q11 == b.magnitude_sc16q11;
    case KILN_MEAN_POWER_U16:
        return a.mean_power_u16 == b.mean_power_u16;
    case KILN_COUNT_ABOVE_U16:
        return a.count_above_u16 == b.count_above_u16;
    case KILN_FAMILY_COUNT:
        break;
    }
    return false;
}

void store_fn(const kiln_impl_t &e, bool to_aligned)
{
    switch (e.family) {
    case KILN_MAGNITUDE_UC8:
        (to_aligned ? kiln_magnitude_uc8_aligned : kiln_magnitude_uc8) = e.fn.magnitude_uc8;
        break;
    case KILN_MAGNITUDE_POWER_UC8:
        (to_aligned ? kiln_magnitude_power_uc8_aligned : kiln_magnitude_power_uc8) = e.fn.magnitude_power_uc8;
        break;
    case KILN_MAGNITUDE_SC16:
        (to_aligned ? kiln_magnitude_sc16_aligned : kiln_magnitude_sc16) = e.fn.magnitude_sc16;
        break;
    case KILN_MAGNITUDE_SC16Q11:
        (to_aligned ? kiln_magnitude_sc16q11_aligned : kiln_magnitude_sc16q11) = e.fn.magnitude_sc16q11;
        break;
    case KILN_MEAN_POWER_U16:
        (to_aligned ? kiln_mean_power_u16_aligned : kiln_mean_power_u16) = e.fn.mean_power_u16;
        break;
    case KILN_COUNT_ABOVE_U16:
        (to_aligned ? kiln_count_above_u16_aligned : kiln_count_above_u16) = e.fn.count_above_u16;
        break;
    case KILN_FAMILY_COUNT:
        break;
    }
}

std::string needs_text(unsigned needs)
{
    std::string s;
    if (needs & KILN_NEEDS_NEON)
        s += "NEON";
    if (needs & KILN_NEEDS_VFPV4)
        s += s.empty() ? "VFPv4" : "+VFPv4";
    return s.empty() ? "nothing" : s;
}

// The aligned twin of a plain entry (same family, name and flavor), if any.
const kiln_impl_t *aligned_twin(const kiln_impl_t &e)
{
    for (const kiln_impl_t &r : registry)
        if (r.aligned && r.family == e.family && std::strcmp(r.implementation, e.implementation) == 0 &&
            std::strcmp(r.flavor, e.flavor) == 0)
            return &r;
    return nullptr;
}

void bind_entry(const kiln_impl_t &e)
{
    if (e.aligned) {
        store_fn(e, true);
        return;
    }
    store_fn(e, false);
    const kiln_impl_t *twin = aligned_twin(e);
    store_fn(twin && kiln_runnable(twin) ? *twin : e, true);
}

const kiln_impl_t *default_entry(kiln_family_t family)
{
    const kiln_impl_t *best = nullptr;
    for (const kiln_impl_t &r : registry)
        if (r.family == family && !r.aligned && kiln_runnable(&r) && (!best || r.preference < best->preference))
            best = &r;
    return best;
}

void bind_default(kiln_family_t family)
{
    if (const kiln_impl_t *e = default_entry(family))
        bind_entry(*e);
}

void init_once()
{
    for (unsigned f = 0; f < KILN_FAMILY_COUNT; ++f)
        if (!dispatch.forced[f])
            bind_default(static_cast<kiln_family_t>(f));
}

}  // namespace

const char *kiln_family_name(kiln_family_t family)
{
    return valid_family(family) ? family_names[family] : nullptr;
}

bool kiln_family_by_name(const char *name, kiln_family_t *family)
{
    if (!name)
        return false;
    for (unsigned f = 0; f < KILN_FAMILY_COUNT; ++f) {
        if (std::strcmp(name, family_names[f]) == 0) {
            if (family)
                *family = static_cast<kiln_family_t>(f);
            return true;
        }
    }
    return false;
}

const kiln_impl_t *kiln_registry(unsigned *count)
{
    if (count)
        *count = registry_count;
    return registry;
}

unsigned kiln_cpu_caps(void)
{
    unsigned caps = KILN_NEEDS_NOTHING;
#if defined(__arm__) && defined(__linux__)
    const unsigned long hw = getauxval(AT_HWCAP);
    if (hw & HWCAP_NEON)
        caps |= KILN_NEEDS_NEON;
    if (hw & HWCAP_VFPv4)
        caps |= KILN_NEEDS_VFPV4;
#elif defined(__aarch64__)
    caps |= KILN_NEEDS_NEON | KILN_NEEDS_VFPV4;
#endif
    return caps;
}

bool kiln_runnable(const kiln_impl_t *impl)
{
    return impl && (impl->needs & ~kiln_cpu_caps()) == 0;
}

const kiln_impl_t *kiln_find(kiln_family_t family, const char *implementation, const char *flavor, bool aligned)
{
    if (!implementation)
        return nullptr;
    const kiln_impl_t *best = nullptr;
    for (const kiln_impl_t &r : registry) {
        if (r.family != family || r.aligned != aligned || std::strcmp(r.implementation, implementation) != 0)
            continue;
        if (flavor && std::strcmp(r.flavor, flavor) != 0)
            continue;
        // Among flavors: a runnable entry beats one that is not, then preference.
        if (!best || (kiln_runnable(&r) && !kiln_runnable(best)) ||
            (kiln_runnable(&r) == kiln_runnable(best) && r.preference < best->preference))
            best = &r;
    }
    return best;
}

void kiln_init(void)
{
    std::call_once(dispatch.init_once, init_once);
}

bool kiln_bind(const kiln_impl_t *impl)
{
    if (!impl || !valid_family(impl->family)) {
        std::fprintf(stderr, "kiln: no kernel implementation given to bind\n");
        return false;
    }
    if (!kiln_runnable(impl)) {
        std::fprintf(stderr, "kiln: %s implementation '%s' (%s flavor) needs %s, which this processor lacks\n",
                     family_names[impl->family], impl->implementation, impl->flavor,
                     needs_text(impl->needs & ~kiln_cpu_caps()).c_str());
        return false;
    }
    kiln_init();
    bind_entry(*impl);
    dispatch.forced[impl->family] = true;
    return true;
}

bool kiln_force(const char *family, const char *implementation)
{
    kiln_family_t fam;
    if (!kiln_family_by_name(family, &fam)) {
        std::string known;
        for (const char *n : family_names)
            known += (known.empty() ? "" : ", ") + std::string(n);
        std::fprintf(stderr, "kiln: unknown kernel family '%s' (families: %s)\n", family ? family : "", known.c_str());
        return false;
    }
    std::string name = implementation ? implementation : "";
    std::string flavor;
    const size_t at = name.find('@');
    if (at != std::string::npos) {
        flavor = name.substr(at + 1);
        name.resize(at);
    }
    const kiln_impl_t *e = kiln_find(fam, name.c_str(), flavor.empty() ? nullptr : flavor.c_str(), false);
    if (!e) {
        std::string known;
        for (const kiln_impl_t &r : registry)
            if (r.family == fam && !r.aligned)
                known += (known.empty() ? "" : ", ") + std::string(r.implementation) + "@" + r.flavor;
        std::fprintf(stderr, "kiln: kernel family %s has no implementation '%s' (implementations: %s)\n",
                     family_names[fam], implementation ? implementation : "", known.c_str());
        return false;
    }
    return kiln_bind(e);
}

bool kiln_force_spec(const char *spec)
{
    const char *eq = spec ? std::strchr(spec, '=') : nullptr;
    if (!eq || eq == spec || eq[1] == '\0') {
        std::fprintf(stderr, "kiln: kernel choice '%s' is not of the form family=implementation\n", spec ? spec : "");
        return false;
    }
    const std::string family(spec, eq);
    return kiln_force(family.c_str(), eq + 1);
}

void kiln_bind_defaults(void)
{
    kiln_init();
    for (unsigned f = 0; f < KILN_FAMILY_COUNT; ++f) {
        dispatch.forced[f] = false;
        bind_default(static_cast<kiln_family_t>(f));
    }
}

const kiln_impl_t *kiln_bound(kiln_family_t family, bool aligned)
{
    if (!valid_family(family))
        return nullptr;
    const kiln_fn_t now = current_fn(family, aligned);
    const kiln_impl_t *plain_match = nullptr;
    for (const kiln_impl_t &r : registry) {
        if (r.family != family || !same_fn(family, r.fn, now))
            continue;
        if (r.aligned == aligned)
            return &r;
        plain_match = &r;
    }
    return plain_match;
}

void kiln_list(FILE *out)
{
    std::fprintf(out, "Kernel implementations this processor can run (* bound, a bound for aligned buffers):\n");
    for (unsigned f = 0; f < KILN_FAMILY_COUNT; ++f) {
        const kiln_family_t fam = static_cast<kiln_family_t>(f);
        const kiln_impl_t *plain = kiln_bound(fam, false);
        const kiln_impl_t *aligned = kiln_bound(fam, true);
        std::fprintf(out, "  %s\n", family_names[f]);
        for (const kiln_impl_t &r : registry) {
            if (r.family != fam || !kiln_runnable(&r))
                continue;
            std::fprintf(out, "    %c%c %-20s %s%s\n", &r == plain ? '*' : ' ', &r == aligned ? 'a' : ' ',
                         r.implementation, r.flavor, r.aligned ? " (aligned)" : "");
        }
    }
}
