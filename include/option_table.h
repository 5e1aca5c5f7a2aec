// Options as data. A program or a source describes its command-line options
// in one constant table of records (name, whether it takes a value, help
// line, how the value is parsed, its range, where it goes); the help text,
// the parsing of argv, the "needs a value" check, the range checks and the
// applying of one (name, value) pair from elsewhere (a configuration file)
// all come from that table.
//
// Numbers are read by one strict parser: the whole text must be a decimal
// number (no leading blanks, no trailing characters), finite (no nan or inf),
// representable (no overflow) and inside the option's range.
#pragma once

#include <cstddef>

// How an option's value is read and where it is stored (`target`).
enum option_kind : unsigned char {
    OPTION_SET_BOOL,  // no value: *(bool *)target = true
    OPTION_SET_INT,   // no value: *(int *)target = (int)lo
    OPTION_INT,       // integer in [lo, hi] into *(int *)target
    OPTION_UNSIGNED,  // integer in [lo, hi] into *(unsigned *)target
    OPTION_SIZE,      // integer in [lo, hi] into *(size_t *)target
    OPTION_DOUBLE,    // finite number in [lo, hi] into *(double *)target
    OPTION_FLOAT,     // finite number in [lo, hi] into *(float *)target
    OPTION_STRING,    // an owned copy into *(char **)target (the old one freed)
    OPTION_CUSTOM,    // `parse` reads the value (or none) and stores it
    OPTION_HELP,      // a help line only: the option is handled elsewhere
};

// A refusal: the whole line to show the user, without the trailing newline
// (it names the program or source, the option, the value and what is allowed).
struct option_error {
    char text[384];
};

struct option_def;

// A custom parser: reads value (null for an option without a value), stores
// the result and returns true, or fills *err and returns false. owner is the
// table's owner, for the message.
typedef bool (*option_parse_fn)(const char *owner, const struct option_def *opt, const char *value,
                                struct option_error *err);

struct option_def {
    const char *name;  // "--gain"
    bool takes_value;  // a value follows the name on the command line
    const char *arg;   // the value as the help shows it ("<db>"), or null
    const char *help;  // description; a '\n' continues on a line indented to the column
    enum option_kind kind;
    double lo, hi;          // numeric range (OPTION_SET_INT: the value stored)
    void *target;           // where the value goes (see option_kind)
    const char *invalid;    // why a value is refused, as the message says it ("must be 0, 1 or 2")
    option_parse_fn parse;  // OPTION_CUSTOM
};

struct option_table {
    const char *owner;    // "skyloom", "rtlsdr", ...: starts the refusal messages
    const char *heading;  // help heading line (without newline), or null
    int column;           // help: where the descriptions start
    const struct option_def *options;
    size_t count;
};

// A table over a whole array of entries.
template <size_t N>
constexpr struct option_table option_table_of(const char *owner, const char *heading, int column,
                                              const struct option_def (&options)[N])
{
    return {owner, heading, column, options, N};
}

// ---------------------------------------------------------------------------
// Strict number parsing (also for values that are not options of a table).

enum parse_status {
    PARSE_OK = 0,
    PARSE_NOT_A_NUMBER,  // empty, garbage, trailing characters, nan, inf, hex
    PARSE_OUT_OF_RANGE,  // a number, but outside [lo, hi] or not representable
};

// The whole text as a decimal integer in [lo, hi]. *out is written only on PARSE_OK.
enum parse_status parse_long_strict(const char *text, long long lo, long long hi, long long *out);
// The whole text as a finite decimal number in [lo, hi]. *out is written only on PARSE_OK.
enum parse_status parse_double_strict(const char *text, double lo, double hi, double *out);

// ---------------------------------------------------------------------------
// Tables.

// The entry of table whose name is `name` ("--gain"; the leading "--" may be
// left out, as a configuration file does), or null.
const struct option_def *option_find(const struct option_table *table, const char *name);

// Applies one option of table with its value (null when none was given).
// For an option without a value, value may be null or one of true/yes/on/1
// (applied) or false/no/off/0 (nothing done). Returns false with *err filled
// when the value is missing, refused or out of range; also for OPTION_HELP
// entries and names the table does not have. Never prints.
bool option_apply(const struct option_table *table, const char *name, const char *value, struct option_error *err);

// The source-contract HandleOption over a table: offered argv[*jptr]; true
// (with *jptr advanced past a value) when the argument is the table's option
// and its value was accepted; false, with *jptr unchanged, for an unknown
// argument, a missing value, or a refused value (the refusal is printed on
// standard error).
bool option_handle_argv(const struct option_table *table, int argc, char **argv, int *jptr);

// Prints the table's help on standard output: the heading and an empty line
// (when there is a heading), one line per entry, and a closing empty line.
void option_print_help(const struct option_table *table);

// The message "<owner>: invalid value '<value>' for <name>: <why>" into
// *err, where why is opt->invalid or, when that is null, the range
// ("must be a whole number from 0 to 2"). Returns false, so that a parser
// can `return option_refuse(...)`.
bool option_refuse(const char *owner, const struct option_def *opt, const char *value, struct option_error *err);

// For custom parsers: value read strictly within [opt->lo, opt->hi], or
// false with the option_refuse message in *err.
bool option_read_long(const char *owner, const struct option_def *opt, const char *value, long long *out,
                      struct option_error *err);
bool option_read_double(const char *owner, const struct option_def *opt, const char *value, double *out,
                        struct option_error *err);
