#include "audio/stage/StageSegments.h"

#include "audio/stage/HitEvents.h"
#include "audio/pass/LaneMeasures.h"
#include "audio/stage/StageDriver.h"

#include "audio/feed/MapRingFeed.h"

#include "audio/hits/HitProduction.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LaneInstruments.h"
#include "format/instruments/Instrument.h"
#include "platform/Clock.h"

#include <algorithm>

namespace kv6::render {
namespace {

// A lane whose cell no longer holds the instrument its voice view was made
// from stops reading the view at once: the old instrument may be freed as soon
// as the render worker moves on. The message thread binds the new one.
void dropStaleVoiceViews(RenderEngine& engine, prepare::PassWiring& w, EngineRecord& pass) noexcept
{
    for (std::size_t k = 0; k < w.lanes.size(); ++k) {
        prepare::LaneVoices& v = w.lanes[k];
        if (v.boundTo == nullptr || v.engine == nullptr)
            continue;
        const Instrument* now = engine.kitCells != nullptr ? engine.kitCells->lanes[k].load() : nullptr;
        if (now == v.boundTo)
            continue;
        v.engine->instrument = nullptr;
        v.boundTo = nullptr;
        pass.inlineEngines[k] = nullptr;
        pass.lanes[k].kit = nullptr;
        engine.lanes[k].render.loaded = 0;
        engine.lanes[k].render.peer.instrument = nullptr;  // no entry follows a kit the lane let go
        engine.lanes[k].render.peer.kitIdentity = 0;
    }
    if (engine.kitCells != nullptr)
        prepare::dropStaleStackedViews(*engine.kitCells, w);
}

// What the assembly takes from the lanes beside what the pass fills: each
// lane's blend, for the dry share of the output.
void fillAssemblyLanes(RenderEngine& engine, EngineRecord& pass) noexcept
{
    for (std::size_t k = 0; k < kPassLanes; ++k)
        pass.assembly.blend[k] = std::clamp(engine.lanes[k].render.blendGain, 0.0f, 1.0f);
}

// What the analysis feed reads of a lane: its inline engine's block results,
// or those of its kit-free detector (`kitless`).
FeedLaneView feedLaneView(const LayerEngine* engine, bool kitless = false) noexcept
{
    FeedLaneView v;
    const HitProduction* h = engine != nullptr ? engine->production.get() : nullptr;
    if (h == nullptr || (engine->instrument == nullptr && !kitless))
        return v;
    v.enabled = true;
    v.hasKit = true;
    v.frameSummaries = h->frameSummaries;
    v.frameSummaryCount = h->frameSummaryCount;
    v.events = h->eventView;
    v.eventCount = h->eventCount;
    v.gateEnabled = h->gateEnabled;
    v.scoringEnabled = h->scoringEnabled;
    v.hitOrigin = h->hitOrigin;
    v.gateLevelSetting = h->settings.gateLevel;
    v.variant = static_cast<std::int32_t>(h->algorithm.index());
    return v;
}

// What the feeds read of lane k this segment: its inline engine, or the
// input lane's kit-free detector while that runs in its place.
FeedLaneView laneFeedView(const EngineRecord& pass, std::size_t k) noexcept
{
    const bool kitless = pass.inlineEngines[k] == nullptr && static_cast<std::int32_t>(k) == pass.kitlessLane;
    return kitless ? feedLaneView(pass.kitlessDetector, true) : feedLaneView(pass.inlineEngines[k]);
}

// After the segment, the live analysis feed publishes what it produced on the
// timeline. Detector A's analysis block joins the view with the stage driver.
void runAnalysisFeed(prepare::PassWiring& w, const EngineRecord& pass, const BlockIoRecord& io,
                     std::int64_t timeline, std::int64_t laneStart) noexcept
{
    std::array<FeedLaneView, kFeedLaneCount> lanes{};
    FeedBlock block;
    block.inputLeft = io.mainLeft;
    block.inputRight = io.mainRight;
    block.n = io.length;
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        lanes[k] = laneFeedView(pass, k);
        block.laneLeft[k] = io.lanes[k].left;
        block.laneRight[k] = io.lanes[k].right;
        block.laneActive[k] = io.inputPresent[k] != 0;
    }
    analysisFeed(w.feed, lanes, block, timeline, laneStart, nullptr);
}


// The block ring's segment: the first available lane that takes the input and
// has something to analyse is the source; nothing without one.
void runBlockRing(StageState& st, const prepare::PassWiring& w, const EngineRecord& pass, const LaneInputSet& seg,
                  bool available) noexcept
{
    if (st.blockRing == nullptr || !available)
        return;
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        if (seg.laneIsInput[k] == 0)
            continue;
        const FeedLaneView view = laneFeedView(pass, k);
        if (!view.enabled)
            continue;
        const RingLaneBlock lane{view.frameSummaries, view.frameSummaryCount, view.events, view.eventCount,
                                 view.hitOrigin};
        feedBlockRing(*st.blockRing, st.blockRingClock, w.feed.rateFactor, lane);
        return;
    }
}

// Each lane's look-ahead: how far before a hit its voices may start.
std::array<std::int64_t, 6> laneLookAheads(const RenderEngine& engine) noexcept
{
    std::array<std::int64_t, 6> a{};
    for (std::size_t k = 0; k < a.size() && k < engine.lanes.size(); ++k)
        a[k] = engine.lanes[k].render.lookAhead;
    return a;
}

// The lane whose kit-free detector runs this call (-1 none): the input lane,
// while it takes the input and has no kit, outside Kit mode and the model path.
std::int32_t kitlessLaneOf(const prepare::PassWiring& w, const EngineRecord& pass, const LaneInputSet& inputs) noexcept
{
    if (pass.mode == EngineMode::Kit || inputs.modelPath != 0)
        return -1;
    const std::int32_t lane = w.inputLane.load(std::memory_order_relaxed);
    if (lane < 0 || lane >= kPassLanes)
        return -1;
    const auto k = static_cast<std::size_t>(lane);
    const bool takes = inputs.laneIsInput[k] != 0 && inputs.lanes[k].left != nullptr;
    const bool detector = pass.kitlessDetector != nullptr && pass.kitlessDetectorLane == lane;
    return takes && detector && pass.inlineEngines[k] == nullptr ? lane : -1;
}

// Hat and tom articulation for the hit events, measured over the pass's
// analysis history of the lane (null host: nothing is measured).
float measureForEvent(void* context, int lane, std::int64_t position, std::int64_t window) noexcept
{
    auto& pass = *static_cast<EngineRecord*>(context);
    if (pass.measureHost == nullptr || (lane != kHatLane && lane != kTomLane))
        return -1.0f;
    LaneMeasureState& state = pass.measureStates[static_cast<std::size_t>(lane - kHatLane)];
    return measureHit(*pass.measureHost, state, lane, position, false, window);
}

// What a lane's analysis history holds, in input positions.
MeasureRingView ringView(const EngineRecord& pass, int lane) noexcept
{
    if (lane != kHatLane && lane != kTomLane)
        return {};
    const AnalysisHistory& h = pass.measureStates[static_cast<std::size_t>(lane - kHatLane)].history;
    if (h.data == nullptr || h.length <= 0)
        return {};
    const std::int64_t factor = std::max(1, h.factor);
    return MeasureRingView{h.oldest() * factor + h.base, h.written * factor + h.base};
}

// A lane's note length: its timing record's length at the engine's rate
// (at least one frame, so a note-off always follows the note-on).
std::int32_t noteLengthOf(const RenderEngine& engine, std::size_t lane) noexcept
{
    return std::max(1, engine.timing[lane].length);
}

// The segment's hit events from the triggers the pass left in the lanes.
std::int32_t segmentHitEvents(RenderEngine& engine, EngineRecord& pass, bool available, HitRecord* events,
                              std::int32_t& dropped) noexcept
{
    StageState& st = engine.stage;
    HitEventInput in;
    in.lanesAvailable = available ? 1 : 0;
    in.measuresAvailable = in.lanesAvailable;
    in.laneFilter = st.laneFilter;
    if (st.current != nullptr) {
        in.mute = st.current->globals.laneMute;
        in.solo = st.current->globals.laneSolo;
    }
    in.sessionRate = pass.sampleRate;
    in.decimation0 = std::max(1, pass.lanes[0].factor);
    in.frames = st.segmentFrames;
    in.measurer = HitMeasurer{&measureForEvent, &pass};
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        HitEventLane& lane = in.lanes[k];
        lane.triggers = pass.lanes[k].hits.entries.data();
        lane.triggerCount = std::clamp(pass.lanes[k].hits.count, 0, kLaneHits);
        lane.tracking = engine.lanes[k].render.workingSix.tracking;
        lane.headValid = engine.lanes[k].render.workingSix.headValid;
        lane.ring = ringView(pass, static_cast<int>(k));
        lane.noteLength = noteLengthOf(engine, k);
        // Trigger offsets already include the engine's latency; a note follows
        // its voice start by the sample's lead, so it goes out at the hit.
        lane.outputDelay = 0;
        if (const LayerEngine* e = pass.inlineEngines[k]; e != nullptr) {
            lane.leads = e->handover.leads;
            lane.leadCount = e->handover.leadCount;
        }
    }
    return makeHitEvents(in, st.pendingMeasures, events, kSegmentHitEvents, &dropped);
}

// The lanes' hits of one segment into the poll's decision ring, lane by lane
// in offset order. Reads only: the render never sees the ring.
void writeLaneDecisions(poll::PollFeeds& feeds, const EngineRecord& pass, std::int32_t done, double rate) noexcept
{
    const double msPerSample = rate > 0.0 ? 1000.0 / rate : 0.0;
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        const LaneHitList& list = pass.lanes[k].hits;
        const std::int32_t count = std::clamp(list.count, 0, kLaneHits);
        for (std::int32_t i = 0; i < count; ++i) {
            const detect::HitEntry& e = list.entries[static_cast<std::size_t>(i)];
            const detect::HitRecord& h = e.hit;
            poll::DecisionRecord r;
            r.wide = {h.hitPosition, h.soundPosition};
            r.value = done + e.offset;
            r.leading = {h.level, h.levelClamped, h.rawLevel};
            r.quantities[0] = {static_cast<float>(static_cast<double>(h.hitPosition) * msPerSample),
                               static_cast<float>(static_cast<double>(h.soundPosition) * msPerSample),
                               static_cast<float>(h.lateBy * msPerSample)};
            r.quantities[1] = {h.velocityLevel, h.level, h.windowProbability};
            r.third = h.scheduledPosition;
            r.tail = {h.alignOffset, static_cast<std::int32_t>(k)};
            r.flags = {h.sourceKind, h.alignFlag, h.keepPolarity, h.editChoice, h.levelMeasured, h.verdictFlag};
            r.referenceMark = feeds.lastDecisionLane != static_cast<std::int32_t>(k) ? 1 : 0;
            feeds.lastDecisionLane = static_cast<std::int32_t>(k);
            feeds.decisions.push(r);
        }
    }
}

// Every published pointer read in this call is dropped: the message thread
// may free what it retired two epochs ago. The instruments' retire lists go by
// the render worker's epoch instead.
void passEpochs(StageState& st) noexcept
{
    st.analysisSlot.passEpoch();
    st.rangeSlot.passEpoch();
    for (map::SuppressionSlot& slot : st.suppressionSlots)
        slot.passEpoch();
}

}  // namespace

std::int32_t segmentSteps(const BlockSegments* plan, std::int64_t hostPosition, std::int32_t n,
                          std::array<SegmentStep, 2>& steps) noexcept
{
    const std::int32_t count = plan != nullptr ? std::clamp(plan->count, 0, 2) : 0;
    std::int32_t made = 0;
    std::int32_t done = 0;
    for (std::int32_t i = 0; done < n; ++i) {
        // The last segment (or the only pass) takes the rest of the call.
        const bool last = i + 1 >= count;
        const std::int32_t length = last ? n - done : std::min(plan->segments[static_cast<std::size_t>(i)].length, n - done);
        if (length <= 0)
            break;
        const std::int64_t position =
            plan == nullptr ? hostPosition : (i < count ? plan->segments[static_cast<std::size_t>(i)].position : -1);
        steps[static_cast<std::size_t>(made++)] = SegmentStep{position, done, length};
        done += length;
        if (last)
            break;
    }
    return made;
}

MapPlayWindow mapPlayWindow(std::int64_t position, std::int32_t length, std::int64_t restartTo, bool firstOfResumed,
                            std::int64_t prev) noexcept
{
    MapPlayWindow w;
    std::int64_t p = position;
    std::int64_t l = std::max<std::int64_t>(0, length);
    std::int64_t skip = 0;
    const auto cut = [&](std::int64_t to) {
        const std::int64_t s = std::min(to - p, l);
        skip += s;
        p += s;
        l -= s;
    };
    if (restartTo != kNoPosition && restartTo > p)
        cut(restartTo);
    if (firstOfResumed && prev > p)
        cut(prev);
    if (firstOfResumed && prev >= 0 && p > prev) {
        w.leadFrom = prev;
        w.leadTo = p;
    }
    w.from = p;
    w.to = p + l;
    w.skip = static_cast<std::int32_t>(skip);
    return w;
}

bool segmentPlaysMap(std::uint8_t analysisSource, std::uint8_t suppressMap, std::int64_t position) noexcept
{
    return analysisSource == 0 && suppressMap == 0 && position >= 0;
}

SegmentFeeds segmentFeeds(std::uint8_t analysisSource, std::int64_t position, std::int32_t length, bool trackerActive,
                          bool modelPath, bool ringEnabled) noexcept
{
    SegmentFeeds f;
    f.blockRing = analysisSource == 1 && length > 0 && !modelPath && ringEnabled;
    f.analysisFeed = position >= 0 && !trackerActive;
    return f;
}

LaneInputSet segmentInputs(const LaneInputSet& inputs, std::int32_t done, std::int32_t length) noexcept
{
    const auto move = [done, length](StereoInput& in) {
        if (in.left != nullptr)
            in.left += done;
        if (in.right != nullptr)
            in.right += done;
        in.frames = length;
    };
    LaneInputSet s = inputs;
    move(s.input);
    for (StereoInput& lane : s.lanes)
        move(lane);
    move(s.extra);
    s.frames = length;
    return s;
}

namespace {

// The kit classifier's inputs of a segment. On the model path the kit input
// is the delayed dry signal, aligned with the lanes' stems and the seventh
// stem; the stems count as ready while they are in steady use and every lane
// takes its own. The same kit input is the mono side pair in every mode.
KitFeedInputs kitFeedInputs(const LaneInputSet& seg) noexcept
{
    KitFeedInputs in{};
    in.monoLeft = seg.input.left;
    in.monoRight = seg.input.right;
    if (seg.modelPath == 0)
        return in;
    in.kitLeft = seg.input.left;
    in.kitRight = seg.input.right;
    in.lastStemLeft = seg.extra.left;
    in.lastStemRight = seg.extra.right;
    bool everyLane = true;
    for (const std::uint8_t takes : seg.laneIsInput)
        everyLane = everyLane && takes != 0;
    in.stemsReady = seg.steady != 0 && everyLane && seg.extra.left != nullptr ? 1 : 0;
    return in;
}

}  // namespace

void processSegments(RenderEngine& engine, const LaneInputSet& inputs, const TransportRecord& transport, StageOutput output) noexcept
{
    StageState& st = engine.stage;
    const std::int32_t n = std::max(0, inputs.frames);
    if (engine.engineRecord == nullptr || n == 0) {
        passEpochs(st);
        return;
    }
    EngineRecord& pass = *engine.engineRecord;
    takeLaneStreams(pass);
    pass.engineActive = engine.enginesBuilt;
    // The full-kit path marks the segments whose lanes hear the model's stems: those run
    // in Kit mode; every other segment in the mode the preparation and the poll set.
    pass.mode = inputs.modelPath != 0  ? EngineMode::Kit
                : engine.engineMode <= 2 ? static_cast<EngineMode>(engine.engineMode)
                                         : EngineMode::Lookahead;
    prepare::PassWiring* w = engine.passWiring.get();
    const bool fits = w != nullptr && n <= w->maxBlock;
    if (fits && pass.engineActive != 0) {
        dropStaleVoiceViews(engine, *w, pass);
        // With no kit in any lane there is nothing to replace: the input passes through.
        bool anyKit = false;
        for (const LayerEngine* inlineEngine : pass.inlineEngines)
            anyKit = anyKit || inlineEngine != nullptr;
        pass.engineActive = anyKit ? 1 : 0;
    }
    const bool active = fits && pass.engineActive != 0;
    if (active)
        fillAssemblyLanes(engine, pass);
    // Without a kit the input lane still detects, also while the input passes through.
    pass.kitlessLane = fits && engine.enginesBuilt != 0 ? kitlessLaneOf(*w, pass, inputs) : -1;
    const bool detecting = pass.kitlessLane >= 0;

    // Without a plan from the transport step the call is one segment at the
    // host position; a plan without segments (stopped) is one pass with none.
    const std::int64_t hostPosition = transport.positionValid != 0 && transport.playing != 0 ? transport.position : -1;
    std::array<SegmentStep, 2> steps{};
    const std::int32_t stepCount = segmentSteps(st.segmentPlan, hostPosition, n, steps);
    std::array<HitRecord, kSegmentHitEvents> events{};
    // The tom measure refines against the pitch the map session accepted.
    if (pass.measureHost != nullptr)
        pass.measureHost->referenceTomPitch = st.acceptedPitch.load(std::memory_order_relaxed);

    for (std::int32_t i = 0; i < stepCount; ++i) {
        const std::int64_t position = steps[static_cast<std::size_t>(i)].position;
        const std::int32_t done = steps[static_cast<std::size_t>(i)].done;
        const std::int32_t length = steps[static_cast<std::size_t>(i)].length;
        const LaneInputSet seg = segmentInputs(inputs, done, length);

        BlockIoRecord io{};
        io.mainLeft = seg.input.left;
        io.mainRight = seg.input.right;
        io.mainLength = io.length = length;
        io.noTimeline = position < 0 ? 1 : 0;
        io.kitTimeline = position >= 0 ? position : st.heardBlockStart + done;
        if (active || detecting) {
            for (std::size_t k = 0; k < kPassLanes; ++k) {
                const StereoInput& in = seg.lanes[k];
                const bool takes = seg.laneIsInput[k] != 0 && in.left != nullptr;
                io.lanes[k] = takes ? LaneInputPair{in.left, in.right, length} : LaneInputPair{w->silence.data(), w->silence.data(), length};
                io.inputPresent[k] = takes ? 1 : 0;
                if (active)
                    engine.lanes[k].chain.inputActive = takes ? 1 : 0;
            }
        }
        if (active)
            io.kitFeed = kitFeedInputs(seg);

        const OutputPair out{output.left != nullptr ? output.left + done : nullptr,
                             output.right != nullptr ? output.right + done : nullptr, length, position};
        const std::int64_t laneStart = pass.segmentStart + pass.lastLength;
        // The committed map plays through the pass's own replay of the map bound
        // to it (scaled to the session rate, skipped in live timing): a second
        // list of the same hits would start each of them twice. A segment that
        // must not play the map, or whose whole stretch was played already (a
        // host-rate restart point or a resume lying past its end), runs with
        // the map withheld.
        const map::CommittedMap* boundMap = pass.map;
        const MapPlayWindow window = mapPlayWindow(position, length, st.hostRate.report.restartTo,
                                                   i == 0 && st.resumed != 0, st.resumePoint.cursorPosition);
        // The map plays as for source 0 whatever the source: with the lane
        // detectors prepared as kind 1, source 1 is Drum mode's too, and the map
        // is what Drum mode plays.
        const bool playsMap = segmentPlaysMap(0, st.hostRate.report.suppressMap, position) &&
                              (window.to > window.from || window.leadTo > window.leadFrom);
        if (!playsMap && position >= 0) {
            pass.map = nullptr;
            pass.mapWithheld = 1;
        }
        // The map's hits whose voices start before their key in this segment
        // go to the pass as its transport events while it runs.
        std::array<TransportEvent, kLookAheadEntries> lookAhead{};
        std::int32_t lookAheadCount = 0;
        if (playsMap && boundMap != nullptr) {
            LookAheadWindow la;
            la.position = position;
            la.length = length;
            if (transport.looping != 0 && transport.loopValid != 0)
                la.loopEnd = transport.loopEnd;
            if (i == 0 && st.resumed != 0)
                la.notBefore = st.resumePoint.cursorPosition;
            lookAheadCount = lookAheadList(*boundMap, laneLookAheads(engine), st.rangeSlot.read(), la, lookAhead.data());
        }
        const TransportEvent* const noEvents = pass.transport;
        if (lookAheadCount > 0) {
            pass.transport = lookAhead.data();
            pass.transportCount = lookAheadCount;
        }
        processLanes(pass, io, laneStart, nullptr, nullptr, 0, out);
        pass.transport = noEvents;
        pass.transportCount = 0;
        pass.map = boundMap;
        pass.mapWithheld = 0;
        if (active && st.pollFeeds != nullptr)
            writeLaneDecisions(*st.pollFeeds, pass, done, pass.sampleRate);
        pass.lastLength = length;
        const SegmentFeeds feeds = segmentFeeds(st.analysisSource, position, length, st.hostRate.activeThisCall != 0,
                                                seg.modelPath != 0, st.blockRingClock.enabled != 0);
        if (feeds.blockRing && (active || detecting))
            runBlockRing(st, *w, pass, seg, st.availableFlags[0] != 0);
        if (feeds.analysisFeed && (active || detecting)) {
            const bool timed = st.profilingOn == 1;
            const std::uint64_t before = timed ? platform::monotonicNanos() : 0;
            runAnalysisFeed(*w, pass, io, position, laneStart);
            if (timed) {
                const std::uint64_t after = platform::monotonicNanos();
                st.analysisFeedNs += after > before ? after - before : 0;
            }
        }
        st.segmentFrames = length;
        for (std::size_t f = 0; f < st.rateFeeds.size(); ++f)
            feedRateReduced(st.rateFeeds[f], pass.measureStates[f].history, length, st.feedScratch.data());

        std::int32_t made = 0;
        if (st.hitEventsOn != 0) {
            std::int32_t over = 0;
            made = segmentHitEvents(engine, pass, active, events.data(), over);
            st.hitEventsDropped += over + appendHitEvents(st.hitList.data(), st.hitCount, kMaxBlockHits, events.data(), made, done);
        }
        // The trigger-range card's taps: the segment's lane audio and its measured hits.
        writeClassVizTaps(pass, events.data(), made);

        st.engineClock += length;
    }

    // The pitch the kit-mode tracker found goes to the map session (0 until
    // it knows one: the default pitch it works with is not a measurement).
    const KickPitchTracker& tracker = pass.kickTracker;
    st.measuredPitch.store(tracker.pitchKnown != 0 ? tracker.pitchFound : 0.0f, std::memory_order_relaxed);

    // What the feed published this call goes on to the map session's rings.
    if (w != nullptr) {
        MapRingTargets targets;
        targets.rings = engine.analysisRings.get();
        for (std::size_t k = 0; k < kPassLanes; ++k)
            targets.sources[k] = reinterpret_cast<std::uintptr_t>(&engine.lanes[k]);
        targets.events = st.audioEvents;
        feedMapRings(w->feed, w->mapRings, targets);
    }

    passEpochs(st);
}

}  // namespace kv6::render
