// The MIDI page's OUTPUT card over a record of fakes: the drag chip's state from the
// record, its drag start, the drag token's check every eighth tick, a sync turned away
// by a busy processor, the virtual port toggle, and where the normal arrangement puts
// the toggle and the chip.
#include "ui/midiview/MidiViewHooks.h"

#include "WidgetTest.h"
#include "support/StubProcessor.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kv6::ui::midiview {
namespace {

using State = MidiDragChip::State;

// What the record's fakes answer and what they were asked.
struct FakeSession {
    bool current = false;
    bool writes = true;  // midiDragFile leaves a file behind
    bool hits = false;
    int focused = -1;    // -1: the kit family
    unsigned token = 1;
    bool portOn = true, portAvailable = true;
    bool portOpens = true;  // the system can open the port
    juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Kit.mid");
    std::vector<int> writtenLanes;
    std::vector<bool> portSwitches;
    // The processor's host-call lock as the drag hooks take it: a try-lock, turned away
    // (and telling so) while another thread prepares the processor.
    std::recursive_mutex hostCall;
    bool turnedAway = false;

    bool enter()
    {
        turnedAway = !hostCall.try_lock();
        return !turnedAway;
    }

    MidiView::Hooks hooks()
    {
        MidiView::Hooks h;
        h.midiDragFileCurrent = [this] {
            if (!enter())
                return false;
            const std::lock_guard held(hostCall, std::adopt_lock);
            return current;
        };
        h.midiDragFile = [this](int lane) {
            if (!enter())
                return juce::File();
            const std::lock_guard held(hostCall, std::adopt_lock);
            writtenLanes.push_back(lane);
            if (writes)
                file.replaceWithText("MThd");
            else
                file.deleteFile();
            return file;
        };
        h.hasExportableHits = [this] {
            if (!enter())
                return false;
            const std::lock_guard held(hostCall, std::adopt_lock);
            return hits;
        };
        h.midiDragBusy = [this] { return turnedAway; };
        h.focusedLane = [this] { return focused; };
        h.dragChangeToken = [this] { return token; };
        h.virtualMidiOutputEnabled = [this] { return portOn; };
        h.virtualMidiOutputAvailable = [this] { return portAvailable; };
        h.setVirtualMidiOutputEnabled = [this](bool on) {
            portSwitches.push_back(on);
            portOn = on && portOpens;
        };
        return h;
    }
};

// A processor with only "input.mode", for the LIVE mode.
struct ModeProcessor final : test::StubProcessor<> {
    ModeProcessor()
    {
        state = std::make_unique<juce::AudioProcessorValueTreeState>(
            *this, nullptr, "P",
            juce::AudioProcessorValueTreeState::ParameterLayout{std::make_unique<juce::AudioParameterChoice>(
                juce::ParameterID{"input.mode", 1}, "Input Mode", juce::StringArray{"Live", "Drum", "Kit"}, 2)});
    }
    void setMode(int mode)
    {
        auto* p = state->getParameter("input.mode");
        p->setValueNotifyingHost(p->convertTo0to1(static_cast<float>(mode)));
    }
    std::unique_ptr<juce::AudioProcessorValueTreeState> state;
};

class MidiViewTest : public test::WidgetTest {};

// The chip's state in a sync: LIVE mode first, then a current kit file, then the drag
// export ahead of the drag (written file, hits without a file, nothing).
TEST_F(MidiViewTest, TheChipStateFollowsTheRecord)
{
    struct Case {
        const char* name;
        int mode;
        bool current, writes, hits;
        State state;
        bool wrote;
    };
    for (const Case c : {Case{"live", 0, true, true, true, State::LiveMode, false},
                         Case{"current kit file", 2, true, false, false, State::Ready, false},
                         Case{"written", 1, false, true, false, State::Ready, true},
                         Case{"hits, no file", 2, false, false, true, State::WriteFailed, true},
                         Case{"nothing", 2, false, false, false, State::NoHits, true}}) {
        SCOPED_TRACE(c.name);
        ModeProcessor processor;
        processor.setMode(c.mode);
        FakeSession s;
        s.current = c.current;
        s.writes = c.writes;
        s.hits = c.hits;
        MidiView page(processor.state.get());
        page.setHooks(s.hooks());
        EXPECT_EQ(page.dragChip.state, c.state);
        EXPECT_EQ(page.dragChip.getTooltip(), dragChipTooltip(c.state));
        EXPECT_EQ(!s.writtenLanes.empty(), c.wrote);
    }
    // Without a record the chip has nothing to drag.
    MidiView bare;
    EXPECT_EQ(bare.dragChip.state, State::NoHits);
    EXPECT_EQ(bare.dragChip.label, dragChipLabel());
    EXPECT_EQ(bare.dragChip.getName(), "MIDI drag chip");
}

// The chip's text names the kit file in kit view and "Drum.mid" for a single lane,
// whatever the file is called; the lane shown (lane 5 the last) is the one exported.
TEST_F(MidiViewTest, TheChipNamesTheViewAndExportsTheLaneShown)
{
    FakeSession s;
    MidiView page;
    page.setHooks(s.hooks());
    EXPECT_EQ(page.dragChip.fileName, "Kit.mid");
    s.focused = 5;
    page.setLane(5);
    s.writtenLanes.clear();
    page.syncFromModel();
    EXPECT_EQ(page.dragChip.fileName, "Drum.mid");
    EXPECT_EQ(s.writtenLanes, std::vector<int>{5});
    page.setLane(9);
    EXPECT_EQ(page.lane(), 5);
    page.setLane(-1);
    EXPECT_EQ(page.lane(), 0);

    // The painted texts in the state's colour: bright when ready, warning when the write failed.
    page.dragChip.setBounds(0, 0, 262, 34);
    for (const auto& [state, role] : {std::pair{State::Ready, (int)textBright}, {State::WriteFailed, (int)warn},
                                      {State::NoHits, (int)textMuted}, {State::LiveMode, (int)textMuted}}) {
        page.dragChip.setState(state);
        const test::RecordingContext rec = test::record(page.dragChip);
        const test::DrawOp* label = nullptr;
        for (const auto* run : rec.textRuns())
            if (run->text.endsWith("Drag"))
                label = run;
        const auto* name = rec.findText("Drum.mid");
        ASSERT_NE(label, nullptr);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(label->colour(), test::dark(role));
        EXPECT_EQ(name->colour(), test::dark(role));
    }
}

// A drag starts once per press, from a rounded distance of 5 px on, only while the
// chip is ready and the export leaves a file behind.
TEST_F(MidiViewTest, ADragStartsOncePerPressPastFourPixels)
{
    FakeSession s;
    s.focused = 1;
    MidiView page;
    page.setHooks(s.hooks());
    page.setSize(1200, 800);
    auto& chip = page.dragChip;
    std::vector<juce::String> drags;
    chip.startExternalDrag = [&](const juce::String& path) { drags.push_back(path); };
    ASSERT_EQ(chip.state, State::Ready);
    const juce::Point<float> at{40.0f, 17.0f};
    const auto drag = [&](float dx) {
        chip.mouseDrag(test::mouseAt(chip, at.translated(dx, 0.0f), {}, 1, true, at));
    };
    chip.mouseDown(test::mouseAt(chip, at));
    drag(4.4f);
    EXPECT_TRUE(drags.empty());
    drag(4.6f);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], s.file.getFullPathName());
    drag(30.0f);  // the same press
    EXPECT_EQ(drags.size(), 1u);
    chip.mouseDown(test::mouseAt(chip, at));
    drag(30.0f);
    EXPECT_EQ(drags.size(), 2u);

    // The file gone when the drag starts: no drag, and the chip says why.
    s.writes = false;
    s.hits = true;
    chip.mouseDown(test::mouseAt(chip, at));
    drag(30.0f);
    EXPECT_EQ(drags.size(), 2u);
    EXPECT_EQ(chip.state, State::WriteFailed);
    // Not ready: the press never drags, the export is not asked.
    s.writes = true;
    s.writtenLanes.clear();
    chip.mouseDown(test::mouseAt(chip, at));
    drag(30.0f);
    EXPECT_TRUE(s.writtenLanes.empty());
    EXPECT_EQ(drags.size(), 2u);
}

// The drag token is compared on every eighth tick only; a moved token refreshes the chip.
TEST_F(MidiViewTest, TheDragTokenIsComparedEveryEighthTick)
{
    FakeSession s;
    s.writes = false;
    MidiView page;
    page.setHooks(s.hooks());
    ASSERT_EQ(page.dragChip.state, State::NoHits);
    s.writes = true;
    s.token = 2;
    for (int i = 0; i < 7; ++i)
        page.vizTick();
    EXPECT_EQ(page.dragChip.state, State::NoHits);
    page.vizTick();
    EXPECT_EQ(page.dragChip.state, State::Ready);
    // An unchanged token writes nothing on the next check.
    const std::size_t writes = s.writtenLanes.size();
    for (int i = 0; i < 8; ++i)
        page.vizTick();
    EXPECT_EQ(s.writtenLanes.size(), writes);
    // The page's resting timer wakes once for eight ticks: each wake checks once.
    s.token = 3;
    page.advanceTicks(8);
    EXPECT_GT(s.writtenLanes.size(), writes);
    const std::size_t afterWake = s.writtenLanes.size();
    page.advanceTicks(8);
    EXPECT_EQ(s.writtenLanes.size(), afterWake);
}

// Another thread holds the processor's lock (a host preparing it) during one sync: that
// sync is no "no hits" answer. Once the lock is free the next check tick, or a drag,
// reads the lane's hits with no change of the hit map's token.
TEST_F(MidiViewTest, ASyncTurnedAwayByABusyProcessorIsAskedAgain)
{
    for (const bool byDrag : {false, true}) {
        SCOPED_TRACE(byDrag ? "the drag" : "the next check tick");
        FakeSession s;
        s.focused = 1;
        s.hits = true;
        std::promise<void> held, release;
        std::future<void> heldNow = held.get_future();
        std::thread preparing([&, releasing = release.get_future()] {
            const std::lock_guard hostCall(s.hostCall);
            held.set_value();
            releasing.wait();
        });
        heldNow.wait();
        MidiView page;
        page.setSize(1200, 800);
        std::vector<juce::String> drags;
        page.dragChip.startExternalDrag = [&](const juce::String& path) { drags.push_back(path); };
        page.setHooks(s.hooks());
        EXPECT_TRUE(page.dragChip.unread);
        EXPECT_TRUE(s.writtenLanes.empty());
        release.set_value();
        preparing.join();

        if (byDrag) {
            const juce::Point<float> at{40.0f, 17.0f};
            page.dragChip.mouseDown(test::mouseAt(page.dragChip, at));
            page.dragChip.mouseDrag(test::mouseAt(page.dragChip, at.translated(30.0f, 0.0f), {}, 1, true, at));
            EXPECT_EQ(drags, std::vector<juce::String>{s.file.getFullPathName()});
        } else {
            page.advanceTicks(8);
            EXPECT_TRUE(drags.empty());
        }
        EXPECT_EQ(page.dragChip.state, State::Ready);
        EXPECT_FALSE(page.dragChip.unread);
        EXPECT_EQ(s.writtenLanes, std::vector<int>{1});
        // Read once, the chip is settled: an unchanged token asks nothing more.
        page.advanceTicks(8);
        EXPECT_EQ(s.writtenLanes, std::vector<int>{1});
    }
}

// The toggle shows the port's setting and switches it; an unavailable port hides the
// toggle only while it is on.
TEST_F(MidiViewTest, TheVirtualPortToggleFollowsThePort)
{
    FakeSession s;
    s.portOn = false;
    MidiView page;
    page.setHooks(s.hooks());
    EXPECT_FALSE(page.virtualPortToggle.getToggleState());
    page.virtualPortToggle.triggerClick();
    test::pumpMessages(50);
    EXPECT_EQ(s.portSwitches, std::vector<bool>{true});
    page.syncFromModel();
    EXPECT_TRUE(page.virtualPortToggle.getToggleState());
    struct Case {
        bool on, available, visible;
    };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, false, true}}) {
        s.portOn = c.on;
        s.portAvailable = c.available;
        page.syncFromModel();
        EXPECT_EQ(page.virtualPortToggle.isVisible(), c.visible) << c.on << c.available;
    }
    MidiView bare;
    EXPECT_TRUE(bare.virtualPortToggle.getToggleState());
}

// A port the system cannot open: switching it on leaves the toggle off at once, as the
// port is; the page labels the toggle's row "Virtual MIDI port" beside it.
TEST_F(MidiViewTest, AToggleSwitchedOnOverAPortThatCannotOpenShowsOff)
{
    FakeSession s;
    s.portOn = false;
    s.portOpens = false;
    MidiView page;
    page.setHooks(s.hooks());
    page.setSize(1200, 800);
    EXPECT_FALSE(page.virtualPortToggle.getToggleState());
    page.virtualPortToggle.triggerClick();
    test::pumpMessages(50);
    EXPECT_EQ(s.portSwitches, std::vector<bool>{true});
    EXPECT_FALSE(page.virtualPortToggle.getToggleState());
    EXPECT_TRUE(page.virtualPortToggle.isVisible());

    const test::RecordingContext rec = test::record(page);
    const test::DrawOp* label = rec.findText("Virtual MIDI port");
    ASSERT_NE(label, nullptr);
    const juce::Rectangle<int> toggle = page.virtualPortToggle.getBounds();
    const juce::Rectangle<float> box = label->rect;
    EXPECT_LT(box.getRight(), static_cast<float>(toggle.getX()));
    EXPECT_GT(box.getCentreY(), static_cast<float>(toggle.getY()));
    EXPECT_LT(box.getCentreY(), static_cast<float>(toggle.getBottom()));
    EXPECT_TRUE(page.outputPanel.toFloat().contains(box)) << box.toString();
    EXPECT_NE(rec.findText("OUTPUT"), nullptr);
}

// The normal arrangement: the NOTE MAP card's height from its rows, then the INPUT
// and OUTPUT cards, the toggle in the OUTPUT card's first row and the chip under the
// clip row.
TEST_F(MidiViewTest, TheOutputCardPlacesTheToggleAndTheChip)
{
    struct Case {
        const char* name;
        int width, focused, lane;
        juce::Rectangle<int> noteMap, output, toggle, chip;
    };
    for (const Case& c : {
             Case{"kit view", 1200, -1, 0, {18, 16, 286, 462}, {18, 610, 286, 158}, {252, 650, 40, 22}, {30, 724, 262, 34}},
             Case{"snare", 1200, 1, 1, {18, 16, 286, 108}, {18, 256, 286, 158}, {252, 296, 40, 22}, {30, 370, 262, 34}},
             Case{"hi-hat with the CC row", 300, 2, 2, {18, 16, 264, 218}, {18, 366, 264, 158}, {230, 406, 40, 22},
                  {30, 480, 240, 34}},
             Case{"crash", 1200, 5, 5, {18, 16, 286, 108}, {18, 256, 286, 158}, {252, 296, 40, 22}, {30, 370, 262, 34}},
         }) {
        SCOPED_TRACE(c.name);
        FakeSession s;
        s.focused = c.focused;
        MidiView page;
        page.setHooks(s.hooks());
        page.setLane(c.lane);
        page.setSize(c.width, 800);
        EXPECT_EQ(page.noteMapPanel, c.noteMap);
        EXPECT_EQ(page.outputPanel, c.output);
        EXPECT_EQ(page.virtualPortToggle.getBounds(), c.toggle);
        EXPECT_EQ(page.dragChip.getBounds(), c.chip);
    }
    // A page too short for the cards gives the chip no height, never a negative one.
    FakeSession s;
    MidiView page;
    page.setHooks(s.hooks());
    page.setSize(1200, 300);
    EXPECT_EQ(page.dragChip.getHeight(), 0);
}

}  // namespace
}  // namespace kv6::ui::midiview
