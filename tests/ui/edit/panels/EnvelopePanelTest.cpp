// The envelope panel: geometry, the shown span and its grid, the handle hit test, the
// handle drags with their hooks, the double-click, how a gesture settles, the time
// fields' drags, typed values, layout and texts, and the picture at the recorded
// positions.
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

const juce::ModifierKeys kAlt{juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier};
const juce::ModifierKeys kShift{juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier};

// Sets the process-wide modifier state the time fields read, for one scope.
struct HeldModifiers {
    explicit HeldModifiers(juce::ModifierKeys mods) : before(juce::ModifierKeys::currentModifiers)
    {
        juce::ModifierKeys::currentModifiers = mods;
    }
    ~HeldModifiers() { juce::ModifierKeys::currentModifiers = before; }
    juce::ModifierKeys before;
};

// 424 x 200: W = 400, G = 132, yG = 137; over a 1 s sample a second is 400 px from x 12.
class EnvelopePanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setBounds(0, 0, 424, 200);
        env.levels = {1.0f, 0.5f, 0.25f, 1.0f};
        env.peakLevel = 1.0f;
        env.sampleLength = 1.0;
        hook(true);
    }
    // Records every hook; `withEnd` sets onGestureEnd (the page's wiring) or leaves it empty.
    void hook(bool withEnd)
    {
        env.onGestureBegin = [this] { log.push_back("begin"); };
        env.onGestureCancel = [this] { log.push_back("cancel"); };
        env.onLive = [this](float a, float h, float r, bool all) { log.push_back(text("live", a, h, r, all)); };
        env.onCommit = [this](float a, float h, float r, bool all) { log.push_back(text("commit", a, h, r, all)); };
        if (withEnd)
            env.onGestureEnd = [this] { log.push_back("end"); };
        else
            env.onGestureEnd = nullptr;
    }
    void setEnvelope(double a, double h, double r)
    {
        env.envelopeSet = true;
        env.attackMs = a;
        env.holdMs = h;
        env.releaseMs = r;
    }
    void expectEnvelope(bool set, double a, double h, double r, const std::string& what) const
    {
        EXPECT_EQ(env.envelopeSet, set) << what;
        EXPECT_NEAR(env.attackMs, a, 1e-4) << what;
        EXPECT_NEAR(env.holdMs, h, 1e-4) << what;
        EXPECT_NEAR(env.releaseMs, r, 1e-4) << what;
    }
    static std::string text(const char* what, float a, float h, float r, bool all)
    {
        return std::string(what) + " " + num(a) + " " + num(h) + " " + num(r) + (all ? " all" : "");
    }
    static std::string num(double v) { return juce::String(v, 1).toStdString(); }
    using Log = std::vector<std::string>;

    edit::EnvelopePanel env;
    Log log;
};

TEST_F(EnvelopePanelTest, GeometryAndFieldLayout)
{
    struct Case {
        int w, h;
        bool fields;
        float G, W;
    };
    for (const Case c : {Case{424, 200, true, 132.0f, 400.0f}, Case{424, 131, true, 63.0f, 400.0f},
                         Case{424, 130, false, 104.0f, 400.0f}, Case{20, 20, false, 0.0f, 1.0f},
                         Case{0, 0, false, 0.0f, 1.0f}, Case{3000, 40, false, 14.0f, 2976.0f}}) {
        env.setBounds(0, 0, c.w, c.h);
        EXPECT_EQ(env.fieldsShown(), c.fields) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(env.graphHeight(), c.G) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(env.graphWidth(), c.W) << c.w << "x" << c.h;
        for (auto* f : {&env.attackField, &env.holdField, &env.releaseField}) {
            EXPECT_EQ(f->isVisible(), c.fields) << c.w << "x" << c.h;
            EXPECT_EQ(f->isAccessible(), c.fields) << c.w << "x" << c.h;
        }
    }
    // Row at h - 42, 36 high, from x 12 over F = w - 24: two fields of (F - 12) / 3, 6 px
    // gaps, the rest for the third.
    env.setBounds(0, 0, 424, 200);
    EXPECT_EQ(env.attackField.getBounds(), juce::Rectangle<int>(12, 158, 129, 36));
    EXPECT_EQ(env.holdField.getBounds(), juce::Rectangle<int>(147, 158, 129, 36));
    EXPECT_EQ(env.releaseField.getBounds(), juce::Rectangle<int>(282, 158, 130, 36));
    env.setBounds(0, 0, 30, 140);  // F = 6: nothing left for the first two
    EXPECT_EQ(env.attackField.getWidth(), 0);
    EXPECT_EQ(env.holdField.getX(), 18);
    EXPECT_EQ(env.releaseField.getBounds().getRight(), 18);
    for (auto* f : {&env.attackField, &env.holdField, &env.releaseField})
        EXPECT_GE(f->getWidth(), 0);
}

TEST_F(EnvelopePanelTest, SpanGridAndLabels)
{
    struct Span {
        const char* what;
        double length;
        bool set;
        double a, h, r, span;
    };
    const Span spans[] = {
        {"envelope inside the sample", 0.4, true, 50, 100, 200, 0.4},
        {"envelope past the sample", 0.1, true, 50, 100, 200, 0.35 / 0.92},
        {"not set: the sample", 0.1, false, 50, 100, 200, 0.1},
        {"no length", 0.0, false, 0, 0, 1, 1.0},
        {"length not a number", NAN, true, 0, 0, 1, 1.0},
    };
    for (const auto& s : spans) {
        env.sampleLength = s.length;
        env.envelopeSet = s.set;
        env.attackMs = s.a;
        env.holdMs = s.h;
        env.releaseMs = s.r;
        EXPECT_NEAR(env.shownSpan(), s.span, 1e-12) << s.what;
    }
    // The span freezes for a handle drag.
    env.activeHandle = 2;
    env.span = 7.0;
    EXPECT_EQ(env.shownSpan(), 7.0);
    env.activeHandle = 0;

    struct Step {
        double span, step;
    };
    for (const Step s : {Step{0.06, 0.01}, Step{0.061, 0.02}, Step{0.4, 0.1}, Step{1.0, 0.2}, Step{3.0, 0.5},
                         Step{100.0, 10.0}, Step{1.0e9, 10.0}, Step{NAN, 0.01}})
        EXPECT_NEAR(edit::EnvelopePanel::gridStep(s.span), s.step, 1e-9) << s.span;
    struct Label {
        double seconds;
        const char* text;
    };
    for (const Label l : {Label{0.1, "100 ms"}, Label{0.30000000000000004, "300 ms"}, Label{0.9994, "999 ms"},
                          Label{1.0000000000000002, "1 s"}, Label{1.5, "1.5 s"}, Label{20.0, "20 s"}, Label{-0.01, "-10 ms"}})
        EXPECT_EQ(edit::EnvelopePanel::gridLabel(l.seconds), l.text) << l.seconds;
}

TEST_F(EnvelopePanelTest, HandleHitTest)
{
    // 100 + 200 + 100 ms over 1 s: attack (52, 9), hold end (132, 9), release end (172, 137).
    struct Case {
        const char* what;
        bool set;
        double a, h, r;
        float x, y;
        int handle;
    };
    const Case cases[] = {
        {"attack", true, 100, 200, 100, 52, 9, 1},
        {"attack at 11 px", true, 100, 200, 100, 63, 9, 1},
        {"beyond the radius", true, 100, 200, 100, 65, 9, 0},
        {"hold end", true, 100, 200, 100, 132, 9, 2},
        {"release end", true, 100, 200, 100, 172, 137, 3},
        {"release end at 12 px", true, 100, 200, 100, 172, 125, 3},
        {"release end at 13 px", true, 100, 200, 100, 172, 124, 0},
        {"below the card", true, 100, 200, 100, 172, 145, 0},
        {"left of the card", true, 0, 200, 100, 3, 9, 0},
        {"above the card", true, 100, 200, 100, 52, -4, 0},
        {"attack and hold tie", true, 100, 0, 100, 52, 9, 1},
        {"hold and release tie", true, 100, 200, 0, 132, 9, 2},
        {"unset: attack at the left", false, 0, 0, 1, 12, 9, 1},
        {"unset: hold end at L", false, 0, 0, 1, 412, 9, 2},
        {"unset: release end at L", false, 0, 0, 1, 412, 137, 3},
        {"not a number", true, 100, 200, 100, NAN, 9, 0},
    };
    for (const auto& c : cases) {
        env.envelopeSet = c.set;
        env.attackMs = c.a;
        env.holdMs = c.h;
        env.releaseMs = c.r;
        EXPECT_EQ(env.hitTestHandle(c.x, c.y), c.handle) << c.what;
    }
    env.setBounds(0, 0, 20, 20);  // no graph: no handle
    EXPECT_EQ(env.hitTestHandle(12.0f, 9.0f), 0);
}

TEST_F(EnvelopePanelTest, HandleDrags)
{
    struct Case {
        const char* what;
        float pressX, pressY, toX;
        juce::ModifierKeys mods;
        double a, h, r;
    };
    const Case cases[] = {
        {"attack 40 px right", 52, 9, 92, juce::ModifierKeys::leftButtonModifier, 200, 200, 100},
        {"attack beyond 1 s", 52, 9, 600, juce::ModifierKeys::leftButtonModifier, 1000, 200, 100},
        {"attack left of 0", 52, 9, -100, juce::ModifierKeys::leftButtonModifier, 0, 200, 100},
        {"attack with Shift: a fifth", 52, 9, 92, kShift, 120, 200, 100},
        {"hold end", 132, 9, 172, juce::ModifierKeys::leftButtonModifier, 100, 300, 100},
        {"release end left of the hold end", 172, 137, 100, juce::ModifierKeys::leftButtonModifier, 100, 200, 1},
        {"release end to infinity", 172, 137, INFINITY, juce::ModifierKeys::leftButtonModifier, 100, 200, 10000},
    };
    for (const auto& c : cases) {
        setEnvelope(100, 200, 100);
        log.clear();
        env.mouseDown(panelEvent(env, c.pressX, c.pressY, c.mods));
        EXPECT_DOUBLE_EQ(env.span, 1.0) << c.what;
        // An event where the press was does nothing until something moved.
        env.mouseDrag(panelEvent(env, c.pressX, c.pressY + 30.0f, c.mods));
        EXPECT_EQ(log, Log{"begin"}) << c.what;
        env.mouseDrag(panelEvent(env, c.toX, c.pressY, c.mods));
        expectEnvelope(true, c.a, c.h, c.r, c.what);
        const std::string live = text("live", float(c.a), float(c.h), float(c.r), false);
        env.mouseUp(panelEvent(env, c.toX, c.pressY, c.mods));
        EXPECT_EQ(log, (Log{"begin", live, live, "end"})) << c.what;
        EXPECT_EQ(env.activeHandle, 0) << c.what;
        // The fields follow the drag.
        EXPECT_NEAR(env.attackField.getValue(), c.a, 0.05) << c.what;
        EXPECT_NEAR(env.releaseField.getValue(), c.r, 0.05) << c.what;
    }
    // Without onGestureEnd the drag commits, with Option for all lanes.
    hook(false);
    setEnvelope(100, 200, 100);
    log.clear();
    env.mouseDown(panelEvent(env, 52, 9, kAlt));
    env.mouseDrag(panelEvent(env, 92, 9, kAlt));
    env.mouseUp(panelEvent(env, 92, 9, kAlt));
    EXPECT_EQ(log, (Log{"begin", "live 200.0 200.0 100.0 all", "live 200.0 200.0 100.0 all",
                        "commit 200.0 200.0 100.0 all"}));
}

TEST_F(EnvelopePanelTest, PressesThatChangeNothing)
{
    struct Case {
        const char* what;
        bool withEnd;
        Log expected;
    };
    for (const auto& c : {Case{"with the end hook", true, {"begin", "end"}}, Case{"without it", false, {"begin"}}}) {
        hook(c.withEnd);
        env.envelopeSet = false;
        log.clear();
        // A click on the unset hold end puts the default in place, then takes it back.
        env.mouseDown(panelEvent(env, 412, 9));
        EXPECT_EQ(env.activeHandle, 2) << c.what;
        expectEnvelope(true, 0, 1000, 1, c.what);
        env.mouseUp(panelEvent(env, 412, 9));
        expectEnvelope(false, 0, 0, 1, c.what);
        EXPECT_EQ(log, c.expected) << c.what;
        EXPECT_TRUE(env.holdField.showsDefault) << c.what;
    }
    // Off a handle, with no levels, or disabled: nothing starts.
    hook(true);
    log.clear();
    env.mouseDown(panelEvent(env, 250, 60));
    env.mouseUp(panelEvent(env, 250, 60));
    env.levels.clear();
    env.mouseDown(panelEvent(env, 412, 9));
    env.mouseDoubleClick(panelEvent(env, 412, 9));
    env.levels = {1.0f};
    env.setEnabled(false);
    env.mouseDown(panelEvent(env, 412, 9));
    env.mouseDoubleClick(panelEvent(env, 412, 9));
    EXPECT_TRUE(log.empty());
}

TEST_F(EnvelopePanelTest, DoubleClickCancelsThenClears)
{
    for (const bool alt : {false, true}) {
        setEnvelope(100, 200, 100);
        log.clear();
        const auto mods = alt ? kAlt : juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        // The second press of a double-click lands on a handle and begins a gesture.
        env.mouseDown(panelEvent(env, 52, 9, mods));
        env.mouseDoubleClick(panelEvent(env, 52, 9, mods, 2));
        env.mouseUp(panelEvent(env, 52, 9, mods, 2));
        EXPECT_EQ(log, (Log{"begin", "cancel", alt ? "commit -1.0 -1.0 -1.0 all" : "commit -1.0 -1.0 -1.0"}));
        expectEnvelope(false, 0, 0, 1, "double-click");
        EXPECT_EQ(env.activeHandle, 0);
        EXPECT_EQ(env.holdField.valueText(), "Full");
    }
}

TEST_F(EnvelopePanelTest, SettleCommitsOrReverts)
{
    struct Case {
        const char* what;
        bool field, fieldChanged;
        int handle;
        bool dragged, wasUnset;
        std::array<double, 3> pending;
        bool set;
        double a, h, r;
        Log withEnd, withoutEnd;
    };
    const Case cases[] = {
        {"unchanged field drag, pending beyond the limits", true, false, 0, false, false, {2500, 20000, 0.2},
         true, 1000, 10000, 1, {"end"}, {}},
        {"unchanged field drag, pending within", true, false, 0, false, false, {1000, 10000, 1}, true, 1000, 10000, 1,
         {"end"}, {}},
        {"unchanged field drag, negative hold", true, false, 0, false, false, {5, -1, 10001}, true, 5, 0, 10000,
         {"end"}, {}},
        {"unchanged field drag over an unset envelope", true, false, 0, false, false, {-1, -1, -1}, false, 0, 0, 1,
         {"end"}, {}},
        {"changed field drag", true, true, 0, false, false, {5, 5, 5}, true, 7, 8, 9, {"end"}, {"commit 7.0 8.0 9.0"}},
        {"press on an unset envelope, no move", false, false, 2, false, true, {}, false, 0, 0, 1, {"end"}, {}},
        {"handle moved", false, false, 2, true, false, {}, true, 7, 8, 9, {"end"}, {"commit 7.0 8.0 9.0"}},
        {"nothing pending", false, false, 0, false, false, {}, true, 7, 8, 9, {}, {}},
    };
    for (const bool withEnd : {true, false}) {
        hook(withEnd);
        for (const auto& c : cases) {
            log.clear();
            setEnvelope(7, 8, 9);
            env.fieldDragActive = c.field;
            env.fieldDragChanged = c.fieldChanged;
            env.activeHandle = c.handle;
            env.dragged = c.dragged;
            env.wasUnset = c.wasUnset;
            env.pendingAttack = c.pending[0];
            env.pendingHold = c.pending[1];
            env.pendingRelease = c.pending[2];
            env.attackField.dragBlocked = false;
            env.settleGesture();
            expectEnvelope(c.set, c.a, c.h, c.r, c.what);
            EXPECT_EQ(log, withEnd ? c.withEnd : c.withoutEnd) << c.what << (withEnd ? " (end hook)" : "");
            EXPECT_FALSE(env.fieldDragActive || env.fieldDragChanged || env.dragged || env.wasUnset || env.activeHandle != 0);
            EXPECT_TRUE(env.attackField.dragBlocked) << c.what;
        }
    }
}

TEST_F(EnvelopePanelTest, ADragEndsWhenThePanelStopsShowing)
{
    juce::Component parent;
    parent.setVisible(true);
    parent.addAndMakeVisible(env);
    auto cases = panelStops(parent, env);
    cases.push_back({"shrunk below the fields", [this] { env.setSize(424, 130); }, [this] { env.setSize(424, 200); }});
    for (const auto& c : cases) {
        setEnvelope(100, 200, 100);
        log.clear();
        // A field drag: the shrink settles it; the others settle a field drag as well.
        env.holdField.onDragStart();
        env.holdField.setValue(400.0, juce::sendNotificationSync);
        c.stop();
        EXPECT_EQ(log, (Log{"begin", "live 100.0 400.0 100.0", "end"})) << c.what;
        EXPECT_FALSE(env.fieldDragActive) << c.what;
        EXPECT_TRUE(env.holdField.dragBlocked) << c.what;
        env.holdField.onDragEnd();
        EXPECT_EQ(log.size(), 3u) << c.what;
        c.restore();
    }
    // A handle drag ends the same way when the panel hides.
    setEnvelope(100, 200, 100);
    log.clear();
    env.mouseDown(panelEvent(env, 52, 9));
    env.mouseDrag(panelEvent(env, 92, 9));
    env.setVisible(false);
    EXPECT_EQ(log, (Log{"begin", "live 200.0 200.0 100.0", "end"}));
    EXPECT_EQ(env.activeHandle, 0);
    env.mouseUp(panelEvent(env, 92, 9));
    EXPECT_EQ(log.size(), 3u);
    env.setVisible(true);
    parent.removeChildComponent(&env);
}

TEST_F(EnvelopePanelTest, FieldDragsAndValueChanges)
{
    // A drag over an unset envelope starts from the defaults and, unchanged, restores
    // the unset state and sends no change.
    env.envelopeSet = false;
    env.holdField.onDragStart();
    EXPECT_TRUE(env.fieldDragActive);
    expectEnvelope(true, 0, 1000, 1, "drag start");
    EXPECT_EQ(env.pendingAttack, -1.0);
    env.holdField.onDragStart();  // a second start while one runs: nothing
    env.holdField.onDragEnd();
    expectEnvelope(false, 0, 0, 1, "unchanged drag");
    EXPECT_EQ(log, (Log{"begin", "end"}));

    // "Release" dragged down to 0 stores 1 ms; releasing with Option commits for all lanes.
    log.clear();
    setEnvelope(10, 20, 30);
    env.releaseField.onDragStart();
    env.releaseField.setValue(0.0, juce::sendNotificationSync);
    expectEnvelope(true, 10, 20, 1, "release to 0");
    {
        const HeldModifiers alt(juce::ModifierKeys::altModifier);
        env.releaseField.onDragEnd();
    }
    EXPECT_EQ(log, (Log{"begin", "live 10.0 20.0 1.0", "live 10.0 20.0 1.0 all", "end"}));

    // A change outside a drag (a click, a typed value) is one edit of its own.
    log.clear();
    env.attackField.setValue(40.0, juce::sendNotificationSync);
    EXPECT_EQ(log, (Log{"begin", "live 40.0 20.0 1.0", "live 40.0 20.0 1.0", "end"}));
    EXPECT_FALSE(env.fieldDragActive);
    hook(false);
    log.clear();
    env.attackField.setValue(50.0, juce::sendNotificationSync);
    EXPECT_EQ(log, (Log{"begin", "live 50.0 20.0 1.0", "commit 50.0 20.0 1.0"}));

    // On a panel 120 px high nothing begins a gesture: the change commits at once.
    env.setSize(424, 120);
    env.attackField.setEnabled(true);
    log.clear();
    env.attackField.setValue(60.0, juce::sendNotificationSync);
    EXPECT_EQ(log, (Log{"live 60.0 20.0 1.0", "commit 60.0 20.0 1.0"}));
    // A disabled field changes nothing.
    env.setSize(424, 200);
    env.holdField.setEnabled(false);
    log.clear();
    env.holdField.setValue(700.0, juce::sendNotificationSync);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(env.holdMs, 20.0);
}

TEST_F(EnvelopePanelTest, AMouseDragOnAField)
{
    juce::Component top;
    top.setBounds(0, 0, 500, 300);
    top.addAndMakeVisible(env);
    setEnvelope(10, 20, 30);
    env.refreshTimeField();
    auto& f = env.holdField;
    const double from = f.valueToProportionOfLength(20.0);
    // 90 px right is half the range from where the value was; the press itself moves nothing.
    f.mouseDown(panelEvent(f, 60, 18));
    EXPECT_EQ(log, Log{"begin"});
    EXPECT_EQ(env.holdMs, 20.0);
    f.mouseDrag(panelEvent(f, 150, 18));
    const double to = f.proportionOfLengthToValue(from + 0.5);
    EXPECT_NEAR(env.holdMs, to, 0.05);
    f.mouseUp(panelEvent(f, 150, 18));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.back(), "end");
    EXPECT_FALSE(env.fieldDragActive);
    // A press and release in place leaves the envelope exactly as it was.
    log.clear();
    const double hold = env.holdMs;
    f.mouseDown(panelEvent(f, 60, 18));
    f.mouseUp(panelEvent(f, 60, 18));
    EXPECT_EQ(log, (Log{"begin", "end"}));
    EXPECT_EQ(env.holdMs, hold);
    top.removeChildComponent(&env);
}

TEST_F(EnvelopePanelTest, TypedValues)
{
    juce::Component top;
    top.setBounds(0, 0, 500, 300);
    top.addAndMakeVisible(env);
    hook(false);
    setEnvelope(10, 20, 30);
    env.refreshTimeField();
    struct Case {
        const char* typed;
        bool finished;
        double attack;
        Log expected;
    };
    const Case cases[] = {
        {"2500", true, 1000, {"begin", "live 1000.0 20.0 30.0", "commit 1000.0 20.0 30.0"}},
        {"-5", true, 0, {"begin", "live 0.0 20.0 30.0", "commit 0.0 20.0 30.0"}},
        {"99999", true, 1000, {"begin", "live 1000.0 20.0 30.0", "commit 1000.0 20.0 30.0"}},
        {"abc", false, 1000, {}},
        {"", false, 1000, {}},
    };
    for (const auto& c : cases) {
        log.clear();
        env.attackField.mouseDoubleClick(panelEvent(env.attackField, 5, 5));
        ASSERT_TRUE(env.attackField.valueEntry.isOpen()) << c.typed;
        env.attackField.valueEntry.getEditor()->setText(c.typed, false);
        EXPECT_EQ(env.attackField.valueEntry.commit(), c.finished) << c.typed;
        EXPECT_NEAR(env.attackMs, c.attack, 1e-9) << c.typed;
        EXPECT_EQ(log, c.expected) << c.typed;
        env.attackField.valueEntry.close();
    }
    // The entry opens on a right-click or Ctrl-click; a plain press lifts the drag block.
    for (const auto mods : {juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier)}) {
        env.holdField.mouseDown(panelEvent(env.holdField, 5, 5, mods));
        EXPECT_TRUE(env.holdField.valueEntry.isOpen());
        EXPECT_EQ(env.holdField.valueEntry.getEditor()->getText(), "20.0");
        env.holdField.valueEntry.close();
    }
    env.holdField.dragBlocked = true;
    env.holdField.mouseDown(panelEvent(env.holdField, 5, 5));
    EXPECT_FALSE(env.holdField.dragBlocked);
    env.holdField.mouseUp(panelEvent(env.holdField, 5, 5));
    // A blocked field ignores drags.
    env.holdField.dragBlocked = true;
    const double before = env.holdField.getValue();
    env.holdField.mouseDrag(panelEvent(env.holdField, 120, 5));
    EXPECT_EQ(env.holdField.getValue(), before);
    // The entry closes when the fields go.
    env.holdField.openValueEntry();
    env.setSize(424, 130);
    EXPECT_FALSE(env.holdField.valueEntry.isOpen());
    top.removeChildComponent(&env);
}

TEST_F(EnvelopePanelTest, FieldTextsRangesAndNames)
{
    EXPECT_EQ(env.getName(), "Envelope");
    EXPECT_TRUE(env.getTooltip().startsWith("Shape each triggered sample with Attack, Hold and Release."));
    EXPECT_TRUE(env.getTooltip().endsWith("all lanes."));
    struct Field {
        edit::EnvelopePanel::TimeField* field;
        const char* name;
        double lo, hi, skew;
    };
    for (const Field f : {Field{&env.attackField, "Attack", 0, 1000, 0.23138}, Field{&env.holdField, "Hold", 0, 10000, 0.23138},
                          Field{&env.releaseField, "Release", 1, 10000, 0.23123}}) {
        EXPECT_EQ(f.field->getName(), f.name);
        EXPECT_EQ(f.field->getMinimum(), f.lo);
        EXPECT_EQ(f.field->getMaximum(), f.hi);
        EXPECT_NEAR(f.field->getSkewFactor(), f.skew, 5e-6) << f.name;
        EXPECT_EQ(f.field->getInterval(), 0.1);
        EXPECT_EQ(f.field->getTooltip(), juce::String(f.name) + " time. Drag to adjust; double-click or right-click to type milliseconds.");
    }
    env.envelopeSet = false;
    env.refreshTimeField();
    EXPECT_EQ(env.attackField.valueText(), "0 ms");
    EXPECT_EQ(env.holdField.valueText(), "Full");
    EXPECT_EQ(env.releaseField.valueText(), "0 ms");
    struct Text {
        double ms;
        const char* text;
    };
    setEnvelope(0, 0, 1);
    env.refreshTimeField();
    for (const Text t : {Text{1500, "1.5 s"}, Text{999.4, "999 ms"}, Text{999.5, "1.0 s"}, Text{0, "0 ms"}, Text{10000, "10.0 s"}}) {
        env.holdField.setValue(t.ms, juce::dontSendNotification);
        EXPECT_EQ(env.holdField.valueText(), t.text) << t.ms;
    }
}

class EnvelopePanelPicture : public EnvelopePanelTest {
protected:
    juce::Image render(juce::Component& c, const std::function<void(juce::Graphics&)>& paint)
    {
        juce::Image image(juce::Image::ARGB, std::max(c.getWidth(), 1), std::max(c.getHeight(), 1), true);
        juce::Graphics g(image);
        paint(g);
        return image;
    }
    juce::Image render()
    {
        return render(env, [this](juce::Graphics& g) { env.paintContent(g, false); });
    }
    static bool near(juce::Colour a, juce::Colour b, int tolerance) { return nearColour(a, b, tolerance); }
    // Pixels in the box unlike the colour at its top left corner.
    static int inked(const juce::Image& image, juce::Rectangle<int> box) { return inkedPixels(image, box); }
    // Pixels of the box that differ between two pictures.
    static int differing(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> box)
    {
        return inkedPixels(a, box, &b);
    }
    static juce::Colour colour(int role) { return Theme::get().colour(role); }
};

TEST_F(EnvelopePanelPicture, BarsEnvelopeHandlesAndGrid)
{
    // Four bars of 100 px over the 1 s sample; 100 + 200 + 100 ms ends at x 172.
    env.levels = {1.0f, 0.5f, 1.0f, 1.0f};
    setEnvelope(100, 200, 100);
    const juce::Image image = render();
    const juce::Colour plot = colour(ui::plotBg);
    const juce::Colour bar(0xFFF2C14Eu);
    const juce::Colour fill = colour(ui::accent).withAlpha(static_cast<juce::uint8>(0x1A));
    // Inside the envelope: the bar at 0xD9 under the envelope's fill.
    const auto inside = plot.overlaidWith(bar.withAlpha(static_cast<juce::uint8>(0xD9))).overlaidWith(fill);
    EXPECT_TRUE(near(image.getPixelAt(70, 100), inside, 4)) << image.getPixelAt(70, 100).toString();
    // Bar 1 (v 0.5) rises G ln 8.5 / ln 16 = 101.9 px from 137: lit at y 40, bare at 30.
    EXPECT_TRUE(near(image.getPixelAt(190, 60), plot.overlaidWith(bar.withAlpha(static_cast<juce::uint8>(0xD9))), 4))
        << image.getPixelAt(190, 60).toString();
    EXPECT_TRUE(near(image.getPixelAt(190, 30), plot, 3)) << image.getPixelAt(190, 30).toString();
    // Past the envelope's end the bars dim to 0x41.
    EXPECT_TRUE(near(image.getPixelAt(240, 100), plot.overlaidWith(bar.withAlpha(static_cast<juce::uint8>(0x41))), 4))
        << image.getPixelAt(240, 100).toString();
    // Handles: the centre in the plot colour, the ring in the accent at 0.7.
    for (const auto p : {juce::Point<int>(52, 9), juce::Point<int>(132, 9)})
        EXPECT_TRUE(near(image.getPixelAt(p.x, p.y), plot, 6)) << p.toString() << image.getPixelAt(p.x, p.y).toString();
    const auto ring = image.getPixelAt(52, 13);
    EXPECT_TRUE(near(ring, plot.overlaidWith(colour(ui::accent).withAlpha(0.7f)), 40)) << ring.toString();
    // Grid step 0.2 s: a label under x 92 ("200 ms"), none at the card's right edge.
    EXPECT_GT(inked(image, {78, 139, 28, 12}), 5);
    EXPECT_EQ(inked(image, {360, 139, 38, 9}), 0);
    // The grid line at x 252 over the plot above the bars' tops? It shows in the bare top.
    EXPECT_FALSE(near(image.getPixelAt(252, 20), plot, 1)) << image.getPixelAt(252, 20).toString();
    // The all-lanes mark only while hovering with Option.
    env.mouseEnter(panelEvent(env, 200, 60, kAlt));
    const juce::Image marked = render();
    EXPECT_GT(differing(image, marked, {412, 186, 11, 11}), 3);
    EXPECT_EQ(differing(image, marked, {0, 0, 424, 180}), 0);
    env.mouseExit(panelEvent(env, 500, 60));
    EXPECT_EQ(differing(image, render(), {412, 186, 11, 11}), 0);
    // Disabled: the whole drawing at 0.35.
    const juce::Image dimmed = render(env, [this](juce::Graphics& g) { env.paintContent(g, true); });
    EXPECT_LT(dimmed.getPixelAt(70, 100).getAlpha(), 120);
}

TEST_F(EnvelopePanelPicture, UnsetEnvelopeAndEmptyPanel)
{
    env.envelopeSet = false;
    env.levels = {0.0f, 0.0f};
    const juce::Image image = render();
    const juce::Colour plot = colour(ui::plotBg);
    // The flat line at y 9 in the accent at 0x73, the handles at (12, 9), (412, 9), (412, 137).
    EXPECT_TRUE(near(image.getPixelAt(200, 9), plot.overlaidWith(colour(ui::accent).withAlpha(static_cast<juce::uint8>(0x73))), 10))
        << image.getPixelAt(200, 9).toString();
    // (The graph's rounded clip ends at x 411, through the right-hand handles.)
    EXPECT_TRUE(near(image.getPixelAt(410, 137), plot, 6)) << image.getPixelAt(410, 137).toString();
    EXPECT_FALSE(near(image.getPixelAt(410, 133), plot, 10)) << image.getPixelAt(410, 133).toString();
    // No levels: "NO ZEM LOADED" in the middle, no handles.
    env.levels.clear();
    const juce::Image empty = render();
    EXPECT_GT(inked(empty, {150, 70, 124, 16}), 20);
    EXPECT_EQ(inked(empty, {190, 7, 40, 5}), 0);
    // A time field: its name above, its value below.
    env.holdField.setSize(129, 36);
    const juce::Image field = render(env.holdField, [this](juce::Graphics& g) { env.holdField.paint(g); });
    EXPECT_GT(inked(field, {40, 4, 50, 12}), 5);
    EXPECT_GT(inked(field, {40, 18, 50, 14}), 5);
}

TEST_F(EnvelopePanelPicture, BadSizesAndValues)
{
    env.levels = {NAN, INFINITY, -1.0f, 0.5f};
    env.peakLevel = NAN;
    env.sampleLength = INFINITY;
    for (const auto size : {juce::Point<int>(0, 0), juce::Point<int>(20, 20), juce::Point<int>(3000, 40),
                            juce::Point<int>(424, 200)}) {
        env.setBounds(0, 0, size.x, size.y);
        // Times that are not numbers draw; a press takes them as the unset envelope and
        // reports only numbers; a double-click clears them.
        setEnvelope(NAN, INFINITY, -INFINITY);
        EXPECT_TRUE(std::isfinite(env.shownSpan()));
        EXPECT_TRUE(std::isfinite(env.timeX(0.5, env.shownSpan())));
        render();
        log.clear();
        env.mouseDown(panelEvent(env, 12, 9));
        env.mouseDrag(panelEvent(env, 40, 9));
        env.mouseUp(panelEvent(env, 40, 9));
        for (const auto& line : log)
            EXPECT_TRUE(line.find("nan") == std::string::npos && line.find("inf") == std::string::npos) << line;
        setEnvelope(NAN, INFINITY, -INFINITY);
        env.mouseDoubleClick(panelEvent(env, 12, 9));
        expectEnvelope(false, 0, 0, 1, size.toString().toStdString());
        // The default envelope over an endless sample: a press and drags at infinity clamp.
        env.mouseDown(panelEvent(env, 12, 9));
        env.mouseDrag(panelEvent(env, NAN, 9));
        env.mouseDrag(panelEvent(env, -INFINITY, 9));
        env.mouseUp(panelEvent(env, NAN, 9));
        EXPECT_GE(env.attackMs, 0.0);
        EXPECT_LE(env.attackMs, 1000.0);
        EXPECT_LE(env.holdMs, 10000.0);
        render();
        for (auto* f : {&env.attackField, &env.holdField, &env.releaseField})
            EXPECT_TRUE(f->getBounds().getWidth() >= 0 && f->getBounds().getHeight() >= 0);
    }
    // A drag to a position that is not a number moves and reports nothing.
    setEnvelope(100, 200, 100);
    env.sampleLength = 1.0;
    log.clear();
    env.mouseDown(panelEvent(env, 52, 9));
    env.mouseDrag(panelEvent(env, NAN, 9));
    EXPECT_EQ(log, Log{"begin"});
    EXPECT_EQ(env.attackMs, 100.0);
    env.mouseUp(panelEvent(env, 52, 9));
    // Times typed beyond every limit into the fields' hooks still clamp.
    env.releaseField.onDragStart();
    env.releaseField.setValue(1.0e9, juce::sendNotificationSync);
    env.releaseField.onDragEnd();
    EXPECT_EQ(env.releaseMs, 10000.0);
}

}  // namespace
}  // namespace kv6::test
