// skyloom's message line formats: text, raw, raw-ts and JSON.
#include "output.h"

#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace {

// A bounded line under construction: appends never write past len, and
// `need` keeps counting so the caller learns the full length.
struct line_builder {
    // Destination of the line. The terminating NUL takes one of its len bytes, so at most len - 1
    // characters are kept; with len 0 it is not touched.
    char *buf;
    size_t len;
    // Characters appended so far, without the NUL. It can pass len, and a value of len or more is
    // how a cut line is recognised.
    size_t need;
};

// Formats directly at the current end of the line and adds the untruncated length that vsnprintf
// reports. With len 8 and need 6, appending "abcd" stores only "a" and a NUL, and need becomes 10.
// The attribute lets the compiler check the arguments against fmt.
__attribute__((format(printf, 2, 3))) void put(line_builder *lb, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // need may already exceed len, so it is compared before the unsigned subtraction, which would
    // otherwise wrap to a huge room. With no room left, vsnprintf gets size 0, writes nothing and
    // still returns the length.
    size_t room = lb->need < lb->len ? lb->len - lb->need : 0;
    int n = vsnprintf(room ? lb->buf + lb->need : nullptr, room, fmt, ap);
    va_end(ap);
    // A negative return is an encoding error; adding it would corrupt the count.
    if (n > 0)
        lb->need += (size_t)n;
}

// Appends n characters as put does (bounded, NUL-terminated, counted), with
// no format to interpret: the raw formats write one per message.
void put_chars(line_builder *lb, const char *s, size_t n)
{
    if (lb->need < lb->len) {
        // One byte is held back for the NUL. The test above keeps this from going below zero, and
        // a room of 0 just rewrites the NUL.
        const size_t room = lb->len - lb->need - 1;
        const size_t k = n < room ? n : room;
        memcpy(lb->buf + lb->need, s, k);
        lb->buf[lb->need + k] = 0;
    }
    // Adds n rather than k, so a cut append still shows in the total.
    lb->need += n;
}

// The low `digits` hex digits of v, upper case.
void put_hex_digits(line_builder *lb, unsigned long long v, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    char tmp[16];
    // Fills tmp from the right, one nibble per step, so leading zeros appear by themselves: 0x2F
    // with 4 digits gives "002F". digits must not exceed the 16 bytes of tmp.
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        tmp[i] = hex[v & 0xF];
    put_chars(lb, tmp, (size_t)digits);
}

// A JSON string with the characters JSON requires escaped.
void put_json_string(line_builder *lb, const char *s)
{
    put(lb, "\"");
    for (const unsigned char *p = (const unsigned char *)s; *p; ++p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\')
            put(lb, "\\%c", c);
        else if (c < 0x20 || c >= 0x7f)
            put(lb, "\\u%04x", c);
        else
            put(lb, "%c", c);
    }
    put(lb, "\"");
}

// A JSON number, or null when the value is not finite.
void put_json_number(line_builder *lb, const char *key, double v, const char *fmt)
{
    // The leading comma means another member must already stand before this one. key is written
    // unescaped, so it has to be a plain name.
    put(lb, ",\"%s\":", key);
    // JSON has no spelling for NaN or infinity; printing them would make the whole line
    // unparsable.
    if (!std::isfinite(v)) {
        put(lb, "null");
        return;
    }
    char tmp[64];
    snprintf(tmp, sizeof tmp, fmt, v);
    put(lb, "%s", tmp);
}

// Writes two digits per whole byte and drops a remainder of less than 8 bits: 56 bits give 7 bytes
// and 14 digits.
void put_hex(line_builder *lb, const unsigned char *msg, int bits)
{
    int bytes = bits / 8;
    if (bytes < 0)
        bytes = 0;
    // tmp is sized for the longest message, so this clamp keeps the loop inside it whatever bits
    // holds.
    if (bytes > MODES_LONG_MSG_BYTES)
        bytes = MODES_LONG_MSG_BYTES;
    static const char hex[] = "0123456789ABCDEF";
    char tmp[2 * MODES_LONG_MSG_BYTES];
    for (int i = 0; i < bytes; ++i) {
        tmp[2 * i] = hex[msg[i] >> 4];
        tmp[2 * i + 1] = hex[msg[i] & 0xF];
    }
    put_chars(lb, tmp, (size_t)(2 * bytes));
}

bool is_modeac(const struct modesMessage *mm)
{
    return mm->msgtype == MSGTYPE_MODEAC;
}

// Callsign with trailing blanks removed.
void trimmed_callsign(const struct modesMessage *mm, char out[9])
{
    memcpy(out, mm->callsign, 8);
    out[8] = 0;
    // Stops at the last character that is neither blank nor NUL, so inner blanks stay. An
    // all-blank callsign becomes the empty string.
    for (int i = 7; i >= 0 && (out[i] == ' ' || out[i] == 0); --i)
        out[i] = 0;
}

// Converts power to decibels relative to full scale: 1.0 gives 0 and 0.01 gives -20. The
// comparison is negated so that NaN also takes the floor, and 1e-12 is where the formula itself
// reaches -120, so the scale has no jump there.
double rssi_dbfs(const struct modesMessage *mm)
{
    // A zero level (a reply built from nothing but quantisation steps) is shown
    // as the floor of the scale rather than minus infinity.
    if (!(mm->signalLevel > 1e-12))
        return -120.0;
    return 10.0 * std::log10(mm->signalLevel);
}

// There is no default label, so a compiler that checks enum switches can report an enumerator
// without a name. HEADING_INVALID and values outside the enum both reach the final return.
const char *heading_type_name(heading_type_t t)
{
    switch (t) {
    case HEADING_GROUND_TRACK:
        return "ground_track";
    case HEADING_TRUE:
        return "true";
    case HEADING_MAGNETIC:
        return "magnetic";
    case HEADING_MAGNETIC_OR_TRUE:
        return "magnetic_or_true";
    case HEADING_TRACK_OR_HEADING:
        return "track_or_heading";
    case HEADING_INVALID:
        break;
    }
    return "invalid";
}

const char *mrar_source_name(mrar_source_t s)
{
    switch (s) {
    case MRAR_SOURCE_INS:
        return "ins";
    case MRAR_SOURCE_GNSS:
        return "gnss";
    case MRAR_SOURCE_DMEDME:
        return "dme_dme";
    case MRAR_SOURCE_VORDME:
        return "vor_dme";
    case MRAR_SOURCE_RESERVED:
        return "reserved";
    case MRAR_SOURCE_INVALID:
        break;
    }
    return "invalid";
}

// No case stands for an invalid hazard: format_json calls this only when turbulence_valid is set,
// and "unknown" covers a value outside the four cases.
const char *hazard_name(hazard_t h)
{
    switch (h) {
    case HAZARD_NIL:
        return "nil";
    case HAZARD_LIGHT:
        return "light";
    case HAZARD_MODERATE:
        return "moderate";
    case HAZARD_SEVERE:
        return "severe";
    }
    return "unknown";
}

// Writes an array in table order, whatever the bit values are: autopilot with LNAV gives
// ["autopilot","lnav"]. Bits without an entry are left out, and no matching bit gives an empty
// array.
void put_nav_modes(line_builder *lb, unsigned modes)
{
    static const struct {
        unsigned bit;
        const char *name;
    } names[] = {{NAV_MODE_AUTOPILOT, "autopilot"}, {NAV_MODE_VNAV, "vnav"}, {NAV_MODE_ALT_HOLD, "althold"},
                 {NAV_MODE_APPROACH, "approach"},   {NAV_MODE_LNAV, "lnav"}, {NAV_MODE_TCAS, "tcas"}};
    put(lb, ",\"nav_modes\":[");
    bool first = true;
    for (const auto &n : names) {
        if (modes & n.bit) {
            put(lb, "%s\"%s\"", first ? "" : ",", n.name);
            first = false;
        }
    }
    put(lb, "]");
}

void format_raw(const struct modesMessage *mm, bool with_ts, line_builder *lb)
{
    if (with_ts) {
        put_chars(lb, "@", 1);
        // The mask keeps 48 bits, exactly 12 digits, so the timestamp field has a fixed width.
        put_hex_digits(lb, mm->timestampMsg & 0xFFFFFFFFFFFFull, 12);
    } else {
        put_chars(lb, "*", 1);
    }
    if (is_modeac(mm))
        put_hex_digits(lb, mm->modeac & 0xFFFF, 4);
    else
        put_hex(lb, mm->msg, mm->msgbits);
    put_chars(lb, ";", 1);
}

// The first two members are unconditional, which lets every later one begin with a comma. Decoded
// values appear only when their valid flag is set, so a missing key means no value, not zero.
void format_json(const struct modesMessage *mm, line_builder *lb)
{
    put(lb, "{\"ts\":%llu,\"sys_ms\":%llu", (unsigned long long)mm->timestampMsg,
        (unsigned long long)mm->sysTimestampMsg);
    // Mode A/C replies get a shorter object and return early. Their df is a string, while below it
    // is a number, so a reader must accept both.
    if (is_modeac(mm)) {
        // squawk holds one octal digit per nibble, so hex printing shows it directly: 0x7700
        // prints as 7700. The mask keeps three bits per digit.
        put(lb, ",\"df\":\"modeac\",\"hex\":\"%04X\",\"squawk\":\"%04x\",\"spi\":%s", mm->modeac & 0xFFFF,
            mm->squawk & 0x7777, mm->spi ? "true" : "false");
        // Without a level the key is left out here, whereas other messages print the -120 floor.
        if (mm->signalLevel > 0)
            put_json_number(lb, "rssi", rssi_dbfs(mm), "%.1f");
        if (mm->modeac_matched)
            put(lb, ",\"addr\":\"%06x\",\"matched\":true", mm->addr & 0xFFFFFF);
        put(lb, "}");
        return;
    }
    put(lb, ",\"df\":%d,\"addr\":\"%06x\"", mm->msgtype, mm->addr & 0xFFFFFF);
    // Bit 24 lies above the 24-bit address and is masked off in addr: 0x1ABCDEF prints as
    // "abcdef", and only this flag tells it from 0xABCDEF.
    if (mm->addr & 0x1000000)
        put(lb, ",\"non_icao\":true");
    put(lb, ",\"hex\":\"");
    put_hex(lb, mm->msg, mm->msgbits);
    put(lb, "\",\"score\":%d,\"corrected\":%d", mm->score, mm->correctedbits);
    put_json_number(lb, "rssi", rssi_dbfs(mm), "%.1f");

    if (mm->altitude_baro_valid)
        put(lb, ",\"altitude\":%d", modesAltitudeFeet(mm->altitude_baro, mm->altitude_baro_unit));
    if (mm->altitude_geom_valid)
        put(lb, ",\"altitude_geom\":%d", mm->altitude_geom);
    if (mm->squawk_valid)
        put(lb, ",\"squawk\":\"%04x\"", mm->squawk & 0x7777);
    if (mm->callsign_valid) {
        char cs[9];
        trimmed_callsign(mm, cs);
        put(lb, ",\"callsign\":");
        put_json_string(lb, cs);
    }
    if (mm->position_valid) {
        put_json_number(lb, "lat", mm->decoded_lat, "%.6f");
        put_json_number(lb, "lon", mm->decoded_lon, "%.6f");
    }
    if (mm->track_valid)
        put_json_number(lb, "track", mm->track, "%.1f");
    // DF 20 and 21 are the Comm-B replies; for them the format is written even when it is unknown.
    if (mm->msgtype == 20 || mm->msgtype == 21)
        put(lb, ",\"commb_format\":\"%s\"", outputCommBName(mm->commb_format));
    if (mm->roll_valid)
        put_json_number(lb, "roll", mm->roll, "%.2f");
    if (mm->heading_valid) {
        put_json_number(lb, "heading", mm->heading, "%.2f");
        put(lb, ",\"heading_type\":\"%s\"", heading_type_name(mm->heading_type));
    }
    if (mm->gs_valid)
        put_json_number(lb, "gs", mm->gs.selected, "%.1f");
    if (mm->ias_valid)
        put(lb, ",\"ias\":%u", mm->ias);
    if (mm->tas_valid)
        put(lb, ",\"tas\":%u", mm->tas);
    if (mm->mach_valid)
        put_json_number(lb, "mach", mm->mach, "%.3f");
    if (mm->baro_rate_valid)
        put(lb, ",\"baro_rate\":%d", mm->baro_rate);
    if (mm->geom_rate_valid)
        put(lb, ",\"geom_rate\":%d", mm->geom_rate);
    if (mm->track_rate_valid)
        put_json_number(lb, "track_rate", mm->track_rate, "%.3f");
    if (mm->nav.mcp_altitude_valid)
        put(lb, ",\"nav_mcp_altitude\":%d", mm->nav.mcp_altitude);
    if (mm->nav.fms_altitude_valid)
        put(lb, ",\"nav_fms_altitude\":%d", mm->nav.fms_altitude);
    if (mm->nav.qnh_valid)
        put_json_number(lb, "nav_qnh", mm->nav.qnh, "%.1f");
    if (mm->nav.modes_valid)
        put_nav_modes(lb, (unsigned)mm->nav.modes);
    if (mm->wind_valid) {
        put_json_number(lb, "wind_speed", mm->wind_speed, "%.1f");
        put_json_number(lb, "wind_dir", mm->wind_dir, "%.1f");
    }
    if (mm->temperature_valid)
        put_json_number(lb, "temperature", mm->temperature, "%.2f");
    if (mm->pressure_valid)
        put_json_number(lb, "pressure", mm->pressure, "%.1f");
    if (mm->turbulence_valid)
        put(lb, ",\"turbulence\":\"%s\"", hazard_name(mm->turbulence));
    if (mm->humidity_valid)
        put_json_number(lb, "humidity", mm->humidity, "%.1f");
    if (mm->mrar_source_valid)
        put(lb, ",\"mrar_source\":\"%s\"", mrar_source_name(mm->mrar_source));
    put(lb, "}");
}

void format_text(const struct modesMessage *mm, line_builder *lb)
{
    // The timestamp counts 12 MHz ticks: 18000000 prints as 1.500000.
    double seconds = (double)mm->timestampMsg / 12e6;
    if (is_modeac(mm)) {
        put(lb, "%12.6f  Mode A/C  code %04X  squawk %04x%s", seconds, mm->modeac & 0xFFFF, mm->squawk & 0x7777,
            mm->spi ? " SPI" : "");
        if (mm->signalLevel > 0)
            put(lb, "  %6.1f dBFS", rssi_dbfs(mm));
        if (mm->modeac_matched)
            put(lb, "  matched %06x", mm->addr & 0xFFFFFF);
        return;
    }
    put(lb, "%12.6f  DF%-2d %06x  %6.1f dBFS  score %2d", seconds, mm->msgtype, mm->addr & 0xFFFFFF, rssi_dbfs(mm),
        mm->score);
    if (mm->correctedbits)
        put(lb, "  fixed %d", mm->correctedbits);
    put(lb, "  ");
    put_hex(lb, mm->msg, mm->msgbits);
    if (mm->callsign_valid) {
        char cs[9];
        trimmed_callsign(mm, cs);
        put(lb, "  callsign %s", cs);
    }
    if (mm->altitude_baro_valid)
        put(lb, "  alt %d ft", modesAltitudeFeet(mm->altitude_baro, mm->altitude_baro_unit));
    if (mm->squawk_valid)
        put(lb, "  squawk %04x", mm->squawk & 0x7777);
    if (mm->position_valid)
        put(lb, "  pos %.5f,%.5f", mm->decoded_lat, mm->decoded_lon);
    if (mm->gs_valid)
        put(lb, "  gs %.0f kt", mm->gs.selected);
    if (mm->track_valid)
        put(lb, "  track %.1f", mm->track);
    if (mm->msgtype == 20 || mm->msgtype == 21)
        put(lb, "  commb %s", outputCommBName(mm->commb_format));
}

}  // namespace

// name must not be null, since strcasecmp reads it. The names here and in outputFormatName have to
// be changed together.
bool outputParseFormat(const char *name, output_format_t *out)
{
    static const struct {
        const char *name;
        output_format_t fmt;
    } formats[] = {{"text", OUTPUT_TEXT},
                   {"raw", OUTPUT_RAW},
                   {"raw-ts", OUTPUT_RAW_TS},
                   {"json", OUTPUT_JSON},
                   {"none", OUTPUT_NONE}};
    for (const auto &f : formats) {
        if (!strcasecmp(name, f.name)) {
            *out = f.fmt;
            return true;
        }
    }
    return false;
}

const char *outputFormatName(output_format_t fmt)
{
    switch (fmt) {
    case OUTPUT_TEXT:
        return "text";
    case OUTPUT_RAW:
        return "raw";
    case OUTPUT_RAW_TS:
        return "raw-ts";
    case OUTPUT_JSON:
        return "json";
    case OUTPUT_NONE:
        return "none";
    }
    return "unknown";
}

const char *outputCommBName(commb_format_t fmt)
{
    switch (fmt) {
    case COMMB_UNKNOWN:
        return "unknown";
    case COMMB_AMBIGUOUS:
        return "ambiguous";
    case COMMB_NOT_DECODED:
        return "not_decoded";
    case COMMB_EMPTY_RESPONSE:
        return "empty_response";
    case COMMB_DATALINK_CAPS:
        return "datalink_caps";
    case COMMB_GICB_CAPS:
        return "gicb_caps";
    case COMMB_AIRCRAFT_IDENT:
        return "aircraft_ident";
    case COMMB_ACAS_RA:
        return "acas_ra";
    case COMMB_VERTICAL_INTENT:
        return "vertical_intent";
    case COMMB_TRACK_TURN:
        return "track_turn";
    case COMMB_HEADING_SPEED:
        return "heading_speed";
    case COMMB_MRAR:
        return "mrar";
    case COMMB_AIRBORNE_POSITION:
        return "airborne_position";
    }
    return "unknown";
}

int outputFormatLine(const struct modesMessage *mm, output_format_t fmt, char *buf, size_t len)
{
    line_builder lb = {buf, len, 0};
    // Terminated before formatting, so OUTPUT_NONE, which appends nothing, leaves an empty string
    // and returns 0.
    if (len)
        buf[0] = 0;
    switch (fmt) {
    case OUTPUT_RAW:
        format_raw(mm, false, &lb);
        break;
    case OUTPUT_RAW_TS:
        format_raw(mm, true, &lb);
        break;
    case OUTPUT_JSON:
        format_json(mm, &lb);
        break;
    case OUTPUT_TEXT:
        format_text(mm, &lb);
        break;
    case OUTPUT_NONE:
        break;
    }
    // With len 100, a return of 99 is the longest line that fits whole; 100 or more means it was
    // cut.
    return (int)lb.need;
}

// Gives outside callers the same spellings that format_json prints.
const char *outputHeadingTypeName(heading_type_t t)
{
    return heading_type_name(t);
}
