/*
 * Lets the telemetry thread probe the message thread: requestHeartbeat claims the pending flag and
 * posts, and delivery stamps the time, counts and releases the flag.
 */
#include "processor/shared/Heartbeat.h"

#include <juce_events/juce_events.h>

namespace kv6::telem {
namespace {

struct HeartbeatMessage : juce::MessageManager::MessageBase {
    void messageCallback() override
    {
        auto& h = heartbeat();
        h.lastMs.store(juce::Time::currentTimeMillis());
        h.count.fetch_add(1);
        h.pending.store(0);
    }
};

}  // namespace

HeartbeatState& heartbeat()
{
    // Never deleted, so a message or thread still active during static destruction finds valid
    // state.
    static HeartbeatState* state = new HeartbeatState();
    return *state;
}

bool postHeartbeat()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return false;
    // post() destroys the message itself when the queue refuses it.
    return (new HeartbeatMessage())->post();
}

bool requestHeartbeat()
{
    auto& h = heartbeat();
    if (h.pending.exchange(1) != 0)
        return false;
    if (postHeartbeat())
        return true;
    // No delivery will clear the flag now; left at 1, it would block later requests.
    h.pending.store(0);
    return false;
}

}  // namespace kv6::telem
