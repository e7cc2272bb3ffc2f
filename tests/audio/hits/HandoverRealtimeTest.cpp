// Handing a block's hits over to a lane's stacked engines on the audio thread:
// windows, alignment, polarity decisions, lane events and the pending queues'
// release allocate, free and lock nothing.
#include "audio/detect/KitAnalysis.h"
#include "audio/hits/HitHandover.h"
#include "audio/snapshot/DefaultSettings.h"
#include "../detect/KitSynth.h"
#include "StackedEngines.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

TEST(HandoverRealtime, HandingOverABlockOf128HitsAllocatesNothing)
{
    // The first engine analyses windows and events; every engine aligns events by one lead.
    kv6::test::StackedEngines stacked;
    // A fatal assertion inside make() only leaves make() itself; this wrapper also ends the test,
    // before the pointers below are used.
    ASSERT_NO_FATAL_FAILURE(stacked.make(48000, 1));
    const std::unique_ptr<LaneEngine>& lane = stacked.lane;
    const std::vector<std::unique_ptr<LayerEngine>>& engines = stacked.engines;
    detect::Al6* const al6 = stacked.analysis.get();
    // The engines get a raw pointer to this data, so the vector must stay alive and unchanged
    // until the last handover.
    const std::vector<std::int32_t> leads{40};
    for (int k = 0; k < 4; ++k) {
        LayerEngine& e = *engines[static_cast<std::size_t>(k)];
        e.handover.eventAnalysis = k == 0 ? al6 : nullptr;
        e.handover.eventAlignment = 1;
        e.handover.leads = leads.data();
        e.handover.leadCount = 1;
        lane->handover.slots[static_cast<std::size_t>(k * 9)].velocityLow = static_cast<std::uint8_t>(k * 10);
    }
    lane->handover.inlineEngine = engines[0].get();
    engines[0]->production = std::make_unique<HitProduction>();
    // The capture is set up ahead of the probe; the 8192 samples written later fit in its 16384.
    prepareCapture(*engines[0]->production, 16384);
    std::vector<float> input(8192, 0.0f);
    test::place(input, al6->head(0), al6->records[0].length, 3000, -0.8f);

    std::vector<detect::HitRecord> hits(128);
    for (std::size_t h = 0; h < hits.size(); ++h) {
        detect::HitRecord& r = hits[h];
        // The hits run from 4000 to 4000 + 127 * 30 = 7810, all inside the 8192 samples of input.
        r.hitPosition = r.soundPosition = r.scheduledPosition = 4000 + static_cast<std::int64_t>(h) * 30;
        // Levels climb from 0.2 to about 0.96 and stay below 1, so the raw, plain and clamped
        // values can be the same.
        r.level = r.levelClamped = r.rawLevel = 0.2f + 0.006f * static_cast<float>(h);
        r.sampleChoice.sample = 1;
        // The three sources take turns, giving 43, 43 and 42 hits, so the handover of each kind is
        // measured.
        r.sourceKind = static_cast<std::uint8_t>(h % 3 == 0 ? detect::HitSource::DetectorB
                                                 : h % 3 == 1 ? detect::HitSource::DetectorA
                                                              : detect::HitSource::ScoredWindow);
    }
    LaneEvent event;
    event.sample = 1;
    event.level = -1.0f;
    lane->handover.eventMode = 2;

    std::size_t released = 0;
    const kv6::test::RealtimeScope scope;
    writeCapture(*engines[0]->production, input.data(), static_cast<std::int32_t>(input.size()));
    // Fetched inside the probe so that the call itself is counted as well.
    const DetectorSettingsRecord& defaults = defaultDetectorSettings();
    for (LayerEngine* e : {engines[0].get(), engines[1].get()})
        e->hitQueue.beginBlock(4000);
    for (const detect::HitRecord& r : hits)
        lane->distributeHit(r, 4000, true, false);
    for (int k = 0; k < 16; ++k) {
        // The second argument below is this position relative to the block start 4000: 6000 gives
        // 2000, and the last event, 6750, gives 2750.
        event.position = 6000 + k * 50;
        lane->queueLaneEvent(event, 2000 + k * 50, 4000);
    }
    engines[1]->decidePolarity(lane->handover.scratch.data(), 1, 8000);
    // Cleared so that this engine goes into the next call undecided.
    engines[0]->polarityDecided = 0;
    engines[0]->decidePolarity(lane->handover.scratch.data(), 1, 8000);
    for (const std::unique_ptr<LayerEngine>& e : engines) {
        e->hitQueue.beginBlock(4000);
        // 8192 samples reach past the latest scheduled hit, which lies 7810 - 4000 = 3810 into the
        // block.
        released += static_cast<std::size_t>(e->hitQueue.collectBlock(8192).count);
    }
    // The counts are taken before any expectation runs, since a failure message may allocate.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    // These checks prove that work was done, as an idle lane would also allocate nothing. More
    // than 128 plain handovers from 128 hits means more than one per hit on average.
    EXPECT_GT(released, 0u);
    EXPECT_GT(lane->handover.counters.handedPlain, 128u);
    EXPECT_EQ(lane->handover.events.count, 16);
    EXPECT_EQ(defaults.front.handTimingMs, 670.0f);
}

}  // namespace
}  // namespace kv6::render
