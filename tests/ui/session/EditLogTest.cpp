// The edit log's bookkeeping: which edits survive a re-analysis, what a re-detect
// would drop, compaction, refinements, and the links edits keep to the timeline
// segments under them through an undo and a redo.
#include "SessionFixture.h"

#include "ui/session/EditLog.h"

#include <limits>

namespace kv6::test {
namespace {

map::HitEditEvent ev(std::int32_t id, std::uint8_t kind, std::uint8_t lane, std::int64_t frame)
{
    map::HitEditEvent e;
    e.sequence = id;
    e.kind = kind;
    e.lane = lane;
    e.frame = frame;
    e.originalFrame = frame;
    return e;
}

TEST(EditSurvival, MovesAndTheirPairsSurviveManualAddsAndExactRemovalsDoNot)
{
    const std::vector<map::HitEditEvent> log = {
        ev(1, 2, 0, 100),   ev(2, 3, 0, 200),    ev(3, 4, 0, 300),    ev(4, 5, 0, 400),
        ev(7, 0, 1, 5000),  ev(8, 1, 3, 5100),   // a move to another lane: near removal, then add
        ev(9, 1, 2, 6000),  // a manual add (its predecessor is an add)
        ev(10, 0, 2, 6000), // removes the manual add again
        ev(11, 6, 4, 7000), // an exact removal of a detected hit
        ev(12, 6, 3, 5100), // an exact removal of the pair's add
        ev(13, 0, 5, 8000), // a near removal of a detected hit
        ev(15, 0, 1, 9000), ev(16, 1, 1, 9000),  // near removal then add on the same lane: no pair
    };
    const std::vector<bool> expected = {true, true, true, true, true, true, false, false, false, true, true, true, false};
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(edit::survivesReanalysis(log, log[i]), expected[i]) << "event " << log[i].sequence;
    // An add with id 0 has no predecessor.
    EXPECT_FALSE(edit::survivesReanalysis({ev(0, 1, 0, 10)}, ev(0, 1, 0, 10)));
}

TEST(EditSurvival, RedetectLossCountsWhatARedetectDrops)
{
    const struct {
        std::vector<map::HitEditEvent> log;
        bool keep;
        edit::RedetectLoss loss;
    } cases[] = {
        {{ev(1, 1, 0, 100), ev(2, 0, 0, 100)}, false, {0, 0, 0, 0}},  // an add and its removal
        {{ev(1, 1, 0, 100), ev(2, 6, 0, 100)}, false, {0, 0, 0, 0}},
        {{ev(1, 6, 0, 100)}, false, {0, 1, 0, 0}},                    // an exact removal of a detected hit
        {{ev(1, 0, 0, 100)}, false, {0, 0, 1, 0}},                    // a near removal of one
        {{ev(1, 1, 0, 100)}, false, {1, 0, 0, 0}},
        {{ev(1, 2, 0, 100), ev(2, 5, 1, 10)}, false, {0, 0, 2, 0}},
        {{ev(1, 2, 0, 100), ev(7, 0, 1, 5), ev(8, 1, 3, 6)}, true, {0, 0, 0, 3}},
        {{ev(1, 1, 0, 100), ev(2, 0, 0, 100)}, true, {0, 0, 0, 0}},
        {{ev(1, 6, 0, 100), ev(2, 3, 0, 100)}, true, {0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        const edit::RedetectLoss got = edit::countRedetectLoss(c.log, c.keep);
        EXPECT_EQ(got.addedHits, c.loss.addedHits);
        EXPECT_EQ(got.removedHits, c.loss.removedHits);
        EXPECT_EQ(got.otherEdits, c.loss.otherEdits);
        EXPECT_EQ(got.keptEdits, c.loss.keptEdits);
    }
}

TEST(EditSurvival, CompactionKeepsTheSurvivorsMarkedAsCarriedOver)
{
    for (const bool audio : {true, false}) {
        map::MapStateRecord bank;
        bank.events = {ev(1, 2, 0, 100), ev(2, 3, 0, 200), ev(3, 4, 0, 300), ev(4, 5, 0, 400), ev(5, 0, 1, 5000),
                       ev(6, 1, 2, 5100), ev(7, 6, 2, 5100), ev(8, 6, 4, 7000), ev(9, 1, 5, 8000)};
        for (auto& e : bank.events)
            e.resolvedFrame = e.frame;
        bank.events[6].flags = 0x02;  // an exact removal that undoes an add keeps its flags
        EXPECT_EQ(edit::compactEvents(bank, audio), 7u);
        const std::uint8_t moved = audio ? 0x21 : 0x20;
        const struct {
            std::int32_t id;
            std::uint8_t unresolved, flags;
        } want[] = {{1, 1, moved}, {2, 1, moved}, {3, 1, moved}, {4, 1, moved}, {5, 0, 0x20}, {6, 0, 0x00}, {7, 0, 0x02}};
        ASSERT_EQ(bank.events.size(), std::size(want));
        for (std::size_t i = 0; i < std::size(want); ++i) {
            EXPECT_EQ(bank.events[i].sequence, want[i].id);
            EXPECT_EQ(bank.events[i].resolvedFrame, -1);
            EXPECT_EQ(bank.events[i].unresolved, want[i].unresolved) << want[i].id;
            EXPECT_EQ(bank.events[i].flags, want[i].flags) << want[i].id;
        }
    }
    const map::MapStateRecord scratch = edit::scratchRecord({ev(1, 2, 0, 100)});
    EXPECT_EQ(scratch.rate, 44100);
    EXPECT_EQ(scratch.decimation, 1);
    EXPECT_EQ(scratch.revision, 0);
    EXPECT_EQ(scratch.length, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(scratch.lanePresent, (std::array<std::uint8_t, 6>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(scratch.events.size(), 1u);
    EXPECT_TRUE(scratch.lanes[0].hits.empty());
}

TEST(EditSurvival, RefinementsAreWrittenOnlyForDistancesInsideTheWindow)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        int lane;
        std::int64_t t, p;
        std::int32_t entry;  // -1: nothing written
    } cases[] = {
        {0, 10000, 10000, 2303},
        {0, 10000, 10000 - 2 * 2303, 0},
        {0, 10000, 10000 - 2 * 2304, -1},  // a whole window or more away
        {0, 10000, 9999, -1},              // not a multiple of the decimation
        {0, 10000, 10001, -1},             // the refined position after the frame
        {0, 10000, -2, -1},
        {6, 10000, 10000, -1},
        {5, 10000, 9998, 2302},
        {0, kMax, kMax - 2, -1},
    };
    for (const auto& c : cases) {
        map::MapStateRecord bank;
        bank.decimation = 2;
        edit::setRefinement(bank, c.lane, c.t, c.p);
        const auto& onsets = bank.lanes[static_cast<std::size_t>(std::min(c.lane, 5))].onsets;
        if (c.entry < 0) {
            EXPECT_TRUE(onsets.empty()) << c.t << " " << c.p;
        } else {
            ASSERT_EQ(onsets.count(c.t), 1u);
            EXPECT_EQ(onsets.at(c.t), c.entry);
        }
    }
}

using EditLinks = SessionFixture;

TEST_F(EditLinks, ARedoneEditFollowsItsMovedSegment)
{
    session.editState.linkSegments = {{0, 100000, 5, 77, 0.0, 1.0}};
    hit(0, 0, 30000, 0.5f, 2000);
    const std::uint32_t add = b().addHit(0, 60000, 0, 0.5f);
    const std::uint32_t move = b().moveHit(0, 30000, 50);
    ASSERT_EQ(events(0).size(), 2u);
    EXPECT_EQ(events(0)[0].linkId, 5);
    EXPECT_EQ(events(0)[0].linkPos, 60000.0);
    EXPECT_EQ(events(0)[0].linkKey, 77);
    // Undo both; the segment moves 10,000 frames later on the timeline; redo both.
    EXPECT_TRUE(b().removeEdit(move));
    EXPECT_TRUE(b().removeEdit(add));
    EXPECT_EQ(session.editState.removedLinks.size(), 2u);
    EXPECT_EQ(session.editState.removedLinks.front().refinedFrame, 30000 - 303);
    session.editState.linkSegments = {{10000, 110000, 5, 77, -10000.0, 1.0}};
    b().addHit(0, 60000, 0, 0.5f);
    const map::HitEditEvent redoneAdd = events(0).back();
    EXPECT_EQ(redoneAdd.frame, 70000);
    EXPECT_EQ(redoneAdd.linkId, 5);
    EXPECT_EQ(redoneAdd.flags & 0x40, 0);
    b().moveHit(0, 30000, 50);
    const map::HitEditEvent redoneMove = events(0).back();
    EXPECT_EQ(redoneMove.frame, 40000);
    EXPECT_EQ(redoneMove.unresolved, 1);
    EXPECT_EQ(redoneMove.flags, 0x21);
    // The hit's refinement moved by as much as its segment.
    EXPECT_EQ(session.mapStates[0].lanes[0].onsets.at(40000), 2000);
    EXPECT_TRUE(session.editState.removedLinks.empty());
}

TEST_F(EditLinks, ASegmentThatNoLongerHoldsTheSourceLosesTheLink)
{
    session.editState.linkSegments = {{0, 100000, 5, 77, 0.0, 1.0}};
    hit(0, 1, 20000);
    const std::uint32_t id = b().setHitVelocity(1, 20000, 0.3f);
    ASSERT_EQ(events(0).back().linkId, 5);
    EXPECT_TRUE(b().removeEdit(id));
    session.editState.linkSegments = {{50000, 100000, 5, 77, 0.0, 1.0}};
    b().setHitVelocity(1, 20000, 0.3f);
    const map::HitEditEvent& e = events(0).back();
    EXPECT_EQ(e.flags & 0x40, 0x40);
    EXPECT_EQ(e.unresolved, 1);
    EXPECT_EQ(e.resolvedFrame, -1);
    // An edit outside every segment is marked as having none under it.
    session.editState.linkSegments = {{50000, 100000, 5, 77, 0.0, 1.0}};
    b().addHit(2, 10, 0, 0.3f);
    EXPECT_EQ(events(0).back().linkKey, -1);
    EXPECT_EQ(events(0).back().linkId, 0);
}

TEST_F(EditLinks, TheMemoryKeeps256LinksAndForgetsTheOldest)
{
    session.editState.linkSegments = {{0, 10000000, 3, 9, 0.0, 1.0}};
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 257; ++i)
        ids.push_back(b().addHit(0, 1000 + 100 * i, 0, 0.5f));
    for (const std::uint32_t id : ids)
        EXPECT_TRUE(b().removeEdit(id));
    const auto& memory = session.editState.removedLinks;
    ASSERT_EQ(memory.size(), 256u);
    EXPECT_EQ(memory.front().frame, 1100);
    EXPECT_EQ(memory.back().frame, 1000 + 100 * 256);
    // Remembered through removeEdits as well, each id once.
    b().addHit(4, 500, 0, 0.5f);
    const std::uint32_t twice[] = {ids.back() + 1, ids.back() + 1};
    b().removeEdits(twice, 2);
    EXPECT_EQ(memory.back().lane, 4);
    EXPECT_EQ(memory.size(), 256u);
}

TEST_F(EditLinks, TheKitLogIsRebuiltFromItsSurvivorsWithTheirRefinements)
{
    hit(1, 2, 5000, 0.5f, 1500);
    session.mapStates[1].lanes[2].onsets[5000] = 1500;
    event(1, 2, 2, 5000, 1);  // a move: survives
    event(1, 1, 2, 9000, 2);  // a manual add: does not
    frames(1, 2, 40);
    EXPECT_EQ(edit::rebuildKitEvents(session), 1u);
    ASSERT_EQ(events(1).size(), 1u);
    EXPECT_EQ(events(1)[0].flags, 0x20);
    EXPECT_TRUE(session.mapStates[1].lanes[2].hits.empty());
    EXPECT_TRUE(session.featureSets[1].features[2].empty());
    EXPECT_EQ(session.mapStates[1].lanes[2].onsets.at(5000), 1500);
    // Without edit keeping the log stays and only the analysis starts again.
    session.editState.keepEdits = 0;
    hit(1, 2, 6000);
    EXPECT_EQ(edit::rebuildKitEvents(session), 0u);
    EXPECT_EQ(events(1).size(), 1u);
    EXPECT_TRUE(session.mapStates[1].lanes[2].hits.empty());
}

}  // namespace
}  // namespace kv6::test
