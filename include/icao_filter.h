// Two-generation set of recently seen 24-bit aircraft addresses. No locks:
// callers serialise.
#pragma once

#include <cstdint>

#define ADDR_SIEVE_SIZE 4096

void icaoFilterInit(void);
void icaoFilterAdd(uint32_t addr);
int icaoFilterTest(uint32_t addr);
void icaoFilterExpire(void);

// A copy of the filter, for a thread that must not touch the shared one (the
// workers of a parallel decode): the two generations and which one takes
// additions.
struct icao_filter_view {
    uint32_t a[ADDR_SIEVE_SIZE];
    uint32_t b[ADDR_SIEVE_SIZE];
    // One bit per hash value of each generation, set for every address it
    // holds: most tests (noise, unknown addresses) end in these 1 KiB, which
    // stay in cache, instead of a read of each table (32-bit words: one shift
    // on 32-bit ARM too).
    uint32_t hashes_a[ADDR_SIEVE_SIZE / 32];
    uint32_t hashes_b[ADDR_SIEVE_SIZE / 32];
    bool active_b;
};

// The filter as it is now, into *view.
void icaoFilterCopy(struct icao_filter_view *view);
int icaoFilterViewTest(const struct icao_filter_view *view, uint32_t addr);
// True when the address was stored (it was not in the generation taking additions).
bool icaoFilterViewAdd(struct icao_filter_view *view, uint32_t addr);
// Moves on with every change of the filter (an address stored, a
// generation cleared): a copy taken at the same count is the filter as it is.
uint64_t icaoFilterChanges(void);
