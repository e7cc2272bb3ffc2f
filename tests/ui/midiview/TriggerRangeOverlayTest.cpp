// The trigger-range card over a map kept behind the real note-map undo on a shell undo
// host: line drags and their limits, the fit hooks, RESET, double-clicks, the wheel and
// the pan, Escape, the layout, the axis and colours, hostile maps and deltas, the close
// in the middle of a drag, the page's openTriggerRanges and the painting.
#include "ui/midiview/MidiViewHooks.h"
#include "ui/midiview/NoteMapUndo.h"
#include "ui/midiview/TriggerRangeOverlay.h"

#include "ui/shell/UndoHost.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include "WidgetTest.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kv6::ui::midiview {
namespace {

using midi::NoteMap;
using midi::NoteMapState;
using Overlay = TriggerRangeOverlay;

// The processor's map and fit flag behind the editor's one NoteMapUndo.
struct FitSession {
    shell::UndoHost host;
    NoteMapState live;
    bool fit = true;
    int fitWrites = 0;
    int closes = 0;
    tomranges::Song song;
    NoteMapUndo undo;
    viz::K6VizService viz;

    FitSession()
    {
        undo.host = &host;
        undo.readState = [this] { return live; };
        undo.writeState = [this](const NoteMapState& s) { live = s; };
        undo.readFit = [this] { return fit; };
        undo.writeFit = [this](bool on) {
            ++fitWrites;
            fit = on;
        };
    }
    Overlay::Deps deps(int lane, bool fitHooks)
    {
        Overlay::Deps d;
        d.lane = lane;
        d.getNoteMap = [this] { return live.map; };
        d.setNoteMap = [this](const NoteMap& m) {
            NoteMapState s = live;
            s.map = m;
            undo.apply(s);
        };
        d.beginEdit = [this] { undo.begin(); };
        d.commitEdit = [this] { undo.commit(); };
        d.close = [this] { ++closes; };
        if (fitHooks) {
            d.isFitToSong = [this] { return fit; };
            d.setFitToSong = [this](bool on) { undo.setFit(on); };
            d.song = [this] { return song; };
        }
        return d;
    }
    int countSteps()
    {
        int n = 0;
        while (host.history.canUndo() && n < 100) {
            host.history.undo();
            ++n;
        }
        for (int i = 0; i < n; ++i)
            host.history.redo();
        return n;
    }
};

juce::MouseEvent at(Overlay& o, juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                    int clicks = 1)
{
    return {juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &o, &o,
            juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), clicks, false};
}

class TriggerRangeOverlayTest : public test::WidgetTest {
protected:
    FitSession s;
    std::unique_ptr<Overlay> make(int lane, bool fitHooks, int w = 1480, int h = 920)
    {
        auto o = std::make_unique<Overlay>(s.viz, s.deps(lane, fitHooks));
        o->setSize(w, h);
        return o;
    }
    // A press on line `line`, drags to the given ys, a release.
    static void drag(Overlay& o, int line, std::initializer_list<float> ys)
    {
        const float x = o.plot.getCentreX();
        const float y0 = o.yOfAxis(Overlay::axisOf(o.isToms, o.isToms ? o.map.tomSplitsHz[static_cast<std::size_t>(line)]
                                                                     : o.map.hatSplits[static_cast<std::size_t>(line)]));
        o.mouseDown(at(o, {x, y0}));
        ASSERT_EQ(o.dragLine, line);
        for (float y : ys)
            o.mouseDrag(at(o, {x, y}));
        o.mouseUp(at(o, {x, ys.size() > 0 ? *(ys.end() - 1) : y0}, {}));
    }
    float tomY(const Overlay& o, float hz) const { return o.yOfAxis(Overlay::axisOf(true, hz)); }
};

TEST(TriggerRangeAxis, PositionsColoursAndAlphas)
{
    EXPECT_DOUBLE_EQ(Overlay::axisOf(true, 60.0), 0.0);
    EXPECT_NEAR(Overlay::axisOf(true, 115.0), std::log(115.0 / 60.0) / std::log(340.0 / 60.0), 1e-12);
    EXPECT_DOUBLE_EQ(Overlay::axisOf(true, 340.0), 1.0);
    EXPECT_DOUBLE_EQ(Overlay::axisOf(true, 20.0), 0.0);
    EXPECT_DOUBLE_EQ(Overlay::axisOf(true, std::nan("")), 0.0);
    EXPECT_NEAR(Overlay::valueOfAxis(true, Overlay::axisOf(true, 155.0)), 155.0, 1e-9);
    EXPECT_DOUBLE_EQ(Overlay::axisOf(false, 1.7), 1.0);

    NoteMap m;
    // A tom without pitch counts as mid; a value at a split belongs above it.
    const std::vector<std::pair<float, int>> toms{{0.0f, 2}, {-3.0f, 2}, {100.0f, 0}, {115.0f, 1}, {154.9f, 1}, {210.0f, 3}};
    for (const auto& [v, r] : toms)
        EXPECT_EQ(Overlay::rangeOf(true, m, v), r) << v;
    EXPECT_EQ(Overlay::rangeOf(false, m, -1.0f), 0);
    EXPECT_EQ(Overlay::rangeOf(false, m, 0.5f), 1);
    EXPECT_EQ(Overlay::rangeOf(false, m, 0.798f), 2);

    viz::K6VizService viz;
    Overlay toms3(viz, {});
    Overlay::Deps hatDeps;
    hatDeps.lane = 2;
    Overlay hat(viz, hatDeps);
    const auto& theme = Theme::get();
    const int tomRoles[] = {16, 17, 19, 20, 20};
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(toms3.rangeColour(r), theme.colour(tomRoles[r])) << r;
    const int hatRoles[] = {20, 17, 16, 16};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(hat.rangeColour(r), theme.colour(hatRoles[r])) << r;
    EXPECT_EQ(toms3.rangeColour(-5), theme.colour(16));
    EXPECT_EQ(toms3.getName(), "Tom trigger ranges");
    EXPECT_EQ(hat.getName(), "Hi-hat trigger ranges");
    EXPECT_EQ(splitValueText(true, 155.2f), "155 Hz");
    EXPECT_EQ(splitValueText(false, 0.465f), "0.47");
}

TEST_F(TriggerRangeOverlayTest, TheLayoutAtTwoSizes)
{
    struct Case {
        int w, h;
        juce::Rectangle<float> panel;
    };
    for (const Case& c : {Case{1480, 920, {220, 140, 1040, 640}}, Case{700, 500, {16, 16, 668, 468}}}) {
        auto o = make(3, true, c.w, c.h);
        SCOPED_TRACE(c.w);
        EXPECT_EQ(o->panel, c.panel);
        const auto inner = c.panel.reduced(16.0f);
        // DONE at the right end of the title row, RESET 10 px left of it, both 28 high.
        EXPECT_EQ(o->doneButton.getRight(), static_cast<int>(inner.getRight()));
        EXPECT_EQ(o->resetButton.getRight(), o->doneButton.getX() - 10);
        EXPECT_EQ(o->doneButton.getHeight(), 28);
        EXPECT_FLOAT_EQ(o->zoomRow.getWidth(), 158.0f);
        EXPECT_FLOAT_EQ(o->zoomRow.getRight(), std::round(static_cast<float>(o->resetButton.getX())) - 14.0f);
        const float fitText = std::ceil(widgets::textWidth(widgets::makeFont({10.5f, 800, 1.5f}), "FIT TO SONG").width);
        EXPECT_FLOAT_EQ(o->fitLabel.getWidth(), fitText + 56.0f);
        EXPECT_FLOAT_EQ(o->fitLabel.getRight(), o->zoomRow.getX() - 18.0f);
        EXPECT_EQ(o->fitToggle.getBounds().getWidth(), 44);
        EXPECT_FLOAT_EQ(o->plotBox.getY(), inner.getY() + 50.0f);
        EXPECT_FLOAT_EQ(o->footerRow.getBottom(), inner.getBottom());
        EXPECT_FLOAT_EQ(o->footerRow.getHeight(), 30.0f);
        EXPECT_FLOAT_EQ(o->plotBox.getBottom(), o->footerRow.getY() - 8.0f);
        EXPECT_EQ(o->plot, juce::Rectangle<float>(o->plotBox.getX() + 10.0f, o->plotBox.getY() + 8.0f,
                                                  o->plotBox.getWidth() - 20.0f - 9.0f - 3.0f - 64.0f, o->plotBox.getHeight() - 16.0f));
        EXPECT_FLOAT_EQ(o->scrollbar.getRight(), o->plotBox.getRight() - 10.0f);
        EXPECT_FLOAT_EQ(o->songStrip.getX(), o->plot.getRight() - 96.0f);
        EXPECT_FLOAT_EQ(o->historyRect.getRight(), o->songStrip.getX() - 6.0f);
        const float zoomText = std::ceil(widgets::textWidth(widgets::makeFont({10.5f, 800, 1.5f}), "ZOOM").width) + 12.0f;
        EXPECT_FLOAT_EQ(o->zoomTrack().getX(), o->zoomRow.getX() + zoomText);
        EXPECT_FLOAT_EQ(o->zoomTrack().getRight(), o->zoomRow.getRight() - o->zoomReadoutWidth());
    }
    // The hi-hat keeps its level strip under the value area; no fit label, no song strip.
    auto hat = make(2, false);
    EXPECT_TRUE(hat->fitLabel.isEmpty());
    EXPECT_TRUE(hat->songStrip.isEmpty());
    EXPECT_FALSE(hat->fitToggle.isVisible());
    EXPECT_FLOAT_EQ(hat->valueHeight(), hat->plot.getHeight() - (0.16f * hat->plot.getHeight() + 6.0f));
}

TEST_F(TriggerRangeOverlayTest, LineDragsKeepTheirLimitsAndEachIsOneStep)
{
    auto o = make(3, false);
    // The middle line dragged far past a neighbour (115 and 210 Hz) stops 2 Hz short of it,
    // below and above; each drag is one step.
    struct Past {
        const char* what;
        float via, to, stops;
    };
    int steps = 0;
    for (const Past& c : {Past{"down", 120.0f, 65.0f, 117.0f}, Past{"up", 180.0f, 330.0f, 208.0f}}) {
        SCOPED_TRACE(c.what);
        drag(*o, 1, {tomY(*o, c.via), tomY(*o, c.to)});
        EXPECT_FLOAT_EQ(s.live.map.tomSplitsHz[1], c.stops);
        EXPECT_FLOAT_EQ(s.live.map.tomSplitsHz[0], 115.0f);
        EXPECT_FLOAT_EQ(s.live.map.tomSplitsHz[2], 210.0f);
        EXPECT_EQ(s.live.map.mode, 3);
        EXPECT_EQ(s.countSteps(), ++steps);
        EXPECT_EQ(s.host.history.getUndoDescription(), "MIDI map");
    }
    // The lowest line stops at 70 Hz, the highest at 320 Hz.
    drag(*o, 0, {o->valueBottom() + 50.0f});
    EXPECT_FLOAT_EQ(s.live.map.tomSplitsHz[0], 70.0f);
    drag(*o, 2, {o->plot.getY() - 50.0f});
    EXPECT_FLOAT_EQ(s.live.map.tomSplitsHz[2], 320.0f);
    EXPECT_TRUE(std::is_sorted(s.live.map.tomSplitsHz.begin(), s.live.map.tomSplitsHz.end()));
    EXPECT_EQ(s.countSteps(), 4);
    // Undo gives the drag's map back exactly.
    s.host.history.undo();
    EXPECT_FLOAT_EQ(s.live.map.tomSplitsHz[2], 210.0f);

    // Hi-hat lines stay 0.01 apart and in order.
    auto hat = make(2, false);
    drag(*hat, 0, {hat->yOfAxis(0.9)});
    EXPECT_NEAR(hat->map.hatSplits[0], 0.788f, 1e-6);
    EXPECT_NEAR(s.live.map.hatSplits[1], 0.798f, 1e-6);
    drag(*hat, 1, {hat->yOfAxis(0.0)});
    EXPECT_NEAR(s.live.map.hatSplits[1] - s.live.map.hatSplits[0], 0.01f, 1e-6);
    EXPECT_LT(s.live.map.hatSplits[0], s.live.map.hatSplits[1]);
}

TEST_F(TriggerRangeOverlayTest, FitHooksResetAndDoubleClicks)
{
    s.song.fitValid = true;
    s.song.fitGroups = 4;
    s.song.splits[0] = 100.0f;
    s.song.splits[1] = 150.0f;
    s.song.splits[2] = 215.0f;
    auto o = make(3, true);
    ASSERT_TRUE(o->fitToggle.getToggleState());
    // The first drag event switches fit off once; later events leave it.
    drag(*o, 1, {tomY(*o, 160.0f), tomY(*o, 170.0f), tomY(*o, 175.0f)});
    EXPECT_FALSE(s.fit);
    EXPECT_EQ(s.fitWrites, 1);
    EXPECT_FALSE(o->fitToggle.getToggleState());
    EXPECT_EQ(s.countSteps(), 1);
    // RESET with a fitted song: the song's splits and fit on, one step.
    o->resetAll();
    EXPECT_EQ(s.live.map.tomSplitsHz, (std::array<float, 3>{100.0f, 150.0f, 215.0f}));
    EXPECT_TRUE(s.fit);
    // A double-click on a line in fit mode gives all three back to the song.
    s.live.map.tomSplitsHz = {90.0f, 140.0f, 260.0f};
    o->tick(0.033);
    o->mouseDoubleClick(at(*o, {o->plot.getCentreX(), tomY(*o, 260.0f)}, {}, 2));
    EXPECT_EQ(s.live.map.tomSplitsHz, (std::array<float, 3>{100.0f, 150.0f, 215.0f}));
    // Without a fit: RESET gives the defaults, a double-click only its own line.
    s.song.fitValid = false;
    s.live.map.tomSplitsHz = {90.0f, 140.0f, 260.0f};
    o->tick(0.066);
    o->mouseDoubleClick(at(*o, {o->plot.getCentreX(), tomY(*o, 140.0f)}, {}, 2));
    EXPECT_EQ(s.live.map.tomSplitsHz, (std::array<float, 3>{90.0f, 155.0f, 260.0f}));
    o->resetAll();
    EXPECT_EQ(s.live.map.tomSplitsHz, (std::array<float, 3>{115.0f, 155.0f, 210.0f}));
    // The toggle switched off and on: one step each.
    const int before = s.countSteps();
    o->fitToggle.setToggleState(false, juce::dontSendNotification);
    o->toggleFit();
    EXPECT_FALSE(s.fit);
    EXPECT_EQ(s.countSteps(), before + 1);

    // Without fit hooks a double-click resets its own line; on empty plot it shows the full axis.
    auto plain = make(3, false);
    s.live.map.tomSplitsHz = {90.0f, 140.0f, 260.0f};
    plain->tick(0.1);
    plain->mouseDoubleClick(at(*plain, {plain->plot.getCentreX(), tomY(*plain, 90.0f)}, {}, 2));
    EXPECT_EQ(s.live.map.tomSplitsHz, (std::array<float, 3>{115.0f, 140.0f, 260.0f}));
    plain->zoomLo = 0.25;
    plain->zoomHi = 0.5;
    plain->mouseDoubleClick(at(*plain, {plain->plot.getX() + 4.0f, plain->plot.getCentreY() + 60.0f}, {}, 2));
    EXPECT_EQ(plain->zoomLo, 0.0);
    EXPECT_EQ(plain->zoomHi, 1.0);
}

TEST_F(TriggerRangeOverlayTest, WheelPanAndKeys)
{
    auto o = make(3, false);
    const juce::Point<float> p{o->plot.getCentreX(), o->plot.getY() + o->plot.getHeight() * 0.3f};
    const double under = o->valueAtY(p.y);
    juce::MouseWheelDetails w{};
    w.deltaY = 0.5f;
    o->mouseWheelMove(at(*o, p, {}), w);
    EXPECT_NEAR(o->span(), 0.5, 1e-12);
    EXPECT_NEAR(o->valueAtY(p.y), under, 1e-9) << "the value under the pointer stays";
    for (int i = 0; i < 10; ++i)
        o->mouseWheelMove(at(*o, p, {}), w);
    EXPECT_NEAR(o->span(), 0.125, 1e-12) << "never beyond 8x";
    // NaN, 0 and +-1e9 deltas: nothing, or the clamp.
    for (const float d : {std::numeric_limits<float>::quiet_NaN(), 0.0f}) {
        w.deltaY = d;
        o->mouseWheelMove(at(*o, p, {}), w);
        EXPECT_NEAR(o->span(), 0.125, 1e-12);
    }
    w.deltaY = -1e9f;
    o->mouseWheelMove(at(*o, p, {}), w);
    EXPECT_EQ(o->span(), 1.0);
    EXPECT_EQ(o->zoomLo, 0.0);
    w.deltaY = 1e9f;
    o->mouseWheelMove(at(*o, p, {}), w);
    EXPECT_NEAR(o->span(), 0.125, 1e-12);
    for (const float scale : {std::numeric_limits<float>::quiet_NaN(), 0.0f, -2.0f}) {
        o->mouseMagnify(at(*o, p, {}), scale);
        EXPECT_NEAR(o->span(), 0.125, 1e-12);
    }
    o->mouseMagnify(at(*o, p, {}), 1e-9f);
    EXPECT_EQ(o->span(), 1.0);
    EXPECT_GE(o->zoomLo, 0.0);

    // A press on empty plot pans only when zoomed.
    const juce::Point<float> empty{o->plot.getX() + 20.0f, tomY(*o, 300.0f)};
    o->mouseDown(at(*o, empty));
    EXPECT_EQ(o->dragMode, 0);
    o->zoomLo = 0.25;
    o->zoomHi = 0.5;
    const juce::Point<float> inside{o->plot.getX() + 20.0f, o->plot.getY() + 30.0f};
    o->mouseDown(at(*o, inside));
    ASSERT_EQ(o->dragMode, 2);
    o->mouseDrag(at(*o, inside.translated(0.0f, 40.0f)));
    EXPECT_GT(o->zoomHi, 0.5);
    EXPECT_NEAR(o->span(), 0.25, 1e-12);
    o->mouseUp(at(*o, inside, {}));

    // The zoom slider: its right end is 8x around the window's centre, its left end 1x.
    o->zoomLo = 0.0;
    o->zoomHi = 1.0;
    const auto track = o->zoomTrack();
    o->mouseDown(at(*o, {track.getRight(), track.getCentreY()}));
    EXPECT_EQ(o->dragMode, 3);
    EXPECT_NEAR(o->span(), 0.125, 1e-12);
    EXPECT_NEAR(o->zoomLo, 0.4375, 1e-12);
    o->mouseDrag(at(*o, {track.getX() - 30.0f, track.getCentreY()}));
    EXPECT_EQ(o->span(), 1.0);
    o->mouseUp(at(*o, {track.getX(), track.getCentreY()}, {}));
    // The scrollbar while zoomed: a press at its top brings the axis' top into view.
    o->mouseDown(at(*o, {track.getRight(), track.getCentreY()}));
    o->mouseUp(at(*o, {track.getRight(), track.getCentreY()}, {}));
    o->mouseDown(at(*o, {o->scrollbar.getCentreX(), o->plot.getY()}));
    EXPECT_EQ(o->dragMode, 4);
    EXPECT_NEAR(o->zoomHi, 1.0, 1e-9);
    o->mouseDrag(at(*o, {o->scrollbar.getCentreX(), o->valueBottom() + 40.0f}));
    EXPECT_NEAR(o->zoomLo, 0.0, 1e-9);
    EXPECT_NEAR(o->span(), 0.125, 1e-12);
    o->mouseUp(at(*o, {o->scrollbar.getCentreX(), o->valueBottom()}, {}));

    // Escape closes; Escape with a modifier does not; a press outside the panel closes.
    EXPECT_FALSE(o->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE(o->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ(s.closes, 0);
    EXPECT_TRUE(o->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(s.closes, 1);
    o->mouseDown(at(*o, {4.0f, 4.0f}));
    EXPECT_EQ(s.closes, 2);
    EXPECT_EQ(o->createAccessibilityHandler()->getRole(), juce::AccessibilityRole::dialogWindow);
}

TEST_F(TriggerRangeOverlayTest, HostileMapsAndAClosedPageMidDrag)
{
    // Unsorted, NaN and out-of-range splits are shown sorted inside the limits.
    s.live.map.tomSplitsHz = {400.0f, std::nanf(""), 20.0f};
    s.live.map.hatSplits = {1.5f, -0.2f};
    auto o = make(3, false);
    EXPECT_EQ(o->map.tomSplitsHz, (std::array<float, 3>{70.0f, 155.0f, 320.0f}));
    auto hat = make(2, false);
    EXPECT_EQ(hat->map.hatSplits, (std::array<float, 2>{0.0f, 1.0f}));
    hat.reset();
    o.reset();

    // The page goes in the middle of a drag: one step, undone to the map before it.
    s.live.map = NoteMap{};
    auto d = make(3, false);
    const float x = d->plot.getCentreX();
    d->mouseDown(at(*d, {x, tomY(*d, 155.0f)}));
    d->mouseDrag(at(*d, {x, tomY(*d, 180.0f)}));
    EXPECT_NEAR(s.live.map.tomSplitsHz[1], 180.0f, 0.5f);
    d.reset();
    EXPECT_EQ(s.countSteps(), 1);
    EXPECT_FALSE(s.undo.before.has_value()) << "no step left open";
    s.host.history.undo();
    EXPECT_EQ(s.live.map, NoteMap{});
    EXPECT_TRUE(s.viz.clients.empty());

    // A lane without a tap still edits; its status says there is no tap.
    auto bare = make(3, false);
    EXPECT_EQ(bare->statusText(), "No engine tap attached.");
    drag(*bare, 2, {tomY(*bare, 250.0f)});
    EXPECT_NEAR(s.live.map.tomSplitsHz[2], 250.0f, 1.0f);
}

TEST_F(TriggerRangeOverlayTest, StatusPrecedence)
{
    auto o = make(3, true);
    s.live.map.tomsAuto = 0;
    o->tick(0.0);
    EXPECT_TRUE(o->statusText().startsWith("AUTO is off for this lane"));
    s.live.map.tomsAuto = 1;
    o->tick(0.0);
    o->song.fitValid = true;
    o->song.fitGroups = 4;
    o->song.liveMode = true;
    EXPECT_TRUE(o->statusText().startsWith("In Live mode")) << "live mode wins over a fit";
    o->song.liveMode = false;
    EXPECT_EQ(o->statusText(), "The lines sit between the 4 toms Kolvaren hears in this song.");
    o->song.fitValid = false;
    EXPECT_EQ(o->statusText(), "Play the song and the lines will move between the toms Kolvaren hears.");
    o->fitToggle.setToggleState(false, juce::dontSendNotification);
    EXPECT_EQ(o->statusText(), "You set these lines. RESET gives them back to the song.");
    auto hat = make(2, false);
    EXPECT_EQ(hat->statusText(), "No engine tap attached.");
}

TEST_F(TriggerRangeOverlayTest, PaintingBandsLinesAndTheBackdrop)
{
    const char* names[] = {"dark", "light", "colour-safe"};
    for (int i = 0; i < 3; ++i) {
        Theme::get().setColourSafe(i == 2);
        Theme::get().setThemeIndex(i == 1 ? 1 : 0);
        auto o = make(3, true);
        o->hoverLine = 1;
        juce::Image img(juce::Image::ARGB, o->getWidth(), o->getHeight(), true);
        {
            juce::Graphics g(img);
            o->paint(g);
        }
        SCOPED_TRACE(names[i]);
        const auto near = [](juce::Colour a, juce::Colour b, int tol) {
            return std::abs(a.getRed() - b.getRed()) <= tol && std::abs(a.getGreen() - b.getGreen()) <= tol &&
                   std::abs(a.getBlue() - b.getBlue()) <= tol;
        };
        const auto& theme = Theme::get();
        // The backdrop outside the panel: the scrim over nothing.
        const juce::Colour dim = theme.colour(ui::scrim);
        EXPECT_EQ(img.getPixelAt(5, 5).getAlpha(), dim.getAlpha());
        // The FLOOR band between the plot's bottom and the first line: the range colour at 0.34 over the plot.
        const float x = o->plot.getX() + o->plot.getWidth() * 0.5f;
        const float y = (tomY(*o, 115.0f) + o->valueBottom()) / 2.0f + 12.0f;
        const juce::Colour band = theme.colour(plotBg).overlaidWith(o->rangeColour(0).withAlpha(static_cast<std::uint8_t>(0x57)));
        EXPECT_TRUE(near(img.getPixelAt(static_cast<int>(x), static_cast<int>(y)), band, 30));
        // The hovered line is active: the accent; an idle line the curve colour.
        const int ly = static_cast<int>(tomY(*o, 155.0f));
        EXPECT_TRUE(near(img.getPixelAt(static_cast<int>(x), ly), theme.colour(accent), 40));
        const int iy = static_cast<int>(tomY(*o, 210.0f));
        EXPECT_FALSE(near(img.getPixelAt(static_cast<int>(x), iy), theme.colour(accent), 10));
    }
    Theme::get().setColourSafe(false);
    Theme::get().setThemeIndex(0);

    // A hostile song: NaN pitches are skipped, positions clamp into the strip, the
    // shorter of the two lists counts.
    s.song.pitches = {std::nanf(""), 100.0f, 100.0f, 1e9f, 90.0f};
    s.song.positions = {0.5f, -1.0f, 2.0f, std::nanf("")};
    {
        auto o = make(3, true);
        juce::Image img(juce::Image::ARGB, o->getWidth(), o->getHeight(), true);
        {
            juce::Graphics g(img);
            o->paint(g);
        }
        const int y = static_cast<int>(std::lround(tomY(*o, 100.0f)));
        const auto dot = [&](float x) { return img.getPixelAt(static_cast<int>(std::lround(x)), y); };
        const juce::Colour floor = o->rangeColour(0);
        const auto strip = o->songStrip;
        for (const float x : {strip.getX() + 2.4f, strip.getRight() - 2.4f}) {
            const juce::Colour c = dot(x);
            EXPECT_LT(std::abs(c.getRed() - floor.getRed()) + std::abs(c.getGreen() - floor.getGreen()) +
                          std::abs(c.getBlue() - floor.getBlue()),
                      60)
                << x;
        }
    }

    // A repaint far from the panel paints only the backdrop.
    auto o = make(3, false);
    juce::Image img(juce::Image::ARGB, 1480, 920, true);
    juce::Graphics g(img);
    g.reduceClipRegion(0, 0, 100, 100);
    o->paint(g);
    EXPECT_EQ(img.getPixelAt(150, 200).getAlpha(), 0);
}

TEST_F(TriggerRangeOverlayTest, ThePageOpensTheCardThroughItsHooks)
{
    MidiView page;
    std::unique_ptr<juce::Component> shown;
    int kind = -1;
    MidiView::Hooks h;
    h.readNoteMap = [this] { return s.live; };
    h.applyNoteMap = [this](const NoteMapState& st) { s.undo.apply(st); };
    h.beginNoteMapEdit = [this] { s.undo.begin(); };
    h.commitNoteMapEdit = [this] { s.undo.commit(); };
    h.tomFitEnabled = [this] { return s.fit; };
    h.setTomFitEnabled = [this](bool on) { s.undo.setFit(on); };
    h.tomRangesSong = [this] { return s.song; };
    h.detectionRate = [] { return 96000.0; };
    h.showOverlay = [&](std::unique_ptr<juce::Component> c, int k) {
        shown = std::move(c);
        kind = k;
    };
    h.dismissOverlay = [&] { shown.reset(); };
    page.setHooks(h);
    page.vizService = &s.viz;
    page.paramUndo.host = &s.host;
    for (const int lane : {-1, 0, 6, 9})
        page.openTriggerRanges(lane);
    EXPECT_EQ(shown, nullptr) << "only lanes 2 and 3 have trigger ranges";
    page.openTriggerRanges(3);
    auto* toms = dynamic_cast<Overlay*>(shown.get());
    ASSERT_NE(toms, nullptr);
    EXPECT_EQ(kind, kTriggerRangeOverlayKind);
    EXPECT_TRUE(toms->isToms);
    EXPECT_TRUE(toms->hasFitHooks());
    EXPECT_EQ(toms->deps.sampleRate, 96000.0);
    toms->setSize(1480, 920);
    // Each drag event writes the map at once; the page's sync follows once, a tick later.
    const unsigned syncs = page.syncCount;
    drag(*toms, 1, {tomY(*toms, 160.0f), tomY(*toms, 165.0f), tomY(*toms, 168.0f), tomY(*toms, 170.0f)});
    EXPECT_NEAR(s.live.map.tomSplitsHz[1], 170.0f, 1.0f);
    EXPECT_EQ(page.syncCount, syncs);
    ASSERT_TRUE(test::pumpUntil([&] { return page.syncCount > syncs; }, 2000));
    test::pumpFor(100);
    EXPECT_EQ(page.syncCount, syncs + 1);
    EXPECT_NEAR(page.noteMap.tomSplitsHz[1], 170.0f, 1.0f);
    EXPECT_EQ(s.countSteps(), 1);
    // The shell leaves every key to a modal card: Ctrl+Z and Ctrl+Shift+Z step the editor's
    // history from the card, which shows the map they leave.
    EXPECT_TRUE(toms->keyPressed(juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ(s.live.map.tomSplitsHz[1], 155.0f);
    EXPECT_EQ(toms->map.tomSplitsHz[1], 155.0f);
    EXPECT_TRUE(toms->keyPressed(
        juce::KeyPress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR(toms->map.tomSplitsHz[1], 170.0f, 1.0f);
    toms->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(shown, nullptr);
    page.openTriggerRanges(2);
    auto* hat = dynamic_cast<Overlay*>(shown.get());
    ASSERT_NE(hat, nullptr);
    EXPECT_FALSE(hat->isToms);
    EXPECT_FALSE(hat->hasFitHooks()) << "the fit is the toms' only";
    shown.reset();
    // Without kit analysis nothing opens.
    h.kitAnalysisAvailable = [] { return false; };
    page.setHooks(h);
    page.syncFromModel();
    page.openTriggerRanges(3);
    EXPECT_EQ(shown, nullptr);
}

}  // namespace
}  // namespace kv6::ui::midiview
