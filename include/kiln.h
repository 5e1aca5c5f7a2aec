// The kiln: magnitude and power kernels behind run-time dispatch pointers.
//
// A family is one operation with one signature; an implementation is one
// numeric method of a family; a flavor is a build of implementations for one
// processor class. Everything calls a family through its pointer
// kiln_<family> (or kiln_<family>_aligned when every buffer argument begins on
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
// Family signatures. len counts samples; no pointer may be null when len > 0;
// the level/power/count out-pointers are always written (NaN means for len 0).

typedef void (*kiln_magnitude_uc8_ptr)(const uc8_t *in, uint16_t *out, unsigned len);
typedef void (*kiln_magnitude_power_uc8_ptr)(const uc8_t *in, uint16_t *out, unsigned len, double *out_level,
                                             double *out_power);
typedef void (*kiln_magnitude_sc16_ptr)(const sc16_t *in, uint16_t *out, unsigned len);
typedef void (*kiln_magnitude_sc16q11_ptr)(const sc16_t *in, uint16_t *out, unsigned len);
typedef void (*kiln_mean_power_u16_ptr)(const uint16_t *in, unsigned len, double *out_mean_mag, double *out_mean_magsq);
typedef void (*kiln_count_above_u16_ptr)(const uint16_t *in, unsigned len, uint16_t threshold, unsigned *out_count);

typedef kiln_magnitude_uc8_ptr kiln_magnitude_uc8_aligned_ptr;
typedef kiln_magnitude_power_uc8_ptr kiln_magnitude_power_uc8_aligned_ptr;
typedef kiln_magnitude_sc16_ptr kiln_magnitude_sc16_aligned_ptr;
typedef kiln_magnitude_sc16q11_ptr kiln_magnitude_sc16q11_aligned_ptr;
typedef kiln_mean_power_u16_ptr kiln_mean_power_u16_aligned_ptr;
typedef kiln_count_above_u16_ptr kiln_count_above_u16_aligned_ptr;

// The dispatch pointers. Never null; written only by the binding calls below.
extern kiln_magnitude_uc8_ptr kiln_magnitude_uc8;
extern kiln_magnitude_uc8_aligned_ptr kiln_magnitude_uc8_aligned;
extern kiln_magnitude_power_uc8_ptr kiln_magnitude_power_uc8;
extern kiln_magnitude_power_uc8_aligned_ptr kiln_magnitude_power_uc8_aligned;
extern kiln_magnitude_sc16_ptr kiln_magnitude_sc16;
extern kiln_magnitude_sc16_aligned_ptr kiln_magnitude_sc16_aligned;
extern kiln_magnitude_sc16q11_ptr kiln_magnitude_sc16q11;
extern kiln_magnitude_sc16q11_aligned_ptr kiln_magnitude_sc16q11_aligned;
extern kiln_mean_power_u16_ptr kiln_mean_power_u16;
extern kiln_mean_power_u16_aligned_ptr kiln_mean_power_u16_aligned;
extern kiln_count_above_u16_ptr kiln_count_above_u16;
extern kiln_count_above_u16_aligned_ptr kiln_count_above_u16_aligned;

// ---------------------------------------------------------------------------
// Magnitude tables: built once on first use (thread-safe), read-only after.

// 65536 entries indexed by the uc8_u16_t word; the `exact` uc8 magnitude.
const uint16_t *get_uc8_mag_table(void);
// 2^22 entries (8 MiB) indexed by (min(|Q|,2047) << 11) | min(|I|,2047).
const uint16_t *get_sc16q11_mag_11bit_table(void);
// 2^24 entries (32 MiB) indexed by ((I & 0xFFF) << 12) | (Q & 0xFFF).
const uint16_t *get_sc16q11_mag_12bit_table(void);

// ---------------------------------------------------------------------------
// Dispatcher

typedef enum {
    KILN_MAGNITUDE_UC8 = 0,
    KILN_MAGNITUDE_POWER_UC8,
    KILN_MAGNITUDE_SC16,
    KILN_MAGNITUDE_SC16Q11,
    KILN_MEAN_POWER_U16,
    KILN_COUNT_ABOVE_U16,
    KILN_FAMILY_COUNT
} kiln_family_t;

// What an implementation needs from the processor (bit set).
enum kiln_needs_t : unsigned {
    KILN_NEEDS_NOTHING = 0,
    KILN_NEEDS_NEON = 1u << 0,
    KILN_NEEDS_VFPV4 = 1u << 1,
};

// One entry point of any family; the member matching the entry's family is set.
typedef union {
    kiln_magnitude_uc8_ptr magnitude_uc8;
    kiln_magnitude_power_uc8_ptr magnitude_power_uc8;
    kiln_magnitude_sc16_ptr magnitude_sc16;
    kiln_magnitude_sc16q11_ptr magnitude_sc16q11;
    kiln_mean_power_u16_ptr mean_power_u16;
    kiln_count_above_u16_ptr count_above_u16;
} kiln_fn_t;

// One line of the registration table.
typedef struct {
    kiln_family_t family;
    const char *implementation;  // e.g. "lookup_unroll_4"
    const char *flavor;          // "generic" or "armv7a_neon_vfpv4"
    bool aligned;                // true: only for the _aligned pointer
    unsigned needs;              // kiln_needs_t bits
    unsigned preference;         // default choice: lowest runnable wins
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
