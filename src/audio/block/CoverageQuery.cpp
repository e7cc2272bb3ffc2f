/*
 * Answers whether a lane analysis still has unfinished work near a block, by binary searches over
 * its ordered lists. planLacksRange first asks whether anything is pending at all, then has
 * lacksFrom convert the block, and the same length from a valid loop start, to analysis frames.
 * That helper joins two kinds of pending work: deferred frames, and triggers of lanes whose
 * polarity flag has changed. The functions only read their arguments and keep no state between
 * calls.
 */
#include "audio/block/CoverageQuery.h"

#include <algorithm>

namespace kv6::render {
namespace {

__extension__ typedef __int128 Wide;  // a frame times a rate never overflows it

// An engine frame in analysis frames (integer division), when the rates differ.
std::int64_t toAnalysisFrames(const map::LaneAnalysis& a, std::int64_t frame) noexcept
{
    // Equal rates need no scaling and a zero denominator cannot be divided by, so both give the
    // frame back as it is. With 44100 over 48000, frame 1000 becomes 918: the fraction of 918.75
    // is dropped.
    if (a.rateNumerator == a.rateDenominator || a.rateDenominator == 0)
        return frame;
    const Wide scaled = static_cast<Wide>(frame) * a.rateNumerator / a.rateDenominator;
    return static_cast<std::int64_t>(scaled);
}

// Flags are compared as zero or non-zero, so the values 1 and 2 count as the same polarity.
bool flagDiffers(const map::LaneAnalysis& a, const LanePolarityFlags& polarity, std::size_t k) noexcept
{
    return (polarity[k] != 0) != (a.polarityFlipped[k] != 0);
}

bool stalePolarity(const map::LaneAnalysis& a, const LanePolarityFlags* polarity) noexcept
{
    if (polarity == nullptr || a.keepUnmoved != 1)
        return false;
    for (std::size_t k = 0; k < map::kLaneCount; ++k)
        if (!a.triggers[k].empty() && flagDiffers(a, *polarity, k))
            return true;
    return false;
}

// The range [from, from + frames) of the engine, in analysis frames.
bool lacksFrom(const map::LaneAnalysis& a, std::int64_t from, std::int64_t frames, bool stale,
               const LanePolarityFlags* polarity) noexcept
{
    const std::int64_t begin = toAnalysisFrames(a, from);
    const std::int64_t end = toAnalysisFrames(a, from + frames);
    return planHasPendingRange(a, begin, end) || (stale && planHasPendingLaneHits(a, begin, end, polarity));
}

}  // namespace

bool planHasPendingRange(const map::LaneAnalysis& analysis, std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t low = a - analysis.lookAhead;
    const std::int64_t high = b + analysis.lookAhead;
    for (const auto& frames : analysis.deferredFrames) {
        // The list must be ascending: the first frame at or after low decides alone, since later
        // ones are no smaller. With a lookAhead of 512, the range [1000, 1512) is searched as
        // [488, 2024).
        const auto it = std::lower_bound(frames.begin(), frames.end(), low);
        if (it != frames.end() && *it < high)
            return true;
    }
    return false;
}

bool planHasPendingLaneHits(const map::LaneAnalysis& analysis, std::int64_t a, std::int64_t b,
                            const LanePolarityFlags* polarity) noexcept
{
    if (polarity == nullptr || analysis.keepUnmoved == 0)
        return false;
    const std::int64_t low = a - analysis.lookAhead;
    const std::int64_t high = b + analysis.lookAhead;
    for (std::size_t k = 0; k < map::kLaneCount; ++k) {
        if (!flagDiffers(analysis, *polarity, k))
            continue;
        const auto& triggers = analysis.triggers[k];
        const auto it = std::partition_point(triggers.begin(), triggers.end(),
                                             [low](const map::TriggerRecord& t) { return t.startKey() < low; });
        if (it != triggers.end() && it->startKey() < high)
            return true;
    }
    return false;
}

bool planLacksRange(const map::LaneAnalysis* analysis, const TransportRecord& transport, std::int64_t frames,
                    const LanePolarityFlags* polarity) noexcept
{
    if (analysis == nullptr)
        return false;
    const map::LaneAnalysis& a = *analysis;
    const bool stale = stalePolarity(a, polarity);
    const bool anyDeferred =
        std::any_of(a.deferredFrames.begin(), a.deferredFrames.end(), [](const auto& v) { return !v.empty(); });
    if (!anyDeferred && !stale)
        return false;
    if (transport.positionValid == 0)
        return true;
    if (lacksFrom(a, transport.position, frames, stale, polarity))
        return true;
    // An empty or reversed loop, such as start 4800 and end 4800, is ignored even when its valid
    // byte is set.
    const bool loopValid = transport.loopValid == 1 && transport.loopStart < transport.loopEnd;
    return loopValid && lacksFrom(a, transport.loopStart, frames, stale, polarity);
}

}  // namespace kv6::render
