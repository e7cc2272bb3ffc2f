/*
 * Follows library rows from a captured index to the view model. computeFeed turns a FeedCapture
 * (index, per-lane input, optional batch scores) into a FeedResult with rows and map anchors, and
 * applyFeed moves that into the model. LibrarySessionFeed::rebuild runs both steps, directly when
 * it has no builder, otherwise on the builder's worker with the completion posted to a mailbox.
 * The mailbox lets a test decide when a completion runs, so it can destroy the feed or the model
 * in between.
 */
#include "ui/library/LibraryViewModel.h"
#include "ui/library/SessionFeed.h"

#include "PostedMailbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <mutex>

namespace kv6::ui::library::feed_tests {
namespace {

using Mailbox = test::PostedMailbox;

// The digest uses just the path length and last byte, so "/lib/a.zem" and "/lib/b.zem" share one;
// tell these kits apart by path or name.
lib::IndexRecord kit(const std::string& path, const std::string& name, lib::DrumType type)
{
    lib::IndexRecord r;
    r.path = path;
    r.name = name;
    r.drumType = type;
    r.digest[0] = static_cast<std::uint8_t>(path.size());
    r.digest[1] = static_cast<std::uint8_t>(path.back());
    return r;
}

// The generation stays 1 even when a test changes the names, so the rebuilds below must pick up
// new records without a new generation.
lib::IndexSnapshot snapshotOf(std::vector<lib::IndexRecord> records)
{
    lib::IndexSnapshot s;
    s.records = std::make_shared<std::vector<lib::IndexRecord>>(std::move(records));
    s.generation = 1;
    return s;
}

// The path pattern must match the one in snareBatch, since scores find their records by path.
lib::IndexSnapshot snares(const std::vector<std::string>& names)
{
    std::vector<lib::IndexRecord> records;
    for (const auto& n : names)
        records.push_back(kit("/lib/" + n + ".zem", n, lib::DrumType::Snare));
    return snapshotOf(std::move(records));
}

std::vector<std::string> rowNames(const std::vector<ZemEntry>& rows)
{
    std::vector<std::string> out;
    for (const auto& e : rows)
        out.push_back(e.name);
    return out;
}

// A batch for the snare lane: scores by path, points in projected units.
std::shared_ptr<lib::Bpsr6> snareBatch(const std::vector<std::pair<std::string, int>>& scores)
{
    auto batch = std::make_shared<lib::Bpsr6>();
    // A present query descriptor marks the batch as having a recorded drum; without it no anchor
    // is shown.
    batch->queryDescriptor = physical::PhysicalDescriptor{};
    batch->lane = 1;
    auto psr = std::make_shared<lib::Psr6>();
    double x = 0.0;
    for (const auto& [name, percent] : scores) {
        const std::string path = "/lib/" + name + ".zem";
        // The distance is the inverse of the score: 80 percent gives -log(0.8) = 0.223. A percent
        // of 0 would make it infinite.
        psr->entries.push_back({path, 1, -std::log(percent / 100.0), percent, -1});
        // The similarity must equal percent / 100, or the feed rejects the point. The tests below
        // break this pairing deliberately.
        batch->points[{path, 1}] = {x, -x, percent / 100.0, percent};
        x += 1.0;
    }
    batch->perLane[1] = psr;
    return batch;
}

TEST(LibraryFeed, ContextClassAnchorsAndProjectionScale)
{
    // Lane 5 shares class 4 with lane 4; numbers outside the lanes, such as 7 and -1, become class
    // 5.
    EXPECT_EQ(feedContextClass(5), 4);
    EXPECT_EQ(feedContextClass(7), 5);
    EXPECT_EQ(feedContextClass(-1), 5);
    EXPECT_EQ(feedContextClass(3), 3);
    const MapPoint p = feedMapPoint(1.0, -2.0);
    EXPECT_DOUBLE_EQ(p.x, 500.0 + 30.01961508830487);
    EXPECT_DOUBLE_EQ(p.y, 260.0 - 2 * 30.01961508830487);
    // Not just NaN and infinity but also finite values of too large a size, of either sign, go to
    // the centre, and one bad axis is enough.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {NAN, 0.0},
             {0.0, INFINITY},
             {3.3230697913918834e35, 0.0},
             {0.0, -3.3230697913918834e35},
             {std::numeric_limits<double>::max(), 0.0}}) {
        EXPECT_EQ(feedMapPoint(x, y), (MapPoint{500.0, 260.0})) << x << " " << y;
    }
    // 8.25e33 is still below the limit and keeps its far-off position.
    EXPECT_NE(feedMapPoint(3.3e35 / 40.0, 0.0), (MapPoint{500.0, 260.0}));

    // With a batch every anchor is the recorded drum's; class 7 records as 5.
    FeedCapture capture;
    capture.index = snares({"a"});
    auto batch = snareBatch({{"a", 50}});
    // Outside the six lanes on purpose, to show the raw lane and the class derived from it side by
    // side.
    batch->lane = 7;
    batch->referencePlaced = true;
    batch->reference = {1.0, 2.0};
    capture.batchScores = batch;
    capture.hasBatchScores = true;
    FeedResult r = computeFeed(capture, nullptr);
    for (int i = 0; i < 6; ++i) {
        // The recorded drum is one point shared by the six lanes, although the batch was made for
        // a single lane.
        EXPECT_TRUE(r.anchorShown[static_cast<std::size_t>(i)]);
        EXPECT_EQ(r.anchor[static_cast<std::size_t>(i)], feedMapPoint(1.0, 2.0));
    }
    LibraryViewModel m;
    (void)applyFeed(std::move(r), m);
    EXPECT_EQ(m.recordedClass, 5);
    // batchClass keeps the lane number as given, while recordedClass holds the mapped 5.
    EXPECT_EQ(m.batchClass, 7);

    // Without a valid recorded descriptor: nothing shown, the centre, no recorded class.
    batch->queryDescriptor.reset();
    // The capture shares the batch object, so the reset above reaches it without assigning it
    // again.
    r = computeFeed(capture, nullptr);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(r.anchorShown[static_cast<std::size_t>(i)]);
        EXPECT_EQ(r.anchor[static_cast<std::size_t>(i)], (MapPoint{500.0, 260.0}));
    }
    (void)applyFeed(std::move(r), m);
    // Applied to the model that held 5 before, which shows that an old class is cleared and not
    // just left unset.
    EXPECT_FALSE(m.recordedClass);
    // Without a batch each lane places its own descriptor; a broken one falls back.
    FeedCapture own;
    own.index = snares({"a"});
    physical::PhysicalDescriptor d{};
    // A descriptor of NaN values still counts as present: lane 2 shows its anchor, but at the
    // centre. Lane 1 has no descriptor and shows none.
    d.fill(NAN);
    own.lanes[2].descriptor = d;
    r = computeFeed(own, nullptr);
    EXPECT_TRUE(r.anchorShown[2]);
    EXPECT_FALSE(r.anchorShown[1]);
    EXPECT_EQ(r.anchor[2], (MapPoint{500.0, 260.0}));
}

TEST(LibraryFeed, BatchEntriesAreUsedOnlyWhenConsistent)
{
    FeedCapture capture;
    // One kit for each way an entry can fail, plus "absent", which the index lists but the batch
    // does not score.
    capture.index = snares({"good", "nan", "huge", "mismatch", "over100", "absent"});
    auto batch = snareBatch({{"good", 80}, {"nan", 70}, {"huge", 60}, {"mismatch", 50}, {"over100", 40}});
    batch->points[{"/lib/nan.zem", 1}].x = NAN;
    batch->points[{"/lib/huge.zem", 1}].x = 3.4e35;
    // 0.9 does not agree with the 50 percent stored beside it.
    batch->points[{"/lib/mismatch.zem", 1}].similarity = 0.9;
    // Here 1.2 and 120 agree with each other, so it is the range above 100 that rules the entry
    // out.
    batch->points[{"/lib/over100.zem", 1}] = {0.0, 0.0, 1.2, 120};
    capture.batchScores = batch;
    capture.hasBatchScores = true;
    capture.hasLaneSimilarity = true;
    auto similarity = std::make_shared<lib::Psr6>();
    similarity->entries.push_back({"/lib/good.zem", 1, 0.0, 33, -1});
    similarity->entries.push_back({"/lib/good.zem", 1, 0.0, -4, -1});  // negative: ignored
    // The lone entry for "huge" is negative, so its lane score stays at -1.
    similarity->entries.push_back({"/lib/huge.zem", 1, 0.0, -1, -1});
    capture.lanes[1].similarity = similarity;
    const FeedResult r = computeFeed(capture, nullptr);
    const auto& rows = r.laneRows[1];
    // Returns a copy, and on a missing name records a failure and an empty entry so that the
    // remaining checks still run.
    const auto find = [&rows](const std::string& name) {
        for (const auto& e : rows)
            if (e.name == name)
                return e;
        ADD_FAILURE() << name;
        return ZemEntry{};
    };
    const ZemEntry good = find("good");
    // The batch decides the match percent; the lane similarity of 33 goes to laneScore and does
    // not replace it.
    EXPECT_EQ(good.matchPercent, 80);
    EXPECT_DOUBLE_EQ(good.score, 0.8);
    EXPECT_EQ(good.laneScore, 33);
    EXPECT_EQ(find("huge").laneScore, -1);
    // Oversize but finite: the entry is used and the point falls back to the centre.
    EXPECT_EQ(find("huge").mapPos, (MapPoint{500.0, 260.0}));
    for (const char* bad : {"nan", "mismatch", "over100", "absent"})
        EXPECT_FALSE(find(bad).hasMapPos) << bad;
    // 80 is the best accepted percent, ahead of 60 for "huge".
    EXPECT_EQ(rowNames(rows).front(), "good");
}

TEST(LibraryFeed, SynchronousRebuildKeepsTheSelectionByNamePathAndId)
{
    std::vector<std::string> names = {"a", "b", "c"};
    LibrarySessionFeed feed;
    // Captures the list by reference, so assigning names changes the index that the next rebuild
    // reads.
    feed.hooks.indexSnapshot = [&names] { return snares(names); };
    std::vector<ZemEntry> community = {ZemEntry{}};
    community[0].name = "shared";
    community[0].communityId = "k1";
    LibraryViewModel m;
    int changed = 0, applied = 0;
    m.onChanged = [&changed] { ++changed; };
    feed.onApplied = [&applied](LibraryViewModel&) { ++applied; };
    feed.rebuild(m);
    EXPECT_EQ(changed, 1);  // one notification for the whole apply
    // With no builder set, the result is already applied when rebuild returns.
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(rowNames(m.rows[1]), (std::vector<std::string>{"a", "b", "c"}));
    m.selectedIndex = 1;
    names = {"c", "a0", "a", "b"};  // listed by name: b moves to 2
    feed.rebuild(m);
    EXPECT_EQ(m.visibleRowAt(m.selectedIndex)->name, "b");
    names = {"c", "a"};  // gone: the class's first row
    feed.rebuild(m);
    EXPECT_EQ(m.selectedIndex, 0);
    names.clear();
    feed.rebuild(m);
    // Index 0 is also the value for an empty class, so it does not prove that a row exists.
    EXPECT_EQ(m.selectedIndex, 0);
    EXPECT_TRUE(m.rows[1].empty());

    // Community rows: untouched without the hook, replaced (and marked) with it.
    m.communityRows[1] = community;
    feed.rebuild(m);
    EXPECT_EQ(m.communityRows[1].size(), 1u);
    // Lane 3 gets two rows and the other lanes an empty list, which must still replace what lane 1
    // held.
    feed.hooks.laneCommunityRows = [](int lane) {
        std::vector<ZemEntry> rows(lane == 3 ? 2 : 0);
        return rows;
    };
    feed.rebuild(m);
    EXPECT_TRUE(m.communityRows[1].empty());
    EXPECT_EQ(m.communityRows[3].size(), 2u);
    EXPECT_TRUE(m.communityRows[3][0].isCommunity);

    // No index hook: nothing happens.
    feed.hooks.indexSnapshot = nullptr;
    changed = 0;
    feed.rebuild(m);
    EXPECT_EQ(changed, 0);
}

TEST(LibraryFeed, OnlyTheNewestRebuildAppliesAndATornDownFeedTouchesNothing)
{
    Mailbox box;
    auto builder = std::make_shared<LibraryFeedBuilder>(box.hook());
    // Holds the worker while the rebuilds queue up.
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the worker and returns no completion, so nothing from this job should reach the
    // mailbox.
    builder->submit(1, [&]() -> std::function<void()> {
        started.set_value();
        released.wait();
        return nullptr;
    });
    // Without this wait the worker might take the first rebuild before the blocker, and the two
    // rebuilds would no longer be queued together.
    started.get_future().wait();

    std::string name = "first";
    LibraryViewModel m;
    int applied = 0;
    {
        LibrarySessionFeed feed;
        feed.builder = builder;
        feed.hooks.indexSnapshot = [&name] { return snares({name}); };
        feed.onApplied = [&applied](LibraryViewModel&) { ++applied; };
        feed.rebuild(m);
        name = "second";
        feed.rebuild(m);
        // Released only after both rebuilds are submitted, so the second can replace the first
        // before either is applied.
        release.set_value();
        ASSERT_TRUE(box.waitFor(1));
        box.runAll();
        EXPECT_EQ(applied, 1);
        EXPECT_EQ(rowNames(m.rows[1]), std::vector<std::string>{"second"});

        // A result on its way when the feed goes: dropped.
        name = "late";
        feed.rebuild(m);
        // The completion is posted but not yet run when the scope ends and destroys the feed.
        ASSERT_TRUE(box.waitFor(1));
    }
    // Runs the late completion with its feed gone; the model must still show "second".
    box.runAll();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(rowNames(m.rows[1]), std::vector<std::string>{"second"});

    // The model's view goes first with a completion queued: the completion leaves it alone.
    LibrarySessionFeed feed;
    feed.builder = builder;
    feed.hooks.indexSnapshot = [] { return snares({"x"}); };
    feed.onApplied = [&applied](LibraryViewModel&) { ++applied; };
    {
        // Held by pointer in its own scope so that the model dies before the feed, the reverse of
        // the case above.
        auto gone = std::make_unique<LibraryViewModel>();
        feed.rebuild(*gone);
        ASSERT_TRUE(box.waitFor(1));
    }
    box.runAll();
    // The count stays at 1: the callback is skipped as well, since it would receive a reference to
    // a destroyed model.
    EXPECT_EQ(applied, 1);
}

}  // namespace
}  // namespace kv6::ui::library::feed_tests
