// How the processor's editor stands for the hosted editor window: the rule over a view
// double, and the X11 view of a component that is on no desktop.
#include "hosting/NativeView.h"

#include <gtest/gtest.h>

using kv6::host::EditorVisibility;

namespace {

// The queries answer from the fields and the window operations do nothing, so the rule can be
// tested without a display window. The defaults describe a shown, unhidden view, but with a null
// handle, so a test must set handle to count as having a window.
struct ViewDouble final : kv6::host::NativeView {
    void* handle = nullptr;
    bool shown = true;
    bool hidden = false;
    void* window(const juce::Component&) const override { return handle; }
    bool isVisible(void*) const override { return shown; }
    bool viewHidden(const juce::Component&) const override { return hidden; }
    void* parentWindow(void*) const override { return nullptr; }
    void addChildWindow(void*, void*) override {}
    void removeChildWindow(void*, void*) override {}
    int level(void*) const override { return 0; }
    void setLevel(void*, int) override {}
};

}  // namespace

TEST(NativeView, VisibleOnlyInAShownWindowWithNothingHidden)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Only the address is used, as a non-null handle; the double never looks behind it.
    int window = 0;
    juce::Component editor;
    struct Case {
        const char* name;
        bool there;
        bool hasWindow;
        bool shown;
        bool hidden;
        bool auHosting;
        EditorVisibility expected;
    };
    // Each row after the first changes exactly one input of the visible case, so a failure points
    // to a single condition. A missing editor or the AudioUnit host process gives undecided, not
    // hidden.
    const Case cases[] = {
        {"shown", true, true, true, false, false, EditorVisibility::visible},
        {"no editor", false, true, true, false, false, EditorVisibility::undecided},
        {"inside the AudioUnit host process", true, true, true, false, true, EditorVisibility::undecided},
        {"no window", true, false, true, false, false, EditorVisibility::hidden},
        {"window unmapped", true, true, false, false, false, EditorVisibility::hidden},
        {"a parent hidden", true, true, true, true, false, EditorVisibility::hidden},
    };
    for (const Case& c : cases) {
        ViewDouble v;
        v.handle = c.hasWindow ? &window : nullptr;
        v.shown = c.shown;
        v.hidden = c.hidden;
        EXPECT_EQ(kv6::host::editorVisibility(v, c.there ? &editor : nullptr, c.auHosting), c.expected) << c.name;
    }
}

TEST(NativeView, AComponentOnNoDesktopHasNoWindow)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component parent, editor;
    // The editor is marked visible, but its parent was never put on the desktop, so there is no
    // native window behind either of them. The component's own visible flag must not be enough.
    parent.addAndMakeVisible(editor);
    EXPECT_EQ(kv6::host::desktopComponentOf(&editor), nullptr);
    EXPECT_EQ(kv6::host::desktopComponentOf(nullptr), nullptr);
    kv6::host::NativeView& x11 = kv6::host::x11NativeView();
    EXPECT_EQ(x11.window(editor), nullptr);
    EXPECT_TRUE(x11.viewHidden(editor));  // nothing shows it
    EXPECT_EQ(x11.level(nullptr), 0);     // X11 has no window levels
    // An editor exists but has no window, so the real view must give the same answer as the "no
    // window" row of the table.
    EXPECT_EQ(kv6::host::editorVisibility(x11, &editor, false), EditorVisibility::hidden);
}
