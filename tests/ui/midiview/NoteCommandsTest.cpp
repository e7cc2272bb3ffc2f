// The piano roll's note commands on a real map session through the session backend,
// recorded in a juce::UndoManager: the edit log after perform, undo and redo; the
// stale-target rules (an undo after another edit took the note's event answers true,
// changes nothing and keeps the shared history); the put-backs when the backend
// refuses; and event ids given back in id order.
#include "RollFixture.h"

#include "ui/edit/model/HitMapCommands.h"
#include "ui/midiview/logic/NoteCommands.h"

namespace kv6::test {
namespace {

using edit::HitKey;
namespace cmds = ui::midiview::logic::cmds;

// Event kinds as the log stores them. A plain removal and an exact one are different kinds, and
// the tests below depend on an undo not swapping one for the other.
constexpr int kRemove = 0, kAdd = 1, kVelocity = 3, kRemoveExact = 6;

class NoteCommandsTest : public RollFixture {
protected:
    // Reduces the log to its kinds in log order, so a test can check which events exist and in
    // what sequence without naming ids.
    std::vector<int> kinds()
    {
        std::vector<int> k;
        for (const auto& row : log())
            k.push_back(std::get<1>(row));
        return k;
    }
    // Finds a note by its key's frame, muted notes included: null means the note is gone, while a
    // muted one is found with removed set. The tests look it up again after each step instead of
    // holding the pointer across an edit.
    const edit::LaneHit* hitAt(int lane, std::int64_t keyTime)
    {
        for (const auto& h : laneHits(lane))
            if (h.key.frame == keyTime)
                return &h;
        return nullptr;
    }
    // Strictly ascending, so a repeated id fails as well. A log of one row or none passes, which
    // is why the callers also compare the log itself.
    bool idsAscend()
    {
        const auto rows = log();
        for (std::size_t i = 1; i < rows.size(); ++i)
            if (std::get<0>(rows[i - 1]) >= std::get<0>(rows[i]))
                return false;
        return true;
    }
};

TEST_F(NoteCommandsTest, ADeletedMutedAddedNoteComesBackMuted)
{
    run(std::make_unique<cmds::AddNoteCmd>(HitKey{1, 5000}, 0.7f, 300, 2), "Add note");
    // This edit goes straight to the backend, past the command path, so the model has to be told
    // before its lanes are read.
    ASSERT_NE(backend->removeHitExact(1, 5000), 0u);
    model.hitMapChanged();
    ASSERT_NE(hitAt(1, 5000), nullptr);
    EXPECT_TRUE(hitAt(1, 5000)->removed);
    const auto before = logWithoutIds();

    // Deleting the note must take the add and its removal together. A removal left behind would
    // keep the log from being empty.
    run(std::make_unique<cmds::RemoveAddCmd>(HitKey{1, 5000}), "Delete note");
    EXPECT_EQ(lastUndoName(), "Delete note");
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(hitAt(1, 5000), nullptr);

    ASSERT_TRUE(undo());
    EXPECT_EQ(logWithoutIds(), before);
    EXPECT_EQ(kinds(), (std::vector<int>{kAdd, kRemoveExact}));  // the removal after the add
    ASSERT_NE(hitAt(1, 5000), nullptr);
    EXPECT_TRUE(hitAt(1, 5000)->removed);
    ASSERT_TRUE(redo());
    EXPECT_TRUE(log().empty());
}

TEST_F(NoteCommandsTest, ReplaceAddKeepsItsFieldsAndARefusedAddPutsTheOldOneBack)
{
    run(std::make_unique<cmds::AddNoteCmd>(HitKey{2, 8000}, 0.6f, 500, 1), "Add note");
    const auto added = log();
    ASSERT_EQ(added.size(), 1u);
    struct Step {
        const char* label;
        std::function<bool()> act;
        HitKey where;
    };
    // The act of the perform row is never called: the first pass runs the command itself, and the
    // other two passes call undo and redo on that recorded step.
    const Step steps[] = {
        {"perform", [] { return true; }, {2, 9000}},
        {"undo", [this] { return undo(); }, {2, 8000}},
        {"redo", [this] { return redo(); }, {2, 9000}},
    };
    bool first = true;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        if (first) {
            auto move = std::make_unique<cmds::ReplaceAddCmd>(HitKey{2, 8000}, HitKey{2, 9000}, 0.6f, 500);
            run(std::move(move), "Move note");
            first = false;
        } else {
            ASSERT_TRUE(s.act());
        }
        // One event at each stage shows that the move replaces the add and leaves no second one at
        // the old time. The command is given the velocity and the 500 but not the tier, so the
        // tier of 1 has to be carried over from the old add.
        const auto& events = backend->hitMap().events;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, kAdd);
        EXPECT_EQ(events[0].frame, s.where.frame);
        EXPECT_FLOAT_EQ(events[0].velocity, 0.6f);
        EXPECT_EQ(events[0].value, 500);
        EXPECT_EQ(events[0].tier, 1);
    }

    // The session refuses edits in the middle of the re-add: the old add comes back
    // with its fields and id, and no step is recorded.
    const auto beforeRefusal = log();
    // A JUCE redo ends by opening a new transaction, so the first term is 0 here and the sum is
    // the number of undoable steps. A refused move that was recorded anyway would raise it.
    const int steps0 = history.getNumActionsInCurrentTransaction() + static_cast<int>(history.getUndoDescriptions().size());
    // The session behind a door that refuses the next add once.
    struct RefusingBackend final : edit::EditBackend {
        // A borrowed reference: the real backend must outlive this wrapper. Removals and id
        // changes are forwarded, so the old add is really gone when the new one is refused.
        edit::EditBackend& real;
        bool refuseAdds = false;
        explicit RefusingBackend(edit::EditBackend& r) : real(r) {}
        const edit::HitMap& hitMap() override { return real.hitMap(); }
        std::uint32_t sampleRate() override { return real.sampleRate(); }
        std::int32_t currentBank() override { return real.currentBank(); }
        std::uint64_t hitMapSerial() override { return real.hitMapSerial(); }
        bool removeEdit(std::uint32_t id) override { return real.removeEdit(id); }
        bool reassignEventId(std::uint32_t a, std::uint32_t b) override { return real.reassignEventId(a, b); }
        std::uint32_t removeHitExact(std::uint8_t l, std::int64_t f) override { return real.removeHitExact(l, f); }
        void beginBatch() override { real.beginBatch(); }
        void endBatch() override { real.endBatch(); }
        float measureHitAt(std::uint8_t l, std::int64_t f) override { return real.measureHitAt(l, f); }
        std::uint32_t addHitFull(std::uint8_t l, std::int64_t f, std::int64_t len, std::int32_t t, float v, float m) override
        {
            // 0 is the refusal, as a successful edit answers with a non-zero id. Dropping the flag
            // first makes this a single refusal: the add at 12000 fails and the add that restores
            // 9000 succeeds.
            if (refuseAdds) {
                refuseAdds = false;  // the put-back is let through
                return 0;
            }
            return real.addHitFull(l, f, len, t, v, m);
        }
    };
    RefusingBackend refusing(*backend);
    model.attachBackend(&refusing);
    refusing.refuseAdds = true;
    run(std::make_unique<cmds::ReplaceAddCmd>(HitKey{2, 9000}, HitKey{2, 12000}, 0.6f, 500), "Move note");
    // This comparison includes the ids, so a put-back under a fresh id would fail it.
    EXPECT_EQ(log(), beforeRefusal);
    EXPECT_EQ(static_cast<int>(history.getUndoDescriptions().size()), steps0);
    // The wrapper is a local object, so the model must be pointed back at the real backend before
    // it goes out of scope.
    model.attachBackend(backend.get());
}

TEST_F(NoteCommandsTest, UnmuteAndUndoGiveBackTheSameRemovalWithItsOldIdInOrder)
{
    // A note is muted by a detected hit's removal, a detected hit's exact removal or an
    // added note's (exact) removal: the undo of its unmute puts back that same kind.
    struct Muted {
        const char* what;
        std::uint8_t lane;  // 0 and 1 detected hits, 2 an added note
        bool exact;
    };
    const Muted cases[] = {
        {"a detected hit's removal", 0, false},
        {"a detected hit's exact removal", 1, true},
        {"an added note's removal", 2, true},
    };
    hits(0, {1000, 2000, 3000});
    hits(1, {2000});
    ASSERT_NE(backend->addHit(2, 2000, 0, 0.5f), 0u);
    for (const Muted& c : cases)
        ASSERT_NE(c.exact ? backend->removeHitExact(c.lane, 2000) : backend->removeHit(c.lane, 2000), 0u);
    // With a later event in the log, a removal put back under a new id would land behind it
    // instead of in its old place, and the comparison with the earlier log would catch that.
    ASSERT_NE(backend->setHitVelocity(0, 3000, 0.3f), 0u);  // a later event
    model.hitMapChanged();
    const auto before = log();
    ASSERT_EQ(kinds(), (std::vector<int>{kAdd, kRemove, kRemoveExact, kRemoveExact, kVelocity}));

    // Each pass ends on an undo, so the next case starts from the same five events.
    for (const Muted& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(hitAt(c.lane, 2000)->removed);
        run(std::make_unique<cmds::UnmuteCmd>(HitKey{c.lane, 2000}), "Unmute note");
        EXPECT_EQ(log().size(), before.size() - 1);
        EXPECT_FALSE(hitAt(c.lane, 2000)->removed);
        ASSERT_TRUE(undo());
        EXPECT_EQ(log(), before);  // the same kind of removal, with its old id
        EXPECT_TRUE(idsAscend());
        EXPECT_TRUE(hitAt(c.lane, 2000)->removed);
        ASSERT_TRUE(redo());
        EXPECT_FALSE(hitAt(c.lane, 2000)->removed);
        ASSERT_TRUE(undo());
    }
}

TEST_F(NoteCommandsTest, ReassignedIdsKeepTheLogInOrderForTheLaneReset)
{
    // The lane reset of the edit page gives the edits it re-creates their old ids back;
    // they land in their places among the other lanes' edits.
    hits(1, {1000, 2000});
    hits(4, {1500});
    // Lane 4's move lies between the two edits of lane 1. The reset drops the outer two and leaves
    // the move, and its undo has to put them back on either side of it, which needs their old ids.
    backend->removeHit(1, 1000);
    backend->moveHit(4, 1500, 40);
    backend->setHitVelocity(1, 2000, 0.25f);
    model.hitMapChanged();
    const auto before = log();
    run(std::make_unique<edit::cmds::RestoreRemovedCmd>(1), "Reset hits");
    EXPECT_EQ(log().size(), 1u);
    ASSERT_TRUE(undo());
    EXPECT_EQ(log(), before);
    EXPECT_TRUE(idsAscend());
}

TEST_F(NoteCommandsTest, AnEmptyBatchIsTrueBothWaysAndTheNamesAreTheTable)
{
    // Called directly on the model rather than through the history, so the return values
    // themselves are checked. An empty batch has to count as success, because a false answer would
    // read as a failed edit.
    cmds::BatchCmd empty;
    EXPECT_TRUE(empty.perform(model));
    EXPECT_TRUE(empty.undo(model));
    EXPECT_TRUE(log().empty());

    // These commands are built but never performed, so their keys need not match any note. The
    // names are the commands' own defaults; a caller may record a step under another label, as the
    // move above does for ReplaceAddCmd.
    const std::pair<std::unique_ptr<edit::EditCmdBase>, const char*> names[] = {
        {std::make_unique<cmds::AddNoteCmd>(HitKey{0, 1}, 0.5f, 0, -1), "Add note"},
        {std::make_unique<cmds::RemoveAddCmd>(HitKey{0, 1}), "Delete note"},
        {std::make_unique<cmds::UnmuteCmd>(HitKey{0, 1}), "Unmute note"},
        {std::make_unique<cmds::ReplaceAddCmd>(HitKey{0, 1}, HitKey{0, 2}, 0.5f, 0), "Edit note"},
        {std::make_unique<cmds::RelaneDetectedCmd>(HitKey{0, 1}, HitKey{1, 1}, 0.5f, 0), "Move note"},
        {std::make_unique<cmds::BatchCmd>(), "Edit notes"},
    };
    for (const auto& [cmd, name] : names) {
        EXPECT_EQ(cmd->name(), name);
        EXPECT_TRUE(cmd->touchesHitMap());
        EXPECT_TRUE(cmd->modeScoped());
    }
    EXPECT_EQ(cmds::notesName("Move", 1), "Move note");
    EXPECT_EQ(cmds::notesName("Delete", 3), "Delete 3 notes");
}

TEST_F(NoteCommandsTest, ARelaneIsOneStepOfARemovalAndAnAdd)
{
    hits(0, {4000});
    auto batch = std::make_unique<cmds::BatchCmd>();
    batch->batchName = "Move note";
    // The child makes two events, a removal on lane 0 and an add on lane 1. A single undo has to
    // take back both, or the note would be left on two lanes or on none.
    batch->children.push_back(std::make_unique<cmds::RelaneDetectedCmd>(HitKey{0, 4000}, HitKey{1, 4000}, 0.5f, 0));
    run(std::move(batch), "Move note");
    EXPECT_EQ(kinds(), (std::vector<int>{kRemove, kAdd}));
    EXPECT_TRUE(hitAt(0, 4000)->removed);
    ASSERT_NE(hitAt(1, 4000), nullptr);
    ASSERT_TRUE(undo());
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(hitAt(0, 4000)->removed);
    EXPECT_EQ(hitAt(1, 4000), nullptr);
}

// --- stale targets -----------------------------------------------------------------------------

TEST_F(NoteCommandsTest, UndoAfterAnOutsideEditTookTheEventChangesNothingAndKeepsTheHistory)
{
    // One command with the edits around it: prepare gives the command something to act on, and
    // outside then changes the log behind its back, before the undo.
    struct Case {
        const char* label;
        std::function<std::unique_ptr<edit::EditCmdBase>()> make;
        std::function<void()> prepare;  // before the command
        std::function<void()> outside;  // after it: another page's edit
    };
    // Collects the ids first, because removing an edit changes the event list being walked. A
    // negative kind takes every event.
    const auto dropAll = [this](int kind) {
        std::vector<std::uint32_t> ids;
        for (const auto& e : backend->hitMap().events)
            if (kind < 0 || e.kind == kind)
                ids.push_back(e.id);
        for (const auto id : ids)
            backend->removeEdit(id);
    };
    // The outside edit makes the undo stale in one of two ways. It removes the event the command
    // made, or, for RemoveAddCmd and UnmuteCmd, it puts a new add or removal where the undo would
    // restore the old one.
    const Case cases[] = {
        {"AddNoteCmd", [] { return std::make_unique<cmds::AddNoteCmd>(HitKey{1, 7000}, 0.5f, 0, -1); }, [] {},
         [&] { dropAll(kAdd); }},
        {"RemoveAddCmd", [] { return std::make_unique<cmds::RemoveAddCmd>(HitKey{1, 7000}); },
         [this] { backend->addHit(1, 7000, 0, 0.5f); }, [this] { backend->addHit(1, 7000, 0, 0.9f); }},
        {"UnmuteCmd", [] { return std::make_unique<cmds::UnmuteCmd>(HitKey{0, 3000}); },
         [this] { backend->removeHit(0, 3000); }, [this] { backend->removeHit(0, 3000); }},
        {"ReplaceAddCmd", [] { return std::make_unique<cmds::ReplaceAddCmd>(HitKey{1, 7000}, HitKey{1, 7500}, 0.5f, 0); },
         [this] { backend->addHit(1, 7000, 0, 0.5f); }, [&] { dropAll(kAdd); }},
        {"RelaneDetectedCmd",
         [] { return std::make_unique<cmds::RelaneDetectedCmd>(HitKey{0, 3000}, HitKey{2, 3000}, 0.5f, 0); }, [] {},
         [&] { dropAll(kAdd); }},
        {"FoldEditCmd",
         [] {
             // A command of the edit page, held to the same rule inside a batch. The event it
             // writes has kind 2, which is what the outside edit drops.
             auto c = std::make_unique<edit::cmds::FoldEditCmd>(std::uint8_t{2}, HitKey{0, 3000});
             c->delta = 100;
             return c;
         },
         [] {}, [&] { dropAll(2); }},
    };
    hits(0, {3000});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one session, so the edits and the history of the previous case are
        // cleared first. The detected hit at 3000 is not an edit and stays.
        dropAll(-1);
        model.hitMapChanged();
        history.clearUndoHistory();
        // An older step of another kind lies beneath the command, so the end of the case can tell
        // whether the history survived.
        recordOtherStep();
        c.prepare();
        model.hitMapChanged();
        auto batch = std::make_unique<cmds::BatchCmd>();
        batch->batchName = c.label;
        batch->children.push_back(c.make());
        run(std::move(batch), c.label);
        ASSERT_EQ(lastUndoName(), c.label);
        c.outside();
        model.hitMapChanged();
        // Taken after the outside edit: the stale undo must leave that edit standing, not return
        // to the state before it.
        const auto before = log();
        // Emptied here so that the count below covers the undo alone, which has to report exactly
        // one line.
        lines.clear();
        // The answer has to be true even though nothing changes: juce::UndoManager clears its
        // whole history when an action's undo returns false, and the older step would be lost with
        // it.
        EXPECT_TRUE(undo());
        EXPECT_EQ(log(), before);
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_EQ(lastUndoName(), "Parameter");  // the earlier step survives
        // The second undo reaches the older step and really runs it, which sets its value back to
        // 0.
        EXPECT_TRUE(undo());
        EXPECT_EQ(other, 0);
        other = 0;
    }
}

}  // namespace
}  // namespace kv6::test
