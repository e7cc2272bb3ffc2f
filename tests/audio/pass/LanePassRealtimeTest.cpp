// The six-lane pass runs on the audio thread: with map events, due hits,
// hold queues, focus changes and kit-mode hop peaks it never allocates, frees,
// locks or waits.
#include "audio/pass/LanePass.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

TEST(LanePassRealtime, SegmentsNeverAllocateOrLock)
{
    constexpr std::int32_t frames = 512;
    auto pass = std::make_unique<EngineRecord>();
    pass->engineActive = 1;
    std::vector<float> signal(frames, 0.1f), outL(frames), outR(frames);
    BlockIoRecord io{};
    io.length = frames;
    io.mainLeft = io.mainRight = signal.data();
    // Each lane starts with 512 samples of history and an active hold setting, and shares the one
    // input signal with the main pair.
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        pass->lanes[k].prepareHistory(8192, 1, 0);
        pass->lanes[k].writeHistory(signal.data(), frames);
        pass->holds[k].holdMode = 1;
        pass->holds[k].spacing = 1;
        pass->holds[k].holdLength = 40;
        io.lanes[k] = LaneInputPair{signal.data(), signal.data(), frames};
    }
    // The events keep pointers into `hits`, so that vector gets its full size first and must not
    // grow afterwards.
    std::vector<map::CommittedHit> hits(kLaneHits);
    std::vector<MapEventRef> events(kLaneHits);
    for (std::int32_t i = 0; i < kLaneHits; ++i) {
        hits[static_cast<std::size_t>(i)].lane = static_cast<std::uint8_t>(i % kPassLanes);
        // Hits go round the lanes in turn while their offsets step by 7 and wrap at 512, which
        // keeps them inside the segment.
        events[static_cast<std::size_t>(i)] = MapEventRef{(i * 7) % frames, &hits[static_cast<std::size_t>(i)]};
    }
    OutputPair out{outL.data(), outR.data(), frames, 0};

    const kv6::test::RealtimeScope scope;
    for (std::int32_t s = 0; s < 12; ++s) {
        // Kit mode comes in every third segment and the focus toggles in every second one, so 12
        // segments go through each combination twice.
        pass->mode = s % 3 == 2 ? EngineMode::Kit : EngineMode::Lookahead;
        pass->scopeFocus = static_cast<std::uint16_t>(s % 2 == 0 ? 0x0201 : 0);
        for (auto& lane : pass->lanes) {
            // The due hit is set again for each segment, 3 samples after its start.
            lane.due[0].due = static_cast<std::int64_t>(s) * frames + 3;
            lane.dueCount = 1;
        }
        processLanes(*pass, io, static_cast<std::int64_t>(s) * frames, nullptr, events.data(), kLaneHits, out);
        out.timeline += frames;
    }
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    // Shows that map events really got through, as a pass that rejected them would prove little.
    EXPECT_GT(pass->counters.mapEvents.admitted, 0);
}

}  // namespace
}  // namespace kv6::render
