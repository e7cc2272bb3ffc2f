// The hit-map commands over the scriptable backend, recorded in a juce::UndoManager:
// the lane reset, hit batches and their selection, the drag of a detected hit, folded
// nudges, the drum choice, and steps that must not clear the shared history.
#include "ui/edit/EditFixture.h"
#include "ui/edit/model/HitMapCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace kv6::test {
namespace {

using edit::HitKey;
namespace cmds = edit::cmds;

// Event kinds as the hit log stores them. kRemove hides the hit it names and kRemoveExact can also
// mute an added hit; kind 5 is not needed in this file.
constexpr std::uint8_t kRemove = 0, kAdd = 1, kMove = 2, kVelocity = 3, kChoice = 4, kRemoveExact = 6;

// A step of another part of the editor (a parameter, the mixer) in the same history.
struct OtherStep final : juce::UndoableAction {
    // Points into the fixture, so the step must not be performed or undone after the test object
    // is gone.
    int* value;
    explicit OtherStep(int* v) : value(v) {}
    bool perform() override { ++*value; return true; }
    bool undo() override { --*value; return true; }
};

// Each test works on the model, the shared undo history and the fake backend of EditModelTest.
// Some call a command's perform and undo directly, to look at the command alone; the others go
// through run, so that they also see what reaches the history.
class HitMapCommandsTest : public EditModelTest {
protected:
    // Filled by the model's appendLogLine hook. The stale-step test counts these lines to see that
    // a skipped step is reported once.
    std::vector<std::string> logLines;
    int other = 0;

    void SetUp() override
    {
        EditModelTest::SetUp();
        model.appendLogLine = [this](const std::string& line) { logLines.push_back(line); };
    }
    // A kind of -1 selects the events of every kind on the lane.
    std::vector<edit::HitEvent> eventsOf(int lane, int kind = -1) const { return fake.eventsOn(lane, kind); }
    // Sorted, because an undo re-creates edits and may append them in another order than they were
    // first logged; only the set of ids has to match.
    std::vector<std::uint32_t> idsOf(int lane) const
    {
        std::vector<std::uint32_t> ids;
        for (const auto& e : eventsOf(lane))
            ids.push_back(e.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Opens its own transaction, so the step stays apart from the hit command that follows. The
    // UndoManager takes ownership of the raw pointer.
    void recordOtherStep()
    {
        history.beginNewTransaction("Parameter");
        history.perform(new OtherStep(&other));
    }
    // JUCE lists undo descriptions from the newest to the oldest, so the last name is the step
    // recorded first. The check therefore holds with or without further steps on top of it.
    bool historyKeepsOtherStep()
    {
        const auto names = history.getUndoDescriptions();
        return !names.isEmpty() && names[names.size() - 1] == "Parameter";
    }
};

// --- the lane reset ------------------------------------------------------------------------

struct ResetCase {
    // The numbers say how many events of each kind the test logs on lane 1. The expected name
    // counts removals, moves and velocities but leaves out added hits: 3 + 2 + 1 gives "Reset 6
    // hit edits" even with two adds beside them.
    const char* label;
    int removals, moves, velocities, added;
    const char* name;
};

TEST_F(HitMapCommandsTest, ResetDeletesTheLanesEditsAndUndoGivesTheIdsBack)
{
    // The first case checks the singular "edit" in the name, the second that added hits survive
    // and are not counted, the third a plain plural.
    const ResetCase cases[] = {
        {"one removal", 1, 0, 0, 0, "Reset 1 hit edit"},
        {"six edits beside two added hits", 3, 2, 1, 2, "Reset 6 hit edits"},
        {"two edits", 1, 1, 0, 0, "Reset 2 hit edits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.banks[0].events.clear();
        // Advanced before each use, so the first event lands on 2000 and no two events of lane 1
        // share a frame. The second case fills 2000 to 9000.
        std::int64_t t = 1000;
        for (int i = 0; i < c.removals; ++i)
            event(kRemove, 1, t += 1000);
        for (int i = 0; i < c.moves; ++i)
            event(kMove, 1, t += 1000, 40);
        for (int i = 0; i < c.velocities; ++i)
            event(kVelocity, 1, t += 1000).velocity = 0.3f;
        for (int i = 0; i < c.added; ++i)
            event(kAdd, 1, t += 1000).velocity = 0.7f;
        // The first and the last lane keep their edits.
        event(kRemove, 0, 500);
        event(kMove, 5, 700, 12);
        const auto lane1Before = idsOf(1);
        // Two here, the removal on lane 0 and the move on lane 5. A reset that touched a
        // neighbouring lane would change this number.
        const auto others = fake.banks[0].events.size() - lane1Before.size();

        cmds::RestoreRemovedCmd reset(1);
        // Before perform the command has not yet looked at the log, so its name carries no count.
        // The count appears once it has collected the edits to delete.
        EXPECT_EQ(reset.name(), "Reset hits");
        ASSERT_TRUE(reset.perform(model));
        EXPECT_EQ(reset.name(), c.name);
        EXPECT_EQ(eventsOf(1).size(), static_cast<std::size_t>(c.added));
        for (const auto& e : eventsOf(1))
            EXPECT_EQ(e.kind, kAdd);
        EXPECT_EQ(fake.banks[0].events.size() - eventsOf(1).size(), others);

        ASSERT_TRUE(reset.undo(model));
        // Comparing ids and not just the number of events matters, because other steps in the
        // history may still refer to an edit by its old id.
        EXPECT_EQ(idsOf(1), lane1Before);
        EXPECT_EQ(eventsOf(1, kMove).size(), static_cast<std::size_t>(c.moves));
        for (const auto& e : eventsOf(1, kMove))
            EXPECT_EQ(e.value, 40);
        for (const auto& e : eventsOf(1, kVelocity))
            EXPECT_FLOAT_EQ(e.velocity, 0.3f);

        // Redo finds the re-created edits, old ids and all, and deletes them again.
        ASSERT_TRUE(reset.perform(model));
        EXPECT_EQ(eventsOf(1).size(), static_cast<std::size_t>(c.added));
        EXPECT_EQ(eventsOf(0).size(), 1u);
        EXPECT_EQ(eventsOf(5).size(), 1u);
    }
}

// The added hit alone gives the reset nothing to delete, so no step is recorded. Once there is a
// removal the step appears under the label passed to run, "Restore removed", and not under the
// command's own counted name.
TEST_F(HitMapCommandsTest, ResetRunsAsRestoreRemovedAndAnEmptyLaneRecordsNothing)
{
    event(kAdd, 1, 4000);
    run(std::make_unique<cmds::RestoreRemovedCmd>(1), true, "Restore removed");
    EXPECT_EQ(undoSteps(), 0);

    event(kRemove, 1, 2000);
    run(std::make_unique<cmds::RestoreRemovedCmd>(1), true, "Restore removed");
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Restore removed");
    EXPECT_TRUE(eventsOf(1, kRemove).empty());
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(eventsOf(1, kRemove).size(), 1u);
}

TEST_F(HitMapCommandsTest, ResetKeepsTheNewIdWhereTheBackendCannotGiveTheOldOneBack)
{
    // The id is copied out at once, since the event itself is deleted by the reset below.
    const std::uint32_t removal = event(kRemove, 1, 2000).id;
    cmds::RestoreRemovedCmd reset(1);
    ASSERT_TRUE(reset.perform(model));
    // Another edit took the old id meanwhile; the backend refuses an id in use.
    event(kAdd, 2, 100).id = removal;
    ASSERT_TRUE(reset.undo(model));
    const auto back = eventsOf(1, kRemove);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_NE(back[0].id, removal);
    // The command has to take over the new id in its saved copy. With the old one, the redo below
    // would look for the id that the added hit on lane 2 now holds, and could delete that hit
    // instead of the removal.
    EXPECT_EQ(reset.savedEdits[0].id, back[0].id);
    ASSERT_TRUE(reset.perform(model));
    EXPECT_TRUE(eventsOf(1, kRemove).empty());
    EXPECT_EQ(eventsOf(2).size(), 1u);

    // A backend without a log cannot give ids back and says so with false.
    edit::EmptyBackend none;
    EXPECT_FALSE(none.reassignEventId(1, 2));
}

// --- hit batches ---------------------------------------------------------------------------

TEST_F(HitMapCommandsTest, BatchUndoRestoresPrimaryAndExtraSelection)
{
    for (const std::int64_t t : {1000, 2000, 3000})
        detected(1, t);
    const HitKey a{1, 1000}, b{1, 2000}, c{1, 3000};
    // The primary selection and the extra keys are held apart in the model, so both have to be
    // restored, and in the same roles.
    model.selection = a;
    model.rangeSelection = {b, c};
    auto batch = std::make_unique<cmds::HitBatchCmd>("Remove hits");
    // The same three hits as in the model's selection, with the primary one first.
    batch->selectionKeys = {a, b, c};
    for (const auto& k : {a, b, c})
        batch->parts.push_back(std::make_unique<cmds::SimpleEditCmd>(kRemove, k.lane, k.frame));
    run(std::move(batch), true, "Remove hits");
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_EQ(eventsOf(1, kRemove).size(), 3u);
    // Cleared by hand, so that the selection seen after the undo must come from the command and
    // cannot be left over from before.
    model.selection.reset();
    model.rangeSelection.clear();

    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(eventsOf(1, kRemove).empty());
    ASSERT_TRUE(model.selection.has_value());
    EXPECT_EQ(*model.selection, a);
    EXPECT_EQ(model.rangeSelection, (std::vector<HitKey>{b, c}));
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(eventsOf(1, kRemove).size(), 3u);
    EXPECT_EQ(*model.selection, a);
    EXPECT_EQ(model.rangeSelection, (std::vector<HitKey>{b, c}));
}

// A batch is all or nothing. Its first two removals are applied before the third is refused, so
// they have to be taken back within perform; a failed command gets no undo step through which the
// user could do it later.
TEST_F(HitMapCommandsTest, BatchWithAFailingPartTakesBackTheOthersAndKeepsTheHistory)
{
    recordOtherStep();
    detected(1, 1000);
    detected(1, 2000);
    // Detected hits are not events, so this is 0 and a removal left behind would show as 1 or 2.
    const auto before = fake.banks[0].events.size();
    auto batch = std::make_unique<cmds::HitBatchCmd>("Remove hits");
    batch->selectionKeys = {{1, 1000}, {1, 2000}};
    batch->parts.push_back(std::make_unique<cmds::SimpleEditCmd>(kRemove, 1, 1000));
    batch->parts.push_back(std::make_unique<cmds::SimpleEditCmd>(kRemove, 1, 2000));
    // The backend refuses this one (there is no lane 6).
    batch->parts.push_back(std::make_unique<cmds::SimpleEditCmd>(kRemove, 6, 3000));
    run(std::move(batch), true, "Remove hits");
    EXPECT_EQ(fake.banks[0].events.size(), before) << "no applied edit without its undo step";
    // The one step is the parameter step recorded at the start.
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_TRUE(historyKeepsOtherStep());
}

// --- drags ---------------------------------------------------------------------------------

TEST_F(HitMapCommandsTest, VelocityOnlyDragSetsTheVelocityAbsolutelyWithOneEventAfterRedo)
{
    struct Case {
        const char* label;
        bool earlier;
    };
    for (const Case c : {Case{"no earlier velocity", false}, Case{"an earlier velocity", true}}) {
        SCOPED_TRACE(c.label);
        // Drops both the detected hits and the log of the previous case; the history goes too, so
        // that undoSteps counts this case alone.
        fake.banks[0] = {};
        history.clearUndoHistory();
        detected(1, 1000, 0.5f);
        if (c.earlier)
            event(kVelocity, 1, 1000).velocity = 0.3f;
        run(std::make_unique<cmds::DragCmd>(HitKey{1, 1000}, 0, 0.8f), true, "Drag hit");
        ASSERT_EQ(undoSteps(), 1);
        EXPECT_EQ(history.getUndoDescription(), "Drag hit");
        EXPECT_TRUE(eventsOf(1, kMove).empty());
        ASSERT_EQ(eventsOf(1, kVelocity).size(), 1u);
        EXPECT_FLOAT_EQ(eventsOf(1, kVelocity)[0].velocity, 0.8f);
        EXPECT_FLOAT_EQ(model.findHit({1, 1000})->velocity, 0.8f);

        ASSERT_TRUE(history.undo());
        ASSERT_EQ(eventsOf(1, kVelocity).size(), c.earlier ? 1u : 0u);
        if (c.earlier) {
            EXPECT_FLOAT_EQ(eventsOf(1, kVelocity)[0].velocity, 0.3f);
        }
        ASSERT_TRUE(history.redo());
        ASSERT_EQ(eventsOf(1, kVelocity).size(), 1u);
        EXPECT_FLOAT_EQ(eventsOf(1, kVelocity)[0].velocity, 0.8f);
    }
}

// Move and velocity are undone together by a single undo. The drag also selects the hit it moved,
// and undo returns the selection to the hit at 9000.
TEST_F(HitMapCommandsTest, DragMovesAndSetsVelocityAsOneStep)
{
    detected(1, 1000, 0.5f);
    detected(1, 9000, 0.5f);
    model.selection = HitKey{1, 9000};
    run(std::make_unique<cmds::DragCmd>(HitKey{1, 1000}, 250, 0.9f), true, "Drag hit");
    ASSERT_EQ(eventsOf(1, kMove).size(), 1u);
    EXPECT_EQ(eventsOf(1, kMove)[0].value, 250);
    // The key keeps the detected frame 1000 after the move by 250. A move changes where the hit
    // starts and not how it is addressed.
    EXPECT_EQ(*model.selection, (HitKey{1, 1000}));
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(eventsOf(1).empty());
    EXPECT_EQ(*model.selection, (HitKey{1, 9000}));
}

// --- folded edits --------------------------------------------------------------------------

TEST_F(HitMapCommandsTest, ThreeMoveNudgesCoalesceIntoOneStepWithTheSummedDelta)
{
    struct Case {
        const char* label;
        std::int64_t earlier;  // the move offset before the first nudge; 0 none
    };
    for (const Case c : {Case{"no earlier move", 0}, Case{"an earlier move of 5", 5}}) {
        SCOPED_TRACE(c.label);
        fake.banks[0] = {};
        history.clearUndoHistory();
        detected(1, 1000);
        if (c.earlier != 0)
            event(kMove, 1, 1000, c.earlier);
        bool first = true;
        for (const std::int64_t d : {10, 20, 30}) {
            auto fold = std::make_unique<cmds::FoldEditCmd>(kMove, HitKey{1, 1000});
            fold->delta = d;
            // Only the first nudge opens a transaction. The later ones run inside it, where the
            // UndoManager can merge them with the action before them.
            run(std::move(fold), first, "Nudge hit");
            first = false;
        }
        ASSERT_EQ(undoSteps(), 1);
        EXPECT_EQ(history.getNumActionsInCurrentTransaction(), 1) << "merged into one command";
        ASSERT_EQ(eventsOf(1, kMove).size(), 1u);
        EXPECT_EQ(eventsOf(1, kMove)[0].value, c.earlier + 60);
        ASSERT_TRUE(history.undo());
        const auto moves = eventsOf(1, kMove);
        ASSERT_EQ(moves.size(), c.earlier != 0 ? 1u : 0u);
        if (c.earlier != 0) {
            EXPECT_EQ(moves[0].value, c.earlier);
        }
        ASSERT_TRUE(history.redo());
        ASSERT_EQ(eventsOf(1, kMove).size(), 1u);
        EXPECT_EQ(eventsOf(1, kMove)[0].value, c.earlier + 60);
    }
}

// The new velocity is the hit's current one plus the delta, held within 0.06 to 1.0. From 0.5 a
// delta of 0.1 gives 0.6, 0.9 would give 1.4 and stops at 1.0, and -0.9 would give -0.4 and stops
// at 0.06. Where no hit has exactly the key, the sum starts from 0.55.
TEST_F(HitMapCommandsTest, VelocityNudgeStartsFromTheMapAndStaysInRange)
{
    struct Case {
        const char* label;
        std::int64_t hitAt;
        float delta, expected;
    };
    const Case cases[] = {
        {"from the detected velocity", 1000, 0.1f, 0.6f},
        {"no hit at exactly the key: 0.55", 1001, 0.1f, 0.65f},
        {"clamped at 1.0", 1000, 0.9f, 1.0f},
        {"clamped at 0.06", 1000, -0.9f, 0.06f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.banks[0] = {};
        detected(1, 1000, 0.5f);
        cmds::FoldEditCmd fold(kVelocity, HitKey{1, c.hitAt});
        fold.velocityDelta = c.delta;
        ASSERT_TRUE(fold.perform(model));
        ASSERT_EQ(eventsOf(1, kVelocity).size(), 1u);
        EXPECT_FLOAT_EQ(eventsOf(1, kVelocity)[0].velocity, c.expected);
    }
}

// --- edits the backend refuses ------------------------------------------------------------

// Refuses one move offset and one velocity, as a backend refusing a value would.
class ValueRefusingBackend : public SuppressingBackend {
public:
    // Each refused value starts at -1, which no case below asks for, so a refusal is active only
    // where a case sets it.
    std::int64_t refusedMove = -1;
    float refusedVelocity = -1.0f;
    std::uint32_t moveHit(std::uint8_t lane, std::int64_t frame, std::int64_t offset) override
    {
        // An id of 0 is how the backend reports a refusal; no event is logged then.
        return offset == refusedMove ? 0 : SuppressingBackend::moveHit(lane, frame, offset);
    }
    std::uint32_t setHitVelocity(std::uint8_t lane, std::int64_t frame, float velocity) override
    {
        // Compared bit for bit, so a case must reach exactly this float. The nudge does: 0.3f +
        // 0.5f is the same float as 0.8f.
        return velocity == refusedVelocity ? 0 : SuppressingBackend::setHitVelocity(lane, frame, velocity);
    }
    std::int64_t refusedAdd = -1;
    std::uint32_t addHitFull(std::uint8_t lane, std::int64_t frame, std::int64_t length, std::int32_t tier, float velocity,
                             float measure) override
    {
        return frame == refusedAdd ? 0 : SuppressingBackend::addHitFull(lane, frame, length, tier, velocity, measure);
    }
};

// These commands replace an earlier event by a new one. If the new one is refused the old one is
// already out of the log, so the command must put it back before it reports failure; otherwise the
// user would lose an edit with no step to undo.
TEST_F(HitMapCommandsTest, ARefusedEditPutsBackTheEditItReplacedAndRecordsNothing)
{
    // The log as kinds, times and values, in kind order.
    const auto contents = [](const std::vector<edit::HitEvent>& events) {
        std::vector<std::tuple<int, std::int64_t, std::int64_t, float>> out;
        for (const auto& e : events)
            out.emplace_back(e.kind, e.frame, e.value, e.velocity);
        std::sort(out.begin(), out.end());
        return out;
    };
    using Make = std::function<std::unique_ptr<edit::EditCmdBase>()>;
    // Returns a factory, so that the command is built inside the loop, after the backend of its
    // case is attached. The captures are copies because the parameters are gone by the time the
    // factory is called.
    const auto fold = [](std::uint8_t kind, std::int64_t delta, float velocityDelta) -> Make {
        return [=] {
            auto f = std::make_unique<cmds::FoldEditCmd>(kind, HitKey{1, 1000});
            f->delta = delta;
            f->velocityDelta = velocityDelta;
            return f;
        };
    };
    const auto drag = [](std::int64_t delta, float velocity) -> Make {
        return [=] { return std::make_unique<cmds::DragCmd>(HitKey{1, 1000}, delta, velocity); };
    };
    const auto replace = [](std::int64_t to) -> Make {
        return [=] { return std::make_unique<cmds::ReplaceAddedCmd>(HitKey{1, 3000}, HitKey{1, to}, 0.4f, "Nudge hit"); };
    };
    // The refused numbers are the totals the command would write, not its deltas. With the earlier
    // move of 5, the nudge by 10 asks for 15 and the drag by 250 asks for 255. In the two drags
    // that also move the hit, one half may succeed before the other is refused, and nothing of it
    // may stay.
    const struct {
        const char* label;
        Make command;
        std::int64_t refusedMove;
        float refusedVelocity;
        std::int64_t refusedAdd;
    } cases[] = {
        {"a velocity nudge over an earlier velocity", fold(kVelocity, 0, 0.5f), -1, 0.8f, -1},
        {"a move nudge over an earlier move", fold(kMove, 10, 0.0f), 15, -1.0f, -1},
        {"a velocity-only drag", drag(0, 0.8f), -1, 0.8f, -1},
        {"a drag whose move is refused", drag(250, 0.8f), 255, -1.0f, -1},
        {"a drag whose velocity is refused", drag(250, 0.8f), -1, 0.8f, -1},
        {"a muted added hit moved", replace(3500), -1, -1.0f, 3500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ValueRefusingBackend refusing;
        // The starting log has an earlier move and velocity on the detected hit at 1000, and an
        // added hit at 3000 that is muted by a kRemoveExact event at the same frame.
        refusing.insertHit(1, 1000, 0.5f, kNoOffset, 0, 0.25f, 0);
        refusing.logEvent(kMove, 1, 1000, 5, 0);
        refusing.logEvent(kVelocity, 1, 1000, 0, 0).velocity = 0.3f;
        refusing.logEvent(kAdd, 1, 3000, 0, 0).velocity = 0.4f;
        refusing.logEvent(kRemoveExact, 1, 3000, 0, 0);
        const auto before = refusing.eventsOn(1, -1);
        refusing.refusedMove = c.refusedMove;
        refusing.refusedVelocity = c.refusedVelocity;
        refusing.refusedAdd = c.refusedAdd;
        model.attachBackend(&refusing);
        history.clearUndoHistory();
        recordOtherStep();

        std::unique_ptr<edit::EditCmdBase> command = c.command();
        model.run(command, true, "Edit");
        EXPECT_EQ(undoSteps(), 1) << "no step for an edit that did not happen";
        EXPECT_TRUE(historyKeepsOtherStep());
        EXPECT_EQ(contents(refusing.eventsOn(1, -1)), contents(before));
        // The refusing backend ends with this pass of the loop, so the model has to be back on the
        // fixture's fake before that. The checks above are EXPECT and not ASSERT, so a failure
        // still gets here.
        model.attachBackend(&fake);
    }
}

// --- the drum choice -----------------------------------------------------------------------

TEST_F(HitMapCommandsTest, ChooseDrumReturnsNoneWhenNothingWouldChange)
{
    struct Case {
        const char* label;
        bool added;
        int choiceSample;  // -1: no choice event
        // For a detected hit this is the tier of its choice event, for an added hit the tier
        // stored in the add itself. 255 stands for no drum.
        std::uint8_t choiceDrum;
        int drum;
        const char* expected;  // null: none
    };
    const Case cases[] = {
        {"detected, no choice, no drum", false, -1, 255, -1, nullptr},
        {"detected, current drum, automatic sample", false, 0, 2, 2, nullptr},
        {"detected, current drum, explicit sample", false, 3, 2, 2, "Choose drum"},
        {"detected, another drum", false, -1, 255, 1, "Choose drum"},
        {"added, its own drum", true, -1, 1, 1, nullptr},
        {"added, another drum", true, -1, 1, 3, "Choose tom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.banks[0] = {};
        if (c.added) {
            auto& add = event(kAdd, 3, 1000);
            add.tier = c.choiceDrum;
            add.velocity = 0.4f;
        } else {
            detected(3, 1000);
            if (c.choiceSample >= 0)
                event(kChoice, 3, 1000, c.choiceSample).tier = c.choiceDrum;
        }
        // The label passed in names only the command for an added hit. For a detected one the
        // command is called "Choose drum" whatever the label.
        auto command = cmds::makeChooseDrumCmd(model, HitKey{3, 1000}, c.drum, "Choose tom");
        if (c.expected == nullptr) {
            EXPECT_EQ(command, nullptr);
            continue;
        }
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->name(), c.expected);
        ASSERT_TRUE(command->perform(model));
        if (c.added) {
            const auto adds = eventsOf(3, kAdd);
            // An added hit gets no choice event: its add is replaced by one with the new tier,
            // which must carry over the velocity of 0.4.
            ASSERT_EQ(adds.size(), 1u);
            EXPECT_EQ(adds[0].tier, c.drum);
            EXPECT_FLOAT_EQ(adds[0].velocity, 0.4f);
        } else {
            const auto choices = eventsOf(3, kChoice);
            ASSERT_EQ(choices.size(), 1u);
            EXPECT_EQ(choices[0].value, 0) << "back to the automatic sample";
            EXPECT_EQ(choices[0].tier, c.drum);
        }
        ASSERT_TRUE(command->undo(model));
    }
}

// The mute is a separate event that finds the added hit by its frame. If only the add went to
// 1500, the mute would stay at 1000 and the hit would sound again, so both have to move, and both
// have to return on undo.
TEST_F(HitMapCommandsTest, ReplacingAMutedAddedHitKeepsItMuted)
{
    event(kAdd, 1, 1000).velocity = 0.5f;
    event(kRemoveExact, 1, 1000);
    cmds::ReplaceAddedCmd replace({1, 1000}, {1, 1500}, 0.5f, "Nudge hit");
    ASSERT_TRUE(replace.perform(model));
    ASSERT_EQ(eventsOf(1, kAdd).size(), 1u);
    EXPECT_EQ(eventsOf(1, kAdd)[0].frame, 1500);
    ASSERT_EQ(eventsOf(1, kRemoveExact).size(), 1u);
    EXPECT_EQ(eventsOf(1, kRemoveExact)[0].frame, 1500);
    ASSERT_TRUE(replace.undo(model));
    EXPECT_EQ(eventsOf(1, kAdd)[0].frame, 1000);
    EXPECT_EQ(eventsOf(1, kRemoveExact)[0].frame, 1000);
}

// --- steps whose hits changed under them ---------------------------------------------------

TEST_F(HitMapCommandsTest, AStaleUndoOrRedoChangesNothingAndKeepsTheSharedHistory)
{
    struct Case {
        const char* label;
        bool redo;
    };
    for (const Case c : {Case{"undo", false}, Case{"redo", true}}) {
        SCOPED_TRACE(c.label);
        fake.banks[0] = {};
        history.clearUndoHistory();
        logLines.clear();
        recordOtherStep();
        event(kAdd, 1, 1000).velocity = 0.5f;
        run(std::make_unique<cmds::ReplaceAddedCmd>(HitKey{1, 1000}, HitKey{1, 1200}, 0.5f, "Nudge hit"), true,
            "Nudge hit");
        ASSERT_EQ(undoSteps(), 2);
        // For the redo case the step is first undone normally, so that it waits in the redo list
        // when its hit disappears.
        if (c.redo) {
            ASSERT_TRUE(history.undo());
        }
        // Something else took the added hit away behind the step's back.
        fake.banks[0].events.clear();
        // The log was changed directly, so the serial has to be raised by hand for the model to
        // notice that its caches are out of date.
        ++fake.serial;
        EXPECT_TRUE(c.redo ? history.redo() : history.undo());
        EXPECT_TRUE(fake.banks[0].events.empty());
        EXPECT_EQ(logLines.size(), 1u);
        EXPECT_TRUE(historyKeepsOtherStep());
    }
}

}  // namespace
}  // namespace kv6::test
