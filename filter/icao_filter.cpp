// ICAO address filter: two fixed open-addressing hash tables used as
// generations. Additions go to the active table, tests look in both, and once
// a minute the older table is cleared and becomes the active one.
#include "icao_filter.h"

#include <cstdio>
#include <cstring>

#include "sdr.h"  // mstime

static const uint32_t addr_sieve_empty = 0xFFFFFFFFu;

static struct icao_filter_view sieve;
static uint64_t next_flip = 0;
static uint64_t changes = 0;  // additions that stored an address, and flips

// Jenkins' one-at-a-time hash over the three address bytes, low byte first,
// reduced to a slot index.
static uint32_t icaoHash(uint32_t addr)
{
    uint32_t h = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        h += (addr >> shift) & 0xFF;
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    return h & (ADDR_SIEVE_SIZE - 1);
}

static void clearTable(uint32_t *table, uint32_t *hashes)
{
    memset(table, 0xFF, sizeof(uint32_t) * ADDR_SIEVE_SIZE);
    memset(hashes, 0, sizeof(uint32_t) * (ADDR_SIEVE_SIZE / 32));
}

static bool hashSeen(const uint32_t *hashes, uint32_t h)
{
    return (hashes[h / 32] >> (h % 32)) & 1u;
}

// True when addr is in table; probing stops at an empty slot or after a full lap.
static bool tableHolds(const uint32_t *table, uint32_t h, uint32_t addr)
{
    for (unsigned probes = 0; probes < ADDR_SIEVE_SIZE; ++probes) {
        uint32_t slot = table[h];
        if (slot == addr)
            return true;
        if (slot == addr_sieve_empty)
            return false;
        h = (h + 1) & (ADDR_SIEVE_SIZE - 1);
    }
    return false;
}

void icaoFilterInit(void)
{
    clearTable(sieve.a, sieve.hashes_a);
    clearTable(sieve.b, sieve.hashes_b);
    sieve.active_b = false;
    changes++;
}

bool icaoFilterViewAdd(struct icao_filter_view *view, uint32_t addr)
{
    uint32_t *active = view->active_b ? view->b : view->a;
    const uint32_t hash = icaoHash(addr);
    uint32_t h = hash;
    for (unsigned probes = 0; probes < ADDR_SIEVE_SIZE; ++probes) {
        uint32_t slot = active[h];
        if (slot == addr)
            return false;
        if (slot == addr_sieve_empty) {
            active[h] = addr;
            uint32_t *hashes = view->active_b ? view->hashes_b : view->hashes_a;
            hashes[hash / 32] |= 1u << (hash % 32);
            return true;
        }
        h = (h + 1) & (ADDR_SIEVE_SIZE - 1);
    }
    fprintf(stderr, "ICAO hash table full, increase ADDR_SIEVE_SIZE\n");
    return false;
}

int icaoFilterViewTest(const struct icao_filter_view *view, uint32_t addr)
{
    const uint32_t h = icaoHash(addr);
    return ((hashSeen(view->hashes_a, h) && tableHolds(view->a, h, addr)) ||
            (hashSeen(view->hashes_b, h) && tableHolds(view->b, h, addr)))
               ? 1
               : 0;
}

void icaoFilterCopy(struct icao_filter_view *view)
{
    memcpy(view, &sieve, sizeof sieve);
}

void icaoFilterAdd(uint32_t addr)
{
    if (icaoFilterViewAdd(&sieve, addr))
        changes++;
}

int icaoFilterTest(uint32_t addr)
{
    return icaoFilterViewTest(&sieve, addr);
}

void icaoFilterExpire(void)
{
    uint64_t now = mstime();
    if (now < next_flip)
        return;
    sieve.active_b = !sieve.active_b;
    if (sieve.active_b)
        clearTable(sieve.b, sieve.hashes_b);
    else
        clearTable(sieve.a, sieve.hashes_a);
    next_flip = now + 60000;
    changes++;
}

uint64_t icaoFilterChanges(void)
{
    return changes;
}
