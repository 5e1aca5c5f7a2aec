// Shared receiver records: the sample buffer, the global receiver state, the
// demodulation statistics and the decoded-message record, with the
// enumerations they use. Every module compiles against this header.
#pragma once

#include <atomic>
#include <cstdint>

#define MODES_SHORT_MSG_BITS 56
#define MODES_LONG_MSG_BITS 112
#define MODES_SHORT_MSG_BYTES 7
#define MODES_LONG_MSG_BYTES 14

// Smallest overlap the Mode S demodulator accepts: 19 preamble samples, one
// sample of later phase start, 269 samples of a 112-bit message.
#define MODES_MIN_OVERLAP (19 + 1 + 269)

// ---------------------------------------------------------------------------
// Sample buffer

enum mag_buf_flags : unsigned {
    MAGBUF_DISCONTINUOUS = 1,
};

struct converter_state;

struct mag_buf {
    uint16_t *data;            // totalLength samples; overlap first
    unsigned int totalLength;  // capacity in samples, overlap included
    unsigned int validLength;  // valid samples from data[0], overlap included
    unsigned int overlap;      // samples repeating the end of the previous buffer
    uint64_t sampleTimestamp;  // 12 MHz ticks; sample k of data is at +5*k
    uint64_t sysTimestamp;     // system time of the block, ms
    unsigned flags;            // mag_buf_flags
    double mean_level;         // mean magnitude / 65536
    double mean_power;         // mean squared magnitude / 65536^2
    unsigned int dropped;      // samples lost before this buffer (with MAGBUF_DISCONTINUOUS)
    struct mag_buf *next;      // FIFO link
    // Deferred conversion (a parallel file decode, fifo_defer_conversion):
    // the new samples as read, converted into data[overlap..] by whoever
    // demodulates the buffer first (magbufConvert); the means come with it.
    void *raw;             // storage for them, or null: converted on delivery
    unsigned raw_pending;  // samples at raw not converted yet
    // ... and the part of them before the overlap's tail not read yet: a
    // file read where it is converted (raw_fd >= 0; -1: all at raw).
    int raw_fd;
    uint64_t raw_offset;
    unsigned raw_head_bytes;
    void (*raw_convert)(void *in, uint16_t *out, unsigned n, struct converter_state *state, double *mean_level,
                        double *mean_power);
};

// ---------------------------------------------------------------------------
// Enumerations

typedef enum {
    SDR_NONE = 0,
    SDR_IFILE = 1,
    SDR_RTLSDR = 2,
    SDR_BLADERF = 3,
    SDR_HACKRF = 4,
    SDR_LIMESDR = 5,
    SDR_SOAPYSDR = 6,
} sdr_type_t;

typedef enum {
    COMMB_UNKNOWN = 0,
    COMMB_AMBIGUOUS = 1,
    COMMB_NOT_DECODED = 2,
    COMMB_EMPTY_RESPONSE = 3,
    COMMB_DATALINK_CAPS = 4,
    COMMB_GICB_CAPS = 5,
    COMMB_AIRCRAFT_IDENT = 6,
    COMMB_ACAS_RA = 7,
    COMMB_VERTICAL_INTENT = 8,
    COMMB_TRACK_TURN = 9,
    COMMB_HEADING_SPEED = 10,
    COMMB_MRAR = 11,
    COMMB_AIRBORNE_POSITION = 12,
} commb_format_t;

typedef enum {
    HEADING_INVALID = 0,
    HEADING_GROUND_TRACK = 1,
    HEADING_TRUE = 2,
    HEADING_MAGNETIC = 3,
    HEADING_MAGNETIC_OR_TRUE = 4,
    HEADING_TRACK_OR_HEADING = 5,
} heading_type_t;

typedef enum {
    NAV_ALT_INVALID = 0,
    NAV_ALT_UNKNOWN = 1,
    NAV_ALT_AIRCRAFT = 2,
    NAV_ALT_MCP = 3,
    NAV_ALT_FMS = 4,
} nav_altitude_source_t;

typedef enum {
    NAV_MODE_AUTOPILOT = 1,
    NAV_MODE_VNAV = 2,
    NAV_MODE_ALT_HOLD = 4,
    NAV_MODE_APPROACH = 8,
    NAV_MODE_LNAV = 16,
    NAV_MODE_TCAS = 32,
} nav_modes_t;

typedef enum {
    MRAR_SOURCE_INVALID = 0,
    MRAR_SOURCE_INS = 1,
    MRAR_SOURCE_GNSS = 2,
    MRAR_SOURCE_DMEDME = 3,
    MRAR_SOURCE_VORDME = 4,
    MRAR_SOURCE_RESERVED = 5,
} mrar_source_t;

typedef enum {
    HAZARD_NIL = 0,
    HAZARD_LIGHT = 1,
    HAZARD_MODERATE = 2,
    HAZARD_SEVERE = 3,
} hazard_t;

// How the message decoder learned an address (receiver-owned).
typedef enum {
    ADDR_ADSB_ICAO = 0,      // DF17 / DF18 with an ICAO address
    ADDR_ADSB_OTHER = 1,     // DF18 with a non-ICAO (anonymous) address
    ADDR_MODE_S = 2,         // DF11 all-call, address in clear
    ADDR_MODE_S_PARITY = 3,  // address recovered from address/parity
    ADDR_MODE_A = 4,         // Mode A/C reply: no address
    ADDR_UNKNOWN = 5,
} addrtype_t;

// Unit of altitude_baro.
typedef enum {
    UNIT_FEET = 0,
    UNIT_METERS = 1,
} altitude_unit_t;

// An altitude in feet, whatever unit it came in: metres by the international
// foot (exactly 0.3048 m), to the nearest foot, halves away from zero.
inline int modesAltitudeFeet(int altitude, altitude_unit_t unit)
{
    if (unit != UNIT_METERS)
        return altitude;
    double feet = altitude / 0.3048;
    return (int)(feet < 0 ? feet - 0.5 : feet + 0.5);
}

// Kind of CPR position carried.
typedef enum {
    CPR_NONE = 0,
    CPR_AIRBORNE = 1,
    CPR_SURFACE = 2,
} cpr_type_t;

// Output formats of skyloom (receiver-owned).
typedef enum {
    OUTPUT_TEXT = 0,
    OUTPUT_RAW = 1,
    OUTPUT_RAW_TS = 2,
    OUTPUT_JSON = 3,
    OUTPUT_NONE = 4,  // nothing on standard output (the network outputs still run)
} output_format_t;

// ---------------------------------------------------------------------------
// Statistics

struct stats {
    uint32_t demod_preambles;
    uint32_t demod_rejected_bad;
    uint32_t demod_rejected_unknown_icao;
    uint32_t demod_accepted[3];
    uint32_t demod_modeac;
    double noise_power_sum;
    uint64_t noise_power_count;
    double signal_power_sum;
    uint64_t signal_power_count;
    double peak_signal_power;
    uint32_t strong_signal_count;

    // Counters filled by the receiver program, not by the demodulators.
    uint64_t buffers;          // buffers demodulated
    uint64_t samples;          // own samples demodulated
    uint64_t samples_dropped;  // samples reported lost by sources
    uint64_t messages_by_df[32];
    uint64_t positions_global;
    uint64_t positions_local;
    uint64_t positions_failed;
};

// ---------------------------------------------------------------------------
// Global receiver state

struct _Modes {
    double sample_rate;    // samples per second
    std::atomic_int exit;  // nonzero: shutting down
    int dc_filter;         // nonzero: converter removes DC offset
    char *dev_name;        // device selector, or null
    float gain;            // dB, or GAIN_CODE_MAX / GAIN_CODE_AGC (sdr.h)
    int freq;              // centre frequency, Hz
    sdr_type_t sdr_type;   // selected source
    int nfix_crc;          // bit errors the decoder may correct
    int fix_df;            // accept DF values reachable by correctable errors
    int enable_df24;       // accept DF 24..31 as long messages
    int interactive;       // interactive display mode
    struct stats stats_current;
    float adaptive_range_target;  // dB, 0 = not set

    // Settings of the receiver program.
    int mode_ac;  // run the Mode A/C demodulator
    output_format_t output_format;
    int show_stats;
    double user_lat;  // receiver position, degrees
    double user_lon;
    int user_pos_valid;
};

extern struct _Modes Modes;

// ---------------------------------------------------------------------------
// Decoded-message record

struct nav_state_t_ {
    unsigned heading_valid : 1;
    unsigned fms_altitude_valid : 1;
    unsigned mcp_altitude_valid : 1;
    unsigned qnh_valid : 1;
    unsigned modes_valid : 1;

    float heading;  // degrees
    heading_type_t heading_type;
    int fms_altitude;  // feet
    int mcp_altitude;  // feet
    float qnh;         // millibars
    nav_altitude_source_t altitude_source;
    nav_modes_t modes;
};

// Message types (modesMessage.msgtype): a Mode S reply's downlink format, 0
// to 31, or one of the types for the replies that have none.
enum message_type_t : int {
    MSGTYPE_DF_COUNT = 32,  // downlink formats are 0 .. MSGTYPE_DF_COUNT-1
    MSGTYPE_MODEAC = 32,    // a Mode A/C reply (16-bit code, no address)
};

struct modesMessage {
    unsigned char msg[MODES_LONG_MSG_BYTES];       // message bytes after correction
    unsigned char verbatim[MODES_LONG_MSG_BYTES];  // bytes as received
    int msgbits;                                   // 56 or 112
    int msgtype;                                   // downlink format, or MSGTYPE_MODEAC
    int correctedbits;                             // bits corrected (0..2)
    uint32_t crc;                                  // residual parity after correction
    uint32_t addr;                                 // 24-bit address (0x1000000 | x for non-ICAO)
    addrtype_t addrtype;
    uint64_t timestampMsg;     // 12 MHz ticks
    uint64_t sysTimestampMsg;  // ms
    double signalLevel;        // mean power, fraction of full scale^2
    int score;
    int reliable;  // address proven by the message itself

    // Mode S fields, raw
    unsigned int AA;       // address announced (DF11/17/18)
    unsigned int AC;       // 13-bit altitude code
    unsigned int CA;       // capability (DF11/17)
    unsigned int CC;       // cross-link capability
    unsigned int CF;       // control field (DF18)
    unsigned int DR;       // downlink request
    unsigned int FS;       // flight status
    unsigned int ID;       // 13-bit identity code
    unsigned int IID;      // interrogator identifier (DF11 parity residue)
    unsigned int KE;       // control, ELM
    unsigned int ND;       // number of D-segment
    unsigned int RI;       // reply information
    unsigned int SL;       // sensitivity level
    unsigned int UM;       // utility message
    unsigned int VS;       // vertical status
    unsigned char ME[7];   // extended squitter message
    unsigned char MB[7];   // Comm-B message
    unsigned char MD[10];  // Comm-D message
    unsigned char MV[7];   // ACAS message

    // First validity flag group
    unsigned altitude_baro_valid : 1;
    unsigned altitude_geom_valid : 1;
    unsigned track_valid : 1;
    unsigned track_rate_valid : 1;
    unsigned heading_valid : 1;
    unsigned roll_valid : 1;
    unsigned gs_valid : 1;
    unsigned ias_valid : 1;
    unsigned tas_valid : 1;
    unsigned mach_valid : 1;
    unsigned baro_rate_valid : 1;
    unsigned geom_rate_valid : 1;
    unsigned squawk_valid : 1;
    unsigned callsign_valid : 1;
    unsigned category_valid : 1;
    unsigned spi_valid : 1;
    unsigned alert_valid : 1;
    unsigned airground_valid : 1;
    unsigned cpr_valid : 1;

    // Second validity flag group
    unsigned position_valid : 1;  // decoded_lat/lon hold a position from this message
    unsigned emergency_valid : 1;
    unsigned modeac_valid : 1;  // squawk/altitude came from a Mode A/C reply
    unsigned modeac_altitude_valid : 1;
    unsigned modeac_matched : 1;  // Mode A/C reply matched to the Mode S aircraft in addr

    commb_format_t commb_format;
    float heading;  // degrees, with heading_type
    heading_type_t heading_type;
    float track_rate;  // degrees per second
    float roll;        // degrees
    struct {
        float v0;
        float v2;
        float selected;
    } gs;              // ground speed, knots
    unsigned int ias;  // knots
    unsigned int tas;  // knots
    double mach;
    int baro_rate;  // ft/min
    int geom_rate;  // ft/min
    char callsign[9];
    struct nav_state_t_ nav;

    // Third validity flag group
    unsigned mrar_source_valid : 1;
    unsigned wind_valid : 1;
    unsigned temperature_valid : 1;
    unsigned pressure_valid : 1;
    unsigned turbulence_valid : 1;
    unsigned humidity_valid : 1;

    mrar_source_t mrar_source;
    float wind_speed;   // knots
    float wind_dir;     // degrees
    float temperature;  // degrees Celsius
    float pressure;     // hPa
    hazard_t turbulence;
    float humidity;  // percent

    // Decoded content (filled by the receiver's message decoder)
    int altitude_baro;  // feet (or metres, see altitude_baro_unit)
    altitude_unit_t altitude_baro_unit;
    int altitude_geom;      // feet
    float track;            // degrees, ground track from ADS-B velocity
    unsigned int squawk;    // identity, four octal digits packed as hex (0x7700)
    unsigned int category;  // emitter category (0xA0..0xDF)
    unsigned int spi;       // special position indicator
    unsigned int alert;
    unsigned int airground;  // 0 unknown, 1 airborne, 2 ground
    unsigned int emergency;
    unsigned int metype;  // ADS-B ME type code
    unsigned int mesub;   // ADS-B ME subtype
    cpr_type_t cpr_type;
    unsigned int cpr_odd;
    unsigned int cpr_lat;  // 17-bit raw
    unsigned int cpr_lon;  // 17-bit raw
    unsigned int cpr_nucp;
    double decoded_lat;  // degrees, with position_valid
    double decoded_lon;
    unsigned int modeac;  // 16-bit Mode A/C code
};
