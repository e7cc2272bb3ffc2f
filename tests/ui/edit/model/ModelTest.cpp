// The view model's batches, change notification and selection; the command runner,
// its bank and mode wrappers and the undo bridge.
#include "ui/edit/EditFixture.h"

#include <stdexcept>

namespace kv6::test {
namespace {

using edit::HitKey;

// Runs edit commands on a view model that sits on a fake backend and checks what each layer is
// left with. A command passes through the model's run, which can wrap it with the bank or mode it
// was made in, perform it inside a batch and hand it to a history sink; undo and redo then replay
// it through the shared history. The model caches hits per lane and counts cache generations, so
// the tests compare counters, dirty flags and the backend's log before and after a step.
// Selection, range selection and change notices share the batch state, so nothing may be left open
// or pending between steps.
class ModelTest : public EditModelTest {};

// A command that opens a model batch and throws in the middle of it.
struct ThrowingCmd final : edit::EditCmdBase {
    // Selects the answer of touchesHitMap, so one type can throw both as a hit edit and as a plain
    // setting.
    bool hitMap = false;
    bool touchesHitMap() const override { return hitMap; }
    bool perform(edit::EditViewModel& m) override
    {
        // No endBatch follows, because the throw leaves this batch open; whoever called perform
        // has to close it again.
        m.beginBatch();
        throw std::runtime_error("E9001");
    }
    bool undo(edit::EditViewModel&) override { return true; }
    std::string name() const override { return "Throws"; }
};

// Three nested batches report a change each, yet listeners hear one notice, and only when the
// outermost batch closes.
TEST_F(ModelTest, NestedBatchesNotifyOnceAndAdvanceTheGenerationOnce)
{
    const auto generation = model.cacheGeneration;
    for (int round = 0; round < 2; ++round) {  // carried state: a second cycle behaves the same
        // The counters start from zero each round, so a notice left over from the first cycle
        // would show in the second.
        viewChanges = midiChanges = 0;
        const auto before = model.cacheGeneration;
        for (int i = 0; i < 3; ++i) {
            model.beginBatch();
            // The frames are 1000, 2000 and 3000 in the first round and 1001, 2001 and 3001 in the
            // second, so no frame repeats.
            fake.addHit(1, 1000 * (i + 1) + round, 0, 0.5f);  // the serial moves under the model
            model.hitMapChanged();
        }
        // Three model batches are open here but the backend sees a single one: inner levels do not
        // reach it.
        EXPECT_EQ(fake.batchDepth, 1);
        model.endBatch();
        model.endBatch();
        EXPECT_EQ(viewChanges, 0);
        // The generation has already moved while the outer batch is still open, and by one step
        // although three changes were reported. Closing that batch below must not move it again.
        EXPECT_EQ(model.cacheGeneration, before + 1);
        model.endBatch();
        EXPECT_EQ(viewChanges, 1);
        EXPECT_EQ(midiChanges, 1);
        EXPECT_EQ(model.cacheGeneration, before + 1);
        EXPECT_EQ(fake.batchDepth, 0);
        // All three flags have to be down, since one left up would change how the next batch or
        // notice is handled.
        EXPECT_FALSE(model.changedInBatch || model.closingBatch || model.notifyPending);
    }
    EXPECT_EQ(model.cacheGeneration, generation + 2);
    EXPECT_EQ(fake.batchesRun, 2);
    // Closing a batch that is not open does nothing.
    model.endBatch();
    EXPECT_EQ(viewChanges, 1);
    EXPECT_EQ(fake.batchesRun, 2);

    // While the batch closes the model is busy: a panel write then (from the backend's
    // end of batch) calls no listener, is marked pending and fires once when it is done.
    int heldChanges = -1;
    fake.onBatchClosed = [&] {
        model.setPanelValue({1, -1}, 0, 0, 5, -3.0f);
        // The sum starts at -1, so the later comparison with 0 proves that the callback ran as
        // well as that no listener was called.
        heldChanges = viewChanges + midiChanges;
        EXPECT_TRUE(model.notifyPending);
    };
    viewChanges = midiChanges = 0;
    model.beginBatch();
    // Nothing changed inside this batch, so the notice counted below comes from the panel write
    // made during the close.
    model.endBatch();
    // The callback holds references to locals and would write the panel value again at the next
    // close, so it is detached once used.
    fake.onBatchClosed = nullptr;
    EXPECT_EQ(heldChanges, 0);
    EXPECT_EQ(model.layerTrims({1, -1})[5], -3.0f);
    EXPECT_EQ(viewChanges, 1);
    EXPECT_EQ(midiChanges, 1);
    EXPECT_FALSE(model.notifyPending);
}

// A selection made in an open batch is stored as pending: the old selection stays readable and no
// listener runs until endBatch applies it.
TEST_F(ModelTest, SelectionInsideABatchWaitsForItsEnd)
{
    detected(2, 100);
    detected(2, 200);
    model.beginBatch();
    model.selectHit(HitKey{2, 200});
    EXPECT_FALSE(model.selection.has_value());
    EXPECT_TRUE(model.deferredSelectionPending);
    EXPECT_EQ(viewChanges, 0);
    model.endBatch();
    EXPECT_EQ(model.selection, (HitKey{2, 200}));
    EXPECT_FALSE(model.deferredSelectionPending);
    EXPECT_EQ(viewChanges, 1);
}

// selectHit looks for the nearest hit in the key's lane, prefers the earlier one on a tie, and
// clears the range selection. At 151 the distances to 100 and 200 are 51 and 49, so 200 wins; at
// 150 both are 50, so 100 does.
TEST_F(ModelTest, NearestHitSelection)
{
    detected(0, 500);
    detected(2, 100);
    detected(2, 200);
    detected(2, 400);
    struct Case {
        HitKey key;
        HitKey selected;
    };
    const Case cases[] = {
        {{2, 200}, {2, 200}},  // exact
        {{2, 150}, {2, 100}},  // halfway: the earlier hit wins the tie
        {{2, 151}, {2, 200}},
        {{2, 149}, {2, 100}},
        {{2, 300}, {2, 200}},  // halfway again
        {{2, -5}, {2, 100}},
        {{2, 999999}, {2, 400}},
        {{6, 500}, {0, 500}},  // lane 6 searches lane 0: the nearest, never an exact match
    };
    for (const auto& c : cases) {
        // The range is filled again before each pick; otherwise the emptiness check would prove
        // nothing after the first case.
        model.rangeSelection = {HitKey{2, 1}};
        model.selectHit(c.key);
        EXPECT_EQ(model.selection, c.selected) << int(c.key.lane) << " " << c.key.frame;
        EXPECT_TRUE(model.rangeSelection.empty());
    }
    // A lane without hits keeps the selection but still notifies.
    viewChanges = 0;
    model.selectHit(HitKey{5, 10});
    // This is the hit chosen by the last case above, the lane 6 key that was answered from lane 0.
    EXPECT_EQ(model.selection, (HitKey{0, 500}));
    EXPECT_EQ(viewChanges, 1);
    // An empty key clears it and notifies.
    model.selectHit(std::nullopt);
    EXPECT_FALSE(model.selection.has_value());
    EXPECT_EQ(viewChanges, 2);
}

// The backend's serial can move without any call to hitMapChanged, and the model has to notice
// this the next time it looks at the hits.
TEST_F(ModelTest, ASerialChangeAloneInvalidatesEveryLane)
{
    model.selectHit(HitKey{1, 0});
    // Reading a lane rebuilds its cache and clears its dirty flag, which gives the clean start
    // that the assertion below confirms.
    for (int lane = 0; lane < 6; ++lane)
        static_cast<void>(model.hitsOf(lane));
    ASSERT_EQ(std::count(model.laneDirty.begin(), model.laneDirty.end(), true), 0);
    const auto generation = model.cacheGeneration;
    ++fake.serial;
    model.selectHit(HitKey{1, 0});
    EXPECT_EQ(model.cacheGeneration, generation + 1);
    // All six lanes became dirty, and the search for the selection rebuilt the one it needed,
    // which leaves five.
    EXPECT_EQ(std::count(model.laneDirty.begin(), model.laneDirty.end(), true), 5);  // lane 1 rebuilt
}

// Each case raises a single obstacle, so each is shown to refuse a hit edit by itself. A refusal
// happens before anything is written, counted or recorded.
TEST_F(ModelTest, RefusedHitEditsLeaveEverythingAlone)
{
    struct Case {
        const char* what;
        bool locked, kitMode;
        int viewMode;
    };
    for (const Case c : {Case{"edit lock", true, false, 1}, Case{"kitMode", false, true, 1},
                         Case{"view mode 2", false, false, 2}}) {
        // The flag is copied into the closure, because the function stays in the model after this
        // loop variable is gone.
        model.isEditLocked = [l = c.locked] { return l; };
        model.kitMode = c.kitMode;
        model.viewMode = static_cast<std::uint8_t>(c.viewMode);
        const auto generation = model.editGeneration;
        const auto writes = fake.log.size();
        std::unique_ptr<edit::EditCmdBase> command = addHit(1, 4800);
        // run takes the owning pointer by reference. The raw address is noted first, to tell a
        // command left in place from one that was moved out or replaced.
        auto* raw = command.get();
        model.run(command, true, "Add hit");
        EXPECT_EQ(command.get(), raw) << c.what;  // still the caller's
        EXPECT_EQ(model.editGeneration, generation) << c.what;
        EXPECT_EQ(fake.log.size(), writes) << c.what;
        EXPECT_EQ(undoSteps(), 0) << c.what;
    }
    // A lane setting is not a hit edit: it runs under the lock.
    run(engine(edit::EngineField::Hand, 1, 1.0f, 0.0f));
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_FALSE(model.laneEngine[1].hand);
}

// The wrapper depends on the command and on the session state at the time it runs: a hit edit is
// bound to its bank, a setting to its mode, and some commands stay bare.
TEST_F(ModelTest, WrappersFollowTheSession)
{
    // This sink keeps the commands it is given, so their concrete types can be inspected after the
    // runs.
    KeepingSink keeping;
    model.historySink = &keeping;
    run(addHit(1, 100));
    // The session is missing for this one run, and the command then reaches the sink without a
    // mode wrapper.
    fake.hasSession = false;
    run(engine(edit::EngineField::Hand, 1, 1.0f, 0.0f));
    fake.hasSession = true;
    fake.naturalMode = 1;
    run(engine(edit::EngineField::Stealth, 1, 0.0f, 1.0f));
    run(engine(edit::EngineField::KitThreshold, 1, -96.0f, -20.0f));
    ASSERT_EQ(keeping.kept.size(), 4u);
    const auto* bank = dynamic_cast<edit::BankBoundEditCmd*>(keeping.kept[0].get());
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->bank, 0);
    EXPECT_NE(dynamic_cast<edit::cmds::EngineCmd*>(keeping.kept[1].get()), nullptr);  // no session, no mode
    const auto* mode = dynamic_cast<edit::ModeBoundEditCmd*>(keeping.kept[2].get());
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->mode, 1);
    EXPECT_NE(dynamic_cast<edit::cmds::EngineCmd*>(keeping.kept[3].get()), nullptr);  // kit threshold: no family
    // A sink that does not take the command: the runner destroys it.
    keeping.take = false;
    std::unique_ptr<edit::EditCmdBase> command = engine(edit::EngineField::Hand, 1, 1.0f, 0.0f);
    model.run(command, true, nullptr);
    // The pointer is empty although the sink refused: ownership had already left the caller. With
    // no sink at all, the command stays with the caller instead.
    EXPECT_EQ(command, nullptr);
}

// An undo has to write to the bank the edit was made in, even when another bank is on screen, and
// must then put the visible bank's binding, selection and hits back in order.
TEST_F(ModelTest, UndoAfterAModeSwitchGoesToTheBankItWasMadeIn)
{
    fake.activeBank = 1;  // KIT
    model.setViewMode(0);
    detected(3, 1000, 0.5f, kNoOffset, 0, 0.25f, 1);
    run(addHit(3, 5000));
    ASSERT_EQ(fake.banks[1].events.size(), 1u);
    // Adding a hit also selects it, so the selection moves to the new key at 5000.
    ASSERT_EQ(model.selection, (HitKey{3, 5000}));

    // The user switches to DRUM and selects a hit of that bank.
    fake.activeBank = 0;
    model.setViewMode(1);
    detected(3, 7000);
    model.selectHit(HitKey{3, 7000});
    model.rangeSelection = {HitKey{3, 7000}};
    // Every lane cache is filled from the visible bank, so the checks after the undo cannot pass
    // merely because a lane had never been built.
    for (int lane = 0; lane < 6; ++lane)
        static_cast<void>(model.hitsOf(lane));
    const auto generation = model.cacheGeneration;
    // The log is emptied so that it holds only what the undo writes.
    fake.log.clear();

    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(fake.banks[1].events.empty());
    EXPECT_EQ(fake.writes("removeEdit"), std::vector<std::string>{"removeEdit 1 bank 1"});
    EXPECT_EQ(fake.boundBank, -1);  // the binding in force before
    // The hit picked in the visible bank stays selected, because the selection remembered with the
    // step belongs to the other bank. The range selection is dropped all the same.
    EXPECT_EQ(model.selection, (HitKey{3, 7000}));
    EXPECT_TRUE(model.rangeSelection.empty());
    // The generation moves although the visible bank did not change, so cached lanes are read
    // again.
    EXPECT_GT(model.cacheGeneration, generation);
    EXPECT_EQ(keysOf(3), (std::vector<HitKey>{{3, 7000}}));  // the visible bank's hits, rebuilt

    // Redo lands in bank 1 again.
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(fake.banks[1].events.size(), 1u);
    EXPECT_TRUE(fake.banks[0].events.empty());
}

// Undoing a setting made in mode 1 while mode 0 is live must change only mode 1's record. The
// model's engine values are shared, so the live ones have to be put back afterwards.
TEST_F(ModelTest, ModeSwitchRestoresEngineRecordsAndSelection)
{
    fake.naturalMode = 1;
    run(engine(edit::EngineField::Stealth, 2, 0.0f, 1.0f));
    fake.naturalMode = 0;
    detected(2, 300);
    model.selectHit(HitKey{2, 300});
    // Written straight into the model without a command, so it adds no undo step. The undo below
    // would turn it to false if it hit the live values.
    model.laneEngine[2].stealth = true;  // the live family's own value
    fake.log.clear();
    ASSERT_TRUE(history.undo());
    // The scope is bound to mode 1 for the undo and released with -1 right after; a scope left
    // bound would send later settings to the wrong mode.
    EXPECT_EQ(fake.writes("bindModeScope"), (std::vector<std::string>{"bindModeScope 1", "bindModeScope -1"}));
    EXPECT_TRUE(model.laneEngine[2].stealth);  // the undo went to the other family
    EXPECT_EQ(model.selection, (HitKey{2, 300}));
}

// Joining two commands keeps where the first began and where the last ended, for the value and for
// the selection stamp alike.
TEST_F(ModelTest, MergedWrappersKeepTheFirstStamp)
{
    const HitKey first{1, 10}, second{1, 20};
    auto a = std::make_unique<edit::cmds::PanelCmd>();
    a->field = 5;
    a->row = 1;
    a->before = 100.0f;
    a->after = 80.0f;
    auto b = std::make_unique<edit::cmds::PanelCmd>(*a);
    b->before = 80.0f;
    b->after = 60.0f;
    edit::ModeBoundEditCmd wa(std::move(a), 0), wb(std::move(b), 0);
    wa.selectionStamp = first;
    wb.selectionStamp = second;
    const auto merged = wa.coalesce(wb);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->selectionStamp, first);
    // The cast to the wrapper is unchecked, so it relies on two mode wrappers joining into another
    // mode wrapper.
    const auto* inner = dynamic_cast<const edit::cmds::PanelCmd*>(static_cast<edit::ModeBoundEditCmd&>(*merged).inner.get());
    ASSERT_NE(inner, nullptr);
    // The commands went from 100 to 80 and from 80 to 60, so the joined one goes from 100 to 60
    // and the 80 in the middle disappears.
    EXPECT_EQ(inner->before, 100.0f);
    EXPECT_EQ(inner->after, 60.0f);
    edit::ModeBoundEditCmd other(std::make_unique<edit::cmds::PanelCmd>(), 1);
    EXPECT_EQ(wa.coalesce(other), nullptr);  // another family

    edit::BankBoundEditCmd ba(std::make_unique<edit::cmds::PanelCmd>(), 1), bb(std::make_unique<edit::cmds::PanelCmd>(), 1);
    ba.selectionStamp = first;
    bb.selectionStamp = second;
    // Only the later command carries an added key. The join takes the stamp from the earlier one
    // and this key from the later one.
    bb.addedKey = HitKey{1, 99};
    const auto bankMerged = ba.coalesce(bb);
    ASSERT_NE(bankMerged, nullptr);
    EXPECT_EQ(bankMerged->selectionStamp, first);
    EXPECT_EQ(bankMerged->addedKey, (HitKey{1, 99}));

    // Through the history: the joined step undoes to the first value and the first stamp.
    detected(1, 10);
    // Both stamps name real hits, so selectHit finds each of them exactly instead of moving to a
    // neighbour.
    detected(1, 20);
    model.selectHit(first);
    auto c1 = std::make_unique<edit::cmds::PanelCmd>();
    c1->field = 5;
    c1->row = 0;
    c1->target = {1, -1};
    c1->before = 100.0f;
    c1->after = 80.0f;
    // The copy has to be made before c1 is moved into run, which leaves c1 empty.
    auto c2 = std::make_unique<edit::cmds::PanelCmd>(*c1);
    c2->before = 80.0f;
    c2->after = 60.0f;
    run(std::move(c1), true, "Panel setting");
    model.selectHit(second);
    // Passing false joins the command to the current step rather than starting a new one, so the
    // count below stays at one.
    run(std::move(c2), false, nullptr);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(model.panels.lanes[1].layers[0].levelPercent, 60.0f);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(model.panels.lanes[1].layers[0].levelPercent, 100.0f);
    EXPECT_EQ(model.selection, first);
}

// A step is named when it opens: by the given text, or by the command's own name when that is
// null. A command that joins later cannot rename it.
TEST_F(ModelTest, TransactionNames)
{
    run(engine(edit::EngineField::Hand, 1, 1.0f, 0.0f), true, nullptr);  // the command's own name
    EXPECT_EQ(history.getUndoDescription(), "Zem setting");
    run(engine(edit::EngineField::KitThreshold, 1, -96.0f, -10.0f), true, "Kit threshold");
    run(engine(edit::EngineField::RoundRobin, 1, 1.0f, 0.0f), false, "Renamed");  // joins, keeps the name
    EXPECT_EQ(undoSteps(), 2);
    EXPECT_EQ(history.getUndoDescription(), "Kit threshold");
    // This counts commands, not steps: three were recorded, and the last two share one step.
    EXPECT_EQ(recorded, 3);
    ASSERT_TRUE(history.undo());
    // One undo takes back both commands of the joined step, so the threshold and the round robin
    // flag return together.
    EXPECT_EQ(model.laneEngine[1].kitThreshold, -96.0f);
    EXPECT_TRUE(model.laneEngine[1].roundRobin);
}

// A missing sink does not stop a command: it is performed, but no history records it and the
// caller keeps ownership.
TEST_F(ModelTest, WithoutASinkACommandRunsAndStaysWithTheCaller)
{
    model.historySink = nullptr;
    std::unique_ptr<edit::EditCmdBase> command = engine(edit::EngineField::Stealth, 4, 0.0f, 1.0f);
    model.run(command, true, "Zem setting");
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(model.laneEngine[4].stealth);
    EXPECT_FALSE(history.canUndo());
}

// The runner has to unwind the model batch, the backend batch and the bank binding when perform
// throws. The loops cover all four combinations of sink and hit edit.
TEST_F(ModelTest, AThrowingCommandLeavesNoBatchOpen)
{
    for (const bool withSink : {true, false}) {
        model.historySink = withSink ? &sink : nullptr;
        for (const bool hitMap : {false, true}) {
            auto command = std::make_unique<ThrowingCmd>();
            command->hitMap = hitMap;
            model.selection = HitKey{1, 7};
            EXPECT_THROW(run(std::move(command)), std::runtime_error);
            EXPECT_EQ(model.batchDepth, 0u) << withSink << hitMap;
            EXPECT_FALSE(model.closingBatch);
            EXPECT_EQ(fake.batchDepth, 0);
            EXPECT_EQ(fake.boundBank, -1);  // the bank binding is back too
        }
    }
    // The history still works afterwards.
    model.historySink = &sink;
    run(engine(edit::EngineField::Stealth, 1, 0.0f, 1.0f));
    EXPECT_TRUE(history.undo());
    EXPECT_FALSE(model.laneEngine[1].stealth);
    viewChanges = 0;
    // With a batch still counted as open or closing, this call would only mark a notice as pending
    // and the counter would stay at 0.
    model.notifyChanged();
    EXPECT_EQ(viewChanges, 1);  // notifications are not stuck pending
}

// An undo whose target is gone still reports success to the history, so the older steps remain
// usable.
TEST_F(ModelTest, AnUndoWhoseTargetVanishedKeepsTheHistory)
{
    run(engine(edit::EngineField::Hand, 0, 1.0f, 0.0f));
    run(addHit(2, 4800));
    ASSERT_EQ(fake.banks[0].events.size(), 1u);
    // The edit is removed behind the model's back, and the serial is moved so that the model can
    // tell.
    fake.banks[0].events.clear();  // the session dropped the edit
    ++fake.serial;
    EXPECT_TRUE(history.undo());
    EXPECT_TRUE(history.canUndo());  // the earlier step is still there
    EXPECT_TRUE(history.undo());
    EXPECT_TRUE(model.laneEngine[0].hand);
    // A backend that answers empty everywhere refuses the add: nothing is recorded.
    edit::EmptyBackend empty;
    model.attachBackend(&empty);
    history.clearUndoHistory();
    run(addHit(2, 4800));
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(empty.sampleRate(), 44100u);
    EXPECT_TRUE(model.hitsOf(2).empty());
    // The empty backend is a local of this test, so the model must let go of it before it is
    // destroyed.
    model.attachBackend(&fake);
}

// A command whose undo or redo fails (false), the way a refused backend call ends.
struct FailingReplayCmd final : edit::EditCmdBase {
    // The flags and the value are pointers because the command is moved into the history: the test
    // can still switch failures on later, and a joined copy follows the same switches.
    bool* failUndo;
    bool* failRedo;
    int* value;
    int performs = 0;
    FailingReplayCmd(bool* u, bool* r, int* v) : failUndo(u), failRedo(r), value(v) {}
    bool perform(edit::EditViewModel&) override
    {
        // The first perform always succeeds, as the count is then 1. From the second on, which
        // means a redo, the flag decides.
        if (++performs > 1 && *failRedo)
            return false;
        ++*value;
        return true;
    }
    bool undo(edit::EditViewModel&) override
    {
        if (*failUndo)
            return false;
        --*value;
        return true;
    }
    std::unique_ptr<edit::EditCmdBase> coalesce(const edit::EditCmdBase& later) const override
    {
        if (dynamic_cast<const FailingReplayCmd*>(&later) == nullptr)
            return nullptr;
        // The copy takes the perform count along, so the joined command's next perform already
        // counts as a redo and can fail.
        return std::make_unique<FailingReplayCmd>(*this);
    }
    std::string name() const override { return "Flaky"; }
};

// A failed replay still answers true to the history and writes a log line. The history is shared,
// so losing steps here would also lose those of other parts.
TEST_F(ModelTest, AFailedUndoOrRedoIsLoggedAndKeepsTheSharedHistory)
{
    std::vector<std::string> lines;
    model.appendLogLine = [&](const std::string& l) { lines.push_back(l); };
    const struct {
        const char* label;
        bool failUndo, failRedo, merged;
        const char* line;
    } cases[] = {
        {"undo", true, false, false, "Undo of \"Flaky\" could not be applied; the history is kept"},
        {"redo", false, true, false, "Redo of \"Flaky\" could not be applied; the history is kept"},
        {"redo of a merged step", false, true, true, "Redo of \"Flaky\" could not be applied; the history is kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        history.clearUndoHistory();
        lines.clear();
        bool failUndo = false, failRedo = false;
        int value = 0;
        run(engine(edit::EngineField::Hand, 0, 1.0f, 0.0f));  // the step below, another part's
        run(std::make_unique<FailingReplayCmd>(&failUndo, &failRedo, &value), true, "Flaky");
        if (c.merged)
            run(std::make_unique<FailingReplayCmd>(&failUndo, &failRedo, &value), false);
        // The joined case has two steps as well, because its third command went into the second
        // step.
        ASSERT_EQ(undoSteps(), 2);
        failUndo = c.failUndo;
        failRedo = c.failRedo;
        EXPECT_TRUE(history.undo());
        if (c.failRedo) {
            EXPECT_TRUE(history.redo());
        }
        // The failed step may now be on the undo side or on the redo side, so both are added up
        // before checking that none was lost.
        EXPECT_EQ(undoSteps() + (history.canRedo() ? 1 : 0), 2) << "no step was dropped";
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        // The step below still undoes.
        failUndo = failRedo = false;
        // If the step is still on the undo side, it is undone first, so that the engine setting
        // below becomes the next one in every case.
        if (undoSteps() == 2) {
            EXPECT_TRUE(history.undo());
        }
        if (undoSteps() != 1) {
            // Recording the failure and moving on, instead of asserting, lets the remaining cases
            // run.
            ADD_FAILURE() << "the step below went";
            continue;
        }
        EXPECT_TRUE(history.undo());
        EXPECT_TRUE(model.laneEngine[0].hand);
    }
}

// Attaching replaces the backend under a model that may hold leftovers, so pending adds are
// dropped, the mode is sent to the new backend, every lane is marked dirty and listeners are told
// once.
TEST_F(ModelTest, AttachingABackendSettlesTheModel)
{
    model.pendingAdds.push_back({100, 0});
    model.kitMode = true;
    model.viewMode = 0;
    FakeEditBackend other;
    viewChanges = 0;
    model.attachBackend(&other);
    EXPECT_TRUE(model.pendingAdds.empty());
    EXPECT_EQ(other.log, std::vector<std::string>{"setViewMode 1 1"});
    EXPECT_EQ(std::count(model.laneDirty.begin(), model.laneDirty.end(), true), 6);
    EXPECT_EQ(viewChanges, 1);
    model.attachBackend(nullptr);
    // A null backend is replaced by the model's own empty one, so the pointer can still be
    // followed after detaching.
    EXPECT_EQ(model.backend, &model.emptyBackend);
}

}  // namespace
}  // namespace kv6::test
