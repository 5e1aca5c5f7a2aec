// Receiver-side access to the global state.
#pragma once

#include "skyloom.h"

// Puts every field of Modes to its default (called once at start-up, and by
// tests that need a clean state).
void modesInitDefaults(void);
