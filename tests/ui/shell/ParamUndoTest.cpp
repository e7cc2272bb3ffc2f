#include "ShellFixture.h"

#include "ui/shell/ParamUndo.h"
#include "ui/widgets/K6Knob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace kv6::ui::shell;
using kv6::test::ParamProcessor;

namespace {

TEST(ParamIds, SectionSwitchesAndOtherLanes)
{
    struct Case {
        const char* id;
        const char* section;
        std::vector<const char*> others;
    };
    const Case cases[] = {
        {"kick.eq.low", "kick.eq.on", {"snare.eq.low", "hat.eq.low", "toms.eq.low", "ride.eq.low", "crash.eq.low"}},
        {"snare.eq.pre.b3.gain", "snare.preeq.on", {"kick.eq.pre.b3.gain", "hat.eq.pre.b3.gain", "toms.eq.pre.b3.gain",
                                                     "ride.eq.pre.b3.gain", "crash.eq.pre.b3.gain"}},
        {"toms.eq.post.b1.freq", "toms.eq.on", {"kick.eq.post.b1.freq", "snare.eq.post.b1.freq", "hat.eq.post.b1.freq",
                                                 "ride.eq.post.b1.freq", "crash.eq.post.b1.freq"}},
        {"hat.synth.morphhue", "hat.synth.morphon", {"kick.synth.morphhue", "snare.synth.morphhue",
                                                     "toms.synth.morphhue", "ride.synth.morphhue", "crash.synth.morphhue"}},
        {"hat.synth.morphon", "hat.synth.on", {"kick.synth.morphon", "snare.synth.morphon", "toms.synth.morphon",
                                               "ride.synth.morphon", "crash.synth.morphon"}},
        {"hat.synth.on", "", {"kick.synth.on", "snare.synth.on", "toms.synth.on", "ride.synth.on", "crash.synth.on"}},
        {"kick.preeq.on", "", {"snare.preeq.on", "hat.preeq.on", "toms.preeq.on", "ride.preeq.on", "crash.preeq.on"}},
        {"ride.preshaper.drive", "ride.preshaper.on", {"kick.preshaper.drive", "snare.preshaper.drive",
                                                       "hat.preshaper.drive", "toms.preshaper.drive", "crash.preshaper.drive"}},
        {"master.level", "", {}},
        {"nodot", "", {}},
        {".eq.low", ".eq.on", {}},     // no lane before the point
        {"kick.", "", {}},             // nothing after the point
        {"crash.gate", "", {"kick.gate", "snare.gate", "hat.gate", "toms.gate", "ride.gate"}},
        {"kicker.eq.low", "kicker.eq.on", {}},  // not a lane
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sectionSwitchId(c.id), juce::String(c.section)) << c.id;
        juce::StringArray expected;
        for (const char* o : c.others)
            expected.add(o);
        EXPECT_EQ(otherLaneIds(c.id), expected) << c.id;
    }
}

class ParkedFake : public ParkedRecords {
public:
    int active = 0;
    int answer = 0;
    struct Call {
        int index;
        std::string id;
        float value;
    };
    std::vector<Call> calls;
    int activeIndex() override { return active; }
    int storeParked(int index, const std::string& id, float value) override
    {
        calls.push_back({index, id, value});
        return answer;
    }
    bool storeParkedLaneValue(int, int, int, const std::string&) override { return false; }
    bool storeParkedLaneText(int, int, const std::string&) override { return false; }
};

class ParamUndoTest : public ::testing::Test {
protected:
    ParamProcessor processor;
    UndoHost host;
    ParamUndo undo{&processor.state};
    int notes = 0;

    void SetUp() override
    {
        undo.host = &host;
        host.history.note = [this] { ++notes; };
    }
    float v(const juce::String& id) { return processor.value(id); }
    void set(const juce::String& id, float x) { processor.set(id, x); }
};

// One linked drag on "snare.gate.thresh", step by step, with the state of the
// parameters after each step.
TEST_F(ParamUndoTest, LinkedDragScenario)
{
    const juce::String others[] = {"kick", "hat", "toms", "ride", "crash"};
    undo.setParameters({"snare.gate.thresh"});

    // The drag moves the source; the link is off.
    set("snare.gate.thresh", 0.6f);
    undo.enableEditedSections();
    undo.applyLaneLink(false);
    EXPECT_FLOAT_EQ(v("snare.gate.on"), 1.0f);
    for (const auto& l : others)
        EXPECT_FLOAT_EQ(v(l + ".gate.thresh"), 0.25f) << l;

    // Link on: every sibling follows, and its section switches on.
    undo.applyLaneLink(true);
    for (const auto& l : others) {
        EXPECT_FLOAT_EQ(v(l + ".gate.thresh"), 0.6f) << l;
        EXPECT_FLOAT_EQ(v(l + ".gate.on"), 1.0f) << l;
    }

    // Another writer moves one sibling meanwhile; link off puts back the others only.
    set("toms.gate.thresh", 0.9f);
    undo.applyLaneLink(false);
    EXPECT_FLOAT_EQ(v("toms.gate.thresh"), 0.9f);
    for (const auto& l : {"kick", "hat", "ride", "crash"}) {
        EXPECT_FLOAT_EQ(v(juce::String(l) + ".gate.thresh"), 0.25f) << l;
        EXPECT_FLOAT_EQ(v(juce::String(l) + ".gate.on"), 0.0f) << l;
    }

    // End: one transaction with the source and its switch only.
    undo.commit("Gate threshold", false);
    EXPECT_EQ(host.history.getNumActionsInCurrentTransaction(), 1);
    EXPECT_EQ(host.history.getUndoDescription(), "Gate threshold");
    EXPECT_EQ(notes, 1);

    // Undo puts the source and its switch back; the other writer's value stays.
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(v("snare.gate.thresh"), 0.25f);
    EXPECT_FLOAT_EQ(v("snare.gate.on"), 0.0f);
    EXPECT_FLOAT_EQ(v("toms.gate.thresh"), 0.9f);
    ASSERT_TRUE(host.history.redo());
    EXPECT_FLOAT_EQ(v("snare.gate.thresh"), 0.6f);
    EXPECT_FLOAT_EQ(v("snare.gate.on"), 1.0f);
}

TEST_F(ParamUndoTest, LinkedCommitHoldsSourceSiblingsAndSwitches)
{
    undo.setParameters({"snare.gate.thresh"});
    set("snare.gate.thresh", 0.6f);
    undo.enableEditedSections();
    undo.applyLaneLink(true);
    undo.commit("Gate threshold", true);
    ASSERT_TRUE(host.history.undo());
    for (const char* l : {"kick", "snare", "hat", "toms", "ride", "crash"}) {
        EXPECT_FLOAT_EQ(v(juce::String(l) + ".gate.thresh"), 0.25f) << l;
        EXPECT_FLOAT_EQ(v(juce::String(l) + ".gate.on"), 0.0f) << l;
    }
    ASSERT_TRUE(host.history.redo());
    for (const char* l : {"kick", "snare", "hat", "toms", "ride", "crash"}) {
        EXPECT_FLOAT_EQ(v(juce::String(l) + ".gate.thresh"), 0.6f) << l;
        EXPECT_FLOAT_EQ(v(juce::String(l) + ".gate.on"), 1.0f) << l;
    }
}

// Replaying a change recorded in the other input-mode set, by what the records answer.
TEST_F(ParamUndoTest, ParkedReplay)
{
    struct Case {
        int answer;
        float liveAfterUndo;
    };
    for (const Case c : {Case{0, 0.6f}, Case{1, 0.25f}, Case{2, 0.6f}}) {
        host.history.clearUndoHistory();
        set("snare.gate.thresh", 0.25f);
        auto* fake = new ParkedFake;
        host.parked.reset(fake);
        fake->active = 1;  // recorded while set 1 is live
        set("snare.gate.on", 1.0f);  // already on: not part of the step
        undo.setParameters({"snare.gate.thresh"});
        set("snare.gate.thresh", 0.6f);
        undo.commit("Gate threshold", false);
        fake->active = 0;  // now the other set is live
        fake->answer = c.answer;
        ASSERT_TRUE(host.history.undo());
        EXPECT_FLOAT_EQ(v("snare.gate.thresh"), c.liveAfterUndo) << c.answer;
        ASSERT_EQ(fake->calls.size(), 1u) << c.answer;
        EXPECT_EQ(fake->calls[0].index, 1);
        EXPECT_EQ(fake->calls[0].id, "snare.gate.thresh");
        EXPECT_FLOAT_EQ(fake->calls[0].value, 0.25f);
        set("snare.gate.on", 0.0f);
    }
}

TEST_F(ParamUndoTest, NonFiniteValueIsNeverParked)
{
    auto* fake = new ParkedFake;
    host.parked.reset(fake);
    MixParamsAction action;
    action.apvts = &processor.state;
    action.changes = {{"snare.gate.thresh", std::numeric_limits<float>::quiet_NaN(), 0.5f}};
    action.scopeId = 1;
    action.scope = host.parked;
    fake->active = 0;
    fake->answer = 1;
    set("snare.gate.thresh", 0.3f);
    EXPECT_TRUE(action.perform());  // first perform: nothing
    EXPECT_TRUE(action.undo());     // a refused value still answers true (the history stays)
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_FLOAT_EQ(v("snare.gate.thresh"), 0.3f);
}

TEST_F(ParamUndoTest, EdgeRules)
{
    // Back to the default: recorded, but the section stays off.
    set("kick.eq.low", 0.7f);
    undo.setParameters({"kick.eq.low"});
    set("kick.eq.low", 0.5f);
    undo.enableEditedSections();
    EXPECT_FLOAT_EQ(v("kick.eq.on"), 0.0f);
    undo.commit("EQ", false);
    EXPECT_EQ(host.history.getNumActionsInCurrentTransaction(), 1);

    // An unchanged drag gives no transaction.
    host.history.clearUndoHistory();
    undo.setParameters({"kick.eq.low"});
    undo.commit("EQ", false);
    EXPECT_FALSE(host.history.canUndo());
    EXPECT_EQ(notes, 1);

    // The first perform changes nothing; three changes weigh 32 units.
    MixParamsAction action;
    action.apvts = &processor.state;
    action.changes = {{"kick.eq.low", 0.1f, 0.2f}, {"kick.eq.on", 0.0f, 1.0f}, {"master.level", 0.5f, 0.6f}};
    set("kick.eq.low", 0.9f);
    EXPECT_TRUE(action.perform());
    EXPECT_FLOAT_EQ(v("kick.eq.low"), 0.9f);
    EXPECT_EQ(action.getSizeInUnits(), 32);
    EXPECT_TRUE(action.perform());
    EXPECT_FLOAT_EQ(v("kick.eq.low"), 0.2f);

    // Unknown ids record nothing; no host drops the action and keeps the edit.
    undo.setParameters({"nothing.here"});
    undo.commit("Nothing", false);
    ParamUndo hostless(&processor.state);
    hostless.setParameters({"master.level"});
    set("master.level", 0.1f);
    hostless.commit("Level", false);
    EXPECT_FLOAT_EQ(v("master.level"), 0.1f);
    EXPECT_FALSE(host.history.canUndo());
    EXPECT_EQ(notes, 1);
}

TEST_F(ParamUndoTest, ButtonFollowsUndoAndKeyedCommitsTogether)
{
    juce::ToggleButton button;
    ParameterButtonUndo binding(processor.state, "kick.phase", button, &undo, "Phase flip", {});
    EXPECT_FALSE(button.getToggleState());
    // A click: the button flips its own state, then runs its handler.
    button.setToggleState(true, juce::dontSendNotification);
    button.onClick();
    EXPECT_FLOAT_EQ(v("kick.phase"), 1.0f);
    EXPECT_EQ(host.history.getUndoDescription(), "Phase flip");
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(v("kick.phase"), 0.0f);
    EXPECT_FALSE(button.getToggleState());

    // A parameter and a keyed value: one transaction with two actions. The key links
    // given to the commit do not make it an all-lanes one: a value mirrored live while
    // the modifier was held goes back when the gesture ends without it.
    std::map<int, float> custom{{1, 0.0f}, {2, 0.0f}};
    undo.keyedGet = [&custom](int k) { return custom[k]; };
    undo.keyedSet = [&custom](int k, float x) { custom[k] = x; };
    undo.setParameters({"master.level"});
    undo.beginKeyedGesture({1}, [](int k) { return k == 1 ? std::vector<int>{2} : std::vector<int>{}; });
    set("master.level", 0.3f);
    custom[1] = 0.7f;
    undo.syncKeyedMirror(true);
    EXPECT_FLOAT_EQ(custom[2], 0.7f);
    const ParamUndo::LinkedKeys linked = [](int k) { return k == 1 ? std::vector<int>{2} : std::vector<int>{}; };
    undo.commitGesture("Mix", false, &linked);
    EXPECT_EQ(host.history.getNumActionsInCurrentTransaction(), 2);
    EXPECT_FLOAT_EQ(custom[2], 0.0f);  // links given, all lanes off: the mirror put back
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(custom[1], 0.0f);
    EXPECT_FLOAT_EQ(custom[2], 0.0f);
    EXPECT_FLOAT_EQ(v("master.level"), 0.8f);

    // All lanes on without links given: the links the gesture began with mirror it,
    // and one undo takes back both keys.
    undo.setParameters({"master.level"});
    undo.beginKeyedGesture({1}, linked);
    custom[1] = 0.4f;
    undo.commitGesture("Mix all", true, nullptr);
    EXPECT_FLOAT_EQ(custom[2], 0.4f);
    EXPECT_EQ(host.history.getUndoDescription(), "Mix all");
    EXPECT_EQ(host.history.getNumActionsInCurrentTransaction(), 1);
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(custom[1], 0.0f);
    EXPECT_FLOAT_EQ(custom[2], 0.0f);

    // A gesture begun without links takes the ones given to an all-lanes commit.
    undo.setParameters({});
    undo.beginKeyedGesture({1}, nullptr);
    custom[1] = 0.6f;
    undo.commitGesture("Mix links", true, &linked);
    EXPECT_FLOAT_EQ(custom[2], 0.6f);
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(custom[2], 0.0f);
}

TEST_F(ParamUndoTest, UndoHostStep)
{
    std::vector<std::string> order;
    host.onChange = [&order] { order.push_back("change"); };
    undo.setParameters({"master.level"});
    set("master.level", 0.2f);
    undo.commit("Level", false);

    // The after hook runs even when the step replaces it.
    host.beforeStep = [&] {
        order.push_back("before");
        host.afterStep = [&order] { order.push_back("replacement"); };
    };
    host.afterStep = [&order] { order.push_back("after"); };
    const int before = notes;
    host.step(false);
    EXPECT_FLOAT_EQ(v("master.level"), 0.8f);
    EXPECT_EQ(order, (std::vector<std::string>{"before", "after", "change"}));
    EXPECT_EQ(notes, before + 1);

    // An alternative history takes the step; the hooks and the note stay out of it.
    juce::UndoManager other;
    int otherUndone = 0;
    struct Count : juce::UndoableAction {
        int& n;
        explicit Count(int& c) : n(c) {}
        bool perform() override { return true; }
        bool undo() override { return ++n > 0; }
    };
    other.beginNewTransaction("x");
    other.perform(new Count(otherUndone));
    host.alternativeHistory = &other;
    order.clear();
    host.step(false);
    EXPECT_EQ(otherUndone, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"change"}));
    EXPECT_EQ(notes, before + 1);
    host.step(true);  // redo on the shell history would bring 0.2 back; it is not touched
    EXPECT_FLOAT_EQ(v("master.level"), 0.8f);
}

}  // namespace

namespace {

// A knob wired like a page wires it: its value writes the parameter, its drags are
// gestures of the recorder, and the link follows the Option key.
TEST_F(ParamUndoTest, SliderGesturesFollowTheLinkModifier)
{
    kv6::ui::widgets::K6Knob knob;
    knob.setRange(0.0, 1.0);
    knob.setValue(0.25, juce::dontSendNotification);
    knob.onValueChange = [&] { set("snare.gate.thresh", static_cast<float>(knob.getValue())); };
    bool option = false;
    const auto finish = captureSliderGestures(knob, &undo, juce::String("snare.gate.thresh"), "Gate threshold",
                                              [&option] { return option; }, false);

    // An unlinked drag with commitUnlinked false records nothing.
    knob.onDragStart();
    knob.setValue(0.5, juce::sendNotificationSync);
    knob.onDragEnd();
    EXPECT_FALSE(host.history.canUndo());

    // Option pressed during the drag: the siblings follow at once; the end commits one
    // linked step.
    knob.onDragStart();
    knob.setValue(0.7, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(v("kick.gate.thresh"), 0.25f);
    option = true;
    knob.onAllLanesArmedChange();
    EXPECT_FLOAT_EQ(v("kick.gate.thresh"), 0.7f);
    EXPECT_FLOAT_EQ(v("crash.gate.on"), 1.0f);
    knob.onDragEnd();
    EXPECT_EQ(host.history.getUndoDescription(), "Gate threshold");
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(v("snare.gate.thresh"), 0.5f);
    EXPECT_FLOAT_EQ(v("kick.gate.thresh"), 0.25f);
    EXPECT_FLOAT_EQ(v("crash.gate.on"), 0.0f);

    // Values outside a drag are not recorded; finish closes an open drag.
    host.history.clearUndoHistory();
    knob.setValue(0.9, juce::sendNotificationSync);
    EXPECT_FALSE(host.history.canUndo());
    knob.onDragStart();
    knob.setValue(0.1, juce::sendNotificationSync);
    finish();
    EXPECT_TRUE(host.history.canUndo());
    finish();  // nothing open: nothing more
    EXPECT_EQ(host.history.getNumActionsInCurrentTransaction(), 1);
}

}  // namespace
