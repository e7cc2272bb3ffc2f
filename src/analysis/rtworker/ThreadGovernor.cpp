/*
 * Turns each call's ratio of model time to audio time into the thread count for the next call. An
 * update smooths the ratio, ages the stored measurements, then tries its moves in order: jump on a
 * near miss, undo a useless step up, react to high load, step down on low load. The first move
 * that applies ends the call and restarts the timers, so one call makes at most one move.
 */
#include "analysis/rtworker/ThreadGovernor.h"

#include <algorithm>

namespace kv6::rtworker {

namespace {
constexpr double kHighLoad = 0.6;
constexpr double kNearMiss = 0.95;
constexpr double kNoGain = 0.85;
constexpr double kStepDownHigh = 0.93;
constexpr double kStepDownLow = 0.45;
constexpr double kMemorySeconds = 30.0;
}  // namespace

void ThreadGovernor::reset(std::int32_t a) noexcept
{
    maxThreads = std::clamp<std::int32_t>(a, 1, 8);
    // An argument of 6 allows 6 threads but starts at 4; an argument of 0 gives 1 for both.
    threads = a < 5 ? maxThreads : 4;
    previousThreads = 0;
    lastMove = 0;
    load = -1.0;
    sinceMove = 0.0;
    highLoadTime = 0.0;
    measured.fill(Measurement{});
}

bool ThreadGovernor::fresh(std::int32_t k) const noexcept
{
    if (k < 0 || k >= kEntries || k > maxThreads)
        return false;
    const Measurement& m = measured[static_cast<std::size_t>(k)];
    return m.load >= 0.0 && m.age < kMemorySeconds;
}

void ThreadGovernor::record(double value) noexcept
{
    if (threads >= 0 && threads < kEntries)
        measured[static_cast<std::size_t>(threads)] = Measurement{value, 0.0};
}

void ThreadGovernor::recordWhenTelling(double value) noexcept
{
    // Soon after a change the smoothed load still carries an estimate from the old count, so it is
    // stored only after 0.5 s unless it is a near miss.
    if (value >= 0.0 && (value >= kNearMiss || sinceMove >= 0.5))
        record(value);
}

void ThreadGovernor::setLoadFor(std::int32_t n) noexcept
{
    if (fresh(n))
        load = measured[static_cast<std::size_t>(n)].load;
    else if (load >= 0.0 && n > 0)
        load = load * threads / n;
}

std::int32_t ThreadGovernor::change(std::int32_t n, std::int32_t kind) noexcept
{
    setLoadFor(n);
    previousThreads = threads;
    lastMove = kind;
    threads = n;
    sinceMove = 0.0;
    highLoadTime = 0.0;
    return n;
}

std::int32_t ThreadGovernor::switchTo(std::int32_t n, std::int32_t kind, double x) noexcept
{
    if (n >= maxThreads)
        n = maxThreads < 2 ? 1 : maxThreads;
    else
        n = std::max<std::int32_t>(n, 1);
    recordWhenTelling(x);
    return change(n, kind);
}

std::int32_t ThreadGovernor::update(double r, double dt) noexcept
{
    dt = std::max(dt, 0.0);
    sinceMove += dt;
    for (Measurement& m : measured)
        m.age += dt;
    load = load < 0.0 ? r : load + 0.3 * (r - load);
    highLoadTime = load >= kHighLoad ? highLoadTime + dt : 0.0;
    if (maxThreads <= 1)
        return threads;
    if (sinceMove >= 1.0)
        record(load);

    // A near miss: every thread at once.
    if (r >= kNearMiss && threads < maxThreads) {
        recordWhenTelling(std::max(r, load));
        return change(maxThreads, 1);
    }

    // A step up that brought no gain is undone.
    if (sinceMove >= 1.0 && lastMove == 1) {
        const std::int32_t p = previousThreads;
        if (p > 0 && p <= maxThreads && fresh(p)) {
            // With 0.80 on 4 threads and 0.70 on 5, 0.70 exceeds 0.85 * 0.80 = 0.68, so the count
            // returns to 4.
            const double before = measured[static_cast<std::size_t>(p)].load;
            if (before < kStepDownHigh && load > kNoGain * before)
                return switchTo(p, 0, load);
        }
        lastMove = 0;
    }

    if (load >= kHighLoad) {
        const bool noGainAbove = threads < maxThreads && fresh(threads + 1)
            && measured[static_cast<std::size_t>(threads + 1)].load > kNoGain * load;
        const bool justMoved = sinceMove < 1.0 && (lastMove == 1 || lastMove == 2);
        if (threads < maxThreads && highLoadTime >= 0.5 && !justMoved && !noGainAbove) {
            const std::int32_t n = threads <= 0 ? 1 : std::min(threads + 1, maxThreads);
            if (load >= kNearMiss || sinceMove >= 0.5)
                record(load);
            return change(n, 1);
        }
        // At 4 of 4 threads and load 0.65, 3 threads project to 0.87, below 0.93, so one is given
        // up. A fresh entry for the lower count blocks this, so a count measured lately is not
        // tried again.
        if (threads >= 2 && (threads == maxThreads || noGainAbove) && sinceMove >= 1.0 && !fresh(threads - 1)
            && load * threads / (threads - 1) < kStepDownHigh) {
            const std::int32_t n = std::max<std::int32_t>(1, maxThreads < threads ? maxThreads : threads - 1);
            if (load >= kNearMiss || sinceMove >= 0.5)
                record(load);
            return change(n, 2);
        }
        return threads;
    }

    // Load 0.3 on 4 threads projects to 0.4 on 3, which is under 0.45.
    if (threads >= 2 && sinceMove >= 3.0 && load * threads / (threads - 1) < kStepDownLow) {
        const std::int32_t n = threads - 1 >= maxThreads ? maxThreads : std::max(1, threads - 1);
        recordWhenTelling(load);
        return change(n, 3);
    }
    return threads;
}

}  // namespace kv6::rtworker
