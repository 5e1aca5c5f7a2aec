// skyloom's own options as one table, and the reading of the command line.
#include "options.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "demod.h"
#include "kiln.h"
#include "sdr.h"
#include "output.h"
#include "skyloom.h"
#include "sources.h"

#if SKYLOOM_HAVE_IFILE
#include "../../sources/sdr_ifile.h"
#endif

// Turns the command line into settings in two passes. select_source scans the arguments only for
// the choice of input and stores it in app_opts.source and Modes.sdr_type. parse_options then
// applies every argument in order, trying skyloom's own table first and the chosen source's
// handleOption second, and ends in check_options, which tests settings that depend on each other.
// Values go straight into the globals Modes, app_opts and netConfig and the demodulator pointers
// below. The steps return -1 to go on or an exit status to end with, and select_source has to come
// first because parse_options uses the source without a null test.
struct app_options app_opts = {nullptr, false, 5.0, -1, nullptr, false, false, demodulate2400ACFine, 0};

// --demod: the Mode S demodulator (soft by default) and its carried skip.
void (*app_demodulate)(struct mag_buf *) = demodulate2400Soft;
// Belongs to the same demodulator as app_demodulate: main hands this pointer, the setter below and
// the demodulator to parallelStart as one set, so they must be changed together.
unsigned (*app_demod_carry)(void) = demodulate2400SoftCarry;
void (*app_demod_set_carry)(unsigned) = demodulate2400SoftSetCarry;

namespace {

// Differs from the 0 and 1 that main uses for success and runtime failure. Being non-negative, it
// also makes main return at once.
constexpr int EXIT_USAGE = 2;

const char *const owner = "skyloom";

// Only checks the name and stores nothing, because select_source does the choosing. That is why it
// does no harm that parse_options applies the same argument a second time.
bool parse_device_type(const char *, const struct option_def *, const char *value, struct option_error *err)
{
    const struct source_ops *s = sourceByName(value);
    if (!s) {
        // The names are written out here and again in the help text of --device-type, so a new
        // source has to be added in both places.
        snprintf(err->text, sizeof err->text,
                 "skyloom: unknown device type '%s' (known: ifile, rtlsdr, bladerf, hackrf, limesdr, soapy, none)",
                 value);
        return false;
    }
    return true;
}

// --gain: dB, or 'max' (the device's highest gain) or 'agc' (the tuner's
// own gain control).
bool parse_gain(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    if (value && !strcmp(value, "auto")) {
        // The loop starts from the highest fixed gain.
        Modes.gain = GAIN_CODE_MAX;
        // The same flag as --adaptive-gain sets, but that option leaves Modes.gain alone, so its
        // loop starts from whatever --gain gave.
        app_opts.adaptive_gain = true;
        return true;
    }
    if (value && !strcasecmp(value, "max")) {
        Modes.gain = GAIN_CODE_MAX;
        return true;
    }
    if (value && !strcasecmp(value, "agc")) {
        Modes.gain = GAIN_CODE_AGC;
        return true;
    }
    double d = 0;
    // The value is read into a local first, so a refused number leaves Modes.gain as it was.
    if (!option_read_double(who, opt, value, &d, err))
        return false;
    Modes.gain = (float)d;
    return true;
}

bool parse_freq(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    double d = 0;
    if (!option_read_double(who, opt, value, &d, err))
        return false;
    // Rounds to the nearest hertz instead of cutting the fraction off: 1089999999.7 becomes
    // 1090000000, not 1089999999. The table row's upper limit is INT_MAX, the largest value this
    // conversion can hold.
    Modes.freq = (int)std::lround(d);
    return true;
}

// --lat and --lon: each sets its half of the receiver position.
bool parse_position(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    double d = 0;
    if (!option_read_double(who, opt, value, &d, err))
        return false;
    // Both options share this parser, so the name in the table row tells which coordinate is
    // meant.
    bool lat = !strcmp(opt->name, "--lat");
    (lat ? Modes.user_lat : Modes.user_lon) = d;
    // Bit 0 stands for the latitude and bit 1 for the longitude. Giving --lat twice still leaves
    // 1, while --lat with --lon gives 3, the only non-zero value check_options accepts.
    Modes.user_pos_valid |= lat ? 1 : 2;
    return true;
}

bool parse_output(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    if (!outputParseFormat(value, &Modes.output_format))
        return option_refuse(who, opt, value, err);
    return true;
}

bool parse_kernel(const char *, const struct option_def *, const char *value, struct option_error *err)
{
    if (kiln_force_spec(value))
        return true;
    // An empty text makes print_error leave out the message line and print only the usage hint, so
    // the reason does not appear twice.
    err->text[0] = 0;  // kiln has said why
    return false;
}

// --demod: the Mode S demodulators by name.
bool parse_demod(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    // Each row ties a demodulator to its own carry functions, so a name can't select a mixture of
    // the two.
    static const struct {
        const char *name;
        void (*fn)(struct mag_buf *);
        unsigned (*carry)(void);
        void (*set_carry)(unsigned);
    } demodulators[] = {{"soft", demodulate2400Soft, demodulate2400SoftCarry, demodulate2400SoftSetCarry},
                        {"standard", demodulate2400Checked, demodulate2400Carry, demodulate2400SetCarry}};
    for (const auto &d : demodulators)
        if (!strcmp(value, d.name)) {
            // The three pointers change only after a name has matched; an unknown name leaves the
            // earlier choice whole.
            app_demodulate = d.fn;
            app_demod_carry = d.carry;
            app_demod_set_carry = d.set_carry;
            return true;
        }
    return option_refuse(who, opt, value, err);
}

// --demod-ac: the Mode A/C detectors by name.
bool parse_demod_ac(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    // The choice also decides where detection runs: main passes the detector to the parallel
    // workers only when it is demodulate2400ACFine, and otherwise end_buffer calls it on the
    // merging thread.
    static const struct {
        const char *name;
        void (*demodulate)(struct mag_buf *mag);
    } detectors[] = {{"fine", demodulate2400ACFine}, {"standard", demodulate2400AC}};
    for (const auto &d : detectors) {
        if (!strcmp(value, d.name)) {
            app_opts.modeac_demodulate = d.demodulate;
            return true;
        }
    }
    return option_refuse(who, opt, value, err);
}

// --http-tiles: an http:// or https:// URL short enough for the page settings.
bool parse_tiles(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    if (strlen(value) >= 500 || (strncmp(value, "http://", 7) != 0 && strncmp(value, "https://", 8) != 0))
        return option_refuse(who, opt, value, err);
    // The option can come more than once, for instance from the configuration file and then the
    // command line. The earlier copy is released first; on the first use the pointer is null,
    // which free accepts.
    free(app_opts.http_tiles);
    app_opts.http_tiles = strdup(value);
    return true;
}

// --config: the file was read before the command line (service.cpp).
bool parse_config_path(const char *, const struct option_def *, const char *, struct option_error *)
{
    // Accepting the value lets parse_options step over the option and its file name instead of
    // reporting them as unknown.
    return true;
}

// The order is the order of --help.
const struct option_def skyloom_options[] = {
    {"--device-type", true, "<type>",
     "input: ifile, rtlsdr, bladerf, hackrf, limesdr, soapy, none\n(--ifile selects ifile by itself)", OPTION_CUSTOM, 0,
     0, nullptr, nullptr, parse_device_type},
    {"--device", true, "<name>", "select a device by index, serial or arguments", OPTION_STRING, 0, 0, &Modes.dev_name,
     nullptr, nullptr},
    {"--gain", true, "<db|auto>",
     "tuner gain in dB (default: maximum); auto: automatic gain\n'max' for the highest gain, 'agc' for the tuner's own "
     "gain control",
     OPTION_CUSTOM, -100, 200, nullptr, "must be 'auto', 'max', 'agc' or a number of dB from -100 to 200", parse_gain},
    {"--adaptive-gain", false, nullptr, "automatic gain, starting from --gain", OPTION_SET_BOOL, 0, 0,
     &app_opts.adaptive_gain, nullptr, nullptr},
    {"--adaptive-range-target", true, "<db>",
     "automatic gain: wanted range from the noise floor to full scale\n(default: the source's, else 30)", OPTION_FLOAT,
     5, 80, &Modes.adaptive_range_target, nullptr, nullptr},
    {"--freq", true, "<hz>", "centre frequency in Hz (default: 1090000000)", OPTION_CUSTOM, 1, INT_MAX, nullptr,
     "not a frequency in Hz", parse_freq},
    {"--dc-filter", false, nullptr, "remove the DC offset of the samples", OPTION_SET_INT, 1, 0, &Modes.dc_filter,
     nullptr, nullptr},
    {"--fix", false, nullptr, "correct single-bit errors (default)", OPTION_SET_INT, 1, 0, &Modes.nfix_crc, nullptr,
     nullptr},
    {"--no-fix", false, nullptr, "correct no bit errors", OPTION_SET_INT, 0, 0, &Modes.nfix_crc, nullptr, nullptr},
    {"--nfix-crc", true, "<n>", "correct up to n bit errors (0, 1 or 2)", OPTION_INT, 0, 2, &Modes.nfix_crc,
     "must be 0, 1 or 2", nullptr},
    {"--fix-df", false, nullptr, "accept DF values reachable by correctable errors", OPTION_SET_INT, 1, 0,
     &Modes.fix_df, nullptr, nullptr},
    {"--enable-df24", false, nullptr, "accept DF 24 to 31 as long messages", OPTION_SET_INT, 1, 0, &Modes.enable_df24,
     nullptr, nullptr},
    {"--modeac", false, nullptr, "also decode Mode A/C replies", OPTION_SET_INT, 1, 0, &Modes.mode_ac, nullptr,
     nullptr},
    {"--demod", true, "<name>",
     "Mode S demodulator: soft (default: soft bit decisions, repair of\nthe least reliable bits) or standard",
     OPTION_CUSTOM, 0, 0, nullptr, "demodulators are soft and standard", parse_demod},
    {"--demod-ac", true, "<detector>",
     "Mode A/C detector: fine (default: levels against the noise between\nreplies, codes checked for plausibility) "
     "or standard",
     OPTION_CUSTOM, 0, 0, nullptr, "detectors are fine and standard", parse_demod_ac},
    {"--threads", true, "<n>",
     "threads demodulating a recording (default: one per processor for\na file, 1 for a radio); the output is the "
     "same with any number",
     OPTION_UNSIGNED, 1, 256, &app_opts.threads, "must be 1 to 256", nullptr},
    {"--lat", true, "<degrees>", "receiver latitude (reference for local and surface positions)", OPTION_CUSTOM, -90,
     90, nullptr, "not a latitude in degrees (-90 to 90)", parse_position},
    {"--lon", true, "<degrees>", "receiver longitude", OPTION_CUSTOM, -180, 180, nullptr,
     "not a longitude in degrees (-180 to 180)", parse_position},
    {"--output", true, "<format>", "text (default), raw, raw-ts, json, or none (standard output stays silent)",
     OPTION_CUSTOM, 0, 0, nullptr, "formats are text, raw, raw-ts, json and none", parse_output},
    {"--net", false, nullptr, "serve the messages over TCP (Beast, raw, SBS ports below)\nand the live view over HTTP",
     OPTION_SET_BOOL, 0, 0, &netConfig.enabled, nullptr, nullptr},
    {"--net-bind-address", true, "<ip>",
     "address the network outputs listen on (default 127.0.0.1, this host only;\n0.0.0.0 or :: for every interface)",
     OPTION_STRING, 0, 0, &netConfig.bind_address, nullptr, nullptr},
    {"--http-port", true, "<port>", "port of the live view (default with --net: 8080; 0: any free port)", OPTION_INT, 0,
     65535, &app_opts.http_port, "not a port number (0 to 65535)", nullptr},
    {"--http-tiles", true, "<url>",
     "map tiles for the live view, as https://host/{z}/{x}/{y}.png\n(default: the page's own offline map)",
     OPTION_CUSTOM, 0, 0, nullptr, "not an http:// or https:// URL of fewer than 500 characters", parse_tiles},
    {"--net-beast-port", true, "<port>", "Beast binary output port (default 30005, 0 turns it off)", OPTION_UNSIGNED, 0,
     65535, &netConfig.port[NET_BEAST], "not a port number (0 to 65535)", nullptr},
    {"--net-raw-port", true, "<port>", "AVR raw output port (default 30002, 0 turns it off)", OPTION_UNSIGNED, 0, 65535,
     &netConfig.port[NET_RAW], "not a port number (0 to 65535)", nullptr},
    {"--net-sbs-port", true, "<port>", "SBS BaseStation output port (default 30003, 0 turns it off)", OPTION_UNSIGNED,
     0, 65535, &netConfig.port[NET_SBS], "not a port number (0 to 65535)", nullptr},
    {"--net-json-port", true, "<port>", "JSON lines output port (default off)", OPTION_UNSIGNED, 0, 65535,
     &netConfig.port[NET_JSON], "not a port number (0 to 65535)", nullptr},
    {"--net-client-buffer", true, "<n>",
     "bytes a network client may fall behind before it is\ndropped (default 4194304)", OPTION_SIZE, 4096, 1073741824,
     &netConfig.client_buffer, "must be 4096 to 1073741824 bytes", nullptr},
    {"--net-wait-clients", true, "<n>", "wait for n network clients to connect before reading the input",
     OPTION_UNSIGNED, 0, 4096, &netConfig.wait_clients, "must be 0 to 4096", nullptr},
    {"--stats", false, nullptr, "print statistics at the end", OPTION_SET_INT, 1, 0, &Modes.show_stats, nullptr,
     nullptr},
    {"--stop-timeout", true, "<s>",
     "on a stop signal, wait at most this long for a stalled\nreader of the output (default 5)", OPTION_DOUBLE, 0, 3600,
     &app_opts.stop_timeout, "not a time in seconds (0 to 3600)", nullptr},
    {"--quiet", false, nullptr, "no progress line while decoding a file on a terminal", OPTION_SET_BOOL, 0, 0,
     &app_opts.quiet, nullptr, nullptr},
    {"--list-kernels", false, nullptr, "list the magnitude kernels this processor can run", OPTION_SET_BOOL, 0, 0,
     &app_opts.list_kernels, nullptr, nullptr},
    {"--kernel", true, "<family=impl>", "force a kernel implementation for a family", OPTION_CUSTOM, 0, 0, nullptr,
     nullptr, parse_kernel},
    {"--config", true, "<file>", "read options from file first (name = value lines); the command line\noverrides them",
     OPTION_CUSTOM, 0, 0, nullptr, nullptr, parse_config_path},
    {"--help", false, nullptr, "show this help", OPTION_HELP, 0, 0, nullptr, nullptr, nullptr},
    {"--man-page", false, nullptr, "print this manual as a man page (roff)", OPTION_HELP, 0, 0, nullptr, nullptr,
     nullptr},
    {"--version", false, nullptr, "show the version", OPTION_HELP, 0, 0, nullptr, nullptr, nullptr},
};

// Parsing, single options and the help all read this one table. Many rows hold the address of a
// field in Modes, app_opts or netConfig, so applying such an option needs no parser of its own.
const struct option_table skyloom_table = option_table_of(owner, "      skyloom options", 25, skyloom_options);

// The option table of the file source, whatever source is selected: its
// --ifile and --iformat are known to need a value.
const struct option_table *ifile_table(void)
{
    // The result may be null, which needs_value takes as a table without the option.
    const struct source_ops *s = sourceByType(SDR_IFILE);
    return s ? s->options : nullptr;
}

// True only when the table has an option spelled exactly like arg that takes a value. The name is
// compared again after the lookup, so a match by any looser form does not count.
bool needs_value(const struct option_table *table, const char *arg)
{
    const struct option_def *opt = table ? option_find(table, arg) : nullptr;
    return opt && opt->takes_value && !strcmp(opt->name, arg);
}

// An empty text means the reason has already been printed, as parse_kernel arranges; the hint
// follows in either case.
void print_error(const struct option_error &err)
{
    if (err.text[0])
        fprintf(stderr, "%s\n", err.text);
    usage_hint();
}

}  // namespace

// The table has internal linkage, so code in other files reaches it through this function.
const struct option_table *skyloomOptionTable(void)
{
    return &skyloom_table;
}

void usage_hint(void)
{
    // Goes to stderr because standard output carries the decoded messages.
    fprintf(stderr, "Try 'skyloom --help' for the list of options.\n");
}

// main calls this before a source is selected, so the help covers the options of every available
// source and not just those of one. The sources' initConfig must have run by then for their
// defaults to show.
void show_help(void)
{
    printf("Usage: skyloom [options]\n"
           "Decodes Mode S and Mode A/C replies from an SDR or a recording.\n"
           "\n");
    option_print_help(&skyloom_table);
    unsigned count = 0;
    const struct source_ops *table = sourceTable(&count);
    for (unsigned i = 0; i < count; ++i)
        if (table[i].available)
            table[i].showHelp();
}

// Applies one name and value pair with the same precedence as parse_options: skyloom's table
// first, then the selected source's. It prints no message itself but leaves the text in err. Until
// app_opts.source is set, a source's own option counts as unknown.
bool apply_option(const char *name, const char *value, struct option_error *err)
{
    if (option_find(&skyloom_table, name))
        return option_apply(&skyloom_table, name, value, err);
    const struct source_ops *s = app_opts.source;
    if (s && s->options && option_find(s->options, name))
        return option_apply(s->options, name, value, err);
    snprintf(err->text, sizeof err->text, "skyloom: unknown option '%s'", name ? name : "");
    return false;
}

// Chooses the input without applying the other options. The last --device-type wins, then --ifile,
// then the first available radio in the preference list. With "--ifile x --device-type rtlsdr" the
// radio is chosen, whichever option comes first.
int select_source(int argc, char **argv)
{
    // --list-kernels reads no samples: the source (if any) only takes its
    // options, and none is needed.
    bool list_only = false;
    for (int j = 1; j < argc; ++j)
        if (!strcmp(argv[j], "--list-kernels"))
            list_only = true;
    const struct source_ops *chosen = nullptr;
    bool saw_ifile = false;
    for (int j = 1; j < argc; ++j) {
        // A --device-type at the very end has no value to read and is passed over here. If a
        // source is still found, parse_options goes on to report the missing value.
        if (!strcmp(argv[j], "--device-type") && j + 1 < argc) {
            struct option_error err;
            // Going through the table gives an unknown name its usual error message, and
            // guarantees that the lookup below finds a source.
            if (!option_apply(&skyloom_table, argv[j], argv[j + 1], &err)) {
                print_error(err);
                return EXIT_USAGE;
            }
            chosen = sourceByName(argv[j + 1]);
            // Steps over the value so that it is not examined as an option itself.
            ++j;
        } else if (!strcmp(argv[j], "--ifile")) {
            // Only the presence matters in this pass; the source's handleOption gets the path
            // later, in parse_options.
            saw_ifile = true;
        }
    }
    if (!chosen && saw_ifile)
        chosen = sourceByType(SDR_IFILE);
    // Listing the kernels must also work in a build that lacks the requested device, so an absent
    // or unavailable source is replaced by the one that reads nothing. An available one stays, so
    // that its options are still understood.
    if (list_only && (!chosen || !chosen->available))
        chosen = sourceByType(SDR_NONE);
    if (!chosen) {
        // Tried in this order when the user named no input. The test is whether the build supports
        // the source, so the choice does not show that such a device is connected.
        static const sdr_type_t preference[] = {SDR_RTLSDR, SDR_SOAPYSDR, SDR_HACKRF, SDR_BLADERF, SDR_LIMESDR};
        for (sdr_type_t t : preference) {
            const struct source_ops *s = sourceByType(t);
            if (s && s->available) {
                chosen = s;
                break;
            }
        }
    }
    if (!chosen) {
        fprintf(stderr, "skyloom: no input given: use --ifile <path> or --device-type <type>\n");
        usage_hint();
        return EXIT_USAGE;
    }
    // Reached by a source the user asked for by name or through --ifile, since the preference loop
    // takes only available ones.
    if (!chosen->available) {
        fprintf(stderr, "skyloom: device type '%s' is not supported by this build\n", chosen->name);
        return EXIT_USAGE;
    }
    // Both are set together, after the last check that can fail, because main uses the source's
    // functions as well as its type. A refused command line leaves them untouched.
    app_opts.source = chosen;
    Modes.sdr_type = chosen->type;
    return -1;
}

// Needs a source selected beforehand. Arguments are applied from left to right, so a later option
// overrides an earlier one that writes the same field.
int parse_options(int argc, char **argv)
{
    const struct source_ops *source = app_opts.source;
    for (int j = 1; j < argc; ++j) {
        const char *arg = argv[j];
        bool more = j + 1 < argc;
        const struct option_def *opt = option_find(&skyloom_table, arg);
        // Takes the argument only when it is spelled exactly and its value, if it needs one, is
        // there. An option missing its value at the end of the line falls through to the error
        // messages below. The help kinds are excluded because main answers them before it gets
        // here.
        if (opt && opt->kind != OPTION_HELP && !strcmp(opt->name, arg) && (more || !opt->takes_value)) {
            struct option_error err;
            if (!option_apply(&skyloom_table, arg, opt->takes_value ? argv[j + 1] : nullptr, &err)) {
                print_error(err);
                return EXIT_USAGE;
            }
            // With "--gain 40 --fix" this moves to 40, and the loop's own increment then reaches
            // --fix.
            if (opt->takes_value)
                ++j;
            continue;
        }
        // The source advances a copy, so j still points at the offending argument when it refuses.
        // On success k must rest on the last argument used, because the loop adds one more.
        int k = j;
        if (!source->handleOption(argc, argv, &k)) {
            // A false result can mean an option the source doesn't know or a value it rejected.
            // Finding the option in the source's table, complete with its value, tells the second
            // case, where another message would only repeat the source's own.
            const struct option_def *own = source->options ? option_find(source->options, arg) : nullptr;
            if (own && own->kind != OPTION_HELP && !strcmp(own->name, arg) && (more || !own->takes_value)) {
                // The source refused the value and said why.
                usage_hint();
                return EXIT_USAGE;
            }
            // Only the last argument can lack a value. The file source's table is consulted
            // whatever the device type, so "--device-type rtlsdr --ifile" is told that a value is
            // missing instead of that the option is unknown.
            if (!more && (needs_value(&skyloom_table, arg) || needs_value(source->options, arg) ||
                          needs_value(ifile_table(), arg)))
                fprintf(stderr, "skyloom: option '%s' needs a value\n", arg);
            else
                fprintf(stderr, "skyloom: unknown or invalid option '%s'%s%s\n", arg,
                        source->type == SDR_NONE ? "" : " for device type ",
                        source->type == SDR_NONE ? "" : source->name);
            usage_hint();
            return EXIT_USAGE;
        }
        j = k;
    }
    return check_options();
}

// Tests what no single option can decide alone, so it has to run after the last one has been
// applied. Without a selected source it skips the checks that depend on the device.
int check_options(void)
{
    // A receiver position needs both coordinates.
    if (Modes.user_pos_valid && Modes.user_pos_valid != 3) {
        fprintf(stderr, "skyloom: --lat and --lon must be given together\n");
        usage_hint();
        return EXIT_USAGE;
    }
    // Turns the bit mask into a plain flag, 3 becoming 1. A second call would read that 1 as a
    // latitude without a longitude and refuse it, so this runs once per start.
    Modes.user_pos_valid = Modes.user_pos_valid ? 1 : 0;
    sdr_type_t type = app_opts.source ? app_opts.source->type : SDR_NONE;
#if SKYLOOM_HAVE_IFILE
    // A list of kernels needs no recording, so the missing path is an error only when samples are
    // to be read.
    if (type == SDR_IFILE && !app_opts.list_kernels && !ifileHasInput()) {
        fprintf(stderr, "SDR type 'ifile' requires an --ifile argument\n");
        usage_hint();
        return EXIT_USAGE;
    }
#endif
    // Device settings that a source takes no part of: say so rather than
    // seem to apply them.
    const char *ignored_by = type == SDR_IFILE    ? "a recording"
                             : type == SDR_HACKRF ? "the HackRF source (1090 MHz, --lna-gain and --vga-gain)"
                                                  : nullptr;
    // The settings are compared with fixed values, not with what was typed: "--freq 1090000000" or
    // "--gain max" passes silently, while "--gain 40" brings the notice. It is only a notice, and
    // the program goes on.
    if (ignored_by && !app_opts.list_kernels &&
        (Modes.gain != GAIN_CODE_MAX || Modes.freq != 1090000000 || Modes.dev_name))
        fprintf(stderr, "skyloom: --gain, --freq and --device do not apply to %s; ignored\n", ignored_by);
    return -1;
}
