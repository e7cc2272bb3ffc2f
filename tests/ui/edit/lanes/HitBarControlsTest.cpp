// The hit bar's controls: each button's hook, the alignment menu and its result, and
// the retrigger slider's range, value text, preview and commit; hidden controls closing
// their gaps, and the labels' painting, repaints and accessibility.
#include "ui/edit/lanes/HitBar.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kv6::test {
namespace {

namespace edit = ui::edit;

class HitBarControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar.setBounds(0, 0, 1200, 47);
        bar.onStepHit = [this](int d) { log.push_back("step " + std::to_string(d)); };
        bar.onRemoveSelected = [this] { log.push_back("remove"); };
        bar.onAddAtPlayhead = [this] { log.push_back("add"); };
        bar.onRemoveSimilar = [this] { log.push_back("remove similar"); };
        bar.onKeepSimilar = [this] { log.push_back("keep similar"); };
        bar.onRestoreRemoved = [this] { log.push_back("reset"); };
        bar.onAlignModeChosen = [this](bool t) { log.push_back(t ? "align transient" : "align phase"); };
        bar.onRetriggerPreview = [this](std::optional<float> ms) {
            log.push_back(ms ? "preview " + std::to_string(static_cast<int>(*ms)) : "preview end");
        };
        bar.onRetriggerCommit = [this](float ms) { log.push_back("commit " + std::to_string(static_cast<int>(ms))); };
    }
    juce::ScopedJuceInitialiser_GUI gui;
    edit::HitBar bar;
    std::vector<std::string> log;
};

TEST_F(HitBarControls, EachButtonCallsItsHook)
{
    bar.setRestoreCount(2);  // RESET takes clicks
    for (auto* b : std::initializer_list<juce::Button*>{&bar.previousHit, &bar.nextHit, &bar.removeHit, &bar.addHit,
                                                        &bar.removeSimilar, &bar.keepSimilar, &bar.resetButton})
        b->onClick();
    EXPECT_EQ(log, (std::vector<std::string>{"step -1", "step 1", "remove", "add", "remove similar", "keep similar",
                                             "reset"}));
    EXPECT_EQ(bar.previousHit.getTooltip(), "Previous hit (Shift-Tab)");
    EXPECT_EQ(bar.nextHit.getTooltip(), "Next hit (Tab)");
    // Empty hooks: the controls do nothing.
    bar.onStepHit = nullptr;
    bar.previousHit.onClick();
    EXPECT_EQ(log.size(), 7u);
}

TEST_F(HitBarControls, TheAlignmentMenuTicksTheModeAndEveryChoiceCallsTheHook)
{
    juce::PopupMenu shown;
    std::function<void(int)> chosen;
    bar.showMenu = [&](juce::PopupMenu menu, std::function<void(int)> done) {
        shown = std::move(menu);
        chosen = std::move(done);
    };
    bar.alignment.onClick();
    ASSERT_TRUE(chosen);
    std::vector<std::pair<int, bool>> items;
    std::vector<juce::String> texts;
    for (juce::PopupMenu::MenuItemIterator it(shown); it.next();) {
        items.emplace_back(it.getItem().itemID, it.getItem().isTicked);
        texts.push_back(it.getItem().text);
    }
    EXPECT_EQ(items, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
    EXPECT_EQ(texts, (std::vector<juce::String>{"Align to Transient", "Align to Phase"}));
    chosen(1);
    EXPECT_TRUE(bar.alignMode);
    chosen(1);  // already transient: the hook again
    chosen(0);  // dismissed: nothing
    chosen(2);
    EXPECT_FALSE(bar.alignMode);
    EXPECT_EQ(log, (std::vector<std::string>{"align transient", "align transient", "align phase"}));
    bar.alignMode = true;
    items.clear();
    const auto ticked = bar.alignmentMenu();
    for (juce::PopupMenu::MenuItemIterator it(ticked); it.next();)
        items.emplace_back(it.getItem().itemID, it.getItem().isTicked);
    EXPECT_EQ(items, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
}

TEST_F(HitBarControls, TheRetriggerSliderPreviewsADragThenCommitsOnce)
{
    auto& s = bar.retriggerSlider;
    EXPECT_EQ(s.getMinimum(), 0.0);
    EXPECT_EQ(s.getMaximum(), 400.0);
    EXPECT_EQ(s.getValue(), 42.0);
    EXPECT_EQ(s.valueText(42.0), "42");
    EXPECT_EQ(s.valueText(42.25), "42.2");
    EXPECT_EQ(s.valueText(42.5), "42.5");
    EXPECT_EQ(s.valueText(std::numeric_limits<double>::infinity()), "inf");
    // A change without a drag only refreshes the label: 42.6 reads "43 ms".
    s.setValue(42.6, juce::sendNotificationSync);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(bar.retriggerValue.segments.size(), 1u);
    EXPECT_EQ(bar.retriggerValue.segments[0].text, "43 ms");
    s.setValue(42.0, juce::dontSendNotification);
    // From 42 to 120 in steps of 26: every value previewed, the end, one commit.
    s.onDragStart();
    for (double v = 68.0; v <= 120.0; v += 26.0)
        s.setValue(v, juce::sendNotificationSync);
    s.onDragEnd();
    EXPECT_EQ(log, (std::vector<std::string>{"preview 42", "preview 68", "preview 94", "preview 120", "preview end",
                                             "commit 120"}));
    EXPECT_EQ(bar.retriggerValue.segments[0].text, "120 ms");
}

TEST_F(HitBarControls, TheLayoutRoundsHalvesToEvenAndKeepsTheRightGroupAfterTheLeft)
{
    // H = 47: the buttons' top round(23.5 - 17) = 6.
    EXPECT_EQ(bar.previousHit.getBounds(), juce::Rectangle<int>(12, 6, 34, 34));
    EXPECT_EQ(bar.nextHit.getX(), 12 + 42);
    ASSERT_EQ(bar.separators.size(), 2u);
    EXPECT_EQ(bar.separators[0], juce::Rectangle<float>(12 + 84, 23.5f - 9.0f, 1.0f, 18.0f));
    // Too narrow for both groups: the retrigger group starts after the alignment button.
    bar.setBounds(0, 0, 500, 47);
    EXPECT_GE(bar.drumLabel.getX(), bar.alignment.getRight());
}

TEST_F(HitBarControls, AHiddenControlClosesItsGap)
{
    // Every child in layout order: the left group, then the retrigger group.
    const auto left = bar.buttons();
    const std::vector<juce::Component*> right{&bar.drumLabel, &bar.retriggerSlider, &bar.retriggerValue,
                                              &bar.retriggerHotspot};
    bar.refreshRetriggerField();
    bar.layoutControls();
    const auto xs = [&] {
        std::vector<int> out;
        for (auto* c : left)
            out.push_back(c->getX());
        for (auto* c : right)
            out.push_back(c->getX());
        return out;
    };
    const std::vector<int> shown = xs();
    const std::vector<juce::Rectangle<float>> separators = bar.separators;
    ASSERT_EQ(separators.size(), 2u);
    ASSERT_LT(bar.alignment.getRight(), bar.drumLabel.getX());  // room for both groups
    struct Case {
        const char* what;
        std::size_t index;  // in left then right order
        double advance;     // how far the children after it move left
    };
    const Case cases[] = {
        {"previous", 0, 42.0},
        {"add", 3, 42.0},
        {"remove similar", 4, bar.removeSimilar.idealWidth() + 8.0},
        {"keep similar", 5, bar.keepSimilar.idealWidth() + 8.0},
        {"reset", 6, bar.resetButton.idealWidth() + 8.0},
        {"retrigger caption", 8, bar.drumLabel.idealWidth() + 5.0 + 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t groupEnd = c.index < left.size() ? left.size() : left.size() + right.size();
        juce::Component& hidden = c.index < left.size() ? *left[c.index] : *right[c.index - left.size()];
        hidden.setVisible(false);
        bar.layoutControls();
        const std::vector<int> now = xs();
        for (std::size_t i = 0; i < now.size(); ++i) {
            const bool after = i > c.index && i < groupEnd;
            // The right group's positions are rounded from fractional ones.
            EXPECT_NEAR(now[i], shown[i] - (after ? c.advance : 0.0), c.index < left.size() ? 0.0 : 1.0) << i;
        }
        // The separators follow the second and the fourth button.
        ASSERT_EQ(bar.separators.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const bool after = c.index <= 2 * k + 1;
            EXPECT_EQ(bar.separators[k].getX(), separators[k].getX() - (after ? static_cast<float>(c.advance) : 0.0f))
                << k;
        }
        hidden.setVisible(true);
        bar.layoutControls();
        EXPECT_EQ(xs(), shown);
    }
}

// Records a component's repaints: JUCE hands every repaint of a component with a
// cached image to the image first.
struct RepaintCounter final : juce::CachedComponentImage {
    explicit RepaintCounter(int& count) : count(count) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return ++count > 0; }
    bool invalidate(const juce::Rectangle<int>&) override { return ++count > 0; }
    void releaseResources() override {}
    int& count;
};

TEST_F(HitBarControls, TheSameRunsAgainDoNotRepaint)
{
    edit::HitBar::WhoLabel label{"Label"};
    label.setBounds(0, 0, 120, 34);
    label.setVisible(true);
    int repaints = 0;
    label.setCachedComponentImage(new RepaintCounter(repaints));
    repaints = 0;  // the image's own
    struct Step {
        std::vector<edit::HitBar::WhoLabel::Segment> runs;
        int repaints;  // so far
    };
    const Step steps[] = {
        {{{"RETRIGGER", false}}, 1},
        {{{"RETRIGGER", false}}, 1},
        {{{"RETRIGGER", true}}, 2},  // the same text, now strong
        {{{"RETRIGGER", true}, {" 42", false}}, 3},
        {{{"RETRIGGER", true}, {" 42", false}}, 3},
        {{}, 4},
        {{}, 4},
    };
    for (const Step& s : steps) {
        label.setSegments(s.runs);
        EXPECT_EQ(label.segments, s.runs);
        EXPECT_EQ(repaints, s.repaints) << label.plainText();
    }
    // The bar's value label over the slider: values that read the same ms repaint nothing.
    int valueRepaints = 0;
    bar.retriggerValue.setCachedComponentImage(new RepaintCounter(valueRepaints));
    bar.retriggerSlider.setValue(42.0, juce::sendNotificationSync);
    bar.refreshRetriggerField();
    const int before = valueRepaints;
    for (const double v : {42.2, 41.6, 42.0, 42.49})
        bar.retriggerSlider.setValue(v, juce::sendNotificationSync);
    EXPECT_EQ(valueRepaints, before);
    bar.retriggerSlider.setValue(42.6, juce::sendNotificationSync);
    EXPECT_GT(valueRepaints, before);
    EXPECT_EQ(bar.retriggerValue.plainText(), "43 ms");
}

// A label painted on a transparent picture of its size.
juce::Image pictureOf(edit::HitBar::WhoLabel& label)
{
    juce::Image image(juce::Image::ARGB, label.getWidth(), label.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    label.paint(g);
    return image;
}

// What the columns x0..x1 of a picture hold.
struct Ink {
    double coverage = 0.0;  // the sum of the pixels' opacity
    juce::Colour solid;     // the most opaque pixel's colour
};

Ink inkOf(const juce::Image& image, int x0, int x1)
{
    Ink ink;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = x0; x < x1; ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            ink.coverage += c.getAlpha() / 255.0;
            if (c.getAlpha() > ink.solid.getAlpha())
                ink.solid = c;
        }
    return ink;
}

TEST_F(HitBarControls, ALabelPaintsItsRunsStrongOnesBoldAndBrighter)
{
    using Runs = std::vector<edit::HitBar::WhoLabel::Segment>;
    auto& theme = ui::Theme::get();
    const int themeWas = theme.themeIndex();
    const bool safeWas = theme.colourSafe();
    theme.setColourSafe(false);
    edit::HitBar::WhoLabel label{"Label"};
    label.setBounds(0, 0, 200, 34);
    const int w = label.getWidth();
    // No runs, or runs without text: nothing at all.
    for (const Runs& runs : {Runs{}, Runs{{"", true}, {"", false}}}) {
        label.setSegments(runs);
        EXPECT_EQ(inkOf(pictureOf(label), 0, w).coverage, 0.0) << runs.size();
    }
    // A regular-weight spec, large enough for solid pixels: bold shows in the ink.
    label.font = {20.0f, 400, 0.0f};
    label.setSegments({{"RETRIGGER", false}});
    const float plainWidth = label.idealWidth();
    const double plainCoverage = inkOf(pictureOf(label), 0, w).coverage;
    label.setSegments({{"RETRIGGER", true}});
    EXPECT_GT(label.idealWidth(), plainWidth);
    EXPECT_GT(inkOf(pictureOf(label), 0, w).coverage, plainCoverage * 1.15);
    const auto near = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) <= 6 && std::abs(a.getGreen() - b.getGreen()) <= 6 &&
               std::abs(a.getBlue() - b.getBlue()) <= 6;
    };
    // Runs go left to right, each from where the one before it ended: a strong "RE", then
    // a plain "TRIGGER", in the dark and the light palette. Brighter is further from the
    // bar's fill.
    label.setSegments({{"RE", true}, {"TRIGGER", false}});
    const int cut = static_cast<int>(ui::widgets::textWidth(ui::widgets::makeFont({20.0f, 700, 0.0f}), "RE").width);
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index);
        theme.setThemeIndex(index);
        const juce::Image picture = pictureOf(label);
        const Ink strong = inkOf(picture, 0, cut - 1), plain = inkOf(picture, cut + 2, w);
        ASSERT_GT(strong.solid.getAlpha(), 200);
        ASSERT_GT(plain.solid.getAlpha(), 200);
        EXPECT_TRUE(near(strong.solid, theme.colour(ui::textBright))) << strong.solid.toDisplayString(false);
        EXPECT_TRUE(near(plain.solid, theme.colour(ui::text))) << plain.solid.toDisplayString(false);
        const float fill = theme.colour(ui::bgPanel).getPerceivedBrightness();
        EXPECT_GT(std::abs(strong.solid.getPerceivedBrightness() - fill),
                  std::abs(plain.solid.getPerceivedBrightness() - fill));
    }
    theme.setThemeIndex(themeWas);
    theme.setColourSafe(safeWas);
}

TEST_F(HitBarControls, TheLabelsReadAsStaticTextAndTheBarAsAGroup)
{
    bar.refreshRetriggerField();
    const auto caption = bar.drumLabel.createAccessibilityHandler();
    const auto value = bar.retriggerValue.createAccessibilityHandler();
    for (const auto* h : {caption.get(), value.get()}) {
        EXPECT_EQ(h->getRole(), juce::AccessibilityRole::staticText);
        EXPECT_EQ(h->getHelp(), "Ignore re-fires inside this window");
    }
    EXPECT_EQ(caption->getTitle(), "RETRIGGER");
    EXPECT_EQ(value->getTitle(), "42 ms");
    // Read when asked: a new value needs no new handler.
    bar.retriggerSlider.setValue(120.0, juce::sendNotificationSync);
    EXPECT_EQ(value->getTitle(), "120 ms");
    EXPECT_EQ(bar.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::group);
}

}  // namespace
}  // namespace kv6::test
