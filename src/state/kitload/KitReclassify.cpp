#include "state/kitload/KitReclassify.h"

#include "analysis/map/session/MapSession.h"
#include "audio/detect/DetectorBuild.h"
#include "audio/detect/HitMatching.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace kv6::state {

HitClassFields classFieldsOf(const detect::HitCacheEntry& e, std::int32_t lead, bool inverted, bool stateOption) noexcept
{
    std::uint32_t flags = 0;
    if (inverted)
        flags |= map::kFlagPolarityInverted;
    if (stateOption)
        flags |= map::kFlagStateOption;
    HitClassFields f;
    f.class1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.offset) - static_cast<std::uint32_t>(lead));
    f.class2 = std::bit_cast<std::int32_t>(e.fraction);
    f.class3 = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(e.sample)) << 32) | flags;
    return f;
}

void runHandoverBuild(Ga6& snap)
{
    snap.buildResult = {};
    if (static_cast<unsigned>(snap.targetLane) > 5u)
        return;
    const auto target = static_cast<std::size_t>(snap.targetLane);
    map::LaneInputs& in = snap.inputs;
    // The build reads the snapshot's own profiles and leaves the lane's
    // configuration in the snapshot's slot; neither pointer outlives the run.
    struct Hooked {
        map::LaneInputs& in;
        ~Hooked()
        {
            in.al6Slot = nullptr;
            in.profileStore = nullptr;
        }
    } hooked{in};
    in.profileStore = &snap.profileStore;
    in.al6Slot = &snap.detectorConfig;

    detect::HitSet set;
    set.hits = &snap.mapState;
    detect::BuildCounterSink sink;
    std::unique_ptr<map::LaneAnalysis> analysis;
    detect::buildDetectors(analysis, set, in, &sink);
    if (analysis == nullptr)
        return;

    std::array<std::uint8_t, map::kLaneCount> inverted{};
    for (std::size_t L = 0; L < map::kLaneCount; ++L) {
        inverted[L] = static_cast<std::uint8_t>((analysis->polarityFlipped[L] ^ in.choiceSettings[L].detectPhaseFlip) & 1);
        if (sink.counters.voteChecked[L] == 1 && sink.counters.voteTooFew[L] == 0)
            snap.buildResult.polarity[L] = {1, inverted[L]};
    }
    analysis.reset();

    // What the pass wrote into the lane's alignment cache is the new kit's view
    // of each hit it aligned (sorted by frame).
    const std::vector<detect::HitCacheEntry>& cache = set.caches[target];
    const std::int32_t lead = detect::keyDecimation(in.al6Key);
    const bool option = in.choiceSettings[target].simpleAlign != 0;
    std::int32_t count = 0;
    for (map::MapHit& hit : snap.mapState.lanes[target].hits) {
        const auto it = std::lower_bound(cache.begin(), cache.end(), hit.frame,
                                         [](const detect::HitCacheEntry& e, std::int64_t f) { return e.frame < f; });
        if (it == cache.end() || it->frame != hit.frame || it->sample == 0)
            continue;
        const HitClassFields f = classFieldsOf(*it, lead, inverted[target] != 0, option);
        hit.class1 = f.class1;
        hit.class2 = f.class2;
        hit.class3 = f.class3;
        ++count;
    }
    snap.buildResult.count = count;
}

map::HitAnalysisOutcome DetectorHitState::analyse(const float* samples, std::size_t count, std::int32_t row,
                                                  std::int64_t frame) noexcept
{
    lastFrame = frame;
    const detect::HitWindowResult r = detect::analyseMapHitWindow(al6, samples, count, row, frame);
    return {r.offset, std::bit_cast<std::int32_t>(r.fraction), r.similarity, r.rejected != 0};
}

void DetectorHitState::notePreviousHit() noexcept
{
    const std::int64_t d = std::max<std::int32_t>(1, al6.decimation);
    al6.lastOnsetTime = d * (al6.windowOnset / d - map::kProfileLength) + lastFrame;
}

void DetectorHitState::resetContext() noexcept
{
    al6.clearRunningState();
    al6.lastOnsetTime = detect::kNoOnsetTime;
}

std::shared_ptr<map::HitAnalysisState> DetectorLaneConfig::makeState(const map::AnalysisConfig&) const
{
    if (!usable())
        return nullptr;
    return std::make_shared<DetectorHitState>(*al6);
}

std::shared_ptr<map::HitAnalysisState> makeHandoverState(std::unique_ptr<detect::Al6> config)
{
    if (config == nullptr || config->ready != 1)
        return nullptr;
    return std::make_shared<DetectorHitState>(std::move(*config));
}

int kitLoadLatency(std::int64_t lookAhead, std::int64_t extra, bool zeroLatency) noexcept
{
    if (zeroLatency)
        return 0;
    const std::int64_t a = std::max<std::int64_t>(lookAhead, 0);
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, extra, &sum))
        sum = extra > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    if (sum < 1)
        return 0;
    return static_cast<int>(std::min<std::int64_t>(sum, std::numeric_limits<int>::max()));
}

void LaneReanalysisHost::collectLaneInputs(map::RebuildInputs& out, const map::MapSession& s)
{
    out = {};
    out.analysis.rate = static_cast<float>(s.analysisRate);
    out.analysis.value = s.analysisFactor;
    out.voteEnabled = s.voteEnabled;
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        const auto L = static_cast<std::size_t>(lane);
        {
            const std::lock_guard<std::mutex> lock(site.engineMutex);
            const voices::DetectorKit& d = site.instruments.detectors[L];
            out.instruments[L] = d.instrument;
            if (d.primary != nullptr && d.primary->ready == 1)
                out.configs[L] = std::make_shared<DetectorLaneConfig>(std::make_shared<const detect::Al6>(*d.primary));
        }
        if (hooks.frontEnd) {
            const render::TriggerFrontEnd f = hooks.frontEnd(lane);
            out.phaseInvert[L] = f.detectPhaseFlip;
            out.stateOption[L] = f.simpleAlign;
        }
        if (hooks.lanePolarity) {
            const auto [locked, current] = hooks.lanePolarity(lane);
            out.polarityLocked[L] = locked;
            out.currentPolarity[L] = current;
        }
    }
}

const Instrument* LaneReanalysisHost::laneInstrument(int lane) const noexcept
{
    if (static_cast<unsigned>(lane) > 5u)
        return nullptr;
    // Detectors are bound only on the message thread, where this runs.
    return site.instruments.detectors[static_cast<std::size_t>(lane)].instrument;
}

bool LaneReanalysisHost::blockActive() const noexcept
{
    try {
        return hooks.blockActive && hooks.blockActive();
    } catch (...) {
        return false;
    }
}

void LaneReanalysisHost::setLanePolarity(int lane, std::uint8_t invert) noexcept
{
    if (static_cast<unsigned>(lane) > 5u || !hooks.setLanePolarity)
        return;
    try {
        hooks.setLanePolarity(lane, invert);
    } catch (...) {
    }
}

void LaneReanalysisHost::rebuildEngine(map::MapSession& session, std::uint8_t force, std::uint8_t windows,
                                       std::uint8_t mode)
{
    if (hooks.rebuildMapEngine)
        hooks.rebuildMapEngine(force, windows, mode);
    else
        session.rebuildEngine(force, windows, mode);
}

}  // namespace kv6::state
