// Test-only Mode S message builder (see modes_builder.h).
#include "modes_builder.h"

#include <cstring>

// Only the first bits - 24 bits are read, so whatever the parity field holds has no effect on the
// result. bits must be at least 24.
uint32_t modesBuildCrc(const uint8_t *msg, int bits)
{
    // Long division of the data bits by the generator, one bit at a time.
    const uint32_t generator = 0x1FFF409u;
    uint32_t rem = 0;
    int data_bits = bits - 24;
    for (int i = 0; i < data_bits; ++i) {
        uint32_t bit = (msg[i >> 3] >> (7 - (i & 7))) & 1u;
        rem = (rem << 1) | bit;
        // Bit 24 is set in the generator too, so the XOR clears it and keeps the remainder within
        // 24 bits.
        if (rem & 0x1000000u)
            rem ^= generator;
    }
    // Shifting in 24 zero bits multiplies the data by x^24, which makes room for the parity field
    // that will follow it.
    for (int i = 0; i < 24; ++i) {
        rem <<= 1;
        if (rem & 0x1000000u)
            rem ^= generator;
    }
    return rem & 0xFFFFFFu;
}

// Clears bits as well as setting them, so a field can be written over old contents. Bits of value
// above width are dropped silently, and a field may cross byte boundaries.
void modesBuildPutBits(uint8_t *msg, int first, int width, uint32_t value)
{
    for (int i = 0; i < width; ++i) {
        int bit = first + i;
        uint32_t v = (value >> (width - 1 - i)) & 1u;
        uint8_t mask = (uint8_t)(0x80u >> (bit & 7));
        if (v)
            msg[bit >> 3] |= mask;
        else
            msg[bit >> 3] &= (uint8_t)~mask;
    }
}

// Must come after all other fields are written, since the CRC covers every bit before the parity
// field; a later change to the data leaves the parity stale.
void modesBuildSetParity(uint8_t *msg, int bits, uint32_t overlay)
{
    uint32_t parity = modesBuildCrc(msg, bits) ^ (overlay & 0xFFFFFFu);
    modesBuildPutBits(msg, bits - 24, 24, parity);
}

void modesBuildFlipBit(uint8_t *msg, int bit)
{
    msg[bit >> 3] ^= (uint8_t)(0x80u >> (bit & 7));
}

uint32_t modesBuildAltitudeQ(int feet)
{
    // Rounds down to a 25 ft step. The 11-bit mask limits the range to 50175 ft, beyond which N
    // wraps. For 38000 ft, N is 1560 (0x618) and splits into 0x1800, 0x20 and 0x8; with the Q bit
    // 0x10 the code is 0x1838.
    uint32_t n = (uint32_t)((feet + 1000) / 25) & 0x7FFu;
    // N's bits in AC order: C1 A1 C2 A2 C4 A4 | M | B1 | Q | B2 D2 B4 D4
    return ((n & 0x7E0u) << 2) | ((n & 0x10u) << 1) | 0x10u | (n & 0xFu);
}

uint32_t modesBuildAltitudeQ12(int feet)
{
    uint32_t ac = modesBuildAltitudeQ(feet);
    // Drops bit 6 (M) by moving the six bits above it down one place: 0x1838 for 38000 ft becomes
    // 0xC38.
    return ((ac & 0x1F80u) >> 1) | (ac & 0x3Fu);
}

// Places the pulses of a Mode A/C style code (digits a, b, c, d as 3-bit
// values, bit 2 = the "4" pulse) at their 13-bit positions.
static uint32_t placePulses(unsigned a, unsigned b, unsigned c, unsigned d)
{
    // Bit 0x0040 is the M position and stays clear whatever the digits are.
    uint32_t v = 0;
    if (c & 1)
        v |= 0x1000;  // C1
    if (a & 1)
        v |= 0x0800;  // A1
    if (c & 2)
        v |= 0x0400;  // C2
    if (a & 2)
        v |= 0x0200;  // A2
    if (c & 4)
        v |= 0x0100;  // C4
    if (a & 4)
        v |= 0x0080;  // A4
    if (b & 1)
        v |= 0x0020;  // B1
    if (d & 1)
        v |= 0x0010;  // D1
    if (b & 2)
        v |= 0x0008;  // B2
    if (d & 2)
        v |= 0x0004;  // D2
    if (b & 4)
        v |= 0x0002;  // B4
    if (d & 4)
        v |= 0x0001;  // D4
    return v;
}

// Each nibble is cut to three bits, so a digit of 8 or more loses its top bit. Squawk 0x7700 sets
// all A and B pulses and gives 0xAAA.
uint32_t modesBuildIdentity(unsigned squawk)
{
    return placePulses((squawk >> 12) & 7, (squawk >> 8) & 7, (squawk >> 4) & 7, squawk & 7);
}

// Splits the altitude into a Gray-coded 500 ft count and a 100 ft step within it. For 1000 ft, v
// is 22, n500 is 4 and n100 is 3; that gives C2 from the table and Gray value 6, which is B1 and
// B2, so the code is 0x428. feet must be at least -1200, and the eight Gray bits reach up to
// 126700 ft.
uint32_t modesBuildAltitudeGillham(int feet)
{
    int v = (feet + 1200) / 100;
    int n500 = v / 5;
    int n100 = v % 5 + 1;
    // Odd 500 ft bands run the 100 ft steps backwards, so neighbouring altitudes differ in one
    // pulse. From -800 to -700 ft n100 stays 5, and only the Gray part changes.
    if (n500 & 1)
        n100 = 6 - n100;
    // The 100 ft code C1 C2 C4 (C1 written first, most significant) walks
    // 001 011 010 110 100: -1200 ft is C4 alone.
    static const unsigned c_code[6] = {0, 1, 3, 2, 6, 4};
    unsigned cbits = c_code[n100];
    // Reverses the bit order: the table has C1 as its top bit, while placePulses expects the "1"
    // pulse in bit 0.
    unsigned c = ((cbits >> 2) & 1) | (((cbits >> 1) & 1) << 1) | ((cbits & 1) << 2);
    unsigned gray = (unsigned)n500 ^ ((unsigned)n500 >> 1);  // D2 D4 A1 A2 A4 B1 B2 B4
    // D1 is never set here, because it shares position 0x0010 with the Q bit, which must be clear
    // in a Gillham code.
    unsigned d = ((gray >> 7) & 1) << 1 | ((gray >> 6) & 1) << 2;
    unsigned a = ((gray >> 5) & 1) | ((gray >> 4) & 1) << 1 | ((gray >> 3) & 1) << 2;
    unsigned b = ((gray >> 2) & 1) | ((gray >> 1) & 1) << 1 | (gray & 1) << 2;
    return placePulses(a, b, c, d);
}

// Clears the seven bytes behind the short message, then seals it; the fields in bytes 0 to 3 must
// already be in place.
static int finishShort(uint8_t out[14], uint32_t overlay)
{
    memset(out + 7, 0, 7);
    modesBuildSetParity(out, 56, overlay);
    return 56;
}

int modesBuildDF0(uint8_t out[14], unsigned vs, unsigned cc, unsigned sl, unsigned ri, unsigned ac, uint32_t aa)
{
    // The fields below leave gaps at bits 7, 11-12 and 17-18, which rely on this clearing to be
    // zero.
    memset(out, 0, 14);
    modesBuildPutBits(out, 0, 5, 0);
    modesBuildPutBits(out, 5, 1, vs);
    modesBuildPutBits(out, 6, 1, cc);
    modesBuildPutBits(out, 8, 3, sl);
    modesBuildPutBits(out, 13, 4, ri);
    modesBuildPutBits(out, 19, 13, ac);
    return finishShort(out, aa);
}

// The five fields fill exactly 32 bits (5 + 3 + 5 + 6 + 13), so in the long formats the 7-byte
// payload starts at byte 4.
static void putSurveillanceHead(uint8_t *out, unsigned df, unsigned fs, unsigned dr, unsigned um, unsigned code13)
{
    modesBuildPutBits(out, 0, 5, df);
    modesBuildPutBits(out, 5, 3, fs);
    modesBuildPutBits(out, 8, 5, dr);
    modesBuildPutBits(out, 13, 6, um);
    modesBuildPutBits(out, 19, 13, code13);
}

int modesBuildDF4(uint8_t out[14], unsigned fs, unsigned dr, unsigned um, unsigned ac, uint32_t aa)
{
    memset(out, 0, 14);
    putSurveillanceHead(out, 4, fs, dr, um, ac);
    return finishShort(out, aa);
}

int modesBuildDF5(uint8_t out[14], unsigned fs, unsigned dr, unsigned um, unsigned id, uint32_t aa)
{
    memset(out, 0, 14);
    putSurveillanceHead(out, 5, fs, dr, um, id);
    return finishShort(out, aa);
}

int modesBuildDF16(uint8_t out[14], unsigned vs, unsigned sl, unsigned ri, unsigned ac, const uint8_t mv[7],
                   uint32_t aa)
{
    memset(out, 0, 14);
    modesBuildPutBits(out, 0, 5, 16);
    modesBuildPutBits(out, 5, 1, vs);
    modesBuildPutBits(out, 8, 3, sl);
    modesBuildPutBits(out, 13, 4, ri);
    modesBuildPutBits(out, 19, 13, ac);
    // The payload takes bytes 4 to 10, leaving bytes 11 to 13 for the parity, which has to be
    // computed after this copy.
    memcpy(out + 4, mv, 7);
    modesBuildSetParity(out, 112, aa);
    return 112;
}

int modesBuildDF20(uint8_t out[14], unsigned fs, unsigned dr, unsigned um, unsigned ac, const uint8_t mb[7],
                   uint32_t aa)
{
    memset(out, 0, 14);
    putSurveillanceHead(out, 20, fs, dr, um, ac);
    memcpy(out + 4, mb, 7);
    modesBuildSetParity(out, 112, aa);
    return 112;
}

int modesBuildDF21(uint8_t out[14], unsigned fs, unsigned dr, unsigned um, unsigned id, const uint8_t mb[7],
                   uint32_t aa)
{
    memset(out, 0, 14);
    putSurveillanceHead(out, 21, fs, dr, um, id);
    memcpy(out + 4, mb, 7);
    modesBuildSetParity(out, 112, aa);
    return 112;
}

int modesBuildDF11(uint8_t out[14], unsigned ca, uint32_t aa, unsigned iid)
{
    memset(out, 0, 14);
    modesBuildPutBits(out, 0, 5, 11);
    modesBuildPutBits(out, 5, 3, ca);
    modesBuildPutBits(out, 8, 24, aa);
    // The mask confines the overlay to the low seven parity bits, so the upper 17 always equal the
    // plain CRC.
    return finishShort(out, iid & 0x7Fu);
}

int modesBuildES(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, const uint8_t me[7])
{
    memset(out, 0, 14);
    modesBuildPutBits(out, 0, 5, df);
    modesBuildPutBits(out, 5, 3, ca);
    modesBuildPutBits(out, 8, 24, aa);
    memcpy(out + 4, me, 7);
    // The address is sent in clear in bits 8 to 31, so nothing is overlaid on the parity.
    modesBuildSetParity(out, 112, 0);
    return 112;
}

// Six-bit character codes: 'A' is 1, 'Z' is 26, '0' is 48 and '9' is 57. Lowercase letters are not
// converted and become spaces.
static unsigned charCode(char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return (unsigned)(ch - 'A' + 1);
    if (ch >= '0' && ch <= '9')
        return (unsigned)(ch - '0' + 48);
    return 32;  // space (and anything unsupported)
}

int modesBuildIdent(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, unsigned tc, unsigned sub,
                    const char *callsign)
{
    uint8_t me[7] = {0};
    modesBuildPutBits(me, 0, 5, tc);
    modesBuildPutBits(me, 5, 3, sub);
    size_t len = callsign ? strlen(callsign) : 0;
    for (int i = 0; i < 8; ++i) {
        // Always fills eight characters: a null or short callsign is padded with spaces, and
        // characters past the eighth are ignored.
        char ch = (size_t)i < len ? callsign[i] : ' ';
        modesBuildPutBits(me, 8 + 6 * i, 6, charCode(ch));
    }
    return modesBuildES(out, df, ca, aa, me);
}

int modesBuildAirbornePos(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, unsigned tc, unsigned ss,
                          unsigned alt12, unsigned odd, unsigned lat17, unsigned lon17)
{
    // Bits 7 and 20 of the ME field are not written below and keep the zero set here.
    uint8_t me[7] = {0};
    modesBuildPutBits(me, 0, 5, tc);
    modesBuildPutBits(me, 5, 2, ss);
    modesBuildPutBits(me, 8, 12, alt12);
    modesBuildPutBits(me, 21, 1, odd);
    modesBuildPutBits(me, 22, 17, lat17);
    modesBuildPutBits(me, 39, 17, lon17);
    return modesBuildES(out, df, ca, aa, me);
}

int modesBuildSurfacePos(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, unsigned tc, unsigned movement,
                         unsigned track_ok, unsigned track7, unsigned odd, unsigned lat17, unsigned lon17)
{
    uint8_t me[7] = {0};
    modesBuildPutBits(me, 0, 5, tc);
    // Movement and track replace the altitude of the airborne layout, while the odd flag and both
    // CPR values keep the same bit positions.
    modesBuildPutBits(me, 5, 7, movement);
    modesBuildPutBits(me, 12, 1, track_ok);
    modesBuildPutBits(me, 13, 7, track7);
    modesBuildPutBits(me, 21, 1, odd);
    modesBuildPutBits(me, 22, 17, lat17);
    modesBuildPutBits(me, 39, 17, lon17);
    return modesBuildES(out, df, ca, aa, me);
}

int modesBuildVelocity(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, int v_east, int v_north, int rate_fpm,
                       unsigned baro_src)
{
    uint8_t me[7] = {0};
    modesBuildPutBits(me, 0, 5, 19);
    modesBuildPutBits(me, 5, 3, 1);
    modesBuildPutBits(me, 13, 1, v_east < 0 ? 1u : 0u);  // 1 = towards west
    // Speeds are sent as magnitude plus one, because zero in the field means no information: -100
    // knots gives sign 1 and value 101. A magnitude of 1023 would overflow the ten bits and read
    // as zero.
    modesBuildPutBits(me, 14, 10, (unsigned)(v_east < 0 ? -v_east : v_east) + 1u);
    modesBuildPutBits(me, 24, 1, v_north < 0 ? 1u : 0u);  // 1 = towards south
    modesBuildPutBits(me, 25, 10, (unsigned)(v_north < 0 ? -v_north : v_north) + 1u);
    modesBuildPutBits(me, 35, 1, baro_src);
    modesBuildPutBits(me, 36, 1, rate_fpm < 0 ? 1u : 0u);
    // The rate counts 64 ft/min steps, again plus one: -640 gives sign 1 and value 11. Rates
    // between steps are cut towards zero.
    modesBuildPutBits(me, 37, 9, (unsigned)((rate_fpm < 0 ? -rate_fpm : rate_fpm) / 64) + 1u);
    return modesBuildES(out, df, ca, aa, me);
}

int modesBuildEmergency(uint8_t out[14], unsigned df, unsigned ca, uint32_t aa, unsigned emergency, unsigned squawk)
{
    uint8_t me[7] = {0};
    modesBuildPutBits(me, 0, 5, 28);
    modesBuildPutBits(me, 5, 3, 1);
    modesBuildPutBits(me, 8, 3, emergency);
    // The squawk uses the same 13-bit pulse order as the identity field of DF5 and DF21, not plain
    // octal digits.
    modesBuildPutBits(me, 11, 13, modesBuildIdentity(squawk));
    return modesBuildES(out, df, ca, aa, me);
}
