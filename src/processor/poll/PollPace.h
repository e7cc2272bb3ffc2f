#pragma once
// How often the poll ticks. Every 33 ms while anything happens; once an instance has
// been at rest for 3 s (no editor, no block that carried anything, nothing waiting for a
// later tick and nothing the tick looks at changed) every 250 ms, until a tick sees a change or a
// host call that starts work wakes it. The 3 s are longer than every wait a step
// counts out after a change (the kit activity's 2 s, the health report's 2 s, the
// one-second status and host notice), so each runs at the full rate; at rest a
// change is seen at most 250 ms late.
#include <atomic>
#include <cstdint>

namespace kv6::poll {

class PollPace {
public:
    static constexpr int kActiveMs = 33;
    static constexpr int kRestingMs = 250;
    static constexpr double kQuietBeforeRestMs = 3000.0;

    // After a tick: what it saw (a digest of the values it watches), whether anything
    // waits for a later tick, and the tick's time. Returns the period the timer is to run
    // at from now. Message thread; no lock.
    int afterTick(std::uint64_t seen, bool waiting, double nowMs) noexcept;

    // A host call that starts work (preparation, a state to restore, an editor): the next
    // tick runs at the full rate. True when the caller is to bring the timer back to
    // kActiveMs now (the poll was resting); a wake that meets a tick just going to rest
    // waits at most one resting period. Any thread but the audio thread; no lock.
    bool wake() noexcept;

    // Whether the poll runs at the resting period. Any thread; no lock.
    bool resting() const noexcept { return rest.load(); }

private:
    std::atomic<bool> woken{false};
    std::atomic<bool> rest{false};
    std::uint64_t lastSeen = 0;
    bool seenOnce = false;
    double quietSinceMs = 0.0;
};

}  // namespace kv6::poll
