// The small parts around the detail lane: the legend of the hit markers (its items
// from the right edge, their colours by lane, a legend narrower than its items, the
// cached picture following the lane and the theme), the status band that hands its
// gestures to a real detail lane, and the sample chip's hover name.
#include "PageFixture.h"

#include "ui/edit/DetailLaneScene.h"
#include "ui/edit/lanes/WaveLegend.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace kv6::test {
namespace wavelegend {

using namespace kv6::ui;

const char* const kCross = "\xE2\x9C\x95";
const char* const kTriangle = "\xE2\x96\xBC";

int ceilWidth(const char* text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont({12.0f, 700, 1.9f}), text).width));
}

// Where the legend's four texts start, from its right edge: "REMOVED" in a box of its
// width + 2 ending at the edge, "✕" 4 px left of it, "DETECTED" 10 px further left,
// "▼" 4 px left of that.
struct Items {
    int removed, cross, detected, triangle;
};
Items itemsFor(int width)
{
    Items at{};
    at.removed = width - ceilWidth("REMOVED") - 2;
    at.cross = at.removed - 4 - ceilWidth(kCross);
    at.detected = at.cross - 10 - ceilWidth("DETECTED");
    at.triangle = at.detected - 4 - ceilWidth(kTriangle);
    return at;
}

juce::Image pictureOf(edit::WaveLegend& legend)
{
    juce::Image image(juce::Image::ARGB, std::max(legend.getWidth(), 1), std::max(legend.getHeight(), 1), true);
    juce::Graphics g(image);
    legend.paint(g);
    return image;
}

// The well-covered pixels of a box: how many, and how many of them are not `colour`.
struct Ink {
    int pixels = 0, offColour = 0;
};
Ink inkIn(const juce::Image& image, juce::Rectangle<int> box, juce::Colour colour)
{
    Ink ink;
    box = box.getIntersection(image.getBounds());
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            if (c.getAlpha() < 0x80)
                continue;
            ++ink.pixels;
            if (std::abs(c.getRed() - colour.getRed()) > 3 || std::abs(c.getGreen() - colour.getGreen()) > 3 ||
                std::abs(c.getBlue() - colour.getBlue()) > 3)
                ++ink.offColour;
        }
    return ink;
}

// The text run whose first glyph sits at x, or null.
const DrawOp* runAt(const RecordingContext& recorded, float x)
{
    for (const DrawOp* run : recorded.textRuns())
        if (!run->origins.empty() && std::abs(run->origins.front().x - x) < 1.0e-3f)
            return run;
    return nullptr;
}

class WaveLegendTest : public WidgetTest {};

TEST_F(WaveLegendTest, ItemsRunFromTheRightEdgeInTheirColours)
{
    // The "▼" takes the lane's colour, the crash colour from lane 5 up and the accent
    // with no lane; the other three texts never change.
    const std::vector<std::pair<int, int>> lanes{{-1, 10}, {0, 16}, {2, 18}, {4, 20}, {5, 21}, {9, 21}};
    constexpr int W = 320, H = 24;
    const Items at = itemsFor(W);
    for (const auto& [lane, markerRole] : lanes) {
        SCOPED_TRACE(lane);
        edit::WaveLegend legend;
        legend.setBounds(0, 0, W, H);
        legend.lane = lane;

        const RecordingContext recorded = record(legend);
        ASSERT_EQ(recorded.textRuns().size(), 4u) << recorded.dump();
        const std::vector<std::pair<int, int>> runs{
            {at.removed, 9}, {at.cross, 14}, {at.detected, 9}, {at.triangle, markerRole}};
        for (const auto& [x, colourRole] : runs) {
            const DrawOp* run = runAt(recorded, static_cast<float>(x));
            ASSERT_NE(run, nullptr) << "no text at x " << x << "\n" << recorded.dump();
            EXPECT_EQ(run->colour(), dark(colourRole)) << x;
            EXPECT_NEAR(run->rect.getCentreY(), H / 2.0f, 1.0e-3f) << x;
        }
        EXPECT_EQ(runAt(recorded, static_cast<float>(at.removed))->text, "REMOVED");
        EXPECT_EQ(runAt(recorded, static_cast<float>(at.detected))->text, "DETECTED");

        // The picture: each box inked in its colour only, the gaps between them clear.
        const juce::Image image = pictureOf(legend);
        const auto box = [&](int x, const char* text) { return juce::Rectangle<int>(x, 0, ceilWidth(text) + 2, H); };
        const std::vector<std::tuple<juce::Rectangle<int>, int, int>> boxes{
            {box(at.removed, "REMOVED"), 9, 40},
            {box(at.cross, kCross), 14, 6},
            {box(at.detected, "DETECTED"), 9, 40},
            {box(at.triangle, kTriangle), markerRole, 10}};
        for (const auto& [area, colourRole, least] : boxes) {
            const Ink ink = inkIn(image, area, dark(colourRole));
            EXPECT_GE(ink.pixels, least) << area.toString();
            EXPECT_EQ(ink.offColour, 0) << area.toString();
        }
        const int detectedEnd = at.detected + ceilWidth("DETECTED") + 2;
        EXPECT_EQ(inkIn(image, {detectedEnd, 0, at.cross - detectedEnd, H}, {}).pixels, 0);
        EXPECT_EQ(inkIn(image, {0, 0, at.triangle, H}, {}).pixels, 0);
    }
}

TEST_F(WaveLegendTest, ANarrowLegendRunsPastItsLeftEdgeOnOneLine)
{
    // The page gives the legend less than its items need; at 60 px and at 0 px the
    // items keep their places from the right edge, on one baseline, nothing wrapped.
    for (const int W : {edit::statusBadgeWidth(), 60, 0}) {
        SCOPED_TRACE(W);
        edit::WaveLegend legend;
        legend.setSize(W, 24);
        legend.lane = 1;
        const RecordingContext recorded = record(legend);
        const auto runs = recorded.textRuns();
        ASSERT_EQ(runs.size(), 4u) << recorded.dump();
        for (const DrawOp* run : runs)
            EXPECT_EQ(run->origins.front().y, runs.front()->origins.front().y);
        const Items at = itemsFor(W);
        for (const int x : {at.removed, at.cross, at.detected, at.triangle})
            ASSERT_NE(runAt(recorded, static_cast<float>(x)), nullptr) << x;
        EXPECT_EQ(runAt(recorded, static_cast<float>(at.removed))->text, "REMOVED");
        EXPECT_LT(at.triangle, 0);
    }
}

TEST_F(WaveLegendTest, TheCachedPictureFollowsTheTheme)
{
    // Painted by a parent, the legend comes from its cached image; a palette change
    // must reach it.
    juce::Component holder;
    holder.setSize(300, 24);
    edit::WaveLegend legend;
    holder.addAndMakeVisible(legend);
    legend.setBounds(holder.getLocalBounds());
    legend.lane = 2;
    ASSERT_NE(legend.getCachedComponentImage(), nullptr);
    const Items at = itemsFor(300);
    const juce::Rectangle<int> removed(at.removed, 0, ceilWidth("REMOVED") + 2, 24);
    const juce::Rectangle<int> triangle(at.triangle, 0, ceilWidth(kTriangle) + 2, 24);
    const auto snapshot = [&holder] { return holder.createComponentSnapshot(holder.getLocalBounds(), false); };
    for (const int theme : {0, 1, 0}) {
        SCOPED_TRACE(theme);
        Theme::get().setThemeIndex(theme);
        const Palette& palette = theme == 1 ? Theme::lightPalette : Theme::darkPalette;
        const juce::Image image = snapshot();
        const Ink text = inkIn(image, removed, juce::Colour(palette[textMuted]));
        EXPECT_GT(text.pixels, 40);
        EXPECT_EQ(text.offColour, 0);
        const Ink marker = inkIn(image, triangle, juce::Colour(palette[laneHat]));
        EXPECT_GT(marker.pixels, 10);
        EXPECT_EQ(marker.offColour, 0);
    }
    ASSERT_NE(Theme::lightPalette[textMuted], Theme::darkPalette[textMuted]);
}

class WaveLegendPage : public PageTest {};

TEST_F(WaveLegendPage, TheLegendTakesTheKitViewsLane)
{
    viewMode(0);
    page->chooseLane(2);
    EXPECT_EQ(page->waveLegend.lane, 2);
    recordRepaints();
    page->chooseLane(4);
    EXPECT_EQ(page->waveLegend.lane, 4);
    EXPECT_TRUE(wasRepainted(page->waveLegend));
    // Outside the kit view the legend has no lane.
    viewMode(1);
    EXPECT_EQ(page->waveLegend.lane, -1);
}

TEST_F(WaveLegendPage, TheBandTakesTheLanesClicksTheLegendLetsThemThrough)
{
    viewMode(0);
    page->setVisible(true);
    page->resized();
    auto& band = page->waveStatusBand;
    auto& legend = page->waveLegend;
    ASSERT_GT(band.getHeight(), 0);
    EXPECT_EQ(band.lane, &page->detailLane);
    EXPECT_EQ(band.getY(), page->laneOverview.getBottom());
    EXPECT_EQ(band.getBottom(), page->detailLane.getY());
    EXPECT_EQ(page->getComponentAt(band.getBounds().getCentre()), &band);
    EXPECT_FALSE(band.getWantsKeyboardFocus());
    EXPECT_FALSE(band.isAccessible());
    // The legend: static text for accessibility clients, transparent to the mouse.
    const auto handler = legend.createAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::staticText);
    ASSERT_FALSE(legend.getBounds().isEmpty());
    auto* under = page->getComponentAt(legend.getBounds().getCentre());
    EXPECT_NE(under, &legend);
    EXPECT_NE(under, nullptr);

    // A double-click on the page's band adds at the lane time a double-click on the
    // page's lane at the same x adds at.
    lanescene::fill(page->detailLane, 100000.0, 0.0);
    lane().hitsInteractive = true;
    lane().viewMode = 0;
    std::vector<long long> added;
    page->detailLane.onAddHitAt = [&added](long long s) { added.push_back(s); };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    band.mouseDoubleClick(mouseAt(band, {123.4f, 3.0f}, left, 2));
    page->detailLane.mouseDoubleClick(mouseAt(page->detailLane, {123.4f, 30.0f}, left, 2));
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0], added[1]);
    EXPECT_GT(added[0], 0);
}

// A detail lane that notes every event it handles.
class SpyLane : public edit::DetailLane {
public:
    struct Seen {
        std::string kind;
        juce::Point<float> position, down;
        const juce::Component* component = nullptr;
        const juce::Component* original = nullptr;
        int mods = 0, clicks = 0;
        bool dragged = false;
        float deltaX = 0.0f, deltaY = 0.0f;
    };
    std::vector<Seen> seen;

    void note(const char* kind, const juce::MouseEvent& e, const juce::MouseWheelDetails* wheel = nullptr)
    {
        seen.push_back({kind, e.position, e.mouseDownPosition, e.eventComponent, e.originalComponent,
                        e.mods.getRawFlags(), e.getNumberOfClicks(), e.mouseWasDraggedSinceMouseDown(),
                        wheel != nullptr ? wheel->deltaX : 0.0f, wheel != nullptr ? wheel->deltaY : 0.0f});
    }
    void mouseDown(const juce::MouseEvent& e) override
    {
        note("down", e);
        DetailLane::mouseDown(e);
    }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        note("drag", e);
        DetailLane::mouseDrag(e);
    }
    void mouseUp(const juce::MouseEvent& e) override
    {
        note("up", e);
        DetailLane::mouseUp(e);
    }
    void mouseDoubleClick(const juce::MouseEvent& e) override
    {
        note("double", e);
        DetailLane::mouseDoubleClick(e);
    }
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& w) override
    {
        note("wheel", e, &w);
        DetailLane::mouseWheelMove(e, w);
    }
};

// A band over a lane in one parent, as on the page: the band 40 px high on top, the
// lane below it.
struct BandOverLane {
    juce::Component parent;
    SpyLane lane;
    edit::EditView::WaveStatusBand band{&lane};
    std::vector<std::string> calls;

    BandOverLane()
    {
        parent.setBounds(0, 0, 1000, 210);
        parent.addAndMakeVisible(band);
        parent.addAndMakeVisible(lane);
        band.setBounds(0, 0, 1000, 40);
        lane.setBounds(0, 40, 1000, 170);
        lanescene::fill(lane, 100000.0, 0.0);  // 100 samples a pixel
        lane.state.auditionOnClick = true;
        lane.hasFocusNow = [] { return true; };
        lane.onAddHitAt = [this](long long s) { calls.push_back("addAt " + std::to_string(s)); };
        lane.onSeek = [this](long long s) { calls.push_back("seek " + std::to_string(s)); };
        lane.onClearSelection = [this] { calls.push_back("clear"); };
        lane.onSelectHit = [this](edit::HitKey k) { calls.push_back("select " + std::to_string(k.frame)); };
        lane.onAddToSelection = [this](const std::vector<edit::HitKey>& keys) {
            std::string line = "range";
            for (const auto& k : keys)
                line += " " + std::to_string(k.frame);
            calls.push_back(line);
        };
        lane.onViewGesture = [this](double, long long start, bool) {
            calls.push_back("view " + std::to_string(start));
        };
        lane.onZoomChanged = [this](double r) { calls.push_back("zoom " + std::to_string(r)); };
    }
};

// One gesture, given the component it lands on and the y offset of the band's top in
// that component's coordinates (0 for the band, -40 for the lane).
using Gesture = std::function<void(juce::Component&, float)>;

TEST_F(WaveLegendTest, GesturesOnTheBandActAsOnTheLane)
{
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto shiftLeft =
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const std::vector<std::pair<const char*, Gesture>> gestures{
        {"double-click",
         [&](juce::Component& c, float dy) { c.mouseDoubleClick(mouseAt(c, {123.4f, 20.0f + dy}, left, 2)); }},
        {"click",
         [&](juce::Component& c, float dy) {
             c.mouseDown(mouseAt(c, {300.0f, 20.0f + dy}, left));
             c.mouseUp(mouseAt(c, {300.0f, 20.0f + dy}, left));
         }},
        {"pan",
         [&](juce::Component& c, float dy) {
             const juce::Point<float> down{500.0f, 10.0f + dy};
             c.mouseDown(mouseAt(c, down, left));
             c.mouseDrag(mouseAt(c, {440.0f, 12.0f + dy}, left, 1, true, down));
             c.mouseDrag(mouseAt(c, {400.0f, 12.0f + dy}, left, 1, true, down));
             c.mouseUp(mouseAt(c, {400.0f, 12.0f + dy}, {}, 1, true, down));
         }},
        {"shift-drag",
         [&](juce::Component& c, float dy) {
             const juce::Point<float> down{100.0f, 30.0f + dy};
             c.mouseDown(mouseAt(c, down, shiftLeft));
             c.mouseDrag(mouseAt(c, {900.0f, 30.0f + dy}, shiftLeft, 1, true, down));
             c.mouseUp(mouseAt(c, {900.0f, 30.0f + dy}, juce::ModifierKeys::shiftModifier, 1, true, down));
         }},
        {"wheel zoom",
         [&](juce::Component& c, float dy) {
             juce::MouseWheelDetails w{};
             w.deltaY = 0.25f;
             c.mouseWheelMove(mouseAt(c, {250.0f, 5.0f + dy}), w);
         }},
        {"wheel scroll",
         [&](juce::Component& c, float dy) {
             juce::MouseWheelDetails w{};
             w.deltaX = -0.5f;
             c.mouseWheelMove(mouseAt(c, {250.0f, 5.0f + dy}), w);
         }},
    };
    for (const auto& [name, gesture] : gestures) {
        SCOPED_TRACE(name);
        BandOverLane viaBand, direct;
        gesture(viaBand.band, 0.0f);
        gesture(direct.lane, -40.0f);
        // The lane's requests and its window come out the same.
        EXPECT_EQ(viaBand.calls, direct.calls);
        EXPECT_EQ(viaBand.lane.state.viewStartSample, direct.lane.state.viewStartSample);
        EXPECT_EQ(viaBand.lane.state.visibleSamples, direct.lane.state.visibleSamples);
        const bool acted = !direct.calls.empty() || direct.lane.state.viewStartSample != 0 ||
                           direct.lane.state.visibleSamples != 100000.0;
        EXPECT_TRUE(acted) << "the gesture does nothing on the lane either";
        // Each event reached the lane with the lane as its component, both positions
        // in the lane's coordinates and everything else as it was.
        ASSERT_EQ(viaBand.lane.seen.size(), direct.lane.seen.size());
        for (std::size_t i = 0; i < direct.lane.seen.size(); ++i) {
            const auto& a = viaBand.lane.seen[i];
            const auto& b = direct.lane.seen[i];
            EXPECT_EQ(a.kind, b.kind);
            EXPECT_EQ(a.position, b.position) << a.kind;
            EXPECT_EQ(a.down, b.down) << a.kind;
            EXPECT_EQ(a.component, &viaBand.lane);
            EXPECT_EQ(a.original, &viaBand.band);
            EXPECT_EQ(a.mods, b.mods);
            EXPECT_EQ(a.clicks, b.clicks);
            EXPECT_EQ(a.dragged, b.dragged);
            EXPECT_EQ(a.deltaX, b.deltaX);
            EXPECT_EQ(a.deltaY, b.deltaY);
        }
    }
    // The double-click lands at the lane time under it: 123.4 px at 100 samples a pixel.
    BandOverLane rig;
    rig.band.mouseDoubleClick(mouseAt(rig.band, {123.4f, 20.0f}, left, 2));
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"addAt 12340"}));
    // A band without a lane passes nothing on and does not fail.
    edit::EditView::WaveStatusBand alone{nullptr};
    alone.setSize(100, 40);
    alone.mouseDown(mouseAt(alone, {5.0f, 5.0f}, left));
    alone.mouseDrag(mouseAt(alone, {50.0f, 5.0f}, left, 1, true, {5.0f, 5.0f}));
    alone.mouseUp(mouseAt(alone, {50.0f, 5.0f}, {}, 1, true, {5.0f, 5.0f}));
    alone.mouseDoubleClick(mouseAt(alone, {5.0f, 5.0f}, left, 2));
    alone.mouseWheelMove(mouseAt(alone, {5.0f, 5.0f}), juce::MouseWheelDetails{});
}

class SampleChipHoverTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        fake.loadKit(1, "Maple Snare", {"Center", "Rim"});
        detected(1, 48000, 0.5f);
        viewMode(1);
        model().selectHit(edit::HitKey{1, 48000});
        page->resized();
        ASSERT_TRUE(chip().isVisible());
        ASSERT_GT(page->toolbarArea.getHeight(), 0);
    }
    widgets::K6Button& chip() { return *page->sampleChip; }
    widgets::K6HoverName& hover() { return page->hoverName; }
    bool hoverShowsChip() { return hover().isVisible() && hover().target.getComponent() == &chip(); }
    double textWidthOf(const juce::String& text)
    {
        return widgets::textWidth(chip().resolveFont(), text.toRawUTF8()).width;
    }
    // The chip with this text, `width` px wide where the layout put it.
    void setChip(const juce::String& text, int width)
    {
        chip().setButtonText(text);
        chip().setBounds(chip().getX(), chip().getY(), width, chip().getHeight());
    }
    void move() { page->sampleChipHover.mouseMove(mouseAt(chip(), {5.0f, 5.0f})); }
};

TEST_F(SampleChipHoverTest, ATooNarrowChipShowsItsWholeText)
{
    // A name for which a chip 1 px narrower than the one that just holds it leaves the
    // text more than half a pixel short (its width need not round up by less than 0.5).
    const double insets = 2.0 * chip().textInset;
    juce::String name;
    for (const char* candidate : {"Maple Snare Rim Shot 03", "Maple Snare Rim Shot 3", "Snare Rim Shot Long Take",
                                  "Snare Rim Shot Take", "Brush Snare Swirl 12", "Brush Snare Swirl"}) {
        const double w = textWidthOf(candidate);
        if (w > std::ceil(w + insets) - 1.0 - insets + 0.5) {
            name = candidate;
            break;
        }
    }
    ASSERT_TRUE(name.isNotEmpty()) << "no candidate name with the needed width";
    const double tw = textWidthOf(name);
    const int fits = static_cast<int>(std::ceil(tw + insets));

    // Exactly wide enough: no hover name; 1 px too narrow: the whole text over the chip,
    // as high as the hit-velocity row, in the bright text colour and the chip's font.
    setChip(name, fits);
    move();
    EXPECT_FALSE(hoverShowsChip());
    setChip(name, fits - 1);
    move();
    ASSERT_TRUE(hoverShowsChip());
    EXPECT_EQ(hover().text, name);
    EXPECT_EQ(hover().colour, dark(textBright).getARGB());
    EXPECT_EQ(hover().font, chip().resolveFont());
    const auto row = page->toolbarArea;
    const int width = std::max(static_cast<int>(std::ceil(tw)) + 12, chip().getWidth() + 6);
    EXPECT_EQ(hover().getBounds(), juce::Rectangle<int>(chip().getX() - 6, row.getY(), width, row.getHeight()));
    // Widened again: the next move dismisses it.
    setChip(name, fits);
    move();
    EXPECT_FALSE(hoverShowsChip());

    // Entering a narrow chip shows it; leaving or pressing dismisses it.
    setChip(name, 90);
    page->sampleChipHover.mouseEnter(mouseAt(chip(), {5.0f, 5.0f}));
    EXPECT_TRUE(hoverShowsChip());
    page->sampleChipHover.mouseExit(mouseAt(chip(), {5.0f, 5.0f}));
    EXPECT_FALSE(hover().isVisible());
    move();
    EXPECT_TRUE(hoverShowsChip());
    page->sampleChipHover.mouseDown(mouseAt(chip(), {5.0f, 5.0f}, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE(hover().isVisible());

    // A chip with no room at all still shows its text; a hidden chip shows nothing.
    setChip(name, 10);
    move();
    EXPECT_TRUE(hoverShowsChip());
    chip().setVisible(false);
    EXPECT_FALSE(hover().isVisible());
    move();
    EXPECT_FALSE(hover().isVisible());
}

TEST_F(SampleChipHoverTest, TheCaptionsHoverNameIsLeftAlone)
{
    // The chip's listener dismisses only what it showed: a hover name over another
    // part of the page survives the chip's exit.
    widgets::K6HoverName::showFor(*page, {400, 40, 100, 20}, "Maple Snare (Rim)", chip().resolveFont(), 0xffffffffu,
                                  {});
    ASSERT_TRUE(hover().isVisible());
    page->sampleChipHover.mouseExit(mouseAt(chip(), {5.0f, 5.0f}));
    EXPECT_TRUE(hover().isVisible());
    EXPECT_EQ(hover().target.getComponent(), page.get());
}

}  // namespace wavelegend
}  // namespace kv6::test
