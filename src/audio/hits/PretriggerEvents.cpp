#include "audio/hits/PretriggerEvents.h"

#include "runtime/Pending.h"

namespace kv6::render {

PretriggerEventView pretriggerEvents(const HitProduction& production) noexcept {
    static_cast<void>(production);
    KV6_PENDING("audio/hits");
    return {};
}

}  // namespace kv6::render
