// Configuration files: one option a line, `key = value`, where the key is an
// option's name without its leading "--" and the value what would follow the
// option on the command line. A key alone (or `key = true|yes|on|1`) turns a
// switch on, `key = false|no|off|0` leaves it off. Blank lines and lines whose
// first non-blank character is '#' are comments. Blanks around the key and
// the value are not part of them; a value may be put in double quotes to keep
// blanks at its ends. Later lines win over earlier ones, and the command line
// (applied after the file) over the file.
#pragma once

#include <cstddef>

#include "option_table.h"

struct config_entry {
    char *key;
    char *value;  // null for a key alone
    unsigned line;
};

struct config_file {
    char *path;
    struct config_entry *entries;
    size_t count;
};

// Reads path and checks its syntax (not the options: see configApply). False
// with the message in *err ("skyloom: <path>:<line>: <why>", or why the file
// cannot be read); *out is then empty.
bool configRead(const char *path, struct config_file *out, struct option_error *err);
// Releases what configRead filled; safe on an empty record and twice.
void configFree(struct config_file *cfg);

// Applies one option (a key of the file and its value); false with the
// refusal in *err, which starts with the refusing table's owner and a colon.
typedef bool (*config_apply_fn)(const char *key, const char *value, struct option_error *err);
// Applies the entries in file order; false at the first refusal, with
// "skyloom: <path>:<line>: <refusal>" in *err.
bool configApply(const struct config_file *cfg, config_apply_fn apply, struct option_error *err);
