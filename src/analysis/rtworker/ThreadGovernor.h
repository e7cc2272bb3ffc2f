#pragma once
// How many threads the stem separator's engine may use for its next call: the model
// worker times every call against the audio it covers and this turns the timings into
// a thread count. A near miss jumps to the most threads at once; sustained high load
// adds one at a time; a projected load that allows fewer threads steps down; a step up
// that brought no gain is undone; each count's load is remembered for 30 s of audio.
#include <array>
#include <cstdint>

namespace kv6::rtworker {

struct ThreadGovernor {
    static constexpr int kEntries = 9;
    struct Measurement {
        double load = -1.0;
        double age = 1e30;
    };

    std::int32_t maxThreads = 1;
    std::int32_t threads = 1;
    std::int32_t previousThreads = 0;
    std::int32_t lastMove = 0;  // 0 none or undone, 1 up, 2 down under high load, 3 down under low load
    double load = -1.0;         // smoothed model time / audio time; below 0: none yet
    double sinceMove = 0.0;     // seconds of audio since the last change
    double highLoadTime = 0.0;  // seconds of audio with load at 0.6 or more
    std::array<Measurement, kEntries> measured{};

    // maxThreads = clamp(a, 1, 8); threads = maxThreads below 5, else 4; nothing measured.
    // The worker thread; no lock, no allocation.
    void reset(std::int32_t a) noexcept;
    // r = model time / audio time of the call just made, dt = its audio seconds; returns
    // the thread count for the next call. The worker thread; no lock, no allocation.
    std::int32_t update(double r, double dt) noexcept;
    // The forced change to n of the given kind, recording x first when it is telling.
    std::int32_t switchTo(std::int32_t n, std::int32_t kind, double x) noexcept;

    // Entry k holds a load of this run measured less than 30 s of audio ago.
    bool fresh(std::int32_t k) const noexcept;

private:
    void record(double value) noexcept;
    void recordWhenTelling(double value) noexcept;
    void setLoadFor(std::int32_t n) noexcept;
    std::int32_t change(std::int32_t n, std::int32_t kind) noexcept;
};

}  // namespace kv6::rtworker
