// The detail lane's input without a display: hit-testing on the drawn marker, the
// press, drag and release gestures, the wheel, the keys with the lane's own repeat
// (its timers fired by hand, key state and the millisecond counter injected), the
// nudge gesture ids and the retrigger flash's fade.
#include "ui/edit/DetailLaneScene.h"

#include <gtest/gtest.h>

#include <set>

namespace kv6::test {
namespace {

namespace edit = ui::edit;
using Key = edit::logic::Key;

class DetailLaneInput : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    edit::DetailLane lane;
    std::vector<std::string> calls;
    std::vector<edit::HitKey> selected;
    std::vector<std::pair<long long, std::optional<float>>> moves;
    std::vector<std::pair<long long, float>> nudges;
    std::vector<unsigned> gestureIds;
    std::vector<std::vector<edit::HitKey>> ranges;
    std::vector<juce::String> lines;
    std::uint32_t now = 1000;
    std::set<int> down;

    void SetUp() override
    {
        lane.setBounds(0, 0, 1000, 170);
        lanescene::fill(lane, 100000.0, 0.0);  // 100 samples a pixel
        lane.velocityDisplayGain = 1.0f;
        lane.velocityDisplayCurve = 1.0f;
        lane.onSelectHit = [this](edit::HitKey k) {
            calls.push_back("select");
            selected.push_back(k);
        };
        lane.onToggleHit = [this](edit::HitKey k) {
            calls.push_back("toggle");
            selected.push_back(k);
        };
        lane.onClearSelection = [this] { calls.push_back("clear"); };
        lane.onAddToSelection = [this](const std::vector<edit::HitKey>& k) {
            calls.push_back("range");
            ranges.push_back(k);
        };
        lane.onHitDragCommit = [this](edit::HitKey, long long d, std::optional<float> v) { moves.emplace_back(d, v); };
        lane.onNudgeHit = [this](edit::HitKey, long long d, float v, unsigned id) {
            nudges.emplace_back(d, v);
            gestureIds.push_back(id);
        };
        lane.onAddAtPlayhead = [this] { calls.push_back("add"); };
        lane.onAddHitAt = [this](long long s) { calls.push_back("addAt " + std::to_string(s)); };
        lane.onSeek = [this](long long s) { calls.push_back("seek " + std::to_string(s)); };
        lane.onZoomDiagnostic = [this](const juce::String& l) { lines.push_back(l); };
        lane.onFadeDiagnostic = [this](const juce::String& l) { lines.push_back(l); };
        lane.millis = [this] { return now; };
        lane.keyIsDown = [this](int code) { return down.count(code) > 0; };
        lane.hasFocusNow = [] { return true; };
    }
    juce::MouseEvent event(double x, double y, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
        return juce::MouseEvent(source, p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &lane, &lane, juce::Time::getCurrentTime(), p,
                                juce::Time::getCurrentTime(), clicks, false);
    }
    // The marker's x and a y inside its head.
    std::pair<double, double> headOf(std::size_t i)
    {
        const auto& h = lane.state.hits[i];
        const double x = (static_cast<double>(h.start) - lane.state.viewStart) / lane.state.samplesPerPixel();
        const double H = 170.0, g = h.velocity;
        const double my = std::min(H - 8.0, std::max({13.5, 18.0, H - g * (H - 4.0)}));
        return {x, my - 3.0};
    }
    void click(double x, double y, juce::ModifierKeys mods = {})
    {
        lane.mouseDown(event(x, y, mods));
        lane.mouseUp(event(x, y, mods));
    }
    void drag(double x0, double y0, double x1, double y1, juce::ModifierKeys mods = {})
    {
        lane.mouseDown(event(x0, y0, mods));
        lane.mouseDrag(event(x1, y1, mods));
        lane.mouseUp(event(x1, y1, mods));
    }
    bool press(int code, juce::ModifierKeys mods = {}, juce::juce_wchar text = 0)
    {
        return lane.keyPressed(juce::KeyPress(code, mods, text));
    }
};

TEST_F(DetailLaneInput, HitTestingPicksTheDrawnMarker)
{
    const auto [x, y] = headOf(3);
    click(x, y);
    ASSERT_EQ(calls, (std::vector<std::string>{"select"}));
    EXPECT_EQ(selected.back(), lane.state.hits[3].key);
    EXPECT_TRUE(lane.state.hasFocusKey);
    // Above the head: a miss that pans and clears the selection.
    calls.clear();
    click(x, 1.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"clear"}));
    // Two hits at one display sample: the later one in order wins.
    auto hits = lane.state.hits;
    hits[4].start = hits[3].start;
    hits[4].velocity = hits[3].velocity;
    lane.state.setHits(hits);
    selected.clear();
    click(x, y);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.back(), hits[4].key);
    // Shift or Command toggles.
    calls.clear();
    click(x, y, juce::ModifierKeys::shiftModifier);
    click(x, y, juce::ModifierKeys::commandModifier);
    EXPECT_EQ(calls, (std::vector<std::string>{"toggle", "toggle"}));
    // The live view only pans.
    lane.state.viewMode = 2;
    calls.clear();
    click(x, y);
    EXPECT_EQ(calls, (std::vector<std::string>{"clear"}));
}

TEST_F(DetailLaneInput, DragsMoveWithinTheirLimitsAndCommitOnce)
{
    const auto [x, y] = headOf(5);
    const double k = 170.0 * 300.0 / 170.0;
    // Right by 37 px and down by k px: one commit, velocity less 1.1 but not below 0.06.
    lane.mouseDown(event(x, y));
    lane.mouseDrag(event(x + 37.0, y + k));
    EXPECT_TRUE(lane.state.previewActive);
    EXPECT_FLOAT_EQ(lane.previewVelocity, 0.06f);
    lane.mouseUp(event(x + 37.0, y + k));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, 3700);
    EXPECT_FLOAT_EQ(*moves[0].second, 0.06f);
    EXPECT_EQ(lane.dragCommitCount, 1u);
    // Up never above 1; to the far left 1 % of the width, to the right 97 %.
    lane.mouseDown(event(x, y));
    lane.mouseDrag(event(-5000.0, y - 1000.0));
    EXPECT_DOUBLE_EQ(lane.previewX, 0.01 * 1000.0);
    EXPECT_FLOAT_EQ(lane.previewVelocity, 1.0f);
    lane.mouseDrag(event(5000.0, y));
    EXPECT_DOUBLE_EQ(lane.previewX, 970.0);
    lane.mouseUp(event(5000.0, y));
    EXPECT_EQ(moves.back().first, 97000 - lane.state.hits[5].start);
    // Under 4 px is a click, not a drag.
    calls.clear();
    drag(x, y, x + 3.0, y + 3.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"select"}));
    EXPECT_EQ(moves.size(), 2u);
    // A refresh that shortens the list under a press abandons it.
    lane.mouseDown(event(x, y));
    lane.mouseDrag(event(x + 20.0, y));
    lane.state.setHits({});
    lane.mouseUp(event(x + 20.0, y));
    EXPECT_EQ(moves.size(), 2u);
    // A refresh under a press that keeps the list's length: a hit added before the
    // pressed one moves the press with its hit, a new place of the pressed hit drops it.
    struct Case {
        const char* what;
        bool addBefore;
        bool selects;
    };
    for (const Case c : {Case{"added before", true, true}, Case{"moved", false, false}}) {
        SCOPED_TRACE(c.what);
        lanescene::fill(lane, 100000.0, 0.0);
        selected.clear();
        const auto [hx, hy] = headOf(5);
        const edit::HitKey key = lane.state.hits[5].key;
        lane.mouseDown(event(hx, hy));
        auto list = lane.state.hits;
        if (c.addBefore) {
            list.pop_back();
            edit::LaneHit h = list[0];
            h.key.frame = h.start = 10;
            list.insert(list.begin(), h);
        } else {
            list[5].start += 50;
        }
        lane.state.setHits(list);
        lane.mouseUp(event(hx, hy));
        ASSERT_EQ(selected.size(), c.selects ? 1u : 0u);
        if (c.selects) {
            EXPECT_TRUE(selected[0] == key);
        }
    }
}

TEST_F(DetailLaneInput, RangesPansSeeksAndDoubleClicks)
{
    drag(0.0, 2.0, 300.0, 2.0, juce::ModifierKeys::shiftModifier);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].size(), 6u);  // hits at 40 + 5512 k samples, x = 0.4 .. 275.6
    ASSERT_FALSE(ranges[0].empty());
    EXPECT_EQ(ranges[0].front(), lane.state.hits[0].key);
    // An empty area still reports, a Shift-click without motion does not.
    drag(281.0, 2.0, 300.0, 2.0, juce::ModifierKeys::shiftModifier);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_TRUE(ranges[1].empty());
    click(290.0, 2.0, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(ranges.size(), 2u);
    // Pan by 100 px: the view moves 10,000 samples the other way.
    lane.state.setViewWindow(100000.0, 200000.0);
    drag(500.0, 2.0, 400.0, 2.0);
    EXPECT_DOUBLE_EQ(lane.state.viewStart, 210000.0);
    // A plain click on the background seeks when the view asks for it.
    lane.state.auditionOnClick = true;
    calls.clear();
    click(10.5, 2.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"clear", "seek 211050"}));
    calls.clear();
    lane.mouseDoubleClick(event(10.5, 2.0, {}, 2));
    EXPECT_EQ(calls, (std::vector<std::string>{"addAt 211050"}));
}

TEST_F(DetailLaneInput, TheWheelZoomsAroundThePointerAndScrolls)
{
    juce::MouseWheelDetails w{};
    w.deltaY = 1.0f / 3.0f;  // halves the span
    lane.mouseWheelMove(event(500.0, 50.0), w);
    EXPECT_NEAR(lane.state.visibleSamples, 50000.0, 0.01);
    EXPECT_NEAR(lane.state.viewStart, 25000.0, 0.01);  // the sample under the pointer stays
    ASSERT_EQ(lines.size(), 1u);
    const auto tokens = juce::StringArray::fromTokens(lines[0], " ", "");
    EXPECT_EQ(tokens[0] + " " + tokens[1], "D 0x0806");
    EXPECT_EQ(tokens.size(), 2 + 13);
    w.deltaY = -20.0f;  // out to the whole timeline
    lane.mouseWheelMove(event(500.0, 50.0), w);
    EXPECT_EQ(lane.zoomedToFit, 1);
    EXPECT_DOUBLE_EQ(lane.state.viewStart, 0.0);
    EXPECT_DOUBLE_EQ(lane.state.visibleSamples, static_cast<double>(lanescene::kTotal));
    w.deltaY = 20.0f;  // in to the 16-sample floor
    lane.mouseWheelMove(event(500.0, 50.0), w);
    EXPECT_DOUBLE_EQ(lane.state.visibleSamples, 16.0);
    EXPECT_EQ(lane.zoomedToFit, 0);
    w = {};
    w.deltaX = -1.0f;
    const double before = lane.state.viewStart;
    lane.mouseWheelMove(event(500.0, 50.0), w);
    EXPECT_NEAR(lane.state.viewStart, before + 120.0 * 0.016, 1e-9);
}

TEST_F(DetailLaneInput, KeysNudgeWithTheirOwnRepeat)
{
    EXPECT_FALSE(press(juce::KeyPress::rightKey));  // no focused hit
    const auto [x, y] = headOf(2);
    click(x, y);
    down.insert(juce::KeyPress::rightKey);
    ASSERT_TRUE(press(juce::KeyPress::rightKey));  // 0 ms
    ASSERT_EQ(nudges.size(), 1u);
    EXPECT_EQ(nudges[0].first, 100);  // one pixel
    EXPECT_EQ(lane.nudgeRepeat.getTimerInterval(), 300);
    EXPECT_TRUE(press(juce::KeyPress::rightKey));  // the system's repeat is swallowed
    EXPECT_EQ(nudges.size(), 1u);
    now += 300;
    lane.nudgeRepeat.timerCallback();  // 300 ms
    EXPECT_EQ(lane.nudgeRepeat.getTimerInterval(), 45);
    now += 45;
    lane.nudgeRepeat.timerCallback();  // 345 ms
    now += 45;
    lane.nudgeRepeat.timerCallback();  // 390 ms
    EXPECT_EQ(nudges.size(), 4u);
    EXPECT_EQ(std::set<unsigned>(gestureIds.begin(), gestureIds.end()).size(), 1u);
    down.clear();
    lane.keyStateChanged(false);
    EXPECT_FALSE(lane.nudgeRepeat.isTimerRunning());
    EXPECT_EQ(lane.repeatKeyCode, 0);
    // Option moves one sample, Shift ten pixels; up and down change velocity.
    press(juce::KeyPress::leftKey, juce::ModifierKeys::altModifier);
    lane.keyStateChanged(false);  // released: its repeat stops
    press(juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier);
    lane.keyStateChanged(false);
    press(juce::KeyPress::upKey);
    press(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier);
    ASSERT_EQ(nudges.size(), 8u);
    EXPECT_EQ(nudges[4].first, -1);
    EXPECT_EQ(nudges[5].first, -1000);
    EXPECT_FLOAT_EQ(nudges[6].second, 1.0f / 127.0f);
    EXPECT_FLOAT_EQ(nudges[7].second, -10.0f / 127.0f);
    EXPECT_FALSE(lane.nudgeRepeat.isTimerRunning());  // the up and down arrows do not repeat
    // '[', ']' and Escape work without a focused hit, the rest not.
    EXPECT_TRUE(press(juce::KeyPress::escapeKey));
    EXPECT_FALSE(press('R'));
    EXPECT_TRUE(press(']'));
    EXPECT_FALSE(press('Q'));
}

TEST_F(DetailLaneInput, TheAddKeyAddsOneHitAndNotWithCtrl)
{
    EXPECT_FALSE(press('A', juce::ModifierKeys::ctrlModifier));
    EXPECT_FALSE(press('A', juce::ModifierKeys::altModifier));
    down.insert('A');
    EXPECT_TRUE(press('A', {}, 'a'));
    EXPECT_TRUE(press('A', {}, 'a'));  // held: swallowed
    lane.addKeyRepeat.timerCallback();
    EXPECT_EQ(calls, (std::vector<std::string>{"add"}));
    down.clear();
    lane.addKeyRepeat.timerCallback();
    EXPECT_EQ(lane.addKeyHeld, 0);
    EXPECT_TRUE(press('A', {}, 'a'));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(DetailLaneInput, NudgeGestureIdsAndTheRetriggerFade)
{
    auto& s = lane.state;
    s.focusKey = {1, 5000};
    const auto first = s.nudgeGestureFor(1000);
    EXPECT_EQ(s.nudgeGestureFor(1500), first);      // 500 ms: the same gesture
    EXPECT_EQ(s.nudgeGestureFor(2001), first + 1);  // 501 ms: a new one
    s.focusKey = {1, 5001};
    EXPECT_EQ(s.nudgeGestureFor(2002), first + 2);  // another hit

    s.showRetrigger = true;
    s.retriggerFading = true;
    s.retriggerAlpha = 1.0f;
    s.retriggerTimes = {{1, 100}};
    lane.retriggerShownMs = 10000;
    for (const auto& [at, alpha] : std::vector<std::pair<std::uint32_t, float>>{{10999, 1.0f}, {11000, 1.0f}, {11200, 0.5f}, {11399, 0.0025f}}) {
        now = at;
        lane.timerCallback();
        EXPECT_NEAR(s.retriggerAlpha, alpha, 1e-6f) << at;
        EXPECT_TRUE(s.showRetrigger);
    }
    now = 11400;
    lane.timerCallback();
    EXPECT_FALSE(s.showRetrigger);
    EXPECT_EQ(s.retriggerAlpha, 0.0f);
    EXPECT_TRUE(s.retriggerTimes.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "D 0x0809 1400");
}

}  // namespace
}  // namespace kv6::test
