// skyloom's side of the automatic gain loop (pipeline/gain_control.cpp): the
// selected source's gain operations, the start message, the --stats lines.
#pragma once

#include <cstdio>

struct source_ops;

// Starts the loop on the opened source; false (with a message) when the
// source has no gain control: the program goes on at the gain it has.
bool autogainStart(const struct source_ops *source);
// The loop's lines of --stats, when it ran.
void autogainPrintStats(FILE *f);
