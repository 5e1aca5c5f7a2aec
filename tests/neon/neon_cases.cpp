// Fixed input sets and digests; see neon_cases.h.
#include "neon_cases.h"

#include <cstdio>
#include <cstring>

#include "neon_model.h"

namespace {

// FNV-1a over bytes.
struct fnv {
    // The state carries over from one add to the next, so bytes fed in pieces hash like the same
    // bytes fed at once; with nothing added the digest is this start value.
    uint64_t h = 0xCBF29CE484222325ull;
    void add(const void *p, size_t n)
    {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        // Xor comes before the multiplication, which wraps modulo 2^64; swapping the two gives
        // another hash and changes the digests of the magnitudes.
        for (size_t k = 0; k < n; ++k)
            h = (h ^ b[k]) * 0x100000001B3ull;
    }
};

// Splits each value low byte first instead of hashing memory, so the digest does not depend on the
// host's byte order: 0x1234 goes in as 0x34, then 0x12.
uint64_t digest_u16(const std::vector<uint16_t> &v)
{
    fnv f;
    for (uint16_t x : v) {
        const unsigned char b[2] = {static_cast<unsigned char>(x & 0xFF), static_cast<unsigned char>(x >> 8)};
        f.add(b, 2);
    }
    return f.h;
}

// Keeps a mean as its raw bits, so that comparing digests is exact to the last bit; memcpy reads
// them without breaking the aliasing rules.
uint64_t bits_of(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Every uc8 pair in word order, then a random block of odd length.
std::vector<uc8_t> uc8_all_pairs()
{
    std::vector<uc8_t> v(65536);
    for (unsigned w = 0; w < 65536; ++w)
        v[w] = uc8_t{static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    return v;
}

// One draw makes one sample from its low 16 bits. Drawing in another way would change the inputs,
// and with them the committed digests.
std::vector<uc8_t> uc8_random(unsigned n, uint64_t seed)
{
    neon_lcg g(seed);
    std::vector<uc8_t> v(n);
    for (auto &s : v) {
        const uint32_t r = g.next();
        s = uc8_t{static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8)};
    }
    return v;
}

// bits must lie in 1..16. With 12 the shift is 4, which maps -32768 to -2048 and 32767 to 2047;
// with 16 the values keep their full range.
std::vector<sc16_t> sc16_random(unsigned n, uint64_t seed, unsigned bits)
{
    neon_lcg g(seed);
    std::vector<sc16_t> v(n);
    const unsigned shift = 16 - bits;
    for (auto &s : v) {
        const uint32_t r = g.next();
        // Arithmetic shift keeps the value signed within +-2^(bits-1).
        s = sc16_t{static_cast<int16_t>(static_cast<int16_t>(r & 0xFFFF) >> shift),
                   static_cast<int16_t>(static_cast<int16_t>(r >> 16) >> shift)};
    }
    return v;
}

// Every Q11 value for I, Q stepping by 7 over the 12-bit range.
std::vector<sc16_t> q11_grid()
{
    std::vector<sc16_t> v;
    // 585 steps of 7 lead from -2048 to exactly 2047, so Q reaches both ends of its range: 586
    // values of Q for each I.
    for (int i = -2048; i < 2048; ++i)
        for (int q = -2048; q < 2048; q += 7)
            v.push_back(sc16_t{static_cast<int16_t>(i), static_cast<int16_t>(q)});
    return v;
}

std::vector<uint16_t> u16_random(unsigned n, uint64_t seed)
{
    neon_lcg g(seed);
    std::vector<uint16_t> v(n);
    for (auto &s : v)
        s = static_cast<uint16_t>(g.next() >> 8);
    return v;
}

}  // namespace

neon_kernel_set neon_model_set()
{
    // The order must follow the fields of neon_kernel_set. The two sc16 kernels share a signature,
    // so swapping them would still compile.
    return {neon_model_magnitude_uc8,     neon_model_magnitude_power_uc8, neon_model_magnitude_sc16,
            neon_model_magnitude_sc16q11, neon_model_mean_power_u16,      neon_model_count_above_u16};
}

// Names and order are part of the result, since the digest test pairs entries with the golden file
// by index. A new set or threshold needs the golden file written again.
std::vector<neon_digest> neon_fixed_digests(const neon_kernel_set &k)
{
    std::vector<neon_digest> out;
    auto mags_uc8 = [&](const std::string &set, const std::vector<uc8_t> &in) {
        std::vector<uint16_t> mag(in.size()), mag2(in.size());
        k.magnitude_uc8(in.data(), mag.data(), static_cast<unsigned>(in.size()));
        out.push_back({"magnitude_uc8/" + set, digest_u16(mag)});
        double level = 0, power = 0;
        k.magnitude_power_uc8(in.data(), mag2.data(), static_cast<unsigned>(in.size()), &level, &power);
        out.push_back({"magnitude_power_uc8/" + set, digest_u16(mag2)});
        out.push_back({"magnitude_power_uc8/" + set + "/level", bits_of(level)});
        out.push_back({"magnitude_power_uc8/" + set + "/power", bits_of(power)});
    };
    mags_uc8("all_pairs", uc8_all_pairs());
    mags_uc8("random_1027", uc8_random(1027, 1));
    mags_uc8("random_7", uc8_random(7, 2));

    auto mags_sc16 = [&](const std::string &set, const std::vector<sc16_t> &in) {
        std::vector<uint16_t> a(in.size()), b(in.size());
        k.magnitude_sc16(in.data(), a.data(), static_cast<unsigned>(in.size()));
        k.magnitude_sc16q11(in.data(), b.data(), static_cast<unsigned>(in.size()));
        out.push_back({"magnitude_sc16/" + set, digest_u16(a)});
        out.push_back({"magnitude_sc16q11/" + set, digest_u16(b)});
    };
    mags_sc16("full_range_4099", sc16_random(4099, 3, 16));
    mags_sc16("q11_range_4099", sc16_random(4099, 4, 12));
    mags_sc16("q11_grid", q11_grid());

    for (unsigned len : {1u, 7u, 8u, 9u, 1000003u}) {
        // The seed depends on the length, so the short sets are not prefixes of the long one.
        // 1000003 is 3 more than a multiple of 8, which leaves a remainder after whole groups.
        const std::vector<uint16_t> in = u16_random(len, 5 + len);
        double mag = 0, magsq = 0;
        k.mean_power_u16(in.data(), len, &mag, &magsq);
        out.push_back({"mean_power_u16/random_" + std::to_string(len) + "/level", bits_of(mag)});
        out.push_back({"mean_power_u16/random_" + std::to_string(len) + "/power", bits_of(magsq)});
        for (uint16_t threshold : {uint16_t{0}, uint16_t{1}, uint16_t{32768}, uint16_t{65535}}) {
            unsigned count = 0;
            k.count_above_u16(in.data(), len, threshold, &count);
            out.push_back({"count_above_u16/random_" + std::to_string(len) + "/" + std::to_string(threshold), count});
        }
    }
    return out;
}

// Appends to *out and does not clear it; entries read before a malformed line stay there when the
// result is false.
bool neon_read_golden(const char *path, std::vector<neon_digest> *out, std::string *error)
{
    FILE *f = std::fopen(path, "r");
    if (!f) {
        *error = std::string("cannot open ") + path;
        return false;
    }
    char line[512];
    unsigned number = 0;
    while (std::fgets(line, sizeof line, f)) {
        ++number;
        if (line[0] == '#' || line[0] == '\n')
            continue;
        char name[400];
        unsigned long long value = 0;
        // The width 399 leaves room for the terminator in name. The name ends at the first white
        // space, so digest names must not contain blanks.
        if (std::sscanf(line, "%399s %llx", name, &value) != 2) {
            *error = std::string(path) + ": malformed line " + std::to_string(number);
            std::fclose(f);
            return false;
        }
        out->push_back({name, value});
    }
    std::fclose(f);
    return true;
}
