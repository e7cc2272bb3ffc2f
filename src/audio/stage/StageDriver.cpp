#include "audio/stage/StageDriver.h"

#include "audio/feed/FeedResets.h"
#include "audio/lane/LaneReset.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LaneMidiQueue.h"
#include "audio/pass/LanePass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kv6::render {
namespace {

// The level match of the original signal stays within -12 dB .. +12 dB.
constexpr float kMatchLow = 0.25118864f;
constexpr float kMatchHigh = 3.9810717f;

std::uint32_t rawBits(float v) noexcept
{
    return std::bit_cast<std::uint32_t>(v);
}

double engineRate(const RenderEngine& engine) noexcept
{
    return engine.derived.usableRate > 0.0 ? engine.derived.usableRate : 44100.0;
}

// 10 ms, truncated, at least one frame.
std::int32_t tenMs(double rate) noexcept
{
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(rate * 0.01, 1.0e9)));
}

// lround, and 1 for anything below 2.
std::int32_t lengthOf(float s) noexcept
{
    const long v = std::lround(std::min(s, 1.0e9f));
    return v < 2 ? 1 : static_cast<std::int32_t>(v);
}

DuckState duckState(const DuckRecord& record, double rate) noexcept
{
    DuckState d;
    d.record = record;
    d.rate = rate;
    // Single precision, as the lengths were always computed; a hold that is not
    // a number counts as 1.
    const float s = std::max(1.0f, record.window) * (static_cast<float>(rate) / 44100.0f);
    d.hold = lengthOf(s);
    d.quarter = lengthOf(s * 0.25f);
    const float depth = record.depthGain * 100.0f;
    d.depth = std::isfinite(depth) ? static_cast<std::int32_t>(std::lround(std::clamp(depth, -1.0e9f, 1.0e9f))) : 0;
    return d;
}

// The assembly's envelope falls over the quarter hold, holds, and rises again,
// down to the depth in whole percent.
void shapeEnvelope(DuckEnvelope& envelope, const DuckState& d) noexcept
{
    envelope.holdLength = d.hold;
    envelope.fadeLength = d.quarter;
    envelope.floorPercent = std::clamp(d.depth, 0, 100);
}

// Lane availability, the snapshot hand-over to the lanes, ducks, ramps and the
// original blend. `slot` is the published record held for this call.
void handOver(RenderEngine& engine, const SnapshotWorking& slot, std::int32_t slotIndex, std::uint64_t publication) noexcept
{
    StageState& s = engine.stage;
    const double rate = engineRate(engine);

    const bool same = publication == s.lastPublication && slotIndex == s.lastSlot;
    const float master = slot.globals.masterGain;
    if (!(master == s.lastMasterGain)) {
        ++s.masterChanges;
        s.lastMasterGain = master;
    }
    const std::uint8_t wasOriginal = s.globals.originalOn;
    const std::uint32_t choke = rawBits(s.autoHatChoke.load(std::memory_order_relaxed));
    const bool firstHandOver = s.handOverDone == 0;
    bool stable = false;
    if (!same)
        s.globals = slot.globals;
    else
        stable = choke == s.lastChoke && !firstHandOver;
    s.lastChoke = choke;

    // The hand-over word of a lane is two bytes: settingsHold (byte 0: the
    // detector preparation takes the settings) and handOverMask (byte 1).
    for (std::size_t k = 0; k < engine.lanes.size(); ++k) {
        LaneEngine& lane = engine.lanes[k];
        if (lane.settingsHold == 1 && stable) {
            lane.applyOnPrepare = 1;
        } else {
            lane.settingsHold = 0;
            lane.handOverMask = static_cast<std::uint8_t>(lane.handOverMask & (stable ? 1u : 0u));
            lane.applyOnPrepare = 0;
            if (!stable) {
                // Only the parts built since the lane's last take are copied.
                // The choke value is part of every record, so a change of it
                // alone makes each lane take its record again. A lane whose
                // record this publication left as it was has nothing new to
                // take: it applies again only if something else touched it.
                const bool copied =
                    takeLaneRecord(lane.incomingSettings, lane.incomingSerials, slot.lanes[k], slot.serials[k]);
                const auto chokeWord = static_cast<std::int32_t>(choke);
                if (copied || firstHandOver || lane.incomingSettings.detection.reservedWord != chokeWord) {
                    lane.incomingSettings.detection.reservedWord = chokeWord;
                    lane.settingsDirty = 1;
                }
            }
            detect::applyLaneSettingsUnlessSettled(lane);
        }
        s.duckStates[k] = duckState(s.globals.duck[k], rate);
        shapeEnvelope(engine.outputs.ducks[k], s.duckStates[k]);
    }
    s.handOverDone = 1;
    // The seventh envelope follows lane 0's record.
    s.duckStates[6] = duckState(s.globals.duck[0], rate);
    shapeEnvelope(engine.outputs.ducks[6], s.duckStates[6]);
    followLinkSettings(engine.triggerLink, s.globals.duck, s.globals.duckGroup, s.globals.sendActive, s.globals.bleedReceive);

    // Master gain: a gain that is not a number leaves the level as it is. The
    // first hand-over after a rebuild starts at the gain instead of fading to it.
    const float masterTarget = std::isfinite(master) ? master : 1.0f;
    if (!(masterTarget == s.masterRamp.target) || firstHandOver)
        s.masterRamp.rampTo(masterTarget, firstHandOver ? 0 : s.masterRamp.length);

    updateLaneMuteRamps(engine);

    // The original blend is the assembly's dry crossfade: gain 1 is the lanes
    // alone, 0 the original alone, level-matched by the gain taken at the switch.
    OutputAssembly& a = engine.outputs;
    const std::uint8_t isOriginal = s.globals.originalOn;
    const std::int32_t length = tenMs(rate);
    if (wasOriginal == 0 && isOriginal != 0) {
        const double num = a.dryEnergy;
        const double den = a.inputEnergy;
        float match = 1.0f;
        if (num > 1e-24 && den > 1e-24) {
            const double g = std::sqrt(num / den);
            match = std::isfinite(g) ? std::clamp(static_cast<float>(g), kMatchLow, kMatchHigh) : 1.0f;
        }
        s.originalMatchGain = match;
        a.matchGain = match;
        if (a.dryCross.target != 0.0f)
            a.dryCross.rampTo(0.0f, length);
    } else if (wasOriginal != 0 && isOriginal == 0) {
        if (a.dryCross.target != 1.0f)
            a.dryCross.rampTo(1.0f, length);
    }

    s.lastPublication = publication;
    s.lastSlot = slotIndex;
    s.sameSnapshot = same ? 1 : 0;
}

std::uint8_t planTransport(RenderEngine& engine, const TransportRecord& t, std::int32_t n) noexcept
{
    StageState& s = engine.stage;
    const bool hadPrevious = s.segmentCursor.valid != 0;
    const std::int64_t previous = s.segmentCursor.next;
    std::uint8_t kind = 0;
    bool resumed = false;
    ResumePoint& resume = s.resumePoint;
    if (resume.countdown > 0) {
        if (t.playing != 0 && t.positionValid != 0 && hadPrevious && previous == resume.cursorPosition &&
            t.position == resume.hostPosition) {
            resume.countdown = 0;
            resume.matches.fetch_add(1);
            planBlockSegments(s.segments, s.segmentCursor, t, n);
            resumed = true;
        } else {
            --resume.countdown;
        }
    }
    if (!resumed) {
        planBlockSegments(s.segments, s.segmentCursor, t, n);
        kind = s.segments.kind;
        if (kind == 2 && s.jumpAsReposition != 0) {
            const bool liveJump = t.live != 0 && t.looping == 0 && t.positionValid != 0 && hadPrevious &&
                                  previous - t.position > s.lastBlockLength;
            const bool overridden = t.fromOverride != 0 && t.looping == 0 && t.positionValid != 0;
            if (liveJump || overridden) {
                kind = 1;
                s.repositionCount.fetch_add(1);
            }
        }
    }
    s.resumed = resumed ? 1 : 0;
    return kind;
}

std::uint8_t followHostRate(RenderEngine& engine, const TransportRecord& t, std::int32_t n, std::uint8_t kind) noexcept
{
    StageState& s = engine.stage;
    HostRateState& h = s.hostRate;
    std::uint8_t flag = 0;
    if (s.hostRateTracking != 0 && t.live != 0) {
        std::int64_t latency = 0;
        for (const LatencySlot& slot : engine.latencyTable)
            if (slot.reported != 0)
                latency = std::max(latency, slot.length);
        trackHostRate(h.report, h.tracker, t.playing != 0, t.positionValid != 0, t.position, n, kind == 0, kind == 1, latency);
        if (h.report.restartFrom != kNoPosition) {
            const std::int64_t r = h.report.restartFrom;
            for (ScheduledRange& range : s.scheduledRanges) {
                if (range.active == 0 || range.end <= r)
                    continue;
                if (range.start >= r)
                    range.active = 0;
                else
                    range.end = r;
            }
        }
        const bool offRate = h.report.state == 2 || h.report.state == 3;
        if (offRate) {
            if (h.offRate == 0)
                h.rateChanges.fetch_add(1);
            h.rateBlocks.fetch_add(1);
            h.ratio = h.report.ratio;
        } else {
            h.ratio = 1.0;
        }
        h.offRate = offRate ? 1 : 0;
        if (h.report.continuous != 0)
            kind = 0;
        flag = h.report.settled != 0 ? 0 : 1;
    } else {
        resetHostRate(h.tracker);
        h.report = HostRateReport{};
        h.ratio = 1.0;
        h.offRate = 0;
    }
    h.activeThisCall = flag;
    if (flag != 0 || h.publishedFlag != 0) {
        for (LaneEngine& lane : engine.lanes) {
            lane.render.rateFollow = flag;
            for (LaneEngine::RenderState* entry : lane.layerStates)
                if (entry != nullptr)
                    entry->rateFollow = flag;
        }
        h.publishedFlag = flag;
    }
    return kind;
}

void reactToTransport(RenderEngine& engine, const LaneInputSet& inputs, const TransportRecord& t, std::uint8_t kind) noexcept
{
    StageState& s = engine.stage;
    AnalysisFeed* feed = engine.passWiring != nullptr ? &engine.passWiring->feed : nullptr;
    const auto resetAnalysis = [feed] {
        if (feed != nullptr)
            map::resetAnalysisState(*feed);
    };
    const auto anchor = [&] {
        if (feed != nullptr)
            armPlayAnchor(*feed, s.segments.count > 0 ? s.segments.segments[0].position : kNoPosition, inputs);
    };
    if (t.playing != 0 && s.wasPlaying == 0) {
        resetAllLanes(engine);
        ++s.playStartCount;
        resetAnalysis();
        anchor();
    } else if (kind == 1) {
        resetAllLanes(engine);
        resetAnalysis();
        anchor();
    } else if (kind == 2) {
        ++s.loopWrapCount;
        resetAnalysis();
    } else if (kind == 3) {
        resetAnalysis();
        s.transportPlaying = 0;
    }
    s.wasPlaying = t.playing;

    // Which analysis the block ring feeds: a new source starts the analysis
    // over, and the ring's producer starts a new stream when it is switched on.
    const std::uint8_t source = s.inputSource == 1   ? std::uint8_t{1}
                                : s.inputSource == 2 ? std::uint8_t{0}
                                                     : static_cast<std::uint8_t>(engine.lanes[0].kindFlag != 0 ? 1 : 0);
    s.analysisSource = source;
    if (source != s.lastAnalysisSource) {
        resetAnalysis();
        if (source == 1)
            s.blockRingClock.restart();
    }
    s.lastAnalysisSource = source;
}

// Each trigger goes to its lane's queue one prepared block late, as the
// detection path runs.
void queueMidiTriggers(RenderEngine& engine, std::int32_t limit) noexcept
{
    StageState& s = engine.stage;
    MidiInputState& in = s.midiInput;
    const std::int32_t count = std::clamp(in.midiTriggerCount, 0, kMaxMidiTriggers);
    for (std::int32_t i = 0; i < count; ++i) {
        const MidiTrigger& m = in.midiTriggers[static_cast<std::size_t>(i)];
        if (m.lane >= engine.lanes.size() || m.offset < 0 || m.offset >= limit)
            continue;
        LaneEngine& lane = engine.lanes[m.lane];
        const std::int64_t block = std::max<std::int64_t>(lane.render.maxBlock, 0);
        const LaneMidiEntry entry{m.offset + s.engineClock + block, m.velocity, m.note, m.articulation};
        if (!queueLaneMidi(lane.render, entry))
            ++s.midiQueueDrops;
    }
    in.midiTriggerCount = 0;
}

}  // namespace

void updateLaneMuteRamps(RenderEngine& engine) noexcept
{
    const SnapshotGlobals& g = engine.stage.globals;
    bool anySolo = false;
    for (const std::uint8_t solo : g.laneSolo)
        anySolo = anySolo || solo != 0;
    const std::int32_t length = std::max<std::int32_t>(1, engine.derived.fiveMs);
    EngineRecord* pass = engine.engineRecord.get();
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        const bool plays = g.laneMute[k] == 0 && (g.laneSolo[k] != 0 || !anySolo);
        GainRamp& ramp = engine.outputs.mixRamps[k];
        const float target = plays ? 1.0f : 0.0f;
        if (ramp.target != target)
            ramp.rampTo(target, length);
        // The pass keeps its own view for the focused lane.
        if (pass != nullptr) {
            pass->gains.mute[k] = g.laneMute[k];
            pass->gains.solo[k] = g.laneSolo[k];
        }
    }
}

void restartStageDriver(RenderEngine& engine) noexcept
{
    StageState& s = engine.stage;
    const double rate = engineRate(engine);
    s.handOverDone = 0;
    s.engineClock = 0;
    s.blockRingClock.restart();
    s.transportPlaying = 0;
    s.wasPlaying = 0;
    s.segmentCursor = SegmentCursor{};
    s.masterRamp.length = tenMs(rate);
    // The blend starts off: the next hand-over switches it on when asked.
    s.globals.originalOn = 0;
    OutputAssembly& a = engine.outputs;
    a.dryCross = GainRamp{};
    a.dryCross.length = tenMs(rate);
    a.matchGain = -1.0f;
}

void stageDriver(RenderEngine& engine, const LaneInputSet* inputs, const TransportRecord* transport, StageOutput output) noexcept
{
    if (inputs == nullptr)
        return;
    static constexpr TransportRecord stopped{};
    const TransportRecord& t = transport != nullptr ? *transport : stopped;
    StageState& s = engine.stage;
    const std::int32_t n = inputs->frames;

    // 1. Per-call values.
    s.analysisFeedNs = 0;
    const std::int32_t limit = std::max(s.midiBlockLength, n);
    s.midiBlockLength = 0;
    s.transportPlaying = t.playing;
    s.hitCount = 0;

    // 2. Before the first rebuild the input passes through.
    if (engine.prepared.load(std::memory_order_acquire) == 0) {
        s.availableFlags = {};
        s.midiInput.midiTriggerCount = 0;
        const std::int32_t frames = output.frames > 0 ? std::min(n, output.frames) : n;
        const auto copy = [frames](float* to, const float* from) {
            if (frames > 0 && to != nullptr && from != nullptr && to != from)
                std::memmove(to, from, sizeof(float) * static_cast<std::size_t>(frames));
        };
        copy(output.left, inputs->input.left);
        copy(output.right, inputs->input.right);
        return;
    }

    // 3. Hold the published snapshot for the whole call.
    SnapshotExchange& exchange = engine.snapshotExchange;
    const std::int32_t slotIndex = exchange.acquire();
    const std::uint64_t publication = exchange.publications.load();
    const SnapshotWorking& slot = exchange.slots[static_cast<std::size_t>(slotIndex)];
    s.current = &slot;

    // 4. Availability.
    const bool available = !(s.fullKitSelected != 0 && s.fullKitModelFailed != 0);
    s.availableFlags = {static_cast<std::uint8_t>(available), static_cast<std::uint8_t>(available)};
    for (LaneEngine& lane : engine.lanes)
        updateLaneAvailability(lane, available);

    // 5-14. The snapshot to the lanes, ducks, ramps and the original blend.
    handOver(engine, slot, slotIndex, publication);

    // 15. Lane resets other threads asked for.
    const std::uint32_t resets = engine.resetRequests.exchange(0);
    for (std::size_t k = 0; k < engine.lanes.size(); ++k) {
        if (((resets >> k) & 1u) == 0)
            continue;
        resetLane(engine.lanes[k]);
        engine.laneFeedArmed[k] = 0;
    }

    // 16-18. Transport kind and the host-rate tracker.
    std::uint8_t kind = planTransport(engine, t, n);
    kind = followHostRate(engine, t, n, kind);
    s.lastBlockLength = n;
    s.lastKind = kind;
    s.segments.kind = kind;
    s.segmentPlan = &s.segments;  // the segment loop runs this plan

    // 19-20. Play start, reposition, loop wrap, stop; the analysis source.
    reactToTransport(engine, *inputs, t, kind);

    // 21. MIDI triggers into the lanes' queues.
    queueMidiTriggers(engine, limit);

    processSegments(engine, *inputs, t, output);

    const std::int32_t frames = output.frames > 0 ? std::min(n, output.frames) : n;
    s.masterRamp.apply(output.left, output.right != output.left ? output.right : nullptr, frames);

    s.current = nullptr;
    exchange.release();
}

}  // namespace kv6::render
