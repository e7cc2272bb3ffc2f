// The undoable stacked-sample removal over a real processor's lane stacks, through
// juce::UndoManager, with a tom or hi-hat row record sitting among the stack records:
// the removal and the re-insertion find their record among the stack entries and never
// touch, shift or take the row record; a re-insertion that would shift one goes dead.
// Then the add, undo and redo through a host that records the processor operations the
// action calls: on an empty stack, a full one, a stack moved to another lane, an input
// mode switch and a sample-rate change whose rebuild fails.
#include "processor/Kolvaren6AudioProcessor.h"
#include "format/instruments/Instrument.h"
#include "state/kitload/StackRecordMoves.h"
#include "ui/session/StackHistoryAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv6::test {

namespace stack_action_test {

namespace kit = state::kit;
using core::StackHistoryAction;

// Each case gets its own processor and undo history. Edits go through history as the editor would
// make them, and the checks read the lane's records back directly, so a case sees both the stack
// entries and the record slots behind them.
class StackAction : public ::testing::Test {
protected:
    // Declared first so that JUCE is initialised before the processor is built and shut down only
    // after it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<Kolvaren6AudioProcessor> processor = std::make_unique<Kolvaren6AudioProcessor>();
    // Keeps up to 30000 units, and at least 30 transactions beyond that limit. It stands after the
    // processor, so it is destroyed first: the actions it owns hold hosts that point into the
    // processor's stacks.
    juce::UndoManager history{30000, 30};
    std::vector<juce::String> errors;
    int changes = 0;
    // RecordingHost::mainLane and the expected call lines such as "load 2 0" spell this lane out
    // as 2; a change here has to be made there too.
    static constexpr int kLane = 2;

    void SetUp() override
    {
        // Replaces the kit loader so that no file is read: whatever the path, the load yields an
        // instrument that carries the path as its name. Cases may therefore use made-up paths, and
        // a check on a path also tells which load it came from.
        room().loadKit = [](const std::string& path) {
            auto inst = std::make_unique<Instrument>();
            inst->name = path;
            inst->sampleCount = 1;
            return kit::StackKitLoad{std::move(inst), {}, 0, 0};
        };
    }
    kit::LaneStackRoom& room() { return *processor->preparationRoom().laneStacks; }
    // The processor's stacks in Kit mode.
    core::StackEditSite site()
    {
        core::StackEditSite s;
        // A plain pointer into the processor, so a host made from this site must not outlive it.
        s.stacks = &room();
        s.kitModeNow = [] { return true; };
        return s;
    }
    kit::LaneStack& records() { return room().stacks[kLane]; }
    void load(int record, const std::string& path)
    {
        // A failed ASSERT in a helper leaves only the helper; the case itself runs on, and the
        // checks after it may then fail as well.
        ASSERT_EQ(kit::loadStackRecord(room(), kLane, record, path, kit::StackEntryData{}), "") << path;
    }
    // A hi-hat row record, as the class-slot edit leaves it.
    void rowRecord(int record, const std::string& path)
    {
        // Written straight into the record, with no kit load, so no instrument goes with it. The
        // record counts as present and yet stack() leaves it out, which is what separates entry
        // indices from record numbers.
        auto& r = records()[static_cast<std::size_t>(record)];
        r.present = 1;
        r.path = path;
        r.data.classMode = 1;
        r.data.classArticulation = 2;
    }
    std::vector<StackHistoryAction::StackEntry> stack()
    {
        // A fresh snapshot on each call. Entries are numbered without the row records: with stack
        // records 0, 1 and 3 and a row record in 2, entry 2 is record 3.
        return StackHistoryAction::readStack(records(), room().site.instruments, kLane);
    }
    std::vector<std::string> paths()
    {
        std::vector<std::string> out;
        for (const auto& e : stack())
            out.push_back(e.path);
        return out;
    }
    // Removes stack entry `index` as the editor's stack edit does.
    void removeEntry(int index)
    {
        // Made with a bare new because UndoManager::perform takes ownership, also when the action
        // refuses.
        auto* action = new StackHistoryAction();
        action->host = core::makeStackHost(site());
        action->kind = StackHistoryAction::remove;
        action->lane = kLane;
        action->entryIndex = index;
        // The snapshot has to be taken before perform changes the records. The action gets both
        // states: for a, b, c and index 2, before is a, b, c and after is a, b. The index must
        // name an existing entry, since erase does not check it.
        action->before = stack();
        action->after = action->before;
        action->after.erase(action->after.begin() + index);
        action->onError = [this](const juce::String& t) { errors.push_back(t); };
        action->onChanged = [this] { ++changes; };
        // Without a new transaction JUCE would join this action to the previous one, and a single
        // undo would take back both.
        history.beginNewTransaction("Remove stacked sample");
        ASSERT_TRUE(history.perform(action));
    }
    void expectRowRecordIntact(int record)
    {
        // Compares the values rowRecord writes; the path is fixed here, so a case has to place its
        // row record as "/kits/row.zem".
        const auto& r = records()[static_cast<std::size_t>(record)];
        EXPECT_EQ(r.present, 1);
        EXPECT_EQ(r.path, "/kits/row.zem");
        EXPECT_EQ(r.data.classMode, 1);
        EXPECT_EQ(r.data.classArticulation, 2);
    }
};

TEST_F(StackAction, ARowRecordBetweenStackRecordsIsNeverTouched)
{
    load(0, "/kits/a.zem");
    load(1, "/kits/b.zem");
    rowRecord(2, "/kits/row.zem");
    load(3, "/kits/c.zem");
    // Later compared as whole entries, not only by path, so an undo has to restore everything a
    // StackEntry compares.
    const auto full = stack();
    ASSERT_EQ(paths(), (std::vector<std::string>{"/kits/a.zem", "/kits/b.zem", "/kits/c.zem"}));

    // The third entry sits in record 3, behind the row record.
    removeEntry(2);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/a.zem", "/kits/b.zem"}));
    // Entry 2 was resolved to record 3. Had the index been used as a record number, the row record
    // in 2 would have been taken.
    EXPECT_EQ(records()[3].present, 0);
    expectRowRecordIntact(2);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(stack(), full);
    EXPECT_EQ(records()[3].path, "/kits/c.zem");
    expectRowRecordIntact(2);
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/a.zem", "/kits/b.zem"}));
    expectRowRecordIntact(2);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(stack(), full);

    // The first entry: the one after it closes up, the row record stays where it is.
    removeEntry(0);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/b.zem", "/kits/c.zem"}));
    expectRowRecordIntact(2);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(stack(), full);
    EXPECT_EQ(records()[0].path, "/kits/a.zem");
    // Removing a had let b close up into record 0, so the undo must first make room by shifting b
    // back to record 1.
    EXPECT_EQ(records()[1].path, "/kits/b.zem");
    expectRowRecordIntact(2);
    EXPECT_TRUE(errors.empty());
    // One notification per completed step: remove, undo, redo, undo for the third entry, then
    // remove and undo for the first.
    EXPECT_EQ(changes, 6);
}

TEST_F(StackAction, AReinsertionThatWouldShiftARowRecordGoesDead)
{
    load(0, "/kits/a.zem");
    load(1, "/kits/b.zem");
    load(2, "/kits/c.zem");
    removeEntry(0);  // b and c close up into records 0 and 1; record 2 is free
    ASSERT_EQ(records()[2].present, 0);
    rowRecord(2, "/kits/row.zem");  // a row record takes the freed record
    // JUCE returns true here whenever there is a step to run, whatever the action reports, so the
    // refusal shows only in the error text and the unchanged stack.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(errors, (std::vector<juce::String>{core::kStackChangedText}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/b.zem", "/kits/c.zem"}));
    expectRowRecordIntact(2);
    // Dead from now on: redo changes nothing, and the history keeps its step.
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/b.zem", "/kits/c.zem"}));
    EXPECT_EQ(errors.size(), 1u);
    // JUCE clears its whole history when an action's undo or redo returns false. A step still
    // being there shows that the dead action reports success while doing nothing.
    EXPECT_TRUE(history.canUndo());
}

TEST_F(StackAction, AnAddWithoutAKitIsRefusedAndRecordsNoStep)
{
    auto* action = new StackHistoryAction();
    // The plain host over the processor, where no main kit was loaded for the lane; the add has
    // nothing to take its path from.
    action->host = core::makeStackHost(site());
    action->kind = StackHistoryAction::add;
    action->lane = kLane;
    action->onError = [this](const juce::String& t) { errors.push_back(t); };
    history.beginNewTransaction("Add stacked sample");
    EXPECT_FALSE(history.perform(action));
    EXPECT_EQ(errors, (std::vector<juce::String>{"stack add: no zem loaded"}));
    // JUCE keeps an action only if its perform returned true, so the refused add leaves nothing to
    // undo.
    EXPECT_FALSE(history.canUndo());
    EXPECT_TRUE(stack().empty());
}

// The real host over the processor's stacks, with each change it is asked for
// written down, and a main kit of the test's own for the lane.
class RecordingHost final : public core::StackHost {
public:
    // Holds the call list by reference: the list must outlive the host, and with it the undo step
    // that owns the host.
    RecordingHost(std::unique_ptr<core::StackHost> real, std::vector<std::string>& out) : inner(std::move(real)), calls(out) {}
    const Instrument* main = nullptr;
    int mainLane = 2;

    const kit::LaneStack* laneRecords(int lane) const override { return inner->laneRecords(lane); }
    const Instrument* recordInstrument(int lane, int record) const override
    {
        return inner->recordInstrument(lane, record);
    }
    // The one query that is not forwarded. The lane's main kit comes from the test, so an add can
    // run without loading one into the processor; other lanes report none.
    const Instrument* mainInstrument(int lane) const override { return lane == mainLane ? main : nullptr; }
    bool kitModeNow() const override { return inner->kitModeNow(); }
    int focusLane() const override { return inner->focusLane(); }
    int sampleRate() const override { return inner->sampleRate(); }
    void log(std::uint16_t code, const diag::EventValues& values) const override { inner->log(code, values); }
    std::string loadLayerSample(int lane, int record, const std::string& path, const kit::StackEntryData& d) override
    {
        // Noted before forwarding, so the line is there even if the load fails.
        note("load", lane, record, path);
        return inner->loadLayerSample(lane, record, path, d);
    }
    void syncStackRecords(int lane) override
    {
        note("sync", lane);
        inner->syncStackRecords(lane);
    }
    std::unique_ptr<Instrument> installLayerRecord(int lane, int record, std::unique_ptr<Instrument> i) override
    {
        // One operation serves both directions: an instrument puts it into the record, null takes
        // the present one out and returns it. The check has to come before the move empties the
        // pointer.
        note(i != nullptr ? "install" : "take", lane, record);
        return inner->installLayerRecord(lane, record, std::move(i));
    }
    int eraseStackRecord(int lane, int record) override
    {
        // Forwarded first, unlike the others, because the line includes the returned count: "erase
        // 2 0 0" is lane 2, record 0, result 0.
        const int moved = inner->eraseStackRecord(lane, record);
        note("erase", lane, record, std::to_string(moved));
        return moved;
    }
    void moveLayerRecord(int fromLane, int from, int toLane, int to) override
    {
        note("move", fromLane, from, std::to_string(toLane) + " " + std::to_string(to));
        inner->moveLayerRecord(fromLane, from, toLane, to);
    }
    void setRecord(int lane, int record, const kit::StackEntry& e) override
    {
        note("record", lane, record, e.path);
        inner->setRecord(lane, record, e);
    }
    void setStackLevel(int lane, int record) override
    {
        // Counted instead of noted, as an undo calls this for 64 records and would bury the other
        // lines.
        ++levels;
        inner->setStackLevel(lane, record);
    }
    void resetSlot(int lane) override
    {
        note("reset", lane);
        inner->resetSlot(lane);
    }
    void retireRecordInstrument(int lane, kit::TakenStackRecord& saved) override
    {
        // Called with nothing held, it leaves no line, so a noted retire means an instrument
        // really was handed over.
        if (saved.instrument != nullptr)
            note("retire record", lane);
        inner->retireRecordInstrument(lane, saved);
    }
    void retire(int lane, std::unique_ptr<Instrument> i) override
    {
        if (i != nullptr)
            note("retire", lane);
        inner->retire(lane, std::move(i));
    }
    int levels = 0;

private:
    void note(const char* what, int lane, int record = -1, const std::string& more = {})
    {
        // Builds "what lane [record] [more]", leaving out a negative record and empty text. A move
        // from lane 2 record 0 to lane 0 record 1 reads "move 2 0 0 1".
        std::string line = std::string(what) + " " + std::to_string(lane);
        if (record >= 0)
            line += " " + std::to_string(record);
        if (!more.empty())
            line += " " + more;
        calls.push_back(line);
    }
    std::unique_ptr<core::StackHost> inner;
    std::vector<std::string>& calls;
};

// Adds a recording host whose mode and sample rate the case can change between steps.
class StackHostSteps : public StackAction {
protected:
    std::vector<std::string> calls;
    std::vector<std::pair<std::uint16_t, std::vector<std::int64_t>>> events;
    Instrument mainKit;
    bool kitMode = true;
    double rate = 44100.0;
    // The host made last, owned by its action. It may be read only while that action is in the
    // history, so not after a refused add.
    RecordingHost* host = nullptr;

    void SetUp() override
    {
        // The base sets the kit loader, which an add needs.
        StackAction::SetUp();
        mainKit.name = "/kits/main.zem";
    }
    // The steps' hosts write into this fixture's members: they go first.
    void TearDown() override { history.clearUndoHistory(); }
    std::unique_ptr<core::StackHost> recordingHost()
    {
        core::StackEditSite s = site();
        // Mode and rate are read from the fixture at each call, not copied, so a step already in
        // the history sees a later change.
        s.kitModeNow = [this] { return kitMode; };
        s.sessionRate = [this] { return rate; };
        s.event = [this](std::uint16_t code, const diag::EventValues& v) {
            std::vector<std::int64_t> values;
            // Only the first count values are filled in; they are kept as integers.
            for (std::size_t i = 0; i < v.count; ++i)
                values.push_back(v.values[i].integer);
            events.emplace_back(code, values);
        };
        auto h = std::make_unique<RecordingHost>(core::makeStackHost(s), calls);
        h->main = &mainKit;
        host = h.get();
        return h;
    }
    // "Add stacked sample" on the lane, as the editor's stack edit makes it.
    bool add(int lane = kLane)
    {
        auto* action = new StackHistoryAction();
        action->host = recordingHost();
        action->kind = StackHistoryAction::add;
        action->lane = lane;
        action->onError = [this](const juce::String& t) { errors.push_back(t); };
        action->onChanged = [this] { ++changes; };
        // Reads kLane whichever lane was passed; the only call with another lane is refused for
        // its range.
        action->before = stack();
        history.beginNewTransaction("Add stacked sample");
        return history.perform(action);
    }
};

TEST_F(StackHostSteps, AnAddOnAnEmptyStackIsOneStepThatUndoAndRedoMoveThroughTheProcessor)
{
    ASSERT_TRUE(add());
    // The add loads the main kit's path as a new layer into the first free record, here 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"sync 2", "load 2 0 /kits/main.zem"}));
    ASSERT_EQ(paths(), (std::vector<std::string>{"/kits/main.zem"}));
    const auto added = stack();
    ASSERT_NE(added[0].identity, 0u);
    EXPECT_EQ(changes, 1);

    calls.clear();
    ASSERT_TRUE(history.undo());
    // The instrument is taken out before its record is erased, so the action can hold it for a
    // redo.
    EXPECT_EQ(calls, (std::vector<std::string>{"take 2 0", "erase 2 0 0", "reset 2"}));
    // The counter was not cleared after the add, so 64 covers both steps.
    EXPECT_EQ(host->levels, 64);  // records 0..63 mirrored
    EXPECT_TRUE(stack().empty());

    calls.clear();
    host->levels = 0;
    ASSERT_TRUE(history.redo());
    // No "load" line: the record is written first and the held instrument is then put back into
    // it, without reading the kit again.
    EXPECT_EQ(calls, (std::vector<std::string>{"record 2 0 /kits/main.zem", "install 2 0", "reset 2"}));
    EXPECT_EQ(host->levels, 1);
    EXPECT_EQ(stack(), added);  // the same instrument went back
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(changes, 3);
}

TEST_F(StackHostSteps, AFullStackLaneSixAndALaneWithoutAKitAreRefusedWithoutAStep)
{
    for (int r = 0; r < 64; ++r) {
        // Marking all 64 records present is enough to fill the stack; no instruments are needed.
        records()[static_cast<std::size_t>(r)].present = 1;
        records()[static_cast<std::size_t>(r)].path = "/kits/x" + std::to_string(r) + ".zem";
    }
    EXPECT_FALSE(add());
    EXPECT_EQ(errors, (std::vector<juce::String>{"stack add: stack full"}));
    // Only loads are ruled out; the refusal may come after other calls such as the sync.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("load", 0) == 0; }), 0);
    EXPECT_FALSE(history.canUndo());

    errors.clear();
    EXPECT_FALSE(add(6));
    EXPECT_EQ(errors, (std::vector<juce::String>{"stack add: lane out of range"}));

    errors.clear();
    // Emptied so that the next refusal can come only from the main kit, which counts as not loaded
    // once its name is empty.
    records() = kit::LaneStack{};
    mainKit.name.clear();
    EXPECT_FALSE(add());
    EXPECT_EQ(errors, (std::vector<juce::String>{"stack add: no zem loaded"}));
    EXPECT_FALSE(history.canUndo());
}

TEST_F(StackHostSteps, UndoFindsTheStackOnTheLowestLaneThatHoldsItNow)
{
    load(0, "/kits/a.zem");
    ASSERT_TRUE(add());
    ASSERT_EQ(paths(), (std::vector<std::string>{"/kits/a.zem", "/kits/main.zem"}));
    // Both entries move to lane 0, in order, with their instruments.
    for (int r = 1; r >= 0; --r) {
        // Going from the last record down and inserting at 0 keeps the order: main lands in record
        // 0, then a takes 0 and pushes main to 1.
        kit::TakenStackRecord taken = kit::takeStackRecord(room(), kLane, r);
        ASSERT_TRUE(kit::insertStackRecord(room(), 0, 0, taken));
    }
    ASSERT_TRUE(stack().empty());
    calls.clear();
    ASSERT_TRUE(history.undo());
    // The action was made for lane 2, yet it works on lane 0 and takes record 1, where main now
    // sits.
    EXPECT_EQ(calls, (std::vector<std::string>{"take 0 1", "erase 0 1 0", "reset 0"}));
    const auto lane0 = StackHistoryAction::readStack(room().stacks[0], room().site.instruments, 0);
    ASSERT_EQ(lane0.size(), 1u);
    EXPECT_EQ(lane0[0].path, "/kits/a.zem");
    EXPECT_TRUE(errors.empty());
}

TEST_F(StackHostSteps, AnInputModeSwitchMakesTheStepDeadForGood)
{
    ASSERT_TRUE(add());
    kitMode = false;
    calls.clear();
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(errors, (std::vector<juce::String>{core::kStackChangedText}));
    // The mode is checked before anything is touched, so the processor gets no call at all.
    EXPECT_TRUE(calls.empty());
    kitMode = true;  // back again: the step stays dead
    ASSERT_TRUE(history.redo());
    ASSERT_TRUE(history.undo());
    // The text is reported once, when the step dies; the later redo and undo pass silently.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/main.zem"}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(StackHostSteps, ARedoAfterTheRateChangedRebuildsTheHeldKitOrLogs323AndGoesDead)
{
    ASSERT_TRUE(add());
    ASSERT_TRUE(history.undo());
    rate = 48000.0;  // the held kit was built for 44,100 Hz and has no source to rebuild from
    calls.clear();
    ASSERT_TRUE(history.redo());
    ASSERT_EQ(events.size(), 1u);
    // The event carries the lane first and then 0; further values may follow and are not checked.
    EXPECT_EQ(events[0].first, 323);
    ASSERT_GE(events[0].second.size(), 2u);
    EXPECT_EQ(events[0].second[0], kLane);
    EXPECT_EQ(events[0].second[1], 0);
    EXPECT_EQ(errors, (std::vector<juce::String>{core::kStackChangedText}));
    // The rebuild is tried before the record is written, so its failure leaves no half-made entry
    // behind.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(stack().empty());
}

TEST_F(StackHostSteps, ARedoOfARemoveTakesTheSameEntryAgain)
{
    load(0, "/kits/a.zem");
    load(1, "/kits/b.zem");
    // Uses the plain host, so this case checks stack contents and not call lines.
    removeEntry(0);
    ASSERT_TRUE(history.undo());
    ASSERT_EQ(paths(), (std::vector<std::string>{"/kits/a.zem", "/kits/b.zem"}));
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/b.zem"}));
    // A second undo works only if the redo took a's instrument out and held it again, as the first
    // removal did.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/a.zem", "/kits/b.zem"}));
    EXPECT_TRUE(errors.empty());
}

}  // namespace stack_action_test

}  // namespace kv6::test
