/*
 * Fills a save's plug-in state from the first source that applies: a stored state, a direct
 * capture on the message thread, or the host's snapshot. Off the message thread, an open editor
 * first gets a posted refresh and a bounded wait. Whether that refresh finishes, times out or
 * cannot be posted, control goes on to the snapshot copy.
 */
#include "state/save/HostedCapture.h"

#include "runtime/DiagLog.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kv6::state {
namespace {

constexpr std::uint16_t kOffThreadCapture = 0x0916;
constexpr std::uint16_t kCaptureTimedOut = 0x0917;
constexpr std::uint32_t kTimeoutLogGapMs = 30000;

struct Rendezvous {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
};

}  // namespace

void captureHostedPlugin(HostedPluginState& state, const HostedCaptureHooks& hooks, HostedCaptureLog& log)
{
    if (hooks.takeStored && hooks.takeStored(state))
        return;
    if (hooks.onMessageThread && hooks.onMessageThread()) {
        if (hooks.captureNow)
            hooks.captureNow(state);
        return;
    }
    const bool editorOpen = hooks.editorOpen && hooks.editorOpen();
    if (!log.offThreadSeen) {
        log.offThreadSeen = true;
        diag::dlog(kOffThreadCapture, diag::EventValues().add(editorOpen ? 1 : 0));
    }
    if (editorOpen && hooks.post) {
        // The job may run after the wait has timed out and this call has returned, so it shares
        // ownership of the rendezvous and holds its own copy of the refresh hook.
        auto meet = std::make_shared<Rendezvous>();
        const auto refresh = hooks.refreshSnapshot;
        const bool posted = hooks.post([meet, refresh] {
            // The refresh runs before the mutex is taken; holding it here would keep the waiting
            // thread from returning at its timeout.
            if (refresh)
                refresh();
            const std::lock_guard<std::mutex> lock(meet->mutex);
            meet->done = true;
            meet->wake.notify_all();
        });
        if (posted) {
            bool done = false;
            {
                std::unique_lock<std::mutex> lock(meet->mutex);
                done = meet->wake.wait_for(lock, std::chrono::milliseconds(hooks.waitMs), [&] { return meet->done; });
            }
            if (!done) {
                const std::uint32_t now = hooks.nowMs ? hooks.nowMs() : juce::Time::getMillisecondCounter();
                // Unsigned subtraction survives the counter's wrap: from 0xFFFFF000 to 0x00001000
                // gives 8192 ms, still inside the gap.
                if (!log.timeoutLogged || now - log.lastTimeoutMs >= kTimeoutLogGapMs) {
                    diag::dlog(kCaptureTimedOut, diag::EventValues().add(150));
                    log.timeoutLogged = true;
                    log.lastTimeoutMs = now;
                }
            }
        }
    }
    if (!hooks.copySnapshot || !hooks.copySnapshot(state))
        return;
    // Live values replace those of the snapshot, which may be older.
    if (hooks.enabled)
        state.enabled = hooks.enabled();
    if (hooks.currentOutputs) {
        std::vector<float> now;
        hooks.currentOutputs(now);
        const std::size_t n = std::min({state.outputValues.size(), now.size(), std::size_t{24}});
        std::copy_n(now.begin(), n, state.outputValues.begin());
    }
}

}  // namespace kv6::state
