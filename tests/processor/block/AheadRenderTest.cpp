// Rendering ahead of playback: the planner's pre-roll rules, the render
// worker's offline switch with its bounded park wait, the resets and the
// generator rewind; the ahead render's transport override and chunks; the
// region fill's loop split over the fake host document; the play position.
#include "processor/block/BlockFixture.h"
#include "processor/block/BlockRender.h"
#include "audio/prepare/PassWiring.h"
#include "processor/block/AheadRender.h"
#include "audio/fullkit/FullKitTestSupport.h"
#include "audio/stream/RenderWorker.h"
#include "audio/voices/LayerRenderStates.h"
#include "platform/Clock.h"
#include "support/FakeAraDocument.h"
#include "support/RealtimeProbe.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv6 {
namespace {

using test::BlockTest;

constexpr double kAheadRate = 48000.0;

// The timeline's audio in these tests: at timeline position t channel c
// holds (c + 1) + t / 1e6, so every sample tells where it was read from.
float sampleAt(int channel, std::int64_t t)
{
    return static_cast<float>(channel + 1) + static_cast<float>(t) * 1.0e-6f;
}

// A region of the fake host document playing the timeline's audio over [start, end).
struct RegionSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// What each block render of an ahead pass saw: its length, transport and input.
struct RenderLog {
    block::BlockState* state = nullptr;
    std::vector<int> lengths;
    std::vector<render::TransportRecord> transports;
    std::vector<std::vector<float>> inputs;  // channel 0 of each render

    static bool call(void* context, juce::AudioBuffer<float>& b)
    {
        auto& self = *static_cast<RenderLog*>(context);
        self.lengths.push_back(b.getNumSamples());
        self.transports.push_back(self.state->transport.block);
        self.inputs.emplace_back(b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples());
        return true;
    }
};

class AheadRender : public BlockTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    ara::AraDocumentController6 link;
    std::unique_ptr<test::FakeAraDocument> doc;
    ara::AraPlaybackRenderer6 renderer{&link};
    RenderLog log;

    void open(juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
    {
        p = make(type);
        p->prepareToPlay(kAheadRate, 512);
        renderer.prepareToPlay(kAheadRate, 512, 2, juce::AudioProcessor::singlePrecision);
        log.state = &state();
        state().playbackRenderer = &renderer;
        state().renderProbe = block::RenderProbe{&RenderLog::call, &log};
    }
    void SetUp() override
    {
        BlockTest::SetUp();
        open();
        playRegions({{0, 32768}});
    }

    // A fresh document whose stereo sources each hold one span's audio, played
    // by the renderer through its own buffered readers. Each source fits one
    // block of its reader, so once warm every read is buffered and a realtime
    // render finds what it needs; a cold document's host reads take delayMs each.
    void playRegions(const std::vector<RegionSpan>& spans, bool warm = true, int delayMs = 0)
    {
        renderer.regions.clear();
        renderer.readers.clear();
        doc.reset();
        link.audioSources.clear();
        doc = std::make_unique<test::FakeAraDocument>(link);
        for (const RegionSpan& span : spans) {
            ASSERT_LE(span.end - span.start, 32768);
            auto& source = doc->addSource("span " + std::to_string(span.start), kAheadRate, 2, span.end - span.start,
                                          [start = span.start](int c, std::int64_t i) { return sampleAt(c, start + i); });
            source.host.delayMs = delayMs;
            doc->addRegion(source, nullptr, static_cast<double>(span.start) / kAheadRate,
                           static_cast<double>(span.end - span.start) / kAheadRate);
        }
        doc->assignAll(renderer);
        ara::fillRendererReaders(renderer, ara::araReaderThread());
        if (!warm)
            return;
        for (auto& [source, entry] : renderer.readers) {
            ASSERT_NE(entry.reader, nullptr);
            const auto last = source->sampleCount - 1;
            juce::AudioBuffer<float> probe(2, 1);
            ASSERT_TRUE(test::FakeAraDocument::pumpUntil([&] {
                entry.reader->setReadTimeout(0);
                return entry.reader->read(&probe, 0, 1, last, true, true)
                       && probe.getSample(1, 0) == sampleAt(1, spanStart(*source) + last);
            }));
        }
    }
    // The timeline start of the region playing the source.
    std::int64_t spanStart(const ara::AraAudioSource6& source) const
    {
        for (const ara::AraPlaybackRegion6* r : renderer.regions)
            if (r->source() == &source)
                return static_cast<std::int64_t>(std::llround(r->startInPlaybackTime * kAheadRate));
        return 0;
    }

    block::BlockEngine& blocks() { return Access::blocks(*p); }
    block::BlockState& state() { return Access::blockState(*p); }
    render::RenderEngine& engine() { return Access::engine(*p).renderEngine; }
    render::AheadState& ahead() { return state().aheadRender; }

    std::int64_t plan(std::int64_t lookAhead, bool restartModel = true, std::int64_t position = -1)
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        return render::planAheadRange(blocks(), lookAhead, restartModel, position);
    }
    void renderAt(std::int64_t position, int count, std::int64_t loopStart = -1, std::int64_t loopEnd = -1,
                  bool direct = false)
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        render::renderAhead(blocks(), position, count, loopStart, loopEnd, direct);
    }
};

// Without the model path the pre-roll is the look-ahead (never negative) plus
// the document's ahead time, capped at half a second in realtime and at three
// seconds in AAX or non-realtime processing; without a document link the
// ahead time counts for nothing.
TEST_F(AheadRender, PreRollWithoutTheModelPath)
{
    struct Case {
        juce::AudioProcessor::WrapperType wrapper;
        bool nonRealtime;
        bool withLink;
        double aheadSeconds;
        std::int64_t lookAhead;
        std::int64_t preRoll;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {juce::AudioProcessor::wrapperType_VST3, false, false, 10.0, 3000, 3000},
        {juce::AudioProcessor::wrapperType_VST3, false, false, 0.0, -250, 0},
        {juce::AudioProcessor::wrapperType_VST3, false, true, 0.1, 3000, 3000 + 4800},
        {juce::AudioProcessor::wrapperType_VST3, false, true, 10.0, 3000, 3000 + 24000},
        {juce::AudioProcessor::wrapperType_VST3, false, true, -1.0, 3000, 3000},
        {juce::AudioProcessor::wrapperType_VST3, false, true, nan, 3000, 3000},
        {juce::AudioProcessor::wrapperType_VST3, true, true, 10.0, -5, 144000},
        {juce::AudioProcessor::wrapperType_VST3, true, true, 2.0, 100, 100 + 96000},
        {juce::AudioProcessor::wrapperType_AAX, false, true, 10.0, 0, 144000},
        {juce::AudioProcessor::wrapperType_AAX, false, false, 10.0, 7, 7},
    };
    for (const Case& c : cases) {
        if (p->wrapperType != c.wrapper)
            open(c.wrapper);
        p->setNonRealtime(c.nonRealtime);
        link.aheadSeconds = c.aheadSeconds;
        state().araController = c.withLink ? &link : nullptr;
        EXPECT_EQ(plan(c.lookAhead), c.preRoll) << c.aheadSeconds << " " << c.lookAhead << " " << c.nonRealtime;
        EXPECT_EQ(ahead().insideMap, 0);
        state().araController = nullptr;
    }
}

// The engine counts as settled once it has rendered the whole pre-roll of
// its last plan; a plan without a pre-roll leaves it settled at once.
TEST_F(AheadRender, TheEngineSettlesOnceThePreRollIsRendered)
{
    ASSERT_EQ(plan(3000), 3000);
    EXPECT_EQ(ahead().settled.load(), 0);
    renderAt(0, 2048);
    EXPECT_EQ(ahead().settled.load(), 0) << "952 frames of the pre-roll still to render";
    renderAt(2048, 952);
    EXPECT_EQ(ahead().settled.load(), 1);
    ASSERT_EQ(plan(3000), 3000);
    EXPECT_EQ(ahead().settled.load(), 0) << "a new plan starts over";
    ASSERT_EQ(plan(-5), 0);
    EXPECT_EQ(ahead().settled.load(), 1);
}

// The plan takes the render worker offline in AAX or non-realtime processing
// and back when realtime again; the engine's offline mirror follows the worker.
TEST_F(AheadRender, TheWorkerFollowsTheHostsRealtimeState)
{
    render::RenderWorkerContext& ctx = engine().worker;
    ASSERT_EQ(ctx.synchronous.load(), 0);
    const std::uint64_t epoch = ctx.epoch.load();
    p->setNonRealtime(true);
    plan(0);
    EXPECT_EQ(ctx.synchronous.load(), 1);
    EXPECT_EQ(ctx.parked.load(), 1);
    EXPECT_GE(ctx.epoch.load(), epoch + 2);
    EXPECT_EQ(state().offlineMirror, 1);
    EXPECT_EQ(ahead().parkTimedOut, 0);

    p->setNonRealtime(false);
    plan(0);
    EXPECT_EQ(ctx.synchronous.load(), 0);
    EXPECT_EQ(ctx.paused.load(), 0);
    EXPECT_EQ(state().offlineMirror, 0);

    open(juce::AudioProcessor::wrapperType_AAX);  // AAX plans offline even in realtime
    plan(0);
    EXPECT_EQ(engine().worker.synchronous.load(), 1);
    EXPECT_EQ(state().offlineMirror, 1);
}

// A worker that stays busy past the park bound: the plan gives up after the
// bound, reports and counts it, and goes on realtime; once the worker parks
// the next plan switches.
TEST_F(AheadRender, AParkTimeOutLeavesThePlanRealtime)
{
    render::RenderWorkerContext& ctx = engine().worker;
    render::stopRenderWorker(ctx);
    ctx.running.store(1);  // "running" and never parking, as a worker stuck in a read
    ctx.parked.store(0);
    p->setNonRealtime(true);
    state().araController = &link;
    link.aheadSeconds = 1.0;
    const std::uint64_t before = platform::monotonicNanos();
    EXPECT_EQ(plan(100), 100 + 48000);  // the pre-roll is still answered
    const std::uint64_t waited = platform::monotonicNanos() - before;
    EXPECT_GE(waited, std::uint64_t{render::kParkTimeoutMs} * 1000000u);
    EXPECT_LT(waited, 2000000000u);
    EXPECT_EQ(ahead().parkTimedOut, 1);
    EXPECT_EQ(ctx.synchronous.load(), 0);
    EXPECT_EQ(state().offlineMirror, 0);
    EXPECT_EQ(state().counters.parkTimeouts.load(), 1u);

    ctx.parked.store(1);
    plan(100);
    EXPECT_EQ(ahead().parkTimedOut, 0);
    EXPECT_EQ(ctx.synchronous.load(), 1);
    EXPECT_EQ(state().offlineMirror, 1);
    ctx.running.store(0);

    p->timerCallback();
    const auto switches = lines(block::event::offlineSwitch);
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0], "D 0x0108 1 1 1");
    EXPECT_EQ(switches[1], "D 0x0108 1 0 1");
}

// Every plan resets the lanes and the analysis feed (its hit table among it),
// and puts each render state's generator, the lane's own and its stack
// entries', back to its seed advanced by the draws taken since.
TEST_F(AheadRender, ThePlanResetsTheLanesAndRewindsEveryGenerator)
{
    const std::uint64_t resets = engine().laneResets;
    ASSERT_NE(engine().passWiring, nullptr);
    render::HitTable& hits = engine().passWiring->feed.hitTable;
    hits.entries[7].valid = 1;
    hits.controls[2].enabled = 1;
    plan(0);
    EXPECT_EQ(hits.entries[7].valid, 0);
    EXPECT_EQ(hits.controls[2].enabled, 0);

    auto& lane = engine().lanes[2];
    auto entry = std::make_unique<LaneEngine::RenderState>();
    lane.layerStates[5] = entry.get();

    struct Case {
        std::uint8_t kind;
        std::uint64_t state;
        std::int64_t draws;
    };
    const Case cases[] = {{0, 0x0123456789abcdefull, 0}, {0, 77, 1000}, {1, 12345, 333}, {2, 2147483646, 4096}};
    for (const Case& c : cases) {
        for (LaneEngine::RenderState* r : {&lane.render, entry.get()}) {
            r->randomSeed = voices::RandomStream3{c.kind, c.state, 2 * c.state + 1};
            r->randomDraws = c.draws;
            r->random = voices::RandomStream3{9, 1, 1};  // wherever the draws left it
        }
        plan(0);
        // The expected state, one step at a time.
        std::uint64_t x = c.state;
        if (c.kind == 1 || c.kind == 2) {
            if (c.draws > 0) {
                x %= 2147483647ull;
                for (std::int64_t i = 0; i < (c.kind == 1 ? 2 : 1) * c.draws; ++i)
                    x = x * 16807ull % 2147483647ull;
            }
        } else {
            for (std::int64_t i = 0; i < c.draws; ++i)
                x = x * voices::kPcgMultiplier + (2 * c.state + 1);
        }
        for (LaneEngine::RenderState* r : {&lane.render, entry.get()}) {
            EXPECT_EQ(r->random.kind, c.kind);
            EXPECT_EQ(r->random.state, x) << int{c.kind} << " " << c.draws;
            EXPECT_EQ(r->random.increment, 2 * c.state + 1);
            EXPECT_EQ(r->randomDraws, c.draws);
        }
    }
    EXPECT_EQ(engine().laneResets, resets + 1 + std::size(cases));
    lane.layerStates[5] = nullptr;
}

// The full-kit path in force with the fake model worker (a test double; its
// thread is played by the test), running, and the model path's buffers.
class AheadModelPath : public AheadRender {
protected:
    std::unique_ptr<test::FakeModelWorker> worker = std::make_unique<test::FakeModelWorker>(kAheadRate, 512);
    test::ModelPathBuffers buffers{512, 1000};

    void SetUp() override
    {
        AheadRender::SetUp();
        worker->start();  // a resync is asked of a running worker only
        enterPath();
    }
    void TearDown() override
    {
        state().fullKit.worker = nullptr;
        state().fullKit.buffers = render::FullKitBuffers{};
        state().fullKit.pathActive = 0;
    }
    void enterPath()
    {
        state().fullKit.worker = worker.get();
        state().fullKit.buffers = buffers.view();
        state().fullKit.pathActive = 1;
        state().fullKit.transition.warmLen = 39010;  // ceil(35,840 x 48,000 / 44,100)
    }
    // Publishes an analysis whose lane 1 has settled [10,000, 20,000) and
    // [30,000, 40,000) in analysis frames at rate ratio num / den.
    void publishSettled(std::int64_t num, std::int64_t den)
    {
        auto a = std::make_unique<map::LaneAnalysis>();
        a->rateNumerator = num;
        a->rateDenominator = den;
        a->settledSpans[1] = {{10000, 20000}, {30000, 40000}};
        engine().stage.analysisSlot.publish(std::move(a));
    }
};

// On the model path the pre-roll depends on where the target lies: inside a
// settled span of a lane with a kit bound it is the look-ahead and the ahead
// time; outside, with a model restart, the warm-up on top; without one, none.
TEST_F(AheadModelPath, PreRollFollowsTheSettledMap)
{
    state().araController = &link;
    link.aheadSeconds = 0.2;  // 9,600 samples
    struct Case {
        std::int64_t num, den;
        bool kitBound;
        std::int64_t position;
        bool restartModel;
        std::int64_t preRoll;
        std::uint8_t inside;
    };
    const Case cases[] = {
        {1, 1, true, 15000, false, 4000 + 9600, 1},
        {1, 1, true, 19999, false, 4000 + 9600, 1},
        {1, 1, true, 20000, false, 0, 0},               // a span's end is outside
        {1, 1, true, 25000, false, 0, 0},
        {1, 1, true, 25000, true, 39010 + 4000 + 9600, 0},
        {1, 1, true, 15000, true, 39010 + 4000 + 9600, 0},   // a restart never asks the map
        {1, 1, false, 15000, false, 0, 0},              // the lane has no kit bound
        {1, 1, true, -1, false, 0, 0},                  // no position
        {2, 1, true, 8000, false, 4000 + 9600, 1},      // 16,000 analysis frames
        {2, 1, true, 12000, false, 0, 0},               // 24,000: between the spans
        {1, 2, true, 60000, false, 4000 + 9600, 1},     // 30,000 analysis frames
    };
    for (const Case& c : cases) {
        publishSettled(c.num, c.den);
        engine().lanes[1].render.loaded = c.kitBound ? 1 : 0;
        const std::uint64_t count = ahead().insideMapCount.load();
        EXPECT_EQ(plan(4000, c.restartModel, c.position), c.preRoll) << c.position << " " << c.num << "/" << c.den;
        EXPECT_EQ(ahead().insideMap, c.inside);
        EXPECT_EQ(ahead().insideMapCount.load() - count, c.inside);
    }
    engine().lanes[1].render.loaded = 0;
}

// A plan on the model path restarts the worker's stream with its rings
// cleared, empties the transport history, drops the exchange's debt, releases
// the engine's input fade and warms the transition up again: from silence, or
// live at full gain when the target lies in the settled map.
TEST_F(AheadModelPath, APlanRestartsTheModelAndTheWarmUp)
{
    publishSettled(1, 1);
    engine().lanes[1].render.loaded = 1;
    for (const bool inside : {false, true}) {
        auto& kit = state().fullKit;
        kit.transition.state = render::kitstate::active;
        kit.transition.sub = render::kitsub::recovery;
        kit.transition.pos = 12345;
        kit.transition.warmPos = 999;
        kit.transition.underrunNow = 1;
        kit.transition.leaveHold = 1;
        kit.transition.engineHold = 1;
        kit.exchange.debt = 5000;
        kit.exchange.debtGeneration = 3;
        kit.exchange.resyncGeneration = 4;
        kit.exchange.latencyRemaining = 700;
        state().output.fullKitGain = block::OutputGainRamp{0.3f, 0.8f, 0.5f, 220, 17};
        kit.engineFade.enabled = 1;  // an underrun's fade, past its hold
        kit.engineFade.held = 0;
        kit.engineFade.target = 0.25f;
        render::TransportRecord t{};
        render::appendTransportHistory(state().fullKitSegments.history, t, 512, 0, 0);
        std::fill(buffers.rings[0].begin(), buffers.rings[0].end(), 0.5f);
        std::fill(buffers.rings[1].begin(), buffers.rings[1].end(), -0.5f);
        buffers.write = 77;
        worker->blocked = false;
        worker->fullResetRequested = false;
        const std::int32_t generation = worker->resyncGeneration.load();
        const std::uint64_t started = kit.transition.counters.warmUpsStarted;

        plan(0, false, inside ? 15000 : 25000);

        EXPECT_TRUE(worker->blocked.load());
        EXPECT_TRUE(worker->fullResetRequested.load());
        EXPECT_TRUE(worker->resyncRequested.load());
        EXPECT_EQ(worker->resyncGeneration.load(), generation + 1);
        EXPECT_EQ(state().fullKitSegments.history.count, 0);
        EXPECT_EQ(state().fullKitSegments.history.time, 0);
        EXPECT_EQ(kit.exchange.debt, 0);
        EXPECT_EQ(kit.exchange.debtGeneration, -1);
        EXPECT_EQ(kit.exchange.resyncGeneration, -1);
        EXPECT_EQ(kit.exchange.latencyRemaining, 0);
        EXPECT_EQ(kit.transition.state, render::kitstate::warming);
        EXPECT_EQ(kit.transition.sub, render::kitsub::normal);
        EXPECT_EQ(kit.transition.pos, 0);
        EXPECT_EQ(kit.transition.warmPos, 0);
        EXPECT_EQ(kit.transition.underrunNow, 0);
        EXPECT_EQ(kit.transition.leaveHold, 0);
        EXPECT_EQ(kit.transition.engineHold, 0);
        EXPECT_EQ(kit.transition.preRenderHold, inside ? 1 : 0);
        EXPECT_EQ(kit.transition.modelLive, inside ? 1 : 0);
        EXPECT_EQ(kit.transition.counters.warmUpsStarted, started + 1);
        const float g = inside ? 1.0f : 0.0f;
        const block::OutputGainRamp& gain = state().output.fullKitGain;
        EXPECT_EQ(gain.gainFrom, g);
        EXPECT_EQ(gain.gainTo, g);
        EXPECT_EQ(gain.gainNow, g);
        EXPECT_EQ(gain.rampLen, 0);
        EXPECT_EQ(kit.engineFade.held, 1);  // released: held again on its way back up
        EXPECT_EQ(kit.engineFade.start, 0.25f);
        EXPECT_EQ(buffers.write, 0);
        for (const auto& ring : buffers.rings)
            EXPECT_TRUE(std::all_of(ring.begin(), ring.end(), [](float v) { return v == 0.0f; }));
        // The worker's thread takes the request: its rings cleared, the restart done.
        const std::int64_t restarts = worker->restarts;
        EXPECT_TRUE(worker->serviceRestart());
        EXPECT_EQ(worker->restarts, restarts + 1);
        EXPECT_FALSE(worker->blocked.load());
        EXPECT_FALSE(worker->fullResetRequested.load());
    }
    // Off the model path nothing of the model is touched.
    state().fullKit.pathActive = 0;
    worker->blocked = false;
    state().fullKit.exchange.debt = 5000;
    plan(0, true, 25000);
    EXPECT_FALSE(worker->blocked.load());
    EXPECT_EQ(state().fullKit.exchange.debt, 5000);
    engine().lanes[1].render.loaded = 0;
}

// The fake wait clock of the restart wait: every sleep moves it on; the fake
// worker's thread takes the restart after `sleepsToClear` sleeps (never when
// negative).
struct RestartClock {
    static inline std::uint64_t now = 0;
    static inline int sleeps = 0;
    static inline int sleepsToClear = -1;
    static inline test::FakeModelWorker* worker = nullptr;
    static std::uint64_t nowMs() noexcept { return now; }
    static void sleepMs(std::uint32_t ms) noexcept
    {
        now += ms;
        if (++sleeps == sleepsToClear && worker != nullptr)
            worker->serviceRestart();
    }
};

// The ahead render waits for the worker's stream restart only in AAX or
// non-realtime processing: until the restart is done, or 2,000 ms, then it
// renders anyway. In realtime it never waits.
TEST_F(AheadModelPath, TheRestartWaitHappensOnlyInAaxOrOffline)
{
    struct Case {
        juce::AudioProcessor::WrapperType wrapper;
        bool nonRealtime;
        int sleepsToClear;
        int sleeps;
        std::uint64_t timeouts;
    };
    const Case cases[] = {
        {juce::AudioProcessor::wrapperType_VST3, false, -1, 0, 0},
        {juce::AudioProcessor::wrapperType_VST3, true, -1, 2000, 1},
        {juce::AudioProcessor::wrapperType_VST3, true, 37, 37, 0},
        {juce::AudioProcessor::wrapperType_AAX, false, -1, 2000, 1},
        {juce::AudioProcessor::wrapperType_AAX, false, 5, 5, 0},
    };
    for (const Case& c : cases) {
        if (p->wrapperType != c.wrapper) {
            open(c.wrapper);
            enterPath();
        }
        p->setNonRealtime(c.nonRealtime);
        state().clock = block::WaitClock{&RestartClock::nowMs, &RestartClock::sleepMs};
        RestartClock::now = 1000;
        RestartClock::sleeps = 0;
        RestartClock::sleepsToClear = c.sleepsToClear;
        RestartClock::worker = worker.get();
        plan(0);  // asks the worker for a stream restart
        ASSERT_TRUE(worker->blocked.load());
        const std::uint64_t timeouts = ahead().restartWaitTimeouts.load();
        const auto renders = log.lengths.size();
        renderAt(1000, 256);
        EXPECT_EQ(RestartClock::sleeps, c.sleeps) << c.nonRealtime << " " << c.sleepsToClear;
        EXPECT_EQ(ahead().restartWaitTimeouts.load() - timeouts, c.timeouts);
        EXPECT_EQ(log.lengths.size(), renders + 1);  // rendered either way
    }
    RestartClock::worker = nullptr;
    state().clock = block::systemWaitClock();
}

// The transport a chunk plays: at its position, wrapped into the loop when
// the loop is longer than 0 and the position is at or past its end; the loop
// valid when its end lies above its start.
TEST_F(AheadRender, TheChunksTransportWrapsIntoTheLoop)
{
    struct Case {
        std::int64_t position, loopStart, loopEnd;
        std::int64_t seen;
        std::uint8_t loopValid;
        std::int64_t seenStart, seenEnd;
    };
    const Case cases[] = {
        {1000, 100, 600, 500, 1, 100, 600},  // 100 + 900 mod 500
        {600, 100, 600, 100, 1, 100, 600},
        {450, 100, 600, 450, 1, 100, 600},
        {50, 100, 600, 50, 1, 100, 600},     // before the loop: as it is
        {1000, -1, -1, 1000, 0, 0, 0},
        {1000, 600, 600, 1000, 0, 0, 0},     // an empty loop
        {1000, 700, 600, 1000, 0, 0, 0},
        {-4000, -1, -1, -4000, 0, 0, 0},     // pre-roll before the timeline's start
    };
    for (const Case& c : cases) {
        log.transports.clear();
        renderAt(c.position, 64, c.loopStart, c.loopEnd);
        ASSERT_EQ(log.transports.size(), 1u);
        const render::TransportRecord& t = log.transports[0];
        EXPECT_EQ(t.playing, 1);
        EXPECT_EQ(t.positionValid, 1);
        EXPECT_EQ(t.position, c.seen) << c.position << " " << c.loopStart << ".." << c.loopEnd;
        EXPECT_EQ(t.loopValid, c.loopValid);
        EXPECT_EQ(t.loopStart, c.seenStart);
        EXPECT_EQ(t.loopEnd, c.seenEnd);
        EXPECT_EQ(t.live, 0);
        EXPECT_EQ(t.fromOverride, 0);
        EXPECT_EQ(state().transport.overridePending, 0);
    }
}

// The region fill splits a range at the loop end and reads the rest from the
// loop start, as often as a loop shorter than the range needs; without a loop
// (or with an empty one) it reads straight through. Every frame of the buffer
// shows the timeline position it was read from.
TEST_F(AheadRender, TheRegionFillSplitsAtTheLoopEnd)
{
    struct Case {
        std::int64_t position;
        int count;
        std::int64_t loopStart, loopEnd;
        std::vector<std::pair<std::int64_t, int>> reads;  // position, frames
    };
    const std::vector<Case> cases = {
        {450, 300, 100, 600, {{450, 150}, {100, 150}}},
        {1000, 300, 100, 600, {{500, 100}, {100, 200}}},
        {50, 300, 100, 600, {{50, 300}}},
        {120, 300, 100, 150, {{120, 30}, {100, 50}, {100, 50}, {100, 50}, {100, 50}, {100, 50}, {100, 20}}},
        {7, 3, 5, 6, {{5, 1}, {5, 1}, {5, 1}}},
        {450, 300, -1, -1, {{450, 300}}},
        {450, 300, 600, 600, {{450, 300}}},
    };
    juce::AudioBuffer<float> b(2, 512);
    for (const Case& c : cases) {
        b.clear();
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            render::fillFromAraRegions(blocks(), renderer, b, c.position, c.count, c.loopStart, c.loopEnd);
        }
        int offset = 0;
        for (const auto& [at, n] : c.reads)
            for (int k = 0; k < n; ++k, ++offset)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_FLOAT_EQ(b.getSample(ch, offset), sampleAt(ch, at + k))
                        << c.position << " " << c.loopStart << ".." << c.loopEnd << " frame " << offset;
        ASSERT_EQ(offset, c.count);
        EXPECT_EQ(b.getSample(0, c.count), 0.0f);  // nothing past the range
    }
    // An unprepared renderer reads nothing.
    b.clear();
    renderer.prepared = false;
    render::fillFromAraRegions(blocks(), renderer, b, 0, 100, -1, -1);
    EXPECT_EQ(b.getMagnitude(0, 100), 0.0f);
    renderer.prepared = true;
}

// In realtime the fill takes only what the readers hold and waits for
// nothing: a cold document whose host reads are slow gives silence. AAX or
// non-realtime processing waits for the host's audio.
TEST_F(AheadRender, OnlyARealtimeFillLeavesOutWhatIsNotBuffered)
{
    juce::AudioBuffer<float> b(2, 512);
    playRegions({{0, 4096}}, false, 300);
    b.clear();
    render::fillFromAraRegions(blocks(), renderer, b, 100, 200, -1, -1);
    EXPECT_EQ(b.getMagnitude(0, 200), 0.0f);

    p->setNonRealtime(true);
    b.clear();
    render::fillFromAraRegions(blocks(), renderer, b, 100, 200, -1, -1);
    EXPECT_FLOAT_EQ(b.getSample(0, 0), sampleAt(0, 100));
    EXPECT_FLOAT_EQ(b.getSample(1, 199), sampleAt(1, 299));
}

// An ahead render hands the regions' audio to the block render as its input,
// cleared first so that gaps between regions are silence, in chunks of at
// most the prepared block; a direct render reads the regions straight, not
// realtime, ignoring the loop.
TEST_F(AheadRender, ChunksCarryTheRegionsAudioWithGapsAsSilence)
{
    playRegions({{0, 100}, {300, 2000}});
    renderAt(0, 1200, -1, -1);
    EXPECT_EQ(log.lengths, (std::vector<int>{512, 512, 176}));
    ASSERT_EQ(log.inputs.size(), 3u);
    EXPECT_FLOAT_EQ(log.inputs[0][50], sampleAt(0, 50));
    EXPECT_EQ(log.inputs[0][200], 0.0f);  // the gap
    EXPECT_FLOAT_EQ(log.inputs[0][400], sampleAt(0, 400));
    EXPECT_FLOAT_EQ(log.inputs[2][10], sampleAt(0, 1034));
    EXPECT_EQ(log.transports[1].position, 512);
    EXPECT_EQ(log.transports[2].position, 1024);
    EXPECT_EQ(ahead().chunks.load(), 3u);

    // Direct: straight through the loop's end, and waiting for a cold document.
    playRegions({{0, 2000}}, false, 50);
    log.inputs.clear();
    renderAt(450, 300, 100, 600, true);
    ASSERT_EQ(log.inputs.size(), 1u);
    EXPECT_FLOAT_EQ(log.inputs[0][0], sampleAt(0, 450));
    EXPECT_FLOAT_EQ(log.inputs[0][299], sampleAt(0, 749));

    // Nothing without a playback renderer, nor for a count below 1.
    const auto renders = log.lengths.size();
    renderAt(0, 0);
    renderAt(0, -5);
    state().playbackRenderer = nullptr;
    renderAt(0, 100);
    EXPECT_EQ(log.lengths.size(), renders);
}

// Target buffers wider than prepared: the renderer gets the prepared
// channels only, the others stay as they were and are counted; at 40 prepared
// channels the views allocate nothing and take no lock, and the stereo
// regions fill every channel, left on even ones and right on odd ones.
TEST_F(AheadRender, ViewsReferToChannelsSizedAtPreparation)
{
    juce::AudioBuffer<float> wide(40, 256);
    wide.clear();
    for (int ch = 2; ch < 40; ++ch)
        juce::FloatVectorOperations::fill(wide.getWritePointer(ch), 0.25f, 256);
    render::fillFromAraRegions(blocks(), renderer, wide, 1000, 256, 1000, 1100);
    EXPECT_FLOAT_EQ(wide.getSample(0, 5), sampleAt(0, 1005));
    EXPECT_FLOAT_EQ(wide.getSample(1, 150), sampleAt(1, 1050));  // from the loop start again
    EXPECT_EQ(wide.getSample(5, 5), 0.25f);
    EXPECT_EQ(ahead().channelsBeyondPrepared.load(), 38u);

    render::prepareAhead(ahead(), 40, 512);
    test::RealtimeScope scope;
    render::fillFromAraRegions(blocks(), renderer, wide, 1000, 256, 1000, 1100);
    EXPECT_EQ(scope.counts().allocations(), 0u) << scope.counts().describe();
    EXPECT_FLOAT_EQ(wide.getSample(7, 150), 0.25f + sampleAt(1, 1050));
    EXPECT_FLOAT_EQ(wide.getSample(38, 250), 0.25f + sampleAt(0, 1050));
    EXPECT_FLOAT_EQ(wide.getSample(39, 0), 0.25f + sampleAt(1, 1000));
}

// On the audio thread in realtime a plan and an ahead chunk allocate nothing
// (the first chunk runs before the scope: the block render's first call sizes
// what it keeps); the only locks are the buffered readers' own, so over an
// empty document they take none.
TEST_F(AheadRender, APlanAndAChunkInRealtimeAllocateAndLockNothing)
{
    state().renderProbe = block::RenderProbe{};  // the log allocates
    for (const bool empty : {false, true}) {
        if (empty)
            playRegions({});
        const juce::ScopedLock lock(p->getCallbackLock());
        render::renderAhead(blocks(), 0, 512, 100, 600, false);
        test::RealtimeScope scope;
        const std::int64_t preRoll = render::planAheadRange(blocks(), 3840, true, 20000);
        render::renderAhead(blocks(), 20000 + 3840 - preRoll, 512, 100, 600, false);
        render::renderAhead(blocks(), 450, 300, 100, 600, false);
        const test::RtCounts counts = scope.counts();
        EXPECT_EQ(counts.allocations(), 0u) << counts.describe();
        if (empty) {
            EXPECT_TRUE(counts.clean()) << counts.describe();
        }
        EXPECT_EQ(preRoll, 3840);
    }
}

// The play position comes from the document link while positions come from
// the ARA side, else from the host's last transport when both renderers exist.
TEST_F(AheadRender, ThePlayPositionFromTheLinkOrTheHost)
{
    state().hostFeed.transportPosition = 777;
    state().hostFeed.transportPlaying = true;
    ara::AraRenderer6 editor;
    struct Case {
        bool bound;
        std::uint8_t hostPositions;
        bool withLink;
        std::int64_t linkPosition;
        bool bothRenderers;
        bool known;
        std::int64_t position;
        bool playing;
    };
    const Case cases[] = {
        {true, 1, true, 5000, false, true, 5000, false},
        {true, 1, true, -1, true, true, 777, true},
        {true, 1, true, -1, false, false, 0, false},
        {true, 1, false, 0, true, true, 777, true},
        {true, 0, true, 5000, true, false, 0, false},
        {false, 1, true, 5000, true, false, 0, false},
    };
    for (const Case& c : cases) {
        Access::host(*p).araBound = c.bound;
        state().araHostPositions = c.hostPositions;
        link.lastPosition = c.linkPosition;
        link.lastPlaying = 0;
        state().araController = c.withLink ? &link : nullptr;
        state().playbackRenderer = &renderer;
        state().editorRenderer = c.bothRenderers ? &editor : nullptr;
        std::int64_t position = 0;
        bool playing = false;
        EXPECT_EQ(render::araPlayPosition(blocks(), position, playing), c.known) << c.linkPosition;
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(playing, c.playing);
    }
    state().editorRenderer = nullptr;
    state().araController = nullptr;
}

// The editor pair's transport discontinuity plans its target, wrapped into the
// loop; a wrap the document confirmed, no look-ahead or no playback renderer
// plans nothing.
TEST_F(AheadRender, ATransportJumpPlansItsTarget)
{
    struct Case {
        std::int64_t position, lookAhead, loopStart, loopEnd;
        bool wrapConfirmed, withRenderer;
        bool plans;
    };
    const Case cases[] = {
        {1000, 3840, -1, -1, false, true, true},
        {1000, 3840, 0, 4096, true, true, false},   // the loop playing on
        {5000, 3840, 0, 4096, true, true, true},    // outside the loop: a jump
        {1000, 3840, 0, 4096, false, true, true},
        {1000, 0, -1, -1, false, true, false},
        {1000, 3840, -1, -1, false, false, false},
    };
    for (const Case& c : cases) {
        state().playbackRenderer = c.withRenderer ? &renderer : nullptr;
        const std::uint64_t plans = ahead().plans.load();
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            render::planTransportJump(blocks(), c.position, c.lookAhead, c.loopStart, c.loopEnd, c.wrapConfirmed);
        }
        EXPECT_EQ(ahead().plans.load() - plans, c.plans ? 1u : 0u) << c.position << " " << c.wrapConfirmed;
    }
}

}  // namespace
}  // namespace kv6
