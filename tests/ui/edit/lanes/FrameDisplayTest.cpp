// What needs an X display (run under xvfb-run): the detail lane's frame driver on a
// real window's vertical-blank callbacks, fed the monotonic clock, and its stop when
// the window is hidden.
#include "support/MessagePump.h"
#include "ui/edit/lanes/DetailLaneState.h"
#include "ui/edit/lanes/FrameDriver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

namespace edit = ui::edit;

// The component side of a lane: the window itself.
class WindowHost final : public edit::LaneHost {
public:
    WindowHost(juce::Component& c, edit::DetailLaneState& l) : component(c), lane(l) {}
    bool isShowing() override { return edit::componentIsShowing(component); }
    std::unique_ptr<edit::FrameSource> attachFrames(std::function<void(double)> onFrame) override
    {
        return edit::attachVBlankFrames(component, std::move(onFrame));
    }
    void triggerAsyncUpdate() override
    {
        juce::MessageManager::callAsync([this] { lane.updateFrameDriver(); });
    }

private:
    juce::Component& component;
    edit::DetailLaneState& lane;
};

class FrameDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        window.setBounds(100, 100, 400, 120);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        pumpFor(100);
    }
    void TearDown() override
    {
        lane.driver.attachment.reset();
        window.removeFromDesktop();
        gui.reset();
    }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    juce::Component window;
    edit::DetailLaneState lane;
    WindowHost host{window, lane};
};

TEST_F(FrameDisplay, FramesArriveOnTheMonotonicClockAndStopWhenHidden)
{
    lane.host = &host;
    lane.widthPx = lane.layoutWidth = 400;
    lane.smoothing = true;
    lane.lastReported = 0;
    lane.updateFrameDriver();
    ASSERT_NE(lane.driver.attachment, nullptr);
    ASSERT_TRUE(pumpUntil([this] { return lane.driver.stats.frames >= 3; }, 10000));
    // The frame's time is the clock read moments before the callback ran.
    EXPECT_TRUE(lane.driver.clockSynced);
    EXPECT_LT(std::fabs(lane.driver.clockOffset), 50.0);
    EXPECT_GT(lane.driver.framePeriodMs, 0.0);

    window.setVisible(false);
    EXPECT_FALSE(edit::componentIsShowing(window));
    // No frames reach a hidden window's lane; detach it as its asynchronous update does.
    lane.onFrame(edit::monotonicMs() * 0.001);
    EXPECT_FALSE(lane.driver.wanted);
    ASSERT_TRUE(pumpUntil([this] { return lane.driver.attachment == nullptr; }, 5000));
}

TEST_F(FrameDisplay, AHiddenParentHidesTheLane)
{
    juce::Component child;
    window.addAndMakeVisible(child);
    EXPECT_TRUE(edit::componentIsShowing(child));
    window.setVisible(false);
    EXPECT_FALSE(edit::componentIsShowing(child));
}

}  // namespace
}  // namespace kv6::test
