// The page's answers to its panels, threshold lines and hit bar: the commands they
// record (names, merging, undo), the live drags' clamps, the detection previews'
// windows, throttles and locks, the retrigger flash, and the history surviving a
// commit made inside an undo and a command whose target went.
#include "PageFixture.h"

#include "ui/edit/panels/PanelCommands.h"

#include <cmath>

namespace kv6::test {
namespace {

// The scriptable backend with stored detection params, re-detections, the analysis
// hold and the transport's loop.
class DetectingBackend : public SuppressingBackend {
public:
    // One recorded re-detection. Of the settings passed to redetect, the threshold alone is kept,
    // so a test can't tell from this record what the other settings were.
    struct Redetect {
        int lane;
        std::int64_t start, end;
        float threshold;
    };
    bool classifier = false, settled = true;
    std::vector<Redetect> redetects;
    // Each call is kept in order, so a test can check that a hold was taken once and then
    // released, as {true, false}.
    std::vector<bool> holds;
    ui::edit::Span loop;
    int applied = 0;
    void setDetectionParams(const ui::edit::DetectionParams& p) override { banks[0].detection = p; }
    // Stores the params as setDetectionParams does, and also counts the call, so the two ways of
    // writing stay distinguishable.
    void applyDetectionParams(const ui::edit::DetectionParams& p) override
    {
        ++applied;
        banks[0].detection = p;
    }
    void redetect(std::uint8_t lane, std::int64_t start, std::int64_t end, const ui::edit::DetectSettings& s) override
    {
        redetects.push_back({lane, start, end, s.threshold});
    }
    void setAnalysisHold(bool hold) override { holds.push_back(hold); }
    std::vector<std::pair<int, int>> monitorTargets;
    void setMonitorTarget(std::uint8_t lane, std::int32_t layer) override { monitorTargets.emplace_back(lane, layer); }
    bool classifierActive() override { return classifier; }
    bool allHitsSettled() override { return settled; }
    ui::edit::Span loopSpan() override { return loop; }
};

// A step of the shared history the page does not own (a parameter change).
struct ForeignHistoryStep : juce::UndoableAction {
    // Both calls must report success: JUCE drops an action whose perform() returns false, and
    // clears the whole history when an undo() returns false.
    bool perform() override { return true; }
    bool undo() override { return true; }
};

// A command whose undo moves the page to another lane, as an undone lane change does.
struct LaneMoveCmd : edit::EditCmdBase {
    // Both lanes are fixed, so the command ends on lane 1 when performed and on lane 3 when
    // undone, whatever lane was selected before.
    int from = 1, to = 3;
    bool perform(edit::EditViewModel& m) override
    {
        m.selectLane(from);
        return true;
    }
    bool undo(edit::EditViewModel& m) override
    {
        m.selectLane(to);
        return true;
    }
    std::string name() const override { return "Lane move"; }
};

// A command whose undo moves the lane to its other layer, as an undone layer choice does.
struct LayerChoiceCmd : edit::EditCmdBase {
    bool perform(edit::EditViewModel& m) override
    {
        // Slot and key are written before notifyChanged(), so whatever listens sees a matching
        // pair. 77 and 88 are the keys the stack-edit test gives to its slots 0 and 1.
        m.selectedSlot = 0;
        m.selectedSlotKey = 77;
        m.notifyChanged();
        return true;
    }
    bool undo(edit::EditViewModel& m) override
    {
        m.selectedSlot = 1;
        m.selectedSlotKey = 88;
        m.notifyChanged();
        return true;
    }
    std::string name() const override { return "Layer choice"; }
};

// Puts the page on the recording backend, a clock the test sets by hand and a captured log. The
// helpers read and write the panel records directly, past the history, so a test can prepare a
// state without adding a step and then count the steps a page callback makes.
class IntentsTest : public PageTest {
protected:
    DetectingBackend det;
    double nowMs = 1000.0;
    std::vector<std::string> lines;

    void SetUp() override
    {
        // An override replaces the base SetUp, so it has to be called here, and first: the lines
        // after it already use the model and the page.
        PageTest::SetUp();
        model().attachBackend(&det);
        // The clock reads nowMs at each call, so assigning nowMs moves the page's time at once and
        // the timing tests need no waiting.
        page->clockMs = [this] { return nowMs; };
        model().appendLogLine = [this](const std::string& l) { lines.push_back(l); };
        // 600 seconds at 48000 samples each, 28,800,000 samples, which is well beyond the furthest
        // position these tests use (a loop end of 3,000,000).
        det.banks[0].length = 48000 * 600;
    }
    // Returns a reference into the model, so a write through it changes the live record. The lane
    // must be valid, since the cast turns a negative one into a huge index.
    state::EditPanelLane& rec(int lane) { return model().panels.lanes[static_cast<std::size_t>(lane)]; }
    // Writes attack, hold and release straight into one channel's record. Nothing is recorded, so
    // steps() is unaffected.
    void setEnvelope(int lane, int channel, float a, float h, float r)
    {
        auto& c = rec(lane).layers[static_cast<std::size_t>(channel)];
        c.curveA = a;
        c.curveB = h;
        c.curveC = r;
    }
    std::array<float, 3> envelope(int lane, int channel)
    {
        const auto& c = rec(lane).layers[static_cast<std::size_t>(channel)];
        return {c.curveA, c.curveB, c.curveC};
    }
    // JUCE gives one description per transaction that can still be undone, so merged commands
    // count once and undone steps don't count.
    int steps() const { return history.getUndoDescriptions().size(); }
    // Empty when there is nothing to undo.
    std::string lastName() const { return history.getUndoDescription().toStdString(); }
    edit::DetectionParams& stored() { return det.banks[0].detection; }
};

// --- panels ---------------------------------------------------------------------------------

TEST_F(IntentsTest, EnvelopeCommitsRecordOnlyChangesUnderTheirNames)
{
    // -1 in all three values stands for an unset envelope. The lane5 column differs from start in
    // the all-lanes row alone, where a single differing lane must be enough to record a step.
    const struct {
        const char* what;
        bool allLanes;
        std::array<float, 3> start, lane5, commit;
        int steps;
        const char* name;
        std::array<float, 3> after;
    } cases[] = {
        {"a clear on an unset lane", false, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, 0, "", {-1, -1, -1}},
        {"an equal commit", false, {10, 20, 30}, {10, 20, 30}, {10, 20, 30}, 0, "", {10, 20, 30}},
        {"a negative attack clears", false, {10, 20, 30}, {10, 20, 30}, {-3, 50, 60}, 1, "Envelope", {-1, -1, -1}},
        {"the release's floor", false, {10, 20, 30}, {10, 20, 30}, {10, 20, 0.5f}, 1, "Envelope", {10, 20, 1}},
        {"all lanes where only lane 5 differs", true, {10, 20, 30}, {0, 0, 1}, {10, 20, 30}, 1, "Envelope (all lanes)",
         {10, 20, 30}},
        {"all lanes equal everywhere", true, {10, 20, 30}, {10, 20, 30}, {10, 20, 30}, 0, "", {10, 20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The history is emptied for each row, so the expected count covers this commit and
        // nothing from the row before.
        history.clearUndoHistory();
        for (int l = 0; l < 6; ++l)
            setEnvelope(l, 0, c.start[0], c.start[1], c.start[2]);
        // Has to follow the loop, which has just given lane 5 the common start value.
        setEnvelope(5, 0, c.lane5[0], c.lane5[1], c.lane5[2]);
        model().selectLane(c.allLanes ? 0 : 1);
        page->envelopePanel.onCommit(c.commit[0], c.commit[1], c.commit[2], c.allLanes);
        EXPECT_EQ(steps(), c.steps);
        if (c.steps == 0)
            continue;
        EXPECT_EQ(lastName(), c.name);
        // For all lanes, lane 5 is the one to look at, because it is the lane whose value the
        // commit really changes.
        const int lane = c.allLanes ? 5 : 1;
        EXPECT_EQ(envelope(lane, 0), c.after);
        history.undo();
        EXPECT_EQ(envelope(lane, 0), (c.allLanes ? c.lane5 : c.start));
        // An all-lanes undo has to give each lane its own old value: lanes 0 to 4 return to
        // 10/20/30 while lane 5 returns to 0/0/1.
        for (int l = 0; l < 5 && c.allLanes; ++l)
            EXPECT_EQ(envelope(l, 0), c.start) << l;
        history.redo();
        EXPECT_EQ(envelope(lane, 0), c.after);
    }
}

// The lanes start with attacks of 10 to 15, all different, so an undo that put one common value
// back in every lane would fail the last check.
TEST_F(IntentsTest, AnAllLanesClearLeavesEveryLanesPanelUnset)
{
    for (const int channel : {0, 5}) {
        SCOPED_TRACE(channel);
        history.clearUndoHistory();
        for (int l = 0; l < 6; ++l) {
            setEnvelope(l, channel, 10.0f + l, 200, 300);
            rec(l).envelopeA = 10.0f + l;
        }
        model().selectedChannel = channel;
        page->envelopePanel.onCommit(-1, -1, -1, true);
        ASSERT_EQ(steps(), 1);
        EXPECT_EQ(lastName(), "Envelope (all lanes)");
        for (int l = 0; l < 6; ++l) {
            model().selectLane(l);
            // Set again after each selectLane, so the panel is read on the tested channel whatever
            // the selection does to it. The refresh has to come last, since the panel's flag is
            // read right after it.
            model().selectedChannel = channel;
            refresh();
            EXPECT_FALSE(page->envelopePanel.envelopeSet) << "lane " << l;
        }
        history.undo();
        for (int l = 0; l < 6; ++l) {
            model().selectLane(l);
            model().selectedChannel = channel;
            refresh();
            EXPECT_TRUE(page->envelopePanel.envelopeSet) << "lane " << l;
            EXPECT_EQ(envelope(l, channel)[0], 10.0f + l);
        }
    }
}

TEST_F(IntentsTest, MergedStepsUndoToTheValuesBeforeTheFirst)
{
    // Two envelope steps of one target merged by the history.
    auto first = std::make_unique<edit::cmds::EnvelopeCmd>();
    first->lane = 1;
    first->newAttack = 10;
    first->newHold = 20;
    first->newRelease = 30;
    // Copying the first command keeps the target the same, and the old values below equal the
    // first command's new ones, so the two form a chain: unset to 10/20/30 to 40/20/30.
    auto second = std::make_unique<edit::cmds::EnvelopeCmd>(*first);
    second->oldAttack = 10;
    second->oldHold = 20;
    second->oldRelease = 30;
    second->newAttack = 40;
    // run() is handed a pointer to the base class by name, so the derived pointers are moved into
    // base ones first.
    std::unique_ptr<edit::EditCmdBase> a = std::move(first), b = std::move(second);
    model().run(a, true, "Envelope");
    // With false the command joins the step before it, where true opened a new one. The merged
    // step keeps the first command's start and the second one's result.
    model().run(b, false, "Envelope");
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(envelope(1, 0), (std::array<float, 3>{40, 20, 30}));
    history.undo();
    // Back to the unset envelope from before the first command, not to the 10/20/30 between the
    // two.
    EXPECT_EQ(envelope(1, 0), (std::array<float, 3>{-1, -1, -1}));

    // Two all-lanes steps of one field.
    history.clearUndoHistory();
    // Lanes hold 100 to 105, so the undo at the end shows whether the merged step still knows a
    // separate old value for each lane.
    for (int l = 0; l < 6; ++l)
        rec(l).dynInputHi = static_cast<std::uint8_t>(100 + l);
    // The first flag picks the upper handle, as dynInputHi receives the 90, and the last one
    // spreads the commit to all lanes.
    page->velocityMap.onSpreadCommit(true, 90, true);
    auto later = std::make_unique<edit::cmds::PanelAllLanesCmd>();
    later->field = 9;
    // 90 is what the commit above left in all six lanes, so this command carries on exactly where
    // that one ended.
    later->oldValues.fill(90);
    later->newValue = 80;
    std::unique_ptr<edit::EditCmdBase> c = std::move(later);
    model().run(c, false, "Panel setting (all lanes)");
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(rec(5).dynInputHi, 80);
    history.undo();
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(rec(l).dynInputHi, 100 + l) << l;
}

TEST_F(IntentsTest, HandleAndCurveCommits)
{
    // The rows depend on their order, because the records carry over between them: the second and
    // third rows record nothing because the first has already stored 90 in all lanes.
    const struct {
        const char* what;
        std::function<void(edit::VelocityMap&)> commit;
        int steps;
        const char* name;
    } cases[] = {
        {"spread (true, 90, true) over differing lanes", [](auto& m) { m.onSpreadCommit(true, 90, true); }, 1,
         "Panel setting (all lanes)"},
        {"the stored spread again", [](auto& m) { m.onSpreadCommit(true, 90, true); }, 0, ""},
        {"one lane's stored spread", [](auto& m) { m.onSpreadCommit(true, 90, false); }, 0, ""},
        {"one lane's range", [](auto& m) { m.onRangeCommit(false, 20, false); }, 1, "Panel setting"},
        {"one lane's curve", [](auto& m) { m.onCurveCommit(2.0, false); }, 1, "Panel setting"},
    };
    for (int l = 0; l < 6; ++l)
        rec(l).dynInputHi = static_cast<std::uint8_t>(100 + l);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the steps but leaves the records as the previous row left them.
        history.clearUndoHistory();
        c.commit(page->velocityMap);
        EXPECT_EQ(steps(), c.steps);
        if (c.steps > 0) {
            EXPECT_EQ(lastName(), c.name);
        }
    }
    // Read after all rows have run: the single-lane commits landed on lane 1, and the later rows
    // left the spread of 90 in place on all lanes.
    EXPECT_EQ(rec(1).dynLo, 20);
    EXPECT_FLOAT_EQ(rec(1).layers[0].velocityCurve, 2.0f);
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(rec(l).dynInputHi, 90) << l;
}

TEST_F(IntentsTest, LiveDragsClampAgainstTheStartValuesAndEndAsOneStep)
{
    auto& map = page->velocityMap;
    rec(1).dynLo = 10;
    rec(1).dynHi = 100;
    map.onGestureBegin();
    // With the upper handle at 100 the lower one may reach 96, four below it, and goes no lower
    // than 0. The rows run inside one drag, and each value is taken afresh: after -5 has given 0,
    // a 50 still gives 50.
    const struct {
        int value;
        int low;
    } lows[] = {{200, 96}, {96, 96}, {95, 95}, {-5, 0}, {50, 50}};
    for (const auto& c : lows) {
        map.onRangeLive(false, c.value, false);
        EXPECT_EQ(rec(1).dynLo, c.low) << c.value;
    }
    // Curves are held within 0.25 to 4, both ends included. For channel 0 laneScale must follow
    // the same stored value.
    const struct {
        double curve;
        float stored;
    } curves[] = {{0.1, 0.25f}, {0.25, 0.25f}, {7.0, 4.0f}, {4.0, 4.0f}, {1.5, 1.5f}};
    for (const auto& c : curves) {
        map.onCurveLive(c.curve, false);
        EXPECT_FLOAT_EQ(rec(1).layers[0].velocityCurve, c.stored) << c.curve;
        EXPECT_FLOAT_EQ(rec(1).laneScale, c.stored) << c.curve;
    }
    map.onCurveLive(std::nan(""), false);  // ignored: the values stay
    EXPECT_FLOAT_EQ(rec(1).layers[0].velocityCurve, 1.5f);
    map.onGestureEnd();
    // The ten accepted live values, handle and curve together, make a single step, and its undo
    // returns both to where they stood when the drag began.
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(lastName(), "Velocity");
    history.undo();
    EXPECT_EQ(rec(1).dynLo, 10);
    EXPECT_FLOAT_EQ(rec(1).layers[0].velocityCurve, 1.0f);

    // The envelope: a negative attack clears all three; a cancel puts the start back.
    setEnvelope(1, 0, 10, 20, 30);
    auto& env = page->envelopePanel;
    env.onGestureBegin();
    env.onLive(-1, 50, 60, false);
    EXPECT_EQ(envelope(1, 0), (std::array<float, 3>{-1, -1, -1}));
    // Each value has its own limit: attack 2000 becomes 1000, hold 20000 becomes 10000 and release
    // 0.5 is raised to 1. It also shows that a clear earlier in the drag doesn't stick.
    env.onLive(2000, 20000, 0.5f, false);
    EXPECT_EQ(envelope(1, 0), (std::array<float, 3>{1000, 10000, 1}));
    env.onGestureCancel();
    EXPECT_EQ(envelope(1, 0), (std::array<float, 3>{10, 20, 30}));
    EXPECT_FALSE(model().panelGesture.active);

    // All lanes, and a change of the records under the drag drops it.
    env.onGestureBegin();
    env.onLive(5, 6, 7, true);
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(envelope(l, 0), (std::array<float, 3>{5, 6, 7})) << l;
    // Changing the serial stands for the records being replaced during the drag. The next live
    // value must then be ignored and the gesture closed. Lanes keep 5/6/7: dropping the drag
    // writes nothing, neither the new value nor the start, unlike a cancel.
    ++det.layerSerialValue;
    env.onLive(8, 9, 10, true);
    EXPECT_FALSE(model().panelGesture.active);
    EXPECT_EQ(envelope(0, 0), (std::array<float, 3>{5, 6, 7}));
}

TEST_F(IntentsTest, AGestureOnAnOutOfRangeLaneWorksOnTheLastLane)
{
    // Written to the field directly, so the selection holds 6, one past the last lane. The gesture
    // has to bring it into 0 to 5 itself, and anchorA shows the lane it settled on.
    model().selectedLane = 6;
    rec(5).dynHi = 100;
    page->velocityMap.onGestureBegin();
    EXPECT_EQ(model().panelGesture.anchorA, 5);
    page->velocityMap.onRangeLive(false, 120, false);
    // 120 is limited by lane 5's own upper handle: 100 - 4 = 96.
    EXPECT_EQ(rec(5).dynLo, 96);
    page->velocityMap.onGestureEnd();
    EXPECT_EQ(steps(), 1);
}

TEST_F(IntentsTest, AGestureOnAChannelOutOfRangeWritesTheNearestChannelOnly)
{
    // The value slots hold six channels: a channel past them never writes a slot
    // beyond the record's 32, and the step undoes to the start.
    const struct {
        // The channel is brought into 0 to 5, so 40 and 6 write channel 5, -3 writes channel 0,
        // and 2 is used as it is.
        int channel, written;
    } cases[] = {{40, 5}, {6, 5}, {-3, 0}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        history.clearUndoHistory();
        model().selectedChannel = c.channel;
        page->velocityMap.onGestureBegin();
        page->velocityMap.onCurveLive(2.0, false);
        for (int ch = 0; ch < 6; ++ch)
            EXPECT_FLOAT_EQ(rec(1).layers[static_cast<std::size_t>(ch)].velocityCurve, ch == c.written ? 2.0f : 1.0f)
                << "channel " << ch;
        page->velocityMap.onGestureEnd();

        // The out-of-range channel is set once more, so the envelope gesture starts from the same
        // condition as the curve gesture, whatever the first one left selected.
        model().selectedChannel = c.channel;
        page->envelopePanel.onGestureBegin();
        page->envelopePanel.onLive(10, 20, 30, false);
        for (int ch = 0; ch < 6; ++ch)
            EXPECT_EQ(envelope(1, ch), (ch == c.written ? std::array<float, 3>{10, 20, 30}
                                                        : std::array<float, 3>{-1, -1, -1}))
                << "channel " << ch;
        page->envelopePanel.onGestureEnd();
        // One step for the curve drag and one for the envelope drag, which is why two undos
        // follow.
        EXPECT_EQ(steps(), 2);
        for (int l = 0; l < 6; ++l)
            if (l != 1) {
                EXPECT_EQ(envelope(l, c.written), (std::array<float, 3>{-1, -1, -1})) << "lane " << l;
            }

        history.undo();
        history.undo();
        for (int ch = 0; ch < 6; ++ch) {
            EXPECT_FLOAT_EQ(rec(1).layers[static_cast<std::size_t>(ch)].velocityCurve, 1.0f) << ch;
            EXPECT_EQ(envelope(1, ch), (std::array<float, 3>{-1, -1, -1})) << ch;
        }
    }
}

TEST_F(IntentsTest, VelocityReset)
{
    // A reset of a lane that already has its default values must not leave an empty step behind.
    page->velocityMap.onReset(false);  // curve 1, handles 0/127/0/127 already
    EXPECT_EQ(steps(), 0);
    rec(1).layers[0].velocityCurve = 2.0f;
    rec(1).dynLo = 10;
    rec(4).dynInputHi = 60;
    page->velocityMap.onReset(false);
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(lastName(), "Reset velocity");
    EXPECT_FLOAT_EQ(rec(1).layers[0].velocityCurve, 1.0f);
    EXPECT_EQ(rec(1).dynLo, 0);
    EXPECT_EQ(rec(4).dynInputHi, 60);  // another lane
    history.undo();
    EXPECT_FLOAT_EQ(rec(1).layers[0].velocityCurve, 2.0f);
    EXPECT_EQ(rec(1).dynLo, 10);
    // The same reset for all lanes also reaches lane 4, whose 60 becomes 127. The count is 1
    // because the earlier reset has been undone, and the lanes it changes share one step.
    page->velocityMap.onReset(true);
    EXPECT_EQ(rec(1).dynLo, 0);
    EXPECT_EQ(rec(4).dynInputHi, 127);
    EXPECT_EQ(steps(), 1);
}

// --- detection ------------------------------------------------------------------------------

TEST_F(IntentsTest, TrackViewThresholdDrags)
{
    // View 1 works on mapThreshold, while view 2 has its own liveThreshold and view 0 the kit
    // fields of the lane's engine record.
    viewMode(1);
    stored().mapThreshold = 0.3f;
    auto& lines_ = page->thresholdOverlay;
    // A drag that ends where it started records nothing and puts the params back.
    lines_.onKitThresholdEdit(0.5f);
    EXPECT_FLOAT_EQ(stored().mapThreshold, 0.5f);
    EXPECT_TRUE(model().detection.previewActive);
    // The arguments are the final value and the value at the start of the drag. They are equal
    // here, so the 0.5 written by the preview must be taken back and the analysis hold released.
    lines_.onThresholdGestureEnd(0.3f, 0.3f);
    EXPECT_EQ(steps(), 0);
    EXPECT_FLOAT_EQ(stored().mapThreshold, 0.3f);
    EXPECT_EQ(det.holds, (std::vector<bool>{true, false}));

    // A double-click: the first click's commit and the reset make one step.
    lines_.onThresholdEdit(0.5f);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(lastName(), "Detection threshold");
    // The end of the gesture joins the step the first click made, with 0.3 as its start. One undo
    // therefore returns to 0.3 and doesn't stop at the 0.5 in between. 0.187928 is the
    // mapThreshold an untouched record holds.
    lines_.onThresholdGestureEnd(0.187928f, 0.3f);
    EXPECT_EQ(steps(), 1);
    EXPECT_FLOAT_EQ(stored().mapThreshold, 0.187928f);
    history.undo();
    EXPECT_FLOAT_EQ(stored().mapThreshold, 0.3f);

    // Locked track-map detection refuses the commit.
    lines_.onLockChanged(true);
    // The lock for view 1 is bit 0 of the mask, whatever lane is selected.
    EXPECT_EQ(model().detection.lockMask, 1);
    history.clearUndoHistory();
    lines_.onThresholdEdit(0.6f);
    EXPECT_EQ(steps(), 0);
    EXPECT_FLOAT_EQ(stored().mapThreshold, 0.3f);
}

// Successive detail commits of one drag join one step; after an undo the next detail
// change is a step of its own, never a part of the step before the undone one.
TEST_F(IntentsTest, ADetailChangeAfterAnUndoIsANewStep)
{
    viewMode(1);
    stored().mapThreshold = 0.3f;
    stored().detail = 0.0f;
    auto& lines_ = page->thresholdOverlay;
    // This threshold step lies below the detail steps, so a detail change that wrongly merged
    // downwards would have something to merge into.
    lines_.onThresholdEdit(0.5f);
    ASSERT_EQ(steps(), 1);
    lines_.onDetailEdit(0.2f);
    ASSERT_EQ(steps(), 2);
    EXPECT_EQ(lastName(), "Detection detail");
    lines_.onDetailGestureEnd(0.4f, 0.0f);  // the same drag's end joins it
    EXPECT_EQ(steps(), 2);
    EXPECT_FLOAT_EQ(stored().detail, 0.4f);

    // The joined step is undone as a whole, from 0.4 past 0.2 to the start value 0.
    ASSERT_TRUE(history.undo());
    EXPECT_FLOAT_EQ(stored().detail, 0.0f);
    EXPECT_EQ(steps(), 1);
    // The same kind of call that joined a step above. Now the top of the history is the threshold
    // step, and joining it would leave the count at 1 and make the next undo take the threshold
    // back as well.
    lines_.onDetailGestureEnd(0.6f, 0.0f);
    EXPECT_EQ(steps(), 2);
    EXPECT_EQ(lastName(), "Detection detail");
    EXPECT_FLOAT_EQ(stored().detail, 0.6f);
    // Undoing it leaves the threshold step alone.
    ASSERT_TRUE(history.undo());
    EXPECT_FLOAT_EQ(stored().detail, 0.0f);
    EXPECT_FLOAT_EQ(stored().mapThreshold, 0.5f);
    EXPECT_EQ(steps(), 1);
}

TEST_F(IntentsTest, LiveViewDetailOnlyCancels)
{
    viewMode(2);
    stored().detail = 0.2f;
    // In view 2 neither a live detail value nor a committed one may reach the stored params, so
    // detail stays at 0.2 after both.
    page->thresholdOverlay.onKitDetailEdit(0.7f);
    EXPECT_FLOAT_EQ(stored().detail, 0.2f);
    page->thresholdOverlay.onDetailEdit(0.7f);
    EXPECT_EQ(steps(), 0);
    EXPECT_FLOAT_EQ(stored().detail, 0.2f);
    // The live threshold is the live view's own.
    page->thresholdOverlay.onThresholdEdit(0.4f);
    EXPECT_FLOAT_EQ(stored().liveThreshold, 0.4f);
    EXPECT_FLOAT_EQ(stored().mapThreshold, 0.187928f);
}

TEST_F(IntentsTest, KitViewFieldConversions)
{
    viewMode(0);
    // A gain becomes decibels, 20 * log10(0.1) = -20, kept within -96 to 0: a gain of 0 gives -96
    // and a gain of 2 gives 0. A detail d becomes 100 * (1 - d) after being held within 0 to 1, so
    // 0.25 gives 75, -1 gives 100 and 2 gives 0.
    const struct {
        bool threshold;
        float value, field;
        const char* name;
    } cases[] = {
        {true, 0.1f, -20.0f, "Kit threshold"}, {true, 0.0f, -96.0f, "Kit threshold"},
        {true, 2.0f, 0.0f, "Kit threshold"},   {false, 0.25f, 75.0f, "Kit detail"},
        {false, -1.0f, 100.0f, "Kit detail"},  {false, 2.0f, 0.0f, "Kit detail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        history.clearUndoHistory();
        c.threshold ? page->commitThreshold(c.value) : page->commitDetail(c.value);
        const auto& e = model().laneEngine[1];
        EXPECT_NEAR(c.threshold ? e.kitThreshold : e.kitDetail, c.field, 1e-4);
        EXPECT_EQ(lastName(), c.name);
    }
    // Read back as a gain and a detail.
    page->commitThreshold(0.1f);
    // The argument picks the value, not a lane: 1 reads the threshold and 0 the detail. Both come
    // back in the units that were committed, so the conversion has to work in both directions.
    EXPECT_NEAR(page->currentDetectionValue(1), 0.1f, 1e-6);
    page->commitDetail(0.25f);
    EXPECT_NEAR(page->currentDetectionValue(0), 0.25f, 1e-6);

    // A kit drag is one step from its start value.
    history.clearUndoHistory();
    // Live values change the record without adding a step. The step appears at the end of the
    // gesture, with the start value given there: a gain of 0.1, hence the -20 after the undo.
    page->thresholdOverlay.onKitThresholdEdit(0.5f);
    page->thresholdOverlay.onKitThresholdEdit(0.25f);
    EXPECT_EQ(steps(), 0);
    page->thresholdOverlay.onThresholdGestureEnd(0.25f, 0.1f);
    EXPECT_EQ(steps(), 1);
    history.undo();
    EXPECT_NEAR(model().laneEngine[1].kitThreshold, -20.0f, 1e-4);
}

TEST_F(IntentsTest, WhenAChangeNeedsTheHitsDetectedAgain)
{
    // Equal params need nothing. Without the classifier a changed window needs a new detection.
    // With it, raising the window doesn't, and lowering it does unless all hits are settled.
    // Threshold and detail changes need one even then. Values are compared after limiting: windows
    // of 20 and 5 both count as 20, and a detail of 1.5 counts as 0, so those rows show no change.
    const struct {
        const char* what;
        bool classifier, settled;
        edit::DetectionParams before, after;
        bool redetect;
    } cases[] = {
        {"identical", false, true, {}, {}, false},
        {"classifier off", false, true, {0.2f, 0, 42, 0.2f}, {0.2f, 0, 60, 0.2f}, true},
        {"raising the window", true, false, {0.2f, 0, 42, 0.2f}, {0.2f, 0, 60, 0.2f}, false},
        {"lowering, hits not settled", true, false, {0.2f, 0, 60, 0.2f}, {0.2f, 0, 42, 0.2f}, true},
        {"lowering, every hit settled", true, true, {0.2f, 0, 60, 0.2f}, {0.2f, 0, 42, 0.2f}, false},
        {"below the 20 ms floor", true, false, {0.2f, 0, 20, 0.2f}, {0.2f, 0, 5, 0.2f}, false},
        {"threshold", true, true, {0.2f, 0, 42, 0.2f}, {0.3f, 0, 42, 0.2f}, true},
        {"detail", true, true, {0.2f, 0, 42, 0.2f}, {0.2f, 0.5f, 42, 0.2f}, true},
        {"detail outside [0, 1] counts as 0", true, true, {0.2f, 0, 42, 0.2f}, {0.2f, 1.5f, 42, 0.2f}, false},
    };
    for (const auto& c : cases) {
        det.classifier = c.classifier;
        det.settled = c.settled;
        EXPECT_EQ(edit::needsRedetect(model(), c.before, c.after), c.redetect) << c.what;
    }
}

TEST_F(IntentsTest, LockMaskBits)
{
    const struct {
        // View 0 has a lock for each lane at bit lane + 2, so lanes 0 to 5 take bits 2 to 7 and
        // fill the byte. Views 1 and 2 have one lock each, bits 0 and 1, shared by all lanes.
        int mode, lane, bit;
    } cases[] = {{0, 0, 2}, {0, 5, 7}, {1, 3, 0}, {2, 3, 1}};
    for (const auto& c : cases) {
        model().detection.lockMask = 0;
        viewMode(c.mode);
        model().selectLane(c.lane);
        std::uint8_t written = 0;
        model().detection.writeLocks = [&](std::uint8_t m) { written = m; };
        page->thresholdOverlay.onLockChanged(true);
        EXPECT_EQ(written, 1u << c.bit) << c.mode << "/" << c.lane;
        page->thresholdOverlay.onLockChanged(false);
        EXPECT_EQ(model().detection.lockMask, 0);
    }
    // The kit view's lock on lane 5 refuses a commit there.
    viewMode(0);
    // The commit below is refused because both the view and the lane match the lock just set.
    model().selectLane(5);
    page->thresholdOverlay.onLockChanged(true);
    history.clearUndoHistory();
    page->commitThreshold(0.5f);
    EXPECT_EQ(steps(), 0);
}

TEST_F(IntentsTest, PreviewWindow)
{
    viewMode(1);
    const std::int64_t rate = 48000;
    // The margin on each side is the larger of two seconds (96000 samples) and the visible length.
    // While playing, the window is widened to take in two seconds before the playhead and ten
    // after it. With the playhead at 200000 it runs from 104000 to 680000; at 520000 the start
    // stays at 404000, since 424000 would narrow it. A loop replaces all this with its exact
    // bounds, without a margin.
    const struct {
        const char* what;
        double start, visible;
        bool playing;
        std::int64_t playhead;
        edit::Span loop;
        std::int64_t from, to;
    } cases[] = {
        {"margin of two seconds", 500000, 48000, false, -1, {}, 500000 - 96000, 500000 + 48000 + 96000},
        {"margin of the visible length", 500000, 200000, false, -1, {}, 300000, 900000},
        {"never before 0", 1000, 48000, false, -1, {}, 0, 1000 + 48000 + 96000},
        {"playing widens it", 500000, 48000, true, 2000000, {}, 500000 - 96000, 2000000 + 10 * rate},
        {"playing behind it", 500000, 48000, true, 200000, {}, 200000 - 2 * rate, 200000 + 10 * rate},
        {"playing inside it", 500000, 48000, true, 520000, {}, 500000 - 96000, 520000 + 10 * rate},
        {"the loop", 500000, 48000, false, -1, {100, 3000000}, 100, 3000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lane().viewStart = c.start;
        lane().visibleSamples = c.visible;
        det.playing = c.playing;
        det.playhead = c.playhead;
        det.loop = c.loop;
        page->computePreviewWindow();
        const auto& w = model().detection.previewWindow;
        EXPECT_TRUE(w.valid);
        EXPECT_EQ(w.start, c.from);
        EXPECT_EQ(w.end, c.to);
    }
    // View 0 has no preview window, so the valid one left by the loop above must be invalidated.
    viewMode(0);
    page->computePreviewWindow();
    EXPECT_FALSE(model().detection.previewWindow.valid);
}

TEST_F(IntentsTest, LiveRedetectionsAreThrottledTo70Ms)
{
    viewMode(1);
    // Frames are given to lane 2, and that is the lane re-detected below, so the choice follows
    // the lanes with data and not the selection.
    det.laneFrameData[2] = frames(4000);
    // The 70 ms run from the last re-detection, not from the last edit, and the limit itself
    // counts as passed: 1069 is too early and 1070 is not. 1100 is 30 ms after that one, and 1140
    // is exactly 70 after it.
    const struct {
        double at;
        float threshold;
        std::size_t redetects;
    } cases[] = {{1000, 0.30f, 1}, {1069, 0.31f, 1}, {1070, 0.32f, 2}, {1100, 0.33f, 2}, {1140, 0.34f, 3}};
    for (const auto& c : cases) {
        nowMs = c.at;
        lane().viewStart = 100000;
        lane().visibleSamples = 48000;
        page->thresholdOverlay.onKitThresholdEdit(c.threshold);
        EXPECT_EQ(det.redetects.size(), c.redetects) << c.at;
        EXPECT_FLOAT_EQ(stored().mapThreshold, c.threshold);  // the params follow every value
    }
    // Ranged around the view, lane 2 only.
    EXPECT_EQ(det.redetects.back().lane, 2);
    // The view starts at 100000, and two seconds of margin put the start at 4000.
    EXPECT_EQ(det.redetects.back().start, 100000 - 96000);
    // The commit re-detects the whole timeline once.
    page->thresholdOverlay.onThresholdGestureEnd(0.34f, 0.187928f);
    EXPECT_EQ(det.redetects.back().start, 0);
    // 4000 frames of 256 samples each, 1,024,000 samples. The commit takes in the full length and
    // not the preview's window.
    EXPECT_EQ(det.redetects.back().end, 4000 * 256);
    EXPECT_EQ(lastName(), "Detection threshold");
}

TEST_F(IntentsTest, WheelGoesToTheOverviewOverItElseToTheLane)
{
    viewMode(0);
    ASSERT_TRUE(page->laneOverview.isVisible());
    int overviewWheels = 0;
    page->laneOverview.onWheel = [&](std::int64_t, double, float, float) { ++overviewWheels; };
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    // A point 5 pixels above the bottom edge of laneOverview, converted to the overlay's own
    // coordinates by taking off the overlay's top. It has to be computed from the layout, because
    // the overlay receives the wheel event and decides who gets it.
    const float above = static_cast<float>(page->laneOverview.getBottom() - page->thresholdOverlay.getY() - 5);
    page->thresholdOverlay.onWheel(mouseAt(page->thresholdOverlay, {40.0f, above}), wheel);
    EXPECT_EQ(overviewWheels, 1);
    // This point lies outside the strip at the bottom, so the wheel goes to the lane and the count
    // stays at 1.
    page->thresholdOverlay.onWheel(mouseAt(page->thresholdOverlay, {40.0f, 20.0f}), wheel);
    EXPECT_EQ(overviewWheels, 1);
}

// --- hit bar --------------------------------------------------------------------------------

TEST_F(IntentsTest, RetriggerFlashHitsAreTakenOnTheFirstMovement)
{
    viewMode(1);
    det.insertHit(1, 1000, 0.5f, 0xffffffffu, 0, 0.25f, 0);
    det.insertHit(1, 50000, 0.5f, 0xffffffffu, 0, 0.25f, 0);
    det.logEvent(0, 1, 50000, 0, 0);  // the user removed it
    // 30 ms at 48000 samples per second is 1440 samples.
    const std::int64_t near = 48000 * 30 / 1000;
    det.retriggered[1] = {{100000, 0.5f}, {200000, 0.5f}, {300000, 0.5f}, {400000, 0.5f}};
    // Kind 0 drops a candidate within 1440 samples, kind 6 one at exactly the same position. So
    // 100000 and 300000 go, while 200000 (1441 away) and 400000 (1 away) stay.
    det.logEvent(0, 1, 100000 + near, 0, 0);      // within 30 ms, inclusive: removed
    det.logEvent(0, 1, 200000 + near + 1, 0, 0);  // one sample beyond
    det.logEvent(6, 1, 300000, 0, 0);             // exactly
    det.logEvent(6, 1, 400001, 0, 0);             // not exactly
    page->hitBar.onRetriggerPreview(50.0f);
    std::vector<std::int64_t> shown;
    for (const auto& k : lane().retriggerTimes)
        shown.push_back(k.frame);
    // Stored hits and candidates appear together. 1000 is a stored hit, while the one at 50000 is
    // left out because of its event.
    EXPECT_EQ(shown, (std::vector<std::int64_t>{1000, 200000, 400000}));
    // Added after the first preview value. The next value changes the window to 80 but keeps the
    // list of three, so this hit must not show up until a new flash starts.
    det.insertHit(1, 600000, 0.5f, 0xffffffffu, 0, 0.25f, 0);
    page->hitBar.onRetriggerPreview(80.0f);
    EXPECT_EQ(lane().retriggerTimes.size(), 3u);
    EXPECT_FLOAT_EQ(page->detailLane.retriggerWindowMs, 80.0f);
}

TEST_F(IntentsTest, RetriggerFlashHoldsThenFadesWithItsLines)
{
    std::vector<std::string> fade;
    page->detailLane.onFadeDiagnostic = [&](const juce::String& s) { fade.push_back(s.toStdString()); };
    nowMs = 1000;
    page->hitBar.onRetriggerPreview(50.0f);
    EXPECT_TRUE(lane().retriggerHeld);
    nowMs = 3000;
    page->hitBar.onRetriggerPreview(std::nullopt);
    EXPECT_TRUE(lane().retriggerFading);
    ASSERT_EQ(fade.size(), 2u);
    EXPECT_EQ(fade[0], "D 0x0807 50 0 0");
    EXPECT_EQ(fade[1], "D 0x0808 50 2000 1000 400");
    // The value ended at 3000. The flash stays at full strength for 1000 ms, until 4000, then
    // fades over 400 ms: 4200 is halfway, 4399 leaves 1/400 = 0.0025, and at 4400 it is hidden.
    const struct {
        double at;
        float alpha;
        bool shown;
    } steps_[] = {{3999, 1.0f, true}, {4200, 0.5f, true}, {4399, 0.0025f, true}, {4400, 0.0f, false}};
    for (const auto& s : steps_) {
        nowMs = s.at;
        // Called directly so that each row takes its one step at the time just set, without a
        // running timer.
        page->detailLane.timerCallback();
        EXPECT_NEAR(lane().retriggerAlpha, s.alpha, 1e-4) << s.at;
        EXPECT_EQ(lane().showRetrigger, s.shown) << s.at;
    }
    // A value during the fade holds the flash again and tells the state it left.
    nowMs = 5000;
    page->hitBar.onRetriggerPreview(std::nullopt);  // not held: nothing
    EXPECT_EQ(fade.size(), 3u);                      // the lane's own end-of-fade line
    page->hitBar.onRetriggerPreview(60.0f);
    nowMs = 6000;
    page->hitBar.onRetriggerPreview(std::nullopt);
    // Released at 6000, the flash holds until 7000, so at 7100 a quarter of the fade has passed.
    // That gives the 0.75 at the end of the line below.
    nowMs = 7100;
    page->hitBar.onRetriggerPreview(70.0f);
    EXPECT_EQ(fade.back(), "D 0x0807 70 3 0.75");
}

TEST_F(IntentsTest, AChangeOfLaneClearsTheFlash)
{
    viewMode(1);
    page->hitBar.onRetriggerPreview(50.0f);
    ASSERT_TRUE(lane().showRetrigger);
    // The lane changes while the value is still held, so the flash belongs to lane 1 and the
    // release arrives on lane 4. Nothing of it may stay, neither its flags nor its list of times.
    model().selectLane(4);
    page->hitBar.onRetriggerPreview(std::nullopt);  // the context moved: nothing to fade
    EXPECT_FALSE(lane().showRetrigger);
    EXPECT_FALSE(lane().retriggerHeld);
    EXPECT_FALSE(lane().retriggerFading);
    EXPECT_TRUE(lane().retriggerTimes.empty());
}

TEST_F(IntentsTest, ShowingOrHidingTheVelocityMapStopsItsTriggerFeed)
{
    auto& map = page->velocityMap;
    // Leftover values are planted in the map and the page, so the checks below show that the
    // switch really resets them.
    map.flashValid = true;
    map.flashVelocity = 0.7f;
    page->velocityUpdateMs = 5.0;
    // Forgets any targets set before this point, so the count covers the switch alone.
    det.monitorTargets.clear();
    // Inverting the current state makes the test work whether the map starts out shown or hidden.
    map.setVisible(!map.isVisible());
    ASSERT_EQ(det.monitorTargets.size(), 1u);
    // 255 lies outside the lanes 0 to 5, so together with layer -1 this names no lane or layer to
    // monitor.
    EXPECT_EQ(det.monitorTargets[0], (std::pair<int, int>{255, -1}));
    EXPECT_FALSE(map.flashValid);
    EXPECT_EQ(map.flashVelocity, 0.0f);
    EXPECT_EQ(page->velocityUpdateMs, -1.0);
    map.setBounds(map.getBounds().translated(3, 0));  // a move does nothing
    EXPECT_EQ(det.monitorTargets.size(), 1u);
}

TEST_F(IntentsTest, RetriggerCommits)
{
    viewMode(1);
    page->hitBar.onRetriggerPreview(60.0f);
    // The preview writes the window into the stored params at once. A commit therefore has to
    // compare with the value from before the preview, 42, and not with the 60 stored now.
    EXPECT_FLOAT_EQ(stored().retriggerMs, 60.0f);
    page->hitBar.onRetriggerPreview(std::nullopt);
    page->hitBar.onRetriggerCommit(42.0f);  // the stored window: nothing, and the base is back
    EXPECT_EQ(steps(), 0);
    EXPECT_FLOAT_EQ(stored().retriggerMs, 42.0f);
    // 500 is limited to 400 before it is stored, and the undo returns to 42, the window from
    // before.
    page->hitBar.onRetriggerCommit(500.0f);
    EXPECT_EQ(lastName(), "Retrigger window");
    EXPECT_FLOAT_EQ(stored().retriggerMs, 400.0f);
    history.undo();
    EXPECT_FLOAT_EQ(stored().retriggerMs, 42.0f);
    EXPECT_FALSE(det.holds.empty());
    EXPECT_FALSE(det.holds.back());
    // The retrigger window can be committed in view 1, as above. In views 0 and 2 the commit
    // leaves neither a step nor a change.
    for (const int mode : {0, 2}) {
        viewMode(mode);
        history.clearUndoHistory();
        page->hitBar.onRetriggerCommit(80.0f);
        EXPECT_EQ(steps(), 0) << mode;
        EXPECT_FLOAT_EQ(stored().retriggerMs, 42.0f);
    }
}

TEST_F(IntentsTest, AlignmentChoiceIsEngineFieldFive)
{
    page->hitBar.onAlignModeChosen(true);
    EXPECT_TRUE(model().laneEngine[1].alignMode);
    EXPECT_EQ(lastName(), "Align to Transient");
    // Choosing the mode that is already set adds no step.
    page->hitBar.onAlignModeChosen(true);
    EXPECT_EQ(steps(), 1);
    page->hitBar.onAlignModeChosen(false);
    // The step is named after the mode chosen, so the two directions have different names although
    // they change the same field.
    EXPECT_EQ(lastName(), "Align to Phase");
    history.undo();
    EXPECT_TRUE(model().laneEngine[1].alignMode);
}

// --- the shared history ---------------------------------------------------------------------

TEST_F(IntentsTest, AStackEditOpenDuringAnUndoIsRecordedAfterIt)
{
    history.beginNewTransaction("Gain");
    // The UndoManager takes ownership of the raw pointer. The step lies at the bottom of the
    // history as a witness: if anything cleared the history, "Gain" would be gone too.
    history.perform(new ForeignHistoryStep);
    std::unique_ptr<edit::EditCmdBase> move = std::make_unique<LaneMoveCmd>();
    model().run(move, true, "Lane move");
    ASSERT_EQ(model().selectedLane, 1);
    refresh();
    det.stacks[1] = {edit::EditBackend::StackSlotInfo{0, "slot", nullptr, 50, 0, 0}};
    model().beginStackEdit(0, 0);
    // Changes the level of slot 0 from 50 to 70 without recording it yet. The flag set next tells
    // the card that it has an edit to close.
    model().editStackValue(0, 0, 70, 0);
    page->zemCard->stackEditPending = true;
    ASSERT_TRUE(model().pendingStackEdit.marked);

    history.undo();  // moves to lane 3: the card leaves lane 1 and commits the open edit
    EXPECT_EQ(model().selectedLane, 3);
    // JUCE discards actions performed from inside an undo(), so the commit has to wait in
    // deferredCommits until the undo has returned. Recorded at once, the edit would change the
    // value without a step to take it back.
    EXPECT_TRUE(model().deferredCommits.pending());
    model().deferredCommits.runNow();  // the message loop after the undo
    EXPECT_EQ(lastName(), "Stack setting");
    const auto names = history.getUndoDescriptions();
    EXPECT_TRUE(names.contains("Gain"));
    history.undo();
    // The page is now on lane 3, yet the undo restores lane 1, so the command must hold the lane
    // it was made for.
    EXPECT_EQ(det.stacks[1][0].level, 50);
    EXPECT_TRUE(history.canUndo());  // the parameter step stays
}

TEST_F(IntentsTest, AStackEditOpenWhenAnUndoLeavesItsLayerIsRecordedAfterIt)
{
    // The card re-binds its pitch row to the lane's layer inside the undo's refresh;
    // the open stack edit it closes then waits for the undo to return.
    history.beginNewTransaction("Gain");
    history.perform(new ForeignHistoryStep);
    // The keys match the ones LayerChoiceCmd selects, so its undo moves from slot 0 to slot 1 of
    // this stack.
    edit::EditBackend::StackSlotInfo first{0, "first", nullptr, 50, 0, 77}, second{1, "second", nullptr, 60, 0, 88};
    first.ownTune = second.ownTune = true;
    det.stacks[1] = {first, second};
    std::unique_ptr<edit::EditCmdBase> choice = std::make_unique<LayerChoiceCmd>();
    model().run(choice, true, "Layer choice");
    ASSERT_EQ(model().selectedSlot, 0);
    refresh();
    model().beginStackEdit(0, 0);
    model().editStackValue(0, 0, 70, 0);
    page->zemCard->stackEditPending = true;
    ASSERT_TRUE(model().pendingStackEdit.marked);

    history.undo();
    EXPECT_EQ(model().selectedSlot, 1);
    EXPECT_TRUE(model().deferredCommits.pending());
    // The layer choice has been undone and the stack edit isn't recorded yet, so the parameter
    // step is on top until runNow() adds the new one.
    EXPECT_EQ(lastName(), "Gain");
    model().deferredCommits.runNow();
    EXPECT_EQ(lastName(), "Stack setting");
    EXPECT_TRUE(history.getUndoDescriptions().contains("Gain"));
    history.undo();
    EXPECT_EQ(det.stacks[1][0].level, 50);
    // Slot 1 is the selected one by now. The undo must go to slot 0, where the edit was made, and
    // leave this level alone.
    EXPECT_EQ(det.stacks[1][1].level, 60);
    EXPECT_EQ(lastName(), "Gain");
}

TEST_F(IntentsTest, AnUndoWhoseLayerWentChangesNothingAndKeepsTheHistory)
{
    history.beginNewTransaction("Gain");
    history.perform(new ForeignHistoryStep);
    det.stacks[1] = {edit::EditBackend::StackSlotInfo{0, "slot", nullptr, 50, 0, 77}};
    model().selectedSlot = 0;
    // The commit below is made with this slot and key selected, so its command has a layer that
    // can disappear later.
    model().selectedSlotKey = 77;
    page->envelopePanel.onCommit(10, 20, 30, false);
    ASSERT_EQ(lastName(), "Envelope");
    det.stacks[1].clear();
    // Drops the earlier lines, so the count after the undo is that of the undo alone.
    lines.clear();
    history.undo();
    EXPECT_EQ(lines.size(), 1u);
    // With its layer gone the command can't restore anything, but it has to report success all the
    // same: a false from undo() would make JUCE clear the history, and "Gain" and the redo with
    // it. The one log line is the trace it leaves.
    EXPECT_TRUE(history.getUndoDescriptions().contains("Gain"));
    EXPECT_TRUE(history.canRedo());
    history.redo();
    EXPECT_EQ(lastName(), "Envelope");
}

}  // namespace
}  // namespace kv6::test
