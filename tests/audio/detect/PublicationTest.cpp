// Handing lane analyses and suppressed-frame records to the audio thread: one
// atomic exchange per change, the replaced record retired with the slot's epoch
// and freed only once a reader can no longer hold it.
#include "audio/detect/LaneAnalysis.h"
#include "audio/detect/SuppressedFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv6::map {
namespace {

std::unique_ptr<LaneAnalysis> analysisNumbered(std::int64_t n)
{
    auto a = std::make_unique<LaneAnalysis>();
    a->triggers[0].resize(16);
    for (auto& t : a->triggers[0])
        t.frame = n;
    a->lookAhead = n;
    return a;
}

TEST(Publication, EmptySlotRetiresNothingAndReplacementsWaitTwoEpochs)
{
    AnalysisSlot slot;
    EXPECT_FALSE(publishAnalysis(slot, analysisNumbered(1)));
    EXPECT_TRUE(slot.retired.entries.empty());
    slot.passEpoch();
    EXPECT_TRUE(publishAnalysis(slot, analysisNumbered(2)));
    EXPECT_EQ(slot.read()->lookAhead, 2);
    ASSERT_EQ(slot.retired.entries.size(), 1u);
    EXPECT_EQ(slot.retired.entries[0].stamp, 1u);
    ReclaimGate gate;
    gate.workerEpoch = 2;
    RetireSource src {&slot.retired, slot.epoch.load()};
    EXPECT_EQ(reclaimRetired(&src, 1, nullptr, gate, nullptr).freed, 0u);
    slot.passEpoch();
    src.epoch = slot.epoch.load();
    EXPECT_EQ(reclaimRetired(&src, 1, nullptr, gate, nullptr).freed, 0u);  // epoch 2: stamp + 1
    slot.passEpoch();
    src.epoch = slot.epoch.load();
    EXPECT_EQ(reclaimRetired(&src, 1, nullptr, gate, nullptr).freed, 1u);
}

// One thread publishes and reclaims as the message thread does; another reads
// the slot as a block would (inside one call, then passes the epoch). A record
// freed too early shows as a torn read here and as a race or use after free
// under the sanitizers.
TEST(Publication, StressPublishAndReclaimWhileABlockReads)
{
    AnalysisSlot slot;
    publishAnalysis(slot, analysisNumbered(0));
    std::atomic<bool> done {false};
    std::atomic<std::int64_t> torn {0};
    std::atomic<std::int64_t> reads {0};
    std::thread reader([&] {
        std::int64_t last = 0;
        while (!done.load(std::memory_order_acquire)) {
            const LaneAnalysis* a = slot.read();
            if (a != nullptr) {
                const std::int64_t n = a->lookAhead;
                for (const auto& t : a->triggers[0])
                    if (t.frame != n)
                        torn.fetch_add(1);
                if (n < last)
                    torn.fetch_add(1);  // published records never go back in time
                last = n;
                reads.fetch_add(1, std::memory_order_relaxed);
            }
            slot.passEpoch();
        }
    });
    ReclaimGate gate;
    gate.offlineMode = true;
    std::size_t freed = 0;
    for (std::int64_t n = 1; n <= 20000; ++n) {
        publishAnalysis(slot, analysisNumbered(n));
        const RetireSource src {&slot.retired, slot.epoch.load()};
        freed += reclaimRetired(&src, 1, nullptr, gate, nullptr).freed;
    }
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(freed, 0u);
    gate.audioStopped = true;  // the reader is gone: everything left may go
    const RetireSource src {&slot.retired, slot.epoch.load()};
    freed += reclaimRetired(&src, 1, nullptr, gate, nullptr).freed;
    EXPECT_EQ(freed, 20000u);
}

MapHit hit(std::int64_t frame, std::int32_t onsetIndex = -1, std::uint8_t flags = 0)
{
    MapHit h;
    h.frame = frame;
    h.onsetIndex = onsetIndex;
    h.flags = flags;
    return h;
}

TEST(SuppressedFrames, ChangedListsArePublishedAndUnchangedOnesCostNothing)
{
    ProfileStore store(8);
    MapStateRecord committed;
    std::vector<float> profile(kProfileLength, 0.1f);
    committed.lanes[2].hits = {hit(1000), hit(2000), hit(3000, -1, 4)};
    committed.lanes[2].hits[1].profileId = store.add(2, 2000, profile.data());
    SuppressionState state;
    std::array<SuppressionSlot, kLaneCount> slots;
    std::mutex handOver;
    SuppressionInputs in;
    in.kitInputMode = 1;
    in.mapSuppression = 1;
    in.committed = &committed;
    in.profileStore = &store;
    // Every lane's fromMap byte changes from 0 to 1: six records, lane 2 with the
    // hit that has no valid profile and was not removed by the user.
    EXPECT_EQ(publishSuppressedFrames(state, in, slots, handOver), 6);
    ASSERT_NE(slots[2].read(), nullptr);
    EXPECT_EQ(slots[2].read()->frames, (std::vector<std::int64_t> {1000}));
    EXPECT_EQ(slots[2].read()->fromMap, 1);
    EXPECT_TRUE(slots[2].retired.entries.empty());
    // Nothing changed: nothing published or retired.
    EXPECT_EQ(publishSuppressedFrames(state, in, slots, handOver), 0);
    // A reused profile slot invalidates the hit's profile: lane 2 changes.
    for (int i = 0; i < 8; ++i)
        store.add(5, 9 + i, profile.data());
    EXPECT_EQ(publishSuppressedFrames(state, in, slots, handOver), 1);
    EXPECT_EQ(slots[2].read()->frames, (std::vector<std::int64_t> {1000, 2000}));
    EXPECT_EQ(slots[2].retired.entries.size(), 1u);
}

TEST(SuppressedFrames, LiveWindowsSkipUnknownOnsetsAndQueuedJobs)
{
    MapStateRecord live;
    live.decimation = 2;
    live.lanes[0].hits = {hit(10000, 2303), hit(20000, 2304), hit(30000, 2203), hit(40000, 0)};
    SuppressionState state;
    std::array<SuppressionSlot, kLaneCount> slots;
    std::mutex handOver;
    SuppressionInputs in;
    in.live = &live;
    in.laneEnabled = {1, 0, 0, 0, 0, 0};
    in.jobQueued = [](int lane, std::int64_t frame, std::int64_t) { return lane == 0 && frame == 40000; };
    EXPECT_EQ(publishSuppressedFrames(state, in, slots, handOver), 1);
    const SuppressedFrames* r = slots[0].read();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frames.size(), 4u);  // none has a profile
    EXPECT_EQ(r->windows, (std::vector<WindowPair> {{10000, 10000}, {30000, 29800}}));
    EXPECT_EQ(r->fromMap, 0);
    EXPECT_EQ(slots[1].read(), nullptr);
}

}  // namespace
}  // namespace kv6::map
