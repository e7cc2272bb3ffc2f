// The velocity map: geometry, response and its scale, handle positions and the hit
// test, the handle and curve drags with their hooks, the double-click reset, the
// bands, the trigger flash, and the picture at the recorded positions.
#include "PanelInput.h"
#include "ui/edit/panels/Panels.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kv6::test {
namespace {

namespace edit = ui::edit;
using ui::Theme;

juce::MouseEvent mapEvent(juce::Component& c, float x, float y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                         int clicks = 1)
{
    return panelEvent(c, x, y, mods, clicks);
}

const juce::ModifierKeys kAltDown{juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier};

// 278 wide gives W = 254: one handle step is exactly 2 px.
class VelocityMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        map.setBounds(0, 0, 278, 130);
        map.onGestureBegin = [this] { log.push_back("begin"); };
        map.onGestureCancel = [this] { log.push_back("cancel"); };
        map.onRangeLive = [this](bool u, int v, bool a) { log.push_back(text("range", u, v, a)); };
        map.onSpreadLive = [this](bool u, int v, bool a) { log.push_back(text("spread", u, v, a)); };
        map.onRangeCommit = [this](bool u, int v, bool a) { log.push_back(text("range commit", u, v, a)); };
        map.onSpreadCommit = [this](bool u, int v, bool a) { log.push_back(text("spread commit", u, v, a)); };
        map.onCurveLive = [this](double c, bool a) { log.push_back("curve " + num(c) + (a ? " all" : "")); };
        map.onCurveCommit = [this](double c, bool a) { log.push_back("curve commit " + num(c) + (a ? " all" : "")); };
        map.onReset = [this](bool a) { log.push_back(std::string("reset ") + (a ? "all" : "one")); };
    }
    static std::string text(const char* what, bool upper, int v, bool all)
    {
        return std::string(what) + (upper ? " high " : " low ") + std::to_string(v) + (all ? " all" : "");
    }
    static std::string num(double v) { return juce::String(v, 4).toStdString(); }

    edit::VelocityMap map;
    std::vector<std::string> log;
};

TEST_F(VelocityMapTest, GeometryResponseAndScale)
{
    map.setBounds(0, 0, 400, 130);
    EXPECT_FLOAT_EQ(map.plotWidth(), 376.0f);
    EXPECT_FLOAT_EQ(map.plotHeight(), 113.0f);
    EXPECT_FLOAT_EQ(map.curveHeight(), 89.0f);
    map.setBounds(0, 0, 20, 20);
    EXPECT_FLOAT_EQ(map.plotWidth(), 1.0f);
    EXPECT_FLOAT_EQ(map.plotHeight(), 3.0f);
    EXPECT_FLOAT_EQ(map.curveHeight(), 0.0f);

    struct Case {
        double C, P;
        float T;
        double u, resp, S;
    };
    const Case cases[] = {
        {1.0, 1.0, 1.0f, 0.5, 0.5, 1.0},        // straight line
        {2.0, 1.0, 1.0f, 0.5, 0.25, 1.0},       // bent down
        {1.0, 1.0, 0.5f, 0.0, 0.25, 1.0},       // half tracking lifts the floor
        {0.5, 1.0, 0.0f, 0.0, 3.5355339, 4.0},  // 0.5 / sqrt(0.02) at the foot
        {0.25, 4.0, 0.0f, 0.0, 0.5 * std::pow(0.02, -2.15), 4096.0},  // exponent floor -2.15
        {4.0, 0.25, 1.0f, 1.0, 1.0, 1.0},
        {NAN, 1.0, 1.0f, 0.5, 0.5, 1.0},        // a non-finite curve counts as 1
        {1.0, 1.0, 1.0f, 7.0, 1.0, 1.0},        // u clamps to 1
    };
    for (const auto& c : cases) {
        map.curve = c.C;
        map.responseCurve = c.P;
        map.tracking = c.T;
        EXPECT_NEAR(map.response(c.u), c.resp, 1e-6 * c.resp) << c.C << " " << c.P << " " << c.T;
        EXPECT_DOUBLE_EQ(map.responseScale(), c.S) << c.C << " " << c.P << " " << c.T;
    }
}

TEST_F(VelocityMapTest, HandlePositionsAndHitTest)
{
    map.setBounds(0, 0, 400, 130);  // W 376, yB 118
    struct Pos {
        int lo, hi;
        float posLo, posHi;
    };
    for (const Pos p : {Pos{0, 0, 17.5f, 26.5f}, Pos{0, 127, 17.5f, 382.5f}, Pos{127, 127, 373.5f, 382.5f},
                        Pos{64, 64, 12.0f + 64.0f / 127.0f * 376.0f, 21.0f + 64.0f / 127.0f * 376.0f},
                        Pos{1, 4, 17.5f, 26.5f}}) {
        map.rangeLow = map.spreadLow = p.lo;
        map.rangeHigh = map.spreadHigh = p.hi;
        for (const bool bottom : {false, true}) {
            const auto [lo, hi] = map.handlePositions(bottom);
            EXPECT_NEAR(lo, p.posLo, 1e-4) << p.lo << " " << p.hi;
            EXPECT_NEAR(hi, p.posHi, 1e-4) << p.lo << " " << p.hi;
            EXPECT_GE(hi - lo, 9.0f - 1e-4f);
        }
    }
    map.rangeLow = map.spreadLow = 64;
    map.rangeHigh = map.spreadHigh = 64;
    const float mid = 12.0f + 64.0f / 127.0f * 376.0f + 4.5f;  // exactly between the tabs
    struct Hit {
        int h;
        float x, y;
        int handle;
        bool curve;
    };
    const Hit hits[] = {
        {130, mid, 10.0f, 1, false},         // a tie picks the low handle
        {130, mid + 3.0f, 10.0f, 2, false},
        {130, mid, 112.0f, 3, false},
        {130, mid + 3.0f, 118.0f, 4, false}, // the bottom strip includes yB
        {130, mid, 17.0f, 0, true},          // the top strip ends above 17
        {130, mid + 20.0f, 10.0f, 0, false}, // in a strip but beside the tabs
        {130, 100.0f, 60.0f, 0, true},
        {130, 388.0f, 60.0f, 0, false},      // the curve area ends before 12 + W
        {130, 11.5f, 60.0f, 0, false},
        {30, mid, 10.0f, 3, false},          // strips overlap: the bottom one wins
        {30, mid, 6.0f, 1, false},           // above the bottom strip
    };
    for (const auto& c : hits) {
        map.setBounds(0, 0, 400, c.h);
        const auto hit = map.hitTest(c.x, c.y);
        EXPECT_EQ(hit.handle, c.handle) << c.h << " " << c.x << " " << c.y;
        EXPECT_EQ(hit.curveArea, c.curve) << c.h << " " << c.x << " " << c.y;
    }
    // The left edge of the handle zone: a low tab at 17.5 is reached from x = 11.5 on.
    map.setBounds(0, 0, 400, 130);
    map.rangeLow = 0;
    map.rangeHigh = 127;
    EXPECT_EQ(map.hitTest(11.5f, 10.0f).handle, 1);
    EXPECT_EQ(map.hitTest(11.4f, 10.0f).handle, 0);
    EXPECT_EQ(map.hitTest(5.9f, 10.0f).handle, 0);
}

TEST_F(VelocityMapTest, HandleDragsReportLiveAndCommitValues)
{
    // Handle values 10 and 20 on both pairs: tabs at x 32 and 52.
    struct Step {
        float x;
        int value;
    };
    struct Case {
        int handle;
        float y;
        std::vector<Step> steps;
        const char* name;
        bool upper;
    };
    const Case cases[] = {
        // 2.5 rounds to 2 and 3.5 to 4; the partner stops it 4 away; the plot's end clamps.
        {1, 10.0f, {{37, 12}, {39, 14}, {100, 16}, {-100, 0}, {39, 14}}, "range", false},
        {2, 10.0f, {{57, 22}, {20, 14}, {400, 127}, {59, 24}}, "range", true},
        {3, 112.0f, {{37, 12}, {39, 14}, {100, 16}, {-100, 0}, {39, 14}}, "spread", false},
        {4, 112.0f, {{57, 22}, {20, 14}, {400, 127}, {59, 24}}, "spread", true},
    };
    for (const auto& c : cases) {
        map.rangeLow = map.spreadLow = 10;
        map.rangeHigh = map.spreadHigh = 20;
        map.flashValid = true;
        map.flashVelocity = 0.5f;
        log.clear();
        const float x0 = c.upper ? 52.0f : 32.0f;
        map.mouseDown(mapEvent(map, x0, c.y));
        EXPECT_EQ(map.activeHandle, c.handle);
        EXPECT_FALSE(map.flashValid);  // a handle press clears the flash
        EXPECT_EQ(map.flashVelocity, 0.0f);
        std::vector<std::string> expected{"begin"};
        for (const auto& s : c.steps) {
            map.mouseDrag(mapEvent(map, s.x, c.y));
            expected.push_back(text(c.name, c.upper, s.value, false));
        }
        const int last = c.steps.back().value;
        map.mouseUp(mapEvent(map, c.steps.back().x, c.y));
        expected.push_back(text(c.name, c.upper, last, false));  // once more at release
        expected.push_back(text((std::string(c.name) + " commit").c_str(), c.upper, last, false));
        EXPECT_EQ(log, expected) << c.handle;
        EXPECT_EQ(map.activeHandle, 0);
    }

    // With the gesture hooks set, a drag is one begin and one end and no commit; Option
    // goes with every report.
    int ends = 0;
    map.onGestureEnd = [&ends] { ++ends; };
    map.rangeLow = 10;
    map.rangeHigh = 20;
    log.clear();
    map.mouseDown(mapEvent(map, 32.0f, 10.0f, kAltDown));
    map.mouseDrag(mapEvent(map, 36.0f, 10.0f, kAltDown));
    map.mouseUp(mapEvent(map, 36.0f, 10.0f, kAltDown));
    EXPECT_EQ(log, (std::vector<std::string>{"begin", "range low 12 all", "range low 12 all"}));
    EXPECT_EQ(ends, 1);

    // A press and release in place: begin and end, no live report.
    log.clear();
    map.mouseDown(mapEvent(map, 32.0f + 4.0f, 10.0f));
    map.mouseUp(mapEvent(map, 32.0f + 4.0f, 10.0f));
    EXPECT_EQ(log, (std::vector<std::string>{"begin"}));
    EXPECT_EQ(ends, 2);

    // A press outside the handles and the curve area starts nothing.
    log.clear();
    map.mouseDown(mapEvent(map, 150.0f, 10.0f));
    map.mouseDrag(mapEvent(map, 190.0f, 10.0f));
    map.mouseUp(mapEvent(map, 190.0f, 10.0f));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(map.rangeLow, 12);

    // A disabled panel ignores presses.
    map.setEnabled(false);
    map.mouseDown(mapEvent(map, 36.0f, 10.0f));
    map.mouseDrag(mapEvent(map, 60.0f, 10.0f));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(map.rangeLow, 12);
}

TEST_F(VelocityMapTest, CurveDragBendsAndCommits)
{
    struct Case {
        double start;
        float dy;
        double curve;
    };
    const Case cases[] = {
        {1.0, 200.0f, 4.0},                   // e^4 clamps to 4
        {1.0, 10.0f, std::exp(0.2)},          // dragging down steepens
        {1.0, -10.0f, std::exp(-0.2)},
        {1.0, -300.0f, 0.25},                 // dragging up clamps at 0.25
        {10.0, 0.5f, 4.0 * std::exp(0.01)},   // the press value clamps first, the result after
        {NAN, 20.0f, std::exp(0.4)},          // a non-finite press counts as 1
    };
    for (const auto& c : cases) {
        for (const bool linked : {true, false}) {
            map.curve = c.start;
            map.bandCurve = map.responseCurve = 0.5;
            map.linkBandCurve = map.linkResponseCurve = linked;
            log.clear();
            map.mouseDown(mapEvent(map, 100.0f, 60.0f));
            ASSERT_TRUE(map.curveDragging);
            map.mouseDrag(mapEvent(map, 100.0f, 60.0f + c.dy));
            const double clamped = std::min(4.0, std::max(0.25, c.curve));
            EXPECT_NEAR(map.curve, clamped, 1e-6) << c.start << " " << c.dy;
            EXPECT_NEAR(map.bandCurve, linked ? clamped : 0.5, 1e-6);
            EXPECT_NEAR(map.responseCurve, linked ? clamped : 0.5, 1e-6);
            map.mouseUp(mapEvent(map, 100.0f, 60.0f + c.dy));
            const std::string v = num(clamped);
            EXPECT_EQ(log, (std::vector<std::string>{"begin", "curve " + v, "curve " + v, "curve commit " + v}))
                << c.start << " " << c.dy;
            EXPECT_FALSE(map.curveDragging);
        }
    }
    // A drag that comes back to where it started reports live values but commits nothing.
    map.curve = 1.0;
    log.clear();
    map.mouseDown(mapEvent(map, 100.0f, 60.0f));
    map.mouseDrag(mapEvent(map, 100.0f, 70.0f));
    map.mouseDrag(mapEvent(map, 100.0f, 60.0f));
    map.mouseUp(mapEvent(map, 100.0f, 60.0f));
    EXPECT_EQ(log, (std::vector<std::string>{"begin", "curve " + num(std::exp(0.2)), "curve 1.0000", "curve 1.0000"}));
}

TEST_F(VelocityMapTest, DoubleClickCancelsThenResets)
{
    for (const auto mods : {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), kAltDown}) {
        map.curve = map.bandCurve = map.responseCurve = 3.0;
        map.rangeLow = 10;
        map.rangeHigh = 20;
        map.spreadLow = 30;
        map.spreadHigh = 90;
        log.clear();
        map.mouseDown(mapEvent(map, 32.0f, 10.0f, mods));
        map.mouseDrag(mapEvent(map, 36.0f, 10.0f, mods));
        map.mouseDoubleClick(mapEvent(map, 36.0f, 10.0f, mods, 2));
        const bool all = mods.isAltDown();
        EXPECT_EQ(log, (std::vector<std::string>{"begin", text("range", false, 12, all), "cancel",
                                                 std::string("reset ") + (all ? "all" : "one")}));
        EXPECT_FALSE(map.dragging());
        EXPECT_EQ(map.curve, 1.0);
        EXPECT_EQ(map.bandCurve, 1.0);
        EXPECT_EQ(map.responseCurve, 1.0);
        EXPECT_EQ(std::vector<int>({map.rangeLow, map.rangeHigh, map.spreadLow, map.spreadHigh}),
                  std::vector<int>({0, 127, 0, 127}));
        // The release after the double-click ends nothing more.
        map.mouseUp(mapEvent(map, 36.0f, 10.0f, mods));
        EXPECT_EQ(log.size(), 4u);
    }
    // Without the link flags only the bent curve returns to 1.
    map.curve = map.bandCurve = map.responseCurve = 3.0;
    map.linkBandCurve = map.linkResponseCurve = false;
    map.mouseDoubleClick(mapEvent(map, 100.0f, 60.0f, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ(map.curve, 1.0);
    EXPECT_EQ(map.bandCurve, 3.0);
    EXPECT_EQ(map.responseCurve, 3.0);
    // Disabled: nothing.
    map.setEnabled(false);
    map.curve = 2.0;
    log.clear();
    map.mouseDoubleClick(mapEvent(map, 100.0f, 60.0f, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(map.curve, 2.0);
}

TEST_F(VelocityMapTest, DisablingOrHidingMidDragEndsWithoutTheLastLiveReport)
{
    juce::Component parent;
    parent.setVisible(true);
    parent.addAndMakeVisible(map);
    for (const auto& c : panelStops(parent, map)) {
        map.rangeLow = 10;
        map.rangeHigh = 20;
        log.clear();
        map.mouseDown(mapEvent(map, 32.0f, 10.0f));
        map.mouseDrag(mapEvent(map, 36.0f, 10.0f));
        c.stop();
        EXPECT_EQ(log, (std::vector<std::string>{"begin", "range low 12", "range commit low 12"})) << c.what;
        EXPECT_FALSE(map.dragging()) << c.what;
        map.mouseUp(mapEvent(map, 36.0f, 10.0f));
        EXPECT_EQ(log.size(), 3u) << c.what;
        c.restore();
    }
    parent.removeChildComponent(&map);
}

TEST_F(VelocityMapTest, Bands)
{
    using G = edit::VelocityMap::GroupLevel;
    struct Case {
        const char* what;
        std::vector<G> groups;
        int lo, hi;
        double warp;
        std::vector<float> edges;  // band starts and the last end
        std::vector<int> order;
    };
    const float w = 50.0f / 127.0f, l = 40.0f / 127.0f;
    const Case cases[] = {
        {"none", {}, 0, 127, 1.0, {}, {}},
        {"one", {{4, 0.3f}}, 40, 90, 1.0, {0.0f, 1.0f}, {4}},
        {"three in the spread window", {{1, 0.2f}, {2, 0.5f}, {3, 0.8f}}, 40, 90, 1.0,
         {0.0f, 0.35f * w + l, 0.65f * w + l, 1.0f}, {1, 2, 3}},
        {"equal levels collapse into the first", {{1, 0.5f}, {2, 0.5f}, {3, 0.9f}}, 0, 127, 1.0, {0.0f, 0.7f, 1.0f}, {1, 3}},
        {"warped dividers", {{1, 0.5f}, {2, 0.9f}}, 0, 127, 2.0, {0.0f, std::sqrt(0.7f), 1.0f}, {1, 2}},
        {"a window too narrow grows to 4", {{1, 0.0f}, {2, 1.0f}}, 0, 2, 1.0, {0.0f, 2.0f / 127.0f, 1.0f}, {1, 2}},
        {"low past high stops 4 below", {{1, 0.0f}, {2, 1.0f}}, 120, 100, 1.0, {0.0f, 98.0f / 127.0f, 1.0f}, {1, 2}},
        {"NaN levels stay apart", {{1, NAN}, {2, NAN}}, 0, 127, 1.0, {0.0f, 0.0f, 1.0f}, {1, 2}},
    };
    for (const auto& c : cases) {
        map.groupLevels = c.groups;
        map.spreadLow = c.lo;
        map.spreadHigh = c.hi;
        map.bandCurve = c.warp;
        const auto bands = map.computeBands();
        ASSERT_EQ(bands.size(), c.order.size()) << c.what;
        for (std::size_t k = 0; k < bands.size(); ++k) {
            EXPECT_EQ(bands[k].group, c.order[k]) << c.what;
            EXPECT_NEAR(bands[k].start, c.edges[k], 1e-5) << c.what;
            EXPECT_NEAR(bands[k].end, c.edges[k + 1], 1e-5) << c.what;
        }
    }
}

TEST_F(VelocityMapTest, FlashLevel)
{
    const auto smooth = [](double x) { return x * x * (3.0 - 2.0 * x); };
    map.groupLevels = {{1, 0.2f}, {2, 0.8f}};  // bands 0..0.5 and 0.5..1
    struct Case {
        const char* what;
        double age;
        float start, velocity;
        int group, rangeLow;
        bool valid;
        double level;
    };
    const Case cases[] = {
        {"half the rise", 0.01, 0.25f, 0.5f, 0, 0, true, 0.25 + 0.75 * smooth(0.5)},
        {"top at 20 ms", 0.02, 0.25f, 0.5f, 0, 0, true, 1.0},
        {"half the fall", 0.27, 0.0f, 0.5f, 0, 0, true, 0.5},
        {"nearly out", 0.515, 0.0f, 0.5f, 0, 0, true, 1.0 - smooth(0.99)},
        {"out at 0.52 s", 0.52, 0.0f, 0.5f, 0, 0, true, 0.0},
        {"from the future", -0.01, 0.0f, 0.5f, 0, 0, true, 0.0},
        {"not valid", 0.1, 0.0f, 0.5f, 0, 0, false, 0.0},
        {"NaN velocity", 0.1, 0.0f, NAN, 0, 0, true, 0.0},
        {"group inside the range", 0.27, 0.0f, 0.5f, 2, 80, true, 0.5},
        {"group outside the range", 0.3, 0.0f, 0.5f, 1, 80, true, 0.0},
        {"group without a band", 0.27, 0.0f, 0.5f, 5, 0, true, 0.0},
    };
    for (const auto& c : cases) {
        map.flashTime = 10.0;
        map.now = 10.0 + c.age;
        map.flashStartLevel = c.start;
        map.flashVelocity = c.velocity;
        map.flashGroup = c.group;
        map.rangeLow = c.rangeLow;
        map.flashValid = c.valid;
        EXPECT_NEAR(map.flashLevel(), c.level, 1e-5) << c.what;
    }
    map.flashValid = true;
    map.flashGroup = 0;
    map.now = NAN;
    EXPECT_EQ(map.flashLevel(), 0.0f);
}

TEST_F(VelocityMapTest, TooltipsAndTheAllLanesMark)
{
    map.rangeLow = 10;
    map.rangeHigh = 20;
    map.spreadLow = 30;
    map.spreadHigh = 90;
    map.mouseMove(mapEvent(map, 52.0f, 10.0f));
    EXPECT_TRUE(map.getTooltip().startsWith(
        "Sample range: 20. Limit the softest or loudest sample dynamics that can play."));
    EXPECT_TRUE(map.getTooltip().endsWith(juce::CharPointer_UTF8("\xe2\x8c\xa5-drag: all lanes.")));
    map.mouseMove(mapEvent(map, 72.0f, 112.0f));
    EXPECT_TRUE(map.getTooltip().startsWith(
        "Dynamic Spread: 30. Move the lower handles inward to bring the dynamic-group dividers together."));
    map.mouseMove(mapEvent(map, 150.0f, 60.0f));
    EXPECT_TRUE(map.getTooltip().startsWith("Bands show the ZEM's dynamic groups"));
    EXPECT_TRUE(map.getTooltip().endsWith(juce::CharPointer_UTF8("\xe2\x8c\xa5-drag: all lanes.")));
    EXPECT_TRUE(map.hovering);
    map.mouseMove(mapEvent(map, 150.0f, 60.0f, kAltDown));
    EXPECT_TRUE(map.altHeld);
    EXPECT_TRUE(map.allLanes);
    map.mouseExit(mapEvent(map, 300.0f, 60.0f));
    EXPECT_FALSE(map.hovering);
    EXPECT_FALSE(map.allLanes);
}

// The picture against the recorded positions.
class VelocityMapPicture : public VelocityMapTest {
protected:
    juce::Image render()
    {
        juce::Image image(juce::Image::ARGB, map.getWidth(), map.getHeight(), true);
        juce::Graphics g(image);
        map.paintContent(g, false);
        return image;
    }
    static bool near(juce::Colour a, juce::Colour b, int tolerance) { return nearColour(a, b, tolerance); }
    // Pixels in the box unlike the colour at its top left corner.
    static int inked(const juce::Image& image, juce::Rectangle<int> box) { return inkedPixels(image, box); }
    static juce::Colour colour(int role) { return Theme::get().colour(role); }
};

TEST_F(VelocityMapPicture, BandsCurveRangeHandlesAndFlash)
{
    // W 254, H 113, D 89, yB 118; bands split at 0.5 (x 139); curve y = 17 + 89 (1 - u).
    map.groupLevels = {{1, 0.2f}, {2, 0.8f}};
    map.rangeLow = 30;  // x 72
    const juce::Image image = render();
    const juce::Colour even = juce::Colour(0xFFF2C14Eu).interpolatedWith(colour(ui::plotBg), 0.18f);
    const juce::Colour odd = colour(ui::bandAlt);
    EXPECT_TRUE(near(image.getPixelAt(100, 30), even, 3)) << image.getPixelAt(100, 30).toString();
    EXPECT_TRUE(near(image.getPixelAt(200, 100), odd, 3)) << image.getPixelAt(200, 100).toString();
    // The curve's inner stroke at u = 0.5.
    EXPECT_TRUE(near(image.getPixelAt(139, 61), colour(ui::curveHalo), 40)) << image.getPixelAt(139, 61).toString();
    // Excluded below 30: darker than the band; the edge line at x 72.
    const auto excluded = image.getPixelAt(40, 30);
    EXPECT_LT(excluded.getBrightness(), even.getBrightness() - 0.15f) << excluded.toString();
    const auto edge = even.overlaidWith(colour(ui::accent).withAlpha(static_cast<juce::uint8>(0x8C)));
    EXPECT_TRUE(near(image.getPixelAt(72, 50), edge, 6)) << image.getPixelAt(72, 50).toString();
    EXPECT_TRUE(near(image.getPixelAt(74, 50), even, 3));
    // The tabs: top low at 72, top high at 12 + W = 266 capped at W + 6.5 = 260.5, bottom
    // low at 17.5 and bottom high at 260.5, their faces at 0.85 over the rim colour.
    const auto face = colour(ui::curveInk).overlaidWith(colour(ui::curveHalo).withAlpha(0.85f));
    for (const auto p : {juce::Point<int>(72, 9), juce::Point<int>(260, 9), juce::Point<int>(17, 112),
                         juce::Point<int>(260, 112)})
        EXPECT_TRUE(near(image.getPixelAt(p.x, p.y), face, 6)) << p.toString() << " " << image.getPixelAt(p.x, p.y).toString();
    // No scale label at S = 1 (the strip's rows 119..128 lie between the plot's outline
    // and the card's).
    EXPECT_EQ(inked(image, {140, 119, 126, 10}), 0);

    // A flash 0.1 s old at velocity 0.9: a near-white dot at (240.6, 25.9).
    map.flashValid = true;
    map.flashTime = 1.0;
    map.now = 1.1;
    map.flashVelocity = 0.9f;
    const juce::Image flashed = render();
    const auto dot = flashed.getPixelAt(238, 23);  // inside the 9 px core, off the curve
    EXPECT_GT(std::min({dot.getRed(), dot.getGreen(), dot.getBlue()}), 225) << dot.toString();
    EXPECT_TRUE(near(image.getPixelAt(238, 23), odd, 3)) << image.getPixelAt(238, 23).toString();
}

TEST_F(VelocityMapPicture, Texts)
{
    // No groups: "NO SAMPLES" in the middle of the curve area, and no curve.
    const juce::Image empty = render();
    EXPECT_GT(inked(empty, {100, 55, 80, 12}), 10);
    EXPECT_EQ(inked(empty, {30, 20, 60, 30}), 0);
    // S = 2: the right end of the label strip carries "2x"; the centre stays bare.
    map.groupLevels = {{1, 0.5f}};
    map.curve = 0.75;
    map.tracking = 0.0f;  // 0.5 * 0.02^-0.25 = 1.33
    EXPECT_EQ(map.responseScale(), 2.0);
    const juce::Image scaled = render();
    EXPECT_GT(inked(scaled, {240, 119, 26, 10}), 5);
    EXPECT_EQ(inked(scaled, {100, 119, 80, 10}), 0);
    // During a handle drag the centred pair replaces the scale.
    map.mouseDown(mapEvent(map, 17.5f, 10.0f));
    ASSERT_EQ(map.activeHandle, 1);
    const juce::Image dragged = render();
    EXPECT_GT(inked(dragged, {100, 119, 80, 10}), 10);
    EXPECT_EQ(inked(dragged, {250, 119, 16, 10}), 0);
}

TEST_F(VelocityMapPicture, BadInputPaintsAndStaysFinite)
{
    map.groupLevels = {{1, NAN}, {2, 0.5f}, {3, INFINITY}};
    map.markers = {NAN, -3.0f, 0.5f, 9.0f, INFINITY};
    map.curve = NAN;
    map.responseCurve = INFINITY;
    map.tracking = NAN;
    map.bandCurve = -INFINITY;
    map.flashValid = true;
    map.flashVelocity = INFINITY;
    map.now = 0.1;
    for (const auto size : {juce::Point<int>(0, 0), juce::Point<int>(20, 20), juce::Point<int>(3000, 40)}) {
        map.setBounds(0, 0, size.x, size.y);
        EXPECT_TRUE(std::isfinite(map.responseScale()));
        EXPECT_EQ(map.flashLevel(), 0.0f);
        for (const bool bottom : {false, true}) {
            const auto [lo, hi] = map.handlePositions(bottom);
            EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi));
        }
        for (const auto& b : map.computeBands())
            EXPECT_TRUE(std::isfinite(b.start) && std::isfinite(b.end));
        if (size.x > 0)
            render();
        map.mouseDown(mapEvent(map, 10.0f, 10.0f));
        map.mouseDrag(mapEvent(map, NAN, INFINITY));
        map.mouseUp(mapEvent(map, NAN, INFINITY));
        EXPECT_TRUE(std::isfinite(map.response(0.5)));
        EXPECT_GE(map.rangeLow, 0);
        EXPECT_LE(map.rangeHigh, 127);
    }
    // A drag to a position that is not a number moves and reports nothing; one at
    // infinity clamps.
    map.setBounds(0, 0, 278, 130);
    map.curve = 2.0;
    log.clear();
    map.mouseDown(mapEvent(map, 100.0f, 60.0f));
    map.mouseDrag(mapEvent(map, 100.0f, NAN));
    EXPECT_EQ(map.curve, 2.0);
    map.mouseDrag(mapEvent(map, 100.0f, INFINITY));
    EXPECT_EQ(map.curve, 4.0);
    map.mouseUp(mapEvent(map, 100.0f, INFINITY));
    map.rangeLow = 10;
    map.rangeHigh = 20;
    map.mouseDown(mapEvent(map, 32.0f, 10.0f));
    ASSERT_EQ(map.activeHandle, 1);
    map.mouseDrag(mapEvent(map, NAN, 10.0f));
    EXPECT_EQ(map.rangeLow, 10);
    map.mouseDrag(mapEvent(map, -INFINITY, 10.0f));
    EXPECT_EQ(map.rangeLow, 0);
    map.mouseDrag(mapEvent(map, INFINITY, 10.0f));
    EXPECT_EQ(map.rangeLow, 16);
    map.mouseUp(mapEvent(map, INFINITY, 10.0f));
    EXPECT_EQ(log, (std::vector<std::string>{"begin", "curve 4.0000", "curve 4.0000", "curve commit 4.0000", "begin",
                                             "range low 0", "range low 16", "range low 16", "range commit low 16"}));
}

}  // namespace
}  // namespace kv6::test
