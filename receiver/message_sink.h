// Where decoded messages go: a counter per DF and one handler that the
// program (or a test) installs.
#pragma once

#include "skyloom.h"

typedef void (*message_handler_fn)(struct modesMessage *mm);

// Installs the handler that useModesMessage calls for every message (null
// removes it). Install before the demodulation thread starts.
void set_message_handler(void (*handler)(struct modesMessage *));
