// What a kit hand-over redoes for the new kit and what the lane apply carries on
// from it: the detector build over the snapshot, the snapshot's classes and
// polarity decisions reaching the map session and the lane engines, the lane
// settings record, the tom split refit and the latency an apply reports.
#include <gtest/gtest.h>

#include "../../audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "../../audio/detect/KitSynth.h"
#include "KitApplySupport.h"
#include "support/MessagePump.h"
#include "analysis/map/session/MapSession.h"
#include "audio/Diag.h"
#include "audio/detect/HitMatching.h"
#include "audio/detect/KitAnalysis.h"
#include "state/kitload/KitReclassify.h"

#include <optional>

namespace kv6::state {
namespace {

detect::TomSplitFit madeTomFit(std::array<float, 3> splits)
{
    detect::TomSplitFit f;
    f.ok = 1;
    f.clusterCount = 2;
    f.pitchCount = 2;
    f.splitsHz = splits;
    return f;
}

using test::ApplyRig;

constexpr std::int64_t kW = 2304;

std::unique_ptr<Instrument> rampKit()
{
    auto kit = kv6::test::makeInstrument({kv6::test::rampHit(6000, 100, 20, 11)});
    kit->selection.sampleIds[0] = 1;  // ids are 1-based
    kit->name = "ramp";
    return kit;
}

// A detector configuration of the kit, ready for analysis.
std::unique_ptr<detect::Al6> readyConfig(const Instrument& kit)
{
    auto a = std::make_unique<detect::Al6>();
    EXPECT_TRUE(a->init(kv6::test::keyAt(44100.0f), kit.sampleCount).ok());
    EXPECT_TRUE(detect::buildAl6(kit, *a).ok());
    return a;
}

// A snapshot whose target lane 1 holds the kit's sample at known places of a
// track (inverted where asked), one hit per place; a hit's profile is the 2304
// frames ending at its frame, in the snapshot's own store.
struct SnapshotRig {
    std::unique_ptr<Instrument> kit = rampKit();
    Ga6 snap;
    std::vector<float> audio = std::vector<float>(44100 * 6, 0.0f);

    SnapshotRig()
    {
        snap.sourceLane = snap.targetLane = 1;
        snap.mapState.rate = 44100;
        snap.mapState.lanePresent = {0, 1, 0, 0, 0, 0};
        snap.instrument = kit.get();
        snap.windows.a = {0, 44100 * 4};
        map::LaneInputs& in = snap.inputs;
        in.instruments[1] = kit.get();
        in.sessionRate = 44100;
        in.restrictToWindows = 1;
        in.windows = {snap.windows.a, snap.windows.b};
        in.polarityVote = 1;
    }
    void place(std::int64_t start, float sign, std::int64_t lead)
    {
        const auto& s = kit->samples[0].resident[0];
        kv6::test::place(audio, s.data(), s.size(), static_cast<std::size_t>(start), sign);
        map::MapHit h;
        h.frame = start + lead;
        h.level = 0.8f;
        h.lane = 1;
        h.class1 = 77;  // what the old kit left
        snap.mapState.lanes[1].hits.push_back(h);
    }
    void profiles()
    {
        for (map::MapHit& h : snap.mapState.lanes[1].hits) {
            const float* p = audio.data() + (h.frame - (kW - 1));
            h.profileId = snap.profileStore.add(1, h.frame, p);
        }
    }
};

TEST(HandoverBuild, ClassifiesTheWindowHitsForTheNewKitAndDecidesThePolarity)
{
    struct Case {
        const char* name;
        float sign;
        std::uint8_t held, engine;              // the lane engine's polarity lock and polarity
        std::pair<std::uint8_t, std::uint8_t> decision;  // buildResult for lane 1
        bool inverted;                          // the flag the class fields carry
    };
    const Case cases[] = {
        {"upright hits", 1.0f, 0, 0, {1, 0}, false},
        {"inverted hits win the vote", -1.0f, 0, 0, {1, 1}, true},
        {"a held polarity decides nothing", -1.0f, 1, 1, {0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotRig r;
        const std::int64_t leads[] = {900, 1050, 1200, 1350, 1500, 1650};
        for (int i = 0; i < 6; ++i)
            r.place(20000 + i * 25000 + i * 37, c.sign, leads[i]);
        r.place(44100 * 5, c.sign, 1200);  // past window A: kept as the old kit left it
        r.profiles();
        r.snap.inputs.polarityHeld[1] = c.held;
        r.snap.inputs.enginePolarity[1] = c.engine;

        runHandoverBuild(r.snap);

        EXPECT_EQ(r.snap.buildResult.count, 6);
        for (std::size_t lane = 0; lane < 6; ++lane)
            EXPECT_EQ(r.snap.buildResult.polarity[lane],
                      (lane == 1 ? c.decision : std::pair<std::uint8_t, std::uint8_t>{0, 0}))
                << lane;
        const auto& hits = r.snap.mapState.lanes[1].hits;
        for (int i = 0; i < 6; ++i) {
            const map::MapHit& h = hits[static_cast<std::size_t>(i)];
            // The sample starts where the track has it: class1 steps back from the hit's window end.
            EXPECT_EQ(h.class1, kW - 1 - leads[i]) << i;
            EXPECT_EQ(h.class3 >> 32, 1u) << i;  // sample row 1
            EXPECT_EQ((h.class3 & map::kFlagPolarityInverted) != 0, c.inverted) << i;
        }
        EXPECT_EQ(hits[6].class1, 77);
        EXPECT_EQ(hits[6].class3, 0u);
        ASSERT_NE(r.snap.detectorConfig, nullptr);
        EXPECT_EQ(r.snap.detectorConfig->ready, 1);
        // The build's pointers into the snapshot do not outlive it.
        EXPECT_EQ(r.snap.inputs.al6Slot, nullptr);
        EXPECT_EQ(r.snap.inputs.profileStore, nullptr);
    }

    SnapshotRig stray;
    stray.place(20000, 1.0f, 1000);
    stray.profiles();
    stray.snap.targetLane = 6;
    runHandoverBuild(stray.snap);
    EXPECT_EQ(stray.snap.buildResult.count, 0);
    EXPECT_EQ(stray.snap.mapState.lanes[1].hits[0].class1, 77);
}

// Through the whole road: a User load into lane 1 in Drum mode snapshots the
// lane's map, the pool job classifies the window hits for the new kit, and the
// apply writes their classes into map state 0 and hands the lane's decided
// polarity to its engine.
TEST(KitHandoverRoad, TheNewKitsClassesReachTheCommittedMap)
{
    const std::string path = test::writeFixtureKit(kv6::test::makeTempDir("reclass"), "k.zem", 1);
    const core::SourceBuild decoded = core::AudioFileCache::acquireSource(44100.0, path);
    ASSERT_NE(decoded.instrument, nullptr) << decoded.error;
    const std::vector<float>& sample = decoded.instrument->samples[0].resident[0];
    ASSERT_FALSE(sample.empty());
    // The kit's selection names its one sample by number 1 (0 would be none).
    EXPECT_EQ(decoded.instrument->selection.sampleIds, std::vector<std::int32_t>{1});

    ApplyRig r;
    r.inputMode = 1.0f;  // Drum mode: the hand-over takes a snapshot
    r.inputLane = 1;
    r.session.voteEnabled = 1;
    std::vector<float> audio(44100 * 12, 0.0f);
    std::vector<std::int64_t> frames;
    for (int i = 0; i < 6; ++i) {
        const std::int64_t start = 20000 + i * 25000;
        kv6::test::place(audio, sample.data(), sample.size(), static_cast<std::size_t>(start));
        frames.push_back(start + 1200);
    }
    frames.push_back(500000);  // past window A (ten seconds after the playhead at 0)
    for (const std::int64_t f : frames) {
        map::MapHit h;
        h.frame = f;
        h.level = 0.8f;
        h.lane = 1;
        h.class1 = 77;
        h.class3 = 9;
        h.profileId = r.session.profileStore.add(1, f, audio.data() + (f - (kW - 1)));
        r.session.mapStates[0].lanes[1].hits.push_back(h);
    }

    std::optional<ZemLoadOutcome> done;
    r.road->loadZemAsync(1, path, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { done = std::move(o); });
    ASSERT_TRUE(test::pumpUntil([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->message;

    const auto& hits = r.session.mapStates[0].lanes[1].hits;
    ASSERT_EQ(hits.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(hits[i].class3 >> 32, 1u) << i;  // the kit's one sample
        EXPECT_EQ(hits[i].class3 & map::kFlagPolarityInverted, 0u) << i;
    }
    EXPECT_EQ(hits[6].class1, 77);  // outside the windows: not analysed, its class row cleared
    EXPECT_EQ(hits[6].class3, 0u);
    const auto applied = r.eventsOf(0x0201);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].values.at(1), 6.0);
    EXPECT_EQ(r.polarityCalls, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(r.session.handoverLane, 1);
    EXPECT_EQ(r.session.handoverInstrument, r.cells->lanes[1].load());
    EXPECT_NE(r.session.handoverState, nullptr);
}

// The state the apply leaves for the lane's next re-analysis analyses a hit as
// the lane's detector does.
TEST(HandoverBuild, HandoverStateAnalysesWithTheSnapshotConfiguration)
{
    SnapshotRig r;
    r.place(20000, 1.0f, 1000);
    std::unique_ptr<detect::Al6> config = readyConfig(*r.kit);
    detect::Al6 reference = *config;
    const std::shared_ptr<map::HitAnalysisState> state = makeHandoverState(std::move(config));
    ASSERT_NE(state, nullptr);
    const float* window = r.audio.data() + (21000 - (kW - 1));
    const map::HitAnalysisOutcome got = state->analyse(window, kW, 0, 21000);
    const detect::HitWindowResult want = detect::analyseHitWindow(reference, window, kW, 0, 21000);
    EXPECT_EQ(got.class1, want.offset);
    EXPECT_EQ(got.rejected, want.rejected != 0);
    EXPECT_FLOAT_EQ(got.score, want.similarity);

    EXPECT_EQ(makeHandoverState(nullptr), nullptr);
    EXPECT_EQ(makeHandoverState(std::make_unique<detect::Al6>()), nullptr);  // never made ready
}

// The apply's step for the snapshot: classes into map state 0 for the target
// lane's hits still there, the hand-over state and windows, polarity to the
// lane engines whose lanes were decided.
TEST(KitApplySnapshot, ClassesWindowsStateAndPolarityReachTheSession)
{
    const std::unique_ptr<Instrument> kit = rampKit();
    struct Case {
        const char* name;
        bool windowed;
        bool config;
    };
    for (const Case& c : {Case{"windowed, with a configuration", true, true},
                          Case{"whole map, no configuration", false, false}}) {
        SCOPED_TRACE(c.name);
        ApplyRig r;
        map::MapSession& s = r.session;
        for (std::int64_t f : {1000, 2000, 3000}) {
            map::MapHit h;
            h.frame = f;
            h.class1 = 5;
            s.mapStates[0].lanes[1].hits.push_back(h);
            s.mapStates[0].lanes[2].hits.push_back(h);
        }
        s.passControl = 7;
        const auto previous = std::make_shared<DetectorHitState>(detect::Al6{});
        s.handoverState = previous;

        ZemBuild b;
        b.instrument = test::fakeInstrument();
        auto snap = std::make_shared<Ga6>();
        snap->targetLane = snap->sourceLane = 1;
        snap->mapState.length = 123456;
        for (const auto& [f, k] : {std::pair<std::int64_t, int>{1000, 11}, {3000, 21}, {5000, 31}}) {
            map::MapHit h;
            h.frame = f;
            h.class1 = k;
            h.class2 = k + 1;
            h.class3 = static_cast<std::uint64_t>(k + 2);
            snap->mapState.lanes[1].hits.push_back(h);
        }
        snap->windowed = c.windowed;
        snap->windows = {{0, 9000}, {20000, 30000}};
        snap->inputs.instruments[1] = b.instrument.get();
        snap->buildResult.polarity[1] = {1, 1};
        snap->buildResult.polarity[2] = {0, 1};  // undecided: stays with its lane engine
        snap->buildResult.polarity[4] = {1, 0};
        if (c.config)
            snap->detectorConfig = readyConfig(*kit);
        b.mapSnapshot = snap;
        const Instrument* installed = b.instrument.get();

        const ApplyOutcome out = r.road->applyZemBuild(1, "/kits/new.zem", ZemLoadOrigin::System, b, std::nullopt);
        ASSERT_TRUE(out.message.empty()) << out.message;

        const auto& lane1 = s.mapStates[0].lanes[1].hits;
        EXPECT_EQ(std::make_tuple(lane1[0].class1, lane1[0].class2, lane1[0].class3), std::make_tuple(11, 12, 13ull));
        EXPECT_EQ(std::make_tuple(lane1[1].class1, lane1[1].class2, lane1[1].class3), std::make_tuple(5, 0, 0ull));
        EXPECT_EQ(std::make_tuple(lane1[2].class1, lane1[2].class2, lane1[2].class3), std::make_tuple(21, 22, 23ull));
        for (const map::MapHit& h : s.mapStates[0].lanes[2].hits)
            EXPECT_EQ(h.class1, 5);

        EXPECT_EQ(s.passControl, 0);
        EXPECT_EQ(s.pendingWindowRequest, 1);
        EXPECT_EQ(s.handoverLane, 1);
        EXPECT_EQ(s.handoverInstrument, installed);
        EXPECT_EQ(r.cells->lanes[1].load(), installed);
        EXPECT_NE(s.handoverState, previous);
        EXPECT_EQ(s.handoverState != nullptr, c.config);
        const map::FrameSpan window1 = c.windowed ? map::FrameSpan{0, 9000} : map::FrameSpan{0, 123456};
        EXPECT_EQ(s.pendingWindow1, window1);
        EXPECT_EQ(s.pendingWindow2, (map::FrameSpan{20000, 30000}));
        EXPECT_EQ(r.polarityCalls, (std::vector<std::pair<int, int>>{{1, 1}, {4, 0}}));
    }
}

// The apply makes both detector configurations before it takes its locks,
// whether or not the lane runs a second analysis: the install takes the second
// one when it does and frees it otherwise.
TEST(KitApplyDetectors, BothConfigurationsAreReadyBeforeTheLocks)
{
    for (const bool secondary : {false, true}) {
        for (const bool handedOver : {false, true}) {
            SCOPED_TRACE(std::string(secondary ? "second analysis" : "one analysis") +
                         (handedOver ? ", first configuration handed over" : ", none handed over"));
            ZemBuild b;
            const detect::Al6* altAtLock = nullptr;
            bool locked = false;
            ApplyRig r([&](KitLoadHooks& h) {
                h.enginePrepared = [] { return true; };
                h.lockCallback = [&] {
                    if (!locked)
                        altAtLock = b.detectorConfigAlt.get();
                    locked = true;
                };
                h.unlockCallback = [] {};
            });
            r.cells->detectors[5].key = kv6::test::keyAt(44100.0f);
            r.cells->detectors[5].hasSecondary = secondary;
            b.instrument = rampKit();
            if (handedOver)
                b.detectorConfig = readyConfig(*b.instrument);
            ASSERT_TRUE(r.road->applyZemBuild(5, "/kits/r.zem", ZemLoadOrigin::System, b, std::nullopt).message.empty());
            ASSERT_TRUE(locked);
            ASSERT_NE(altAtLock, nullptr);
            EXPECT_NE(r.cells->detectors[5].primary, nullptr);
            EXPECT_EQ(r.cells->detectors[5].secondary.get(), secondary ? altAtLock : nullptr);
        }
    }
}

// Step 13 stores the lane's settings only when the kit brings an articulation.
TEST(LaneSettingsRecord, TheApplyStoresThemWithAnArticulation)
{
    for (const int articulation : {0, 3}) {
        SCOPED_TRACE(articulation);
        ApplyRig r;
        r.laneSettings[2].detectPhaseFlip = 1;
        r.session.captures[2].resize(1);
        const std::uint64_t revision = r.session.captureRevision;
        ZemBuild b;
        b.instrument = test::fakeInstrument();
        b.articulation = articulation;
        ASSERT_TRUE(r.road->applyZemBuild(2, "/kits/a.zem", ZemLoadOrigin::System, b, std::nullopt).message.empty());
        const bool stored = articulation > 0;
        EXPECT_EQ(r.session.laneSettings[2].detectPhaseFlip, stored ? 1 : 0);
        EXPECT_EQ(r.session.captureRevision, revision + (stored ? 1 : 0));
        EXPECT_EQ(r.session.captures[2].empty(), stored);
    }
}

TEST(TomSplitRefit, FollowsTheTomFitByteTheLaneAndTheInputMode)
{
    struct Case {
        const char* name;
        int lane;
        std::uint8_t tomFit;
        std::uint8_t holdRuns;
        float inputMode;  // the refit waits while "input.mode" is Live
        int collectedFrom;  // map state the pitches came from; -1: none collected
        int fits;           // applyTomSplitFit calls (mode 5)
        bool validFit;
    };
    const Case cases[] = {
        {"fit byte clear", 3, 0, 0, 2.0f, -1, 0, false},
        {"fit from the committed map", 3, 1, 0, 2.0f, 0, 1, true},
        {"fit from the live map while runs are held", 3, 1, 1, 2.0f, 1, 1, true},
        {"other fit byte: an empty fit", 3, 2, 0, 2.0f, -1, 1, false},
        {"Drum mode fits too", 3, 1, 0, 1.0f, 0, 1, true},
        {"not in Live mode", 3, 1, 0, 0.0f, -1, 0, false},
        {"not the toms lane", 1, 1, 0, 2.0f, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyRig r;
        r.session.tomFit = c.tomFit;
        r.session.holdRuns = c.holdRuns;
        r.tomFitResult = madeTomFit({100.0f, 150.0f, 220.0f});
        r.laneSettings[c.lane].detectPhaseFlip = 1;  // stored by the step's closing store
        r.inputMode = c.inputMode;
        r.inputLane = c.lane;  // the single-lane modes load into their input lane
        ZemBuild b;
        b.instrument = test::fakeInstrument();
        ASSERT_TRUE(r.road->applyZemBuild(static_cast<unsigned>(c.lane), "/kits/t.zem", ZemLoadOrigin::User, b,
                                          std::nullopt)
                        .message.empty());
        if (c.collectedFrom < 0)
            EXPECT_TRUE(r.tomPitchSources.empty());
        else
            EXPECT_EQ(r.tomPitchSources,
                      (std::vector<const map::MapStateRecord*>{&r.session.mapStates[static_cast<std::size_t>(c.collectedFrom)]}));
        ASSERT_EQ(r.tomFitCalls.size(), static_cast<std::size_t>(c.fits));
        if (c.fits > 0) {
            EXPECT_EQ(r.tomFitCalls[0].second, 5);
            EXPECT_EQ(r.tomFitCalls[0].first.ok == 1, c.validFit);
        }
        EXPECT_EQ(r.session.laneSettings[static_cast<std::size_t>(c.lane)].detectPhaseFlip, 1);
    }
}

TEST(TomSplitRefit, AFitMovesOnlySplitsMoreThanHalfAHertzAway)
{
    ApplyRig r;  // splits at their defaults 115, 155, 210
    r.road->applyTomSplitFit(detect::TomSplitFit{}, 5);
    EXPECT_FLOAT_EQ(kit::currentParameterValue(r.parameters, "toms.split1"), 115.0f);
    EXPECT_EQ(r.road->lastTomFitMode, 5);
    // All three within half a hertz: nothing is written.
    r.road->applyTomSplitFit(madeTomFit({115.5f, 154.6f, 210.4f}), 5);
    EXPECT_FLOAT_EQ(kit::currentParameterValue(r.parameters, "toms.split1"), 115.0f);
    EXPECT_FLOAT_EQ(kit::currentParameterValue(r.parameters, "toms.split2"), 155.0f);
    // One moved: the fit's three splits are written together.
    r.road->applyTomSplitFit(madeTomFit({100.0f, 155.4f, 230.0f}), 5);
    EXPECT_NEAR(kit::currentParameterValue(r.parameters, "toms.split1"), 100.0f, 0.01f);
    EXPECT_NEAR(kit::currentParameterValue(r.parameters, "toms.split2"), 155.4f, 0.01f);
    EXPECT_NEAR(kit::currentParameterValue(r.parameters, "toms.split3"), 230.0f, 0.01f);
}

TEST(KitApplyLatency, LookAheadPlusExtraOrZero)
{
    struct Case {
        std::int64_t lookAhead, extra;
        bool zeroLatency;
        std::uint8_t enabled;
        std::vector<std::pair<int, int>> reported;
    };
    const Case cases[] = {
        {-5, 100, false, 1, {{100, 1}}},    // a negative look-ahead counts as 0
        {3528, 0, false, 1, {{3528, 1}}},
        {3528, 100, true, 1, {{0, 1}}},     // the zero-latency flag
        {-5, 0, false, 1, {{0, 1}}},        // nothing positive
        {1000, -2000, false, 1, {{0, 1}}},
        {3528, 0, false, 0, {}},            // map disabled: no rebuild, no report
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lookAhead << " + " << c.extra << " zero " << c.zeroLatency);
        ApplyRig r;
        r.session.mapLookAhead = c.lookAhead;
        r.session.enabled = c.enabled;
        r.extraLatency = c.extra;
        r.zeroLatency = c.zeroLatency;
        ZemBuild b;
        b.instrument = test::fakeInstrument();
        ASSERT_TRUE(r.road->applyZemBuild(1, "/kits/l.zem", ZemLoadOrigin::System, b, std::nullopt).message.empty());
        EXPECT_EQ(r.latencyCalls, c.reported);
        EXPECT_EQ(r.rebuilds, c.enabled);
    }
    EXPECT_EQ(kitLoadLatency(std::numeric_limits<std::int64_t>::max(), 10, false), std::numeric_limits<int>::max());
}

// The apply's last step starts the re-analysis the kit change left parked.
TEST(KitApplyLatency, TheApplyDrainsTheParkedReanalysis)
{
    ApplyRig r;
    r.session.pendingRefs.push_back(map::ProfiledHitRef{1, 1000, 1, 0, 7, 1000});
    ZemBuild b;
    b.instrument = test::fakeInstrument();
    ASSERT_TRUE(r.road->applyZemBuild(1, "/kits/d.zem", ZemLoadOrigin::System, b, std::nullopt).message.empty());
    EXPECT_TRUE(r.session.pendingRefs.empty());  // taken by the request (nothing of it valid to run)
    EXPECT_EQ(r.session.reanalysisRunning, 0);

    r.session.enabled = 0;
    r.session.pendingRefs.push_back(map::ProfiledHitRef{1, 1000, 1, 0, 7, 1000});
    ZemBuild again;
    again.instrument = test::fakeInstrument();
    ASSERT_TRUE(r.road->applyZemBuild(1, "/kits/d.zem", ZemLoadOrigin::System, again, std::nullopt).message.empty());
    EXPECT_EQ(r.session.pendingRefs.size(), 1u);  // a disabled map keeps its queue
}

using ProcessorKitApply = kv6::test::ProcessorFixture;

// In the real processor: the decided polarity reaches lane engine 1 only, and
// the latency reported is the map's look-ahead plus the kit routing latency,
// logged once per change.
TEST_F(ProcessorKitApply, PolarityReachesTheLaneEngineAndLatencyIsReportedOnChange)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    ASSERT_NE(engine.kitLoads, nullptr);
    Access::services(*p).trackMap.enabled = 1;
    Access::services(*p).trackMap.mapLookAhead = 1000;
    Access::preparation(*p).kitRoutingLatency = 24;
    const std::uint32_t before = engine.renderEngine.lanes[1].polarityChanges.load();

    auto applyWithSnapshot = [&] {
        ZemBuild b;
        b.instrument = test::fakeInstrument();
        b.instrument->playbackRate = b.instrument->dataRate = 48000;  // made for the session rate
        auto snap = std::make_shared<Ga6>();
        snap->targetLane = snap->sourceLane = 1;
        snap->inputs.instruments[1] = b.instrument.get();
        snap->buildResult.polarity[1] = {1, 1};
        b.mapSnapshot = snap;
        return engine.kitLoads->applyZemBuild(1, "/kits/p.zem", ZemLoadOrigin::System, b, std::nullopt);
    };
    const std::size_t linesBefore = kv6::test::eventLines(audio::event::latencyReported).size();
    const ApplyOutcome first = applyWithSnapshot();
    ASSERT_TRUE(first.message.empty()) << first.message;

    const LaneEngine& lane1 = engine.renderEngine.lanes[1];
    EXPECT_EQ(lane1.polarityChanges.load(), before + 1);
    EXPECT_EQ(lane1.polarityInvert, 1);
    EXPECT_EQ(lane1.polaritySet, 1);
    for (std::size_t k : {0u, 2u, 3u, 4u, 5u}) {
        EXPECT_EQ(engine.renderEngine.lanes[k].polarityChanges.load(), 0u) << k;
        EXPECT_EQ(engine.renderEngine.lanes[k].polaritySet, 0) << k;
    }
    // Decided at once; the host hears of it from the message loop, once the apply let go
    // of the callback lock.
    EXPECT_EQ(Access::host(*p).reportedLatency, 1024);
    EXPECT_TRUE(kv6::test::pumpUntil([&] { return p->getLatencySamples() == 1024; })) << p->getLatencySamples();
    const auto lines = kv6::test::eventLines(audio::event::latencyReported);
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_EQ(lines.back().rfind("D 0x0102 1024 ", 0), 0u) << lines.back();
    EXPECT_EQ(lines.back().substr(lines.back().size() - 2), " 1") << lines.back();

    // The same latency again: nothing to tell the host.
    ASSERT_TRUE(applyWithSnapshot().message.empty());
    EXPECT_EQ(kv6::test::eventLines(audio::event::latencyReported).size(), linesBefore + 1);
    EXPECT_EQ(lane1.polarityChanges.load(), before + 2);
}

}  // namespace
}  // namespace kv6::state
