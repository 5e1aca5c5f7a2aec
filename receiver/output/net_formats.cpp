// The network formats: Beast binary, AVR raw and SBS BaseStation, as pure
// encoders of one message each.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "output.h"

namespace {

bool is_modeac(const struct modesMessage *mm)
{
    return mm->msgtype == MSGTYPE_MODEAC;
}

size_t message_bytes(const struct modesMessage *mm)
{
    return mm->msgbits == 112 ? 14 : 7;
}

// Appends one byte after the type byte: 0x1a goes out twice.
inline void put_escaped(unsigned char *out, size_t *n, unsigned char b)
{
    out[(*n)++] = b;
    if (b == 0x1a)
        out[(*n)++] = b;
}

// 255 x sqrt(mean power) rounded, clipped to 0..255.
unsigned char beast_signal(double power)
{
    if (!(power > 0))
        return 0;
    double v = std::round(255.0 * std::sqrt(power));
    return v >= 255 ? 255 : (unsigned char)v;
}

// A bounded text line: appends never pass len; `ok` turns false when one
// did not fit.
struct text_out {
    char *buf;
    size_t len;
    size_t n;
    bool ok;
};

__attribute__((format(printf, 2, 3))) void put(text_out *t, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    size_t room = t->n < t->len ? t->len - t->n : 0;
    int w = vsnprintf(t->buf + t->n, room, fmt, ap);
    va_end(ap);
    if (w < 0 || (size_t)w >= room) {
        t->ok = false;
        t->n = t->len;
        return;
    }
    t->n += (size_t)w;
}

// An SBS flag: -1 set, 0 clear, empty when the message does not say.
void put_flag(text_out *t, bool valid, bool set)
{
    put(t, ",%s", valid ? (set ? "-1" : "0") : "");
}

void put_date_time(text_out *t, uint64_t ms)
{
    time_t secs = (time_t)(ms / 1000);
    struct tm tm;
    gmtime_r(&secs, &tm);
    put(t, ",%04d/%02d/%02d,%02d:%02d:%02d.%03u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
        tm.tm_sec, (unsigned)(ms % 1000));
}

bool is_emergency_squawk(unsigned squawk)
{
    return squawk == 0x7500 || squawk == 0x7600 || squawk == 0x7700;
}

}  // namespace

size_t netEncodeBeast(const struct modesMessage *mm, unsigned char *out, size_t len)
{
    unsigned char payload[MODES_LONG_MSG_BYTES];
    size_t bytes;
    unsigned char type;
    if (is_modeac(mm)) {
        type = '1';
        payload[0] = (unsigned char)(mm->modeac >> 8);
        payload[1] = (unsigned char)mm->modeac;
        bytes = 2;
    } else {
        bytes = message_bytes(mm);
        type = bytes == 14 ? '3' : '2';
        memcpy(payload, mm->msg, bytes);
    }
    // Worst case: every byte after the type doubled.
    if (len < 2 + 2 * (6 + 1 + bytes))
        return 0;
    size_t n = 0;
    out[n++] = 0x1a;
    out[n++] = type;
    uint64_t ts = mm->timestampMsg;
    for (int shift = 40; shift >= 0; shift -= 8)
        put_escaped(out, &n, (unsigned char)(ts >> shift));
    put_escaped(out, &n, beast_signal(mm->signalLevel));
    for (size_t i = 0; i < bytes; ++i)
        put_escaped(out, &n, payload[i]);
    return n;
}

size_t netEncodeAvr(const struct modesMessage *mm, char *out, size_t len)
{
    static const char hex[] = "0123456789ABCDEF";
    unsigned char payload[MODES_LONG_MSG_BYTES];
    size_t bytes;
    if (is_modeac(mm)) {
        payload[0] = (unsigned char)(mm->modeac >> 8);
        payload[1] = (unsigned char)mm->modeac;
        bytes = 2;
    } else {
        bytes = message_bytes(mm);
        memcpy(payload, mm->msg, bytes);
    }
    size_t need = 1 + 2 * bytes + 2;
    if (len < need)
        return 0;
    size_t n = 0;
    out[n++] = '*';
    for (size_t i = 0; i < bytes; ++i) {
        out[n++] = hex[payload[i] >> 4];
        out[n++] = hex[payload[i] & 15];
    }
    out[n++] = ';';
    out[n++] = '\n';
    return n;
}

int netSbsType(const struct modesMessage *mm)
{
    switch (mm->msgtype) {
    case 17:
    case 18: {
        // DF18 carries the ADS-B layouts only for CF 0, 1, 2, 5 and 6.
        if (mm->msgtype == 18 && !(mm->CF <= 2 || mm->CF == 5 || mm->CF == 6))
            return 0;
        unsigned tc = mm->metype;
        if (tc >= 1 && tc <= 4)
            return 1;
        if (tc >= 5 && tc <= 8)
            return 2;
        if ((tc >= 9 && tc <= 18) || (tc >= 20 && tc <= 22))
            return 3;
        if (tc == 19 && mm->mesub >= 1 && mm->mesub <= 4)
            return 4;
        return 0;
    }
    case 4:
    case 20:
        return 5;
    case 5:
    case 21:
        return 6;
    case 0:
    case 16:
        return 7;
    case 11:
        return 8;
    default:
        return 0;
    }
}

// Fields: MSG, type, session, aircraft, hex ident, flight, date and time
// generated, date and time logged, callsign, altitude, ground speed, track,
// latitude, longitude, vertical rate, squawk, alert, emergency, SPI, on ground.
size_t netEncodeSbs(const struct modesMessage *mm, const struct sbs_context *ctx, char *out, size_t len)
{
    int type = netSbsType(mm);
    if (!type || len == 0)
        return 0;
    text_out t = {out, len, 0, true};
    put(&t, "MSG,%d,1,1,%06X,1", type, mm->addr & 0xFFFFFF);
    put_date_time(&t, mm->sysTimestampMsg);
    put_date_time(&t, ctx->logged_ms);

    // Callsign: the message's own, else the one the aircraft last sent.
    char callsign[9] = "";
    const char *cs_src = mm->callsign_valid ? mm->callsign : ctx->callsign;
    memcpy(callsign, cs_src, 8);
    callsign[8] = 0;
    for (int i = 7; i >= 0 && (callsign[i] == ' ' || callsign[i] == 0); --i)
        callsign[i] = 0;
    put(&t, ",%s", callsign);

    // Altitude: barometric, else the geometric height of a GNSS position.
    bool alt_field = type == 3 || type == 5 || type == 7;
    if (alt_field && mm->altitude_baro_valid)
        put(&t, ",%d", modesAltitudeFeet(mm->altitude_baro, mm->altitude_baro_unit));
    else if (alt_field && mm->altitude_geom_valid)
        put(&t, ",%d", mm->altitude_geom);
    else
        put(&t, ",");

    bool motion = type == 2 || type == 4;
    if (motion && mm->gs_valid)
        put(&t, ",%ld", std::lround(mm->gs.selected));
    else
        put(&t, ",");
    if (motion && mm->track_valid)
        put(&t, ",%ld", std::lround(mm->track) % 360);
    else
        put(&t, ",");

    if ((type == 2 || type == 3) && mm->position_valid)
        put(&t, ",%.5f,%.5f", mm->decoded_lat, mm->decoded_lon);
    else
        put(&t, ",,");

    if (type == 4 && mm->baro_rate_valid)
        put(&t, ",%d", mm->baro_rate);
    else if (type == 4 && mm->geom_rate_valid)
        put(&t, ",%d", mm->geom_rate);
    else
        put(&t, ",");

    bool squawk = type == 6 && mm->squawk_valid;
    if (squawk)
        put(&t, ",%04x", mm->squawk & 0x7777);
    else
        put(&t, ",");

    put_flag(&t, mm->alert_valid, mm->alert);
    put_flag(&t, squawk, squawk && is_emergency_squawk(mm->squawk & 0x7777));
    put_flag(&t, mm->spi_valid, mm->spi);
    put_flag(&t, mm->airground_valid, mm->airground == 2);
    put(&t, "\r\n");
    return t.ok ? t.n : 0;
}
