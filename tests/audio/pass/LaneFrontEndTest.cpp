// The front of the live lane stage: peak windows across segments, the input
// chain's copies, the live classifier's readiness and verdicts, the scoring
// switches, late level updates for the stacked engines and synth pre-triggers.
#include "audio/pass/LaneFrontEnd.h"
#include "audio/pass/LaneStage.h"

#include "audio/engine/LaneEngine.h"
#include "audio/lane/LaneReset.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/OnsetDetectorB.h"
#include "audio/voices/LayerEngine.h"

#include "analysis/detect/DrumTrack.h"
#include "audio/detect/TableSynth.h"
#include "support/OnsetModelBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Window counts of one segment: touched t, completed c (recorded min(c, t)),
// the open fill after it, and whether the open window's peak is carried.
TEST(PeakWindows, SegmentsCompleteAndCarryWindowsByTheirLength)
{
    struct Case {
        const char* name;
        std::int32_t windowLength, openFill, n;
        std::int32_t touched;
        std::int64_t recorded;
        std::int32_t openAfter;
        bool carried;
    };
    const Case cases[] = {
        {"two whole windows", 256, 0, 512, 2, 2, 0, false},
        {"ends inside the second", 256, 0, 300, 2, 1, 44, true},
        {"stays inside the open window", 256, 100, 100, 1, 0, 200, true},
        {"closes the open window exactly", 256, 200, 56, 1, 1, 0, false},
        {"longer than 1024 windows", 4, 0, 5000, 1024, 1024, 0, false},
        {"open window past the 1024th is not carried", 4, 1, 4100, 1024, 1024, 1, false},
    };
    for (const Case& c : cases) {
        auto ring = std::make_unique<PeakWindowRing>();
        ring->windowLength = c.windowLength;
        ring->openFill = c.openFill;
        const std::vector<float> signal(static_cast<std::size_t>(c.n), 0.5f);
        const map::WindowPeaks layout = ring->begin(c.n);
        EXPECT_EQ(layout.windows, c.touched) << c.name;
        map::raiseWindowPeaks(layout.channels[map::InputPeak], layout, signal.data(), nullptr, c.n);
        ring->finish(layout, c.n);
        EXPECT_EQ(ring->written, c.recorded) << c.name;
        EXPECT_EQ(ring->openFill, c.openAfter) << c.name;
        EXPECT_EQ(ring->carry[map::InputPeak], c.carried ? 0.5f : 0.0f) << c.name;
        if (c.recorded > 0) {
            EXPECT_EQ(ring->records[static_cast<std::size_t>(c.recorded - 1)][map::InputPeak], 0.5f) << c.name;
        }
    }
}

TEST(PeakWindows, AnEmptySegmentKeepsTheCarriedWindowOpen)
{
    auto ring = std::make_unique<PeakWindowRing>();
    ring->openFill = 10;
    ring->carry[2] = 0.75f;
    const map::WindowPeaks layout = ring->begin(0);
    EXPECT_EQ(layout.windows, 1);
    ring->finish(layout, 0);
    EXPECT_EQ(ring->written, 0);
    EXPECT_EQ(ring->openFill, 10);
    EXPECT_EQ(ring->carry[2], 0.75f);
}

// The detector's timing sets the window length: a new length restarts the
// open window, the same length or none (0) leaves the window running.
TEST(PeakWindows, ANewWindowLengthRestartsTheOpenWindow)
{
    const struct {
        std::int32_t length;
        std::int32_t windowAfter;
        std::int32_t openAfter;
        float carryAfter;
    } cases[] = {{352, 352, 0, 0.0f}, {256, 256, 100, 0.75f}, {0, 256, 100, 0.75f}, {-4, 256, 100, 0.75f}};
    for (const auto& c : cases) {
        auto ring = std::make_unique<PeakWindowRing>();
        ring->openFill = 100;
        ring->carry[map::InputPeak] = 0.75f;
        ring->written = 7;
        ring->setWindowLength(c.length);
        EXPECT_EQ(ring->windowLength, c.windowAfter) << c.length;
        EXPECT_EQ(ring->openFill, c.openAfter) << c.length;
        EXPECT_EQ(ring->carry[map::InputPeak], c.carryAfter) << c.length;
        EXPECT_EQ(ring->written, 7) << "the windows already written stay";
        // The next segment counts windows of the new length.
        const map::WindowPeaks layout = ring->begin(704);
        ring->finish(layout, 704);
        EXPECT_EQ(ring->written, 7 + (c.openAfter + 704) / c.windowAfter) << c.length;
    }
}

struct ChainFront : ::testing::Test {
    static constexpr std::int32_t n = 300;
    std::unique_ptr<LaneFrontEnd> front = std::make_unique<LaneFrontEnd>();
    dsp::LaneFilterChain chain;
    std::vector<float> left = std::vector<float>(n, 0.1f), right = std::vector<float>(n, -0.1f);

    ChainFront()
    {
        chain.prepare(44100.0);
        front->prepare(512);
        front->inputChainOn = 1;
    }
    const std::array<float, map::kPeakChannels>& record(std::int64_t w) const
    {
        return front->peaks.records[static_cast<std::size_t>(w % kPeakWindowRecords)];
    }
};

// A window spanning two segments records the larger peak of both parts; a NaN
// in the lane input counts as 0 there, and the lane input stays as it was.
TEST_F(ChainFront, TheOpenWindowCarriesItsPeakAndNaNCountsAsZero)
{
    left[280] = 0.9f;  // in window 1, still open after this segment
    left[10] = kNaN;   // window 0
    const detect::BlockInput first = runInputChain(*front, chain, left.data(), right.data(), n, 0);
    EXPECT_EQ(first.left, front->inputLeft());
    EXPECT_EQ(first.frames, n);
    EXPECT_TRUE(std::isnan(left[10]));  // the chain worked on its copies
    EXPECT_EQ(front->inputLeft()[10], 0.0f);
    EXPECT_EQ(front->nonFinite, 1u);
    ASSERT_EQ(front->peaks.written, 1);
    EXPECT_EQ(record(0)[map::InputPeak], 0.1f);
    EXPECT_EQ(record(0)[map::OutputPeak], 0.05f);  // the mid of the NaN taken as 0 and -0.1
    EXPECT_EQ(front->peaks.carry[map::InputPeak], 0.9f);

    std::vector<float> quiet(n, 0.2f);
    runInputChain(*front, chain, quiet.data(), quiet.data(), n, 0);
    ASSERT_EQ(front->peaks.written, 2);
    EXPECT_EQ(record(1)[map::InputPeak], 0.9f);
    EXPECT_EQ(record(1)[map::AfterGatePeak], 0.9f);
    EXPECT_FLOAT_EQ(record(1)[map::OutputPeak], 0.4f);  // the mid of 0.9 and -0.1, carried
}

TEST_F(ChainFront, FocusIsMarkedAndASegmentPastTheBuffersReadsTheLaneInput)
{
    runInputChain(*front, chain, left.data(), right.data(), n, 2);
    EXPECT_EQ(front->chainRan, 1);
    EXPECT_EQ(front->focusActive, 1);
    EXPECT_EQ(front->focusRight()[5], -0.1f);
    startFrontEnd(*front);
    EXPECT_EQ(front->chainRan, 0);
    EXPECT_EQ(front->focusActive, 0);

    std::vector<float> longer(600, 0.3f);
    const detect::BlockInput direct = runInputChain(*front, chain, longer.data(), longer.data(), 600, 0);
    EXPECT_EQ(direct.left, longer.data());
    EXPECT_EQ(front->chainRan, 0);
    EXPECT_EQ(front->chainSkipped, 1u);
}

// The scripted model: sets the state it was given and posts two verdicts.
struct Script {
    std::uint8_t state = 1;
    std::int64_t generation = 0;
    bool aligned = true;
    std::int32_t calls = 0;
    static void run(void* context, map::LiveClassifier& front, const float*, const float*, std::int32_t,
                    std::int64_t segmentStart)
    {
        auto& s = *static_cast<Script*>(context);
        ++s.calls;
        front.state = s.state;
        front.modelGeneration = s.generation;
        front.expectedPosition = s.aligned ? segmentStart : segmentStart + 1;
        front.post({segmentStart - 3000, 0.9f, 0.4f});
        front.post({segmentStart + 5000, 0.8f, 0.3f});
    }
};

TEST(LiveFrontEnd, RunsOnlyWhenAllowedAndIsReadyOnlyWhenAligned)
{
    struct Case {
        const char* name;
        bool lookahead, present, kit;
        std::uint8_t switchOn, stateBefore;
        std::uint8_t stateSet;
        std::int64_t generation;
        bool aligned;
        bool ran, ready;
    };
    const Case cases[] = {
        {"ready", true, true, true, 1, 1, 1, 0, true, true, true},
        {"live mode", false, true, true, 1, 1, 1, 0, true, false, false},
        {"no input", true, false, true, 1, 1, 1, 0, true, false, false},
        {"no kit", true, true, false, 1, 1, 1, 0, true, false, false},
        {"switch off", true, true, true, 0, 1, 1, 0, true, false, false},
        {"not running", true, true, true, 1, 0, 1, 0, true, false, false},
        {"warming up", true, true, true, 1, 1, 3, 0, true, true, false},
        {"no model", true, true, true, 1, 1, 1, -1, true, true, false},
        {"behind the lane", true, true, true, 1, 1, 1, 0, false, true, false},
    };
    for (const Case& c : cases) {
        auto front = std::make_unique<LaneFrontEnd>();
        Script script{c.stateSet, c.generation, c.aligned};
        front->liveFrontOn = c.switchOn;
        front->live.state = c.stateBefore;
        front->live.modelGeneration = c.generation;
        front->live.script = &Script::run;
        front->live.scriptContext = &script;
        std::vector<float> input(64, 0.1f);
        runLiveFrontEnd(*front, c.lookahead, c.present, c.kit, input.data(), input.data(), 64, 4096);
        EXPECT_EQ(front->frontRan != 0, c.ran) << c.name;
        EXPECT_EQ(script.calls, c.ran ? 1 : 0) << c.name;
        EXPECT_EQ(front->frontReady != 0, c.ready) << c.name;
    }
}

TEST(LiveFrontEnd, ANewModelGenerationClearsThePerModelFields)
{
    auto front = std::make_unique<LaneFrontEnd>();
    Script script{};
    front->liveFrontOn = 1;
    front->live.state = 1;
    front->live.modelGeneration = 7;
    front->live.script = &Script::run;
    front->live.scriptContext = &script;
    front->live.modelWindows = 12;
    front->live.modelPrimed = 1;
    std::vector<float> input(64, 0.1f);
    runLiveFrontEnd(*front, true, true, true, input.data(), input.data(), 64, 0);
    EXPECT_EQ(front->seenGeneration, 7);
    EXPECT_EQ(front->live.modelWindows, 0);
    EXPECT_EQ(front->live.modelPrimed, 0);

    front->live.modelWindows = 5;  // the script loaded generation 0: seen on the next segment
    runLiveFrontEnd(*front, true, true, true, input.data(), input.data(), 64, 64);
    EXPECT_EQ(front->seenGeneration, 0);
    EXPECT_EQ(front->live.modelWindows, 0);
    front->live.modelWindows = 5;
    runLiveFrontEnd(*front, true, true, true, input.data(), input.data(), 64, 128);
    EXPECT_EQ(front->live.modelWindows, 5);
}

TEST(ScoringSwitches, KitVerdictsScoreAndAReadyLiveFrontEndGates)
{
    struct Case {
        std::uint8_t kitOn;
        bool passKit;
        std::uint8_t ran, ready, gateOn;
        bool scoring, gate;
    };
    const Case cases[] = {
        {1, true, 1, 1, 1, true, false},   // kit verdicts win, no gate
        {1, false, 0, 0, 0, false, false},
        {0, true, 0, 0, 1, false, false},
        {0, false, 1, 1, 1, true, true},   // the live front end gates
        {0, false, 1, 0, 1, false, false},  // not ready
        {0, false, 1, 1, 0, false, false},  // gate switch off
        {0, false, 0, 1, 1, false, false},  // did not run
    };
    for (const Case& c : cases) {
        auto production = std::make_unique<HitProduction>();
        production->scoringEnabled = true;
        production->gateEnabled = true;
        auto front = std::make_unique<LaneFrontEnd>();
        front->kitVerdictsOn = c.kitOn;
        front->frontRan = c.ran;
        front->frontReady = c.ready;
        front->gateOn = c.gateOn;
        setScoringSwitches(*production, *front, c.passKit, 4);
        EXPECT_EQ(production->scoringEnabled, c.scoring) << int(c.kitOn) << c.passKit << int(c.ran) << int(c.ready);
        EXPECT_EQ(production->stemLevelGain > 0.0f, c.kitOn != 0 && c.passKit) << int(c.kitOn) << c.passKit;
        EXPECT_EQ(production->gateEnabled, c.gate) << int(c.kitOn) << c.passKit << int(c.ran) << int(c.ready);
    }
}

struct VerdictFixture : ::testing::Test {
    std::unique_ptr<LanePassState> lane = std::make_unique<LanePassState>();
    std::unique_ptr<HitProduction> production = std::make_unique<HitProduction>();
    std::unique_ptr<LaneFrontEnd> front = std::make_unique<LaneFrontEnd>();

    VerdictFixture()
    {
        lane->prepareHistory(8192, 1, 0);
        const std::vector<float> audio(4096, 0.25f);
        lane->writeHistory(audio.data(), 4096);
        front->frontReady = 1;
        front->live.post({1000, 0.9f, 0.4f});  // its audio is in the history
        front->live.post({5000, 0.8f, 0.3f});  // not yet: parked
    }
};

TEST_F(VerdictFixture, AReadyFrontEndOffersItsVerdictsAsCandidateWindows)
{
    production->scoringEnabled = true;
    offerLiveVerdicts(*lane, *production, *front);
    EXPECT_EQ(front->live.pendingCount, 0);
    ASSERT_EQ(production->windowCount, 1);
    const detect::ScoringWindow& w = production->windows[0];
    EXPECT_EQ(w.start, 1000 + kVerdictWindowLead);  // the window begins at the verdict's onset
    EXPECT_EQ(w.knownOnset, 0);
    EXPECT_EQ(w.probability, 0.9f);
    EXPECT_EQ(w.secondProbability, 0.0f);
    EXPECT_EQ(w.thresholdOverride, -1.0f);
    EXPECT_EQ(w.baseProbability, 0.4f);
    EXPECT_EQ(w.verdictFlag, 0);
    ASSERT_EQ(lane->parkedCount, 1);
    EXPECT_EQ(lane->parked[0].start, 5000 + kVerdictWindowLead);
}

TEST_F(VerdictFixture, WithoutScoringTheVerdictsAreTakenAndGoNowhere)
{
    offerLiveVerdicts(*lane, *production, *front);
    EXPECT_EQ(front->live.pendingCount, 0);
    EXPECT_EQ(production->windowCount, 0);
    EXPECT_EQ(lane->parkedCount, 0);
}

TEST_F(VerdictFixture, AFrontEndNotReadyKeepsItsVerdictsUntilALaneReset)
{
    production->scoringEnabled = true;
    front->frontReady = 0;
    offerLiveVerdicts(*lane, *production, *front);
    EXPECT_EQ(front->live.pendingCount, 2);
    EXPECT_EQ(production->windowCount, 0);
    front->peaks.written = 9;
    front->reset();
    EXPECT_EQ(front->live.pendingCount, 0);
    EXPECT_EQ(front->peaks.written, 9);  // the peak windows run for the life of the lane
}

// Two stacked engines with a kit and one without: each engine with a kit gets
// every peak in its own next slot, wrapping at 8.
TEST(LevelUpdates, EveryStackedEngineWithAKitGetsEachPeakInItsNextSlot)
{
    VoiceInstrument kit;
    kit.sampleCount = 1;
    auto slots = std::make_unique<LaneHandover>();
    auto withKit = std::make_unique<LayerEngine>();
    auto other = std::make_unique<LayerEngine>();
    auto noKit = std::make_unique<LayerEngine>();
    withKit->instrument = &kit;
    withKit->sampleRate = 48000.9f;
    other->instrument = &kit;
    noKit->sampleRate = 48000.0f;
    slots->slots[3].engine.store(withKit.get());
    slots->slots[9].engine.store(noKit.get());
    slots->slots[10].engine.store(other.get());
    auto front = std::make_unique<LaneFrontEnd>();
    front->levelUpdateNext[3] = 6;
    auto production = std::make_unique<HitProduction>();
    production->detectorB.peakLog[0] = {1000, 0.5f};
    production->detectorB.peakLog[1] = {1200, 0.25f};
    production->detectorB.peakLog[2] = {1400, 1.5f};
    production->detectorB.peakLogCount = 3;

    sendLevelUpdates(*front, *slots, *production, 512);
    const LevelUpdate& last = withKit->levelUpdates[0];  // slots 6, 7, then 0
    EXPECT_EQ(withKit->levelUpdates[6].hitPosition, 1000);
    EXPECT_EQ(withKit->levelUpdates[7].level, 0.25f);
    EXPECT_EQ(last.used, 1);
    EXPECT_EQ(last.hitPosition, 1400);
    EXPECT_EQ(last.level, 1.5f);
    EXPECT_EQ(last.expiry, 512 + 48000);  // one second of the engine's samples, truncated
    EXPECT_EQ(front->levelUpdateNext[3], 1);
    EXPECT_EQ(other->levelUpdates[2].hitPosition, 1400);
    EXPECT_EQ(other->levelUpdates[2].expiry, 512 + 44100);
    for (const LevelUpdate& u : noKit->levelUpdates) EXPECT_EQ(u.used, 0);
    EXPECT_EQ(front->levelUpdatesSent, 6u);
}

TEST(SynthPretriggers, EventsOfALaneThatPlaysEarlyBecomeKindOneUntilTheListIsFull)
{
    const PretriggerEvent events[] = {
        {10, 0.5f, 100, 2100, 77, 2050, 3},
        {20, 0.75f, 200, -1, 78, -1, 0},
        {30, 1.0f, 300, 2300, 79, 2290, 1},
    };
    struct Case {
        const char* name;
        std::int32_t lead;
        std::int32_t countBefore;
        std::int32_t countAfter;
        std::int64_t overflow;
    };
    const Case cases[] = {
        {"on time: none", 0, 0, 0, 0},
        {"early: all", 64, 0, 3, 0},
        {"room for one", 64, kSynthPretriggers - 1, kSynthPretriggers, 1},
        {"full", 64, kSynthPretriggers, kSynthPretriggers, 1},
    };
    for (const Case& c : cases) {
        std::vector<SynthPretrigger> records(kSynthPretriggers);
        std::int32_t count = c.countBefore;
        std::int64_t overflow = 0;
        queuePretriggers(PretriggerEventView{events, 3}, c.lead, PretriggerList{records.data(), &count, &overflow});
        EXPECT_EQ(count, c.countAfter) << c.name;
        EXPECT_EQ(overflow, c.overflow) << c.name;
    }
    std::vector<SynthPretrigger> records(kSynthPretriggers);
    std::int32_t count = 0;
    std::int64_t overflow = 0;
    queuePretriggers(PretriggerEventView{events, 3}, 1, PretriggerList{records.data(), &count, &overflow});
    const SynthPretrigger& a = records[0];
    EXPECT_EQ(a.offset, 10);
    EXPECT_EQ(a.velocity, 0.5f);
    EXPECT_EQ(a.kind, 1);
    EXPECT_EQ(a.identity, 2100);  // the second position when known
    EXPECT_EQ(a.key, 77);
    EXPECT_EQ(a.coverPosition, 2100);
    EXPECT_EQ(a.coverReference, 2050);
    EXPECT_EQ(a.source, 3);
    EXPECT_EQ(records[1].identity, 200);  // else the first
}

// Through the stage: a lane without a kit clears the front bytes and the
// pre-trigger list; with an engine, a ready front end's verdicts reach it.
TEST(LaneStageFront, TheStageClearsTheFrontAndOffersVerdictsToItsEngine)
{
    auto lane = std::make_unique<LanePassState>();
    lane->prepareHistory(8192, 1, 0);
    const std::vector<float> audio(4096, 0.25f);
    lane->writeHistory(audio.data(), 4096);
    auto hold = std::make_unique<HoldQueue>();
    CaptureContinuity capture;
    auto front = std::make_unique<LaneFrontEnd>();
    front->chainRan = 1;
    front->focusActive = 1;
    std::vector<SynthPretrigger> records(kSynthPretriggers);
    std::int32_t pretriggers = 5;
    std::int64_t overflow = 0;

    LaneStageInput in{};
    std::vector<float> input(256, 0.0f);
    in.input = detect::BlockInput{input.data(), input.data(), 256};
    in.segmentStart = 4096;
    in.n = 256;
    in.front.front = front.get();
    in.front.pretriggers = PretriggerList{records.data(), &pretriggers, &overflow};
    runLaneStage(*lane, *hold, capture, nullptr, in);
    EXPECT_EQ(front->chainRan, 0);
    EXPECT_EQ(front->focusActive, 0);
    EXPECT_EQ(pretriggers, 0);

    VoiceInstrument kit;
    kit.sampleCount = 1;
    auto engine = std::make_unique<LayerEngine>();
    engine->setInstrument(&kit);
    engine->resync();
    HitProductionConfig config;
    config.maxBlock = 256;
    engine->prepareHitProduction(config);
    Script script{};
    front->liveFrontOn = 1;
    front->gateOn = 1;
    front->live.state = 1;
    front->live.modelGeneration = 0;
    front->live.script = &Script::run;
    front->live.scriptContext = &script;
    in.hasKit = true;
    in.front.lookahead = true;
    in.front.inputPresent = true;
    runLaneStage(*lane, *hold, capture, engine.get(), in);
    EXPECT_EQ(script.calls, 1);
    EXPECT_TRUE(engine->production->gateEnabled);
    EXPECT_EQ(front->verdictsOffered, 2u);
    EXPECT_EQ(lane->windowsQueued, 1);  // the verdict whose audio is in the history
    EXPECT_EQ(lane->parkedCount, 1);    // the other waits for its audio
}

// A lane front end watching laneSlot, its live classifier and gate switched on or off; with
// model installed as the loader installs it, or none. Null when the model does not install.
std::unique_ptr<LaneFrontEnd> streamingFront(std::int32_t block, double rate, std::int32_t laneSlot,
                                             const kitsense::StreamModel* model, bool on)
{
    auto front = std::make_unique<LaneFrontEnd>();
    front->prepare(block);
    front->liveFrontOn = on ? 1 : 0;
    front->gateOn = on ? 1 : 0;
    front->live.onset.prepare(rate, block);
    front->live.onset.laneSlot = laneSlot;
    if (model != nullptr) {
        if (!kitsense::installOnsetModel(front->live.onset, *model, kitsense::plainStreamOps()))
            return nullptr;
        front->live.state = 1;  // what the model's loader sets
        front->live.modelGeneration = 0;
    }
    return front;
}

// An inline engine playing kit that detects with onset detector A.
std::unique_ptr<LayerEngine> detectingEngine(const VoiceInstrument& kit, double rate, std::int32_t block)
{
    auto engine = std::make_unique<LayerEngine>();
    engine->sampleRate = static_cast<float>(rate);
    engine->setInstrument(&kit);
    engine->resync();
    HitProductionConfig config;
    config.rate = rate;
    config.maxBlock = block;
    detect::DetectorConfig detector;
    detector.rate = static_cast<float>(rate);
    detector.adaptive = 1;
    EXPECT_TRUE(engine->prepareHitProduction(config).useDetectorA(detector, block));
    return engine;
}

// The inline engine detects on what the input chain leaves of the lane: a gate
// above every drum of a groove silences it, so only the lane whose chain is
// off hears the hits.
TEST(LaneStageFront, TheEngineDetectsOnTheChainsFilteredCopies)
{
    constexpr double rate = 44100.0;
    constexpr std::int32_t block = 512;
    const test::DrumTrack track = test::makeDrumTrack(rate, 2.6, test::groove(0.25, 1));
    const SelectionTable table = test::makeTable({1.0f}, {{{1, 1}, {1}}});
    VoiceInstrument kit;
    kit.sampleCount = 1;
    kit.selection = &table;
    std::size_t heard[2] = {0, 0};
    for (const bool chainOn : {false, true}) {
        auto engine = detectingEngine(kit, rate, block);
        ASSERT_NE(engine->production, nullptr);
        auto lane = std::make_unique<LanePassState>();
        auto hold = std::make_unique<HoldQueue>();
        CaptureContinuity capture;
        auto front = std::make_unique<LaneFrontEnd>();
        front->prepare(block);
        front->inputChainOn = chainOn ? 1 : 0;
        dsp::LaneFilterChain chain;
        chain.prepare(rate);
        dsp::LaneFilterSettings settings{};
        settings.gate.on = 1;
        settings.gate.thresholdDb = 0.0f;
        chain.configure(settings);

        for (std::int64_t b = 0; (b + 1) * block <= static_cast<std::int64_t>(track.samples.size()); ++b) {
            const float* x = track.samples.data() + b * block;
            LaneStageInput in{};
            in.input = detect::BlockInput{x, x, block};
            in.segmentStart = b * block;
            in.timeline = in.segmentStart;
            in.n = block;
            in.hasKit = true;
            in.front.front = front.get();
            in.front.chain = &chain;
            runLaneStage(*lane, *hold, capture, engine.get(), in);
            heard[chainOn ? 1 : 0] += static_cast<std::size_t>(lane->hits.count);
        }
        EXPECT_EQ(front->chainRan, chainOn ? 1 : 0);
    }
    EXPECT_EQ(heard[0], track.onsets.size());
    EXPECT_EQ(heard[1], 0u);
}

// One mono segment of a look-ahead lane with a kit and its live front end.
LaneStageInput lookaheadSegment(const float* x, std::int32_t n, std::int64_t segmentStart, std::int64_t timeline,
                                LaneFrontEnd& front)
{
    LaneStageInput in{};
    in.input = detect::BlockInput{x, x, n};
    in.segmentStart = segmentStart;
    in.timeline = timeline;
    in.laneTimeline = timeline;
    in.n = n;
    in.hasKit = true;
    in.front.front = &front;
    in.front.lookahead = true;
    in.front.inputPresent = true;
    return in;
}

// A lane whose live classifier runs an installed onset model (a designed
// burst detector): through its real front end each burst becomes a verdict,
// the verdict a scoring window of the inline engine, and the window a scored
// hit carrying the network's probability. Nothing installed: no verdict and
// the front end never runs.
TEST(LaneStageFront, AnInstalledOnsetModelsDetectionsReachTheEngineAsScoredWindows)
{
    constexpr double rate = 44100.0;
    constexpr std::int32_t block = 512;
    const kitsense::StreamModel model = test::onset::burstModel();
    std::vector<std::int64_t> bursts;
    for (std::int64_t k = 0; k < 8; ++k) bursts.push_back(441 * (20 + 25 * k));
    const std::vector<float> signal = test::onset::bursts(block * 220, bursts, rate);
    const SelectionTable table = test::makeTable({1.0f}, {{{1, 1}, {1}}});
    VoiceInstrument kit;
    kit.sampleCount = 1;
    kit.selection = &table;
    for (const bool install : {true, false}) {
        auto engine = detectingEngine(kit, rate, block);
        ASSERT_NE(engine->production, nullptr);
        auto lane = std::make_unique<LanePassState>();
        lane->prepareHistory(16384, 1, 0);
        auto hold = std::make_unique<HoldQueue>();
        CaptureContinuity capture;
        // The crash lane, at the ride's threshold.
        auto front = streamingFront(block, rate, 5, install ? &model : nullptr, true);
        ASSERT_NE(front, nullptr);
        std::vector<std::int64_t> scored;
        std::vector<float> probabilities;
        std::int32_t readySegments = 0;
        for (std::int64_t b = 0; b < 220; ++b) {
            const LaneStageInput in = lookaheadSegment(signal.data() + b * block, block, b * block, b * block, *front);
            runLaneStage(*lane, *hold, capture, engine.get(), in);
            readySegments += front->frontReady;
            for (std::int32_t i = 0; i < lane->hits.count; ++i) {
                const detect::HitRecord& hit = lane->hits.entries[static_cast<std::size_t>(i)].hit;
                if (hit.sourceKind != static_cast<std::uint8_t>(detect::HitSource::ScoredWindow)) continue;
                scored.push_back(hit.hitPosition);
                probabilities.push_back(hit.windowProbability);
            }
        }
        if (!install) {
            EXPECT_EQ(front->frontRan, 0);
            EXPECT_EQ(readySegments, 0);
            EXPECT_EQ(front->verdictsOffered, 0u);
            EXPECT_TRUE(scored.empty());
            continue;
        }
        EXPECT_EQ(readySegments, 220);
        EXPECT_EQ(front->verdictsOffered, bursts.size());
        EXPECT_EQ(lane->windowsQueued, static_cast<std::int64_t>(bursts.size()));
        ASSERT_EQ(scored.size(), bursts.size());
        for (std::size_t i = 0; i < bursts.size(); ++i) {
            EXPECT_EQ(scored[i], bursts[i] + kAttackWindow - 1) << i;  // the window begins at the detection
            EXPECT_GT(probabilities[i], 0.96f) << i;
        }
    }
}

// Drum mode's lane: onset detector B, and the lane's onset stream (a designed
// burst detector) with its gate on. A burst the stream finds plays when the
// detector alone would play it: the scored window begins at the detection, so
// the hit keeps the detector's lead after its onset. The same holds after a
// lane reset (a stop) and the playback again from the beginning.
TEST(LaneStageFront, AStreamsHitPlaysWhereTheLanesDetectorPlaysItsOnset)
{
    constexpr double rate = 44100.0;
    constexpr std::int32_t block = 512;
    constexpr std::int64_t blocks = 40;
    constexpr std::int64_t burst = 441 * 20;
    const kitsense::StreamModel model = test::onset::burstModel();
    const std::vector<float> signal = test::onset::bursts(block * blocks, {burst}, rate);
    const SelectionTable table = test::makeTable({1.0f}, {{{1, 1}, {1}}});
    VoiceInstrument kit;
    kit.sampleCount = 1;
    kit.selection = &table;
    struct Heard {
        std::uint8_t kind = 0;
        std::int64_t onset = -1;
        std::int64_t scheduled = -1;
    };
    const auto play = [&](bool stream) {
        auto engine = detectingEngine(kit, rate, block);
        LaneConfig laneConfig;
        laneConfig.sampleRate = static_cast<float>(rate);
        laneConfig.mode = 1;
        laneConfig.maximumBlock = block;
        LaneDetector prepared;
        resetDetector(prepared, laneConfig, 1);
        engine->production->useDetectorB(detect::configureDetectorB(prepared.preset, 1, rate, 0.187928f, block, false));
        auto laneEngine = std::make_unique<LaneEngine>();
        laneEngine->handover.inlineEngine = engine.get();
        auto lane = std::make_unique<LanePassState>();
        lane->prepareHistory(16384, 1, 0);
        auto hold = std::make_unique<HoldQueue>();
        CaptureContinuity capture;
        auto front = streamingFront(block, rate, 0, stream ? &model : nullptr, stream);
        if (front == nullptr) {
            ADD_FAILURE() << "the burst model did not install";
            return std::vector<std::vector<Heard>>(2);
        }
        std::vector<std::vector<Heard>> heard(2);
        for (std::size_t pass = 0; pass < heard.size(); ++pass) {
            if (pass == 1) {  // a stop: the lane resets and the front ends restart
                resetLane(*laneEngine);
                front->reset();
            }
            for (std::int64_t b = 0; b < blocks; ++b) {
                // The lane's positions run on through the stop; the timeline starts again.
                const LaneStageInput in = lookaheadSegment(signal.data() + b * block, block,
                                                           (static_cast<std::int64_t>(pass) * blocks + b) * block,
                                                           b * block, *front);
                runLaneStage(*lane, *hold, capture, engine.get(), in);
                for (std::int32_t i = 0; i < lane->hits.count; ++i) {
                    const detect::HitRecord& hit = lane->hits.entries[static_cast<std::size_t>(i)].hit;
                    heard[pass].push_back({hit.sourceKind, hit.onsetPosition, hit.scheduledPosition});
                }
            }
        }
        return heard;
    };
    const auto detector = play(false);
    const auto streamed = play(true);
    for (std::size_t pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        ASSERT_EQ(detector[pass].size(), 1u);
        ASSERT_EQ(streamed[pass].size(), 1u);
        const Heard& d = detector[pass][0];
        const Heard& w = streamed[pass][0];
        EXPECT_EQ(d.kind, static_cast<std::uint8_t>(detect::HitSource::DetectorB));
        EXPECT_EQ(w.kind, static_cast<std::uint8_t>(detect::HitSource::ScoredWindow));
        // The designed model finds the burst at its middle (a hop boundary), the
        // detector about 30 samples earlier, where it rises.
        const std::int64_t at = burst + static_cast<std::int64_t>(pass) * blocks * block;
        EXPECT_EQ(w.onset, at);
        EXPECT_NEAR(static_cast<double>(d.onset), static_cast<double>(at - 30), 2.0);
        EXPECT_NEAR(static_cast<double>(w.scheduled - w.onset), static_cast<double>(d.scheduled - d.onset), 1.0);
    }
}

}  // namespace
}  // namespace kv6::render
