// The process-wide receiver state and its defaults.
#include "pipeline.h"

#include "demod.h"

// Holds the process-wide receiver state, its start-up values and a per-thread pointer to the
// statistics being counted, which starts at the shared stats_current in each thread.
struct _Modes Modes;
thread_local constinit struct stats *demod_stats = &Modes.stats_current;

// Belongs before anything sets these fields: earlier values are overwritten, and dev_name is not
// freed.
void modesInitDefaults(void)
{
    Modes.sample_rate = 2400000.0;
    Modes.exit.store(0);
    Modes.dc_filter = 0;
    Modes.dev_name = nullptr;
    Modes.gain = 999999.0f;  // highest gain unless the user asks otherwise
    Modes.freq = 1090000000;
    Modes.sdr_type = SDR_NONE;
    Modes.nfix_crc = 1;
    Modes.fix_df = 0;
    Modes.enable_df24 = 0;
    Modes.interactive = 0;
    Modes.stats_current = {};
    Modes.adaptive_range_target = 0.0f;
    Modes.mode_ac = 0;
    Modes.output_format = OUTPUT_TEXT;
    Modes.show_stats = 0;
    Modes.user_lat = 0.0;
    Modes.user_lon = 0.0;
    Modes.user_pos_valid = 0;
}
