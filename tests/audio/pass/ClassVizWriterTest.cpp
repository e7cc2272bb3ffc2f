// The writer side of the trigger-range card's engine taps: whole blocks or none, at
// most 64 unread hits, finite values, nothing while the tap is inactive, the clock
// kept from the lane history, and none of it allocating or locking.
#include "audio/midi/MidiOutput.h"
#include "audio/pass/ClassVizWriter.h"
#include "audio/pass/LanePass.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// The read and write counts run on without wrapping, and their difference is what is unread. Each
// append checks that difference before it copies, so a refused call leaves the counts as they
// were.
TEST(ClassVizWriter, BlocksFitWholeOrAreDroppedAndHitsWaitAtMostSixtyFour)
{
    auto tap = std::make_unique<ClassVizTap>();
    std::vector<float> block(256, 0.25f), huge(ClassVizTap::kAudioSize + 1, 0.5f);
    // Counting starts here, so the tap and both vectors have to be built above this line; their
    // own allocations would otherwise fail the check at the end.
    const kv6::test::RealtimeScope scope;
    // Inactive: nothing is written and the counts stay.
    EXPECT_FALSE(appendClassVizBlock(*tap, block.data(), 256));
    EXPECT_FALSE(appendClassVizEvent(*tap, 10, 130.0f, 0.5f, false));
    EXPECT_EQ(tap->audioWrite.load(), 0);
    EXPECT_EQ(tap->eventWrite.load(), 0);

    tap->active = true;
    for (int i = 0; i < ClassVizTap::kAudioSize / 256; ++i)
        ASSERT_TRUE(appendClassVizBlock(*tap, block.data(), 256)) << i;
    EXPECT_FALSE(appendClassVizBlock(*tap, block.data(), 1)) << "a full ring takes no more";
    // Reading 200 samples frees 200 places: a block of 256 is refused whole, without a partial
    // copy, and one of 200 fits exactly.
    tap->audioRead = 200;
    EXPECT_FALSE(appendClassVizBlock(*tap, block.data(), 256)) << "a block that does not fit whole is dropped";
    EXPECT_TRUE(appendClassVizBlock(*tap, block.data(), 200));
    EXPECT_EQ(tap->audioWrite.load(), ClassVizTap::kAudioSize + 200);
    tap->audioRead = tap->audioWrite.load();
    // The ring is empty at this point, so the refusal comes from the block being longer than the
    // ring itself.
    EXPECT_FALSE(appendClassVizBlock(*tap, huge.data(), ClassVizTap::kAudioSize + 1));
    EXPECT_FALSE(appendClassVizBlock(*tap, huge.data(), 0));
    EXPECT_FALSE(appendClassVizBlock(*tap, nullptr, 16));
    // Counts no reader leaves (the reader ahead of the writer) refuse every block.
    tap->audioRead = tap->audioWrite.load() + 5;
    EXPECT_FALSE(appendClassVizBlock(*tap, block.data(), 16));

    for (int i = 0; i < ClassVizTap::kEventSize; ++i)
        ASSERT_TRUE(appendClassVizEvent(*tap, i, 100.0f + static_cast<float>(i), 0.5f, false));
    EXPECT_FALSE(appendClassVizEvent(*tap, 99, 100.0f, 0.5f, false)) << "the 65th unread hit is dropped";
    // Three freed places take the next three hits, which wrap round to slots 0 to 2; the fourth,
    // at 73, is refused again.
    tap->eventRead = 3;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A value or strength that is not a number is stored as 0, and strength is limited to 0 to 1.
    // The last argument says whether the value is limited too: with true, 1.7 becomes 1 and -0.4
    // becomes 0, while a pitch such as 130 has to pass with false.
    EXPECT_TRUE(appendClassVizEvent(*tap, 70, nan, 2.0f, false));
    EXPECT_TRUE(appendClassVizEvent(*tap, 71, 1.7f, nan, true));
    EXPECT_TRUE(appendClassVizEvent(*tap, 72, -0.4f, -1.0f, true));
    const auto& e = tap->events;
    EXPECT_EQ(e[0].position, 70);
    EXPECT_EQ(e[0].value, 0.0f);
    EXPECT_EQ(e[0].strength, 1.0f);
    EXPECT_EQ(e[0].range, -1);
    EXPECT_EQ(e[1].value, 1.0f);
    EXPECT_EQ(e[1].strength, 0.0f);
    EXPECT_EQ(e[2].value, 0.0f);
    EXPECT_FALSE(appendClassVizEvent(*tap, 73, 0.5f, 0.5f, true));
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

TEST(ClassVizWriter, SegmentsCarryTheLaneHistoryAndItsHitsOnTheTapClock)
{
    auto pass = std::make_unique<EngineRecord>();
    constexpr std::int32_t n = 512;
    for (int lane : {kHatLane, kTomLane})
        pass->lanes[static_cast<std::size_t>(lane)].prepareHistory(8192, 2, 0);
    std::vector<float> ramp(n);
    for (int i = 0; i < n; ++i)
        ramp[static_cast<std::size_t>(i)] = static_cast<float>(i) / n;
    // The list mixes lanes on purpose: two tom hits, one hat hit and one snare hit. Each tap must
    // pick out its own, and the snare hit must reach neither.
    std::array<HitRecord, 4> hits{};
    hits[0].lane = 3;
    hits[0].offset = 100;
    hits[0].articulationValue = 130.0f;
    hits[0].velocity = 0.8f;
    hits[1].lane = 2;
    hits[1].offset = 40;
    hits[1].articulationValue = 0.4f;
    hits[1].velocity = 0.3f;
    hits[2].lane = 1;  // the snare has no tap
    hits[3].lane = 3;
    hits[3].articulationValue = -1.0f;  // no pitch measured

    ClassVizTap& hat = pass->vizTaps[0];
    ClassVizTap& toms = pass->vizTaps[1];
    const kv6::test::RealtimeScope scope;
    // Inactive: the clock runs, nothing is written.
    for (auto& lane : pass->lanes)
        lane.writeHistory(ramp.data(), n);
    // The tap clock advances by the growth of the lane history since the previous call. The first
    // call has nothing to compare with, so it leaves the clock at 0.
    writeClassVizTaps(*pass, hits.data(), 4);
    EXPECT_EQ(toms.sampleCount.load(), 0) << "the first segment only notes where the history stands";
    for (int lane : {kHatLane, kTomLane})
        pass->lanes[static_cast<std::size_t>(lane)].writeHistory(ramp.data(), n);
    // The clock runs on while the taps are inactive, so that positions are right once a reader
    // switches them on. The hits passed meanwhile are lost, not kept for later.
    writeClassVizTaps(*pass, hits.data(), 4);
    EXPECT_EQ(toms.sampleCount.load(), n);
    EXPECT_EQ(toms.audioWrite.load(), 0);
    EXPECT_EQ(toms.eventWrite.load(), 0);

    hat.active = true;
    toms.active = true;
    for (int lane : {kHatLane, kTomLane})
        pass->lanes[static_cast<std::size_t>(lane)].writeHistory(ramp.data(), n);
    // This third segment starts at n = 512 on the tap clock. The history keeps one sample in two,
    // so offset 100 becomes 512 + 50 = 562 for the tom and offset 40 becomes 512 + 20 = 532 for
    // the hat.
    writeClassVizTaps(*pass, hits.data(), 4);
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();

    EXPECT_EQ(toms.sampleCount.load(), 2 * n);
    // One block and two tom hits, although the same hits were passed three times: nothing from the
    // inactive segments is written afterwards.
    ASSERT_EQ(toms.audioWrite.load(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(toms.audio[static_cast<std::size_t>(i)], ramp[static_cast<std::size_t>(i)]) << i;
    ASSERT_EQ(toms.eventWrite.load(), 2);
    EXPECT_EQ(toms.events[0].position, n + 50) << "segment start on the tap clock plus the offset over the decimation";
    EXPECT_EQ(toms.events[0].value, 130.0f);
    EXPECT_FLOAT_EQ(toms.events[0].strength, 0.8f);
    EXPECT_EQ(toms.events[1].value, 0.0f) << "a tom without a pitch carries 0";
    ASSERT_EQ(hat.eventWrite.load(), 1);
    EXPECT_EQ(hat.events[0].position, n + 20);
    EXPECT_FLOAT_EQ(hat.events[0].value, 0.4f);
}

}  // namespace
}  // namespace kv6::render
