// useModesMessage: counts each message by its DF and passes it to the
// installed handler. The record belongs to the caller and is reused after the
// handler returns; handlers copy what they need.
#include "message_sink.h"

#include <atomic>

#include "demod.h"

namespace {
std::atomic<message_handler_fn> message_handler{nullptr};
}

void set_message_handler(void (*handler)(struct modesMessage *))
{
    message_handler.store(handler, std::memory_order_release);
}

void useModesMessage(struct modesMessage *mm)
{
    Modes.stats_current.messages_by_df[(unsigned)mm->msgtype & 31u] += 1;
    message_handler_fn handler = message_handler.load(std::memory_order_acquire);
    if (handler)
        handler(mm);
}
