// skyloom's own command-line options, as one table (see option_table.h in
// include/ for the table format), and the reading of the command line into
// Modes and the selected source.
#pragma once

#include "option_table.h"

struct source_ops;

// What the options decide beyond Modes.
struct app_options {
    const struct source_ops *source;  // the source to run (set by select_source)
    bool list_kernels;                // --list-kernels
    double stop_timeout;              // --stop-timeout: seconds a stop waits for a stalled output
    int http_port;                    // --http-port; -1: not given (8080 with --net)
    char *http_tiles;                 // --http-tiles: the page's map tile URL, or null
    bool adaptive_gain;               // --gain auto or --adaptive-gain
    bool quiet;                       // --quiet: no progress line
    // --demod-ac: the Mode A/C detector run with --modeac
    void (*modeac_demodulate)(struct mag_buf *mag);
    unsigned threads;  // --threads; 0: not given
};
extern struct app_options app_opts;

// The Mode S demodulator chosen with --demod.
extern void (*app_demodulate)(struct mag_buf *);
// Its carried skip (demod.h), for the parallel decode.
extern unsigned (*app_demod_carry)(void);
extern void (*app_demod_set_carry)(unsigned);

// skyloom's option table: the order is the order of --help.
const struct option_table *skyloomOptionTable(void);

// Applies one option by name ("--gain" or "gain") and value (null when none):
// skyloom's own options first, then the selected source's. Returns false
// with the message in *err (an empty text when the refusal was already
// printed on standard error, as the kernel choice does). Needs
// select_source (or app_opts.source) for the source's options; a
// device-type given here is only checked, the source stays the selected one.
bool apply_option(const char *name, const char *value, struct option_error *err);

// Prints skyloom's options, then every built-in source's.
void show_help(void);

// Picks the source before its options are read: the last --device-type,
// else ifile when --ifile is given, else the first device built in; with
// --list-kernels the null source. Returns an exit status, or -1 to go on.
int select_source(int argc, char **argv);

// Reads the whole command line into Modes and the selected source. Returns
// an exit status (2 for a usage error, after the message), or -1 to go on.
int parse_options(int argc, char **argv);

// The checks over the options as a whole, once all are applied (parse_options
// ends with them; a configuration reader calls them after its own): both
// coordinates or none, an input for the file source. Returns an exit status
// (2, after the message) or -1 to go on.
int check_options(void);

// "Try 'skyloom --help' ..." on standard error.
void usage_hint(void);
