// The detail lane's peak cache, its repaint after an update, and the view position.
#include "ui/edit/LaneFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv6::test {

namespace peak_cache_test {

using Cache = edit::DetailLaneState::PeakCache;

// Each record has level in the first row and half of it in the second. All n are alike, so two
// sets of the same level compare equal.
std::vector<edit::AnalysisFrame> records(std::size_t n, float level = 0.5f)
{
    return std::vector<edit::AnalysisFrame>(n, frameOf(level, level / 2));
}

// Hands over the whole record array each time, as a growing recording would; first is the index
// from which the cache looks for changes. The default rate and block match most rebuild calls
// here, so an update that leaves them out doesn't force a rebuild.
void update(Cache& c, const std::vector<edit::AnalysisFrame>& r, std::size_t first, double rate = 48000.0,
            std::int32_t block = 256, const std::vector<std::uint16_t>& fine = {})
{
    c.update(r.data(), r.size(), fine.data(), fine.size(), first, rate, block);
}

// Must be taken before the updates under test, since the repaint works from the difference between
// it and the lane. The edge is a parameter, not read from the lane, so a test can supply an older
// one.
edit::DetailLaneState::PeakSnapshot snapshotOf(const edit::DetailLaneState& lane, std::int32_t edge = edit::kNoColumn)
{
    return {lane.peaks.updateCounter, lane.peaks.extent(), edge, lane.drawKey};
}

}  // namespace peak_cache_test

using namespace peak_cache_test;

TEST(PeakCache, UnchangedIncrementalAndRebuildUpdates)
{
    Cache c;
    auto r = records(10);
    c.rebuild(r.data(), r.size(), 256, 48000.0);
    ASSERT_EQ(c.updateCounter, 1u);
    EXPECT_EQ(c.lastRebuild, 1u);

    // The same records again: unchanged, the counter stays.
    update(c, r, 4);
    EXPECT_EQ(c.updateCounter, 1u);
    EXPECT_EQ(c.unchangedUpdates, 1u);
    // Records 4 to 9 of the 10 are compared, those before first are not.
    EXPECT_EQ(c.recordsConsidered, 6u);

    // Two more records and a changed one from 8: incremental from there.
    r = records(12);
    r[8] = frameOf(0.9f, 0.1f);
    update(c, r, 8);
    EXPECT_EQ(c.updateCounter, 2u);
    EXPECT_EQ(c.incrementalUpdates, 1u);
    EXPECT_EQ(c.ring[2].counter, 2u);
    EXPECT_EQ(c.ring[2].first, 8u);
    ASSERT_EQ(c.rowA.size(), 12u);
    EXPECT_EQ(c.rowA[8], 0.9f);
    EXPECT_EQ(c.rowB[8], 0.1f);
    EXPECT_EQ(c.lastRebuild, 1u);

    struct Case {
        const char* what;
        std::size_t first;
        double rate;
        std::int32_t block;
        std::size_t count;
    };
    // The cases share one cache, so their order matters: block 512 stays set while the rate
    // changes alone, then both stay equal while first 13 passes the 12 rows held. The last offers
    // 4 records with first at 5.
    for (const Case k : {Case{"another block size", 0, 48000.0, 512, 12}, Case{"another rate", 0, 44100.0, 512, 12},
                         Case{"first past the rows", 13, 44100.0, 512, 14},
                         Case{"fewer records than first", 5, 44100.0, 512, 4}}) {
        SCOPED_TRACE(k.what);
        const auto before = c.updateCounter;
        update(c, records(k.count, 0.25f), k.first, k.rate, k.block);
        EXPECT_EQ(c.updateCounter, before + 1);
        // Tells a rebuild from an incremental update, which raises the counter but leaves
        // lastRebuild behind.
        EXPECT_EQ(c.lastRebuild, c.updateCounter);
        EXPECT_EQ(c.rowA.size(), k.count);
    }
    // Block sizes below 1 and rates not above 0 take the defaults.
    update(c, records(3), 0, 0.0, 0);
    // The cache held 512 until now, so 256 comes from the default.
    EXPECT_EQ(c.blockSize, 256);
    EXPECT_EQ(c.rate, 44100.0);
}

TEST(PeakCache, FineValuesFollowTheRecordsAndCountInTheUnchangedTest)
{
    Cache c;
    const auto r = records(4);
    std::vector<std::uint16_t> fine{1, 2, 3, 4};
    update(c, r, 0, 48000.0, 256, fine);  // rebuild: takes the fine row
    EXPECT_EQ(c.fine, fine);
    update(c, r, 2, 48000.0, 256, fine);
    EXPECT_EQ(c.unchangedUpdates, 1u);
    // The records stay equal; this fine value alone turns the next update from unchanged into
    // incremental.
    fine[3] = 9;
    update(c, r, 2, 48000.0, 256, fine);
    EXPECT_EQ(c.incrementalUpdates, 1u);
    EXPECT_EQ(c.fine, (std::vector<std::uint16_t>{1, 2, 3, 9}));
}

TEST(PeakRepaint, MarginIsSeventeenColumnsAtOneHundredSamplesPerPixel)
{
    // 1000 px over 100,000 samples: spp 100, k = 9, M = ceil(1024 / 100) + 6 = 17.
    LaneRig rig(1000, 100000.0);
    auto r = records(1000);
    rig.lane.peaks.rebuild(r.data(), r.size(), 256, 48000.0);
    const auto snap = snapshotOf(rig.lane);
    r.push_back(frameOf(0.5f));
    r[195] = frameOf(0.75f);  // a = 195 x 256 / 100 = 499.2
    update(rig.lane.peaks, r, 195);
    rig.lane.repaintPeakChange(snap);
    ASSERT_EQ(rig.sink.areas.size(), 1u);
    // The left end is 499 - 17 - 2 = 480. The records run on past the view, to column 2562, so the
    // right end is the lane's width.
    EXPECT_EQ(rig.sink.areas[0], columns(499 - 17 - 2, 1000));
    // The steps give the margins used in these tests: 1024 / 100 rounds up to 11, plus 6 is 17; at
    // 1 sample a pixel 8 / 1 plus 6 is 14.
    EXPECT_EQ(edit::zoomStep(100.0), 9);
    EXPECT_EQ(edit::zoomStep(1.0), 2);
}

TEST(PeakRepaint, SixteenUpdatesCoalesceAndSeventeenRepaintTheWholeLane)
{
    for (const int updates : {16, 17}) {
        SCOPED_TRACE(updates);
        LaneRig rig(1000, 100000.0);
        auto r = records(100);
        rig.lane.peaks.rebuild(r.data(), r.size(), 256, 48000.0);
        const auto snap = snapshotOf(rig.lane);
        for (int i = 0; i < updates; ++i) {
            r.push_back(frameOf(0.5f));
            // Starting at the record just appended makes every call a real incremental change. An
            // unchanged update would not raise the counter, and the count since the snapshot would
            // fall short.
            update(rig.lane.peaks, r, r.size() - 1);
        }
        rig.lane.repaintPeakChange(snap);
        ASSERT_EQ(rig.sink.areas.size(), 1u);
        EXPECT_EQ(rig.sink.areas[0].whole, updates == 17);
    }
}

TEST(PeakRepaint, WholeLaneAfterARebuildOrAnotherDrawingKey)
{
    struct Case {
        const char* what;
        double rate;
        std::int32_t block;
        std::uint64_t keyChange;
    };
    for (const Case k : {Case{"another block size", 48000.0, 512, 0}, Case{"another rate", 44100.0, 256, 0},
                         Case{"another drawing key", 48000.0, 256, 1}}) {
        SCOPED_TRACE(k.what);
        LaneRig rig(1000, 100000.0);
        auto r = records(100);
        rig.lane.peaks.rebuild(r.data(), r.size(), 256, 48000.0);
        const auto snap = snapshotOf(rig.lane);
        // Changed after the snapshot, so the lane's key no longer matches it. In this case the
        // update itself is incremental, which leaves the key as the only reason for a whole
        // repaint.
        rig.lane.drawKey += k.keyChange;
        r.push_back(frameOf(0.5f));
        update(rig.lane.peaks, r, 100, k.rate, k.block);
        rig.lane.repaintPeakChange(snap);
        ASSERT_EQ(rig.sink.areas.size(), 1u);
        EXPECT_TRUE(rig.sink.areas[0].whole);
    }
}

TEST(PeakRepaint, SilentTailBeyondTheLiveEdgeRepaintsNothing)
{
    // 4 samples a record at 1 sample a pixel; the live edge at pixel 390 lags the
    // records, which grow from pixel 400. The margin (14 px) reaches back to record 94.
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent);
        LaneRig rig(1000, 1000.0);
        std::vector<edit::AnalysisFrame> r(100, frameOf(0.0f));
        // The loud records end at pixel 280, far left of the repaint's reach at 384, so what lies
        // between there and the live edge is silent.
        for (int i = 0; i < 70; ++i)
            r[static_cast<std::size_t>(i)] = frameOf(0.5f);
        rig.lane.peaks.rebuild(r.data(), r.size(), 4, 48000.0);
        rig.lane.liveEdge = 390;
        rig.lane.liveEdgeEnabled = true;
        // The snapshot has the lane's own edge, 390, so no edge movement adds to the strip.
        const auto snap = snapshotOf(rig.lane, 390);
        r.resize(150, frameOf(silent ? 0.0f : 0.5f));
        // Block 4 has to match the rebuild above, or the update would rebuild and repaint the
        // whole lane. The 50 new records cover pixels 400 to 600.
        update(rig.lane.peaks, r, 100, 48000.0, 4);
        rig.lane.repaintPeakChange(snap);
        if (silent)
            EXPECT_TRUE(rig.sink.areas.empty());
        else  // [400 - 14 - 2, min(600 + 16, 390 + 2)]
            EXPECT_EQ(rig.sink.areas, std::vector<edit::RepaintArea>{columns(384, 393)});
    }
}

TEST(PeakRepaint, AMovedEdgeWidensTheStrip)
{
    LaneRig rig(1000, 1000.0);
    std::vector<edit::AnalysisFrame> r(100, frameOf(0.5f));
    rig.lane.peaks.rebuild(r.data(), r.size(), 4, 48000.0);
    rig.lane.liveEdge = 350;
    rig.lane.liveEdgeEnabled = true;
    const auto snap = snapshotOf(rig.lane, 300);
    rig.lane.repaintPeakChange(snap);  // no update: only the edge moved, 300 -> 350
    ASSERT_EQ(rig.sink.areas.size(), 1u);
    // Two columns are added on either side of the edge's path: 300 - 2 = 298, and 350 + 2 = 352
    // with the end exclusive, hence 353.
    EXPECT_EQ(rig.sink.areas[0], columns(298, 353));
}

TEST(ViewPosition, ClampsToTheTimelineAndLogsOnce)
{
    // With 1000 samples in view of a 10000-sample timeline, the last valid start is 9000.
    LaneRig rig(1000, 1000.0, 0.0, 10000);
    std::vector<std::string> lines;
    rig.lane.logHook = [&lines](const std::string& l) { lines.push_back(l); };
    struct Case {
        std::int64_t position;
        double start;
    };
    for (const Case k : {Case{500, 500.0}, Case{9000, 9000.0}, Case{9001, 9000.0}, Case{-1, 0.0}, Case{0, 0.0}}) {
        SCOPED_TRACE(k.position);
        // Set again for each case, because every call must drop the hover, even one that leaves
        // the view where it was.
        rig.lane.hoverHit = true;
        rig.clear();
        rig.lane.setViewPosition(k.position);
        EXPECT_EQ(rig.lane.viewStart, k.start);
        EXPECT_EQ(rig.lane.viewStartSample, static_cast<std::int64_t>(k.start));
        EXPECT_FALSE(rig.lane.hoverHit);
        EXPECT_EQ(rig.lane.paintSamplesPerPixel, 1.0);
        EXPECT_EQ(rig.lane.paintViewStart, k.start);
        EXPECT_EQ(rig.sink.areas, std::vector<edit::RepaintArea>{whole()});
    }
    // The last position equals the start it moved to before: no line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "D 0x0804 0 500 1000");
    // The line gives the old start and the position asked for, before clamping. So 9001 is logged
    // although the view stays at 9000.
    EXPECT_EQ(lines[2], "D 0x0804 9000 9001 1000");
    rig.lane.setViewPosition(0);
    EXPECT_EQ(lines.size(), 4u);
}

}  // namespace kv6::test
