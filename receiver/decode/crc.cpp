// Mode S CRC-24: a table per byte position for the parity, and
// fixed hash tables from syndrome to error pattern, built once, for error
// correction.
#include "decode.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t crc_generator = 0xFFF409u;  // 0x1FFF409 without its x^24 term

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b << 16;
        for (int i = 0; i < 8; ++i)
            c = ((c << 1) ^ ((c & 0x800000u) ? crc_generator : 0u)) & 0xFFFFFFu;
        t[b] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> crc_table = makeCrcTable();

// By position: the register starts at zero and the CRC is linear, so the
// register after the data bytes is the XOR of each byte's part, and
// slice[k][v] is the register after byte v followed by k zero bytes. A long
// message's 11 data bytes (a short one's 4) are then independent table reads
// instead of a chain of register steps.
constexpr unsigned slice_positions = 11;

constexpr std::array<std::array<uint32_t, 256>, slice_positions> makeSliceTables()
{
    std::array<std::array<uint32_t, 256>, slice_positions> t{};
    t[0] = makeCrcTable();
    for (unsigned k = 1; k < slice_positions; ++k)
        for (uint32_t v = 0; v < 256; ++v)
            t[k][v] = ((t[k - 1][v] << 8) & 0xFFFFFFu) ^ crc_table[t[k - 1][v] >> 16];
    return t;
}

constexpr std::array<std::array<uint32_t, 256>, slice_positions> crc_slice = makeSliceTables();

// Open-addressing table from syndrome to pattern. A syndrome reached by two
// patterns is kept with errors = -1 so that lookups refuse it.
template <unsigned Slots, unsigned Capacity> struct syndrome_table {
    static_assert((Slots & (Slots - 1)) == 0, "slot count must be a power of two");
    // One bit per value of a second hash, set for every inserted syndrome:
    // most syndromes of noise are refused by this bit alone, without a probe.
    static constexpr unsigned filter_bits = 4 * Slots;
    int16_t slot[Slots];  // index into entry, -1 empty
    modes_errorinfo entry[Capacity];
    uint32_t filter[filter_bits / 32];
    unsigned count;

    void clear()
    {
        memset(slot, 0xFF, sizeof slot);
        memset(filter, 0, sizeof filter);
        count = 0;
    }

    static unsigned hash(uint32_t s) { return (s * 0x9E3779B1u) >> 8 & (Slots - 1); }
    static unsigned filter_hash(uint32_t s) { return (s * 0x85EBCA6Bu) >> 13 & (filter_bits - 1); }
    bool maybe_present(uint32_t s) const
    {
        const unsigned f = filter_hash(s);
        return (filter[f / 32] >> (f % 32)) & 1u;
    }

    void insert(uint32_t syndrome, int errors, int b0, int b1)
    {
        unsigned h = hash(syndrome);
        while (slot[h] >= 0) {
            modes_errorinfo &e = entry[slot[h]];
            if (e.syndrome == syndrome) {
                e.errors = -1;  // two patterns share it: not correctable
                return;
            }
            h = (h + 1) & (Slots - 1);
        }
        if (count >= Capacity)
            return;  // cannot happen with the sizes below
        const unsigned f = filter_hash(syndrome);
        filter[f / 32] |= 1u << (f % 32);
        modes_errorinfo &e = entry[count];
        e.syndrome = syndrome;
        e.errors = (int8_t)errors;
        e.bit[0] = (uint8_t)b0;
        e.bit[1] = (uint8_t)b1;
        slot[h] = (int16_t)count++;
    }

    // The entry of the syndrome, ambiguous ones (errors -1) included.
    const modes_errorinfo *lookup(uint32_t syndrome) const
    {
        if (!maybe_present(syndrome))
            return nullptr;
        unsigned h = hash(syndrome);
        for (unsigned probes = 0; probes < Slots && slot[h] >= 0; ++probes) {
            const modes_errorinfo &e = entry[slot[h]];
            if (e.syndrome == syndrome)
                return &e;
            h = (h + 1) & (Slots - 1);
        }
        return nullptr;
    }

    const modes_errorinfo *find(uint32_t syndrome) const
    {
        const modes_errorinfo *e = lookup(syndrome);
        return e && e->errors > 0 ? e : nullptr;
    }
};

// 112 single-bit and 112*111/2 = 6216 two-bit patterns of a long message.
constexpr unsigned long_patterns = 112 + 112 * 111 / 2;
// DF11: 49 correctable positions (the data bits and the upper 17 parity bits).
constexpr unsigned df11_positions = 49;

struct syndrome_tables {
    syndrome_table<16384, long_patterns> long_table;
    syndrome_table<256, df11_positions> df11_table;  // keyed on the masked syndrome
    modes_errorinfo df11_result[df11_positions];     // the same patterns, full syndrome
};

// Syndrome of a single flipped bit i of a long message. The register starts
// at zero, so leading zero bits change nothing: bit i of a short message has
// the syndrome of bit i + 56 of a long one. The CRC is linear, so the
// syndrome of a pattern is the XOR of its bits' entries.
constexpr std::array<uint32_t, 112> makeBitSyndromes()
{
    std::array<uint32_t, 112> t{};
    for (int i = 0; i < 112; ++i) {
        uint32_t c = 0;
        for (int k = 0; k < 88; ++k) {  // the 88 data bits, one at a time
            const uint32_t in = k == i ? 1u : 0u;
            const uint32_t top = ((c >> 23) & 1u) ^ in;
            c = ((c << 1) & 0xFFFFFFu) ^ (top ? crc_generator : 0u);
        }
        t[i] = i < 88 ? c : 1u << (111 - i);  // a parity bit is its own residue
    }
    return t;
}

constexpr std::array<uint32_t, 112> bit_syndromes = makeBitSyndromes();

uint32_t bitSyndrome(int bits, int bit)
{
    return bit_syndromes[(size_t)(bit + 112 - bits)];
}

syndrome_tables *buildTables()
{
    static syndrome_tables t;
    t.long_table.clear();
    uint32_t single[112];
    for (int i = 0; i < 112; ++i)
        single[i] = bitSyndrome(112, i);
    for (int i = 0; i < 112; ++i)
        t.long_table.insert(single[i], 1, i, 0);
    for (int i = 0; i < 112; ++i)
        for (int k = i + 1; k < 112; ++k)
            t.long_table.insert(single[i] ^ single[k], 2, i, k);

    // DF11: keyed on the upper 17 bits only. Insert each position once; a
    // second position with the same masked syndrome marks it ambiguous.
    t.df11_table.clear();
    for (int i = 0; i < (int)df11_positions; ++i) {
        uint32_t s = bitSyndrome(56, i);
        t.df11_table.insert(s & 0xFFFF80u, 1, i, 0);
        t.df11_result[i] = modes_errorinfo{s, 1, {(uint8_t)i, 0}};
    }
    return &t;
}

const syndrome_tables &tables()
{
    // Function-local static: built exactly once, thread-safe.
    static const syndrome_tables *t = buildTables();
    return *t;
}

}  // namespace

void modesChecksumInit(void)
{
    (void)tables();
}

uint32_t modesChecksum(const unsigned char *msg, int bits)
{
    int data_bytes = bits / 8 - 3;
    uint32_t crc = 0;
    int i = 0;
    if (data_bytes == 11) {
        // Two independent chains of table reads.
        const uint32_t a = crc_slice[10][msg[0]] ^ crc_slice[9][msg[1]] ^ crc_slice[8][msg[2]] ^ crc_slice[7][msg[3]] ^
                           crc_slice[6][msg[4]] ^ crc_slice[5][msg[5]];
        const uint32_t b = crc_slice[4][msg[6]] ^ crc_slice[3][msg[7]] ^ crc_slice[2][msg[8]] ^ crc_slice[1][msg[9]] ^
                           crc_slice[0][msg[10]];
        crc = a ^ b;
        i = 11;
    } else if (data_bytes == 4) {
        crc = (crc_slice[3][msg[0]] ^ crc_slice[2][msg[1]]) ^ (crc_slice[1][msg[2]] ^ crc_slice[0][msg[3]]);
        i = 4;
    } else if (data_bytes <= (int)slice_positions) {
        for (; i < data_bytes; ++i)
            crc ^= crc_slice[(size_t)(data_bytes - 1 - i)][msg[i]];
    }
    for (; i < data_bytes; ++i)
        crc = ((crc << 8) & 0xFFFFFFu) ^ crc_table[((crc >> 16) ^ msg[i]) & 0xFFu];
    uint32_t parity = ((uint32_t)msg[data_bytes] << 16) | ((uint32_t)msg[data_bytes + 1] << 8) | msg[data_bytes + 2];
    return crc ^ parity;
}

const struct modes_errorinfo *modesChecksumDiagnoseLong(uint32_t syndrome)
{
    if (syndrome == 0)
        return nullptr;
    return tables().long_table.find(syndrome & 0xFFFFFFu);
}

int modesChecksumFindLong(uint32_t syndrome, const struct modes_errorinfo **e)
{
    *e = nullptr;
    if ((syndrome & 0xFFFFFFu) == 0)
        return 0;
    const modes_errorinfo *found = tables().long_table.lookup(syndrome & 0xFFFFFFu);
    if (!found)
        return 0;
    if (found->errors < 0)
        return -1;
    *e = found;
    return 1;
}

const struct modes_errorinfo *modesChecksumDiagnoseDF11(uint32_t syndrome)
{
    uint32_t key = syndrome & 0xFFFF80u;
    if (key == 0)
        return nullptr;
    const syndrome_tables &t = tables();
    const modes_errorinfo *e = t.df11_table.find(key);
    return e ? &t.df11_result[e->bit[0]] : nullptr;
}

uint32_t modesChecksumBitSyndrome(int bits, int bit)
{
    if ((bits != 56 && bits != 112) || bit < 0 || bit >= bits)
        return 0;
    return bitSyndrome(bits, bit);
}

void modesChecksumApply(unsigned char *msg, const struct modes_errorinfo *e)
{
    for (int i = 0; i < e->errors && i < 2; ++i)
        msg[e->bit[i] >> 3] ^= (unsigned char)(0x80u >> (e->bit[i] & 7));
}
