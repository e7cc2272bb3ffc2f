// A bound, prepared instance compares its document's region signatures
// between calls: edits that change the audio without moving anything drop
// the analysis there and only there; the idle lane map runs wait for renders
// ahead of playback.
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/ara/AraDocumentPass.h"
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraTimeline.h"

#include "analysis/map/passes/AnalysisRuns.h"
#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/MapSession.h"
#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "processor/block/BlockEntry.h"
#include "support/FakeAraDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kv6::test::eventLines;
using kv6::test::eventValues;
using kv6::test::FakeAraDocument;
namespace ara = kv6::ara;
namespace araside = kv6::araside;
namespace map = kv6::map;

namespace {

// Runs signature comparisons on a processor bound to a fake host document and checks what they do
// to the session's maps, pending work and engines. SetUp places two overlapping regions of one
// take and prepares the processor; the tests then call the document pass directly. The usual order
// is one call to araUpdateRegionSignatures to store a baseline, an edit of the document, and a
// second call whose effects are read from the log, the maps or the rebuild count. The baseline
// matters: a first comparison has nothing to compare with and reports no change.
class AraRegionSignatures : public kv6::test::ProcessorFixture {
protected:
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    ara::AraRenderer editor;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> p;
    FakeAraDocument::Source* take = nullptr;
    ara::AraPlaybackRegion6* firstRegion = nullptr;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        take = &doc.addClickSource("take", 48000.0, 1, 96000, {1000, 30000});
        auto& track = doc.addTrack("drums");
        // [24000, 72000) and [48000, 96000) of the timeline.
        firstRegion = &doc.addRegion(*take, &track, 0.5, 1.0);
        doc.addRegion(*take, &track, 1.0, 1.0);
        editor.sequences = {&track};
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->bindToARA(&controller, nullptr, &editor, false);
        p->prepareToPlay(48000.0, 256);
    }
    // The processor goes while the controller, document and editor renderer it was bound to still
    // exist.
    void TearDown() override { p.reset(); }

    araside::AraDocumentPass& pass() { return *Access::araSide(*p).documentPass; }
    map::MapSession& session() { return Access::services(*p).trackMap; }
    // Splits each logged change event into its values. The tests rely on positions 3 and 4 holding
    // the start and end of the changed range. Events pile up in the log, so a test that counts
    // them empties it with testhooks::reset() first.
    static std::vector<std::vector<std::string>> changes()
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : eventLines(araside::event::signatureRangesChanged))
            out.push_back(eventValues(line));
        return out;
    }
    // Settled analysis on lane 0 over [0, 192000): hits and a user's event.
    void analysed(const std::vector<std::int64_t>& frames)
    {
        // Fills lane 0 of map state 0 only. The span set is reset and old hits are cleared, so
        // nothing from an earlier comparison stays in that lane.
        map::MapSession& s = session();
        map::resetSpanSet(s.spanSets[0], 192000);
        map::retagRange(s.spanSets[0], 0, 0, 192000, map::SpanTag::Unanalysed, map::SpanTag::Settled, 1);
        s.mapStates[0].lanes[0].hits.clear();
        for (const std::int64_t f : frames) {
            map::MapHit h;
            h.frame = f;
            h.level = 0.5f;
            s.mapStates[0].lanes[0].hits.push_back(h);
        }
    }
};

TEST_F(AraRegionSignatures, OnlyTheRangesWhoseAudioChangedLoseTheirAnalysis)
{
    ASSERT_NE(session().prepared, 0);
    kv6::diag::testhooks::reset();
    pass().araUpdateRegionSignatures(false);
    EXPECT_TRUE(changes().empty()) << "the first comparison only stores";
    EXPECT_TRUE(pass().signaturesValid);
    // The two regions overlap in [48000, 72000), so their covered ranges merge into one, [24000,
    // 96000).
    ASSERT_EQ(pass().signatureRanges.size(), 1u);
    EXPECT_EQ(pass().signatureRanges[0].start, 24000);
    EXPECT_EQ(pass().signatureRanges[0].end, 96000);

    pass().araUpdateRegionSignatures(false);
    EXPECT_TRUE(changes().empty()) << "nothing changed";

    // A second, identical region on top of region 1 changes its range alone.
    analysed({30000, 60000, 90000, 100000});
    const std::size_t edits = session().mapStates[0].events.size();
    // The first window straddles both edges of the range about to change, so it must be cut into a
    // part before 48000 and a part from 96000 on. The second lies clear of the range and must
    // survive whole.
    session().spanSets[0].pending[0] = {{40000, 100000}, {120000, 130000}};
    doc.addRegion(*take, doc.tracks[0].get(), 1.0, 1.0);
    pass().araUpdateRegionSignatures(false);
    const auto c = changes();
    ASSERT_EQ(c.size(), 1u);
    // The first value is compared with itself, so it is left unchecked; the others are fixed.
    EXPECT_EQ(c[0], (std::vector<std::string>{c[0][0], "1", "48000", "48000", "96000"}));
    std::vector<std::int64_t> left;
    for (const map::MapHit& h : session().mapStates[0].lanes[0].hits)
        left.push_back(h.frame);
    // 60000 and 90000 lie inside [48000, 96000) and go; 30000 and 100000 lie outside and stay.
    EXPECT_EQ(left, (std::vector<std::int64_t>{30000, 100000}));
    EXPECT_EQ(map::spansWithTag(session().spanSets[0], 0, map::SpanTag::Unanalysed),
              (map::SpanList{{48000, 96000}}));
    EXPECT_EQ(map::spansWithTag(session().spanSets[0], 0, map::SpanTag::Settled),
              (map::SpanList{{0, 48000}, {96000, 192000}}));
    EXPECT_EQ(session().spanSets[0].pending[0], (map::SpanList{{40000, 48000}, {96000, 100000}, {120000, 130000}}))
        << "windows analysed there wait for no commit";
    EXPECT_EQ(session().mapStates[0].events.size(), edits);

    // Removing the top one again changes the same range back.
    kv6::diag::testhooks::reset();
    // The region is listed both under its track and under the take's modification, so both entries
    // have to go to undo the addition.
    auto& regions = doc.tracks[0]->regions;
    regions.pop_back();
    take->modification->playbackRegions.pop_back();
    pass().araUpdateRegionSignatures(false);
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0][3], "48000");
    EXPECT_EQ(changes()[0][4], "96000");
}

// The document's analysis is committed to map state 0 and, outside Kit mode,
// the engines play it from there: a changed range must take its hits from
// that map. Map state 1, the map the hit editor edits, keeps its hits and its
// edits; only their render marks are cleared.
TEST_F(AraRegionSignatures, AChangeDropsTheDocumentsHitsAndKeepsTheEditedMap)
{
    // Stores the baseline of the two original regions. Without it the call after the edit would be
    // a first comparison and would drop nothing.
    pass().araUpdateRegionSignatures(false);
    analysed({30000, 60000, 90000, 100000});
    // Compares addresses: the live set is the same object as map state 0, so the hits read through
    // it below are the ones the comparison edited.
    ASSERT_EQ(&session().liveSet, &session().mapStates[0]) << "the map the engine rebuild plays outside Kit mode";
    map::MapHit edited;
    // Placed inside the range that is about to change, so that its survival shows that map state 1
    // is spared, not that the hit was out of reach.
    edited.frame = 60000;
    edited.level = 0.5f;
    session().mapStates[1].lanes[0].hits = {edited};
    map::HitEditEvent edit;
    edit.kind = 3;
    edit.lane = 0;
    edit.frame = 60000;
    edit.needsRender = 1;
    session().mapStates[1].events = {edit};

    doc.addRegion(*take, doc.tracks[0].get(), 1.0, 1.0);  // changes [48000, 96000)
    pass().araUpdateRegionSignatures(false);

    std::vector<std::int64_t> played;
    for (const map::MapHit& h : session().liveSet.lanes[0].hits)
        played.push_back(h.frame);
    EXPECT_EQ(played, (std::vector<std::int64_t>{30000, 100000}));
    ASSERT_EQ(session().mapStates[1].lanes[0].hits.size(), 1u);
    EXPECT_EQ(session().mapStates[1].lanes[0].hits[0].frame, 60000);
    ASSERT_EQ(session().mapStates[1].events.size(), 1u);
    EXPECT_EQ(session().mapStates[1].events[0].needsRender, 0);
}

// Passing true means the host is still building the document. A change then counts only where it
// meets the ranges covered before the call, and the covered ranges grow afterwards. Here [144000,
// 192000) is new at the second call and ignored, but covered at the third, where an edit drops the
// hit at 150000.
TEST_F(AraRegionSignatures, WhileSettlingOnlyCoveredRangesCount)
{
    pass().araUpdateRegionSignatures(true);
    EXPECT_FALSE(pass().documentSettled);
    kv6::diag::testhooks::reset();
    analysed({150000});
    // A region the host is still adding, outside anything stored so far.
    ara::AraPlaybackRegion6& late = doc.addRegion(*take, doc.tracks[0].get(), 3.0, 1.0);
    pass().araUpdateRegionSignatures(true);
    EXPECT_TRUE(changes().empty());
    ASSERT_EQ(session().mapStates[0].lanes[0].hits.size(), 1u) << "nothing invalidated";
    ASSERT_EQ(pass().signatureRanges.size(), 2u) << "but its range is covered from now on";
    EXPECT_EQ(pass().signatureRanges[1].start, 144000);

    // Inside a covered range an edit counts even while settling.
    late.startInModificationTime = 0.25;
    pass().araUpdateRegionSignatures(true);
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0][3], "144000");
    EXPECT_TRUE(session().mapStates[0].lanes[0].hits.empty());
}

// Dropped ranges wait for the live analysis only while it holds back: a
// render ahead of playback now, or one at the latest preparation.
TEST_F(AraRegionSignatures, DroppedRangesQueueForTheLiveAnalysisWhileItIsHeld)
{
    // The atomic is read at two moments: prepareToPlay latches it into liveHeld, while a
    // comparison looks at its current value. Either one is enough to queue ranges.
    auto& hold = Access::blockState(*p).warmUp.aheadHold;
    EXPECT_FALSE(pass().liveHeld);
    hold.store(1);
    p->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(pass().liveHeld) << "held at preparation";
    hold.store(0);
    p->prepareToPlay(48000.0, 256);
    EXPECT_FALSE(pass().liveHeld);

    using R = std::vector<ara::SampleRange>;
    const struct {
        const char* name;
        // Only bit 0 counts as a render ahead: the first row passes 0b10, which is not zero, and
        // still queues nothing.
        std::uint8_t hold;
        bool liveHeld;
        // The queue before the call, the ranges handed in, and the queue expected after. The
        // result is sorted, and ranges that touch are joined as well as those that overlap: [0,
        // 10) with [10, 20) gives [0, 20), and [5, 8) vanishes inside it.
        R before, ranges, after;
    } rows[] = {
        {"neither held", 0b10, false, {}, {{0, 10}}, {}},
        {"a render ahead holds", 0b01, false, {{50, 60}}, {{0, 10}, {20, 30}}, {{0, 10}, {20, 30}, {50, 60}}},
        {"held at preparation", 0, true, {{0, 10}}, {{10, 20}, {5, 8}}, {{0, 20}}},
        {"overlapping ones merge", 1, true, {{0, 10}, {30, 40}}, {{8, 32}}, {{0, 40}}},
        {"nothing to queue", 1, true, {{0, 10}}, {}, {{0, 10}}},
        {"empty ranges drop", 1, false, {}, {{5, 5}, {9, 3}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pass().liveHeld = row.liveHeld;
        pass().pendingRanges = row.before;
        pass().queueRangesForAnalysis(row.hold, row.ranges);
        EXPECT_EQ(pass().pendingRanges, row.after);
    }

    // Through a comparison: the stacked region's range is queued while held.
    pass().liveHeld = false;
    pass().pendingRanges.clear();
    // Stores the baseline while nothing is held, so the queue is still empty when the stacked
    // region arrives. With liveHeld false, the hold set next is the only reason its range gets
    // queued.
    pass().araUpdateRegionSignatures(false);
    hold.store(1);
    doc.addRegion(*take, doc.tracks[0].get(), 1.0, 1.0);
    pass().araUpdateRegionSignatures(false);
    hold.store(0);
    EXPECT_EQ(pass().pendingRanges, (R{{48000, 96000}}));
}

// The engines follow a comparison: always after dropped analysis (unless the
// flag is 0), after replayed edits only at flag 1, never when nothing changed.
TEST_F(AraRegionSignatures, TheEnginesAreRebuiltAfterEditsAsTheFlagSays)
{
    const struct {
        const char* name;
        std::uint8_t flag;
        // first discards the stored signatures before the measured call, mark gives the edit in
        // map state 1 a pending render, and change stacks a region so that analysis is dropped.
        // Flag 2 separates the two causes: it rebuilds for dropped analysis but not for the mark
        // alone.
        bool first, mark, change;
        bool rebuilt;
    } rows[] = {
        {"first comparison, nothing marked", 1, true, false, false, false},
        {"first comparison, an edit to render", 1, true, true, false, true},
        {"first comparison, flag 2", 2, true, true, false, false},
        {"no change, nothing marked", 1, false, false, false, false},
        {"no change, an edit to render", 1, false, true, false, true},
        {"no change, an edit, flag 0", 0, false, true, false, false},
        {"no change, an edit, flag 2", 2, false, true, false, false},
        {"a change", 1, false, false, true, true},
        {"a change, flag 2", 2, false, false, true, true},
        {"a change, flag 0", 0, false, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Forces a fresh baseline for each row. The row before may have taken a region away again,
        // and that removal would otherwise count as a change in this one.
        pass().signaturesValid = false;
        pass().araUpdateRegionSignatures(false);
        if (row.first)
            pass().signaturesValid = false;
        if (row.change)
            doc.addRegion(*take, doc.tracks[0].get(), 1.0, 1.0);
        map::HitEditEvent edit;
        edit.kind = 3;
        edit.lane = 0;
        edit.frame = 30000;
        edit.needsRender = row.mark ? 1 : 0;
        session().mapStates[1].events = {edit};
        pass().rebuildAfterEdit = row.flag;
        // Read after the baseline call, so a rebuild made there is not counted.
        const std::uint64_t before = session().rebuildCount;
        pass().araUpdateRegionSignatures(false);
        EXPECT_EQ(session().rebuildCount != before, row.rebuilt);
        EXPECT_EQ(session().mapStates[1].events[0].needsRender, 0) << "the marks are cleared either way";
        if (row.change) {
            // Brings the document back to its two original regions, so stacked copies do not build
            // up from row to row.
            doc.tracks[0]->regions.pop_back();
            take->modification->playbackRegions.pop_back();
        }
    }
}

// A remap that moves the live map's edits rebuilds the engines at flag 1 only.
TEST_F(AraRegionSignatures, ARemapThatMovesEditsRebuildsAtFlagOne)
{
    // Takes a new snapshot of the document at 48 kHz and hands it to the pass, so it sees whatever
    // start time the region has at that moment.
    const auto remap = [this] {
        std::vector<ara::AraRegionRecord> records;
        std::vector<const ara::AraAudioSource6*> sources;
        std::vector<const ara::AraPlaybackRegion6*> regions;
        ara::araCollectSources(&controller, Access::araSide(*p).scope(), 48000.0, records, sources, &regions);
        pass().araRemapToLayout(records, regions, false);
    };
    for (const std::uint8_t flag : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(flag));
        ara::AraPlaybackRegion6& first = *firstRegion;
        // The previous round left the region at 0.25 s. Putting it back and clearing the layout
        // means the first remap has no older placement to move the edit from.
        first.startInPlaybackTime = 0.5;
        pass().layout.clear();
        map::HitEditEvent edit;
        edit.kind = 2;
        edit.lane = 0;
        edit.frame = 30000;
        session().mapStates[1].events = {edit};
        remap();  // gives the event its region
        pass().rebuildAfterEdit = flag;
        const std::uint64_t before = session().rebuildCount;
        // The region's start goes from frame 24000 to 12000. The edit at 30000 sits 6000 frames
        // into it, so it lands at 12000 + 6000 = 18000 under each flag; only the rebuild depends
        // on the flag.
        first.startInPlaybackTime = 0.25;
        remap();
        ASSERT_EQ(session().mapStates[1].events[0].frame, 18000) << "moved with its audio";
        EXPECT_EQ(session().rebuildCount != before, flag == 1);
    }
}

TEST_F(AraRegionSignatures, IdleLaneMapsWaitForRendersAheadOfPlayback)
{
    map::MapSession& s = session();
    // With the job slots empty, a job found later must have been started by one of the calls
    // below.
    for (auto& job : s.currentJob)
        job.reset();
    // Set once and not again: the span has to outlast the three refused calls for the last one to
    // find work. Each gate is opened before the next is closed, so each refusal has a single
    // cause.
    s.pendingSpans[0] = {{0, 48000}};
    auto& hold = Access::blockState(*p).warmUp.aheadHold;
    hold.store(1);
    Access::araSide(*p).runIdleLaneMaps();
    EXPECT_EQ(s.currentJob[0], nullptr) << "held by a render ahead";
    hold.store(0);
    s.holdRuns = 1;
    Access::araSide(*p).runIdleLaneMaps();
    EXPECT_EQ(s.currentJob[0], nullptr) << "runs held";
    s.holdRuns = 0;
    s.laneActive[0] = 0;
    Access::araSide(*p).runIdleLaneMaps();
    EXPECT_EQ(s.currentJob[0], nullptr) << "lane off";
    s.laneActive[0] = 1;
    Access::araSide(*p).runIdleLaneMaps();
    EXPECT_NE(s.currentJob[0], nullptr) << "idle: the lane's pending span runs";
    EXPECT_EQ(s.currentJob[1], nullptr) << "a lane without pending work does not";
}

}  // namespace
