// skyloom's side of the automatic gain loop.
#include "autogain.h"

#include "pipeline.h"
#include "sources.h"

namespace {
struct gain_ops source_gain;
}

bool autogainStart(const struct source_ops *source)
{
    // The RTL-SDR ladder ends in the tuner's own AGC, which the loop leaves alone.
    source_gain = {source->getGain, source->getMaxGain, source->getGainDb,
                   source->setGain, source->name,       source->type == SDR_RTLSDR};
    struct gain_control_config config = gainControlDefaults();
    return gainControlStart(&source_gain, &config);
}

void autogainPrintStats(FILE *f)
{
    struct gain_control_stats g = gainControlStats();
    if (!g.active)
        return;
    fprintf(f, "  %-34s %u (burst down %u, range up %u, range down %u), refused %u\n",
            "automatic gain changes:", g.changes, g.burst_down, g.range_up, g.range_down, g.failed);
    fprintf(f, "  %-34s %.1f dB (step %d)\n", "gain at the end:", g.gain_db, g.step);
}
