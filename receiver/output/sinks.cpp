// The table of output sinks.
#include <cstdio>

#include "output.h"

namespace {
// Only the first sink_count entries are registered; later ones may hold leftovers from before a
// clear.
struct output_sink sinks[OUTPUT_MAX_SINKS];
unsigned sink_count = 0;
}  // namespace

bool outputAddSink(const char *name, output_sink_fn fn, void *ctx)
{
    if (!fn) {
        fprintf(stderr, "skyloom: output '%s' has no function\n", name ? name : "?");
        return false;
    }
    if (sink_count == OUTPUT_MAX_SINKS) {
        fprintf(stderr, "skyloom: too many outputs (at most %d); '%s' not added\n", OUTPUT_MAX_SINKS,
                name ? name : "?");
        return false;
    }
    // Stores the pointers as given, so name and ctx must stay valid while the sink is registered.
    sinks[sink_count++] = output_sink{name, fn, ctx};
    return true;
}

void outputClearSinks(void)
{
    sink_count = 0;
}

const struct output_sink *outputSinks(unsigned *count)
{
    *count = sink_count;
    return sinks;
}

void outputDeliver(const struct modesMessage *mm)
{
    // Sinks run one after another on the calling thread, so a slow one delays those behind it.
    for (unsigned i = 0; i < sink_count; ++i)
        sinks[i].fn(mm, sinks[i].ctx);
}
