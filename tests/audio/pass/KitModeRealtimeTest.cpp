// Kit-mode segments of the six-lane pass on the audio thread: the classifier
// feed, the hits taken from its lane FIFOs, the bleed check with deferrals,
// the kick pitch tracker's measures and the model rows never allocate, free,
// lock or wait.
#include "audio/hits/HitProduction.h"
#include "audio/pass/LanePass.h"
#include "audio/pass/ScriptedKitClassifier.h"
#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneStreams.h"
#include "support/OnsetModelBuilder.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace kv6::render {
namespace {

TEST(KitModeRealtime, KitSegmentsNeverAllocateOrLock)
{
    constexpr std::int32_t frames = 512;
    constexpr double rate = 48000.0;
    auto pass = std::make_unique<EngineRecord>();
    pass->engineActive = 1;
    pass->mode = EngineMode::Kit;
    pass->sampleRate = rate;
    for (StemSampleRing& stem : pass->stems) stem.prepare(256 * kHopLength);

    auto link = std::make_unique<KitClassifierLink>();
    auto classifier = std::make_unique<testing::ScriptedKitClassifier>(*link);
    classifier->makeReady(0);
    pass->classifier = link.get();
    alignas(8) static const unsigned char rowBlock[8] = {};
    link->exchangeRows(reinterpret_cast<const ModelOutputRows*>(rowBlock));

    // Kick tails in the kick and (louder) toms histories, for the pitch tracker.
    std::vector<float> kick(16384), toms(16384);
    for (std::size_t i = 0; i < kick.size(); ++i) {
        const double t = static_cast<double>(i % 4000) / rate;
        const double v = std::exp(-t / 0.15) * std::sin(2.0 * std::numbers::pi * 60.0 * t);
        kick[i] = static_cast<float>(0.3 * v);
        toms[i] = static_cast<float>(0.6 * v);
    }
    for (std::size_t k = 0; k < kPassLanes; ++k) pass->lanes[k].prepareHistory(16384, 1, 0);
    pass->lanes[kKickLane].writeHistory(kick.data(), static_cast<std::int32_t>(kick.size()));
    pass->lanes[kTomLane].writeHistory(toms.data(), static_cast<std::int32_t>(toms.size()));

    // Lane stems: the toms ring louder than the kick, so kick hits wait for them.
    std::vector<float> quiet(frames, 0.1f), loud(frames, 0.8f), outL(frames), outR(frames);
    BlockIoRecord io{};
    io.length = frames;
    io.mainLeft = io.mainRight = quiet.data();
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        const float* stem = k == kTomLane ? loud.data() : quiet.data();
        io.lanes[k] = LaneInputPair{stem, stem, frames};
    }
    io.kitFeed.kitLeft = io.kitFeed.kitRight = quiet.data();
    io.kitFeed.stemsReady = 1;

    constexpr std::int32_t segments = 16;
    for (std::int32_t s = 0; s < segments; ++s) {
        const std::int64_t at = static_cast<std::int64_t>(s) * frames;
        kitsense::KitHitRecord hit{};
        hit.position = at + 100;
        hit.score = 0.9f;
        ASSERT_TRUE(classifier->scriptHit(at, kSnareLane, hit));
    }
    OutputPair out{outL.data(), outR.data(), frames, 0};

    // The hit intake of a lane that scores windows, with its history filled.
    auto production = std::make_unique<HitProduction>();
    production->scoringEnabled = true;
    LanePassState scoring{};
    scoring.lane = 2;
    scoring.prepareHistory(8192, 1, 0);
    scoring.writeHistory(kick.data(), 8192);
    kitsense::KitClassifier& k = classifier->classifier;

    const kv6::test::RealtimeScope scope;
    for (std::int32_t s = 0; s < segments; ++s) {
        const std::int64_t at = static_cast<std::int64_t>(s) * frames;
        processLanes(*pass, io, at, nullptr, nullptr, 0, out);
        out.timeline += frames;
        // A kick hit that waits for the louder toms.
        LaneHitList& kicks = pass->lanes[kKickLane].hits;
        detect::HitEntry own{};
        own.offset = 100;
        own.hit.hitPosition = at + 100;
        own.hit.onsetPosition = 1000 + 4000 * (s % 3);
        own.hit.level = 0.05f;
        own.hit.levelClamped = 0.1f;
        kicks.entries[0] = own;
        kicks.count = 1;
        pass->completeUpTo[kTomLane] = at;
        pass->bleedCheck.run(*pass, frames);
    }
    for (std::int64_t i = 0; i < 40; ++i) {
        kitsense::KitHitRecord h{};
        h.position = 3000 + 10 * i;
        k.laneFifos[2].insert(h);
    }
    k.consumerHorizon = 2000;
    k.grace = 100000;
    k.maxHitAge = 100000;
    KitCounters counters{};
    takeKitVerdicts(*link, scoring, *production, 5000, frames, counters);
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();

    // The steps ran: hits offered, hits deferred and measured, rows given back.
    EXPECT_EQ(classifier->feeds, segments);
    EXPECT_EQ(k.blocksConsumed, static_cast<std::uint64_t>(segments));
    EXPECT_EQ(k.hitsInserted, static_cast<std::uint64_t>(segments));
    EXPECT_GT(pass->counters.kit.deferred, 0);
    EXPECT_GT(pass->kickTracker.pairCount, 0);
    EXPECT_GT(production->windowCount, 0);
    EXPECT_EQ(link->rowUsers.load(), 0);
    EXPECT_EQ(pass->modelRows, nullptr);
}

}  // namespace
}  // namespace kv6::render

namespace kv6::render {
namespace {

// Two sets of lane streams built off the audio thread (a burst model standing in for a kit
// model's): the pass takes the first, holds the second back while the first's retired set
// waits to be freed, then takes it; no take allocates, frees or locks, and each lane runs the
// model of the set it took.
TEST(KitModeRealtime, TheLanesTakeTheirOnsetStreamsWithoutAllocatingOrFreeing)
{
    auto makeSet = [](std::uint64_t generation) {
        auto set = std::make_unique<LaneStreams>();
        set->generation = generation;
        set->model = std::make_shared<kitsense::StreamModel>(kv6::test::onset::burstModel());
        for (int l = 0; l < kStreamedLanes; ++l) {
            kitsense::OnsetStream& s = set->streams[static_cast<std::size_t>(l)];
            s.prepare(44100.0, 512);
            s.laneSlot = l;
            EXPECT_TRUE(kitsense::installOnsetModel(s, *set->model, kitsense::plainStreamOps()));
        }
        return set;
    };
    EngineRecordOwner pass = makeEngineRecord();
    auto first = makeSet(3);
    const kitsense::StreamModel* firstModel = first->model.get();
    offerLaneStreams(pass->laneStreams, std::move(first));

    kv6::test::RtCounts seen;
    {
        const kv6::test::RealtimeScope scope;
        takeLaneStreams(*pass);
        seen = scope.counts();
    }
    EXPECT_TRUE(seen.clean()) << seen.describe();
    ASSERT_NE(pass->laneStreams.retired.load(), nullptr);
    for (std::size_t l = 0; l < static_cast<std::size_t>(kStreamedLanes); ++l) {
        EXPECT_EQ(pass->fronts[l].live.onset.model, firstModel) << l;
        EXPECT_EQ(pass->fronts[l].live.onset.laneSlot, static_cast<std::int32_t>(l));
        EXPECT_EQ(pass->fronts[l].live.state & 1u, 1u);
        EXPECT_EQ(pass->fronts[l].live.modelGeneration, 3);
    }

    // The second offer frees the retired set first (the message thread's side)...
    auto second = makeSet(4);
    const kitsense::StreamModel* secondModel = second->model.get();
    offerLaneStreams(pass->laneStreams, std::move(second));
    EXPECT_EQ(pass->laneStreams.retired.load(), nullptr);
    // ...and a set retired but not yet freed holds the next take back.
    LaneStreams* retired = pass->laneStreams.offered.exchange(nullptr);
    pass->laneStreams.retired.store(retired);
    auto third = makeSet(5);
    const kitsense::StreamModel* thirdModel = third->model.get();
    pass->laneStreams.offered.store(third.release());
    {
        const kv6::test::RealtimeScope scope;
        takeLaneStreams(*pass);
        seen = scope.counts();
    }
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(pass->fronts[0].live.onset.model, firstModel) << "held back while a retired set waits";
    EXPECT_NE(secondModel, nullptr);
    freeRetiredLaneStreams(pass->laneStreams);
    {
        const kv6::test::RealtimeScope scope;
        takeLaneStreams(*pass);
        seen = scope.counts();
    }
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(pass->fronts[5].live.onset.model, thirdModel);
    EXPECT_EQ(pass->fronts[5].live.modelGeneration, 5);
    EXPECT_EQ(pass->laneStreams.installs, 2u);
}

}  // namespace
}  // namespace kv6::render
