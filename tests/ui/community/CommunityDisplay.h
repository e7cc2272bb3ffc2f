#pragma once
// What the community's display tests share: a fixture that skips without a display and
// reports X errors, and a window holding the browse pane at the library view's area.
// Include it last: the X headers it brings define names that clash with JUCE's.
#include "ui/community/CommunityHooks.h"
#include "ui/community/pane/CommunityPane.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include "BareXServer.h"

namespace kv6::test::community_display {

class DisplayTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
    }
};

// The library view's community area in a 1480 x 920 window.
inline const juce::Rectangle<int> kLibraryArea{18, 96, 1444, 810};

// A 1480 x 920 window holding the shown pane at the library's area.
struct PaneWindow {
    juce::Component window;
    ui::community::CommunityPane pane;
    explicit PaneWindow(ui::community::CommunityHooks hooks)
    {
        window.setBounds(0, 0, 1480, 920);
        window.setOpaque(true);
        window.addAndMakeVisible(pane);
        pane.setBounds(kLibraryArea);
        pane.hooks = std::move(hooks);
        window.addToDesktop(0);
        window.setVisible(true);
        window.toFront(true);
        pane.showPane();
    }
    ~PaneWindow()
    {
        pane.hidePane();
        window.removeFromDesktop();
    }
};

}  // namespace kv6::test::community_display
