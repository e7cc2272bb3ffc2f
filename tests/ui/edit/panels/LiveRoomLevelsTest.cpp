// The kit editor's live room-level drags on the hit editor's model: the layer level
// follows the slider against the kit's stored full level, a drag is one "Panel setting"
// step, a cancelled one is put back, and panel commands merge per field, row and target.
#include "ui/edit/EditFixture.h"

#include "ui/edit/panels/LiveRoomLevels.h"
#include "ui/edit/panels/PanelCommands.h"

#include <cmath>
#include <limits>

namespace kv6::test {
namespace {

// Replaces the model's panel storage with the in-memory `stored`, so what a drag, an undo or a
// redo writes through `writePanels` can be read back with `level`. `setLevel` goes the other way
// and edits `stored` behind the model's back, which is how a test plants a starting level.
class LiveRoomLevels : public EditModelTest {
protected:
    state::EditPanelState stored;
    int reads = 0;

    void SetUp() override
    {
        EditModelTest::SetUp();
        model.readPanels = [this] {
            ++reads;
            return stored;
        };
        // The whole state is replaced, not one field, so a write built from an outdated copy would
        // also undo unrelated changes.
        model.writePanels = [this](const state::EditPanelState&, const state::EditPanelState& after) { stored = after; };
        model.refreshPanelState();
    }
    float level(int lane, int row) const
    {
        // Lane and row must be valid indices: the cast turns -1 into a huge one. The out-of-range
        // test therefore compares whole states instead of calling this.
        return stored.lanes[static_cast<std::size_t>(lane)].layers[static_cast<std::size_t>(row)].levelPercent;
    }
    void setLevel(int lane, int row, float v)
    {
        stored.lanes[static_cast<std::size_t>(lane)].layers[static_cast<std::size_t>(row)].levelPercent = v;
    }
};

TEST_F(LiveRoomLevels, TheLayerLevelFollowsTheSliderAgainstTheStoredFullLevel)
{
    // Row 1's stored level is 2.0 (+6 dB): the slider's 100 % is the layer's 50.
    auto hooks = edit::makeLiveRoomLevelHooks(model, 2, [](int row) { return row == 1 ? 2.0 : 1.0; });
    struct Case {
        int row;
        double percent;
        float expected;
    };
    // The percent is limited to 0..100, then divided by the row's full level: on row 1, 40 / 2.0 =
    // 20; on row 0, 150 becomes 100 and 100 / 1.0 stays 100. NaN ends at 0.
    const Case cases[] = {
        {1, 100.0, 50.0f},
        {1, 150.0, 50.0f},  // above 100 % counts as 100
        {1, 40.0, 20.0f},
        {1, -5.0, 0.0f},
        {1, std::numeric_limits<double>::quiet_NaN(), 0.0f},
        {0, 150.0, 100.0f},
        {0, 73.0, 73.0f},
    };
    hooks.liveLevelBegin(1);
    hooks.liveLevelBegin(0);
    for (const auto& c : cases) {
        hooks.liveLevelSet(c.row, c.percent);
        EXPECT_FLOAT_EQ(level(2, c.row), c.expected) << c.row << " " << c.percent;
    }
    // A reader that answers nothing usable leaves the slider's percent as it is.
    auto plain = edit::makeLiveRoomLevelHooks(model, 2, [](int) { return std::nan(""); });
    // No begin comes first here: a lone set still reaches the stored level. The second reader uses
    // 12 so that the 64 left by this one can't satisfy its check.
    plain.liveLevelSet(3, 64.0);
    EXPECT_FLOAT_EQ(level(2, 3), 64.0f);
    auto noReader = edit::makeLiveRoomLevelHooks(model, 2, nullptr);
    noReader.liveLevelSet(3, 12.0);
    EXPECT_FLOAT_EQ(level(2, 3), 12.0f);
}

TEST_F(LiveRoomLevels, ADragIsOnePanelStepAndACancelPutsTheLevelBack)
{
    auto hooks = edit::makeLiveRoomLevelHooks(model, 1, [](int) { return 1.0; });
    setLevel(1, 2, 80.0f);
    const int readsBefore = reads;
    hooks.liveLevelBegin(2);
    EXPECT_GT(reads, readsBefore) << "the drag starts from the stored panel state";
    hooks.liveLevelSet(2, 60.0);
    hooks.liveLevelSet(2, 30.0);
    // The sum covers both actions waiting in the open transaction and finished steps, so neither
    // may exist during the drag.
    EXPECT_EQ(history.getNumActionsInCurrentTransaction() + history.getUndoDescriptions().size(), 0)
        << "live moves record nothing";
    hooks.liveLevelEnd(2, true);
    // An assertion, because the undo and redo below need exactly this step. It spans 80 to 30; the
    // 60 on the way leaves no trace.
    ASSERT_EQ(history.getUndoDescriptions().size(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Panel setting");
    EXPECT_FLOAT_EQ(level(1, 2), 30.0f);
    history.undo();
    EXPECT_FLOAT_EQ(level(1, 2), 80.0f);
    history.redo();
    EXPECT_FLOAT_EQ(level(1, 2), 30.0f);

    // Ended without commit: the drag is undone live and nothing is recorded.
    hooks.liveLevelBegin(2);
    hooks.liveLevelSet(2, 90.0);
    // The level returns to 30, where this drag began, not to the 80 from before the first one.
    hooks.liveLevelEnd(2, false);
    EXPECT_FLOAT_EQ(level(1, 2), 30.0f);
    EXPECT_EQ(history.getUndoDescriptions().size(), 1);

    // Committed without a change: no step.
    hooks.liveLevelBegin(2);
    hooks.liveLevelSet(2, 30.0);
    hooks.liveLevelEnd(2, true);
    EXPECT_EQ(history.getUndoDescriptions().size(), 1);
}

TEST_F(LiveRoomLevels, RowsAboveFiveAndLanesOutsideTheSixDoNothing)
{
    const auto before = stored;
    for (int lane : {-1, 6}) {
        auto hooks = edit::makeLiveRoomLevelHooks(model, lane, [](int) { return 1.0; });
        hooks.liveLevelBegin(0);
        hooks.liveLevelSet(0, 10.0);
        hooks.liveLevelEnd(0, true);
    }
    auto hooks = edit::makeLiveRoomLevelHooks(model, 0, [](int) { return 1.0; });
    // Lane 0 is valid, so the row alone must stop these calls, even with commit set.
    for (int row : {6, 12, -1}) {
        hooks.liveLevelBegin(row);
        hooks.liveLevelSet(row, 10.0);
        hooks.liveLevelEnd(row, true);
    }
    // Comparing the entire state also catches a write that landed in some other lane or row.
    EXPECT_EQ(stored, before);
    EXPECT_TRUE(history.getUndoDescriptions().isEmpty());
}

TEST_F(LiveRoomLevels, PanelCommandsMergeOnlyForTheSameFieldRowAndTarget)
{
    const auto make = [](std::uint8_t field, int row, edit::LayerRef target, float before, float after) {
        auto c = std::make_unique<edit::cmds::PanelCmd>();
        c->field = field;
        c->row = row;
        c->target = target;
        c->before = before;
        c->after = after;
        return c;
    };
    auto first = make(5, 1, {2, -1}, 80.0f, 60.0f);
    // Only the first command gets a stamp, so the check below proves the merged one takes it from
    // the earlier command.
    first->selectionStamp = edit::HitKey{2, 480};
    const auto second = make(5, 1, {2, -1}, 60.0f, 40.0f);
    auto merged = first->coalesce(*second);
    ASSERT_NE(merged, nullptr);
    const auto& m = dynamic_cast<const edit::cmds::PanelCmd&>(*merged);
    EXPECT_FLOAT_EQ(m.before, 80.0f) << "the first drag's starting level";
    EXPECT_FLOAT_EQ(m.after, 40.0f) << "the second drag's end level";
    EXPECT_EQ(m.selectionStamp, first->selectionStamp);
    EXPECT_EQ(m.name(), "Panel setting");
    // From here each candidate differs from `first` in one identifying part: field, row, either
    // half of the target, then key.
    EXPECT_EQ(first->coalesce(*make(6, 1, {2, -1}, 0, 1)), nullptr);
    EXPECT_EQ(first->coalesce(*make(5, 2, {2, -1}, 0, 1)), nullptr);
    EXPECT_EQ(first->coalesce(*make(5, 1, {3, -1}, 0, 1)), nullptr);
    EXPECT_EQ(first->coalesce(*make(5, 1, {2, 0}, 0, 1)), nullptr);
    auto keyed = make(5, 1, {2, -1}, 0, 1);
    keyed->key = 7;
    EXPECT_EQ(first->coalesce(*keyed), nullptr);

    // Perform writes the after value unless it was applied live; undo restores before.
    setLevel(2, 1, 80.0f);
    model.refreshPanelState();
    const auto performs = model.performCount;
    auto live = make(5, 1, {2, -1}, 80.0f, 60.0f);
    // The flag works once: the first perform skips the write, leaving 80, but still counts and
    // clears the flag. The second, as in a redo, writes 60.
    live->appliedLive = true;
    EXPECT_TRUE(live->perform(model));
    EXPECT_FLOAT_EQ(level(2, 1), 80.0f);
    EXPECT_FALSE(live->appliedLive);
    EXPECT_EQ(model.performCount, performs + 1);
    EXPECT_TRUE(live->perform(model));
    EXPECT_FLOAT_EQ(level(2, 1), 60.0f);
    EXPECT_TRUE(live->undo(model));
    EXPECT_FLOAT_EQ(level(2, 1), 80.0f);
}

}  // namespace
}  // namespace kv6::test
