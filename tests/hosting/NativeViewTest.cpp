// How the processor's editor stands for the hosted editor window: the rule
// over a view double, and a component's own view.
#include "hosting/NativeView.h"

#include <gtest/gtest.h>

using kv6::host::EditorVisibility;

namespace {

struct ViewDouble final : kv6::host::NativeView {
    bool there = true;
    void* handle = nullptr;
    bool shown = true;
    bool hidden = false;
    bool exists() const override { return there; }
    void* window() const override { return handle; }
    bool windowShown() const override { return shown; }
    bool viewHidden() const override { return hidden; }
};

}  // namespace

TEST(NativeView, VisibleOnlyInAShownWindowWithNothingHidden)
{
    int window = 0;
    struct Case {
        const char* name;
        bool there;
        bool hasWindow;
        bool shown;
        bool hidden;
        bool auHosting;
        EditorVisibility expected;
    };
    const Case cases[] = {
        {"shown", true, true, true, false, false, EditorVisibility::visible},
        {"no editor", false, true, true, false, false, EditorVisibility::undecided},
        {"inside the AudioUnit host process", true, true, true, false, true, EditorVisibility::undecided},
        {"no window", true, false, true, false, false, EditorVisibility::hidden},
        {"window minimised or hidden", true, true, false, false, false, EditorVisibility::hidden},
        {"a parent hidden", true, true, true, true, false, EditorVisibility::hidden},
    };
    for (const Case& c : cases) {
        ViewDouble v;
        v.there = c.there;
        v.handle = c.hasWindow ? &window : nullptr;
        v.shown = c.shown;
        v.hidden = c.hidden;
        EXPECT_EQ(kv6::host::editorVisibility(v, c.auHosting), c.expected) << c.name;
    }
}

TEST(NativeView, AComponentOnNoDesktopHasNoWindow)
{
    juce::ScopedJuceInitialiser_GUI gui;
    EXPECT_EQ(kv6::host::editorVisibility(kv6::host::ComponentNativeView(nullptr), false), EditorVisibility::undecided);
    juce::Component editor;
    editor.setVisible(true);
    const kv6::host::ComponentNativeView view(&editor);
    EXPECT_TRUE(view.exists());
    EXPECT_EQ(view.window(), nullptr);
    EXPECT_FALSE(view.windowShown());
    EXPECT_TRUE(view.viewHidden());  // nothing shows it
    EXPECT_EQ(kv6::host::editorVisibility(view, false), EditorVisibility::hidden);
}
