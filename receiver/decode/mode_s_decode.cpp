// Mode S message scorer and decoder.
//
// Both entry points work from one classification of the 14 candidate bytes:
// which reading of the message (extended squitter, all-call reply, or an
// address/parity format) explains its parity best, with how many corrected
// bits, and whether the resulting address is already known to the ICAO
// filter. The scorer returns the score of that reading; the decoder repeats
// it (same input, same filter state, same answer), applies the correction and
// fills the record.
//
// What may be corrected, and why:
//  - Extended squitter (DF17/18, 112 bits): one bit when nfix_crc >= 1, two
//    when nfix_crc >= 2, and only when the syndrome belongs to exactly one
//    pattern of at most two bits. Long messages carry enough parity for this:
//    every one- and two-bit pattern of a 112-bit message has its own syndrome.
//  - DF bits (the first five) only under fix_df, and the repaired DF must be
//    17 or 18 (11 for short replies); the repaired bits count as corrected.
//  - DF11 (56 bits): at most one bit, never two. The low 7 parity bits carry
//    the interrogator code, so only the upper 17 syndrome bits identify an
//    error; with so few check bits a two-bit search would turn a large share
//    of random noise into plausible replies. Positions whose 17-bit syndromes
//    coincide are never corrected.
//  - Address/parity formats (DF0/4/5/16/20/21, 24+ when enabled): never
//    corrected. The parity residue is the address, so any error just yields
//    another address; such a message is trusted only when that address is
//    already known.
#include "decode.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "commb.h"
#include "demod_capture.h"
#include "icao_filter.h"
#include "mode_s.h"
#include "track.h"

namespace {

enum reading_kind_t {
    READ_NONE = 0,  // no reading applies: unknown DF
    READ_ES,        // DF17 / DF18
    READ_DF11,      // all-call reply
    READ_AP,        // address/parity format
};

struct reading_t {
    int score;
    reading_kind_t kind;
    int bits;                      // 56 or 112
    const modes_errorinfo *error;  // pattern to apply, or null
    uint32_t residue;              // IID for DF11, address for AP, 0 for ES
    uint32_t addr;                 // address as the filter knows it
};

// DFs one bit away from 11, handed over by the demodulator under fix_df.
constexpr uint32_t df11_neighbours = (1u << 3) | (1u << 9) | (1u << 10) | (1u << 15) | (1u << 27);
constexpr uint32_t ap_short_dfs = (1u << 0) | (1u << 4) | (1u << 5);
constexpr uint32_t ap_long_dfs = (1u << 16) | (1u << 20) | (1u << 21);

struct decoder_counts decoder_stats = {};

int correctionLimit()
{
    int n = Modes.nfix_crc;
    return n < 0 ? 0 : (n > 2 ? 2 : n);
}

// True when df is within `limit` bit flips of 17 or 18.
bool nearES(unsigned df, int limit)
{
    return std::popcount(df ^ 17u) <= limit || std::popcount(df ^ 18u) <= limit;
}

// Flips of DF bits (positions 0..4) made by a pattern, as a 5-bit mask.
unsigned dfFlips(const modes_errorinfo *e)
{
    unsigned mask = 0;
    for (int i = 0; i < e->errors; ++i)
        if (e->bit[i] < 5)
            mask |= 0x10u >> e->bit[i];
    return mask;
}

uint32_t addressAt(const unsigned char *msg)  // bits 9..32
{
    return ((uint32_t)msg[1] << 16) | ((uint32_t)msg[2] << 8) | msg[3];
}

// Corrected value of the AA field and byte 0, without copying the message.
void correctedHead(const unsigned char *msg, const modes_errorinfo *e, unsigned char head[4])
{
    memcpy(head, msg, 4);
    if (!e)
        return;
    for (int i = 0; i < e->errors; ++i)
        if (e->bit[i] < 32)
            head[e->bit[i] >> 3] ^= (unsigned char)(0x80u >> (e->bit[i] & 7));
}

// The address the filter keeps for a DF18 control field: ICAO addresses as
// they are, the non-ICAO ones (anonymous ADS-B, TIS-B with other addresses)
// flagged with bit 24 so they never collide with a real aircraft.
uint32_t df18Address(unsigned cf, uint32_t aa)
{
    return (cf == 1 || cf == 5) ? (aa | 0x1000000u) : aa;
}

// The scale's values for the readings, looked up once at compile time in the
// one table of the scale (demod.h).
struct reading_scores {
    int es[2][3][2];    // [df18][errors][known]
    int df11[2][2][2];  // [iid nonzero][errors][known]
};
constexpr reading_scores make_reading_scores()
{
    reading_scores r{};
    for (int known = 0; known < 2; ++known) {
        for (int errors = 0; errors < 3; ++errors)
            for (int df18 = 0; df18 < 2; ++df18)
                r.es[df18][errors][known] = scoreRankFor(df18 ? 18 : 17, errors, false, known);
        for (int errors = 0; errors < 2; ++errors)
            for (int iid = 0; iid < 2; ++iid)
                r.df11[iid][errors][known] = scoreRankFor(11, errors, iid, known);
    }
    return r;
}
constexpr reading_scores scores = make_reading_scores();
static_assert(scores.es[1][2][0] == SR_DF18_2ERROR_UNKNOWN && scores.df11[0][0][1] == SR_DF11_ACQ_KNOWN &&
              scores.df11[1][1][0] == SR_DF11_IID_1ERROR_UNKNOWN);

// Extended squitter reading. Returns false when it does not apply.
bool readES(const unsigned char *msg, unsigned df, reading_t *r)
{
    int limit = correctionLimit();
    bool fix_df = Modes.fix_df && limit > 0;
    if (df != 17 && df != 18 && !(fix_df && nearES(df, limit)))
        return false;

    r->kind = READ_ES;
    r->bits = 112;
    r->residue = 0;
    r->error = nullptr;
    uint32_t syndrome = modesChecksum(msg, 112);
    unsigned true_df = df;
    if (syndrome != 0) {
        const modes_errorinfo *e = limit > 0 ? modesChecksumDiagnoseLong(syndrome) : nullptr;
        if (!e || e->errors > limit) {
            r->score = SR_UNCORRECTABLE;
            return true;
        }
        unsigned flips = dfFlips(e);
        if (flips && !Modes.fix_df) {
            r->score = SR_UNCORRECTABLE;
            return true;
        }
        true_df = df ^ flips;
        r->error = e;
    }
    if (true_df != 17 && true_df != 18) {
        r->score = SR_UNCORRECTABLE;
        return true;
    }
    unsigned char head[4];
    correctedHead(msg, r->error, head);
    uint32_t aa = addressAt(head);
    r->addr = true_df == 18 ? df18Address(head[0] & 7u, aa) : aa;
    int known = addressKnown(r->addr) ? 1 : 0;
    r->score = scores.es[true_df == 18][r->error ? r->error->errors : 0][known];
    return true;
}

// All-call reply reading, on the first 7 bytes whatever length was sliced.
bool readDF11(const unsigned char *msg, unsigned df, reading_t *r)
{
    int limit = correctionLimit();
    if (df != 11 && !(Modes.fix_df && limit > 0 && (df11_neighbours >> df & 1u)))
        return false;

    r->kind = READ_DF11;
    r->bits = 56;
    r->error = nullptr;
    uint32_t syndrome = modesChecksum(msg, 56);
    unsigned true_df = df;
    uint32_t iid = syndrome & 0x7Fu;
    if (syndrome & 0xFFFF80u) {
        const modes_errorinfo *e = limit > 0 ? modesChecksumDiagnoseDF11(syndrome) : nullptr;
        if (!e) {
            r->score = SR_UNCORRECTABLE;
            return true;
        }
        unsigned flips = dfFlips(e);
        if (flips && !Modes.fix_df) {
            r->score = SR_UNCORRECTABLE;
            return true;
        }
        true_df = df ^ flips;
        iid = (syndrome ^ e->syndrome) & 0x7Fu;
        r->error = e;
    }
    if (true_df != 11) {
        r->score = SR_UNCORRECTABLE;
        return true;
    }
    unsigned char head[4];
    correctedHead(msg, r->error, head);
    r->residue = iid;
    r->addr = addressAt(head);
    int known = addressKnown(r->addr) ? 1 : 0;
    r->score = scores.df11[iid != 0][r->error ? 1 : 0][known];
    return true;
}

// Address/parity reading: the residue is the address.
bool readAP(const unsigned char *msg, unsigned df, reading_t *r)
{
    int bits;
    if (ap_short_dfs >> df & 1u)
        bits = 56;
    else if ((ap_long_dfs >> df & 1u) || (Modes.enable_df24 && df >= 24))
        bits = 112;
    else
        return false;
    r->kind = READ_AP;
    r->bits = bits;
    r->error = nullptr;
    r->residue = modesChecksum(msg, bits);
    r->addr = r->residue;
    r->score = addressKnown(r->addr) ? SR_UNRELIABLE_KNOWN : SR_UNRELIABLE_UNKNOWN;
    return true;
}

bool allZero(const unsigned char *msg, int bytes)
{
    unsigned char acc = 0;
    for (int i = 0; i < bytes; ++i)
        acc |= msg[i];
    return acc == 0;
}

// The best reading of msg. Ties keep the first reading tried (extended
// squitter, then all-call, then address/parity).
void classify(const unsigned char *msg, reading_t *best)
{
    unsigned df = msg[0] >> 3;
    *best = reading_t{SR_UNKNOWN_DF, READ_NONE, modesMessageLenByType((int)df), nullptr, 0, 0};
    if (allZero(msg, best->bits / 8)) {
        best->score = SR_ALL_ZEROS;
        return;
    }
    bool any = false;
    reading_t r{};
    if (readES(msg, df, &r)) {
        *best = r;
        any = true;
    }
    if (readDF11(msg, df, &r) && (!any || r.score > best->score)) {
        *best = r;
        any = true;
    }
    if (readAP(msg, df, &r) && (!any || r.score > best->score)) {
        *best = r;
        any = true;
    }
}

}  // namespace

thread_local constinit struct decoder_counts *decoder_counting = &decoder_stats;

int addressKnown(uint32_t addr)
{
    return demod_capturing ? captureFilterTest(demod_capturing, addr) : icaoFilterTest(addr);
}

int modesMessageLenByType(int df)
{
    df &= 31;
    if (df & 0x10)
        return MODES_LONG_MSG_BITS;
    // Under fix_df the demodulator slices damaged extended squitters (DF 1, 2,
    // ... a few bits from 17/18) as long messages; keep their length.
    int limit = correctionLimit();
    if (Modes.fix_df && limit > 0 && nearES((unsigned)df, limit))
        return MODES_LONG_MSG_BITS;
    return MODES_SHORT_MSG_BITS;
}

int scoreModesMessage(unsigned char *msg)
{
    reading_t r;
    classify(msg, &r);
    return r.score;
}

bool decodeAC13Altitude(unsigned ac13, int *altitude, altitude_unit_t *unit)
{
    ac13 &= 0x1FFFu;
    if (ac13 == 0 || (ac13 & 0x40u))
        return false;  // no altitude, or metric (not decoded)
    if (ac13 & 0x10u) {
        // Q bit: the other 11 bits count 25 ft from -1000 ft.
        unsigned n = ((ac13 & 0x1F80u) >> 2) | ((ac13 & 0x20u) >> 1) | (ac13 & 0x0Fu);
        *altitude = (int)n * 25 - 1000;
        *unit = UNIT_FEET;
        return true;
    }
    int feet;
    if (!gillhamAltitude(modeSFieldToHexCode(ac13), &feet))
        return false;
    *altitude = feet;
    *unit = UNIT_FEET;
    return true;
}

bool decodeAC12Altitude(unsigned ac12, int *altitude, altitude_unit_t *unit)
{
    ac12 &= 0xFFFu;
    return decodeAC13Altitude(((ac12 & 0xFC0u) << 1) | (ac12 & 0x3Fu), altitude, unit);
}

unsigned decodeID13Squawk(unsigned id13)
{
    return modeSFieldToHexCode(id13 & 0x1FFFu) & 0x7777u;
}

const char *scoreName(int score)
{
    const struct score_rank_info *info = scoreRankInfo(score);
    return info ? info->name : "SR_INVALID";
}

namespace {

// Flight status: alert, SPI and air/ground as far as FS says.
void decodeFS(struct modesMessage *mm, unsigned fs)
{
    mm->FS = fs;
    if (fs <= 5) {
        mm->alert = (fs >= 2 && fs <= 4) ? 1u : 0u;
        mm->spi = (fs == 4 || fs == 5) ? 1u : 0u;
        mm->alert_valid = 1;
        mm->spi_valid = 1;
    }
    if (fs == 0 || fs == 2) {
        mm->airground = 1;
        mm->airground_valid = 1;
    } else if (fs == 1 || fs == 3) {
        mm->airground = 2;
        mm->airground_valid = 1;
    }
}

void decodeVS(struct modesMessage *mm, unsigned vs)
{
    mm->VS = vs;
    mm->airground = vs ? 2u : 1u;
    mm->airground_valid = 1;
}

void decodeAltitudeField(struct modesMessage *mm, unsigned ac)
{
    mm->AC = ac;
    int alt;
    altitude_unit_t unit;
    if (decodeAC13Altitude(ac, &alt, &unit)) {
        mm->altitude_baro = alt;
        mm->altitude_baro_unit = unit;
        mm->altitude_baro_valid = 1;
    }
}

void decodeIdentityField(struct modesMessage *mm, unsigned id)
{
    mm->ID = id;
    mm->squawk = decodeID13Squawk(id);
    mm->squawk_valid = 1;
}

// Capability of DF11/DF17: 4 on the ground, 5 airborne.
void decodeCA(struct modesMessage *mm, unsigned ca)
{
    mm->CA = ca;
    if (ca == 4) {
        mm->airground = 2;
        mm->airground_valid = 1;
    } else if (ca == 5) {
        mm->airground = 1;
        mm->airground_valid = 1;
    }
}

// ME bit n (1..56) helpers.
inline unsigned meBits(const unsigned char *me, unsigned first, unsigned last)
{
    return getbits(me, first, last);
}

// ME (type 1..4):  TTTTT CCC SSSSSS SSSSSS SSSSSS SSSSSS SSSSSS SSSSSS SSSSSS SSSSSS
//                  T type code, C category subtype, S one 6-bit character each
void decodeIdentification(struct modesMessage *mm, const unsigned char *me)
{
    mm->category = ((0x0Eu - mm->metype) << 4) | mm->mesub;
    mm->category_valid = 1;
    bool ok = true;
    for (unsigned i = 0; i < 8; ++i) {
        char ch = ais_charset[meBits(me, 9 + 6 * i, 14 + 6 * i)];
        mm->callsign[i] = ch;
        // Only letters, digits and spaces make a callsign; '@' (unfilled)
        // and '#' (unassigned code) do not.
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' '))
            ok = false;
    }
    mm->callsign[8] = 0;
    if (ok)
        mm->callsign_valid = 1;
}

// ME (type 9..18, 20..22): TTTTT SS N AAAAAAAAAAAA T F LLLLLLLLLLLLLLLLL GGGGGGGGGGGGGGGGG
//   T type code, S surveillance status, N NIC supplement, A altitude (12 bits),
//   T time flag, F odd/even, L CPR latitude, G CPR longitude
void decodeAirbornePosition(struct modesMessage *mm, const unsigned char *me)
{
    unsigned ss = meBits(me, 6, 7);
    mm->alert = (ss == 1 || ss == 2) ? 1u : 0u;
    mm->alert_valid = 1;
    mm->spi = ss == 3 ? 1u : 0u;
    mm->spi_valid = 1;

    unsigned alt12 = meBits(me, 9, 20);
    int alt;
    altitude_unit_t unit;
    if (decodeAC12Altitude(alt12, &alt, &unit)) {
        if (mm->metype >= 20) {
            mm->altitude_geom = alt;
            mm->altitude_geom_valid = 1;
        } else {
            mm->altitude_baro = alt;
            mm->altitude_baro_unit = unit;
            mm->altitude_baro_valid = 1;
        }
    }
    mm->airground = 1;
    mm->airground_valid = 1;

    mm->cpr_type = CPR_AIRBORNE;
    mm->cpr_odd = meBits(me, 22, 22);
    mm->cpr_lat = meBits(me, 23, 39);
    mm->cpr_lon = meBits(me, 40, 56);
    // Type code 0 has no position; all-zero CPR fields with a position type
    // code are still a position (the equator / prime meridian).
    mm->cpr_nucp = mm->metype <= 18 ? 18 - mm->metype : 0;
    mm->cpr_valid = 1;
}

// ME (type 5..8):  TTTTT MMMMMMM S KKKKKKK T F LLLLLLLLLLLLLLLLL GGGGGGGGGGGGGGGGG
//   M movement, S track status, K ground track (360/128 degrees)
void decodeSurfacePosition(struct modesMessage *mm, const unsigned char *me)
{
    if (meBits(me, 13, 13)) {
        mm->track = (float)meBits(me, 14, 20) * 360.0f / 128.0f;
        mm->track_valid = 1;
    }
    mm->airground = 2;
    mm->airground_valid = 1;
    mm->cpr_type = CPR_SURFACE;
    mm->cpr_odd = meBits(me, 22, 22);
    mm->cpr_lat = meBits(me, 23, 39);
    mm->cpr_lon = meBits(me, 40, 56);
    mm->cpr_nucp = 14 - mm->metype;
    mm->cpr_valid = 1;
}

// ME (type 19):  TTTTT BBB I F RRR  subtypes 1/2: D VVVVVVVVVV D VVVVVVVVVV
//                                   subtypes 3/4: S HHHHHHHHHH A VVVVVVVVVV
//                then  C S RRRRRRRRR ..  (rate source, sign, rate/64+1)
//   B subtype, D direction (1 west / south), V velocity+1 (x4 supersonic),
//   S heading status, H heading (360/1024 degrees), A 0 IAS / 1 TAS
void decodeVelocity(struct modesMessage *mm, const unsigned char *me)
{
    unsigned sub = mm->mesub;
    if ((sub < 1) || (sub > 4))
        return;
    int scale = (sub == 2 || sub == 4) ? 4 : 1;

    if (sub <= 2) {
        unsigned ew_raw = meBits(me, 15, 24);
        unsigned ns_raw = meBits(me, 26, 35);
        if (ew_raw && ns_raw) {
            int ew = (int)(ew_raw - 1) * scale * (meBits(me, 14, 14) ? -1 : 1);
            int ns = (int)(ns_raw - 1) * scale * (meBits(me, 25, 25) ? -1 : 1);
            double gs = std::sqrt((double)ew * ew + (double)ns * ns);
            mm->gs.v0 = mm->gs.v2 = mm->gs.selected = (float)gs;
            mm->gs_valid = 1;
            if (ew != 0 || ns != 0) {
                double track = std::atan2((double)ew, (double)ns) * 180.0 / M_PI;
                if (track < 0)
                    track += 360.0;
                mm->track = (float)track;
                mm->track_valid = 1;
            }
        }
    } else {
        if (meBits(me, 14, 14)) {
            mm->heading = (float)meBits(me, 15, 24) * 360.0f / 1024.0f;
            mm->heading_type = HEADING_MAGNETIC_OR_TRUE;
            mm->heading_valid = 1;
        }
        unsigned as_raw = meBits(me, 26, 35);
        if (as_raw) {
            unsigned speed = (as_raw - 1) * (unsigned)scale;
            if (meBits(me, 25, 25)) {
                mm->tas = speed;
                mm->tas_valid = 1;
            } else {
                mm->ias = speed;
                mm->ias_valid = 1;
            }
        }
    }

    unsigned rate_raw = meBits(me, 38, 46);
    if (rate_raw) {
        int rate = (int)(rate_raw - 1) * 64 * (meBits(me, 37, 37) ? -1 : 1);
        if (meBits(me, 36, 36)) {
            mm->baro_rate = rate;
            mm->baro_rate_valid = 1;
        } else {
            mm->geom_rate = rate;
            mm->geom_rate_valid = 1;
        }
    }
    mm->airground = 1;
    mm->airground_valid = 1;
}

// ME (type 28, subtype 1):  TTTTT BBB EEE IIIIIIIIIIIII ...
//   E emergency / priority status, I Mode A identity (13 bits)
void decodeAircraftStatus(struct modesMessage *mm, const unsigned char *me)
{
    if (mm->mesub != 1)
        return;
    mm->emergency = meBits(me, 9, 11);
    mm->emergency_valid = 1;
    unsigned id = meBits(me, 12, 24);
    if (id) {
        mm->squawk = decodeID13Squawk(id);
        mm->squawk_valid = 1;
    }
}

void decodeExtendedSquitter(struct modesMessage *mm)
{
    const unsigned char *me = mm->ME;
    mm->metype = meBits(me, 1, 5);
    mm->mesub = meBits(me, 6, 8);
    unsigned tc = mm->metype;
    if (tc >= 1 && tc <= 4)
        decodeIdentification(mm, me);
    else if (tc >= 5 && tc <= 8)
        decodeSurfacePosition(mm, me);
    else if ((tc >= 9 && tc <= 18) || (tc >= 20 && tc <= 22))
        decodeAirbornePosition(mm, me);
    else if (tc == 19)
        decodeVelocity(mm, me);
    else if (tc == 28)
        decodeAircraftStatus(mm, me);
}

}  // namespace

int decodeModesMessage(struct modesMessage *mm, unsigned char *msg)
{
    reading_t r;
    classify(msg, &r);
    if (r.score < SR_UNKNOWN_THRESHOLD || r.kind == READ_NONE) {
        decoder_counting->rejected += 1;
        return -1;  // all zeros, unknown DF, or parity that does not check
    }

    int bytes = r.bits / 8;
    memset(mm->verbatim, 0, sizeof mm->verbatim);
    memcpy(mm->verbatim, msg, (size_t)bytes);
    memcpy(mm->msg, mm->verbatim, sizeof mm->msg);
    if (r.error)
        modesChecksumApply(mm->msg, r.error);
    const unsigned char *m = mm->msg;

    mm->msgbits = r.bits;
    mm->msgtype = m[0] >> 3;
    mm->correctedbits = r.error ? r.error->errors : 0;
    mm->crc = r.residue;
    mm->addr = r.addr;
    trackPrefetch(mm->addr);  // the intake looks it up after the checks
    mm->reliable = 0;
    decoder_counting->decoded += 1;
    decoder_counting->corrected[mm->correctedbits] += 1;
    if (r.error && dfFlips(r.error))
        decoder_counting->df_repaired += 1;

    switch (r.kind) {
    case READ_ES: {
        unsigned cf_ca = m[0] & 7u;
        mm->AA = addressAt(m);
        memcpy(mm->ME, m + 4, 7);
        bool icao_address;
        if (mm->msgtype == 17) {
            decodeCA(mm, cf_ca);
            mm->addrtype = ADDR_ADSB_ICAO;
            icao_address = true;
        } else {
            mm->CF = cf_ca;
            icao_address = cf_ca == 0;
            mm->addrtype = (cf_ca == 1 || cf_ca == 5)   ? ADDR_ADSB_OTHER
                           : (cf_ca == 4 || cf_ca == 7) ? ADDR_UNKNOWN
                                                        : ADDR_ADSB_ICAO;
        }
        // The ME layouts below hold for DF17 and for DF18 ADS-B, anonymous
        // ADS-B, fine TIS-B and ADS-R (CF 0, 1, 2, 5, 6).
        if (mm->msgtype == 17 || cf_ca == 0 || cf_ca == 1 || cf_ca == 2 || cf_ca == 5 || cf_ca == 6)
            decodeExtendedSquitter(mm);
        // Only a squitter from the aircraft itself, with at most one
        // corrected bit, proves its address; a two-bit repair may invent one.
        // The message intake learns it once the signal level is known (see
        // message_sink.cpp).
        if (icao_address && mm->correctedbits <= 1)
            mm->reliable = 1;
        break;
    }
    case READ_DF11:
        decodeCA(mm, m[0] & 7u);
        mm->AA = addressAt(m);
        mm->IID = r.residue;
        mm->addrtype = ADDR_MODE_S;
        if (mm->IID == 0 && mm->correctedbits <= 1)
            mm->reliable = 1;
        break;
    case READ_AP:
        mm->addrtype = ADDR_MODE_S_PARITY;
        switch (mm->msgtype) {
        case 0:
        case 16:
            // DF0/16: DDDDD V C . LLL .. RRRR .. AAAAAAAAAAAAA
            //   V vertical status, C cross-link, L sensitivity, R reply info, A altitude
            decodeVS(mm, getbit(m, 6));
            mm->CC = getbit(m, 7);
            mm->SL = getbits(m, 9, 11);
            mm->RI = getbits(m, 14, 17);
            decodeAltitudeField(mm, getbits(m, 20, 32));
            if (mm->msgtype == 16)
                memcpy(mm->MV, m + 4, 7);
            break;
        case 4:
        case 5:
        case 20:
        case 21:
            // DF4/5/20/21: DDDDD FFF RRRRR UUUUUU CCCCCCCCCCCCC
            //   F flight status, R downlink request, U utility message,
            //   C altitude code (4, 20) or identity (5, 21)
            decodeFS(mm, getbits(m, 6, 8));
            mm->DR = getbits(m, 9, 13);
            mm->UM = getbits(m, 14, 19);
            if (mm->msgtype == 4 || mm->msgtype == 20)
                decodeAltitudeField(mm, getbits(m, 20, 32));
            else
                decodeIdentityField(mm, getbits(m, 20, 32));
            if (mm->msgtype >= 20) {
                memcpy(mm->MB, m + 4, 7);
                decodeCommB(mm);
            }
            break;
        default:
            // DF24..31 (Comm-D): 11 . K NNNN then 80 bits of MD
            //   K control (ELM), N number of D-segment
            mm->KE = getbit(m, 4);
            mm->ND = getbits(m, 5, 8);
            memcpy(mm->MD, m + 1, 10);
            break;
        }
        break;
    case READ_NONE:
        break;
    }
    return 0;
}

struct decoder_counts decoderCounts(void)
{
    return decoder_stats;
}

void decoderCountsReset(void)
{
    decoder_stats = {};
}

void decoderCountsAdd(const struct decoder_counts *more)
{
    decoder_stats.decoded += more->decoded;
    decoder_stats.rejected += more->rejected;
    for (int i = 0; i < 3; ++i)
        decoder_stats.corrected[i] += more->corrected[i];
    decoder_stats.df_repaired += more->df_repaired;
    decoder_stats.addresses_learned += more->addresses_learned;
}

void decoderLearnAddress(const struct modesMessage *mm)
{
    icaoFilterAdd(mm->addr);
    decoder_stats.addresses_learned += 1;
}
