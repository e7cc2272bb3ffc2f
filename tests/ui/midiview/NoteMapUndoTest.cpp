/*
 * Checks that edits to the note map, and changes of tempo, become history steps that undo and redo
 * correctly. An edit goes through apply, which writes it live at once; applies between begin and
 * commit join into one step, while a lone apply is a step of its own. Undo and redo touch only the
 * fields the step changed, and fields that belong to an input-mode family go to the parked records
 * when another family is active. The fixture holds the live state behind the callbacks and counts
 * the calls.
 */
#include "ui/midiview/NoteMapUndo.h"
#include "ui/midiview/TempoChange.h"

#include "ui/shell/UndoHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace kv6::ui::midiview {
namespace {

using midi::NoteMapState;

// Parked records of the other input-mode family: what was parked, by family and id.
struct FakeParked final : shell::ParkedRecords {
    int active = 0;
    std::map<std::pair<int, std::string>, float> parked;
    int activeIndex() override { return active; }
    int storeParked(int family, const std::string& id, float value) override
    {
        parked[{family, id}] = value;
        return 0;
    }
    bool storeParkedLaneValue(int, int, int, const std::string&) override { return false; }
    bool storeParkedLaneText(int, int, const std::string&) override { return false; }
};

// The processor side of the note map as the editor wires it.
struct NoteMapFixture : ::testing::Test {
    shell::UndoHost host;
    std::shared_ptr<FakeParked> parked = std::make_shared<FakeParked>();
    // Tests rely on the default values: lane 0 has note 36, lane 5 note 49, the first tom split is
    // 115 Hz and hatAuto is 1.
    NoteMapState live;
    bool fit = false;
    int writes = 0, refreshes = 0, notes = 0, committed = 0;
    NoteMapUndo undo;

    void SetUp() override
    {
        host.parked = parked;
        host.history.note = [this] { ++notes; };
        undo.host = &host;
        undo.readState = [this] { return live; };
        undo.writeState = [this](const NoteMapState& s) { live = s; ++writes; };
        undo.refresh = [this] { ++refreshes; };
        undo.readFit = [this] { return fit; };
        undo.writeFit = [this](bool on) { fit = on; };
        undo.onCommitted = [this](const NoteMapState&, const NoteMapState&) { ++committed; };
    }

    // Builds the edit from the current live state, so it differs from that state in this one field
    // only. Live itself changes when the result is applied.
    NoteMapState withKick(std::uint8_t note) const
    {
        NoteMapState s = live;
        s.map.laneNotes[0].note = note;
        return s;
    }
    // Walks back through the history and forward again by the same number of steps, so the history
    // ends where it was. Live values are rewritten on the way and the refresh counter rises, so
    // check counters before calling this.
    int countUndo()
    {
        int n = 0;
        while (host.history.canUndo()) {
            host.history.undo();
            ++n;
        }
        for (int i = 0; i < n; ++i)
            host.history.redo();
        return n;
    }
};

TEST_F(NoteMapFixture, ADragThatEndsWhereItStartedRecordsNothing)
{
    undo.begin();
    // The step is judged by comparing the snapshot from begin with the state at commit: 36, then
    // 40, then 36 again shows no difference.
    undo.apply(withKick(40));
    undo.apply(withKick(36));
    undo.commit();
    EXPECT_FALSE(host.history.canUndo());
    EXPECT_EQ(notes, 0);
    EXPECT_EQ(committed, 0);
    EXPECT_FALSE(undo.before.has_value());
}

TEST_F(NoteMapFixture, ThreeAppliesInOneEditMakeOneStepThatUndoesToTheStart)
{
    undo.begin();
    undo.apply(withKick(37));
    undo.apply(withKick(38));
    undo.apply(withKick(39));
    EXPECT_EQ(writes, 3);
    undo.commit();
    EXPECT_EQ(host.history.getUndoDescription(), "MIDI map");
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(committed, 1);
    const int writesBefore = writes;
    EXPECT_EQ(live.map.laneNotes[0].note, 39);  // the first perform only recorded
    EXPECT_EQ(writes, writesBefore);
    ASSERT_TRUE(host.history.undo());
    EXPECT_EQ(live.map.laneNotes[0].note, 36);
    EXPECT_FALSE(host.history.canUndo());
    EXPECT_EQ(refreshes, 1);
    ASSERT_TRUE(host.history.redo());  // redo applies `after`
    EXPECT_EQ(live.map.laneNotes[0].note, 39);
}

TEST_F(NoteMapFixture, SingleAppliesAreStepsOfTheirOwn)
{
    undo.apply(withKick(40));
    undo.apply(withKick(41));
    EXPECT_EQ(countUndo(), 2);
    ASSERT_TRUE(host.history.undo());
    EXPECT_EQ(live.map.laneNotes[0].note, 40);
}

TEST_F(NoteMapFixture, UndoLeavesALaterChangeOfAnotherFieldAlone)
{
    undo.apply(withKick(40));
    // The step changed only lane 0's note, so its undo puts back that field and not the whole
    // saved state; otherwise this channel would be lost.
    live.map.laneNotes[5].channel = 16;  // written later, outside any step
    ASSERT_TRUE(host.history.undo());
    EXPECT_EQ(live.map.laneNotes[0].note, 36);
    EXPECT_EQ(live.map.laneNotes[5].channel, 16);
}

TEST_F(NoteMapFixture, FitOnlyRecordsAnActionAndAFitAction)
{
    undo.setFit(true);
    EXPECT_TRUE(fit);
    EXPECT_EQ(host.history.getUndoDescription(), "MIDI map");
    EXPECT_EQ(notes, 2);  // both actions, one transaction
    // The helper also redoes the step, so fit is on again for the undo below.
    EXPECT_EQ(countUndo(), 1);
    ASSERT_TRUE(host.history.undo());
    EXPECT_FALSE(fit);
    ASSERT_TRUE(host.history.redo());
    EXPECT_TRUE(fit);
}

// Each split, the last tom and hat splits too, goes back with an undo and
// forth with a redo, the other splits untouched.
TEST_F(NoteMapFixture, UndoAndRedoCarryEverySplit)
{
    live.map.tomSplitsHz = {120.0f, 160.0f, 210.0f};
    live.map.hatSplits = {0.3f, 0.6f};
    const NoteMapState start = live;
    const struct {
        const char* name;
        int tom, hat;  // which split the step moves (-1 none)
        float to;
    } steps[] = {{"toms.split1", 0, -1, 130.0f}, {"toms.split3", 2, -1, 260.0f}, {"hat.split1", -1, 0, 0.4f}, {"hat.split2", -1, 1, 0.8f}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Steps from earlier rows stay in the history, but resetting live gives each row the same
        // start, and its undo takes back just its own step.
        live = start;
        NoteMapState moved = start;
        float* field = step.tom >= 0 ? &moved.map.tomSplitsHz[static_cast<std::size_t>(step.tom)]
                                     : &moved.map.hatSplits[static_cast<std::size_t>(step.hat)];
        *field = step.to;
        undo.apply(moved);
        ASSERT_TRUE(host.history.undo());
        EXPECT_EQ(live.map.tomSplitsHz, start.map.tomSplitsHz);
        EXPECT_EQ(live.map.hatSplits, start.map.hatSplits);
        ASSERT_TRUE(host.history.redo());
        EXPECT_EQ(live.map.tomSplitsHz, moved.map.tomSplitsHz);
        EXPECT_EQ(live.map.hatSplits, moved.map.hatSplits);
    }
}

TEST_F(NoteMapFixture, ANaNSplitCountsAsChanged)
{
    live.map.tomSplitsHz[0] = std::nanf("");
    undo.begin();
    undo.commit();  // NaN never equals itself: recorded
    EXPECT_TRUE(host.history.canUndo());
    host.history.clearUndoHistory();

    NoteMapState s = live;
    s.map.tomSplitsHz[0] = 130.0f;
    undo.apply(s);
    ASSERT_TRUE(host.history.undo());
    EXPECT_TRUE(std::isnan(live.map.tomSplitsHz[0]));
}

TEST_F(NoteMapFixture, AFamilySwitchParksTheFamilyFieldsAndRestoresTheOthersLive)
{
    parked->active = 1;  // kit family
    NoteMapState s = live;
    s.map.tomSplitsHz[0] = 120.0f;
    s.map.hatAuto = 0;
    s.map.laneNotes[5].note = 57;  // the crash lane
    undo.apply(s);
    parked->active = 0;  // switched to the other family
    // The step remembers family 1 while 0 is active. Undo sends that family's changed fields to
    // the parked records with their old values, 115 for the split and 1 for hatAuto, and leaves
    // the live ones alone.
    ASSERT_TRUE(host.history.undo());
    EXPECT_EQ(live.map.tomSplitsHz[0], 120.0f);  // the live split stays
    EXPECT_EQ(live.map.hatAuto, 0);
    EXPECT_EQ(live.map.laneNotes[5].note, 49);  // not family-scoped: restored live
    EXPECT_EQ((parked->parked[{1, "toms.split1"}]), 115.0f);
    EXPECT_EQ((parked->parked[{1, "hat.art.auto"}]), 1.0f);
    // Looked up with count because operator[] would insert the missing id and spoil the size
    // check.
    EXPECT_EQ(parked->parked.count({1, "toms.split2"}), 0u);  // unchanged fields are not parked
    EXPECT_EQ(parked->parked.size(), 2u);

    parked->active = 1;  // back in the step's family: redo applies live
    ASSERT_TRUE(host.history.redo());
    EXPECT_EQ(live.map.laneNotes[5].note, 57);
}

TEST_F(NoteMapFixture, AFitStepMadeInTheOtherFamilyIsParked)
{
    parked->active = 0;
    undo.setFit(true);
    parked->active = 1;
    // The old value, off, is parked as 0 under family 0, where the step was made, and the live fit
    // stays on.
    ASSERT_TRUE(host.history.undo());
    EXPECT_TRUE(fit);
    EXPECT_EQ((parked->parked[{0, "toms.art.fit"}]), 0.0f);
}

TEST_F(NoteMapFixture, AnEntryOnlyEditIsRecordedAndItsUndoRestoresTheEntries)
{
    NoteMapState s = live;
    // The map is unchanged, so the step depends on the entries being part of the comparison.
    s.entries = {1, 2, 3};
    undo.apply(s);
    EXPECT_TRUE(host.history.canUndo());
    ASSERT_TRUE(host.history.undo());
    EXPECT_TRUE(live.entries.empty());
    ASSERT_TRUE(host.history.redo());
    EXPECT_EQ(live.entries, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(NoteMapFixture, TheTailWordIsComparedButNeverWritten)
{
    NoteMapState s = live;
    s.tailWord = 7;
    undo.apply(s);
    // The differing 7 alone makes the edit a step, but undo puts nothing back into this word, so
    // the 9 written here survives.
    live.tailWord = 9;
    ASSERT_TRUE(host.history.undo());
    EXPECT_EQ(live.tailWord, 9);
}

TEST_F(NoteMapFixture, WithoutAHostTheEditStillLands)
{
    undo.host = nullptr;
    undo.apply(withKick(44));
    EXPECT_EQ(live.map.laneNotes[0].note, 44);
    EXPECT_EQ(committed, 1);
}

TEST_F(NoteMapFixture, CommitWhileIdleAndBeginWhileOpenDoNothing)
{
    undo.commit();
    undo.begin();
    live = withKick(50);
    // If this call took a new snapshot, it would hold 50, commit would see no change and the undo
    // would fail.
    undo.begin();  // keeps the first snapshot
    undo.commit();
    ASSERT_TRUE(host.history.undo());
    EXPECT_EQ(live.map.laneNotes[0].note, 36);
}

TEST(TempoChange, RecordingAppliesAndUndoRestoresThroughTheSetter)
{
    shell::UndoHost host;
    int notes = 0;
    host.history.note = [&] { ++notes; };
    std::vector<double> written;
    // Unlike the note map step, performing this one calls the setter. The history keeps the setter
    // for undo and redo, so what it captures must outlive those calls.
    performTempoChange(&host, 120.0, 121.0, [&](double bpm) { written.push_back(bpm); });
    EXPECT_EQ(written, (std::vector<double>{121.0}));
    EXPECT_EQ(host.history.getUndoDescription(), "Change tempo");
    EXPECT_EQ(notes, 1);
    ASSERT_TRUE(host.history.undo());
    ASSERT_TRUE(host.history.redo());
    EXPECT_EQ(written, (std::vector<double>{121.0, 120.0, 121.0}));

    performTempoChange(nullptr, 121.0, 90.0, [&](double bpm) { written.push_back(bpm); });
    EXPECT_EQ(written.back(), 90.0);
}

}  // namespace
}  // namespace kv6::ui::midiview
