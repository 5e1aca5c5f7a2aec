// skyloom's source dispatcher: one constant record of operations per device
// type, for the sources compiled into this build.
#pragma once

#include <ctime>

#include "option_table.h"
#include "skyloom.h"

struct source_ops {
    sdr_type_t type;
    const char *name;  // --device-type value
    bool available;    // compiled into this build
    void (*initConfig)(void);
    void (*showHelp)(void);
    bool (*handleOption)(int argc, char **argv, int *jptr);
    bool (*open)(void);
    bool (*run)(void);  // false: streaming failed (message printed)
    void (*stop)(void);
    void (*close)(void);
    int (*getGain)(void);
    int (*getMaxGain)(void);
    double (*getGainDb)(int step);
    int (*setGain)(int step);
    const struct option_table *options;  // the source's option table, or null
};

// Every known device type in a fixed order (available or not); *count gets
// the number of records.
const struct source_ops *sourceTable(unsigned *count);
// The record for a --device-type name (exact match), or null.
const struct source_ops *sourceByName(const char *name);
// The record for a type, or null when the type is unknown.
const struct source_ops *sourceByType(sdr_type_t type);
