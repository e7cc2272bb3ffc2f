// Lane resets, lane availability and the analysis feed's resets.
#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneReset.h"
#include "audio/lane/LaneServices.h"
#include "audio/pass/KitClassifierLink.h"
#include "audio/pass/LanePass.h"
#include "analysis/kitsense/KitClassifier.h"
#include "audio/voices/LayerEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace kv6::render {
namespace {

// Records the calls the resets make into the areas around them.
class SpyServices : public LaneServices {
public:
    // Calls are logged in order under a short name. The classifier call has no render state to
    // record, so it makes this list one longer than the list of states.
    std::vector<std::string> calls;
    // The pointers are only compared, which is enough to tell whose state was handed over and in
    // what order.
    std::vector<const LaneEngine::RenderState*> states;
    void resetPlayback(LaneEngine::RenderState& s) noexcept override
    {
        calls.push_back("playback");
        states.push_back(&s);
    }
    void clearDetector(LaneEngine::RenderState& s, std::int32_t kind) noexcept override
    {
        // The kind is written into the name, so that "clear0" and "clear1" show which kind the
        // reset passed.
        calls.push_back("clear" + std::to_string(kind));
        states.push_back(&s);
    }
    void resetClassifierFeed(RenderEngine&) noexcept override { calls.push_back("classifier"); }
};

// The spy stands in for the services during each test and is taken out again afterwards. The
// installed pointer outlives the fixture, so without the TearDown a later test would call into a
// destroyed spy. Installing null brings the default services back.
class LaneResets : public ::testing::Test {
protected:
    void SetUp() override { installLaneServices(&spy); }
    void TearDown() override { installLaneServices(nullptr); }
    SpyServices spy;
    std::unique_ptr<RenderEngine> engine = std::make_unique<RenderEngine>();
};

TEST_F(LaneResets, AllLanesInOrderThenTheClassifierFeed)
{
    // A stack entry's render state, attached to lane 1 alone, shows where in the order a lane's
    // entries are visited.
    LaneEngine::RenderState extra;
    LaneEngine& lane1 = engine->lanes[1];
    lane1.layerStates[4] = &extra;
    // From here on lane 1 is filled with values that differ from their reset state, so each check
    // below can tell a reset from a field that was never touched.
    for (auto& slot : lane1.synth.slots)
        slot.active = 1;
    lane1.candidateRecords[3][1] = 17;
    lane1.vectors[0].assign(8, 0.5f);
    lane1.applyOnPrepare = 1;
    lane1.laneReverb.prepareLaneConvolver(44100.0, 0.05, 0);
    lane1.laneReverb.available = 1;
    lane1.laneReverb.updateActivation();
    // A new mix sets a wet target that the gain would otherwise reach by a ramp; after the reset
    // the gain has to stand on the target with no ramp left.
    lane1.laneReverb.setMix(0.75f);
    engine->laneFeedArmed.fill(1);

    resetAllLanes(*engine);

    // The expected order is each lane's own state followed by its entries: lane 0, lane 1, the
    // extra entry, then lanes 2 and up.
    std::vector<const LaneEngine::RenderState*> wanted;
    for (int k = 0; k < kLaneCount; ++k) {
        wanted.push_back(&engine->lanes[static_cast<std::size_t>(k)].render);
        if (k == 1)
            wanted.push_back(&extra);
    }
    EXPECT_EQ(spy.states, wanted);
    // The one call beyond the states is the classifier's. A fatal check is used because back() on
    // an empty list would be undefined.
    ASSERT_EQ(spy.calls.size(), wanted.size() + 1);
    EXPECT_EQ(spy.calls.back(), "classifier");
    // The counter moves once for the whole reset, not once for each lane.
    EXPECT_EQ(engine->laneResets, 1u);
    EXPECT_EQ(engine->laneFeedArmed, (std::array<std::uint8_t, kLaneCount>{}));
    for (const auto& slot : lane1.synth.slots)
        EXPECT_EQ(slot.active, 0);
    // An empty candidate record holds -1, since 0 could be taken for a real value.
    EXPECT_EQ(lane1.candidateRecords[3][1], -1);
    EXPECT_EQ(lane1.vectors[0][3], 0.0f);
    EXPECT_EQ(lane1.vectors[0].size(), 8u);  // zeroed, not freed
    EXPECT_EQ(lane1.applyOnPrepare, 0);
    EXPECT_EQ(lane1.settingsModeBits, 0);  // the deferred settings were applied
    EXPECT_EQ(lane1.laneReverb.wetGain, lane1.laneReverb.wetTarget);
    EXPECT_EQ(lane1.laneReverb.wetRampLeft, 0);
}

TEST_F(LaneResets, PlaybackClearsEachDetectorByItsKind)
{
    // Lane 3 alone gets kind 0, so the fourth entry of the log must read "clear0". A reset that
    // passed one fixed kind to all lanes would be caught.
    engine->lanes[0].render.detector.config.kind = 1;
    engine->lanes[3].render.detector.config.kind = 0;
    for (int k : {1, 2, 4, 5})
        engine->lanes[static_cast<std::size_t>(k)].render.detector.config.kind = 1;
    engine->lanes[2].featureByte = 1;
    engine->lanes[2].featureMarker = 5;
    engine->lanes[2].scalePair[1] = 3.0;

    resetLanePlayback(*engine, 4096);

    // The log holds neither "playback" nor "classifier": this reset clears the detectors and
    // leaves those two calls to resetAllLanes.
    EXPECT_EQ(spy.calls, (std::vector<std::string>{"clear1", "clear1", "clear1", "clear0", "clear1", "clear1"}));
    for (const LaneEngine& lane : engine->lanes) {
        // The smallest 64-bit value lies below every real position, so the clock cannot be
        // mistaken for one that has already run.
        EXPECT_EQ(lane.render.playbackClock, std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(lane.render.restart, 1);
        EXPECT_EQ(lane.render.resetTime, 4096);
        EXPECT_EQ(lane.synthResetTime, 4096);
    }
    // Lane 2 had its marker at 5 and its second scale at 3.0; the playback reset has to bring them
    // back to -1 and 24.0.
    EXPECT_EQ(engine->lanes[2].featureMarker, -1);
    EXPECT_EQ(engine->lanes[2].scalePair[1], 24.0);
    EXPECT_EQ(engine->playbackResets, 1u);
}

// Both restarts drop the live front ends' pending verdicts and put their onset
// streams back to the start, so no verdict of the old position is offered.
TEST_F(LaneResets, BothRestartsResetTheLiveFrontEnds)
{
    // The lambdas capture nothing and so convert to plain function pointers, which lets both
    // restarts run through the same checks; the name tells which one failed.
    const struct {
        const char* name;
        void (*reset)(RenderEngine&);
    } resets[] = {{"lanes", [](RenderEngine& e) { resetAllLanes(e); }},
                  {"playback", [](RenderEngine& e) { resetLanePlayback(e, 0); }}};
    for (const auto& r : resets) {
        // The front ends are filled again for each restart, because the first one leaves them
        // empty and the second would then have nothing to clear.
        for (LaneFrontEnd& front : engine->engineRecord->fronts) {
            front.live.post({100, 0.9f, 0.5f});
            front.live.onset.started = 1;
            front.live.onset.lastPosition = 512;
            front.frontReady = 1;
        }
        r.reset(*engine);
        for (const LaneFrontEnd& front : engine->engineRecord->fronts) {
            EXPECT_EQ(front.live.pendingCount, 0) << r.name;
            EXPECT_EQ(front.live.onset.started, 0) << r.name;
            EXPECT_EQ(front.live.onset.lastPosition, -1) << r.name;
            EXPECT_EQ(front.frontReady, 0) << r.name;
        }
    }
}

TEST_F(LaneResets, AvailabilityChangesOnlyOnce)
{
    LaneEngine& lane = engine->lanes[0];
    LaneEngine::RenderState extra;
    // Besides the lane's own state an entry is attached, yet each change of availability below
    // adds just one call to the log.
    lane.layerStates[0] = &extra;

    updateLaneAvailability(lane, true);  // first availability: no tracking reset
    EXPECT_EQ(lane.laneAvailable, 1);
    EXPECT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(lane.render.restart, 0);
    // Repeating the present value is no change, so the log stays at one call.
    updateLaneAvailability(lane, true);
    EXPECT_EQ(spy.calls.size(), 1u);

    // A live candidate and active tracking are planted, because losing the lane must drop both and
    // ask for a restart, which gaining it did not.
    lane.candidateRecords[0][0] = 4;
    lane.hitTracking = 1;
    updateLaneAvailability(lane, false);
    EXPECT_EQ(lane.candidateRecords[0][0], -1);
    EXPECT_EQ(lane.hitTracking, 0);
    EXPECT_EQ(lane.render.restart, 1);
    // As a signed value this is -2^60, far below any position. The cast is needed because the
    // literal is too large for a signed 64-bit integer.
    EXPECT_EQ(lane.trackingMarker, static_cast<std::int64_t>(0xF000000000000000ull));
    EXPECT_EQ(spy.calls.size(), 2u);
}

TEST(LaneResetClassifierFeed, ResettingTheLanesDropsTheClassifiersStreamAndTellsThePass)
{
    auto engine = std::make_unique<RenderEngine>();
    resetAllLanes(*engine);  // no classifier linked: nothing to reset

    KitClassifierLink link;
    kitsense::KitClassifier classifier;
    link.classifier = &classifier;
    engine->kitClassifierLink = &link;
    // Two rounds show that the reset works again on a classifier that has been refilled, and that
    // the link's generation goes to 1 and then 2.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        // The first and the last lane's queues are filled, so a reset that stopped short of either
        // end would leave a count above zero.
        classifier.laneFifos[0].insert({1000, 0.9f, 0.5f, -1.0f, -1.0f, 0});
        classifier.laneFifos[5].insert({2000, 0.8f, 0.5f, -1.0f, -1.0f, 0});
        classifier.lastFedBlock = 4096;
        // A block of 512 fed at 4096 ends at 4608, so that is where the next one is expected.
        // After the reset no position may be expected, or the first block after a jump would look
        // like a gap.
        classifier.expectedNextBlock = 4608;
        classifier.consumerHorizon = 4608;
        // The epoch is read anew in each round because every reset moves it on by one.
        const std::uint32_t epoch = classifier.epoch;
        resetAllLanes(*engine);
        for (const auto& f : classifier.laneFifos)
            EXPECT_EQ(f.count, 0);
        EXPECT_EQ(classifier.expectedNextBlock, -1);
        EXPECT_EQ(classifier.lastFedBlock, -1);
        EXPECT_EQ(classifier.consumerHorizon, kitsense::kNoConsumerHorizon);
        EXPECT_EQ(classifier.epoch, epoch + 1) << "results still on their way are stale";
        EXPECT_EQ(link.resetGeneration.load(), static_cast<std::uint64_t>(cycle));
    }
}

// A transport jump while the lane's kit and one of its stack entries play a long
// sample: after the lane reset nothing sounds, and the render states' MIDI
// queues and detector histories are empty. The default services do the work.
TEST(LaneResetPlayback, NothingFromBeforeTheJumpSoundsAfterIt)
{
    installLaneServices(nullptr);
    // One resident sample of four seconds.
    std::vector<float> sample(44100 * 4, 0.25f);
    VoiceInstrument kit;
    kit.sampleCount = 1;
    VoiceSampleData data;
    // The head is as long as the whole sample, 176400 frames, so all of the audio is resident. The
    // data points into the vector above, which must stay alive while the engines play.
    data.outputLength = data.headLength = static_cast<std::int64_t>(sample.size());
    data.channels = 1;
    data.head[0] = sample.data();
    kit.samples.push_back(data);
    // Both engines are given a pointer to the same kit, which is declared before them and
    // therefore outlives them.
    const auto player = [&kit] {
        auto e = std::make_unique<LayerEngine>();
        e->setUpRenderState({44100.0f, 512, 0, 0.12f, 0.03f});
        e->setInstrument(&kit);
        e->resync();
        return e;
    };
    auto own = player();
    auto stacked = player();
    auto lane = std::make_unique<LaneEngine>();
    LaneEngine::RenderState entry;
    lane->layerStates[2] = &entry;
    // The lane reaches its own player through inlineEngine and the stacked one through slot 2, the
    // same index as the entry's render state. The pointers are raw; the unique_ptrs above keep
    // ownership.
    lane->handover.inlineEngine = own.get();
    lane->handover.slots[2].engine.store(stacked.get());

    VoiceHit hit;
    hit.sample = 1;
    hit.level = hit.levelClamped = 1.0f;
    triggerHit(*own, hit, 0);
    triggerHit(*stacked, hit, 0);
    const auto sounding = [](const LayerEngine& e) {
        int n = 0;
        for (const SampleVoice& v : e.voices)
            n += v.active != 0 ? 1 : 0;
        return n;
    };
    // Both players must be sounding before the reset, otherwise the silence checked afterwards
    // would prove nothing.
    ASSERT_GT(sounding(*own), 0);
    ASSERT_GT(sounding(*stacked), 0);
    const std::array<LaneEngine::RenderState*, 2> states{&lane->render, &entry};
    for (LaneEngine::RenderState* s : states) {
        s->midiQueueCount = 3;
        s->detector.config.kind = 0;
        // The rings are sized first so that there is storage to fill. The 0.5 values and the read
        // index of 77 then make stale history visible.
        resizeHistory(s->detector, 256, 256);
        for (HistoryRing& ring : s->detector.history)
            std::fill(ring.data.begin(), ring.data.end(), 0.5f);
        s->detector.history[0].read = 77;
    }

    // One call on the lane must reach both players and both render states, the entry's as well as
    // the lane's own.
    resetLane(*lane);

    EXPECT_EQ(sounding(*own), 0);
    EXPECT_EQ(sounding(*stacked), 0);
    for (const LaneEngine::RenderState* s : states) {
        EXPECT_EQ(s->midiQueueCount, 0);
        EXPECT_EQ(s->detector.history[0].read, 0);
        for (const HistoryRing& ring : s->detector.history) {
            // An empty ring would pass the count below with zero equal to zero; the check also
            // shows that the history is cleared in place and keeps its storage.
            ASSERT_FALSE(ring.data.empty());
            EXPECT_EQ(std::count(ring.data.begin(), ring.data.end(), 0.0f),
                      static_cast<std::ptrdiff_t>(ring.data.size()));
        }
    }
}

}  // namespace
}  // namespace kv6::render
