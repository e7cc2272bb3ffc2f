// The pass steps the wiring switches on in the product: the trigger link
// between two processors, a committed map bound to the pass (covered live hits
// give way to it, its hits replay and sound), live timing that stops the replay, and a kit the
// kit-load road installs into a lane that already was the input lane.
#include "processor/block/ClickKit.h"
#include "processor/block/BlockFixture.h"
#include "analysis/detect/DrumTrack.h"
#include "audio/hits/HitProduction.h"
#include "audio/lane/LaneSwitches.h"
#include "audio/voices/LayerEngine.h"
#include "audio/prepare/MapPublish.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LanePass.h"
#include "support/RealtimeProbe.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kv6 {
namespace {

using namespace clickkit;

// Kicks at 0.25, 0.5 and 0.75 s.
const std::vector<std::int64_t> kClicks{12000, 24000, 36000};

struct Played {
    std::vector<std::int64_t> hits;  // lane 0's live hits as the pass kept them
    std::vector<float> lane;         // lane 0's output
    test::RtCounts counts;
};

class PassSteps : public kv6::test::ProcessorFixture {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> preparedWithKit(const std::string& dir, float inputMode = 1.0f)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string kit = clickkit::writeKit(dir);
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", inputMode);
        p->setPlayConfigDetails(2, 2, kRate, kBlock);
        p->prepareToPlay(kRate, kBlock);
        clickkit::loadIntoLane(*p, 0, kit);
        return p;
    }

    static render::RenderEngine& renderEngine(Kolvaren6AudioProcessor& p) { return Access::engine(p).renderEngine; }

    // Plays the click track (silence when `clicks` is false) from timeline 0
    // with the transport running, then `tail` more frames.
    static Played play(Kolvaren6AudioProcessor& p, bool clicks = true, std::size_t tail = 12000)
    {
        const test::DrumTrack drums = test::makeDrumTrack(
            kRate, 1.0, {{0.25, test::Drum::Kick, 0.9f}, {0.5, test::Drum::Kick, 0.9f}, {0.75, test::Drum::Kick, 0.9f}});
        const std::size_t total = drums.samples.size() + tail;
        std::vector<float> in(total, 0.0f);
        if (clicks)
            std::copy(drums.samples.begin(), drums.samples.end(), in.begin());
        test::FakePlayHead head;
        head.info.setIsPlaying(true);
        head.info.setBpm(120.0);
        p.setPlayHead(&head);
        const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, kBlock);
        juce::MidiBuffer midi;
        // The hits go out as MIDI into the host's buffer; a host keeps that
        // buffer's storage from block to block, so it is sized before counting.
        midi.ensureSize(8192);
        render::RenderEngine& engine = renderEngine(p);
        Played run;
        run.lane.assign(total, 0.0f);
        run.hits.reserve(64);  // filled inside the counted span
        const test::RealtimeScope scope;
        for (std::size_t at = 0; at + kBlock <= total; at += kBlock) {
            head.info.setTimeInSamples(static_cast<std::int64_t>(at));
            head.info.setPpqPosition(static_cast<double>(at) * 2.0 / kRate);
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, in.data() + at, kBlock);
            p.processBlock(buffer, midi);
            const float* lane0 = engine.engineRecord->laneOutputs[0][0];
            std::copy(lane0, lane0 + kBlock, run.lane.begin() + static_cast<std::ptrdiff_t>(at));
            const render::LaneHitList& list = engine.engineRecord->lanes[0].hits;
            for (std::int32_t i = 0; i < list.count; ++i)
                run.hits.push_back(list.entries[static_cast<std::size_t>(i)].hit.hitPosition);
        }
        run.counts = scope.counts();
        p.setPlayHead(nullptr);
        return run;
    }

    static float peak(const std::vector<float>& v, std::int64_t from, std::int64_t length)
    {
        float m = 0.0f;
        for (std::int64_t i = std::max<std::int64_t>(0, from); i < from + length && i < static_cast<std::int64_t>(v.size()); ++i)
            m = std::max(m, std::fabs(v[static_cast<std::size_t>(i)]));
        return m;
    }
};

// A map for lane 0 bound to the lane's kit: a covered span over the second
// click and one committed hit in the silence after the third.
struct LaneZeroMap {
    static constexpr std::int64_t kReplayFrame = 42000;
    std::vector<map::MapSpan> spans{{kClicks[1] - 600, kClicks[1] + 2400}};
    std::vector<map::CommittedHit> hits;

    std::shared_ptr<const prepare::PublishedMap> publishable(const void* kit)
    {
        map::CommittedHit h;
        h.position = kReplayFrame;
        h.frame = kReplayFrame;
        h.sample = 1;
        h.level = 0.9f;
        h.levelClamped = 0.9f;
        h.rawLevel = 0.9f;
        if (hits.empty())  // a map published again shares the one hit
            hits.push_back(h);
        auto m = std::make_shared<prepare::PublishedMap>();
        m->map.marksAvailable = 1;
        map::CommittedMapLane& lane = m->map.lanes[0];
        lane.kit = kit;
        lane.spans = spans.data();
        lane.spanCount = static_cast<std::int32_t>(spans.size());
        lane.hits = hits.data();
        lane.hitCount = static_cast<std::int32_t>(hits.size());
        return m;
    }
};

TEST_F(PassSteps, WiringGivesThePassItsLinkMeasuresTransportListAndRate)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("fields"));
    render::RenderEngine& engine = renderEngine(*p);
    ASSERT_NE(engine.engineRecord, nullptr);
    const render::EngineRecord& pass = *engine.engineRecord;
    EXPECT_EQ(pass.link, &engine.triggerLink);
    ASSERT_NE(engine.triggerLink.ring, nullptr) << "the preparation connects the link to the shared bus";
    EXPECT_EQ(engine.triggerLink.ring, &Access::services(*p).sharedBus->triggerLink);
    ASSERT_NE(pass.measureHost, nullptr);
    EXPECT_EQ(pass.measureHost->measure, &engine.passWiring->measure);
    EXPECT_DOUBLE_EQ(engine.passWiring->measure.rate, kRate);
    EXPECT_NE(pass.transport, nullptr);
    EXPECT_EQ(pass.transportCount, 0);
    EXPECT_DOUBLE_EQ(pass.sampleRate, kRate);
    EXPECT_EQ(pass.map, nullptr) << "no map is committed yet";
    for (std::size_t k = 0; k < render::kPassLanes; ++k)
        EXPECT_EQ(pass.stacks[k].settings.liveTiming, 0) << "Drum mode looks ahead: lane " << k;
}

TEST_F(PassSteps, AHitOneProcessorDetectsReachesTheOthersPassOverTheSharedLink)
{
    auto sender = preparedWithKit(kv6::test::makeTempDir("sender"));
    auto receiver = preparedWithKit(kv6::test::makeTempDir("receiver"));
    render::TriggerLinkState& out = renderEngine(*sender).triggerLink;
    render::TriggerLinkState& in = renderEngine(*receiver).triggerLink;
    ASSERT_EQ(out.ring, in.ring);
    // The link follows the ducking settings: one instance sends, the other receives, in one group.
    setParameter(*sender, "duck.mode", 1.0f);
    setParameter(*receiver, "duck.mode", 2.0f);

    const Played sent = play(*sender);
    ASSERT_EQ(sent.hits.size(), kClicks.size());
    EXPECT_TRUE(sent.counts.clean()) << sent.counts.describe();
    EXPECT_EQ(out.counters.sent, kClicks.size());

    // The receiving pass takes them on its next blocks; the sender never hears itself.
    const Played heard = play(*receiver, false, 0);
    EXPECT_TRUE(heard.counts.clean()) << heard.counts.describe();
    EXPECT_EQ(in.counters.received, kClicks.size());
    EXPECT_EQ(in.lostRecords, 0);
    EXPECT_EQ(out.counters.received, 0u);
}

// The lane's phase log stays off until the main render's rebase gives it a
// reference; from then on every onset the inline engine takes goes in, and
// the poll's drain gives them back once.
TEST_F(PassSteps, ARebaseStartsTheLanesPhaseLogWithItsTakenOnsets)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("phase"));
    render::RenderEngine& engine = renderEngine(*p);
    render::PhaseLog& log = engine.lanes[0].phaseLog;
    const Played before = play(*p);
    ASSERT_EQ(before.hits.size(), kClicks.size());
    EXPECT_EQ(log.written.load(), 0u) << "no reference: nothing is logged";

    render::HitProduction& production = *engine.passWiring->lanes[0].engine->production;
    ASSERT_EQ(production.phaseLog, &log);
    production.rebase(0);
    const Played after = play(*p);
    ASSERT_EQ(after.hits.size(), kClicks.size());
    EXPECT_TRUE(after.counts.clean()) << after.counts.describe();
    const std::uint32_t written = log.written.load();
    EXPECT_GE(written, kClicks.size()) << "each taken onset";
    EXPECT_LE(written, 2 * kClicks.size());
    EXPECT_EQ(log.drain([](std::uint16_t) {}), written);
    EXPECT_EQ(log.drain([](std::uint16_t) {}), 0u) << "nothing new";
}

TEST_F(PassSteps, ACommittedMapBoundToTheLaneKitPlaysItsHits)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("map"));
    render::RenderEngine& engine = renderEngine(*p);
    const Instrument* kit = engine.kitCells->lanes[0].load();
    ASSERT_NE(kit, nullptr);
    LaneZeroMap source;
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        prepare::publishCommittedMap(engine, source.publishable(kit));
    }
    ASSERT_NE(engine.engineRecord->map, nullptr);

    const Played run = play(*p);
    EXPECT_TRUE(run.counts.clean()) << run.counts.describe();
    // The second click lies in the map's covered span and gives way to the map
    // (the lane detects with detector B, whose hits the map covers as it does
    // detector A's); the other two play live. The map's own hit replays into
    // the lane and sounds after them, in the silence.
    ASSERT_EQ(run.hits.size(), kClicks.size());
    EXPECT_EQ(run.hits.back(), LaneZeroMap::kReplayFrame);
    EXPECT_EQ(engine.engineRecord->counters.suppression.suppressed, 1);
    EXPECT_EQ(engine.engineRecord->stacks[0].counters.mapReplays, 1u);
    // Against the same clicks without the map, the lane's output after the
    // replayed frame holds the map's hit.
    const auto alone = preparedWithKit(kv6::test::makeTempDir("nomap"));
    const Played without = play(*alone);
    ASSERT_EQ(without.hits.size(), kClicks.size());
    EXPECT_EQ(run.hits[0], without.hits[0]);
    EXPECT_EQ(run.hits[1], without.hits[2]) << "the covered click is the one missing";
    const auto energyAfter = [](const std::vector<float>& v) {
        double e = 0.0;
        for (std::size_t i = LaneZeroMap::kReplayFrame; i < v.size(); ++i)
            e += static_cast<double>(v[i]) * v[i];
        return e;
    };
    EXPECT_GT(energyAfter(run.lane), 2.0 * energyAfter(without.lane) + 1.0);
    // It reaches the inline engine's hand-over inside the capture it keeps.
    const render::HandoverCounters& events = engine.lanes[0].handover.counters;
    EXPECT_EQ(events.eventsSeen, 1u);
    EXPECT_EQ(events.eventsTooEarly, 0u);
    EXPECT_EQ(events.eventsBusy, 0u);

    // A rewired pass binds the same map again. The processor's own poll may have put
    // its session's map (none) in place of the test's while the second processor was
    // made, so the test's map is published again within the same lock as the rewiring.
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        prepare::publishCommittedMap(engine, source.publishable(kit));
        const prepare::PublishedMap* bound = engine.passWiring->map.get();
        ASSERT_NE(bound, nullptr);
        prepare::wirePass(engine);
        ASSERT_NE(engine.engineRecord, nullptr);
        ASSERT_EQ(engine.passWiring->map.get(), bound);
        EXPECT_EQ(engine.engineRecord->map, &bound->map);
    }
}

// An open editor's armed feeds stay armed when a mode change or a new rate wires the
// pass again with new lane engines; an unarmed one stays unarmed.
TEST_F(PassSteps, ARewiredPassKeepsTheArmedFeeds)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("rewire"));
    render::RenderEngine& engine = renderEngine(*p);
    const juce::ScopedLock lock(p->getCallbackLock());
    engine.passWiring->lanes[0].engine->sampleLog.enabled.store(1);
    engine.passWiring->lanes[1].engine->levelMonitor.enabled.store(1);
    const render::LayerEngine* before = engine.passWiring->lanes[0].engine.get();
    prepare::wirePass(engine);
    ASSERT_NE(engine.passWiring->lanes[0].engine.get(), before) << "the rewire makes new engines";
    EXPECT_EQ(engine.passWiring->lanes[0].engine->sampleLog.enabled.load(), 1);
    EXPECT_EQ(engine.passWiring->lanes[1].engine->levelMonitor.enabled.load(), 1);
    EXPECT_EQ(engine.passWiring->lanes[1].engine->sampleLog.enabled.load(), 0);
    EXPECT_EQ(engine.passWiring->lanes[0].engine->levelMonitor.enabled.load(), 0);
}

TEST_F(PassSteps, LiveTimingStopsTheMapReplay)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("live"), 0.0f);  // Off: the short look-ahead
    render::RenderEngine& engine = renderEngine(*p);
    ASSERT_EQ(engine.engineMode, static_cast<std::uint8_t>(render::EngineMode::Live));
    for (std::size_t k = 0; k < render::kPassLanes; ++k)
        EXPECT_EQ(engine.engineRecord->stacks[k].settings.liveTiming, 1) << k;
    const Instrument* kit = engine.kitCells->lanes[0].load();
    ASSERT_NE(kit, nullptr);
    LaneZeroMap source;
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        prepare::publishCommittedMap(engine, source.publishable(kit));
    }
    const Played run = play(*p, false);
    EXPECT_TRUE(run.counts.clean()) << run.counts.describe();
    EXPECT_EQ(engine.engineRecord->stacks[0].counters.mapReplays, 0u);
    EXPECT_LT(peak(run.lane, 0, static_cast<std::int64_t>(run.lane.size())), 0.01f);
}

TEST_F(PassSteps, AKitInstalledIntoTheInputLaneAgainPlaysWithoutAnInputModeApply)
{
    const std::string dir = kv6::test::makeTempDir("again");
    auto p = preparedWithKit(dir);
    render::RenderEngine& engine = renderEngine(*p);
    const Instrument* first = engine.kitCells->lanes[0].load();
    ASSERT_NE(first, nullptr);

    // A longer kit into the lane that already is the input lane: the road
    // does not apply the input mode again, its install hook binds the lane.
    kv6::test::KitSpec spec;
    spec.rows.push_back(kv6::test::KitRow{1, 1, 1, kitSample(2 * kSampleFrames)});
    const std::string longer = kv6::test::writeKit(spec, dir + "/longer.zem");
    clickkit::loadIntoLane(*p, 0, longer);
    const Instrument* second = engine.kitCells->lanes[0].load();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    const prepare::LaneVoices& voices = engine.passWiring->lanes[0];
    EXPECT_EQ(voices.boundTo, second);
    EXPECT_EQ(engine.engineRecord->lanes[0].kit, second);
    ASSERT_NE(voices.engine->instrument, nullptr);
    EXPECT_EQ(voices.engine->instrument->samples[0].outputLength, static_cast<std::int64_t>(2 * kSampleFrames));

    const Played run = play(*p);
    EXPECT_EQ(run.hits.size(), kClicks.size());
    EXPECT_EQ(voices.engine->hitsTriggered, kClicks.size());
}

TEST(LaneSwitches, PretriggerLeadIsTheMagnitudeOfANegativeOffset)
{
    struct Case {
        float offsetMs;
        bool hold, live;
        std::int32_t lead;
    };
    const Case cases[] = {
        {-10.0f, false, false, 480},  {-0.01f, false, false, 0},   {-0.011f, false, false, 1},
        {5.0f, false, false, 0},      {0.0f, false, false, 0},     {-10.0f, true, false, 0},
        {-10.0f, false, true, 0},     {std::nanf(""), false, false, 0}, {-1.0e12f, false, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render::pretriggerLead(c.offsetMs, kRate, c.hold, c.live), c.lead)
            << c.offsetMs << " hold " << c.hold << " live " << c.live;
}

}  // namespace
}  // namespace kv6
