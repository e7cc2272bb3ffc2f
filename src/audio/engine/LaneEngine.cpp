/*
 * Puts a lane's state at its idle starting values: the constructor adjusts what the member
 * defaults leave different, and the other functions return ramps, delay rings, voice tracks and
 * render states to rest.
 */
#include "audio/engine/LaneEngine.h"

#include "audio/engine/EngineDerived.h"

#include <algorithm>

namespace kv6 {

namespace render {

// Leaves `active` and `step` as they were; with `count` at 0 no samples remain for `step`.
void RampRecord::resetIdle(std::int32_t rampLength) noexcept
{
    value = 1.0f;
    target = 1.0f;
    count = 0;
    length = rampLength;
    stepA = {0.0f, 1.0f};
    stepB = {1.0f, 0.0f};
    lengthB = rampLength;
}

void DelayRing::prepare(std::uint64_t minimum, std::int64_t delaySamples)
{
    // A power of two lets `mask` wrap positions: a minimum of 1000 gives 1024 samples and mask
    // 1023.
    const std::uint64_t cap = powerOfTwoCapacity(minimum);
    data.assign(static_cast<std::size_t>(cap), 0.0f);
    mask = cap - 1;
    delay = delaySamples;
    writePos = 0;
    // A delay of -64 starts the reader at -64; zero or a positive delay starts it at 0.
    readPos = std::min<std::int64_t>(0, delay);
}

void VoiceTrack::reset(std::int32_t rampLength) noexcept
{
    position = -1;
    index = -1;
    level = -1.0f;
    wordA = -65536;
    wordB = 65280;
    counter = 0;
    ramp.resetIdle(rampLength);
}

}  // namespace render

LaneEngine::LaneEngine()
{
    // The copy keeps the configuration but not its closing words.
    configCopy.lastCount = 0;
    configCopy.lastWord16 = 0;
    render.tailA = 0;
    render.tailB = 0;
    for (auto& r : candidateRecords)
        r.fill(-1);
    for (auto& s : synthSlots)
        s.fill(-1);
    // Area 0 keeps its default zero rate and count.
    for (int i = 1; i < 3; ++i) {
        workAreas[static_cast<std::size_t>(i)].markRate = 44100.0;
        workAreas[static_cast<std::size_t>(i)].markCount = 44;
    }
    streamHandles.fill(-1);
}

// The template is only stored: the state's own random stream, detector and low-pass history stay
// untouched.
void resetRenderState(LaneEngine::RenderState& state, const render::RenderStateTemplate& from) noexcept
{
    state.templateSettings = from;
    state.markers = {-1, -1};
    state.level = -1.0f;
    // Lower than any finite peak, negative ones included.
    state.peak = -std::numeric_limits<double>::infinity();
    state.fixedCounts = {1014, 1014, 5512, 882};
    state.lowPass = render::analysisLowPass();
    state.tailA = 0;
    state.tailB = 0;
}

}  // namespace kv6
