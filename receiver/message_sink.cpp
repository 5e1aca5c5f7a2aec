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
    // Mode A/C replies (msgtype 32) carry no DF; demod_modeac counts them.
    if (mm->msgtype >= 0 && mm->msgtype < 32)
        Modes.stats_current.messages_by_df[mm->msgtype] += 1;
    message_handler_fn handler = message_handler.load(std::memory_order_acquire);
    if (handler)
        handler(mm);
}
