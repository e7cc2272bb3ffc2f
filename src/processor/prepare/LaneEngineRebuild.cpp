#include "processor/prepare/LaneEngineRebuild.h"

#include "audio/engine/RenderEngine.h"
#include "audio/prepare/MapPublish.h"
#include "audio/voices/LaneInstruments.h"
#include "runtime/DiagLog.h"
#include "state/kitload/KitReclassify.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <set>

namespace kv6::prepare {
namespace {

using map::AnalysisJob;
using map::LaneAnalysis;
using map::LaneInputs;
using map::MapSession;
using map::MapStateRecord;
using map::TriggerRecord;

constexpr std::uint16_t kRebuildEvent = 0x0302;
constexpr std::int64_t kLastStep = map::kProfileLength - 1;  // 2303
// The lane key's two setting bits, the same in a hit's class fields.
constexpr std::uint32_t kKeySettingBits = map::kFlagPolarityInverted | map::kFlagStateOption;

std::size_t at(int lane) noexcept { return static_cast<std::size_t>(lane); }

// Each lane the build has an instrument for, with the instrument's kit key.
template <class Fn>
void forEachKitLane(const LaneInputs& in, Fn&& fn)
{
    for (int lane = 0; lane < map::kLaneCount; ++lane)
        if (const Instrument* inst = in.instruments[at(lane)]; inst != nullptr)
            fn(lane, detect::kitKey(*inst));
}

// Holds the processor's locks through the session's lock hooks; unlocked on every way out.
class EngineLockHold {
public:
    explicit EngineLockHold(const MapSession& s) : session_(s)
    {
        if (session_.lockEngineHook)
            session_.lockEngineHook();
        held_ = true;
    }
    ~EngineLockHold() { release(); }
    void release()
    {
        if (held_ && session_.unlockEngineHook)
            session_.unlockEngineHook();
        held_ = false;
    }
    EngineLockHold(const EngineLockHold&) = delete;
    EngineLockHold& operator=(const EngineLockHold&) = delete;

private:
    const MapSession& session_;
    bool held_ = false;
};

struct Rebuild {
    MapSession& s;
    render::RenderEngine& e;
    LaneRebuildState& st;
    const RebuildJobs& jobs;
    std::uint8_t postJobs;
    std::uint8_t playing;
    std::uint8_t useProfiles;
    std::vector<AnalysisJob> jobList;
    bool kitBatch = false;
};

const Instrument* laneInstrument(const render::RenderEngine& e, int lane) noexcept
{
    return e.kitCells != nullptr ? e.kitCells->lanes[at(lane)].load() : nullptr;
}

map::LaneInputSources sourcesOf(const MapSession& s, const render::RenderEngine& e, const map::LaneSpanSet* spans)
{
    map::LaneInputSources src;
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        const LaneEngine& l = e.lanes[at(lane)];
        src.instruments[at(lane)] = laneInstrument(e, lane);
        src.polarityHoldBytes[at(lane)] = l.polaritySet;
        src.polarityBytes[at(lane)] = l.polarityInvert;
    }
    src.frontGroups = s.laneSettings;
    for (std::size_t i = 0; i < src.pathLatencies.size(); ++i) {
        src.pathLatencies[i] = e.latencyTable[i].length;
        src.pathSwitches[i] = e.latencyTable[i].reported;
    }
    src.sessionRate = s.sampleRate;
    if (e.kitCells != nullptr)
        src.detectorKey = e.kitCells->detectors[0].key;
    src.profileStore = &s.profileStore;
    src.spanRecord = spans;
    src.polarityVote = s.voteEnabled;
    src.wholeTrack = s.wholeTrack;
    src.windowsPosted = s.pendingWindowRequest;
    src.duplicateSwitch = s.buildSwitches[0];
    src.markSwitch = s.buildSwitches[1];
    src.spanSwitch = s.buildSwitches[2];
    src.unmovedSwitch = s.buildSwitches[3];
    return src;
}

LaneInputs collectInputs(const Rebuild& r, const map::LaneSpanSet* spans)
{
    LaneInputs in;
    map::collectLaneInputs(in, sourcesOf(r.s, r.e, spans));
    return in;
}

void publish(Rebuild& r, std::unique_ptr<LaneAnalysis> a)
{
    // The lanes replay the new analysis' triggers: its committed map is bound
    // with it (the rebuild holds the callback lock).
    std::shared_ptr<const PublishedMap> map = a != nullptr ? buildPublishedMap(*a) : nullptr;
    {
        const std::lock_guard<std::mutex> lock(r.e.handOverMutex);
        map::publishAnalysis(r.e.stage.analysisSlot, std::move(a));
    }
    publishCommittedMap(r.e, std::move(map));
    ++r.s.rebuildCount;
}

// A lane whose vote was checked takes its decision: the generation first, so
// the audio side sees a new decision by it.
void handOverPolarity(render::RenderEngine& e, const detect::BuildCounters& c) noexcept
{
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        if (c.voteChecked[at(lane)] != 1)
            continue;
        LaneEngine& l = e.lanes[at(lane)];
        l.polarityChanges.fetch_add(1);
        l.polarityInvert = c.voteFlipped[at(lane)];
        l.polaritySet = 1;
    }
}

void noteJobs(MapSession& s, const std::vector<AnalysisJob>& jobs)
{
    s.pendingJobCount = jobs.size();
    s.pendingJobFrames.clear();
    s.pendingJobFrames.reserve(jobs.size());
    for (const AnalysisJob& j : jobs)
        s.pendingJobFrames.push_back(j.frame);
}

void sortByStart(LaneAnalysis& a)
{
    for (auto& list : a.triggers)
        std::stable_sort(list.begin(), list.end(),
                         [](const TriggerRecord& x, const TriggerRecord& y) { return x.startKey() < y.startKey(); });
}

bool inSpan(const map::FrameSpan& w, std::int64_t f) noexcept { return f >= w.start && f < w.end; }

// Builds from one of the session's map states and writes the build's
// alignment caches back into its hits; `set` is left for the edit marks.
std::unique_ptr<LaneAnalysis> buildFrom(MapSession& s, MapStateRecord& state, LaneInputs& in,
                                        detect::BuildCounterSink& sink, detect::HitSet& set)
{
    set = hitSetOf(s, state, in);
    std::unique_ptr<LaneAnalysis> a;
    detect::buildDetectors(a, set, in, &sink);
    storeHitCaches(state, set, in);
    return a;
}

// --- Live input: the lanes follow the live hits ---

// Event 0x0302 when the window-offset and unprofiled counts are not both 0 or changed.
void logWindowCounts(MapSession& s, const detect::BuildCounters& c)
{
    const std::int32_t w = c.windowOffsetCount;
    const std::int32_t u = c.unprofiledCount;
    if (w + u == 0 && s.loggedWindowCounts == std::array<std::int32_t, 2>{w, u})
        return;
    s.loggedWindowCounts = {w, u};
    if (!s.analysisLogSink)
        return;
    std::int64_t liveHits = 0;
    for (int lane = 0; lane < map::kLaneCount; ++lane)
        if (s.laneActive[at(lane)] != 0)
            liveHits += static_cast<std::int64_t>(s.liveSet.lanes[at(lane)].hits.size());
    diag::EventValues v;
    v.add(liveHits).add(c.cachedCount).add(c.analysedCount).add(w).add(u);
    s.analysisLogSink(diag::formatEvent(kRebuildEvent, v));
}

// Whether the new analysis replaces the one the audio thread plays. While the
// transport plays with the same kits and latency and jobs lie inside the
// windows that follow the play head, the current one stays (its triggers are
// the only ones those hits have); jobs elsewhere keep the current triggers at
// their frames in the new analysis.
void publishLive(Rebuild& r, std::unique_ptr<LaneAnalysis> a)
{
    MapSession& s = r.s;
    const LaneAnalysis* c = r.e.stage.analysisSlot.current.load(std::memory_order_acquire);
    const bool sameLanes = c != nullptr && c->commonLatency == a->commonLatency && c->instruments == a->instruments;
    if (!sameLanes || s.windowsActive != 1) {
        s.windowsActive = 0;
        s.secondRequest = 0;
        publish(r, std::move(a));
        return;
    }
    s.windowsActive = r.jobList.empty() ? 0 : 1;
    if (r.jobList.empty()) {
        s.secondRequest = 0;
        publish(r, std::move(a));
        return;
    }
    const bool jobInWindows = std::any_of(r.jobList.begin(), r.jobList.end(), [&s](const AnalysisJob& j) {
        return inSpan(s.window1, j.frame) || inSpan(s.window2, j.frame);
    });
    if (s.secondRequest == 1 && s.focusOff == 0 && jobInWindows)
        return;  // the new analysis goes with `a`
    std::array<std::set<std::int64_t>, map::kLaneCount> jobFrames;
    for (const AnalysisJob& j : r.jobList)
        if (j.lane < map::kLaneCount)
            jobFrames[j.lane].insert(j.frame);
    for (int lane = 0; lane < map::kLaneCount; ++lane)
        for (const TriggerRecord& t : c->triggers[at(lane)])
            if (jobFrames[at(lane)].count(t.frame) != 0)
                a->triggers[at(lane)].push_back(t);
    sortByStart(*a);
    s.focusOff = 1;
    s.secondRequest = 0;
    s.pendingWindowRequest = 1;
    s.pendingWindow1 = s.window1;
    s.pendingWindow2 = s.window2;
    publish(r, std::move(a));
}

void liveInputPath(Rebuild& r)
{
    MapSession& s = r.s;
    std::array<map::TaggedSpans, map::kLaneCount> spans;
    map::copyTaggedSpans(spans, s.spanSets[0]);
    map::moveLaneVectors(s.analysedSpans, spans);

    LaneInputs in = collectInputs(r, &s.spanSets[0]);
    for (int lane = 0; lane < map::kLaneCount; ++lane)
        s.laneStateSeen[at(lane)] =
            in.polarityHeld[at(lane)] == 0 ? 0 : static_cast<std::uint8_t>(1 + 2 * in.enginePolarity[at(lane)]);
    in.deferAnalysis = s.finishHook && s.inlineAnalysisRequest == 0 ? 1 : 0;
    s.inlineAnalysisRequest = 0;
    in.analysisJobs = &r.jobList;
    in.windowsPosted = s.windowsActive == 1 && in.deferAnalysis == 1 ? 1 : 0;

    detect::HitSet set;
    std::unique_ptr<LaneAnalysis> a = buildFrom(s, s.liveSet, in, r.st.buildCounters, set);
    map::markEdits(s.editSwitchWord, set, &s.spanSets[0], *a);
    for (int lane = 0; lane < map::kLaneCount; ++lane)
        s.pickExcludedFrames[at(lane)] = r.st.buildCounters.droppedFrames[at(lane)];
    handOverPolarity(r.e, r.st.buildCounters.counters);

    publishLive(r, std::move(a));
    noteJobs(s, r.jobList);
    logWindowCounts(s, r.st.buildCounters.counters);

    map::publishSuppressedFrames(r.st.suppression, map::sessionSuppressionInputs(s), r.e.stage.suppressionSlots, r.e.handOverMutex);
    r.kitBatch = false;
}

// --- Kit input: the lanes play the committed map ---

bool settledAt(const map::LaneSpanSet& spans, int lane, std::int64_t f) noexcept
{
    for (const map::TaggedSpan& t : spans.spans[at(lane)])
        if (f >= t.start && f < t.end && static_cast<std::uint8_t>(t.tag) >= static_cast<std::uint8_t>(map::SpanTag::Settled))
            return true;
    return false;
}

// The onset of the lane's map hit at frame: from its window offset, else from
// the lane's onset map, else the frame itself; `fromHit` tells the first case.
std::int64_t mapOnset(const map::LaneHits& lane, const map::MapHit* hit, std::int64_t frame, std::int64_t d, bool& fromHit)
{
    fromHit = hit != nullptr && map::knownOnset(hit->onsetIndex);
    if (fromHit)
        return frame - d * (kLastStep - hit->onsetIndex);
    if (const auto it = lane.onsets.find(frame); it != lane.onsets.end() && it->second >= 0)
        return frame - d * (kLastStep - it->second);
    return frame;
}

using StoredResult = MapSession::StoredHitResult;

// The stored result for a moved hit: the entry at the event's frame, then
// (with profiles) newer stored reference results and pending results at the key.
const StoredResult* findStoredResult(const MapSession::LaneStoredResults& lane, std::int64_t eventFrame, std::int64_t key,
                                     const StoredResult& want, bool useProfiles)
{
    const auto matches = [&want](const StoredResult& x) {
        return x.laneKey == want.laneKey && x.sessionRate == want.sessionRate && x.instrumentKey == want.instrumentKey;
    };
    const StoredResult* held = nullptr;
    if (const auto it = lane.entries.find(eventFrame); it != lane.entries.end() && matches(it->second))
        held = &it->second;
    if (!useProfiles)
        return held;
    for (const StoredResult& x : lane.references)
        if (x.frame == key && matches(x) && x.state != 2 && (held == nullptr || x.timeStamp > held->timeStamp))
            held = &x;
    if (const auto it = lane.pending.find(key);
        it != lane.pending.end() && matches(it->second) && (held == nullptr || it->second.timeStamp > held->timeStamp))
        held = &it->second;
    return held;
}

// Moves made by the user whose hit has a stored result: the hit plays its
// result's sample at the moved place. Only the last move of each hit counts.
void addMovedHits(Rebuild& r, const detect::HitSet& set, const LaneInputs& in, LaneAnalysis& a)
{
    MapSession& s = r.s;
    const MapStateRecord& m = s.mapSet;
    const std::int64_t d = std::max<std::int64_t>(s.analysisFactor, 1);
    const std::int64_t tolerance = std::max<std::int64_t>(s.sampleRate / 100, 1);
    std::vector<const detect::BuildEvent*> moves;
    for (const detect::BuildEvent& e : set.events) {
        if (e.kind != 2 || e.marked != 0 || e.lane >= map::kLaneCount)
            continue;
        const std::int64_t key = e.secondFrame != -1 ? e.secondFrame : e.frame;
        std::erase_if(moves, [&](const detect::BuildEvent* x) {
            return x->lane == e.lane && (x->secondFrame != -1 ? x->secondFrame : x->frame) == key;
        });
        moves.push_back(&e);
    }
    for (const detect::BuildEvent* e : moves) {
        const int lane = e->lane;
        const std::int64_t key = e->secondFrame != -1 ? e->secondFrame : e->frame;
        const map::LaneHits& hits = m.lanes[at(lane)];
        const map::MapHit* hit = map::findHit(hits.hits, key);
        const Instrument* inst = in.instruments[at(lane)];
        if (hit == nullptr || inst == nullptr || inst->notReady != 0)
            continue;
        StoredResult want;
        want.laneKey = voices::kitIdentity(inst);
        want.sessionRate = s.sampleRate;
        want.instrumentKey = detect::kitKey(*inst);
        const StoredResult* found =
            findStoredResult(s.storedResults[at(lane)], e->frame, key, want, r.useProfiles != 0);
        if (found == nullptr || found->sample < 1 || found->sample > inst->sampleCount)
            continue;
        bool fromHit = false;
        const std::int64_t onset = mapOnset(hits, hit, key, d, fromHit);
        const std::int64_t resultOnset =
            found->onset >= 0 ? found->onset
                              : (map::knownOnset(found->windowOffset) ? found->frame - d * (kLastStep - found->windowOffset)
                                                                      : found->frame);
        if (found->frame != key && std::llabs(resultOnset - onset) > tolerance)
            continue;
        const StoredResult result = *found;  // the entry map may move it
        s.storedResults[at(lane)].entries[e->frame] = result;

        const std::int64_t p = e->frame + e->value;
        const std::int64_t movedOnset = map::knownOnset(hit->onsetIndex) ? p - d * (kLastStep - hit->onsetIndex) : p;
        const std::int64_t offset =
            p + resultOnset + result.positions[1] - movedOnset - result.positions[0] - in.commonLatency;
        if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max())
            continue;
        TriggerRecord t;
        t.frame = p;
        t.alignOffset = static_cast<std::int32_t>(offset);
        t.sample = result.sample;
        t.velocity = result.velocity;
        t.lane = static_cast<std::uint8_t>(lane);
        t.gain = result.gain;
        t.fraction = result.fraction;
        t.added = 1;
        t.pitch = result.pitch;
        t.column = result.column;
        t.level = result.level;
        t.recordFrame = key;
        t.generation = static_cast<std::uint32_t>(hit->revision);
        a.triggers[at(lane)].push_back(t);
        a.movedKeys[at(lane)] = {want.laneKey, want.instrumentKey};
        a.movedTolerance[at(lane)] = tolerance;
        a.movedFrames[at(lane)].push_back(key);
        if (fromHit && settledAt(s.spanSets[0], lane, hit->frame))
            a.movedOnsets[at(lane)].push_back(onset);
    }
    sortByStart(a);
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        std::sort(a.movedFrames[at(lane)].begin(), a.movedFrames[at(lane)].end());
        std::sort(a.movedOnsets[at(lane)].begin(), a.movedOnsets[at(lane)].end());
    }
}

void kitPath(Rebuild& r)
{
    MapSession& s = r.s;
    s.pendingJobCount = 0;
    s.pendingJobFrames.clear();
    for (auto& lane : s.analysedSpans)
        lane.clear();

    // The playback analysis: the map's hits with its removals and additions
    // only, and no analysis handed out.
    LaneInputs in = collectInputs(r, &s.spanSets[0]);
    in.profileStore = nullptr;
    in.polarityVote = 0;
    in.windowsPosted = 0;
    detect::HitSet playback = hitSetOf(s, s.mapSet, in);
    const detect::HitSet all = playback;
    std::erase_if(playback.events, [](const detect::BuildEvent& e) {
        return !(e.kind == 0 || e.kind == 1 || (e.kind == 6 && e.secondFrame == -1));
    });
    std::unique_ptr<LaneAnalysis> a;
    detect::buildDetectors(a, playback, in, &r.st.buildCounters);
    addMovedHits(r, all, in, *a);
    publish(r, std::move(a));

    // The session's own analysis of the whole map, with its jobs.
    LaneInputs second = collectInputs(r, &s.spanSets[0]);
    second.windowsPosted = 1;
    second.liveMode = 0;
    second.deferAnalysis = s.finishHook ? 1 : 0;
    second.analysisJobs = &r.jobList;
    detect::HitSet set;
    r.st.kitAnalysis = buildFrom(s, s.mapSet, second, r.st.kitBuildCounters, set);
    handOverPolarity(r.e, r.st.kitBuildCounters.counters);
    noteJobs(s, r.jobList);
    r.kitBatch = true;
}

void mapSuppressionPath(Rebuild& r)
{
    MapSession& s = r.s;
    s.mapChanged = 0;
    s.pendingJobCount = 0;
    s.pendingJobFrames.clear();
    map::copyTaggedSpans(s.analysedSpans, s.spanSets[1]);
    LaneInputs in = collectInputs(r, &s.spanSets[0]);
    in.liveMode = 1;
    in.windowsPosted = 1;
    in.deferAnalysis = s.finishHook ? 1 : 0;
    in.dedupeOn = in.markWindows = in.tenMsRule = in.alignEditedNow = 1;
    in.analysisJobs = &r.jobList;

    detect::HitSet set;
    std::unique_ptr<LaneAnalysis> a = buildFrom(s, s.mapSet, in, r.st.buildCounters, set);
    handOverPolarity(r.e, r.st.buildCounters.counters);
    a->mapSuppressed = 1;
    map::markEdits(s.editSwitchWord, set, &s.spanSets[1], *a);
    r.st.kitBuildCounters = r.st.buildCounters;
    r.st.kitAnalysis = std::make_unique<LaneAnalysis>(*a);
    noteJobs(s, r.jobList);
    publish(r, std::move(a));
    r.kitBatch = true;
}

std::vector<map::ProfiledHitRef> refsOf(const std::vector<AnalysisJob>& jobs)
{
    std::vector<map::ProfiledHitRef> refs;
    refs.reserve(jobs.size());
    for (const AnalysisJob& j : jobs)
        refs.push_back({j.lane, j.recordFrame, j.sample, 0, j.profileId, j.recordFrame});
    return refs;
}

// Posted jobs go to the session's hit re-analysis (its map state: 1 live, 0
// the committed map); jobs not to be posted are held for a later caller, and
// their hits wait in the session's queue for the next drain (a kit apply
// rebuilds without posting, then drains: the hits its hand-over did not
// classify, those past its ten seconds, are classified there).
void handJobs(Rebuild& r)
{
    // The jobs' hits are in the set the build read: the map set for Kit
    // input, else the live set; the variant is that set's map state.
    const MapStateRecord& read = r.kitBatch ? r.s.mapSet : r.s.liveSet;
    const int variant = static_cast<int>(&read - r.s.mapStates.data());
    if (r.postJobs == 0) {
        r.s.pendingRefs = refsOf(r.jobList);
        r.s.reanalysisVariant = variant;
        r.st.heldJobs = std::move(r.jobList);
        r.st.jobsHeldFromKit = r.kitBatch ? 1 : 0;
        return;
    }
    r.s.pendingRefs.clear();
    if (r.jobList.empty() || r.jobs.host == nullptr)
        return;
    map::RebuildInputs inputs;
    r.jobs.host->collectLaneInputs(inputs, r.s);
    r.s.startHitReanalysis(*r.jobs.host, inputs, refsOf(r.jobList), variant);
}

}  // namespace

detect::HitSet hitSetOf(const MapSession& s, const MapStateRecord& state, const LaneInputs& in)
{
    detect::HitSet set;
    set.hits = &state;
    set.seed = s.timelineSeed;
    set.word = static_cast<std::uint32_t>(state.revision);
    set.events.reserve(state.events.size());
    for (const map::HitEditEvent& e : state.events) {
        if (e.superseded != 0 || (e.flags & map::kEventIgnore) != 0)
            continue;
        detect::BuildEvent b;
        b.id = e.sequence;
        b.kind = e.kind;
        b.lane = e.lane;
        b.frame = e.frame;
        b.value = e.value;
        b.position = e.tier <= 3 ? static_cast<std::int8_t>(e.tier) : std::int8_t{-1};
        b.level = e.level;
        b.secondFrame = e.resolvedFrame;
        b.marked = e.marked;
        b.flags = e.flags;
        b.confidence = e.confidence;
        set.events.push_back(b);
    }
    const std::int32_t lead = detect::keyDecimation(in.al6Key);
    forEachKitLane(in, [&](int lane, std::uint32_t kit) {
        for (const map::MapHit& h : state.lanes[at(lane)].hits) {
            const auto sample = static_cast<std::int32_t>(h.class3 >> 32);
            if (sample <= 0)
                continue;
            const auto flags = static_cast<std::uint32_t>(h.class3);
            set.caches[at(lane)].push_back(
                {h.frame, h.class1 + lead, std::bit_cast<float>(h.class2), sample, kit ^ (flags & kKeySettingBits)});
        }
    });
    return set;
}

void storeHitCaches(MapStateRecord& state, const detect::HitSet& set, const LaneInputs& in) noexcept
{
    const std::int32_t lead = detect::keyDecimation(in.al6Key);
    forEachKitLane(in, [&](int lane, std::uint32_t kit) {
        for (const detect::HitCacheEntry& c : set.caches[at(lane)]) {
            map::MapHit* h = map::findHit(state.lanes[at(lane)].hits, c.frame);
            if (h == nullptr || c.sample <= 0)
                continue;
            const std::uint32_t settings = (c.key ^ kit) & kKeySettingBits;
            const state::HitClassFields f = state::classFieldsOf(c, lead, (settings & map::kFlagPolarityInverted) != 0,
                                                                 (settings & map::kFlagStateOption) != 0);
            h->class1 = f.class1;
            h->class2 = f.class2;
            h->class3 = f.class3;
        }
    });
}

void rebuildLaneEngine(MapSession& s, render::RenderEngine& e, LaneRebuildState& st, const RebuildJobs& jobs,
                       std::uint8_t postJobs, std::uint8_t playing, std::uint8_t useProfiles)
{
    Rebuild r{s, e, st, jobs, postJobs, playing, useProfiles, {}, false};
    EngineLockHold hold(s);

    s.profilesAttached = 0;
    s.windowRequest = 0;
    s.measurementsChanged = 0;

    if (playing == 1 && (e.stage.transportPlaying & 1) != 0) {
        s.windowsActive = s.fullKit == 1 ? 0 : 1;
        if (s.fullKit == 1)
            s.secondRequest = 0;
    } else {
        s.windowsActive = 0;
        s.secondRequest = 0;
    }

    // A running re-analysis whose lanes' polarity or alignment changed cannot
    // give usable results (one whose kits changed finds that out itself when
    // its results come back).
    if (s.abortFlag != nullptr) {
        bool differs = false;
        for (int lane = 0; lane < map::kLaneCount && !differs; ++lane) {
            const render::TriggerFrontEnd& g = s.laneSettings[at(lane)];
            differs = s.requestPhaseInvert[at(lane)] != g.detectPhaseFlip || s.requestStateOption[at(lane)] != g.simpleAlign;
        }
        if (differs)
            s.abortFlag->store(true);
    }

    s.tuningWorking = s.tuning;
    s.tuningWorking[0] = 0.0f;

    if (s.fullKit != 1)
        liveInputPath(r);
    else if (s.mapSuppression != 1)
        kitPath(r);
    else
        mapSuppressionPath(r);

    // The background analysis locks the engine itself.
    hold.release();
    handJobs(r);
}

}  // namespace kv6::prepare
