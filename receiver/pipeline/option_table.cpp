// Options as data: the strict number parser and the table operations.
#include "option_table.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// strtol/strtod skip leading blanks and strtod reads hex, inf and nan: only
// an optional sign, then a decimal digit or point, may start a number here.
bool starts_like_decimal(const char *text)
{
    // p steps over the sign and point so that the checks see the first digit: "+.5" stops at 5,
    // while "-", "." and "" stop at the terminator and are refused.
    const char *p = text;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p == '.')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    // "0x..." is hex to strtod.
    return !(p[0] == '0' && (p[1] == 'x' || p[1] == 'X'));
}

bool is_integer_kind(enum option_kind kind)
{
    return kind == OPTION_INT || kind == OPTION_UNSIGNED || kind == OPTION_SIZE;
}

// The list must end with a null pointer; case is ignored.
bool word_in(const char *value, const char *const *words)
{
    for (; *words; ++words)
        if (!strcasecmp(value, *words))
            return true;
    return false;
}

// fmt must hold three %s, filled in the order owner, value, name; callers with less to say end it
// with a %s that receives "".
void fill(struct option_error *err, const char *fmt, const char *owner, const char *value, const char *name)
{
    snprintf(err->text, sizeof err->text, fmt, owner, value, name);
}

}  // namespace

// Both bounds are inclusive, and *out is written only on PARSE_OK. Base 10 makes "010" ten, not
// eight.
enum parse_status parse_long_strict(const char *text, long long lo, long long hi, long long *out)
{
    if (!text || !starts_like_decimal(text))
        return PARSE_NOT_A_NUMBER;
    char *end = nullptr;
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // Catches "12k" and "1.5", and also ".5", where strtoll reads nothing and leaves end at the
    // start.
    if (*end)
        return PARSE_NOT_A_NUMBER;
    // An overflow returns LLONG_MIN or LLONG_MAX, which a full-width range would let through
    // without the errno test.
    if (errno == ERANGE || v < lo || v > hi)
        return PARSE_OUT_OF_RANGE;
    *out = v;
    return PARSE_OK;
}

enum parse_status parse_double_strict(const char *text, double lo, double hi, double *out)
{
    if (!text || !starts_like_decimal(text))
        return PARSE_NOT_A_NUMBER;
    char *end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (*end)
        return PARSE_NOT_A_NUMBER;
    // ERANGE: overflow (±HUGE_VAL) or a value too small to represent.
    if (errno == ERANGE || !std::isfinite(v) || !(v >= lo && v <= hi))
        return PARSE_OUT_OF_RANGE;
    *out = v;
    return PARSE_OK;
}

// The first match wins, and the result points into the table.
const struct option_def *option_find(const struct option_table *table, const char *name)
{
    if (!name)
        return nullptr;
    // A name without dashes also finds the dashed option, so "gain" matches "--gain"; a name given
    // with dashes must match exactly.
    bool bare = strncmp(name, "--", 2) != 0;
    for (size_t i = 0; i < table->count; ++i) {
        const struct option_def *opt = &table->options[i];
        if (!strcmp(opt->name, name) || (bare && !strncmp(opt->name, "--", 2) && !strcmp(opt->name + 2, name)))
            return opt;
    }
    return nullptr;
}

// Returns false in both cases, so a reader can refuse and return in one statement.
bool option_refuse(const char *owner, const struct option_def *opt, const char *value, struct option_error *err)
{
    if (opt->invalid) {
        snprintf(err->text, sizeof err->text, "%s: invalid value '%s' for %s: %s", owner, value ? value : "", opt->name,
                 opt->invalid);
    } else {
        // %.15g keeps large bounds readable: 1090000000 prints in full, where plain %g would give
        // 1.09e+09.
        snprintf(err->text, sizeof err->text, "%s: invalid value '%s' for %s: must be a %s from %.15g to %.15g", owner,
                 value ? value : "", opt->name, is_integer_kind(opt->kind) ? "whole number" : "number", opt->lo,
                 opt->hi);
    }
    return false;
}

bool option_read_long(const char *owner, const struct option_def *opt, const char *value, long long *out,
                      struct option_error *err)
{
    // The range is held as doubles; every bound used fits a long long exactly.
    long long lo = opt->lo <= (double)LLONG_MIN ? LLONG_MIN : (long long)opt->lo;
    // (double)LLONG_MAX rounds up to 2^63, which no long long holds, so a bound that high is
    // replaced by LLONG_MAX instead of being cast.
    long long hi = opt->hi >= (double)LLONG_MAX ? LLONG_MAX : (long long)opt->hi;
    if (parse_long_strict(value, lo, hi, out) != PARSE_OK)
        return option_refuse(owner, opt, value, err);
    return true;
}

bool option_read_double(const char *owner, const struct option_def *opt, const char *value, double *out,
                        struct option_error *err)
{
    if (parse_double_strict(value, opt->lo, opt->hi, out) != PARSE_OK)
        return option_refuse(owner, opt, value, err);
    return true;
}

// Checks the name, then whether a value belongs, then the number, and stores last, so a refusal
// before the switch leaves the target unchanged.
bool option_apply(const struct option_table *table, const char *name, const char *value, struct option_error *err)
{
    const struct option_def *opt = option_find(table, name);
    if (!opt || opt->kind == OPTION_HELP) {
        fill(err, "%s: unknown option '%s'%s", table->owner, name ? name : "", "");
        return false;
    }
    if (opt->takes_value && !value) {
        fill(err, "%s: option '%s' needs a value%s", table->owner, opt->name, "");
        return false;
    }
    if (!opt->takes_value && value) {
        static const char *const yes[] = {"true", "yes", "on", "1", nullptr};
        static const char *const no[] = {"false", "no", "off", "0", nullptr};
        // A negative word is accepted and leaves the target as it was.
        if (word_in(value, no))
            return true;
        if (!word_in(value, yes)) {
            fill(err, "%s: option '%s' takes no value, not '%s'", table->owner, opt->name, value);
            return false;
        }
        // From here a flag given "yes" looks the same as one given no value.
        value = nullptr;
    }
    const char *owner = table->owner;
    // Numbers are read once, then stored by the target's type.
    long long l = 0;
    double d = 0;
    if (is_integer_kind(opt->kind) && !option_read_long(owner, opt, value, &l, err))
        return false;
    if ((opt->kind == OPTION_DOUBLE || opt->kind == OPTION_FLOAT) && !option_read_double(owner, opt, value, &d, err))
        return false;
    switch (opt->kind) {
    case OPTION_SET_BOOL:
        *static_cast<bool *>(opt->target) = true;
        return true;
    // The flag has no value to read; lo holds the constant to store, so lo = 2 writes 2.
    case OPTION_SET_INT:
        *static_cast<int *>(opt->target) = (int)opt->lo;
        return true;
    case OPTION_INT:
        *static_cast<int *>(opt->target) = (int)l;
        return true;
    case OPTION_UNSIGNED:
        *static_cast<unsigned *>(opt->target) = (unsigned)l;
        return true;
    case OPTION_SIZE:
        *static_cast<size_t *>(opt->target) = (size_t)l;
        return true;
    case OPTION_DOUBLE:
        *static_cast<double *>(opt->target) = d;
        return true;
    case OPTION_FLOAT:
        *static_cast<float *>(opt->target) = (float)d;
        return true;
    case OPTION_STRING: {
        // Copying before the free keeps the old string when memory runs out. The slot must hold
        // null or a malloc'ed string, as it is freed here.
        char *copy = strdup(value);
        if (!copy) {
            fill(err, "%s: out of memory storing %s%s", owner, opt->name, "");
            return false;
        }
        char **slot = static_cast<char **>(opt->target);
        free(*slot);
        *slot = copy;
        return true;
    }
    // The parser does its own storing and must fill err when it returns false, because
    // option_handle_argv prints that text.
    case OPTION_CUSTOM:
        return opt->parse(owner, opt, value, err);
    case OPTION_HELP:
        break;
    }
    return false;
}

// On success *jptr is left on the last argument used: an option at 3 with its value at 4 leaves 4,
// and the caller steps on. False covers both an unmatched name and a refused value.
bool option_handle_argv(const struct option_table *table, int argc, char **argv, int *jptr)
{
    int j = *jptr;
    const struct option_def *opt = option_find(table, argv[j]);
    // Only the exact name on a command line.
    if (!opt || opt->kind == OPTION_HELP || strcmp(opt->name, argv[j]) != 0)
        return false;
    if (opt->takes_value && j + 1 >= argc)
        return false;
    struct option_error err;
    if (!option_apply(table, opt->name, opt->takes_value ? argv[j + 1] : nullptr, &err)) {
        fprintf(stderr, "%s\n", err.text);
        return false;
    }
    if (opt->takes_value)
        *jptr = j + 1;
    return true;
}

void option_print_help(const struct option_table *table)
{
    if (table->heading)
        printf("%s\n\n", table->heading);
    for (size_t i = 0; i < table->count; ++i) {
        const struct option_def *opt = &table->options[i];
        char left[128];
        snprintf(left, sizeof left, "%s%s%s", opt->name, opt->arg ? " " : "", opt->arg ? opt->arg : "");
        int len = (int)strlen(left);
        // Pads to the help column, with at least one space: with column 30, a 12-character left
        // part gets 18 spaces and a 35-character one gets 1.
        printf("%s%*s", left, len < table->column ? table->column - len : 1, "");
        for (const char *p = opt->help; *p; ++p) {
            // Each newline in the help text is followed by an indent, so continuation lines start
            // at the help column.
            putchar(*p);
            if (*p == '\n')
                printf("%*s", table->column, "");
        }
        putchar('\n');
    }
    printf("\n");
}
