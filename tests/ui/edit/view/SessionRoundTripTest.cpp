// The edit page's hit edits end to end on a real track map session through the
// session backend: each edit, then undo and redo of everything, with a parameter step
// of the same history kept below them throughout; and batches the session refuses in
// part, which leave it and the history untouched.
#include "PageFixture.h"
#include "analysis/map/session/MapSession.h"
#include "audio/engine/RenderEngine.h"
#include "ui/edit/model/Commands.h"
#include "ui/edit/model/HitMapCommands.h"
#include "ui/edit/model/HitSelection.h"
#include "ui/session/SessionBackend.h"

#include <tuple>

namespace kv6::test {
namespace {

using edit::HitKey;

// A parameter change as the shell's history records it.
struct ParameterStep final : juce::UndoableAction {
    juce::RangedAudioParameter* parameter;
    float before, after;
    ParameterStep(juce::RangedAudioParameter* p, float to) : parameter(p), before(p->getValue()), after(to) {}
    bool perform() override
    {
        parameter->setValueNotifyingHost(after);
        return true;
    }
    bool undo() override
    {
        parameter->setValueNotifyingHost(before);
        return true;
    }
};

class SessionRoundTripTest : public PageTest {
protected:
    map::MapSession session;
    render::RenderEngine engine;
    std::unique_ptr<edit::SessionBackend> backend;
    double now = 50000.0;

    void SetUp() override
    {
        PageTest::SetUp();
        session.fullKit = 0;
        session.engineRebuildHook = [](std::uint8_t, std::uint8_t, std::uint8_t) {};
        session.clock = [] { return 100.0; };
        session.analysisQueue.startWorker = [](map::AnalysisQueue&) {};
        session.sampleRate = 48000;
        auto& bank = session.mapStates[0];
        bank.rate = 48000;
        bank.length = 480000;
        for (const std::int64_t t : {10000, 20000, 30000, 40000, 50000}) {
            map::MapHit h;
            h.frame = t;
            h.level = 0.5f;
            h.peak = 0.5f;
            h.lane = 1;
            bank.lanes[1].hits.push_back(h);
        }
        backend = std::make_unique<edit::SessionBackend>(session, &engine);
        page->clockMs = [this] { return now; };
        model().attachBackend(backend.get());
        model().selectLane(1);
        refresh();
    }
    void TearDown() override
    {
        model().attachBackend(nullptr);
        backend.reset();
        PageTest::TearDown();
    }

    // The hit map as the editor shows it, and the edit log without its ids (a redo may
    // make an event again under a new id).
    using Snapshot = std::pair<std::vector<edit::LaneHit>, std::vector<std::tuple<int, int, std::int64_t, std::int64_t, float>>>;
    Snapshot snapshot()
    {
        Snapshot s;
        for (int lane = 0; lane < 6; ++lane)
            for (const auto& h : model().hitsOf(lane))
                s.first.push_back(h);
        for (const auto& e : session.mapStates[0].events)
            s.second.emplace_back(e.kind, e.lane, e.frame, e.value, e.level);
        std::sort(s.second.begin(), s.second.end());
        return s;
    }
    bool parameterStepBelow()
    {
        const auto names = history.getUndoDescriptions();
        return !names.isEmpty() && names[names.size() - 1] == "Parameter";
    }
    // Undoes every hit step, checks the map is back where `start` was, redoes them all.
    void undoAndRedoAll(const Snapshot& start, const Snapshot& edited, const char* step)
    {
        SCOPED_TRACE(step);
        int undone = 0;
        while (history.getUndoDescription() != "Parameter") {
            ASSERT_TRUE(history.undo());
            ++undone;
        }
        EXPECT_EQ(snapshot(), start);
        ASSERT_TRUE(parameterStepBelow());
        for (int i = 0; i < undone; ++i)
            ASSERT_TRUE(history.redo());
        EXPECT_FALSE(history.canRedo());
        EXPECT_EQ(snapshot(), edited);
        EXPECT_TRUE(parameterStepBelow());
    }
};

TEST_F(SessionRoundTripTest, EveryEditUndoesAndRedoesWithTheParameterStepKept)
{
    juce::RangedAudioParameter* gain = nullptr;
    for (auto* p : processor.getParameters())
        if ((gain = dynamic_cast<juce::RangedAudioParameter*>(p)) != nullptr)
            break;
    ASSERT_NE(gain, nullptr);
    history.beginNewTransaction("Parameter");
    history.perform(new ParameterStep(gain, gain->getValue() > 0.5f ? 0.1f : 0.9f));
    const Snapshot start = snapshot();

    // Remove.
    model().selection = HitKey{1, 20000};
    page->removeSelection();
    EXPECT_EQ(history.getUndoDescription(), "Remove hit");
    ASSERT_TRUE(model().findHit({1, 20000})->removed);
    undoAndRedoAll(start, snapshot(), "remove");

    // Add.
    page->addHitAt(25000);
    EXPECT_EQ(history.getUndoDescription(), "Add hit");
    ASSERT_NE(model().findHit({1, 25000}), nullptr);
    undoAndRedoAll(start, snapshot(), "add");

    // Drag: a move and a velocity.
    page->dragHit({1, 30000}, 500, 0.8f);
    EXPECT_EQ(history.getUndoDescription(), "Drag hit");
    EXPECT_EQ(edit::currentHitTime(*model().findHit({1, 30000})), 30500);
    undoAndRedoAll(start, snapshot(), "drag");

    // Ten repeats of a nudge key: one step.
    const int before = history.getUndoDescriptions().size();
    for (int i = 0; i < 10; ++i)
        page->keyboardNudge({1, 40000}, 2, 0.0f, 77);
    EXPECT_EQ(history.getUndoDescriptions().size(), before + 1);
    EXPECT_EQ(history.getUndoDescription(), "Nudge hit");
    EXPECT_EQ(edit::currentHitTime(*model().findHit({1, 40000})), 40020);
    undoAndRedoAll(start, snapshot(), "nudge x 10");

    // Typed velocity 90.
    page->velocityTarget = {{1, 10000}, true, 1};
    page->velocityField.setText("90", juce::dontSendNotification);
    page->commitTypedVelocity();
    EXPECT_EQ(history.getUndoDescription(), "Nudge velocity");
    EXPECT_NEAR(model().findHit({1, 10000})->velocity, 90.0f / 127.0f, 1e-5f);
    undoAndRedoAll(start, snapshot(), "typed velocity");

    // RESET: the lane's removals, moves and velocities go; the added hit stays.
    page->restoreRemoved();
    EXPECT_EQ(history.getUndoDescription(), "Restore removed");
    EXPECT_FALSE(model().findHit({1, 20000})->removed);
    EXPECT_NE(model().findHit({1, 25000}), nullptr);
    EXPECT_EQ(edit::currentHitTime(*model().findHit({1, 40000})), 40000);
    const Snapshot edited = snapshot();
    undoAndRedoAll(start, edited, "reset");

    // Undoing everything returns the map to its start, and the parameter step is there.
    while (history.getUndoDescription() != "Parameter")
        ASSERT_TRUE(history.undo());
    EXPECT_EQ(snapshot(), start);
    EXPECT_TRUE(session.mapStates[0].events.empty());
    ASSERT_TRUE(history.undo());
    EXPECT_FALSE(history.canUndo());
}

// A batch whose part the session refuses (there is no lane 6) takes back the parts it
// had applied, newest first, and records nothing: the session's edit log and hits are
// as before, and the parameter step is still the only step.
TEST_F(SessionRoundTripTest, ABatchWithARefusedPartLeavesTheSessionAndTheHistoryAsTheyWere)
{
    namespace cmds = edit::cmds;
    using Parts = std::vector<std::unique_ptr<edit::EditCmdBase>>;
    const auto remove = [](int lane, std::int64_t t) { return std::make_unique<cmds::SimpleEditCmd>(0, lane, t); };
    const auto velocity = [](int lane, std::int64_t t) {
        auto fold = std::make_unique<cmds::FoldEditCmd>(3, HitKey{static_cast<std::uint8_t>(lane), t});
        fold->velocityDelta = 0.1f;
        return fold;
    };
    const struct {
        const char* label;
        std::function<Parts()> parts;
    } cases[] = {
        {"refused last",
         [&] {
             Parts p;
             p.push_back(remove(1, 10000));
             p.push_back(remove(1, 20000));
             p.push_back(remove(6, 3000));
             return p;
         }},
        {"refused between an add and a removal",
         [&] {
             Parts p;
             p.push_back(std::make_unique<cmds::SimpleEditCmd>(1, 1, 25000, 0.7f));
             p.push_back(remove(6, 3000));
             p.push_back(remove(1, 30000));
             return p;
         }},
        {"refused first",
         [&] {
             Parts p;
             p.push_back(remove(6, 3000));
             p.push_back(remove(1, 10000));
             return p;
         }},
        {"velocities",
         [&] {
             Parts p;
             p.push_back(velocity(1, 10000));
             p.push_back(velocity(1, 20000));
             p.push_back(velocity(6, 3000));
             return p;
         }},
    };
    juce::RangedAudioParameter* gain = nullptr;
    for (auto* p : processor.getParameters())
        if ((gain = dynamic_cast<juce::RangedAudioParameter*>(p)) != nullptr)
            break;
    ASSERT_NE(gain, nullptr);
    history.beginNewTransaction("Parameter");
    history.perform(new ParameterStep(gain, gain->getValue() > 0.5f ? 0.1f : 0.9f));
    const Snapshot start = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto batch = std::make_unique<cmds::HitBatchCmd>("Remove hits");
        batch->selectionKeys = {{1, 10000}, {1, 20000}};
        batch->parts = c.parts();
        std::unique_ptr<edit::EditCmdBase> command = std::move(batch);
        model().run(command, true, "Remove hits");
        refresh();
        EXPECT_EQ(snapshot(), start);
        EXPECT_TRUE(session.mapStates[0].events.empty());
        EXPECT_EQ(history.getUndoDescriptions().size(), 1);
        EXPECT_TRUE(parameterStepBelow());
    }
    ASSERT_TRUE(history.undo());
    EXPECT_FALSE(history.canUndo());
}

}  // namespace
}  // namespace kv6::test
