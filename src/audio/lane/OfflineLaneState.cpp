#include "audio/lane/OfflineLaneState.h"

#include "audio/lane/LaneReset.h"
#include "audio/lane/LaneSettingsApply.h"

#include <algorithm>
#include <limits>

namespace kv6::render {

namespace {

using RenderState = LaneEngine::RenderState;

// One list of the running fields, used in both directions so that what is
// parked and what comes back can never drift apart.
template <class To, class From>
void moveRunning(To& to, const From& from) noexcept
{
    to.random = from.random;
    to.randomDraws = from.randomDraws;
    to.smoothing = from.smoothing;
    to.counters = from.counters;
    to.stageFlags = from.stageFlags;
    to.stateFlags = from.stateFlags;
    to.lowPassState = from.lowPassState;
    to.scratchPositions = from.scratchPositions;
    to.markers = from.markers;
    to.level = from.level;
    to.peak = from.peak;
    to.tailA = from.tailA;
    to.tailB = from.tailB;
    to.candidates = from.candidates;
    to.candidateCounters = from.candidateCounters;
    to.channelSlots = from.channelSlots;
    to.playbackClock = from.playbackClock;
    to.restart = from.restart;
    to.resetTime = from.resetTime;
}

// Smoothing records whose coefficient follows the rate take the rate's one.
void followRate(RenderState& s) noexcept
{
    const float coefficient = voices::smoothingCoefficient(s.settings.rate);
    for (voices::SmoothingRecord& r : s.smoothing)
        if (r.flag == 1)
            r.coefficient = coefficient;
}

// A pending hand-over already parked wins over the live state.
bool park(RenderState& s) noexcept
{
    if (s.pendingHandover.pending != 0)
        return false;
    moveRunning(s.pendingHandover.state, s);
    s.pendingHandover.pending = 1;
    return true;
}

// The running fields as the state's template and its preparation left them,
// every counter from 0.
void reinitialise(RenderState& s) noexcept
{
    resetRenderState(s, s.templateSettings);
    s.random = s.randomSeed;
    s.randomDraws = 0;
    for (voices::SmoothingRecord& r : s.smoothing)
        r.value = 0.0f;
    followRate(s);
    s.counters = {};
    s.stageFlags = {};
    s.stageFlags[0] = 1;
    s.stateFlags = 0;
    s.lowPassState = {};
    s.scratchPositions = {};
    s.candidates.fill(CandidateRecord{});
    s.candidateCounters = {};
    for (ChannelGainSlot& slot : s.channelSlots) {
        slot.current = slot.target;
        slot.steps = 0;
        slot.step = 0.0f;
    }
    s.playbackClock = std::numeric_limits<std::int64_t>::min();
    s.restart = 1;
    s.resetTime = 0;
}

bool applyParked(RenderState& s) noexcept
{
    if (s.pendingHandover.pending == 0)
        return false;
    moveRunning(s, s.pendingHandover.state);
    s.pendingHandover.pending = 0;
    return true;
}

void clearRing(DelayRing& ring) noexcept
{
    std::fill(ring.data.begin(), ring.data.end(), 0.0f);
}

void snap(GainRamp& ramp, float gain) noexcept
{
    ramp.current = gain;
    ramp.target = gain;
    ramp.step = 0.0f;
    ramp.remaining = 0;
    // The lane's own gains (its polarity too) take over at the first block without a ramp.
    ramp.reset = 1;
}

}  // namespace

bool keepLaneStateForOfflineRender(LaneEngine& lane) noexcept
{
    detect::touchLaneSettings(lane);
    const bool kept = park(lane.render);
    if (kept)
        lane.pendingOutputGains = lane.chain.outputRamps;
    reinitialise(lane.render);
    for (RenderState* entry : lane.layerStates)
        if (entry != nullptr) {
            park(*entry);
            reinitialise(*entry);
        }
    return kept;
}

void applyPendingLaneState(LaneEngine& lane) noexcept
{
    detect::touchLaneSettings(lane);
    if (applyParked(lane.render))
        lane.chain.outputRamps = lane.pendingOutputGains;
    for (RenderState* entry : lane.layerStates)
        if (entry != nullptr)
            applyParked(*entry);
}

void snapLaneForOfflineRender(LaneEngine& lane, float leftGain, float rightGain) noexcept
{
    detect::touchLaneSettings(lane);
    followRate(lane.render);
    snap(lane.chain.outputRamps[0], leftGain);
    snap(lane.chain.outputRamps[1], rightGain);
}

void silenceLaneForOfflineRender(LaneEngine& lane) noexcept
{
    silenceLaneVoices(lane, true);
    // The inline engine's committed-map hits wait in the hand-over, not in the engine:
    // those queued for a playback that stopped would start at the export's first block,
    // part-way into their sample.
    lane.handover.events.dropAll();
    for (RecentEvent& e : lane.handover.recent)
        e = RecentEvent{};
    lane.handover.recentHead = 0;
    LaneChainState& chain = lane.chain;
    for (std::size_t c = 0; c < 2; ++c) {
        clearRing(chain.lookAhead[c]);
        clearRing(chain.dry[c]);
        clearRing(chain.history[c]);
    }
}

}  // namespace kv6::render
