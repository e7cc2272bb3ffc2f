// A lane's live stage with stacked engines on the audio thread: detector-B
// hits of the inline engine, their hand-over to stacked engines whose window
// analysis and polarity search run, the polarity votes from the onset log and
// the analysis history, and the committed map's replay never allocate, free,
// lock or wait.
#include "audio/detect/KitAnalysis.h"
#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/OnsetDetectorB.h"
#include "audio/pass/LaneStage.h"
#include "audio/voices/LayerEngine.h"
#include "analysis/detect/DrumTrack.h"
#include "audio/detect/KitSynth.h"
#include "audio/detect/TableSynth.h"
#include "audio/hits/StackedEngines.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

TEST(LaneStackRealtime, AStageWithStackedEnginesAndAMapAllocatesNothing)
{
    const double rate = 44100.0;
    const std::int32_t block = 512;
    SelectionTable table = test::makeTable({1.0f}, {{{1, 1}, {1}}});
    VoiceInstrument instrument;
    instrument.sampleCount = 1;
    instrument.selection = &table;
    auto engine = std::make_unique<LayerEngine>();
    engine->setInstrument(&instrument);
    HitProductionConfig config;
    config.rate = rate;
    config.maxBlock = block;
    config.captureLength = 8192;
    HitProduction& h = engine->prepareHitProduction(config);
    {
        LaneConfig lane;
        lane.sampleRate = static_cast<float>(rate);
        lane.mode = 1;
        lane.maximumBlock = block;
        LaneDetector prepared;
        resetDetector(prepared, lane, 1);
        h.useDetectorB(detect::configureDetectorB(prepared.preset, 1, rate, 0.187928f, block, false));
    }
    h.learnLatency = true;
    h.logOnsets = true;

    // Four stacked engines whose window analysis knows the kit's sample.
    kv6::test::StackedEngines stacked;
    ASSERT_NO_FATAL_FAILURE(stacked.make(44100, 4));
    const std::unique_ptr<kv6::LaneEngine>& laneEngine = stacked.lane;

    // A map on lane 0 with a committed hit every 1000 frames.
    std::vector<map::CommittedHit> hits(60);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        hits[i].frame = 3000 + static_cast<std::int64_t>(i) * 1000;
        hits[i].sample = 1;
        hits[i].level = hits[i].levelClamped = 0.5f;
    }
    map::CommittedMap committed;
    committed.lanes[0].kit = &instrument;
    committed.lanes[0].hits = hits.data();
    committed.lanes[0].hitCount = static_cast<std::int32_t>(hits.size());
    const LaneMapBinding binding = bindLane(&committed, 0, &instrument, {});

    auto lane = std::make_unique<LanePassState>();
    lane->kit = &instrument;
    lane->prepareHistory(16384, 1, 0);
    auto hold = std::make_unique<HoldQueue>();
    auto stack = std::make_unique<LaneStackState>();
    CaptureContinuity capture{};
    const test::DrumTrack track = test::makeDrumTrack(rate, 1.2, test::groove(0.1, 1));

    const kv6::test::RealtimeScope scope;
    for (std::int64_t b = 0; (b + 1) * block <= static_cast<std::int64_t>(track.samples.size()); ++b) {
        const float* x = track.samples.data() + b * block;
        h.hostTimeOffset = b * block;
        lane->writeHistory(x, block);
        LaneStageInput in{};
        in.input = detect::BlockInput{x, x, block};
        in.segmentStart = b * block;
        in.timeline = b * block;
        in.laneTimeline = b * block;
        in.n = block;
        in.hasKit = true;
        in.slots = &laneEngine->handover;
        in.stack = stack.get();
        in.map = &binding;
        in.laneEngine = laneEngine.get();
        runLaneStage(*lane, *hold, capture, engine.get(), in);
    }
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GT(stack->counters.detectorBHandovers, 0u);
    EXPECT_GT(stack->counters.mapReplays, 0u);
    EXPECT_GT(laneEngine->handover.counters.eventsSeen, 0u);
    EXPECT_GT(stack->counters.onsetVotes + stack->counters.historyVotes, 0u);
}

}  // namespace
}  // namespace kv6::render
