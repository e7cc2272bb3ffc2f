// The threshold lines' input and the overlay's commits: the vertical ranges, the
// position-to-value mapping and its round trip, the built-in mapping, the hit test,
// the detail floor of commits and live edits, the double-click sequence with its
// reset, the lock and its menu.
#include "ui/edit/lanes/ThresholdOverlay.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kv6::test {
namespace {

namespace edit = ui::edit;
namespace widgets = ui::widgets;

juce::MouseEvent eventOn(juce::Component& c, float x, float y, int clicks = 1,
                         juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    return {juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
            juce::Time(), {x, y}, juce::Time(), clicks, false};
}

class Threshold : public ::testing::Test {
protected:
    void SetUp() override
    {
        overlay.setBounds(0, 0, 1000, 300);
        overlay.onThresholdEdit = [this](float g) { log.push_back("edit " + std::to_string(g)); };
        overlay.onThresholdGestureEnd = [this](float g, float s) {
            log.push_back("end " + std::to_string(g) + " " + std::to_string(s));
        };
        overlay.onKitThresholdEdit = [this](float g) { log.push_back("kit " + std::to_string(g)); };
        overlay.onDetailEdit = [this](float g) { log.push_back("detail " + std::to_string(g)); };
        overlay.onKitDetailEdit = [this](float g) { log.push_back("kitdetail " + std::to_string(g)); };
    }
    // A press and release as the component dispatch runs them: the line, then its
    // listener the overlay; a second click ends with the line's double-click.
    void click(widgets::K6ThresholdLine& line, float yInOverlay, int clicks = 1,
               juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto e = eventOn(line, 10.0f, yInOverlay - static_cast<float>(line.getY()), clicks, mods);
        line.mouseDown(e);
        overlay.mouseDown(e);
        line.mouseUp(e);
        overlay.mouseUp(e);
        if (clicks >= 2)
            line.mouseDoubleClick(e);
    }
    edit::ThresholdOverlay overlay;
    std::vector<std::string> log;
};

TEST_F(Threshold, VerticalRangesOfTheTwoVariantsAndTheCustomOne)
{
    overlay.compactRange = true;
    EXPECT_NEAR(overlay.verticalRange()[0], 49.3333, 1e-4);
    overlay.compactRange = false;
    EXPECT_DOUBLE_EQ(overlay.verticalRange()[0], 10.0);
    EXPECT_DOUBLE_EQ(overlay.verticalRange()[1], 100.0);
    overlay.customRange = true;
    overlay.customRangePercent = {20.0, 80.0};
    EXPECT_DOUBLE_EQ(overlay.verticalRange()[0], 20.0);
}

TEST_F(Threshold, PositionAndValueRoundTripWithinOnePixel)
{
    overlay.setScale({0.9f, 0.6f});
    for (const double dB : {-60.0, -24.0, -12.5, -3.0, -0.5}) {
        overlay.lineA.slider.setValue(dB, juce::dontSendNotification);
        overlay.layoutLabels();
        const double y = overlay.lineA.getY() + overlay.lineA.lineY();
        const double back = overlay.valueAt(y / overlay.getHeight());
        overlay.lineA.slider.setValue(back, juce::dontSendNotification);
        overlay.layoutLabels();
        EXPECT_NEAR(overlay.lineA.getY() + overlay.lineA.lineY(), y, 1.0) << dB;
    }
    // Top of the range and above: 0 dB at a scale of 1; the bottom and below: -96.
    overlay.setScale({1.0f, 1.0f});
    EXPECT_DOUBLE_EQ(overlay.valueAt(0.10), 0.0);
    EXPECT_DOUBLE_EQ(overlay.valueAt(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(overlay.valueAt(1.0), -96.0);
    EXPECT_DOUBLE_EQ(overlay.valueAt(std::nan("")), -96.0);
    overlay.customRange = true;
    overlay.customRangePercent = {50.0, 50.0};  // bottom <= top
    EXPECT_DOUBLE_EQ(overlay.valueAt(0.2), -96.0);
}

TEST_F(Threshold, TheBuiltInMappingClampsAtTheNarrowOrWideFloor)
{
    widgets::K6ThresholdLine line("Threshold", 0);
    line.setBounds(0, 0, 500, 100);
    const struct {
        bool narrow;
        float y;
        double dB;
    } cases[] = {{false, 50, -(50 * 0.6 + 8)}, {false, 6, -(6 * 0.6 + 8)}, {false, 5, -(6 * 0.6 + 8)},
                 {false, 92, -(92 * 0.6 + 8)}, {false, 93, -(92 * 0.6 + 8)}, {true, 45, -(46 * 0.6 + 8)},
                 {true, 47, -(47 * 0.6 + 8)}};
    for (const auto& c : cases) {
        line.narrowRange = c.narrow;
        line.mouseDown(eventOn(line, 10, c.y));
        EXPECT_NEAR(line.slider.getValue(), c.dB, 1e-5) << c.y;
    }
    // No parent and a height below 1: drags are ignored.
    line.setBounds(0, 0, 500, 0);
    line.slider.setValue(-30.0, juce::dontSendNotification);
    line.mouseDown(eventOn(line, 10, 0));
    EXPECT_EQ(line.slider.getValue(), -30.0);
}

TEST_F(Threshold, TheHitTestTakesTwelvePixelsAndALockedLineOnlyItsLabel)
{
    auto& line = overlay.lineB;  // no context menu
    line.setBounds(0, 0, 1000, 44);
    line.hasPosition = true;
    line.linePosition = 22.0f;
    EXPECT_TRUE(line.hitTest(500, 34));
    EXPECT_TRUE(line.hitTest(500, 10));
    EXPECT_FALSE(line.hitTest(500, 35));
    EXPECT_FALSE(line.hitTest(500, 9));
    auto& a = overlay.lineA;  // with the lock menu
    a.setBounds(0, 0, 1000, 44);
    a.hasPosition = true;
    a.linePosition = 22.0f;
    const auto label = a.labelWidth(-1.0f);
    EXPECT_TRUE(a.hitTest(100, 22));
    overlay.setLocked(true);
    const auto lockedLabel = a.labelWidth(-1.0f);
    EXPECT_GT(lockedLabel.getWidth(), label.getWidth());  // the lock icon
    EXPECT_FALSE(a.hitTest(100, 22));
    EXPECT_TRUE(a.hitTest(static_cast<int>(lockedLabel.getCentreX()), static_cast<int>(lockedLabel.getCentreY())));
}

TEST_F(Threshold, AReleaseCommitsAndTheDetailGainIsFlooredToZero)
{
    // The press jumps the value before the overlay arms: only the drag is reported live.
    auto& line = overlay.lineA;
    const auto down = eventOn(line, 10.0f, 100.0f - static_cast<float>(line.getY()));
    line.mouseDown(down);
    overlay.mouseDown(down);
    EXPECT_TRUE(log.empty());
    const auto moved = eventOn(line, 10.0f, 150.0f - static_cast<float>(line.getY()));
    line.mouseDrag(moved);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.front().rfind("kit ", 0), 0u);
    line.mouseUp(moved);
    overlay.mouseUp(moved);
    const float committed = overlay.thresholdGain;
    EXPECT_EQ(log.back(), "edit " + std::to_string(committed));
    EXPECT_NEAR(20.0 * std::log10(committed), overlay.valueAt(0.5), 1e-4);
    log.clear();
    click(overlay.lineB, 299.85f);  // near the bottom: a gain of 0.00056, below 0.002
    EXPECT_EQ(log.back(), "detail 0.000000");
    EXPECT_EQ(overlay.detailGain, 0.0f);
}

TEST_F(Threshold, ALiveDetailGainBelowTheFloorIsSentAsZero)
{
    // A press, then a drag to the height that reads the value: the live kit edit is the
    // gain, 0 below 0.002 (-54 dB); the threshold line keeps its small gains.
    std::vector<float> live;
    overlay.onKitDetailEdit = [&](float g) { live.push_back(g); };
    overlay.onKitThresholdEdit = [&](float g) { live.push_back(g); };
    const struct {
        bool detail;
        double dB;
        float sent;
    } cases[] = {{true, -60.0, 0.0f},
                 {true, -54.5, 0.0f},
                 {true, -53.0, static_cast<float>(std::pow(10.0, -53.0 / 20.0))},
                 {true, -20.0, 0.1f},
                 {false, -60.0, 0.001f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dB);
        auto& line = c.detail ? overlay.lineB : overlay.lineA;
        const auto down = eventOn(line, 10.0f, 150.0f - static_cast<float>(line.getY()));
        line.mouseDown(down);
        overlay.mouseDown(down);
        live.clear();
        // The wide range at a scale of 1: the gain's level of 90 % of the height from 10 %.
        const double y = 300.0 * (100.0 - std::pow(10.0, c.dB / 20.0) * 90.0) / 100.0;
        const auto moved = eventOn(line, 10.0f, static_cast<float>(y) - static_cast<float>(line.getY()));
        line.mouseDrag(moved);
        EXPECT_NEAR(line.slider.getValue(), c.dB, 1e-2);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_NEAR(live[0], c.sent, 1e-6f);
        line.mouseUp(moved);
        overlay.mouseUp(moved);
    }
    EXPECT_NEAR(overlay.detailGain, 0.1f, 1e-6f);
}

TEST_F(Threshold, ADoubleClickCommitsTwiceThroughTheGestureEndAndResets)
{
    overlay.thresholdGain = 0.5f;
    click(overlay.lineA, 150.0f, 1);
    const float first = overlay.thresholdGain;
    click(overlay.lineA, 100.0f, 2);
    // The first release commits; the second commits through the gesture end with the
    // first click's start gain; then the reset (0.187928 in the wide range).
    std::vector<std::string> commits;
    for (const auto& l : log)
        if (l.rfind("kit ", 0) != 0)
            commits.push_back(l);
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_EQ(commits[0], "edit " + std::to_string(first));
    EXPECT_EQ(commits[1].rfind("end ", 0), 0u);
    EXPECT_NE(commits[1].find(" 0.500000"), std::string::npos);
    EXPECT_EQ(commits[2], "end 0.187928 0.500000");
    EXPECT_DOUBLE_EQ(overlay.lineA.slider.getValue(), -14.520169883042035);
    EXPECT_FALSE(overlay.armed);
    // The detail line resets to the bottom and commits 0.
    log.clear();
    click(overlay.lineB, 150.0f, 2);
    EXPECT_EQ(overlay.lineB.slider.getValue(), -96.0);
    EXPECT_EQ(log.back(), "detail 0.000000");
    // The compact range resets to 0.
    overlay.compactRange = true;
    log.clear();
    click(overlay.lineA, 200.0f, 2);
    EXPECT_EQ(log.back().rfind("end 0.000000", 0), 0u);
}

TEST_F(Threshold, ALockedLineIgnoresDragsAndResetsAndTheMenuAsksForTheOpposite)
{
    juce::StringArray shown;
    std::function<void(int)> chosen;
    overlay.showMenu = [&](juce::PopupMenu menu, std::function<void(int)> done) {
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            shown.add(it.getItem().text);
        chosen = std::move(done);
    };
    std::vector<bool> asked;
    overlay.onLockChanged = [&](bool l) { asked.push_back(l); };
    // A right-click opens the menu and never moves the line.
    const double before = overlay.lineA.slider.getValue();
    click(overlay.lineA, 150.0f, 1, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(overlay.lineA.slider.getValue(), before);
    ASSERT_EQ(shown, juce::StringArray{"Lock threshold"});
    chosen(1);
    EXPECT_EQ(asked, std::vector<bool>{true});
    chosen(0);  // dismissed
    EXPECT_EQ(asked.size(), 1u);
    // The lock changes when the owner sets it; then Ctrl-click offers the unlock.
    overlay.setLocked(true);
    shown.clear();
    click(overlay.lineA, 150.0f, 1, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ(shown, juce::StringArray{"Unlock threshold"});
    log.clear();
    click(overlay.lineA, 100.0f, 2);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(overlay.lineA.slider.getValue(), before);
}

TEST_F(Threshold, LinesDrawTheirDashesLabelAndLockIcon)
{
    const auto render = [](widgets::K6ThresholdLine& line) {
        juce::Image img(juce::Image::ARGB, 400, 44, true, juce::SoftwareImageType());
        juce::Graphics g(img);
        line.paint(g);
        return img;
    };
    const auto& theme = ui::Theme::get();
    widgets::K6ThresholdLine a("Threshold", 0), b("Detail", 1);
    for (auto* line : {&a, &b}) {
        line->setBounds(0, 0, 400, 44);
        line->hasPosition = true;
        line->linePosition = 30.5f;  // the 1 px line fills pixel row 30
    }
    // Threshold: 5 on, 5 off, in the accent colour at 0xBF; detail: 1.5 on, 3.5 off.
    const auto ia = render(a);
    EXPECT_EQ(ia.getPixelAt(2, 30).getAlpha(), 0xBF);
    const auto dash = ia.getPixelAt(2, 30), accent = theme.colour(ui::accent);
    EXPECT_NEAR(dash.getRed(), accent.getRed(), 2);  // unpremultiplied
    EXPECT_NEAR(dash.getGreen(), accent.getGreen(), 2);
    EXPECT_NEAR(dash.getBlue(), accent.getBlue(), 2);
    EXPECT_EQ(ia.getPixelAt(7, 30).getAlpha(), 0);
    const auto ib = render(b);
    EXPECT_GT(ib.getPixelAt(0, 30).getAlpha(), 0);
    EXPECT_EQ(ib.getPixelAt(3, 30).getAlpha(), 0);
    // The label: 18 high at lineY - 9, its background at 0x66 while the mouse is away.
    const auto box = a.labelWidth(-1.0f);
    EXPECT_EQ(box.getY(), 21.5f);
    EXPECT_EQ(box.getHeight(), 18.0f);
    EXPECT_EQ(box.getRight(), 390.0f);
    const auto inside = ia.getPixelAt(static_cast<int>(box.getX()) + 3, 26);  // left of the text
    EXPECT_NEAR(inside.getAlpha(), 0x66, 2);
    // Locked: the padlock left of the text, the box wider by the icon.
    a.locked = true;
    const auto lockedBox = a.labelWidth(-1.0f);
    EXPECT_NEAR(lockedBox.getWidth() - box.getWidth(), 10.5f * 0.56f + 4.0f, 0.5f);
    const auto il = render(a);
    int inked = 0;
    const auto icon = juce::Rectangle<int>(static_cast<int>(lockedBox.getX()) + 8, 22, 6, 18);
    for (int y = icon.getY(); y < icon.getBottom(); ++y)
        for (int x = icon.getX(); x < icon.getRight(); ++x)
            inked += il.getPixelAt(x, y).getAlpha() > 0xC0 ? 1 : 0;
    EXPECT_GT(inked, 4);
}

}  // namespace
}  // namespace kv6::test
