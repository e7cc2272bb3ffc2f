// Detector preparation of a lane engine and the latency alignment of the paths.
#include "audio/engine/RenderEngine.h"
#include "audio/lane/LanePreparation.h"
#include "audio/lane/LaneServices.h"
#include "audio/lane/LaneSettingsApply.h"

#include <algorithm>

namespace kv6 {

namespace {

void prepareRenderState(LaneEngine::RenderState& state, std::int64_t b)
{
    // A state already at this block size keeps its counters and history, so preparing again with
    // the same size changes nothing here.
    if (state.maxBlock == b)
        return;
    state.maxBlock = b;
    state.maxBlockCopy = b;
    state.templateSettings.settings.maximumBlock = b;
    state.blockCounters = {};
    state.moreCounters = {};
    if (state.attachedCounter != nullptr)
        *state.attachedCounter = 0;
    render::LaneDetector& d = state.detector;
    // The rings only grow. historyCapacity holds the largest block prepared, not the power-of-two
    // ring size: after b = 512 a later b = 256 keeps the buffers and just shortens each ring's
    // length.
    if (d.historyCapacity < b) {
        render::resizeHistory(d, b, b);
        d.historyCapacity = b;
    } else {
        for (auto& ring : d.history)
            ring.length = b;
    }
}

}  // namespace

bool LaneEngine::prepareDetector(std::int64_t maxBlock, std::uint8_t flag)
{
    // Rejected before any field changes, so a false return leaves the lane as it was.
    if (maxBlock <= 0 || maxBlock > header.config.maxBlock)
        return false;
    const std::int64_t b = maxBlock;

    // 1. The prepared block; the work vectors use no more of it.
    preparedBlock = b;
    workLength = b;

    // 2. Hand-over words; settings deferred to preparation are applied now.
    handOverWord = 0;
    settingsHold = 0;
    handOverMask = 0;
    // The flag is cleared first, so deferred settings are applied once. This runs before the kind
    // reset below, which can overwrite detector values they set.
    if (applyOnPrepare == 1) {
        applyOnPrepare = 0;
        detect::applyLaneSettings(*this);
    }

    // 3. Block fields and histories of the lane's own state and every entry state.
    prepareRenderState(render, b);
    for (RenderState* extra : layerStates) {
        if (extra != nullptr)
            prepareRenderState(*extra, b);
    }

    // 4. The configuration copy.
    configCopy.maximumBlock = b;

    // 5. The detector's kind.
    if (flag != 0 || static_cast<std::int32_t>(flag) != kindFlag)
        render.reset(flag);
    // A non-zero flag resets the detector on each call, while 0 does so only if the last stored
    // flag was non-zero. The stored flag must therefore change after that comparison.
    kindFlag = flag;
    kindFlagBlock = preparedBlock;
    // The reset gave the detector its own values; the next apply puts the
    // overrides back.
    detect::touchLaneSettings(*this);

    // 6. The block log.
    if (blockLog && streamFormat.laneIndex < 12) {
        blockLog->blocks[streamFormat.laneIndex] = b;
        blockLog->written[streamFormat.laneIndex] = 1;
    }
    return true;
}

std::int32_t LaneEngine::RenderState::reset(std::int32_t flag)
{
    return render::resetDetector(detector, templateSettings.settings, flag);
}

void LaneEngine::RenderState::resetPlayback() noexcept
{
    render::laneServices().resetPlayback(*this);
}

namespace render {

void alignPathLatencies(RenderEngine& engine) noexcept
{
    std::int64_t d = 0;
    // Only reporting slots raise the common latency, yet the lanes below subtract their own length
    // either way. With reported lengths 100 and 256, d is 256 and the first lane waits 156; a
    // non-reporting lane of 300 would get -44, which becomes 0.
    for (const LatencySlot& slot : engine.latencyTable) {
        if (slot.reported != 0)
            d = std::max(d, slot.length);
    }
    const auto set = [&engine](int record, std::int64_t wanted) {
        PathDelay& p = engine.pathDelays[static_cast<std::size_t>(record)];
        // The ring's maximum is applied last, so a record with maximum 0 gets no delay whatever is
        // wanted.
        p.applied = std::min(p.maximum, std::max<std::int64_t>(0, wanted));
    };
    for (int k = 0; k < kLaneCount; ++k) {
        const std::int64_t wanted = d - engine.latencyTable[static_cast<std::size_t>(k)].length;
        set(2 * k, wanted);
        set(2 * k + 1, wanted);
    }
    const std::int64_t path6 = d - engine.latencyTable[6].length;
    set(12, path6);
    set(13, path6);
    set(14, d);
    set(15, d);
}

void prepareLaneDetectors(RenderEngine& engine, std::uint8_t kindFlag)
{
    const std::int64_t b = engine.activeConfig.maxBlock;
    for (int k = 0; k < kLaneCount; ++k) {
        LaneEngine& lane = engine.lanes[static_cast<std::size_t>(k)];
        lane.prepareDetector(b, kindFlag);
        // One less than the capacity: 1024 gives 1023, and an empty ring gives 0.
        const auto limit = [](const DelayRing& ring) {
            return ring.capacity() > 0 ? static_cast<std::int64_t>(ring.capacity()) - 1 : std::int64_t{0};
        };
        // Lane k owns records 2k and 2k + 1, fed by its rings 0 and 2; lane 3 sets records 6 and
        // 7.
        engine.pathDelays[static_cast<std::size_t>(2 * k)].maximum = limit(lane.delayRings[0]);
        engine.pathDelays[static_cast<std::size_t>(2 * k + 1)].maximum = limit(lane.delayRings[2]);
    }
    for (int i = 12; i < kPathDelays; ++i)
        engine.pathDelays[static_cast<std::size_t>(i)].maximum =
            engine.engineRings[static_cast<std::size_t>(i - 12)].capacity() > 0
                ? static_cast<std::int64_t>(engine.engineRings[static_cast<std::size_t>(i - 12)].capacity()) - 1
                : 0;
    // Runs last because it limits each delay to the maxima just stored.
    alignPathLatencies(engine);
}

}  // namespace render

}  // namespace kv6
