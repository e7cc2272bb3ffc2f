// The detail lane in a 1000 x 170 window on a real (virtual) display: a lane of 40
// hits with their replacement outlines, the playhead and a rubber band, frames from
// the vertical-blank driver, and the window's pixels read back from the X server and
// probed at the rectangles the painter draws (written beside the picture). xdotool
// clicks a marker and holds the right arrow: the lane's own repeat moves the hit.
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "ui/edit/DetailLaneScene.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"
#include <X11/Xutil.h>

namespace kv6::test {
namespace {

namespace edit = ui::edit;

class DetailLaneDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        lane = std::make_unique<edit::DetailLane>();
        window.addAndMakeVisible(*lane);
        window.setBounds(40, 40, 1000, 170);
        lane->setBounds(window.getLocalBounds());
        lanescene::fill(*lane);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        pumpFor(200);
    }
    void TearDown() override
    {
        lane.reset();
        window.removeFromDesktop();
        gui.reset();
    }
    // The window's pixels as the X server holds them.
    juce::Image grab()
    {
        juce::Image image(juce::Image::RGB, window.getWidth(), window.getHeight(), true);
        ::Display* display = XOpenDisplay(nullptr);
        if (display == nullptr || window.getPeer() == nullptr)
            return image;
        XSync(display, False);
        const auto id = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());
        XImage* x = XGetImage(display, id, 0, 0, static_cast<unsigned>(window.getWidth()),
                              static_cast<unsigned>(window.getHeight()), AllPlanes, ZPixmap);
        if (x != nullptr) {
            for (int yy = 0; yy < image.getHeight(); ++yy)
                for (int xx = 0; xx < image.getWidth(); ++xx) {
                    const unsigned long p = XGetPixel(x, xx, yy);
                    image.setPixelAt(xx, yy, juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xff),
                                                          static_cast<juce::uint8>((p >> 8) & 0xff),
                                                          static_cast<juce::uint8>(p & 0xff)));
                }
            XDestroyImage(x);
        }
        XCloseDisplay(display);
        return image;
    }
    // Repaints and waits until the peer has painted it.
    void paintNow()
    {
        lane->repaint();
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
        pumpFor(100);
    }
    static void keep(const juce::Image& image, const juce::String& name, const juce::String& geometry)
    {
        juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory);
#ifdef KV6_SCREENSHOT_DIR
        dir = juce::File(KV6_SCREENSHOT_DIR);
#endif
        dir.createDirectory();
        const juce::File png = dir.getChildFile(name + ".png");
        png.deleteFile();
        juce::FileOutputStream out(png);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream(image, out);
        dir.getChildFile(name + ".geometry.txt").replaceWithText(geometry);
    }
    static bool near(juce::Colour a, juce::Colour b, int tol = 6)
    {
        return std::abs(a.getRed() - b.getRed()) <= tol && std::abs(a.getGreen() - b.getGreen()) <= tol &&
               std::abs(a.getBlue() - b.getBlue()) <= tol;
    }
    // c at alpha a over the lane's background.
    static juce::Colour over(juce::Colour c, std::uint8_t a)
    {
        return ui::Theme::get().colour(ui::plotBg).overlaidWith(c.withAlpha(a));
    }

    juce::String windowId() const
    {
        return juce::String(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle())));
    }
    // Where the painter puts hit i's head in view mode 0: its tip (x, top) and its
    // half width and height.
    struct Head {
        float x = 0.0f, top = 0.0f, halfWidth = 0.0f, height = 0.0f;
    };
    Head headOf(int i) const
    {
        const double spp = lane->state.samplesPerPixel();
        const double H = lane->getHeight(), a = H / 170.0;
        const float v = lanescene::velocityOf(i);
        const double h = std::pow(std::min(1.0f, v * lane->waveCache.displayGain), lane->waveCache.displayCurve);
        const bool quiet = v < 0.32f;
        Head head;
        head.x = static_cast<float>((static_cast<double>(i * lanescene::kHitStep + 40) - lane->state.viewStart) / spp);
        head.top = static_cast<float>(std::min(H - 8.0 * a, std::max({13.5 * a, 18.0 * a, H - h * 166.0 * a})));
        head.halfWidth = static_cast<float>((quiet ? 3.0 : 4.2) * lane->state.layoutWidth / 1000.0);
        head.height = static_cast<float>((quiet ? 6.5 : 9.0) * a);
        return head;
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    juce::Component window;
    std::unique_ptr<edit::DetailLane> lane;
};

TEST_F(DetailLaneDisplay, ShowsTheLaneWithMarkersOutlinesPlayheadAndBand)
{
    ASSERT_TRUE(lane->isShowing());
    std::vector<edit::DetailLane::OverlayPaintStats> stats;
    lane->onOverlayPaintStats = [&](const edit::DetailLane::OverlayPaintStats& s) { stats.push_back(s); };
    const double spp = lane->state.samplesPerPixel();
    const double playX = 400.3;
    lane->state.displayed = static_cast<std::int64_t>(std::llround(playX * spp));
    const float px = static_cast<float>((static_cast<double>(lane->state.displayed) - lane->state.viewStart) / spp);
    lane->rangeArmed = lane->rangeDragging = 1;
    lane->rangeAnchorX = 700.0;
    lane->rangeEndX = 610.0;
    // Frames come from the window's vertical-blank driver while the playhead is smoothed.
    lane->state.smoothing = true;
    lane->state.lastReported = lane->state.displayed;
    lane->state.updateFrameDriver();
    ASSERT_TRUE(pumpUntil([&] { return lane->state.driver.stats.frames >= 3; }, 10000));
    // Held still for the picture: the driver stops and the playhead stays where it was put.
    lane->state.smoothing = false;
    lane->state.driver.attachment.reset();
    lane->state.displayed = static_cast<std::int64_t>(std::llround(playX * spp));
    paintNow();
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats.back().markCount, 40u);
    EXPECT_GT(stats.back().withPeaks, 0u);
    EXPECT_EQ(stats.back().unavailable, 0u);

    const juce::Image shot = grab();
    const int H = 170;
    const juce::Rectangle<float> playhead(px - 0.8f, 0.0f, 1.6f, static_cast<float>(H));
    const juce::Rectangle<float> band(610.0f, 0.0f, 90.0f, static_cast<float>(H));
    // Heads of the first hit, a quiet one, one mid-lane and the last, at their frames.
    const int probed[] = {1, 20, 21, 39};
    juce::String heads;
    for (const int i : probed) {
        const Head h = headOf(i);
        heads << "head " << i << " frame " << (i * lanescene::kHitStep + 40) << " "
              << juce::Rectangle<float>(h.x - h.halfWidth, h.top - h.height, 2.0f * h.halfWidth, h.height).toString() << "\n";
    }
    keep(shot, "detail-lane",
         "window 1000x170\nplayhead " + playhead.toString() + "\nband " + band.toString() + "\nspp " + juce::String(spp) +
             "\n" + heads);
    const auto& theme = ui::Theme::get();
    // Each head's inside holds the lane's colour at 85 %; beside the head it does not.
    const juce::Colour laneColour = theme.colour(ui::laneKick + 1);
    for (const int i : probed) {
        SCOPED_TRACE(i);
        const Head h = headOf(i);
        const int hx = static_cast<int>(std::floor(h.x)), hy = static_cast<int>(std::floor(h.top - 0.6f * h.height));
        EXPECT_TRUE(near(shot.getPixelAt(hx, hy), laneColour, 40)) << shot.getPixelAt(hx, hy).toString();
        const int beside = static_cast<int>(std::floor(h.x + h.halfWidth + 3.0f));
        EXPECT_FALSE(near(shot.getPixelAt(beside, hy), laneColour, 40)) << shot.getPixelAt(beside, hy).toString();
    }
    // The playhead's column, above the waveform; the band's inside and its left edge.
    const int pcol = static_cast<int>(std::floor(px));
    EXPECT_TRUE(near(shot.getPixelAt(pcol, 2), over(theme.colour(ui::good), 0xD9), 40)) << shot.getPixelAt(pcol, 2).toString();
    EXPECT_TRUE(near(shot.getPixelAt(pcol - 3, 2), theme.colour(ui::plotBg)));
    EXPECT_TRUE(near(shot.getPixelAt(650, 2), over(theme.colour(ui::accent), 0x1F), 8)) << shot.getPixelAt(650, 2).toString();
    EXPECT_TRUE(near(shot.getPixelAt(610, 2), over(theme.colour(ui::accent), 0x1F).overlaidWith(theme.colour(ui::accent).withAlpha(static_cast<juce::uint8>(0x99))), 8)) << shot.getPixelAt(610, 2).toString();
    EXPECT_TRUE(near(shot.getPixelAt(605, 2), theme.colour(ui::plotBg)));
    // The waveform, the markers and the white outlines are on screen: the bottom rows
    // hold more than the background, the first hit's head sits near x = 40 / spp.
    int drawn = 0;
    for (int x = 0; x < 1000; ++x)
        drawn += near(shot.getPixelAt(x, H - 3), theme.colour(ui::plotBg)) ? 0 : 1;
    EXPECT_GT(drawn, 500);

    // View mode 2 without a playhead: the end bar at the right edge.
    lane->state.viewMode = 2;
    lane->state.displayed = -1;
    lane->rangeDragging = 0;
    paintNow();
    const juce::Image live = grab();
    const juce::Rectangle<float> endBar(998.0f, 0.0f, 2.0f, static_cast<float>(H));
    keep(live, "detail-lane-live", "window 1000x170\nend bar " + endBar.toString() + "\n");
    EXPECT_TRUE(near(live.getPixelAt(998, 2), over(theme.colour(ui::good), 0xCC), 8)) << live.getPixelAt(998, 2).toString();
    EXPECT_TRUE(near(live.getPixelAt(999, 2), over(theme.colour(ui::good), 0xCC), 8));
    EXPECT_FALSE(near(live.getPixelAt(996, 2), over(theme.colour(ui::good), 0xCC), 8));
}

TEST_F(DetailLaneDisplay, AClickedMarkerFollowsAHeldArrowOnTheLanesOwnRepeat)
{
    ASSERT_TRUE(lane->isShowing());
    std::vector<edit::HitKey> selected;
    struct Nudge {
        std::uint32_t at = 0;
        long long delta = 0;
        unsigned gesture = 0;
    };
    std::vector<Nudge> nudges;
    lane->onSelectHit = [&](edit::HitKey k) { selected.push_back(k); };
    lane->onNudgeHit = [&](edit::HitKey, long long d, float, unsigned id) {
        nudges.push_back({juce::Time::getMillisecondCounter(), d, id});
    };
    paintNow();
    const juce::String wid = windowId();
    runCommand({"xdotool", "windowfocus", "--sync", wid});
    pumpFor(100);
    // A click on hit 21's head selects it through the lane's hit-testing.
    const Head h = headOf(21);
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(juce::roundToInt(h.x)),
                juce::String(juce::roundToInt(h.top - 0.6f * h.height)), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !selected.empty(); }, 5000));
    EXPECT_EQ(selected.back().frame, 21 * lanescene::kHitStep + 40);
    ASSERT_TRUE(pumpUntil([&] { return lane->hasKeyboardFocus(false); }, 5000));

    // Held for about a second: one nudge at once, the next after 300 ms, then one every
    // 45 ms; the system's own repeats of the key are swallowed.
    runCommand({"xdotool", "keydown", "Right"});
    pumpFor(1000);
    runCommand({"xdotool", "keyup", "Right"});
    pumpFor(150);
    const std::size_t atRelease = nudges.size();
    pumpFor(300);
    EXPECT_EQ(nudges.size(), atRelease) << "the repeat stops with the key";
    ASSERT_GE(nudges.size(), 4u);
    const long long step = std::max<long long>(1, std::llround(lane->state.samplesPerPixel()));
    juce::String times;
    for (std::size_t i = 0; i < nudges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nudges[i].delta, step);
        EXPECT_EQ(nudges[i].gesture, nudges[0].gesture) << "nudges 45 ms apart are one gesture";
        times << static_cast<int>(nudges[i].at - nudges[0].at) << " ";
    }
    RecordProperty("nudgeTimes", times.toStdString());
    SCOPED_TRACE(times);
    // The times are taken in the hook: on a loaded machine the first can be taken some tens of
    // milliseconds after the lane started its 300 ms wait (238 ms once beside a full test run),
    // while a repeat that skipped the wait would come 45 ms after it.
    EXPECT_GE(nudges[1].at - nudges[0].at, 150u);
    EXPECT_LE(nudges[1].at - nudges[0].at, 700u);
    // A late tick is followed by one on time, so one gap can come short of 45 ms (34 once
    // under load); a system repeat let through would land between two ticks, far closer.
    for (std::size_t i = 2; i < nudges.size(); ++i)
        EXPECT_GE(nudges[i].at - nudges[i - 1].at, 15u) << i;
    // At most one per 45 ms after the first delay over the time the key was down.
    EXPECT_LE(nudges.size(), 2u + (nudges.back().at - nudges[1].at) / 35u);
}

}  // namespace
}  // namespace kv6::test
