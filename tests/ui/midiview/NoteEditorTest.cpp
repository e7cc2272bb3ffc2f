// The piano roll's note editor on a real map session: each multi-note action is one
// undo step named for its count, the selection after it, free key times for copies,
// pastes and moves, the clipboard, refused runs, and bad keys, lanes and times.
#include "RollFixture.h"

#include "ui/midiview/logic/NoteEditor.h"

#include <limits>

namespace kv6::test {
namespace {

using edit::HitKey;
namespace logic = ui::midiview::logic;

// The helpers read results back through the editor's own collectNotes. A test that changes hits
// directly on the backend calls model.hitMapChanged() afterwards, before it uses the editor.
class NoteEditorTest : public RollFixture {
protected:
    logic::NoteEditor editor{model};

    std::vector<ui::midiview::Note> lane(std::uint32_t l)
    {
        const std::uint32_t one[] = {l};
        return editor.collectNotes(one);
    }
    // Finds a note by its key, which for a moved detected hit is still the original frame and not
    // its current time. The pointer leads into a static vector that the next call refills, so use
    // it before calling again and don't hold two at once. Null means the lane has no note with
    // that key.
    const ui::midiview::Note* note(std::uint32_t l, std::int64_t key)
    {
        static std::vector<ui::midiview::Note> kept;
        kept = lane(l);
        for (const auto& n : kept)
            if (n.key.frame == key)
                return &n;
        return nullptr;
    }
    std::vector<std::int64_t> keyTimes(std::uint32_t l)
    {
        std::vector<std::int64_t> t;
        for (const auto& n : lane(l))
            t.push_back(n.key.frame);
        std::sort(t.begin(), t.end());
        return t;
    }
    void addNotes(int l, std::initializer_list<std::int64_t> times, float velocity = 0.5f)
    {
        backend->beginBatch();
        for (const auto t : times)
            backend->addHit(static_cast<std::uint8_t>(l), t, 0, velocity);
        backend->endBatch();
        model.hitMapChanged();
    }
    std::size_t steps() { return static_cast<std::size_t>(history.getUndoDescriptions().size()); }
};

TEST_F(NoteEditorTest, MovesAndMutesAreOneStepNamedForTheirCount)
{
    hits(0, {10000, 20000, 30000});
    struct Case {
        const char* label;
        std::vector<HitKey> selection;
        std::int64_t delta;
        const char* name;
    };
    const Case cases[] = {
        {"one", {{0, 10000}}, 500, "Move note"},
        {"three", {{0, 10000}, {0, 20000}, {0, 30000}}, -250, "Move 3 notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = logWithoutIds();
        editor.selection = c.selection;
        editor.shiftSelection(c.delta, false);
        EXPECT_EQ(lastUndoName(), c.name);
        EXPECT_EQ(editor.selection, c.selection);  // moved detected hits keep their keys
        // The key stays while the time moves: with a delta of 500 the note keyed 10000 reports
        // time 10500 and is still looked up under 10000.
        for (const auto& k : c.selection)
            EXPECT_EQ(note(0, k.frame)->time, k.frame + c.delta);
        ASSERT_TRUE(undo());
        EXPECT_EQ(logWithoutIds(), before);
    }

    // One detected, one added and one muted note: "Mute 3 notes"; the added note is
    // gone from the selection; one undo brings all three back.
    addNotes(0, {40000});
    // Removing a detected hit leaves it in the lane as a muted note. The mixed selection below
    // therefore starts with 30000 muted, and the action flips it back on while 10000 goes the
    // other way.
    backend->removeHit(0, 30000);
    model.hitMapChanged();
    const auto beforeRows = logWithoutIds();
    editor.selection = {{0, 10000}, {0, 40000}, {0, 30000}};
    editor.muteNotes(editor.selection);
    EXPECT_EQ(lastUndoName(), "Mute 3 notes");
    EXPECT_TRUE(note(0, 10000)->muted);
    EXPECT_EQ(note(0, 40000), nullptr);
    EXPECT_FALSE(note(0, 30000)->muted);
    EXPECT_EQ(editor.selection, (std::vector<HitKey>{{0, 10000}, {0, 30000}}));
    ASSERT_TRUE(undo());
    EXPECT_EQ(logWithoutIds(), beforeRows);
    EXPECT_FALSE(note(0, 10000)->muted);
    ASSERT_NE(note(0, 40000), nullptr);
    EXPECT_TRUE(note(0, 30000)->muted);
}

TEST_F(NoteEditorTest, FreeTimesSkipTakenKeysAndGiveUpAfter4096Probes)
{
    std::vector<std::int64_t> times;
    backend->beginBatch();
    for (std::int64_t t = 1000; t < 1000 + 4096; ++t)
        backend->addHit(2, t, 0, 0.5f);
    backend->endBatch();
    model.hitMapChanged();
    // Keys 1000 to 5095 are taken, so the search that starts at 1000 ends on 5096.
    EXPECT_EQ(editor.findFreeTime(2, 1000, {}).frame, 1000 + 4096);
    EXPECT_EQ(editor.findFreeTime(2, 1000, {}, HitKey{2, 1000}).frame, 1000);  // a note may land on its own key
    // Keys already given out in the same run count as taken although the hit map doesn't hold
    // them: 900 and 901 are skipped and 902 is returned.
    const HitKey placed[] = {{2, 900}, {2, 901}};
    EXPECT_EQ(editor.findFreeTime(2, 900, placed).frame, 902);
    EXPECT_EQ(editor.findFreeTime(2, -50, {}).frame, 0);
    EXPECT_EQ(editor.findFreeTime(3, 1000, {}).frame, 1000);  // another lane is free
}

TEST_F(NoteEditorTest, TwoAddedNotesMovedOntoEachOthersKeysTakeTheNextFreeSample)
{
    // The first note's target is the second's current key, which the batch has not
    // freed yet: it lands one sample later.
    addNotes(1, {100, 200});
    editor.selection = {{1, 100}, {1, 200}};
    editor.shiftSelection(100, false);
    EXPECT_EQ(lastUndoName(), "Move 2 notes");
    // An added note's key follows its move, unlike a detected one's. 200 + 100 becomes key 300,
    // and the selection has to be rewritten to the new keys to go on naming these notes.
    EXPECT_EQ(keyTimes(1), (std::vector<std::int64_t>{201, 300}));
    EXPECT_EQ(editor.selection, (std::vector<HitKey>{{1, 201}, {1, 300}}));
    ASSERT_TRUE(undo());
    EXPECT_EQ(keyTimes(1), (std::vector<std::int64_t>{100, 200}));
}

TEST_F(NoteEditorTest, PasteAvoidsTakenTimesAndAMutedOnlyCopyIsEmpty)
{
    hits(1, {5000, 9000, 9010});
    addNotes(1, {7000});
    editor.selection = {{1, 9000}, {1, 9010}};
    editor.copySelection();
    ASSERT_EQ(editor.clipboard.size(), 2u);
    // The offset is counted from the note at 9000. Each target is worked out from the paste time,
    // so the second note lands on 5010 even though the first is pushed to 5001.
    EXPECT_EQ(editor.clipboard[1].offset, 10);
    editor.paste(5000);  // 5000 holds a hit: the first goes one sample on
    EXPECT_EQ(lastUndoName(), "Paste 2 notes");
    EXPECT_EQ(editor.selection, (std::vector<HitKey>{{1, 5001}, {1, 5010}}));
    ASSERT_TRUE(undo());

    backend->removeHit(1, 9000);
    model.hitMapChanged();
    const std::size_t stepsBefore = steps();
    const auto before = log();
    editor.selection = {{1, 9000}};
    editor.copySelection();
    // The two notes of the earlier copy are gone too: copying only muted notes empties the
    // clipboard, which makes the following paste do nothing.
    EXPECT_TRUE(editor.clipboard.empty());
    editor.paste(12000);
    EXPECT_EQ(log(), before);
    EXPECT_EQ(steps(), stepsBefore);

    // Deleting only muted detected notes records nothing and keeps the selection.
    editor.deleteNotes(editor.selection);
    EXPECT_EQ(steps(), stepsBefore);
    EXPECT_EQ(editor.selection, (std::vector<HitKey>{{1, 9000}}));
}

TEST_F(NoteEditorTest, ARelaneOfADetectedNoteIsARemovalAndAnAddUndoneAtOnce)
{
    hits(0, {6000});
    logic::MoveRequest r;
    // The detected hit is not carried over to the other lane. The log gets a removal in lane 0 and
    // then an addition in lane 1 at the same frame, and one undo clears both.
    r.items = {{{0, 6000}, 1}};
    editor.moveNotes(r);
    EXPECT_EQ(lastUndoName(), "Move note");
    const auto events = log();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<1>(events[0]), 0);
    EXPECT_EQ(std::get<1>(events[1]), 1);
    EXPECT_EQ(editor.selection, (std::vector<HitKey>{{1, 6000}}));
    ASSERT_TRUE(undo());
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(note(0, 6000)->muted);
    EXPECT_TRUE(lane(1).empty());
}

TEST_F(NoteEditorTest, ARefusedRunRecordsNothingAndSaysSo)
{
    hits(0, {6000});
    bool locked = true;
    model.isEditLocked = [&] { return locked; };
    editor.selection = {{0, 6000}};
    editor.shiftSelection(300, false);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(steps(), 0u);
    ASSERT_EQ(lines.size(), 1u);
    // The refusal is reported under the name the step would have had.
    EXPECT_NE(lines[0].find("Move note"), std::string::npos);
    EXPECT_EQ(editor.selection, (std::vector<HitKey>{{0, 6000}}));
}

TEST_F(NoteEditorTest, BadTimesKeysAndLanesAreClampedOrSkipped)
{
    hits(0, {3000});
    // Each entry starts with its lane and offset. Lanes 6 and 255 lie outside the six lanes and
    // are dropped, and the time -1 + 0 is raised to 0.
    editor.clipboard = {{0, 0, 0.5f, 0}, {6, 5, 0.5f, 0}, {255, 5, 0.5f, 0}};
    editor.paste(-1);
    EXPECT_EQ(editor.selection, (std::vector<HitKey>{{0, 0}}));
    ASSERT_TRUE(undo());
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    editor.clipboard = {{0, 0, 0.5f, 0}, {0, 20, 0.5f, 0}};
    // The second entry would land at top + 10, past the largest 64-bit value, so it is held at
    // top; plain signed addition would overflow.
    editor.paste(top - 10);
    ASSERT_EQ(editor.selection.size(), 2u);
    EXPECT_EQ(editor.selection[0].frame, top - 10);
    EXPECT_EQ(editor.selection[1].frame, top);  // saturated, never wrapped
    ASSERT_TRUE(undo());

    const auto before = log();
    // No hit has this key, so the three actions find nothing to edit and must leave the log alone.
    editor.selection = {{0, 77777}};  // its hit vanished
    editor.shiftSelection(100, false);
    editor.deleteNotes(editor.selection);
    editor.muteNotes(editor.selection);
    EXPECT_EQ(log(), before);
    const std::uint32_t lanes[] = {0, 6, 255};
    EXPECT_EQ(editor.collectNotes(lanes).size(), 1u);
    EXPECT_FALSE(editor.selectionSpan().valid);
}

}  // namespace
}  // namespace kv6::test
