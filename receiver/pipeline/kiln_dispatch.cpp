// The kiln dispatcher: the one registration table of kernel entry points,
// the dispatch pointers, the default choice per family and forced choices.
//
// Default choice: per family, the runnable entry of lowest `preference`.
// The preference order is the speed order measured by bench/bench_kernels on
// 131,072-sample blocks (fastest first); a flavor built for a wider processor
// ranks its entries ahead of the portable ones, and kiln_runnable() keeps them
// out where the processor lacks what they need.
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "kiln_entries.h"

#if defined(__arm__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

// Usable from program start: the portable reference of each family.
#define REFERENCE_(name, NAME, ref, params) kiln_##name##_##ref##_generic, kiln_##name##_##ref##_generic,
kiln_table_t kiln = {KILN_FAMILIES(REFERENCE_)};
#undef REFERENCE_

namespace {

bool valid_family(kiln_family_t f)
{
    return static_cast<unsigned>(f) < KILN_FAMILY_COUNT;
}

// Per family, from the one list in kiln.h: its enumerator by lower-case name,
// its name, and where its two pointers sit in the dispatch table.
#define FAMILY_OF_(name, NAME, ref, params) constexpr kiln_family_t family_of_##name = KILN_##NAME;
KILN_FAMILIES(FAMILY_OF_)
#undef FAMILY_OF_

#define FAMILY_NAME_(name, NAME, ref, params) #name,
const char *const family_names[KILN_FAMILY_COUNT] = {KILN_FAMILIES(FAMILY_NAME_)};
#undef FAMILY_NAME_

struct table_slot {
    size_t plain, aligned;
};
#define FAMILY_SLOT_(name, NAME, ref, params) {offsetof(kiln_table_t, name), offsetof(kiln_table_t, name##_aligned)},
const table_slot family_slots[KILN_FAMILY_COUNT] = {KILN_FAMILIES(FAMILY_SLOT_)};
#undef FAMILY_SLOT_

// Every entry point is a function pointer of one size, stored at offset 0 of
// kiln_fn_t and at its slot in the table: moved and compared as bytes.
#define SAME_SIZE_(name, NAME, ref, params)                                                                            \
    static_assert(sizeof(kiln_##name##_ptr) == sizeof(kiln_fn_t), "entry points must share one size");
KILN_FAMILIES(SAME_SIZE_)
#undef SAME_SIZE_

unsigned char *slot_of(kiln_family_t family, bool aligned)
{
    const table_slot &s = family_slots[family];
    return reinterpret_cast<unsigned char *>(&kiln) + (aligned ? s.aligned : s.plain);
}

// What each flavor needs from the processor.
constexpr unsigned needs_generic = KILN_NEEDS_NOTHING;
[[maybe_unused]] constexpr unsigned needs_armv7a_neon_vfpv4 = KILN_NEEDS_NEON | KILN_NEEDS_VFPV4;
[[maybe_unused]] constexpr unsigned needs_aarch64_neon = KILN_NEEDS_NEON | KILN_NEEDS_VFPV4;
[[maybe_unused]] constexpr unsigned needs_x86_64_avx2 = KILN_NEEDS_AVX2;
[[maybe_unused]] constexpr unsigned needs_armv6_simd32 = KILN_NEEDS_NOTHING;

#define ENTRY_(F, family, impl, pref, acc, aligned, fn)                                                                \
    kiln_impl_t{family_of_##family, #impl, #F, aligned, needs_##F, pref, KILN_##acc, {.family = fn}},
#define PLAIN_(F, family, impl, pref, acc) ENTRY_(F, family, impl, pref, acc, false, kiln_##family##_##impl##_##F)
#define BOTH_(F, family, impl, pref, acc)                                                                              \
    PLAIN_(F, family, impl, pref, acc)                                                                                 \
    ENTRY_(F, family, impl, pref, acc, true, kiln_##family##_aligned_##impl##_##F)

// The registration table, made from the lists in kiln_entries.h. A flavor
// built for a wider processor ranks its entries ahead of the portable ones,
// and kiln_runnable() keeps them out where the processor lacks what they
// need.
// clang-format off
const kiln_impl_t registry[] = {
    KILN_GENERIC_IMPLS(PLAIN_, generic)
#if defined(SKYLOOM_HAVE_MAGVECTOR)
    KILN_NEON_IMPLS(BOTH_, armv7a_neon_vfpv4)
#endif
#if defined(SKYLOOM_HAVE_MAGVECTOR64)
    KILN_NEON_IMPLS(BOTH_, aarch64_neon)
#endif
#if defined(SKYLOOM_HAVE_MAGAVX2)
    KILN_AVX2_IMPLS(PLAIN_, x86_64_avx2)
#endif
#if defined(SKYLOOM_HAVE_MAGSIMD32)
    KILN_SIMD32_IMPLS(PLAIN_, armv6_simd32)
#endif
};
// clang-format on
#undef BOTH_
#undef PLAIN_
#undef ENTRY_
constexpr unsigned registry_count = sizeof registry / sizeof registry[0];

struct dispatch_state {
    std::once_flag init_once;
    bool forced[KILN_FAMILY_COUNT];
};
dispatch_state dispatch;

// Whether the family's pointer (plain or aligned) now holds the entry's.
bool holds(kiln_family_t family, bool aligned, const kiln_impl_t &e)
{
    return std::memcmp(slot_of(family, aligned), &e.fn, sizeof e.fn) == 0;
}

void store_fn(const kiln_impl_t &e, bool to_aligned)
{
    std::memcpy(slot_of(e.family, to_aligned), &e.fn, sizeof e.fn);
}

std::string needs_text(unsigned needs)
{
    std::string s;
    if (needs & KILN_NEEDS_NEON)
        s += "NEON";
    if (needs & KILN_NEEDS_VFPV4)
        s += s.empty() ? "VFPv4" : "+VFPv4";
    if (needs & KILN_NEEDS_AVX2)
        s += s.empty() ? "AVX2" : "+AVX2";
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
    caps |= KILN_NEEDS_NEON | KILN_NEEDS_VFPV4;  // Advanced SIMD and fused multiply-add are baseline
#elif defined(__x86_64__)
    // Also checks that the operating system saves the AVX registers.
    if (__builtin_cpu_supports("avx2"))
        caps |= KILN_NEEDS_AVX2;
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
    const kiln_impl_t *plain_match = nullptr;
    for (const kiln_impl_t &r : registry) {
        if (r.family != family || !holds(family, aligned, r))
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
