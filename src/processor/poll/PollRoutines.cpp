/*
 * Pure calculations behind the poll's decisions, each working only from its arguments, so calls
 * need no order among themselves. The exception is the feed buffer release, which keeps its
 * progress inside the list entries and counts calls as ticks, so it must run once per tick.
 */
#include "processor/poll/PollRoutines.h"

#include "audio/detect/DetectorBuild.h"

#include <limits>

namespace kv6::poll {

std::uint32_t kitIdentity(std::string_view name, std::uint32_t sampleCount) noexcept
{
    return detect::kitKey(name, sampleCount);
}

void releaseRetiredFeedBuffers(std::vector<RetiredFeedBuffer>& list, std::int64_t c)
{
    std::erase_if(list, [c](RetiredFeedBuffer& e) {
        if (c - e.stamp >= 2)
            return true;
        // The first call only records the counter and zeroes idleTicks; with the counter
        // unchanged, the 30th call after it finds 29 and releases. A step of one restarts the
        // count.
        if (c == e.lastSeen) {
            const bool idleLongEnough = e.idleTicks >= 29;
            e.idleTicks += 1;
            return idleLongEnough;
        }
        e.idleTicks = 0;
        e.lastSeen = c;
        return false;
    });
}

AraWindows araAnalysisWindows(std::int64_t position, std::int64_t loopStart, std::int64_t loopEnd, std::int32_t factor,
                              std::int64_t lookAheadCount) noexcept
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t f = std::max<std::int64_t>(factor, 1);
    const std::int64_t a = 10 * std::max<std::int64_t>(lookAheadCount, 0);
    const std::int64_t ahead = 2304 * f;
    const std::int64_t behind = 4608 * f;
    // Capping p here keeps p + ahead + a from overflowing.
    const std::int64_t limit = kMax - (ahead + a);
    const std::int64_t p = std::min(std::max<std::int64_t>(position, 0), limit);

    AraWindows w;
    w.first = {std::max<std::int64_t>(p - behind, 0), p + ahead + a};
    if (loopEnd > loopStart && p < loopEnd && w.first.end >= loopEnd) {
        // The look-ahead part stops at loopEnd, then ahead is added. With factor 1, no look-ahead,
        // position 10000 and loop 1000 to 12000, the windows are 5392 to 12304 and 0 to 3304.
        const std::int64_t end = std::min(std::min(limit, loopStart) + a, loopEnd) + ahead;
        w.second = {std::max<std::int64_t>(loopStart - behind, 0), end};
    }
    return w;
}

bool insideWindows(const AraWindows& w, std::int64_t p) noexcept
{
    const auto in = [p](const FrameWindow& x) { return p >= x.start && p < x.end; };
    // An unset second window is 0 to 0 and matches nothing.
    return in(w.first) || in(w.second);
}

bool audioStalled(bool nonRealtime, std::int32_t inBlock, std::int64_t alive, std::int64_t now, std::int64_t blockMicros) noexcept
{
    if (nonRealtime || inBlock > 0 || alive <= 0)
        return false;
    // Microseconds: 10 ms blocks give the 500 ms floor, 200 ms blocks give 600 ms.
    const std::int64_t limit = std::max<std::int64_t>(3 * std::max<std::int64_t>(blockMicros, 0), 500000);
    return now - alive >= limit;
}

std::int32_t latencyToReport(std::int64_t mapLatency, std::int32_t kitRoutingLatency, bool araLight) noexcept
{
    // Summed in 64 bits so the clamp below sees the true total.
    const std::int64_t sum = std::max<std::int64_t>(mapLatency, 0) + kitRoutingLatency;
    if (sum < 1 || araLight)
        return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace kv6::poll
