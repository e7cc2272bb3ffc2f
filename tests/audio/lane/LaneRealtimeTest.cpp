// The lane work that runs on the audio thread allocates, frees and locks nothing.
#include "audio/engine/RenderEngine.h"
#include "audio/lane/AnalysisFeedState.h"
#include "audio/lane/LaneReset.h"
#include "audio/lane/LaneSettingsApply.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::render {
namespace {

TEST(LaneRealtime, SettingsApplicationAndResets)
{
    auto engine = std::make_unique<RenderEngine>();
    std::array<LaneSettingsRecord, kLaneCount> records{};
    for (int k = 0; k < kLaneCount; ++k) {
        LaneEngine& lane = engine->lanes[static_cast<std::size_t>(k)];
        lane.laneReverb.prepare(48000.0, 0.05, 0);
        lane.synthMorph.prepare(48000.0, 0.05, 0);
        lane.render.reset(1);
        records[static_cast<std::size_t>(k)].voice.morphOn = 1;
        records[static_cast<std::size_t>(k)].voice.reverbOn = 1;
    }
    auto feed = std::make_unique<AnalysisFeedState>();
    feed->pendingHit[0] = {1, 1, 1, 10, 20};

    const test::RealtimeScope scope;
    for (int block = 0; block < 4; ++block) {
        for (int k = 0; k < kLaneCount; ++k) {
            LaneEngine& lane = engine->lanes[static_cast<std::size_t>(k)];
            records[static_cast<std::size_t>(k)].voice.reverbPreDelayMs = 10.0f * static_cast<float>(block);
            records[static_cast<std::size_t>(k)].detection.detectOverrides[1] = 20.0f + static_cast<float>(block);
            lane.incomingSettings = records[static_cast<std::size_t>(k)];
            lane.settingsDirty = 1;
            detect::applyLaneSettings(lane);
            updateLaneAvailability(lane, block % 2 == 0);
        }
    }
    resetAllLanes(*engine);
    resetLanePlayback(*engine, 10);
    map::requestAnalysisReset(*feed, kResetAnalysis);
    map::takeAnalysisResetRequests(*feed);
    const test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

}  // namespace
}  // namespace kv6::render
