#pragma once
// The clock the poll reads: its debounces and rate limits are wall-clock
// based, and tests step a clock of their own instead of sleeping.
#include <cstdint>

namespace kv6::poll {

class PollClock {
public:
    virtual ~PollClock() = default;
    // JUCE's high-resolution millisecond counter. Any thread; no lock.
    virtual double nowMs() = 0;
    // The steady clock in microseconds. Any thread; no lock.
    virtual std::int64_t steadyMicros() = 0;
};

// The system's clocks. Any thread; no lock, no allocation.
class SystemPollClock final : public PollClock {
public:
    double nowMs() override;
    std::int64_t steadyMicros() override;
};

}  // namespace kv6::poll
