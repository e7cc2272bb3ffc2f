// The undoable stacked-sample removal over a real processor's lane stacks, through
// juce::UndoManager, with a tom or hi-hat row record sitting among the stack records:
// the removal and the re-insertion find their record among the stack entries and never
// touch, shift or take the row record; a re-insertion that would shift one goes dead.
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

class StackAction : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<Kolvaren6AudioProcessor> processor = std::make_unique<Kolvaren6AudioProcessor>();
    juce::UndoManager history{30000, 30};
    std::vector<juce::String> errors;
    int changes = 0;
    static constexpr int kLane = 2;

    void SetUp() override
    {
        room().loadKit = [](const std::string& path) {
            auto inst = std::make_unique<Instrument>();
            inst->name = path;
            inst->sampleCount = 1;
            return kit::StackKitLoad{std::move(inst), {}, 0, 0};
        };
    }
    kit::LaneStackRoom& room() { return *processor->preparationRoom().laneStacks; }
    kit::LaneStack& records() { return room().stacks[kLane]; }
    void load(int record, const std::string& path)
    {
        ASSERT_EQ(kit::loadStackRecord(room(), kLane, record, path, kit::StackEntryData{}), "") << path;
    }
    // A hi-hat row record, as the class-slot edit leaves it.
    void rowRecord(int record, const std::string& path)
    {
        auto& r = records()[static_cast<std::size_t>(record)];
        r.present = 1;
        r.path = path;
        r.data.classMode = 1;
        r.data.classArticulation = 2;
    }
    std::vector<StackHistoryAction::StackEntry> stack()
    {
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
        auto* action = new StackHistoryAction();
        action->site.stacks = &room();
        action->site.kitModeNow = [] { return true; };
        action->kind = StackHistoryAction::remove;
        action->lane = kLane;
        action->entryIndex = index;
        action->before = stack();
        action->after = action->before;
        action->after.erase(action->after.begin() + index);
        action->onError = [this](const juce::String& t) { errors.push_back(t); };
        action->onChanged = [this] { ++changes; };
        history.beginNewTransaction("Remove stacked sample");
        ASSERT_TRUE(history.perform(action));
    }
    void expectRowRecordIntact(int record)
    {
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
    const auto full = stack();
    ASSERT_EQ(paths(), (std::vector<std::string>{"/kits/a.zem", "/kits/b.zem", "/kits/c.zem"}));

    // The third entry sits in record 3, behind the row record.
    removeEntry(2);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/a.zem", "/kits/b.zem"}));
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
    EXPECT_EQ(records()[1].path, "/kits/b.zem");
    expectRowRecordIntact(2);
    EXPECT_TRUE(errors.empty());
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
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(errors, (std::vector<juce::String>{core::kStackChangedText}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/b.zem", "/kits/c.zem"}));
    expectRowRecordIntact(2);
    // Dead from now on: redo changes nothing, and the history keeps its step.
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(paths(), (std::vector<std::string>{"/kits/b.zem", "/kits/c.zem"}));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(history.canUndo());
}

TEST_F(StackAction, AnAddWithoutAKitIsRefusedAndRecordsNoStep)
{
    auto* action = new StackHistoryAction();
    action->site.stacks = &room();
    action->site.kitModeNow = [] { return true; };
    action->kind = StackHistoryAction::add;
    action->lane = kLane;
    action->onError = [this](const juce::String& t) { errors.push_back(t); };
    history.beginNewTransaction("Add stacked sample");
    EXPECT_FALSE(history.perform(action));
    EXPECT_EQ(errors, (std::vector<juce::String>{"stack add: no zem loaded"}));
    EXPECT_FALSE(history.canUndo());
    EXPECT_TRUE(stack().empty());
}

}  // namespace stack_action_test

}  // namespace kv6::test
