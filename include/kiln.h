// The kiln: magnitude and power kernels behind run-time dispatch pointers.
//
// A family is one operation with one signature; an implementation is one
// numeric method of a family; a flavor is a build of implementations for one
// processor class. Everything calls a family through the dispatch table:
// kiln.<family> (or kiln.<family>_aligned when every buffer argument begins on
// a 16-byte boundary). The pointers start at a portable implementation, so
// they are usable from program start; kiln_init() then binds the default
// choice for this processor. Bind before threads start.
#pragma once

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Sample layouts

// One unsigned 8-bit complex sample; the zero level is taken as 127.4.
typedef struct {
    uint8_t I;
    uint8_t Q;
} uc8_t;

// The same two bytes as one native-order word (I + 256 * Q on little-endian):
// the index into the uc8 magnitude table.
typedef union {
    uc8_t uc8;
    uint16_t u16;
} uc8_u16_t;

// One signed 16-bit complex sample (SC16, and SC16Q11 in 16-bit fields).
typedef struct {
    int16_t I;
    int16_t Q;
} sc16_t;

static_assert(sizeof(uc8_t) == 2 && sizeof(uc8_u16_t) == 2 && sizeof(sc16_t) == 4, "sample layouts must be packed");

// ---------------------------------------------------------------------------
// The families, one line each: name, enumerator, reference implementation
// (bound from program start; what other implementations are checked
// against), parameters. len counts samples; no pointer may be null when
// len > 0; the level/power/count out-pointers are always written (NaN means
// for len 0). The prefilters (preamble candidates of demodulate2400Soft and
// demodulate2400, reply candidates of demodulate2400ACFine) write
// flags[0, len), 1 where a preamble or reply may start and 0 elsewhere, and
// read in[0, len + 18) (prefilter_ac_u16: in[0, len + 59)). Every list
// below (the function types, the enumerators, the dispatch table, the
// names) is made from this one.
#define KILN_FAMILIES(X)                                                                                               \
    X(magnitude_uc8, MAGNITUDE_UC8, exact, (const uc8_t *in, uint16_t *out, unsigned len))                             \
    X(magnitude_power_uc8, MAGNITUDE_POWER_UC8, lookup,                                                                \
      (const uc8_t *in, uint16_t *out, unsigned len, double *out_level, double *out_power))                            \
    X(magnitude_sc16, MAGNITUDE_SC16, exact_u32, (const sc16_t *in, uint16_t *out, unsigned len))                      \
    X(magnitude_sc16q11, MAGNITUDE_SC16Q11, exact_u32, (const sc16_t *in, uint16_t *out, unsigned len))                \
    X(mean_power_u16, MEAN_POWER_U16, u64,                                                                             \
      (const uint16_t *in, unsigned len, double *out_mean_mag, double *out_mean_magsq))                                \
    X(count_above_u16, COUNT_ABOVE_U16, generic,                                                                       \
      (const uint16_t *in, unsigned len, uint16_t threshold, unsigned *out_count))                                     \
    X(prefilter_soft_u16, PREFILTER_SOFT_U16, generic, (const uint16_t *in, unsigned len, uint8_t *flags))             \
    X(prefilter_2400_u16, PREFILTER_2400_U16, generic, (const uint16_t *in, unsigned len, uint8_t *flags))             \
    X(sum_squares_u16, SUM_SQUARES_U16, generic, (const uint16_t *in, unsigned len, uint64_t *out_sum))                \
    X(prefilter_ac_u16, PREFILTER_AC_U16, generic,                                                                     \
      (const uint16_t *in, unsigned len, unsigned threshold, unsigned quiet, uint8_t *flags))

// kiln_<family>_fn is the function type (entry points are declared with it),
// kiln_<family>_ptr the pointer type.
#define KILN_FAMILY_TYPES_(name, NAME, ref, params)                                                                    \
    typedef void kiln_##name##_fn params;                                                                              \
    typedef kiln_##name##_fn *kiln_##name##_ptr;
KILN_FAMILIES(KILN_FAMILY_TYPES_)
#undef KILN_FAMILY_TYPES_

// The dispatch table. Never null; written only by the binding calls below.
// Everything calls kiln.<family>(...), or kiln.<family>_aligned(...) when
// every buffer argument begins on a 16-byte boundary.
typedef struct {
#define KILN_TABLE_MEMBERS_(name, NAME, ref, params)                                                                   \
    kiln_##name##_ptr name;                                                                                            \
    kiln_##name##_ptr name##_aligned;
    KILN_FAMILIES(KILN_TABLE_MEMBERS_)
#undef KILN_TABLE_MEMBERS_
} kiln_table_t;

extern kiln_table_t kiln;

// ---------------------------------------------------------------------------
// Magnitude tables: built once on first use (thread-safe), read-only after.

// 65536 entries indexed by the uc8_u16_t word; the `exact` uc8 magnitude.
const uint16_t *get_uc8_mag_table(void);
// 65536 entries (256 KiB) indexed by the uc8_u16_t word: the `exact` uc8
// magnitude m in the low half, (m * m) >> 16 in the high half.
const uint32_t *get_uc8_mag_square_table(void);
// 2^22 entries (8 MiB) indexed by (min(|Q|,2047) << 11) | min(|I|,2047).
const uint16_t *get_sc16q11_mag_11bit_table(void);
// 2^24 entries (32 MiB) indexed by ((I & 0xFFF) << 12) | (Q & 0xFFF).
const uint16_t *get_sc16q11_mag_12bit_table(void);

// ---------------------------------------------------------------------------
// Dispatcher

typedef enum {
#define KILN_FAMILY_ENUM_(name, NAME, ref, params) KILN_##NAME,
    KILN_FAMILIES(KILN_FAMILY_ENUM_)
#undef KILN_FAMILY_ENUM_
        KILN_FAMILY_COUNT
} kiln_family_t;

// What an implementation needs from the processor (bit set).
enum kiln_needs_t : unsigned {
    KILN_NEEDS_NOTHING = 0,
    KILN_NEEDS_NEON = 1u << 0,
    KILN_NEEDS_VFPV4 = 1u << 1,
    KILN_NEEDS_AVX2 = 1u << 2,
};

// One entry point of any family; the member matching the entry's family is set.
typedef union {
#define KILN_FN_MEMBER_(name, NAME, ref, params) kiln_##name##_ptr name;
    KILN_FAMILIES(KILN_FN_MEMBER_)
#undef KILN_FN_MEMBER_
} kiln_fn_t;

// What an entry gives against the generic flavor: the generic entry of the
// same implementation name, or (for a name the generic flavor lacks) the
// family's reference (magnitude_uc8 exact, sc16 and sc16q11 exact_u32,
// mean_power_u16 u64, count_above_u16, the prefilters and sum_squares_u16
// generic).
typedef enum {
    KILN_EXACT = 0,  // bit for bit the same
    KILN_ROUNDING,   // magnitudes within one unit; means within the single-precision sum bound
    KILN_ESTIMATE,   // reciprocal square-root estimate: magnitudes within 0.4 % and one unit
} kiln_accuracy_t;

// One line of the registration table.
typedef struct {
    kiln_family_t family;
    const char *implementation;  // e.g. "lookup_unroll_4"
    const char *flavor;          // "generic", "armv7a_neon_vfpv4", "aarch64_neon", "x86_64_avx2", "armv6_simd32"
    bool aligned;                // true: only for the _aligned pointer
    unsigned needs;              // kiln_needs_t bits
    unsigned preference;         // default choice: lowest runnable wins
    kiln_accuracy_t accuracy;    // what it gives against the generic flavor
    kiln_fn_t fn;
} kiln_impl_t;

// The family's name as used in entry points ("magnitude_uc8", ...), or null.
const char *kiln_family_name(kiln_family_t family);
// Looks a family up by name; false when unknown.
bool kiln_family_by_name(const char *name, kiln_family_t *family);

// The registration table (every entry built into this program) and its size.
const kiln_impl_t *kiln_registry(unsigned *count);
// The kiln_needs_t bits this processor provides.
unsigned kiln_cpu_caps(void);
// True when this processor can run the entry.
bool kiln_runnable(const kiln_impl_t *impl);
// The entry of family with that implementation name (and flavor, or any flavor
// when null, preferring the runnable one of lowest preference); null if none.
const kiln_impl_t *kiln_find(kiln_family_t family, const char *implementation, const char *flavor, bool aligned);

// Binds the default implementation of every family not forced before. Runs
// its work once; safe to call again and from several threads.
void kiln_init(void);
// Binds one plain entry to kiln_<family> and its aligned form (or itself, when
// the flavor has none) to kiln_<family>_aligned. False, with a message on
// stderr, when the processor cannot run it. Call before threads start.
bool kiln_bind(const kiln_impl_t *impl);
// Forces a named implementation ("lookup", or "lookup@generic") for a named
// family; false with a message on stderr when unknown or not runnable.
bool kiln_force(const char *family, const char *implementation);
// The same from one "family=implementation" argument (skyloom's option).
bool kiln_force_spec(const char *spec);
// Rebinds every family to its default, dropping forced choices.
void kiln_bind_defaults(void);
// The entry bound now to kiln_<family> (aligned: to kiln_<family>_aligned).
const kiln_impl_t *kiln_bound(kiln_family_t family, bool aligned);
// Prints every implementation this processor can run, family by family, with
// the bound ones marked, to out.
void kiln_list(FILE *out);
