/*
 * Sets up, clears and feeds the state that hit production works on. Preparation sizes the buffers
 * and ends in a reset, but leaves the onset algorithm to the two detector installers. Scoring
 * windows and external triggers go into fixed arrays that refuse and count what does not fit,
 * until a reset empties them.
 */
#include "audio/hits/HitProduction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::render {

void HitProduction::prepare(const HitProductionConfig& config)
{
    rate = std::isfinite(config.rate) && config.rate > 0.0 ? config.rate : 44100.0;
    decimate = config.decimate;
    factor = detect::hitDecimation(decimate, rate);
    // With the default maxBlock of 4096 this reserves 4096 + 16 + 8 = 4120 records.
    const std::size_t capacity = config.eventCapacity > 0
                                     ? static_cast<std::size_t>(config.eventCapacity)
                                     : static_cast<std::size_t>(std::max(1, config.maxBlock)) + 16 + kScoringWindows;
    events.clear();
    events.reserve(capacity);
    captureRing.assign(static_cast<std::size_t>(std::max(0, config.captureLength)), 0.0f);
    captureEnabled = config.captureLength > 0;
    captureWritten = 0;
    captureEnd = 0;
    // Comes last because reset passes the new rate on to detectorB.
    reset();
}

// The new detector replaces the earlier one even when its prepare returns false.
bool HitProduction::useDetectorA(const detect::DetectorConfig& config, std::uint64_t maxBlock)
{
    auto& a = algorithm.emplace<detect::OnsetDetectorA>();
    const bool ok = a.prepare(config, maxBlock);
    firstBlock = true;
    return ok;
}

void HitProduction::useDetectorB(const detect::DetectorBConfig& config)
{
    algorithm.emplace<detect::OnsetDetectorB>().prepare(config);
    firstBlock = true;
}

// The algorithm and the capture ring keep their contents.
void HitProduction::reset() noexcept
{
    firstBlock = true;
    scoring.reset();
    // Read before dropAll, which sets the count to zero.
    counters.droppedQueued += static_cast<std::uint64_t>(scheduled.count);
    scheduled.dropAll();
    counters.droppedDelayed += static_cast<std::uint64_t>(delayed.count);
    delayed.dropAll();
    output.count = 0;
    windowCount = 0;
    logCount = 0;
    pretriggerCount = 0;
    announcedCount = 0;
    triggerCount = 0;
    eventView = nullptr;
    eventCount = 0;
    frameSummaries = nullptr;
    frameSummaryCount = 0;
    lastHitValid = false;
    detectorB.reset(rate);
}

void HitProduction::rebase(std::int64_t position) noexcept
{
    detect::rebaseAlgorithm(algorithm);
    scoring.gateLastAccepted = std::numeric_limits<std::int64_t>::min();
    firstBlock = true;
    if (phaseLog != nullptr)
        phaseLog->reference = position;
}

bool HitProduction::addScoringWindow(const detect::ScoringWindow& window) noexcept
{
    if (windowCount >= kScoringWindows) {
        ++counters.droppedEvents;
        return false;
    }
    windows[static_cast<std::size_t>(windowCount++)] = window;
    return true;
}

bool HitProduction::addExternalTrigger(const ExternalTrigger& trigger, std::int64_t start, std::int32_t frames) noexcept
{
    // With start 1000, 512 frames and a lookAhead of 3528, end is 5040: position 5039 is taken,
    // 5040 dropped.
    const std::int64_t end = start + std::max(0, frames) + std::max<std::int64_t>(0, lookAhead);
    if (triggerCount >= kExternalTriggers || trigger.position < start || trigger.position >= end) {
        ++counters.droppedTriggers;
        return false;
    }
    // Tested after the position, so a misplaced trigger with a NaN level counts only as dropped.
    if (!std::isfinite(trigger.level)) {
        ++counters.notFinite;
        ++counters.droppedTriggers;
        return false;
    }
    triggers[static_cast<std::size_t>(triggerCount++)] = trigger;
    return true;
}

}  // namespace kv6::render
