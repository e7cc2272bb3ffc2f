// The lane analysis as the MIDI export reads it: a map hit's trigger lies a
// window lag after its onset, a user's added hit is fixed, pending triggers
// count once; and the export's fresh analysis of a committed map.
#include "audio/detect/ExportHits.h"

#include <gtest/gtest.h>

namespace kv6::detect {
namespace {

map::MapHit mapHit(std::int64_t frame, std::int32_t onsetIndex, float level = 0.6f, std::uint8_t flags = 0)
{
    map::MapHit h;
    h.frame = frame;
    h.onsetIndex = onsetIndex;
    h.level = level;
    h.flags = flags;
    h.revision = 9;
    return h;
}

map::TriggerRecord trigger(std::int64_t frame, std::int64_t recordFrame, std::uint8_t added = 0, std::int8_t position = -1)
{
    map::TriggerRecord t;
    t.frame = frame;
    t.recordFrame = recordFrame;
    t.added = added;
    t.position = position;
    t.velocity = 0.7f;
    t.pitch = 0.25f;
    t.generation = 5;
    return t;
}

struct Expected {
    std::int64_t position;
    std::int32_t ownDelay;
    std::uint8_t fixed;
    std::int64_t frameKey;
    std::uint8_t articulation;
};

TEST(ExportHits, TriggersReadAsHitsBehindTheirWindowLag)
{
    map::MapStateRecord committed;
    committed.decimation = 2;
    committed.lanes[0].hits = {mapHit(10000, 2000), mapHit(20000, -1), mapHit(30000, -1)};
    committed.lanes[0].onsets = {{20000, 2300}, {30000, 2304}};  // 2304 lies outside the window

    map::LaneAnalysis a;
    a.triggers[0] = {trigger(10000, 10000), trigger(10500, 10000), trigger(12345, 12345, 1), trigger(20000, 20000),
                     trigger(30000, 30000)};
    a.triggers[2] = {trigger(40000, 40000, 0, 1)};
    map::TriggerRecord copy = trigger(10000, 10000);
    copy.pendingCopy = 1;
    a.pendingTriggers[0] = {copy, trigger(50000, 50000)};

    midi::AnalysedExportHits out;
    out.delay = 77;
    readExportHits(a, committed, out);
    EXPECT_EQ(out.delay, 0);
    const std::vector<Expected> lane0 = {
        {10000, 606, 0, 10000, 255},  // (2303 - 2000) x 2
        {10500, 606, 0, 10000, 255},  // moved by the user: the lag of the hit it stems from
        {12345, 0, 1, 12345, 255},    // added: its frame is its onset
        {20000, 6, 0, 20000, 255},    // the frame map's index
        {30000, 0, 0, 30000, 255},    // no valid index anywhere
        {50000, 0, 0, 50000, 255},    // pending and not a copy of a trigger
    };
    ASSERT_EQ(out.lanes[0].size(), lane0.size());
    for (std::size_t i = 0; i < lane0.size(); ++i) {
        const midi::AnalysedExportHit& h = out.lanes[0][i];
        EXPECT_EQ(h.position, lane0[i].position) << i;
        EXPECT_EQ(h.ownDelay, lane0[i].ownDelay) << i;
        EXPECT_EQ(h.fixed, lane0[i].fixed) << i;
        EXPECT_EQ(h.frameKey, lane0[i].frameKey) << i;
        EXPECT_EQ(h.articulation, lane0[i].articulation) << i;
        EXPECT_EQ(h.velocity, 0.7f) << i;
        EXPECT_EQ(h.tone, 0.25f) << i;
        EXPECT_EQ(h.tag, 5) << i;
    }
    ASSERT_EQ(out.lanes[2].size(), 1u);
    EXPECT_EQ(out.lanes[2][0].articulation, 1);  // the hat position the build chose

    EXPECT_EQ(exportOnsetIndex(committed, 0, 10000), 2000);
    EXPECT_EQ(exportOnsetIndex(committed, 0, 20000), 2300);
    EXPECT_EQ(exportOnsetIndex(committed, 0, 30000), std::nullopt);
    EXPECT_EQ(exportOnsetIndex(committed, 0, 10001), std::nullopt);
    EXPECT_EQ(exportOnsetIndex(committed, 6, 10000), std::nullopt);
    EXPECT_EQ(exportOnsetIndex(committed, -1, 10000), std::nullopt);
}

TEST(ExportHits, AFreshAnalysisPlaysTheCommittedHitsWithoutAKit)
{
    map::MapStateRecord committed;
    midi::AnalysedExportHits out;
    out.delay = 3;
    EXPECT_FALSE(freshExportAnalysis(committed, ExportBuildInputs{}, out));
    EXPECT_EQ(out.delay, 3) << "untouched without hits";

    committed.lanes[0].hits = {mapHit(5000, 2000), mapHit(1000, 2303, 1.5f)};
    map::ensureSearchable(committed.lanes[0]);
    committed.lanes[1].hits = {mapHit(7000, 100, 0.6f, map::kHitRemovedByUser)};
    committed.lanes[4].hits = {mapHit(9000, 1000)};
    ASSERT_TRUE(freshExportAnalysis(committed, ExportBuildInputs{}, out));
    ASSERT_EQ(out.lanes[0].size(), 2u);
    EXPECT_EQ(out.lanes[0][0].position, 1000);
    EXPECT_EQ(out.lanes[0][0].ownDelay, 0);
    EXPECT_EQ(out.lanes[0][0].velocity, 1.0f);  // the level, at most 1
    EXPECT_EQ(out.lanes[0][1].position, 5000);
    EXPECT_EQ(out.lanes[0][1].ownDelay, 303);
    EXPECT_EQ(out.lanes[0][1].velocity, 0.6f);
    EXPECT_EQ(out.lanes[0][1].frameKey, 5000);
    EXPECT_EQ(out.lanes[0][1].tag, 9);
    EXPECT_EQ(out.lanes[0][1].fixed, 0);
    EXPECT_TRUE(out.lanes[1].empty()) << "the user removed it";
    ASSERT_EQ(out.lanes[4].size(), 1u);
    EXPECT_EQ(out.lanes[4][0].ownDelay, 1303);
}

}  // namespace
}  // namespace kv6::detect
