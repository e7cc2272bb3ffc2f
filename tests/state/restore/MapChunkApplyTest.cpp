// A saved map chunk back in the map session: the exact frame move between
// rates, the collision walk, the span painting, and the refusals that leave the
// session as it was.
#include "state/restore/MapChunkApply.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv6::state {
namespace {

// As a span end or a frame this value stands for "unbounded", so conversions must hand it on
// unchanged and not scale it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(MapChunkApply, FramesMoveByTheExactRatioRoundedHalfUp)
{
    // 48000 and 44100 share the factor 300, which leaves 160 over 147. Working with the reduced
    // pair keeps the conversion in whole numbers.
    const FrameRatio up = frameRatio(44100, 48000);
    EXPECT_EQ(up.e, 160);
    EXPECT_EQ(up.f, 147);
    // 73 * 160 / 147 is 79.46 and gives 79, while 74 gives 80.54 and so 81. Negative frames
    // convert too, and kMax passes through as the unbounded mark.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {44100, 48000}, {1, 1}, {147, 160}, {73, 79}, {74, 81}, {0, 0}, {-147, -160}, {kMax, kMax}};
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(convertFrame(x, up), expected) << x;
    // Large frames are exact where 64-bit products would overflow, and refused
    // when the result does not fit.
    EXPECT_EQ(convertFrame(147'000'000'000'000'000, up), 160'000'000'000'000'000);
    // One below kMax is an ordinary frame, and more than doubling it cannot fit in 64 bits, so
    // there is no result instead of a clamped one.
    EXPECT_FALSE(convertFrame(kMax - 1, frameRatio(44100, 96000)).has_value());
    // A source rate of 0 gives no usable ratio, and the frame then comes back unchanged.
    EXPECT_EQ(convertFrame(12345, frameRatio(0, 48000)), 12345);
}

map::MapHit hitAt(std::int64_t frame, std::int32_t onset = -1)
{
    map::MapHit h;
    h.frame = frame;
    h.onsetIndex = onset;
    // The profile id is deliberately not zero, so the check for 0 after a rescale shows that the
    // rescale cleared it.
    h.profileId = 7;
    return h;
}

TEST(MapChunkApply, CollidingHitsMoveApartWithoutBeingDropped)
{
    map::MapStateRecord r;
    r.rate = 48000;
    r.length = 96000;
    // Frames 5003 and 5004 at 48 kHz both land on 4597 at 44.1 kHz: without a
    // choice the later hit moves one frame on.
    r.lanes[0].hits = {hitAt(5003), hitAt(5004)};
    // With choices: the later hit moves by the new factor and loses a choice step.
    r.lanes[1].hits = {hitAt(5003, 2303), hitAt(5004, 2303)};
    // The onset choices are keyed by frame, so a hit that moves has to take its entry along;
    // otherwise the lookup by the new frame would find nothing.
    r.lanes[1].onsets = {{5003, 2303}, {5004, 2303}};
    // This edit names frame 5004, the later hit of lane 1, which ends at 4598 and not at the
    // plainly converted 4597. The event must therefore follow the hit's final place, after the
    // collision is settled.
    r.events.push_back(map::HitEditEvent{1, 3, 1, 5004, 0, -1, 0, 0, 0});
    RateConversionStats stats;
    ASSERT_TRUE(rescaleMapRecord(stats, r, 44100, 1, 1));
    EXPECT_EQ(r.rate, 44100);
    // 96000 * 147 / 160 is exactly 88200, so the length moves by the same ratio as the frames.
    EXPECT_EQ(r.length, 88200);
    ASSERT_EQ(r.lanes[0].hits.size(), 2u);
    EXPECT_EQ(r.lanes[0].hits[0].frame, 4597);
    EXPECT_EQ(r.lanes[0].hits[1].frame, 4598);
    EXPECT_EQ(r.lanes[0].hits[0].profileId, 0);
    ASSERT_EQ(r.lanes[1].hits.size(), 2u);
    EXPECT_EQ(r.lanes[1].hits[0].frame, 4597);
    EXPECT_EQ(r.lanes[1].hits[0].onsetIndex, 2303);
    EXPECT_EQ(r.lanes[1].hits[1].frame, 4598);
    EXPECT_EQ(r.lanes[1].hits[1].onsetIndex, 2302);
    // Two hits end on 4598, one in each lane, yet the count of moved hits is 1, and a choice that
    // went from 2303 to 2302 does not count as lost.
    EXPECT_EQ(stats.moved, 1u);
    EXPECT_EQ(stats.lostChoice, 0u);
    // The edit follows its hit; a kind-3 edit is marked approximate.
    EXPECT_EQ(r.events[0].frame, r.lanes[1].hits[1].frame);
    EXPECT_EQ(r.events[0].flags & 1, 1);
    EXPECT_EQ(r.lanes[1].onsets.at(r.lanes[1].hits[1].frame), 2302);

    map::MapStateRecord huge;
    huge.rate = 44100;
    // Half of kMax times 320 / 147 is about 1.09 times kMax, so this frame cannot be held at 96
    // kHz. The rescale has to fail as a whole, with the rate and the frame still the old ones.
    huge.lanes[2].hits = {hitAt(kMax / 2)};
    const map::MapStateRecord before = huge;
    EXPECT_FALSE(rescaleMapRecord(stats, huge, 96000, 1, 2));
    EXPECT_EQ(huge.lanes[2].hits[0].frame, before.lanes[2].hits[0].frame);
    EXPECT_EQ(huge.rate, 44100);
}

TEST(MapChunkApply, SavedSpansPaintTheRangeRecord)
{
    MapSpanLists lists;
    // Later spans paint over earlier ones, so the second takes 150 to 200 from the first. Its tag
    // value 5 is not kept but becomes Unanalysed, which then joins with the unpainted rest up to
    // 1,000,000.
    lists[0] = {{100, 200, map::SpanTag::Settled, 4}, {150, 300, static_cast<map::SpanTag>(5), 0}};
    lists[3] = {{0, 1'000'000, map::SpanTag::Queued, 0}};
    map::LaneSpanSet set;
    paintSpanLists(set, lists);
    // The length comes from the furthest span end in any lane, here lane 3, and the other lanes
    // are filled up to it.
    EXPECT_EQ(set.length, 1'000'000);
    const map::TaggedSpans expected0{{0, 100, map::SpanTag::Unanalysed, 0}, {100, 150, map::SpanTag::Settled, 4},
                                     {150, 1'000'000, map::SpanTag::Unanalysed, 0}};
    EXPECT_EQ(set.spans[0], expected0);
    EXPECT_EQ(set.spans[3], (map::TaggedSpans{{0, 1'000'000, map::SpanTag::Queued, 0}}));
    EXPECT_EQ(set.spans[1], (map::TaggedSpans{{0, 1'000'000, map::SpanTag::Unanalysed, 0}}));

    // An unbounded span end keeps the length unbounded.
    MapSpanLists open;
    open[0] = {{10, kMax, map::SpanTag::Settled, 1}};
    map::LaneSpanSet openSet;
    paintSpanLists(openSet, open);
    EXPECT_EQ(openSet.length, kMax);
    // With the length unknown, a lane saved without spans stays without, as a fresh session has it.
    EXPECT_TRUE(openSet.spans[1].empty());
    map::LaneSpanSet fresh;
    paintSpanLists(fresh, MapSpanLists{});
    for (const auto& spans : fresh.spans)
        EXPECT_TRUE(spans.empty());

    // Spans that convert to nothing are dropped and counted.
    MapSpanLists small;
    // The ratio is 1 / 441. The span 0 to 1 shrinks to 0 to 0, the second is empty already, and 0
    // to 441 becomes 0 to 1, so one is left and two are counted.
    small[1] = {{0, 1, map::SpanTag::Settled, 1}, {1, 1, map::SpanTag::Settled, 1}, {0, 441, map::SpanTag::Settled, 1}};
    RateConversionStats stats;
    ASSERT_TRUE(rescaleSpanLists(small, frameRatio(44100, 100), stats));
    EXPECT_EQ(small[1].size(), 1u);
    EXPECT_EQ(small[1][0].end, 1);
    EXPECT_EQ(stats.spansDropped, 2u);

    map::LaneFeatureSet features;
    features.features[0].resize(1);
    map::LaneSpanSet settled;
    settled.length = 4096;
    settled.spans[0] = {{0, 1024, map::SpanTag::Unanalysed, 0}, {1024, 2049, map::SpanTag::Settled, 1}};
    settled.spans[1] = {{0, 4096, map::SpanTag::Settled, 1}};
    addSettledBlocks(features, settled, 2);
    // The numbers fit blocks of 512 frames: 1024 / 512 is 2, and 2049 reaches one frame into block
    // 4, so the covered range ends at 5. A partly settled block counts as covered.
    EXPECT_EQ(features.covered[0], (map::SpanList{{2, 5}}));
    EXPECT_TRUE(features.covered[1].empty());  // a lane without features takes nothing
}

Bytes chunkWithHit(std::int32_t rate, std::int64_t frame, std::int64_t length = map::kUnknownLength)
{
    MapBlobRecord main;
    main.map.rate = rate;
    main.map.length = length;
    main.map.lanes[0].hits = {hitAt(frame)};
    MapSpanLists spans;
    // The settled span ends one past the hit, because span ends are exclusive and the hit should
    // lie inside.
    spans[0] = {{0, frame + 1, map::SpanTag::Settled, 3}};
    MapBlobRecord second;
    second.map.rate = rate;
    Bytes out;
    writeMapChunk(out, main, spans, MapAuxRecord{}, &second, nullptr);
    return out;
}

TEST(MapChunkApply, AChunkSavedAtAnotherRateMovesToTheSessionRate)
{
    struct Case {
        std::int32_t sessionRate;
        std::int64_t expected;
    };
    // The hit sits at frame 44100 of a 44.1 kHz map, one second in, so at any session rate it must
    // land on the frame equal to that rate.
    for (const Case c : {Case{48000, 48000}, Case{96000, 96000}, Case{44100, 44100}}) {
        map::MapSession session;
        session.prepared = 1;
        session.sampleRate = c.sessionRate;
        const Bytes chunk = chunkWithHit(44100, 44100);
        MapChunkResult result;
        applyMapChunk(result, session, chunk.data(), chunk.size());
        ASSERT_EQ(result.ok, 1) << result.message;
        EXPECT_EQ(session.mapStates[0].rate, c.sessionRate);
        ASSERT_EQ(session.mapStates[0].lanes[0].hits.size(), 1u);
        EXPECT_EQ(session.mapStates[0].lanes[0].hits[0].frame, c.expected);
        // The decimation is set from the session rate and not taken over from the chunk: 96000
        // lies above 50000 and gives 2, the other two give 1.
        EXPECT_EQ(session.mapStates[0].decimation, c.sessionRate > 50000 ? 2 : 1);
        EXPECT_EQ(session.spanSets[0].spans[0].front().tag, map::SpanTag::Settled);
    }
}

TEST(MapChunkApply, RefusedChunksLeaveTheSessionAsItWas)
{
    map::MapSession session;
    session.prepared = 1;
    session.sampleRate = 96000;
    // The hit in lane 4 and the queue generation are the witnesses. The chunks carry a hit in lane
    // 0 alone, so replacing the session's map even in part would lose frame 777.
    session.mapStates[0].lanes[4].hits = {hitAt(777)};
    const std::uint64_t generation = session.analysisQueue.generation;

    Bytes corrupt = chunkWithHit(44100, 44100);
    // One flipped bit is enough for the checksum to fail, which is code 5.
    corrupt[40] ^= 0x01;
    // This chunk is well formed and passes the checksum. Its hit overflows when moved to 96 kHz,
    // so the refusal comes late, after reading, and must still come before the session is written.
    const Bytes unmovable = chunkWithHit(44100, kMax / 2);
    struct Case {
        const char* name;
        const Bytes& chunk;
        std::uint8_t code;
    };
    for (const Case& c : {Case{"crc", corrupt, 5}, Case{"frame beyond 64 bits at 96 kHz", unmovable, kMapFrameRange}}) {
        MapChunkResult result;
        applyMapChunk(result, session, c.chunk.data(), c.chunk.size());
        EXPECT_EQ(result.ok, 0) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_FALSE(result.message.empty()) << c.name;
        ASSERT_EQ(session.mapStates[0].lanes[4].hits.size(), 1u) << c.name;
        EXPECT_EQ(session.mapStates[0].lanes[4].hits[0].frame, 777) << c.name;
        EXPECT_EQ(session.analysisQueue.generation, generation) << c.name;
    }
}

TEST(MapChunkApply, TheQueueDropsJobsOfAnotherRate)
{
    map::AnalysisQueue queue;
    // The first job has the wrong rate and the third names lane 7, beyond the last lane 5. The
    // other two stay in their old order, and the generation goes from 0 to 1.
    for (const auto& [rate, lane] : {std::pair{44100, 0}, {48000, 1}, {48000, 7}, {48000, 5}})
        queue.jobs.push_back({.lane = static_cast<std::uint8_t>(lane), .rate = rate});
    retimeAnalysisQueue(queue, 48000);
    ASSERT_EQ(queue.jobs.size(), 2u);
    EXPECT_EQ(queue.jobs[0].lane, 1);
    EXPECT_EQ(queue.jobs[1].lane, 5);
    EXPECT_EQ(queue.generation, 1u);
}

}  // namespace
}  // namespace kv6::state
