// The committed map the lanes replay, made from a published lane analysis:
// each trigger is delivered at its frame and sounds where its sample starts,
// the analysis' settled spans are the spans the map covers, and a lane plays
// only with the instrument the analysis was built with.
#include "audio/detect/LaneAnalysis.h"
#include "audio/prepare/MapPublish.h"

#include <gtest/gtest.h>

namespace kv6::prepare {
namespace {

map::TriggerRecord publishTrigger(std::int64_t frame, std::int32_t alignOffset, std::int32_t sample, float velocity)
{
    map::TriggerRecord t;
    t.frame = frame;
    t.alignOffset = alignOffset;
    t.sample = sample;
    t.velocity = velocity;
    t.level = velocity;
    return t;
}

TEST(MapPublish, TriggersBecomeCommittedHitsSoundingWhereTheirSamplesStart)
{
    const auto* kit = reinterpret_cast<const Instrument*>(0x1000);
    map::LaneAnalysis a;
    a.rateNumerator = 48000;
    a.rateDenominator = 44100;
    a.instruments[0] = kit;
    // Sorted by start key, not by frame: the map sorts by frame.
    a.triggers[0] = {publishTrigger(13024, -2816, 1, 0.9f), publishTrigger(12000, -5000, 2, 1.7f),
                     publishTrigger(20000, 300, 2, -0.5f)};
    a.settledSpans[0] = {{30000, 40000}, {0, 25000}, {50, 50}};
    a.triggers[1] = {publishTrigger(500, 0, 1, 0.5f)};  // no instrument: not bound

    const std::shared_ptr<const PublishedMap> p = buildPublishedMap(a);
    ASSERT_NE(p, nullptr);
    const map::CommittedMap& m = p->map;
    EXPECT_EQ(m.ratioNum, 48000);
    EXPECT_EQ(m.ratioDen, 44100);
    EXPECT_EQ(m.marksAvailable, 1);
    const map::CommittedMapLane& lane = m.lanes[0];
    EXPECT_EQ(lane.kit, kit);
    ASSERT_EQ(lane.hitCount, 3);
    struct Want {
        std::int64_t frame, position;
        std::int32_t lead, sample;
        float clamped;
    };
    const Want want[] = {{12000, 17000, 5000, 2, 1.0f}, {13024, 15840, 2816, 1, 0.9f}, {20000, 19700, 0, 2, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const map::CommittedHit& h = lane.hits[i];
        EXPECT_EQ(h.frame, want[i].frame);
        EXPECT_EQ(h.position, want[i].position);
        EXPECT_EQ(h.lead, want[i].lead);  // never negative: a sample starting early sounds at the frame
        EXPECT_EQ(h.sample, want[i].sample);
        EXPECT_EQ(h.levelClamped, want[i].clamped);
        EXPECT_EQ(h.lane, 0);
    }
    ASSERT_EQ(lane.spanCount, 2);
    EXPECT_EQ(lane.spans[0].start, 0);
    EXPECT_EQ(lane.spans[0].end, 25000);
    EXPECT_EQ(lane.spans[1].start, 30000);
    EXPECT_EQ(m.lanes[1].hitCount, 0) << "a lane without an instrument plays nothing";
    EXPECT_TRUE(map::laneBound(&m, 0, kit));
    EXPECT_FALSE(map::laneBound(&m, 0, reinterpret_cast<const Instrument*>(0x2000)));

    // Nothing to play: no map.
    map::LaneAnalysis empty;
    empty.instruments[0] = kit;
    EXPECT_EQ(buildPublishedMap(empty), nullptr);
}

}  // namespace
}  // namespace kv6::prepare
