// The document snapshot and timeline plan over the fake host document.
#include "processor/ara/AraTimeline.h"
#include "processor/ara/AraSignatures.h"

#include <gtest/gtest.h>

#include "support/FakeAraDocument.h"

#include <cmath>

namespace ara = kv6::ara;

namespace {

constexpr double kRate = 48000.0;
constexpr std::array<std::uint8_t, 6> kKickOnly{1, 0, 0, 0, 0, 0};

ara::AraRegionRecord rec(std::int64_t start, std::int64_t end, std::int64_t sourceStart, std::int64_t order,
                         bool unstretched = true, double ratio = 1.0)
{
    return {0, start, end, sourceStart, ratio, unstretched, order};
}

}  // namespace

// Overlaps: the later record owns the overlap and the earlier one owns the
// rest again, continuing in its source; a leading gap of 1000 samples gives
// the first piece gapBefore 1000; a stretched record leaves its part out of
// both segments and gaps.
TEST(AraTimeline, PiecesOwnersGapsAndPredecessors)
{
    const std::vector<ara::AraRegionRecord> records = {rec(1000, 5000, 0, 0), rec(2000, 3000, 700, 1),
                                                       rec(6000, 7000, 0, 2, false)};
    const auto pieces = ara::cutTimeline(records.data(), records.size(), 7000);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0].owner, nullptr);
    EXPECT_EQ(pieces[2].owner, &records[1]);
    EXPECT_EQ(pieces[3].owner, &records[0]);
    EXPECT_EQ(pieces[3].start, 3000);

    const ara::AraTimelinePlan plan = ara::planTimeline(records.data(), records.size(), kKickOnly);
    EXPECT_EQ(plan.length, 7000);
    EXPECT_EQ(plan.gaps, (std::vector<ara::SampleRange>{{0, 1000}, {5000, 6000}}));
    ASSERT_EQ(plan.segments.size(), 3u);
    // Sorted by source position: [1000, 2000) at 0, [3000, 5000) at 2000, the overlap at 700.
    EXPECT_EQ(plan.segments[0].srcStart, 0);
    EXPECT_EQ(plan.segments[0].gapBefore, 1000);
    EXPECT_TRUE(plan.segments[0].firstInTimeline);
    EXPECT_EQ(plan.segments[1].srcStart, 700);
    EXPECT_EQ(plan.segments[1].gapBefore, 0);
    EXPECT_EQ(plan.segments[1].prevSrcStart, 0);
    EXPECT_EQ(plan.segments[1].prevSrcEnd, 1000);
    EXPECT_EQ(plan.segments[2].srcStart, 2000);
    EXPECT_EQ(plan.segments[2].srcEnd, 4000);

    // No lane on: gaps and length, no segments; nothing to plan: length 0.
    const auto none = ara::planTimeline(records.data(), records.size(), {0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(none.segments.empty());
    EXPECT_EQ(none.gaps.size(), 2u);
    EXPECT_EQ(ara::planTimeline(records.data(), 0, kKickOnly).length, 0);
}

// The snapshot: scope, deactivated sources and modifications, and regions
// whose times cannot be placed, which are absent.
TEST(AraTimeline, CollectTakesTheScopedUsableRegions)
{
    ara::AraDocumentController6 controller;
    kv6::test::FakeAraDocument doc{controller};
    auto& a = doc.addSource("a", kRate, 1, 48000, [](int, std::int64_t) { return 0.0f; });
    auto& b = doc.addSource("b", 44100.0, 1, 44100, [](int, std::int64_t) { return 0.0f; });
    auto& drums = doc.addTrack("drums");
    auto& bass = doc.addTrack("bass");
    doc.addRegion(a, &drums, 1.0, 0.5, 0.25);
    auto& onBass = doc.addRegion(b, &bass, 2.0, 0.5);
    auto& broken = doc.addRegion(a, &drums, std::nan(""), 0.5);

    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    std::vector<const ara::AraPlaybackRegion6*> regions;
    ara::araCollectSources(&controller, {}, kRate, records, sources, &regions);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(sources.size(), 2u);
    EXPECT_EQ(records[0].playStart, 48000);
    EXPECT_EQ(records[0].sourceStart, 12000);
    EXPECT_EQ(records[1].sourceIndex, 1);
    EXPECT_DOUBLE_EQ(records[1].rateRatio, 44100.0 / kRate);
    EXPECT_EQ(regions[1], &onBass);
    EXPECT_EQ(std::find(regions.begin(), regions.end(), &broken), regions.end());

    ara::AraScope scope;
    scope.tracks = {&bass};
    records.clear();
    sources.clear();
    ara::araCollectSources(&controller, scope, kRate, records, sources, nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sourceIndex, 1);  // source indices stay the document's
    scope.focusSet = true;  // a focus with no regions admits nothing
    records.clear();
    ara::araCollectSources(&controller, scope, kRate, records, sources, nullptr);
    EXPECT_TRUE(records.empty());

    a.model->deactivated = true;
    records.clear();
    sources.clear();
    ara::araCollectSources(&controller, {}, kRate, records, sources, nullptr);
    EXPECT_EQ(sources.size(), 1u);
    EXPECT_EQ(records.size(), 1u);

    // The musical context of the first region in scope.
    auto& withContext = doc.addTrack("keys", true);
    doc.addRegion(b, &withContext, 0.0, 0.1);
    ara::AraScope keys;
    keys.tracks = {&withContext};
    EXPECT_EQ(ara::scopedMusicalContext(controller, keys), withContext.musicalContext);
    EXPECT_EQ(ara::scopedMusicalContext(controller, {}), nullptr);  // no scope: the document's first
}

namespace {

// The document's signature at 48 kHz, with every region's own signature.
std::vector<ara::SignaturePiece> signatureOf(const ara::AraDocumentController6& c)
{
    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    std::vector<const ara::AraPlaybackRegion6*> regions;
    ara::araCollectSources(&c, ara::AraScope{}, 48000.0, records, sources, &regions);
    std::vector<std::uint64_t> sigs(records.size(), 0);
    for (std::size_t i = 0; i < records.size() && i < regions.size(); ++i)
        sigs[i] = ara::regionSignature(*regions[i], records[i].unstretched);
    return ara::documentSignature(records, sigs);
}

}  // namespace

// Region signatures and the ranges a host edit changed: an equal replacement
// changes nothing, a move changes its old and its new place, two stacked
// identical regions differ from one, a stretched region's stretch counts and
// an unstretched one's durations do not; while settling only ranges inside
// the covered ones count.
TEST(AraSignatures, TheEditsThatChangeTheAudioAndThoseThatDoNot)
{
    EXPECT_EQ(ara::mixedSignature(1), 0x910a2dec89025cc1ull);

    ara::AraDocumentController6 c;
    kv6::test::FakeAraDocument doc{c};
    auto& take = doc.addSource("take", 48000.0, 1, 480000, [](int, std::int64_t) { return 0.0f; });
    auto& track = doc.addTrack("drums");
    auto& region = doc.addRegion(take, &track, 1.0, 0.5, 2.0);
    const auto before = signatureOf(c);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].start, 48000);
    EXPECT_EQ(before[0].end, 72000);

    // Replaced by another region of the same take, offset and length (new
    // objects, as a host makes them): nothing changed.
    {
        ara::AraDocumentController6 other;
        kv6::test::FakeAraDocument replaced{other};
        auto& again = replaced.addSource("take", 48000.0, 1, 480000, [](int, std::int64_t) { return 0.0f; });
        replaced.addRegion(again, &replaced.addTrack("drums"), 1.0, 0.5, 2.0);
        EXPECT_TRUE(ara::changedRanges(before, signatureOf(other), true, {}).empty());
    }

    // A move of a second: the old place and the new one (the offset into the
    // source follows the region, so its signature stays; the pieces move).
    region.startInModificationTime = 3.0;
    doc.moveRegion(region, 2.0);
    const auto moved = signatureOf(c);
    EXPECT_EQ(ara::changedRanges(before, moved, true, {}),
              (std::vector<ara::SampleRange>{{48000, 72000}, {96000, 120000}}));
    // Still settling: only the part inside what was covered counts.
    EXPECT_EQ(ara::changedRanges(before, moved, false, {{60000, 100000}}),
              (std::vector<ara::SampleRange>{{60000, 72000}, {96000, 100000}}));

    // Stacked: two identical regions are not one.
    auto& top = doc.addRegion(take, &track, 2.0, 0.5, 3.0);
    const auto stacked = signatureOf(c);
    ASSERT_EQ(stacked.size(), 1u);
    EXPECT_NE(stacked[0].value, moved[0].value);
    EXPECT_EQ(ara::changedRanges(moved, stacked, true, {}), (std::vector<ara::SampleRange>{{96000, 120000}}));

    // Durations: an unstretched region's do not count, a stretched one's do.
    ara::AraPlaybackRegion6 plain = top;
    ara::AraPlaybackRegion6 longer = top;
    longer.durationInPlaybackTime = longer.durationInModificationTime = 0.75;
    EXPECT_EQ(ara::regionSignature(plain, true), ara::regionSignature(longer, true));
    ara::AraPlaybackRegion6 stretched = top;
    stretched.durationInPlaybackTime = 1.0;
    ara::AraPlaybackRegion6 stretchedMore = stretched;
    stretchedMore.durationInPlaybackTime = 1.25;
    EXPECT_NE(ara::regionSignature(stretched, false), ara::regionSignature(stretchedMore, false));
    EXPECT_NE(ara::regionSignature(plain, true), ara::regionSignature(plain, false));

    // A region that starts before the timeline contributes from 0.
    doc.addRegion(take, &track, -0.5, 1.0, 0.0);
    const auto early = signatureOf(c);
    ASSERT_FALSE(early.empty());
    EXPECT_EQ(early[0].start, 0);
    EXPECT_EQ(early[0].end, 24000);
}
