// The processor's half of the lane engine rebuild on a render engine with a
// synthetic kit in lane 0: live hits become published triggers (analysed,
// cached, or placed by their window offsets) with event 0x0302; the decision
// to publish while the transport plays; polarity reaching the lanes; the Kit
// paths with their own analysis, held jobs and a moved hit; the re-analysis
// of the hits a live rebuild hands out, which settles; and the transport stall
// check.
#include "processor/block/BlockEntry.h"
#include "processor/block/TransportStall.h"
#include "audio/engine/RenderEngine.h"
#include "processor/prepare/LaneEngineRebuild.h"
#include "audio/voices/LaneInstruments.h"
#include "audio/detect/KitSynth.h"
#include "state/kitload/KitReclassify.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::prepare {
namespace {

using map::MapHit;
using map::TriggerRecord;

constexpr std::int64_t kW = 2304;
constexpr std::int64_t kSampleOnset = 100;  // where the kit sample's attack starts

std::unique_ptr<Instrument> kit(const char* name = "kit")
{
    auto inst = test::makeInstrument({test::rampHit(6000, kSampleOnset, 20, 11)});
    inst->selection.sampleIds[0] = 1;
    inst->name = name;
    return inst;
}

// Lane 0 of a map state holding the kit's sample at known places; the rebuild
// runs on its own render engine with the session's hook wired as the
// processor wires it (no background analysis).
struct Rig {
    std::unique_ptr<render::RenderEngine> engine = std::make_unique<render::RenderEngine>();
    map::MapSession s;
    LaneRebuildState state;
    std::vector<std::string> events;
    std::vector<float> audio = std::vector<float>(44100 * 6, 0.0f);
    std::vector<std::int64_t> starts;
    std::uint8_t postJobs = 1;

    Rig()
    {
        setKit(kit());
        s.fullKit = 0;
        s.analysisLogSink = [this](const std::string& line) { events.push_back(line); };
        s.engineRebuildHook = [this](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
            rebuildLaneEngine(s, *engine, state, RebuildJobs{}, a, b, c);
        };
    }
    // State 1: the live hits; state 0: the committed map.
    map::MapStateRecord& set(int state) { return state == 1 ? s.liveSet : s.mapSet; }
    void setKit(std::unique_ptr<Instrument> inst)
    {
        voices::publishInstrument(engine->kitCells->lanes[0], std::move(inst));
    }
    // The kit's sample at `start`, its hit `lead` frames later: with a profile
    // (the 2304 frames ending at the hit), or placed by its window offset.
    MapHit& place(int state, std::int64_t start, bool profiled, float sign = 1.0f, std::int64_t lead = 1200)
    {
        const std::vector<float>& k = engine->kitCells->lanes[0].load()->samples[0].resident[0];
        test::place(audio, k.data(), k.size(), static_cast<std::size_t>(start), sign);
        starts.push_back(start);
        MapHit h;
        h.frame = start + lead;
        h.level = 0.8f;
        h.revision = 2;
        h.onsetIndex = profiled ? -1 : static_cast<std::int32_t>(kW - 1 - lead + kSampleOnset);
        auto& hits = set(state).lanes[0].hits;
        hits.push_back(h);
        return hits.back();
    }
    void profiles(int state)
    {
        for (MapHit& h : set(state).lanes[0].hits) {
            if (h.onsetIndex >= 0)
                continue;
            std::vector<float> p(kW);
            for (std::int64_t k = 0; k < kW; ++k)
                p[static_cast<std::size_t>(k)] = audio[static_cast<std::size_t>(h.frame - (kW - 1) + k)];
            h.profileId = s.profileStore.add(0, h.frame, p.data());
        }
    }
    const map::LaneAnalysis* published() const { return engine->stage.analysisSlot.current.load(); }
    void rebuild(std::uint8_t playing = 0) { s.rebuildEngine(postJobs, playing, 1); }
};

std::vector<std::int64_t> startKeys(const std::vector<TriggerRecord>& triggers)
{
    std::vector<std::int64_t> out;
    for (const TriggerRecord& t : triggers)
        out.push_back(t.startKey());
    return out;
}

TEST(LiveRebuild, LiveHitsBecomePublishedTriggersAndWindowCountsAreLoggedOnChange)
{
    Rig r;
    for (int i = 0; i < 3; ++i)
        r.place(1, 20000 + i * 30000, true);
    r.profiles(1);
    // A hit of a lane that takes no part is not counted in the event.
    r.s.liveSet.lanes[5].hits.push_back(MapHit{.frame = 5000, .level = 0.5f});
    r.s.laneActive[5] = 0;

    // Analysed now (no background analysis), then from the caches the build left in the hits.
    r.rebuild();
    ASSERT_NE(r.published(), nullptr);
    EXPECT_EQ(startKeys(r.published()->triggers[0]), r.starts);
    EXPECT_EQ(r.state.buildCounters.counters.analysedCount, 3);
    EXPECT_EQ(r.s.rebuildCount, 1u);
    r.rebuild();
    EXPECT_EQ(startKeys(r.published()->triggers[0]), r.starts);
    EXPECT_EQ(r.state.buildCounters.counters.cachedCount, 3);
    EXPECT_EQ(r.state.buildCounters.counters.analysedCount, 0);
    EXPECT_TRUE(r.events.empty());  // counts (0, 0) as at the start

    // Two hits placed by their window offsets: logged while the counts are not both 0.
    r.place(1, 130000, false);
    r.place(1, 160000, false);
    r.rebuild();
    r.rebuild();
    EXPECT_EQ(startKeys(r.published()->triggers[0]), r.starts);
    const std::vector<std::string> twice{"D 0x0302 5 3 0 2 0", "D 0x0302 5 3 0 2 0"};
    EXPECT_EQ(r.events, twice);
    // Back to (0, 0): logged once, then not again.
    r.s.liveSet.lanes[0].hits.resize(3);
    r.rebuild();
    r.rebuild();
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[2], "D 0x0302 3 3 0 0 0");
    EXPECT_EQ(r.s.rebuildCount, 6u);
    EXPECT_EQ(r.s.loggedWindowCounts, (std::array<std::int32_t, 2>{0, 0}));
}

TEST(LiveRebuild, WhilePlayingOutstandingJobsDecideWhatIsPublished)
{
    constexpr std::int64_t kInside = 40000, kOutside = 220000;
    struct Case {
        const char* what;
        std::uint8_t playing;
        bool otherKit;
        bool jobs;
        map::FrameSpan lookAhead;
        std::uint8_t followsPlayHead;
        enum { keep, carry, fresh } outcome;
    };
    const Case cases[] = {
        {"a job inside the followed look-ahead", 1, false, true, {30000, 60000}, 1, Case::keep},
        {"jobs outside both windows", 1, false, true, {300000, 400000}, 1, Case::carry},
        {"windows not following the play head", 1, false, true, {30000, 60000}, 0, Case::carry},
        {"no job", 1, false, false, {30000, 60000}, 1, Case::fresh},
        {"stopped", 0, false, true, {30000, 60000}, 1, Case::fresh},
        {"another kit", 1, true, true, {30000, 60000}, 1, Case::fresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.place(1, kInside - 1200, true);
        r.place(1, kOutside - 1200, true);
        r.profiles(1);
        r.rebuild();  // stopped, analysed now: the current analysis has both triggers
        const map::LaneAnalysis* current = r.published();
        ASSERT_EQ(current->triggers[0].size(), 2u);

        // Now the analyses go to the background; without their caches both hits become jobs.
        r.s.finishHook = [](std::function<void()>) {};
        if (c.jobs)
            for (MapHit& h : r.s.liveSet.lanes[0].hits)
                h.class3 = 0;
        if (c.otherKit)
            r.setKit(kit("other"));
        r.engine->stage.transportPlaying = 1;
        r.s.windowsActive = 1;
        r.s.window1 = c.lookAhead;
        r.s.secondRequest = c.followsPlayHead;
        r.s.focusOff = 0;
        r.rebuild(c.playing);

        EXPECT_EQ(r.s.pendingJobFrames, c.jobs ? (std::vector<std::int64_t>{kInside, kOutside}) : std::vector<std::int64_t>{});
        const map::LaneAnalysis* now = r.published();
        if (c.outcome == Case::keep) {
            EXPECT_EQ(now, current);
            EXPECT_EQ(r.s.rebuildCount, 1u);
            EXPECT_EQ(r.s.windowsActive, 1);
            continue;
        }
        EXPECT_NE(now, current);
        EXPECT_EQ(r.s.rebuildCount, 2u);
        if (c.outcome == Case::carry) {
            // The new analysis has no trigger of its own for the jobs' hits: it keeps the current ones.
            EXPECT_EQ(startKeys(now->triggers[0]), r.starts);
            EXPECT_EQ(r.s.focusOff, 1);  // stale
            EXPECT_EQ(r.s.pendingWindowRequest, 1);
            EXPECT_EQ(r.s.pendingWindow1, c.lookAhead);
            EXPECT_EQ(r.s.windowsActive, 1);
        } else {
            EXPECT_EQ(now->triggers[0].size(), c.jobs ? 0u : 2u);
            EXPECT_EQ(r.s.windowsActive, 0);
        }
        EXPECT_EQ(r.s.secondRequest, 0);
    }
}

TEST(LiveRebuild, JobsNotToBePostedAreHeld)
{
    Rig r;
    r.place(1, 30000, true);
    r.profiles(1);
    r.s.finishHook = [](std::function<void()>) {};
    r.postJobs = 0;
    r.rebuild();
    ASSERT_EQ(r.state.heldJobs.size(), 1u);
    EXPECT_EQ(r.state.heldJobs[0].recordFrame, 31200);
    EXPECT_EQ(r.state.jobsHeldFromKit, 0);
    EXPECT_EQ(r.s.pendingJobCount, 1u);
    // Their hits wait in the session's queue for the next drain (a kit apply drains it).
    ASSERT_EQ(r.s.pendingRefs.size(), 1u);
    EXPECT_EQ(r.s.pendingRefs[0].hitFrame, 31200);
    EXPECT_EQ(r.s.pendingRefs[0].profileFrame, 31200);
    EXPECT_NE(r.s.pendingRefs[0].profileId, 0);
    EXPECT_EQ(r.s.reanalysisVariant, 0);  // the live set's hits
    // A one-shot inline request analyses the next build at once.
    r.s.inlineAnalysisRequest = 1;
    r.rebuild();
    EXPECT_EQ(r.s.inlineAnalysisRequest, 0);
    EXPECT_TRUE(r.state.heldJobs.empty());
    EXPECT_TRUE(r.s.pendingRefs.empty());
    EXPECT_EQ(r.published()->triggers[0].size(), 1u);
}

TEST(LiveRebuild, ARunningReanalysisIsAbortedWhenItsLanesPolarityOrAlignmentChanged)
{
    struct Case {
        const char* what;
        std::uint8_t runPhase, runAlign;
        bool aborted;
    };
    const Case cases[] = {
        {"as the lanes are", 0, 0, false},
        {"started with the other polarity", 1, 0, true},
        {"started with the other alignment", 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.s.abortFlag = std::make_shared<std::atomic<bool>>(false);
        r.s.requestPhaseInvert[4] = c.runPhase;
        r.s.requestStateOption[4] = c.runAlign;
        r.rebuild();
        EXPECT_EQ(r.s.abortFlag->load(), c.aborted);
    }
}

TEST(LiveRebuild, AVotedPolarityReachesTheLaneOnce)
{
    Rig r;
    for (int i = 0; i < 6; ++i)
        r.place(1, 20000 + i * 25000 + i * 37, true, -1.0f, 900 + i * 150);
    r.profiles(1);
    r.s.voteEnabled = 1;
    r.rebuild();
    const LaneEngine& lane = r.engine->lanes[0];
    EXPECT_EQ(lane.polarityInvert, 1);
    EXPECT_EQ(lane.polaritySet, 1);
    EXPECT_EQ(lane.polarityChanges.load(), 1u);
    EXPECT_EQ(r.s.laneStateSeen[0], 0);  // undecided when this build read the lane
    EXPECT_EQ(startKeys(r.published()->triggers[0]), r.starts);
    // The next build takes the lane's decision instead of voting again.
    r.rebuild();
    EXPECT_EQ(r.s.laneStateSeen[0], 3);
    EXPECT_EQ(lane.polarityChanges.load(), 1u);
}

// The rebuild hands its deferred hits to the session's re-analysis through the
// processor's host over the lanes' cells and detectors; the finishing pool and
// the message thread are two queues the test runs.
struct ReanalysisRig : Rig {
    std::mutex engineMutex;
    voices::InstallSite site{engineMutex, engine->worker, *engine->kitCells, true};
    state::KitLoadHooks hooks;
    state::LaneReanalysisHost host{site, hooks};
    std::deque<std::function<void()>> finishing, messages;

    ReanalysisRig()
    {
        s.sessionReady = 1;
        s.finishHook = [this](std::function<void()> f) { finishing.push_back(std::move(f)); };
        s.messageHook = [this](std::function<void()> f) { messages.push_back(std::move(f)); };
        s.engineRebuildHook = [this](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
            rebuildLaneEngine(s, *engine, state, RebuildJobs{&host}, a, b, c);
        };
    }
    // Runs both queues until they are empty, at most `limit` calls; false when
    // calls were still queued at the limit.
    bool settle(int limit = 1000)
    {
        for (int ran = 0; ran < limit; ++ran) {
            std::deque<std::function<void()>>& q = !finishing.empty() ? finishing : messages;
            if (q.empty())
                return true;
            std::function<void()> f = std::move(q.front());
            q.pop_front();
            f();
        }
        return finishing.empty() && messages.empty();
    }
};

// A job's final result asks for the rebuild again. Results that land make the
// hits' caches current, so that rebuild hands out nothing; a lane whose
// detector has no configuration (its kit put in its cell while the site was
// unprepared, or a kit the analysis refused) gives the worker nothing to do,
// and its hits must not go round the request, the empty result and the
// rebuild for ever.
TEST(LiveRebuild, TheReanalysisOfTheHandedOutHitsSettles)
{
    struct Case {
        const char* what;
        bool detectorBound;
    };
    const Case cases[] = {
        {"the lane's detector set up for its kit", true},
        {"the kit in the lane's cell, its detector not set up", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReanalysisRig r;
        if (c.detectorBound)
            voices::rebindLane(*r.engine->kitCells, r.engine->worker, 0);
        ASSERT_EQ(r.engine->kitCells->detectors[0].primary != nullptr, c.detectorBound);
        for (int i = 0; i < 4; ++i)
            r.place(1, 20000 + i * 30000, true);
        r.profiles(1);

        r.rebuild();
        EXPECT_EQ(r.s.pendingJobCount, 4u);  // no caches yet: every hit is handed out
        ASSERT_TRUE(r.settle()) << r.s.reanalysisGeneration << " jobs and still going";
        EXPECT_EQ(r.s.reanalysisRunning, 0);

        const std::uint64_t jobs = r.s.reanalysisGeneration;
        const std::uint64_t rebuilds = r.s.engineRebuildRequests;
        EXPECT_EQ(jobs, c.detectorBound ? 1u : 0u);
        for (const MapHit& h : r.s.liveSet.lanes[0].hits)
            EXPECT_EQ(h.class3 >> 32, c.detectorBound ? 1u : 0u) << h.frame;  // the sample row the result names
        if (c.detectorBound) {
            // The rebuild the final result asked for took every hit from its cache.
            EXPECT_EQ(r.s.pendingJobCount, 0u);
            EXPECT_EQ(r.state.buildCounters.counters.cachedCount, 4);
            EXPECT_EQ(r.published()->triggers[0].size(), 4u);
        }

        // Another rebuild: a hit whose analysis is current is not asked for
        // again, and one that cannot be analysed starts nothing.
        r.rebuild();
        ASSERT_TRUE(r.settle());
        EXPECT_EQ(r.s.reanalysisGeneration, jobs);
        EXPECT_EQ(r.s.engineRebuildRequests, rebuilds + 1);
        EXPECT_EQ(r.s.pendingJobCount, c.detectorBound ? 0u : 4u);
    }
}

TEST(KitRebuild, PlaysTheCommittedMapAndKeepsTheSessionsAnalysis)
{
    const auto rig = [](std::uint8_t suppression) {
        auto r = std::make_unique<Rig>();
        r->s.fullKit = 1;
        r->s.mapSuppression = suppression;
        r->s.mapChanged = 1;
        r->place(0, 20000, false);
        r->place(0, 50000, false);
        r->place(0, 80000, true);
        r->profiles(0);
        r->s.finishHook = [](std::function<void()>) {};
        r->postJobs = 0;
        r->rebuild();
        return r;
    };
    const std::vector<std::int64_t> jobFrames{21200, 51200, 81200};
    {
        SCOPED_TRACE("Kit");
        auto r = rig(0);
        // The lanes play what the map places; the profiled hit gets no trigger.
        ASSERT_NE(r->published(), nullptr);
        EXPECT_EQ(startKeys(r->published()->triggers[0]), (std::vector<std::int64_t>{20000, 50000}));
        EXPECT_EQ(r->published()->mapSuppressed, 0);
        // The session's own analysis leaves every hit to the windows' analysis: its jobs are held.
        ASSERT_NE(r->state.kitAnalysis, nullptr);
        EXPECT_NE(r->state.kitAnalysis.get(), r->published());
        EXPECT_TRUE(r->state.kitAnalysis->triggers[0].empty());
        EXPECT_EQ(r->s.pendingJobFrames, jobFrames);
        EXPECT_EQ(r->state.heldJobs.size(), 3u);
        EXPECT_EQ(r->state.jobsHeldFromKit, 1);
        EXPECT_EQ(r->s.mapChanged, 1);
        EXPECT_EQ(r->s.rebuildCount, 1u);
    }
    {
        SCOPED_TRACE("map suppression");
        auto r = rig(1);
        ASSERT_NE(r->published(), nullptr);
        EXPECT_EQ(r->published()->mapSuppressed, 1);
        EXPECT_EQ(r->published()->windowMarks[0].size(), 3u);
        // The session keeps a copy of what it published, and the counters of its build.
        ASSERT_NE(r->state.kitAnalysis, nullptr);
        EXPECT_NE(r->state.kitAnalysis.get(), r->published());
        EXPECT_EQ(r->state.kitAnalysis->mapSuppressed, 1);
        EXPECT_EQ(r->state.kitAnalysis->windowMarks[0].size(), 3u);
        // Outside settled spans the map only marks its hits: the live side detects them.
        EXPECT_EQ(r->state.kitBuildCounters.counters.unsettledCount[0], 3);
        EXPECT_EQ(r->state.buildCounters.counters.unsettledCount[0], 3);
        EXPECT_TRUE(r->s.pendingJobFrames.empty());
        EXPECT_EQ(r->state.jobsHeldFromKit, 1);
        EXPECT_EQ(r->s.mapChanged, 0);
    }
}

TEST(KitRebuild, AMovedHitPlaysItsStoredResult)
{
    struct Case {
        const char* what;
        bool sameKit;
        std::int64_t resultOnset;  // the stored result's onset, against the hit's 20,100
        bool played;
    };
    const Case cases[] = {
        {"a matching result", true, 20100, true},
        {"onsets 10 ms apart", true, 20100 + 441, true},
        {"onsets further apart", true, 20100 + 442, false},
        {"a result of another kit", false, 20100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.s.fullKit = 1;
        r.s.mapSuppression = 0;
        const MapHit& hit = r.place(0, 20000, false);  // onset 20,100 at frame 21,200
        const std::int64_t key = hit.frame;
        map::HitEditEvent move;
        move.kind = 2;
        move.frame = 30000;  // where the user put it
        move.resolvedFrame = key;
        r.s.mapSet.events.push_back(move);

        const Instrument* inst = r.engine->kitCells->lanes[0].load();
        map::MapSession::StoredHitResult result;
        result.frame = 21000;
        result.laneKey = voices::kitIdentity(inst);
        result.sessionRate = r.s.sampleRate;
        result.instrumentKey = detect::kitKey(*inst) + (c.sameKit ? 0 : 1);
        result.sample = 1;
        result.onset = c.resultOnset;
        result.positions = {kSampleOnset, 0};
        result.velocity = 0.7f;
        r.s.storedResults[0].pending[key] = result;
        r.rebuild();

        const auto& triggers = r.published()->triggers[0];
        const auto moved = std::find_if(triggers.begin(), triggers.end(), [](const TriggerRecord& t) { return t.added == 1; });
        ASSERT_EQ(moved != triggers.end(), c.played);
        if (!c.played)
            continue;
        // The onset the hit has at its moved place lines up with the result's sample onset.
        const std::int64_t movedOnset = 30000 - (kW - 1 - hit.onsetIndex);
        EXPECT_EQ(moved->frame, 30000);
        EXPECT_EQ(moved->alignOffset, 30000 + c.resultOnset - movedOnset - kSampleOnset);
        EXPECT_EQ(moved->velocity, 0.7f);
        EXPECT_EQ(r.published()->movedFrames[0], (std::vector<std::int64_t>{key}));
        EXPECT_EQ(r.s.storedResults[0].entries.count(30000), 1u);  // kept for the next build
    }
}

// A playing transport whose last block of `blockFrames` at 44.1 kHz came `waitMicros` ago.
struct StallRig {
    std::unique_ptr<render::RenderEngine> engine = std::make_unique<render::RenderEngine>();
    std::unique_ptr<block::BlockState> blocks = std::make_unique<block::BlockState>();
    block::StallCheck check;

    StallRig(std::int64_t blockFrames, std::int64_t waitMicros)
    {
        engine->stage.transportPlaying = 1;
        blocks->audioAliveMicros = 1000000;
        blocks->blockDurationMicros = static_cast<std::int64_t>(static_cast<double>(blockFrames) * 1e6 / 44100.0);
        blocks->transport.block.playing = 1;
        blocks->transport.block.positionValid = 1;
        blocks->transport.overridePending = 1;
        check.enabled = 1;
        check.nowMicros = 1000000 + waitMicros;
    }
    bool run() { return block::checkTransportStall(*engine, *blocks, check); }
};

TEST(TransportStall, DeclaredAfterTheLongerOfThreeBlocksAnd500Ms)
{
    struct Case {
        const char* what;
        std::int64_t blockFrames;
        std::int64_t waitMicros;  // since the last block arrived
        bool stalled;
    };
    // 512 frames at 44.1 kHz last 11,609 us: the 500 ms floor holds. 65,536
    // frames last 1,486,077 us: three of them, 4,458,231 us.
    const Case cases[] = {
        {"512, before the floor", 512, 499999, false},
        {"512, at the floor", 512, 500000, true},
        {"65536, after the floor", 65536, 4458230, false},
        {"65536, three blocks", 65536, 4458231, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StallRig t(c.blockFrames, c.waitMicros);
        int gate = 0;
        t.check.lock = [](void* g) { ++*static_cast<int*>(g); };
        t.check.unlock = [](void* g) { --*static_cast<int*>(g); };
        t.check.context = &gate;
        EXPECT_EQ(t.run(), c.stalled);
        EXPECT_EQ(gate, 0);
        EXPECT_EQ(t.engine->stage.transportPlaying, c.stalled ? 0 : 1);
        EXPECT_EQ(t.blocks->transport.block.playing, c.stalled ? 0 : 1);
        EXPECT_EQ(t.blocks->transport.overridePending, c.stalled ? 0 : 1);
        EXPECT_EQ(t.blocks->transport.source, c.stalled ? 3 : 0);
        EXPECT_EQ(t.blocks->transport.generation.load(), c.stalled ? 1u : 0u);
    }
}

TEST(TransportStall, NeverWhileSwitchedOffStoppedOfflineOrInABlock)
{
    struct Case {
        const char* what;
        void (*change)(render::RenderEngine&, block::BlockState&, block::StallCheck&);
    };
    const Case cases[] = {
        {"switched off", [](auto&, auto&, auto& c) { c.enabled = 0; }},
        {"not playing", [](auto& e, auto&, auto&) { e.stage.transportPlaying = 0; }},
        {"offline", [](auto&, auto&, auto& c) { c.nonRealtime = true; }},
        {"a block running", [](auto&, auto& b, auto&) { b.inBlock = 1; }},
        {"no block yet", [](auto&, auto& b, auto&) { b.audioAliveMicros = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StallRig t(512, 10000000);
        c.change(*t.engine, *t.blocks, t.check);
        EXPECT_FALSE(t.run());
        EXPECT_EQ(t.blocks->transport.generation.load(), 0u);
    }
}

}  // namespace
}  // namespace kv6::prepare
