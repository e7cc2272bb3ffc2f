// The region layout over the fake host document: source identities, region
// ids that persist and are never reused, pieces split by a region on top,
// and the placement search that follows an event's audio.
#include "processor/ara/AraLayout.h"
#include "processor/ara/AraSegments.h"
#include "analysis/map/records/MapRecords.h"

#include <gtest/gtest.h>

#include "support/FakeAraDocument.h"

#include <cmath>
#include <functional>
#include <limits>

namespace ara = kv6::ara;

namespace {

constexpr double kLayoutRate = 48000.0;

struct LayoutDoc {
    ara::AraDocumentController6 controller;
    kv6::test::FakeAraDocument doc{controller};
    ara::RegionIds ids;

    std::vector<ara::LayoutPiece> layout()
    {
        std::vector<ara::AraRegionRecord> records;
        std::vector<const ara::AraAudioSource6*> sources;
        std::vector<const ara::AraPlaybackRegion6*> regions;
        ara::araCollectSources(&controller, ara::AraScope{}, kLayoutRate, records, sources, &regions);
        return ara::buildRegionLayout(kLayoutRate, records, regions, ids);
    }
};

}  // namespace

TEST(AraLayout, SourceIdentityHashes)
{
    EXPECT_EQ(ara::sourceIdentityHash("src1", 48000.0), 0x1cb37a7581525bf5ull);
    EXPECT_EQ(ara::sourceHashOf("src1", 48000.0), 0x9de12180u);
    EXPECT_NE(ara::sourceHashOf("src1", 44100.0), ara::sourceHashOf("src1", 48000.0));
}

// A region on top splits the one below into two pieces of equal values; when
// it goes they merge again. Ids stay with their regions across builds, a new
// region gets a new id, a source without a rate gets neither hash nor id.
TEST(AraLayout, PiecesAndIdsAcrossBuilds)
{
    LayoutDoc d;
    auto& a = d.doc.addClickSource("a", kLayoutRate, 1, 5 * 48000, {1000});
    auto& track = d.doc.addTrack("drums");
    auto& below = d.doc.addRegion(a, &track, 1.0, 1.0);
    auto& top = d.doc.addRegion(a, &track, 1.5, 0.25, 3.0);
    auto pieces = d.layout();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].start, 48000);
    EXPECT_EQ(pieces[0].end, 72000);
    EXPECT_EQ(pieces[1].regionId, 2);
    EXPECT_EQ(pieces[2].regionId, 1);
    EXPECT_EQ(pieces[0].sourceHash, ara::sourceHashOf("a", kLayoutRate));
    EXPECT_EQ(pieces[0].sourceOffset, pieces[2].sourceOffset);
    EXPECT_EQ(pieces[0].sourceOffset, -48000.0);
    EXPECT_EQ(pieces[0].sourceStep, 1.0);
    EXPECT_EQ(pieces[1].sourceOffset, (3.0 - 1.5) * kLayoutRate);

    // The top region leaves the document: one piece, the ids kept.
    track.regions.pop_back();
    a.modification->playbackRegions.pop_back();
    d.doc.controller.notify(ara::AraNotification::regionDestroyed, &top);
    pieces = d.layout();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].end, 96000);
    EXPECT_EQ(pieces[0].regionId, 1);
    d.doc.addRegion(a, &track, 3.0, 0.5);
    pieces = d.layout();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].regionId, 3);  // 2 is never given again
    EXPECT_EQ(d.ids.ids.at(&below), 1);

    // A source without a rate binds nothing.
    ara::AraAudioSource6 silent;
    silent.persistentId = "rateless";
    ara::AraAudioModification6 mod;
    mod.source = &silent;
    ara::AraPlaybackRegion6 region;
    region.modification = &mod;
    region.durationInPlaybackTime = region.durationInModificationTime = 1.0;
    const std::vector<ara::AraRegionRecord> records{{0, 0, 48000, 0, 1.0, true, 0}};
    ara::RegionIds ids;
    const auto rateless = ara::buildRegionLayout(kLayoutRate, records, {&region}, ids);
    ASSERT_EQ(rateless.size(), 1u);
    EXPECT_EQ(rateless[0].sourceHash, 0u);
    EXPECT_EQ(rateless[0].regionId, 0);
    EXPECT_TRUE(ids.ids.empty());
    EXPECT_TRUE(ara::buildLayoutIndex(rateless).empty());
}

// An event made on the click at source frame 1000 of region 1 (played at
// 1 s): where its audio plays after each edit, by its region id and at its own frame.
TEST(AraLayout, PlacementFollowsTheEventsAudio)
{
    LayoutDoc d;
    auto& a = d.doc.addClickSource("a", kLayoutRate, 1, 5 * 48000, {1000});
    auto& track = d.doc.addTrack("drums");
    auto& region = d.doc.addRegion(a, &track, 1.0, 1.0);
    const std::uint32_t hash = ara::sourceHashOf("a", kLayoutRate);
    const std::int64_t frame = 48000 + 1000;
    const auto place = [&](double x, std::int64_t regionId) {
        const auto layout = d.layout();
        const auto index = ara::buildLayoutIndex(layout);
        ara::LayoutPlacement out;
        ara::findLayoutPlacement(index, hash, x, out, regionId, frame);
        return std::tuple{out.byId != nullptr ? out.byId->regionId : -1, out.position,
                          out.sameSpot != nullptr ? out.sameSpot->regionId : -1};
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(place(1000.0, 1), std::tuple(1, frame, 1));  // in place
    d.doc.moveRegion(region, 2.0);
    EXPECT_EQ(place(1000.0, 1), std::tuple(1, frame + 48000, -1));  // moved by 48000
    // A second region plays the same source at 4 s: the event stays with region 1.
    d.doc.addRegion(a, &track, 4.0, 1.0);
    EXPECT_EQ(place(1000.0, 1), std::tuple(1, frame + 48000, -1));
    // The offset into the source changes: the audio plays 500 frames earlier.
    region.startInModificationTime = 500.0 / kLayoutRate;
    d.doc.controller.notify(ara::AraNotification::regionUpdated, &region);
    EXPECT_EQ(place(1000.0, 1), std::tuple(1, frame + 48000 - 500, -1));
    // Trimmed away: region 1 no longer plays source frame 1000; region 2 still does.
    region.startInModificationTime = 2000.0 / kLayoutRate;
    d.doc.controller.notify(ara::AraNotification::regionUpdated, &region);
    EXPECT_EQ(place(1000.0, 1), std::tuple(-1, 0, -1));
    EXPECT_EQ(std::get<0>(place(1000.0, 2)), 2);
    // The trim undone, the region back at 1 s: the event's own frame again.
    region.startInModificationTime = 0.0;
    d.doc.moveRegion(region, 1.0);
    EXPECT_EQ(place(1000.0, 1), std::tuple(1, frame, 1));
    EXPECT_EQ(place(nan, 1), std::tuple(-1, 0, -1));
}

TEST(AraLayout, UnionRangesMergesTouchingRanges)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> list{{10, 20}};
    ara::unionRanges(list, {{30, 40}, {20, 25}, {50, 50}, {35, 60}});
    EXPECT_EQ(list, (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 25}, {30, 60}}));
}

// The segment key's hash: the FNV-1a of the content key over its members but
// the lane; every other member moves it. Keys compare by every member, so a
// NaN rate never matches, not even itself.
TEST(AraSegmentKey, TheHashLeavesOutOnlyTheLane)
{
    kv6::ara::AraAudioSource6 source;
    kv6::ara::SegmentKey k;
    k.name = "src1";
    k.srcStart = 10;
    k.srcEnd = 4800;
    k.pieceStart = 48000;
    k.lane = 2;
    k.sourceStamp = 3;
    k.sampleCount = 96000;
    k.pieceEnd = 52790;
    k.source = &source;
    k.sourceRate = 48000.0;
    k.hostRate = 44100.0;
    const std::uint64_t h = kv6::ara::segmentKeyHash(k);
    auto other = k;
    other.lane = 5;
    EXPECT_EQ(kv6::ara::segmentKeyHash(other), h);
    EXPECT_NE(other, k);
    const std::vector<std::function<void(kv6::ara::SegmentKey&)>> edits = {
        [](auto& x) { x.name = "src2"; },      [](auto& x) { ++x.srcStart; },  [](auto& x) { ++x.srcEnd; },
        [](auto& x) { ++x.pieceStart; },       [](auto& x) { ++x.sourceStamp; }, [](auto& x) { ++x.sampleCount; },
        [](auto& x) { ++x.pieceEnd; },         [](auto& x) { x.source = nullptr; },
        [](auto& x) { x.sourceRate = 44100.0; }, [](auto& x) { x.hostRate = 48000.0; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        auto e = k;
        edits[i](e);
        EXPECT_NE(kv6::ara::segmentKeyHash(e), h) << "member " << i;
    }
    auto nan = k;
    nan.sourceRate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan == nan);
}

// Remapping a map's events between two layouts of one source (hash 7): a
// region of id 1 plays source frames [0, 96000) from timeline 0. Each row
// edits the layout and says where the events end.
TEST(AraLayout, RemapCarriesEventsWithTheirAudio)
{
    using Pieces = std::vector<ara::LayoutPiece>;
    const Pieces base{{0, 96000, 7, 1, 0.0, 1.0}};
    const auto event = [](std::uint8_t kind, std::int64_t frame) {
        kv6::map::HitEditEvent e;
        e.kind = kind;
        e.lane = 0;
        e.frame = frame;
        return e;
    };
    const struct {
        const char* name;
        Pieces next;
        std::int64_t frame;  // of the kind-2 event placed at 10000
        bool orphaned;
        std::int64_t moved, orphanedCount;
    } rows[] = {
        {"unchanged", base, 10000, false, 0, 0},
        {"moved by 48000", {{48000, 144000, 7, 1, -48000.0, 1.0}}, 58000, false, 1, 0},
        {"the offset into the source moved by 2000 (same place)", {{0, 96000, 7, 1, 2000.0, 1.0}}, 8000, false, 1, 0},
        {"its audio trimmed away", {{20000, 96000, 7, 1, 0.0, 1.0}}, 10000, true, 0, 1},
        {"another region (id 2) plays the same audio", {{0, 96000, 7, 1, 0.0, 1.0}, {96000, 192000, 7, 2, -96000.0, 1.0}},
         10000, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kv6::map::MapStateRecord map;
        map.lanes[0].hits.push_back({});
        map.lanes[0].hits[0].frame = 10000;
        map.lanes[0].hits[0].onsetIndex = 2000;
        map.events = {event(2, 10000), event(0, 30000)};
        std::vector<std::pair<std::int64_t, std::int64_t>> covered;
        const ara::RemapScope scope{true, &covered};
        ara::RemapReport report;
        ara::remapHitEvents(report, map, {}, base, true, scope);
        EXPECT_EQ(report.identified, 2);
        EXPECT_EQ(map.events[0].regionId, 1);
        EXPECT_EQ(map.events[0].sourcePos, 10000.0);

        ara::remapHitEvents(report, map, base, row.next, true, scope);
        const kv6::map::HitEditEvent& e = map.events[0];
        EXPECT_EQ(e.frame, row.frame);
        EXPECT_EQ((e.flags & kv6::map::kEventIgnore) != 0, row.orphaned);
        EXPECT_EQ(report.orphaned, row.orphanedCount);
        if (row.moved > 0) {
            EXPECT_EQ(report.moved, 2) << "the kind-0 event moves too";
            EXPECT_EQ(e.needsRender, 1);
            EXPECT_EQ(e.unresolved, 1);
            EXPECT_EQ(e.flags & (kv6::map::kEventBindByOnset | kv6::map::kEventRenewSignature),
                      kv6::map::kEventBindByOnset | kv6::map::kEventRenewSignature);
            EXPECT_EQ(map.lanes[0].onsets.at(row.frame), 2000) << "the hit keeps its onset at the new frame";
            EXPECT_EQ(map.events[1].needsRender, 0) << "a kind-0 event needs no render";
        } else {
            EXPECT_EQ(report.moved, 0);
            EXPECT_EQ(e.needsRender, 0);
        }
        if (row.orphaned) {
            EXPECT_EQ(e.resolvedFrame, -1);
            // Undoing the trim brings the event back at its old frame.
            ara::remapHitEvents(report, map, row.next, base, true, scope);
            EXPECT_EQ(report.restored, 1);
            EXPECT_EQ(map.events[0].frame, 10000);
            EXPECT_EQ(map.events[0].flags & kv6::map::kEventIgnore, 0);
        }
        EXPECT_EQ(e.regionId, 1) << "an event stays on the region whose id it carries";
    }

    // A NaN source position or a step-0 piece never places an event: it is orphaned.
    kv6::map::MapStateRecord map;
    map.events = {event(2, 10000)};
    map.events[0].sourceHash = 7;
    map.events[0].regionId = 1;
    map.events[0].sourcePos = std::numeric_limits<double>::quiet_NaN();
    ara::RemapReport report;
    ara::remapHitEvents(report, map, base, base, false, {true, nullptr});
    EXPECT_EQ(report.orphaned, 1);
    EXPECT_EQ(map.events[0].frame, 10000);
    map.events[0].sourcePos = 10000.0;
    map.events[0].flags = 0;
    ara::remapHitEvents(report, map, base, {{0, 96000, 7, 1, 10000.0, 0.0}}, false, {true, nullptr});
    EXPECT_EQ(report.orphaned, 1);
    EXPECT_EQ(map.events[0].frame, 10000);
}

// The segment cache keeps a segment's hit windows within its piece, in
// increasing frames, up to the byte budget left; a malformed list stores nothing.
TEST(AraSegmentCache, StoresTheWindowsThatFit)
{
    constexpr std::size_t kWindow = 2304;
    const auto windows = [](std::vector<std::int64_t> frames) {
        std::vector<float> samples;
        for (std::size_t i = 0; i < frames.size(); ++i)
            samples.insert(samples.end(), kWindow, static_cast<float>(frames[i]));
        return samples;
    };
    ara::SegmentKey key;
    key.name = "src";
    key.lane = 1;
    key.pieceStart = 1000;
    key.pieceEnd = 2000;

    {
        SCOPED_TRACE("3 frames with 2304 x 2 samples");
        ara::SegmentCache cache;
        std::vector<std::int64_t> frames{1100, 1200, 1300};
        std::vector<float> samples(kWindow * 2, 0.0f);
        ara::storeSegmentWindows(cache, key, frames, samples);
        EXPECT_TRUE(cache.records.empty());
        EXPECT_EQ(cache.generation, 0);
    }
    {
        SCOPED_TRACE("out of the piece or not increasing");
        ara::SegmentCache cache;
        std::vector<std::int64_t> frames{900, 1100, 1100, 1050, 1500, 2000};
        std::vector<float> samples = windows(frames);
        ara::storeSegmentWindows(cache, key, frames, samples);
        ASSERT_EQ(cache.records.size(), 1u);
        EXPECT_EQ(cache.records[0].frames, (std::vector<std::int64_t>{1100, 1500}));
        ASSERT_EQ(cache.records[0].samples.size(), 2 * kWindow);
        EXPECT_EQ(cache.records[0].samples[kWindow], 1500.0f) << "the kept windows move down in order";
        EXPECT_EQ(cache.records[0].keyHash, ara::segmentKeyHash(key));
    }
    {
        SCOPED_TRACE("100 windows of room, 150 frames; an overlapping record of the lane is replaced");
        ara::SegmentCache cache;
        cache.budget = 100 * 9216 + 5000;
        std::vector<std::int64_t> frames;
        for (std::int64_t f = 1000; f < 1150; ++f)
            frames.push_back(f);
        std::vector<float> samples = windows(frames);
        ara::storeSegmentWindows(cache, key, frames, samples);
        ASSERT_EQ(cache.records.size(), 1u);
        EXPECT_EQ(cache.records[0].frames.size(), 100u);
        EXPECT_EQ(cache.records[0].frames.back(), 1099);
        ara::SegmentKey other = key;
        other.lane = 0;
        std::vector<std::int64_t> more{1500};
        std::vector<float> moreSamples = windows(more);
        ara::storeSegmentWindows(cache, other, more, moreSamples);
        EXPECT_TRUE(cache.records.size() == 1u) << "no room left: nothing stored";
        cache.budget = 268435456;
        more = {1500};
        moreSamples = windows(more);
        ara::storeSegmentWindows(cache, other, more, moreSamples);
        ASSERT_EQ(cache.records.size(), 2u);
        EXPECT_EQ(cache.records[0].lane, 0) << "sorted by lane, then start";
        more = {1600};
        moreSamples = windows(more);
        ara::storeSegmentWindows(cache, key, more, moreSamples);
        ASSERT_EQ(cache.records.size(), 2u);
        EXPECT_EQ(cache.records[1].frames, std::vector<std::int64_t>{1600});
    }
}
