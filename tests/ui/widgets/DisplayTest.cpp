// What needs an X display (run under xvfb-run): keyboard focus, the caret's blink, the
// value menu's popup, focus loss committing typed entry, and name tips behind a modal
// component.
#include "WidgetTest.h"

#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/widgets/K6ViewTabs.h"

#include <cstdlib>
#include <vector>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using namespace ui::widgets;

using xserver::reportXError;

// Gives each test a real desktop window under K6LookAndFeel, since keyboard focus needs a native
// peer. Messages are pumped by hand: focus changes, menus and modal state settle only once the
// loop has run, so the tests pump before they check.
class DisplayTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // A skip here still leads to TearDown, which therefore has to cope with a window that
        // never reached the desktop.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        // Xlib's default handler ends the process on a protocol error. The handler is process-wide
        // and stays in place for the tests that follow.
        XSetErrorHandler(reportXError);
        window.setLookAndFeel(&lf);
        window.setBounds(100, 100, 400, 300);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        pumpMessages(100);
    }
    void TearDown() override
    {
        // A test that failed early may have left a menu open, so menus go before the window does.
        juce::PopupMenu::dismissAllActiveMenus();
        window.removeFromDesktop();
        window.setLookAndFeel(nullptr);
        WidgetTest::TearDown();
    }
    // Declared before the window so that it is destroyed after it.
    K6LookAndFeel lf;
    juce::Component window;
};

TEST_F(DisplayTest, FocusedEditorOutline)
{
    juce::TextEditor editor;
    window.addAndMakeVisible(editor);
    editor.setBounds(10, 10, 100, 30);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::red);
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::green);
    editor.grabKeyboardFocus();
    pumpMessages(50);
    ASSERT_TRUE(editor.hasKeyboardFocus(true));
    auto focused = recordWith([&](juce::Graphics& g) { lf.drawTextEditorOutline(g, 100, 30, editor); });
    EXPECT_PATH(focused, strokedRoundedRectPath({1, 1, 98, 28}, 10, 2));
    EXPECT_EQ(focused.ops.front().colour(), juce::Colours::red);

    // The focus isn't moved, so being read-only is enough by itself to bring back the plain
    // outline.
    editor.setReadOnly(true);
    auto readOnly = recordWith([&](juce::Graphics& g) { lf.drawTextEditorOutline(g, 100, 30, editor); });
    EXPECT_PATH(readOnly, strokedRoundedRectPath({0.5f, 0.5f, 99, 29}, 10, 1));
    EXPECT_EQ(readOnly.ops.front().colour(), juce::Colours::green);
}

// A text field without the focus keeps its caret hidden and its blink timer off;
// focused, the caret blinks; the focus gone, it rests again.
TEST_F(DisplayTest, TheCaretBlinksOnlyWhileItsEditorHasTheFocus)
{
    juce::TextEditor editor;
    window.addAndMakeVisible(editor);
    editor.setBounds(10, 10, 100, 30);
    editor.setText("42", false);
    juce::TextButton elsewhere("elsewhere");
    window.addAndMakeVisible(elsewhere);
    elsewhere.setBounds(200, 200, 80, 30);
    // Without this the button might not accept the focus, and the editor would never lose it.
    elsewhere.setWantsKeyboardFocus(true);
    pumpMessages(50);
    // The caret sits in the editor's text holder, below its viewport.
    const auto caretOf = [&editor]() -> K6Caret* {
        // Walks the whole tree below the editor with an explicit stack, so the search doesn't
        // depend on how deep JUCE nests the caret.
        std::vector<juce::Component*> open{&editor};
        while (!open.empty()) {
            juce::Component* c = open.back();
            open.pop_back();
            if (auto* caret = dynamic_cast<K6Caret*>(c))
                return caret;
            for (auto* child : c->getChildren())
                open.push_back(child);
        }
        return nullptr;
    };
    K6Caret* caret = caretOf();
    ASSERT_NE(caret, nullptr);
    EXPECT_FALSE(caret->isBlinking());
    EXPECT_FALSE(caret->isVisible());

    editor.grabKeyboardFocus();
    pumpMessages(50);
    ASSERT_TRUE(editor.hasKeyboardFocus(false));
    // The same object must still be in place, both to show that gaining focus didn't rebuild it
    // and to keep the pointer valid for the checks below.
    ASSERT_EQ(caretOf(), caret);
    EXPECT_TRUE(caret->isBlinking());
    EXPECT_TRUE(caret->isVisible());

    elsewhere.grabKeyboardFocus();
    pumpMessages(50);
    EXPECT_FALSE(caret->isBlinking());
    EXPECT_FALSE(caret->isVisible());
}

TEST_F(DisplayTest, RightAndControlClicksOpenTheValueMenu)
{
    K6Fader fader("Volume");
    window.addAndMakeVisible(fader);
    fader.setBounds(20, 20, 30, 200);
    fader.setRange(-60.0, 6.0);
    // Both the right button and Control with the left button must lead to the menu. Each pass has
    // its own gesture counter.
    for (auto mods : {juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
                      juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier)}) {
        GestureCount count(fader);
        fader.mouseDown(mouseAt(fader, {15, 100}, mods));
        pumpMessages(100);
        // Serves as check and clean-up in one: the call closes open menus and returns true only if
        // there was one.
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "no menu was showing";
        pumpMessages(50);
        EXPECT_EQ(count.starts, 0);  // dismissed: nothing happens
    }
}

TEST_F(DisplayTest, FocusLossCommitsOrDiscards)
{
    K6Knob knob;
    window.addAndMakeVisible(knob);
    knob.setBounds(20, 20, 56, 70);
    knob.setRange(0.0, 100.0);
    juce::TextButton elsewhere("elsewhere");
    window.addAndMakeVisible(elsewhere);
    elsewhere.setBounds(200, 200, 80, 30);
    elsewhere.setWantsKeyboardFocus(true);

    // Each half types into a freshly opened entry and then moves the focus away without pressing
    // Return, so the focus loss alone decides what becomes of the text.
    knob.valueEntry.open(knob, "0", "Gain", "%", {});
    pumpMessages(50);
    ASSERT_TRUE(knob.valueEntry.getEditor()->hasKeyboardFocus(true));
    knob.valueEntry.getEditor()->setText("42", false);
    elsewhere.grabKeyboardFocus();
    pumpMessages(50);
    EXPECT_FALSE(knob.valueEntry.isOpen());
    EXPECT_EQ(knob.getValue(), 42.0);

    knob.valueEntry.open(knob, "42", "Gain", "%", {});
    pumpMessages(50);
    knob.valueEntry.getEditor()->setText("loud", false);
    elsewhere.grabKeyboardFocus();
    pumpMessages(50);
    EXPECT_FALSE(knob.valueEntry.isOpen());  // unreadable text is discarded on focus loss
    EXPECT_EQ(knob.getValue(), 42.0);
    // The entry's editor must be gone from the window as well, not merely hidden.
    EXPECT_EQ(window.getNumChildComponents(), 3);  // knob, its touch surface, the button
}

TEST_F(DisplayTest, NoNameTipsBehindAModalComponent)
{
    K6NameTipWindow tips(&window, 600);
    juce::Component behind;
    behind.getProperties().set("kv6NameTip", "Kick level");
    window.addAndMakeVisible(behind);
    behind.setBounds(10, 10, 50, 50);
    // The tip is asked for directly, so no hovering or waiting is needed.
    EXPECT_EQ(tips.getTipFor(behind), "Kick level");

    juce::Component dialog;
    dialog.getProperties().set("kv6NameTip", "Inside");
    window.addAndMakeVisible(dialog);
    dialog.setBounds(100, 100, 100, 100);
    juce::Component inside;
    inside.getProperties().set("kv6NameTip", "Child");
    dialog.addAndMakeVisible(inside);
    // The false leaves the keyboard focus alone; only the modal state matters here. From now on a
    // tip is given for the dialog and what lies inside it, and an empty string for the component
    // behind.
    dialog.enterModalState(false);
    EXPECT_EQ(tips.getTipFor(behind), "");
    EXPECT_EQ(tips.getTipFor(dialog), "Inside");
    EXPECT_EQ(tips.getTipFor(inside), "Child");
    dialog.exitModalState(0);
    // JUCE finishes ending the modal state in a later message, so the loop runs before the tip is
    // asked for again.
    pumpMessages(20);
    EXPECT_EQ(tips.getTipFor(behind), "Kick level");
}

}  // namespace
}  // namespace kv6::test
