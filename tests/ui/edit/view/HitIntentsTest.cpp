// The edit page's hit intents as the lanes, hit bar and toolbar call them, over the
// scriptable backend with an injected millisecond clock: selection and stepping,
// adding and removing, moving and velocities, navigation.
#include "PageFixture.h"
#include "ui/edit/model/HitMapCommands.h"

#include <cmath>
#include <limits>

namespace kv6::test {
namespace {

using edit::HitKey;

// Numbers the tests expect in an event's kind field. Removals come in two: a detected hit's is
// recorded as kRemove, an added hit's as kRemoveExact, so the removal tests count them separately.
constexpr std::uint8_t kRemove = 0, kAdd = 1, kMove = 2, kVelocity = 3, kRemoveExact = 6;

// Puts a page over the scriptable backend where time, auditions and log lines are under the test's
// control. Lane 1 is selected and the timeline is 100 s long, so the tests use keys of lane 1
// unless they select another.
class HitIntentsTest : public PageTest {
protected:
    // The page's clock in milliseconds. Nothing here advances it but the tests, so a limit can be
    // met exactly, such as 139 against 140 ms.
    double now = 10000.0;
    int auditions = 0;
    std::vector<std::string> uiLines, modelLines;

    void SetUp() override
    {
        PageTest::SetUp();
        // Reads the member at the time of the call, so a change of now in the middle of a test
        // takes effect at the page's next look at the clock.
        page->clockMs = [this] { return now; };
        page->auditionHook = [this](const edit::EditBackend::HitAuditionFacts&) { ++auditions; };
        page->uiLogHook = [this](const std::string& line) { uiLines.push_back(line); };
        model().appendLogLine = [this](const std::string& line) { modelLines.push_back(line); };
        // Facts have to be found for an audition to be played; without them the counter would stay
        // at 0 whatever the timing.
        fake.auditionFacts.found = true;
        fake.auditionFacts.kitName = "Kit";
        fake.auditionFacts.sampleNumber = 1;
        fake.banks[0].length = 4800000;  // 100 s at 48 kHz
        model().selectLane(1);
        refresh();
    }
    // Gives the lane's events in a copy, with kind -1 for all kinds. A copy taken before an edit
    // does not show that edit, so the tests fetch again after each change.
    std::vector<edit::HitEvent> eventsOf(int lane, int kind = -1) const { return fake.eventsOn(lane, kind); }
    // An added hit exists only as an event, with no detected hit behind it. Its key is the lane
    // and the event's frame, so moving it in time also changes its key.
    edit::HitEvent& added(int lane, std::int64_t frame, float velocity)
    {
        auto& e = event(kAdd, lane, frame);
        e.velocity = velocity;
        e.originalFrame = frame;
        return e;
    }
    // Counts the undo steps, not the edits: changes that were joined into one gesture count once.
    int undoSteps() const { return history.getUndoDescriptions().size(); }
    // The hit that leads the selection. Further selected hits are in the model's rangeSelection,
    // which does not repeat this one.
    std::optional<HitKey> primary() const { return page->model.selection; }
    // The lane's window, as a zoom of the user's left it.
    void window(double span, double start)
    {
        page->viewState.userZoomed = true;
        lane().setViewWindow(span, start);
    }
};

// --- selection and stepping -----------------------------------------------------------------

TEST_F(HitIntentsTest, StepsToStrictlyLaterOrEarlierHitsAndWraps)
{
    detected(1, 1000);
    detected(1, 2000);  // moved onto 1000: the same current time as the first
    // The move's value is an offset: 2000 - 1000 puts the hit at 1000. Its key stays {1, 2000},
    // the detected frame, and the expectations below use that key.
    event(kMove, 1, 2000, -1000);
    detected(1, 3000);
    struct Case {
        const char* label;
        std::optional<HitKey> from;
        int direction;
        HitKey expected;
    };
    // Order goes by current time, where the hits stand at 1000, 1000 and 3000. From {1, 1000} the
    // next strictly later one is therefore 3000. Backwards from 3000 two hits share the time 1000,
    // and the one with the later key, 2000, is taken.
    const Case cases[] = {
        {"no selection, next: the first hit", std::nullopt, 1, {1, 1000}},
        {"no selection, previous: the last hit", std::nullopt, -1, {1, 3000}},
        {"next skips the hit at the same time", HitKey{1, 1000}, 1, {1, 3000}},
        {"next on the last wraps to the first", HitKey{1, 3000}, 1, {1, 1000}},
        {"previous on the first wraps to the last", HitKey{1, 1000}, -1, {1, 3000}},
        {"previous from the last", HitKey{1, 3000}, -1, {1, 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        model().selection = c.from;
        // An extra key for which no hit exists: a step has to empty the extras in this case too,
        // leaving one selected hit.
        model().rangeSelection = {{1, 99}};
        page->stepHit(c.direction);
        ASSERT_TRUE(primary().has_value());
        EXPECT_EQ(*primary(), c.expected);
        EXPECT_TRUE(model().rangeSelection.empty());
    }
    // Six steps were made and none is in the history: a change of selection is not an undo step.
    EXPECT_EQ(undoSteps(), 0);
}

TEST_F(HitIntentsTest, AStepFirstCommitsTheValueTypedForTheHitItLeaves)
{
    detected(1, 1000, 20.0f / 127.0f);
    detected(1, 2000, 20.0f / 127.0f);
    refresh();
    // With two hits both directions end on the other one: next goes from 1000 to 2000, and
    // previous wraps from the first to the last, also 2000. One set of expectations serves both.
    for (const int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        fake.banks[0].events.clear();
        // The events were emptied directly in the backend, so its serial is raised along with them
        // before the page refreshes from it.
        ++fake.serial;
        refresh();
        history.clearUndoHistory();
        model().selection = HitKey{1, 1000};
        // The last value is the pending mark, here 0: no typed change is waiting until the text
        // change below is reported.
        page->velocityTarget = {{1, 1000}, true, 0};
        page->velocityField.setText("90", juce::dontSendNotification);
        // The text was set without a notification, so the handler is called by hand, as typing
        // would call it. The step then has a typed value to commit.
        page->velocityField.onTextChange();
        page->stepHit(direction);
        EXPECT_EQ(primary(), (HitKey{1, 2000}));
        // The 90 belongs to the hit that was left. If the step changed the selection before
        // committing, the value would land on 2000, which has to keep its 20.
        EXPECT_NEAR(model().findHit({1, 1000})->velocity, 90.0f / 127.0f, 1e-5f);
        EXPECT_NEAR(model().findHit({1, 2000})->velocity, 20.0f / 127.0f, 1e-5f);
        EXPECT_EQ(undoSteps(), 1);
        EXPECT_EQ(page->velocityTarget.pending, 0);
    }
}

TEST_F(HitIntentsTest, StepCentresTheViewAndStopsAtTheTimelinesEnds)
{
    const std::int64_t T = 4800000;
    struct Case {
        const char* label;
        std::int64_t hit;
        double expectedStart;
    };
    // The start is the hit less half the span, held between 0 and T - 48000. Hit 100 would give
    // 100 - 24000 = -23900, so 0; hit T - 50 would give T - 24050, beyond the last possible start,
    // so T - 48000.
    const Case cases[] = {
        {"at the very start", 100, 0.0},
        {"in the middle", 1000000, 1000000 - 24000},
        {"near the end", T - 50, static_cast<double>(T - 48000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.banks[0].hits[1].hits.clear();
        detected(1, c.hit);
        refresh();
        // None of the hits lies in this window of 500000 to 548000 and no case expects its start,
        // so a step that failed to scroll would show.
        window(48000, 500000);
        model().selection.reset();
        uiLines.clear();
        page->stepHit(1);
        EXPECT_DOUBLE_EQ(lane().visibleSamples, 48000.0);
        EXPECT_DOUBLE_EQ(lane().viewStart, c.expectedStart);
        ASSERT_FALSE(uiLines.empty());
        EXPECT_NE(uiLines.front().find("0819"), std::string::npos) << uiLines.front();
    }
}

TEST_F(HitIntentsTest, ToggleAndAddFollowThePrimaryAndExtraRules)
{
    const HitKey a{1, 1000}, b{1, 2000}, c{1, 3000}, d{1, 4000};
    for (const auto& k : {a, b, c, d})
        detected(1, k.frame);
    refresh();
    struct Case {
        const char* label;
        std::optional<HitKey> primary;
        std::vector<HitKey> extra;
        // True calls toggleHit with the first key, false calls addToSelection with the whole list.
        bool toggle;
        std::vector<HitKey> keys;
        std::optional<HitKey> expectedPrimary;
        std::vector<HitKey> expectedExtra;
    };
    // The order of the extras matters. With primary a and extras {b, c}, toggling a promotes c,
    // the last one; toggling d makes d the primary and appends a behind b and c. Adding leaves an
    // existing primary in place: only with nothing selected does the first key that has a hit
    // become the primary, and repeated keys are taken once.
    const Case cases[] = {
        {"toggling the primary: the last extra takes over", a, {b, c}, true, {a}, c, {b}},
        {"toggling a new key: it leads, the old primary follows", a, {b, c}, true, {d}, d, {b, c, a}},
        {"toggling an extra key drops it", a, {b, c}, true, {b}, a, {c}},
        {"toggling the only key clears", a, {}, true, {a}, std::nullopt, {}},
        {"toggling a hit that is not there changes nothing", a, {b}, true, {{1, 5555}}, a, {b}},
        {"adding A, A, B to nothing", std::nullopt, {}, false, {a, a, b}, a, {b}},
        {"adding skips missing hits and the primary", b, {}, false, {{1, 5555}, b, c}, b, {c}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        model().selection = k.primary;
        model().rangeSelection = k.extra;
        if (k.toggle)
            page->toggleHit(k.keys.front());
        else
            page->addToSelection(k.keys);
        EXPECT_EQ(primary(), k.expectedPrimary);
        EXPECT_EQ(model().rangeSelection, k.expectedExtra);
    }
    // The last case left b as primary with c as extra, so the clearing has both parts to drop.
    page->clearHitSelection();
    EXPECT_FALSE(primary().has_value());
    EXPECT_TRUE(model().rangeSelection.empty());
}

TEST_F(HitIntentsTest, AuditionKeepsAtLeast140MillisecondsBetweenTwo)
{
    detected(1, 1000);
    detected(1, 2000);
    refresh();
    struct Case {
        double gap;
        int expected;
    };
    // The limit is inclusive: after 140 ms the second step is heard, after 139 it is silent. The
    // step itself still selects its hit; only the sound is held back.
    for (const Case c : {Case{139.0, 1}, Case{140.0, 2}, Case{100.0, 1}}) {
        SCOPED_TRACE(c.gap);
        auditions = 0;
        // Ten seconds put the previous case's last audition far outside the limit, so the first
        // step of this case is heard.
        now += 10000.0;
        page->stepHit(1);
        now += c.gap;
        page->stepHit(1);
        EXPECT_EQ(auditions, c.expected);
    }
    // No facts to play, or the gate closed: nothing.
    auditions = 0;
    // The time limit is out of the way again, so only the closed gate can keep this step silent.
    now += 10000.0;
    page->auditionGate = [] { return false; };
    page->stepHit(1);
    EXPECT_EQ(auditions, 0);
}

// --- adding and removing --------------------------------------------------------------------

TEST_F(HitIntentsTest, AddAtThePlayheadUsesARecentClickFarFromThePlayhead)
{
    // 48 kHz: a quarter second is 12,000 samples.
    struct Case {
        const char* label;
        std::int64_t playhead;
        double after;
        std::int64_t expected;
        // Whether the click is still held after the add. A click that supplied the position stays
        // for a further add, while one that was passed over is forgotten and its expiry goes back
        // to 0.
        bool remembered;
    };
    // The click at 100000 wins only when the playhead is more than 12,000 samples away, on either
    // side. At 112000 the distance is exactly 12,000, so the hit goes to the playhead; at 87999 it
    // is 12,001, so it goes to the click. The expiry is inclusive: 1200 ms still counts, 1201 does
    // not.
    const Case cases[] = {
        {"playhead 1 s away, within 1.2 s", 100000 + 48000, 1000.0, 100000, true},
        {"playhead a quarter second away exactly", 100000 + 12000, 1000.0, 112000, false},
        {"playhead one sample beyond a quarter second", 100000 - 12001, 1000.0, 100000, true},
        {"click at its expiry still counts", 100000 + 48000, 1200.0, 100000, true},
        {"click past its expiry", 100000 + 48000, 1201.0, 148000, false},
        {"no playhead", -1, 10.0, 100000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.banks[0].events.clear();
        fake.playhead = c.playhead;
        // The click takes its expiry from the clock at this moment, so the clock may move on only
        // afterwards; the other way round each click would be fresh.
        page->cursorClick(100000);
        now += c.after;
        page->addAtPlayhead();
        const auto adds = eventsOf(1, kAdd);
        ASSERT_EQ(adds.size(), 1u);
        EXPECT_EQ(adds[0].frame, c.expected);
        EXPECT_EQ(page->clickExpiryMs != 0.0, c.remembered);
        EXPECT_EQ(history.getUndoDescription(), "Add hit");
        now += 5000.0;
    }
}

TEST_F(HitIntentsTest, PendingAddWaitsForTheAnalysisOfItsWindow)
{
    // Ready when t = p / k - round(r / k x 0.01) >= -2303 and (t + 2303) / 256 < n.
    struct Case {
        const char* label;
        std::int32_t k;
        std::size_t frames;
        std::int64_t position;
        bool ready;
    };
    // At 48 kHz the rounded term is 480, or 240 when decimated by 2. First case: p = 8416, t =
    // 7936, and (7936 + 2303) / 256 is 39, below 40 frames. One sample later it is 40 and the add
    // has to wait. At position 0, t = -480 gives 1823 / 256 = 7, so seven frames are too few and
    // eight are enough.
    const Case cases[] = {
        {"last covered sample", 1, 40, 480 + 256 * 40 - 2303 - 1, true},
        {"one sample past the analysis", 1, 40, 480 + 256 * 40 - 2303, false},
        {"at 0 with seven frames", 1, 7, 0, false},
        {"at 0 with eight frames", 1, 8, 0, true},
        {"decimated by 2, covered", 2, 40, 2 * (240 + 256 * 40 - 2303 - 1), true},
        {"decimated by 2, one frame short", 2, 40, 2 * (240 + 256 * 40 - 2303), false},
    };
    viewMode(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.banks[0].events.clear();
        // A case that is not ready leaves its request waiting, and the next case would count it as
        // its own.
        model().pendingAdds.clear();
        fake.decimation = c.k;
        fake.laneFrameData[1] = frames(c.frames, 0.5f);
        // While capturing, the position of an add comes from the live position in liveNow, not
        // from the playhead.
        fake.capturing = true;
        fake.liveNow = c.position;
        page->addAtPlayhead();
        // A request either becomes an event at once or is kept as pending, so exactly one of the
        // two counts is 1.
        EXPECT_EQ(eventsOf(1, kAdd).size(), c.ready ? 1u : 0u);
        EXPECT_EQ(model().pendingAdds.size(), c.ready ? 0u : 1u);
    }
}

TEST_F(HitIntentsTest, PendingAddLandsAfterItsDeadlineWithTheFallbackVelocity)
{
    model().selectLane(5);
    refresh();
    fake.capturing = true;
    fake.liveNow = 96000;  // no analysis there
    page->addAtPlayhead();
    ASSERT_EQ(model().pendingAdds.size(), 1u);
    // The deadline is 1000 ms after the request, and inclusive: at 999 ms the add still waits, at
    // 1000 it lands.
    now += 999.0;
    page->flushReadyAdds(now);
    EXPECT_TRUE(eventsOf(5, kAdd).empty());
    now += 1.0;
    page->flushReadyAdds(now);
    const auto adds = eventsOf(5, kAdd);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].frame, 96000);
    // With no analysis at that position there is no level to take a velocity from, so the add gets
    // the fixed 0.55.
    EXPECT_FLOAT_EQ(adds[0].velocity, 0.55f);
    EXPECT_TRUE(model().pendingAdds.empty());

    // The lane's frames flush as well.
    page->addAtPlayhead();
    ASSERT_EQ(model().pendingAdds.size(), 1u);
    now += 1000.0;
    // Nobody passes the time here: the lane's poll reads the injected clock, so now has to be past
    // the deadline before the call.
    lane().onFramePoll();
    // The live position has not moved, so both adds are at 96000. The second is an event of its
    // own and does not replace the first.
    EXPECT_EQ(eventsOf(5, kAdd).size(), 2u);
    EXPECT_TRUE(model().pendingAdds.empty());

    // Beyond the timeline, or with no position: ignored.
    fake.liveNow = 4800000;
    page->addAtPlayhead();
    fake.liveNow = -1;
    page->addAtPlayhead();
    EXPECT_TRUE(model().pendingAdds.empty());
}

TEST_F(HitIntentsTest, PendingAddsLandOnTheLaneSelectedWhenTheyAreFlushed)
{
    // Two live requests on lane 1 whose analysis never comes; the lane changes before
    // the flush (as the shell's hooks set it, without a lane choice of the page).
    struct Case {
        const char* label;
        int laneAtFlush;
        bool busy;
        int expectedLane;  // -1: dropped
    };
    // The requests are made on lane 1 in all cases; the lane that counts is the one selected at
    // the flush. A number past the end is held to the last lane, so 6 becomes 5.
    const Case cases[] = {
        {"another lane since the request", 2, false, 2},
        {"a lane past the last: the last", 6, false, 5},
        {"the same lane", 1, false, 1},
        {"busy at the flush: dropped", 2, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.banks[0].events.clear();
        model().pendingAdds.clear();
        // Busy has to be off while the requests are made; it is turned on again only just before
        // the flush.
        model().isBusy = nullptr;
        // The case before may have left lane 1 selected. Going through lane 0 makes the choice of
        // lane 1 a real change each time.
        model().selectLane(0);
        model().selectLane(1);
        refresh();
        history.clearUndoHistory();
        fake.capturing = true;
        for (const std::int64_t at : {96000, 120000}) {
            fake.liveNow = at;
            page->addAtPlayhead();
        }
        ASSERT_EQ(model().pendingAdds.size(), 2u);
        ASSERT_TRUE(fake.banks[0].events.empty());
        model().selectedLane = c.laneAtFlush;
        if (c.busy)
            model().isBusy = [] { return true; };
        now += 1000.0;
        page->flushReadyAdds(now);
        // The queue is emptied in the busy case too: those requests are dropped, not kept for a
        // later flush.
        EXPECT_TRUE(model().pendingAdds.empty());
        if (c.expectedLane < 0) {
            EXPECT_TRUE(fake.banks[0].events.empty());
            EXPECT_EQ(undoSteps(), 0);
            continue;
        }
        const auto adds = eventsOf(c.expectedLane, kAdd);
        ASSERT_EQ(adds.size(), 2u);
        EXPECT_EQ(adds[0].frame, 96000);
        EXPECT_EQ(adds[1].frame, 120000);
        for (const auto& a : adds)
            EXPECT_FLOAT_EQ(a.velocity, 0.55f);
        EXPECT_EQ(fake.banks[0].events.size(), 2u) << "nothing on the lane of the request";
        // Both adds land in one flush and at the same clock time, yet each is a step of its own
        // and can be undone alone.
        EXPECT_EQ(undoSteps(), 2);
        EXPECT_EQ(history.getUndoDescription(), "Add hit");
    }
    model().isBusy = nullptr;
}

TEST_F(HitIntentsTest, RemovingASelectionOfThreeIsOneStepWithTheRightRemovals)
{
    detected(1, 1000);
    detected(1, 2000);
    added(1, 3000, 0.6f);
    refresh();
    const HitKey a{1, 1000}, b{1, 2000}, c{1, 3000};
    model().selection = a;
    model().rangeSelection = {b, c};
    page->removeSelection();
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Remove hits");
    // The two detected hits give one kRemove each and the added hit gives one kRemoveExact: three
    // events, but a single undo step.
    EXPECT_EQ(eventsOf(1, kRemove).size(), 2u);
    EXPECT_EQ(eventsOf(1, kRemoveExact).size(), 1u);
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(eventsOf(1, kRemove).empty());
    EXPECT_TRUE(eventsOf(1, kRemoveExact).empty());
    // The undo brings back the selection with its order, not just the events, so the same three
    // hits can be acted on again.
    EXPECT_EQ(primary(), a);
    EXPECT_EQ(model().rangeSelection, (std::vector<HitKey>{b, c}));
}

TEST_F(HitIntentsTest, SingleRemovalNeedsItsHit)
{
    detected(1, 1000);
    detected(1, 1010);  // a neighbour within 30 ms
    added(1, 5000, 0.5f);
    refresh();
    struct Case {
        const char* label;
        std::optional<HitKey> selection;
        int expectedKind;  // -1: nothing recorded
    };
    // The key 1005 lies 5 samples from the hits at 1000 and 1010. A lookup by nearness would take
    // one of them; removal needs the exact key, so nothing is recorded.
    const Case cases[] = {
        {"no selection", std::nullopt, -1},
        {"a key whose hit vanished", HitKey{1, 1005}, -1},
        {"a detected hit", HitKey{1, 1000}, kRemove},
        {"an added hit", HitKey{1, 5000}, kRemoveExact},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        history.clearUndoHistory();
        // The events pile up from case to case, the added hit's own event among them, so a case is
        // judged by the growth and not by the total.
        const auto before = fake.banks[0].events.size();
        model().selection = c.selection;
        model().rangeSelection.clear();
        page->removeSelection();
        if (c.expectedKind < 0) {
            EXPECT_EQ(fake.banks[0].events.size(), before);
            EXPECT_EQ(undoSteps(), 0);
            continue;
        }
        ASSERT_EQ(fake.banks[0].events.size(), before + 1);
        EXPECT_EQ(fake.banks[0].events.back().kind, c.expectedKind);
        EXPECT_EQ(history.getUndoDescription(), "Remove hit");
    }
}

TEST_F(HitIntentsTest, ResetUsesTheSelectedLaneAndTheHitBarReachesIt)
{
    detected(1, 1000);
    event(kRemove, 1, 1000);
    // A removal on another lane, there to show that the restore touches the selected lane alone.
    event(kRemove, 0, 1000);
    refresh();
    // Calls what the hit bar's button calls, so the connection from the bar to the page is tested
    // along with the restore.
    page->hitBar.onRestoreRemoved();
    EXPECT_EQ(history.getUndoDescription(), "Restore removed");
    EXPECT_TRUE(eventsOf(1, kRemove).empty());
    EXPECT_EQ(eventsOf(0, kRemove).size(), 1u);
    // Busy: ignored.
    event(kRemove, 1, 1000);
    model().isBusy = [] { return true; };
    page->hitBar.onRestoreRemoved();
    EXPECT_EQ(eventsOf(1, kRemove).size(), 1u);
}

// --- moving and velocities ------------------------------------------------------------------

TEST_F(HitIntentsTest, NudgeClampsAtSampleZero)
{
    detected(1, 10);
    refresh();
    // The arguments are the hit, the offset in samples, the velocity change and the id of the key
    // press. From 10 an offset of -50 would end at -40, so it is cut to -10 and the hit stands at
    // 0.
    page->keyboardNudge({1, 10}, -50, 0.0f, 1);
    ASSERT_EQ(eventsOf(1, kMove).size(), 1u);
    EXPECT_EQ(eventsOf(1, kMove)[0].value, -10);
    EXPECT_EQ(history.getUndoDescription(), "Nudge hit");
    // A new key press would normally be a new step, but the hit is at 0 already and cannot move,
    // so nothing is recorded.
    page->keyboardNudge({1, 10}, -50, 0.0f, 2);
    EXPECT_EQ(eventsOf(1, kMove)[0].value, -10);
    EXPECT_EQ(undoSteps(), 1);
}

TEST_F(HitIntentsTest, AddedHitsMoveToTheFirstFreeTime)
{
    added(1, 1000, 0.5f);
    added(1, 1001, 0.5f);
    detected(1, 1002);
    refresh();
    // The last argument is the hit being moved, whose own place counts as free. From 1001 the
    // search passes the added hit there and the detected one at 1002 and ends at 1003; from 1000
    // it stops at once, as only the hit itself is there.
    EXPECT_EQ(page->firstFreeTime(1, 1001, {1, 1000}), 1003);
    EXPECT_EQ(page->firstFreeTime(1, 1000, {1, 1000}), 1000);
    page->keyboardNudge({1, 1000}, 1, 0.0f, 7);
    const auto adds = eventsOf(1, kAdd);
    ASSERT_EQ(adds.size(), 2u);
    // An added hit is moved by replacing its event, and the new one goes to the end. The untouched
    // hit at 1001 is therefore adds[0] and the moved one adds[1]; the check further down at frame
    // 0 relies on the same order.
    EXPECT_EQ(adds[1].frame, 1003);
    // The move gave the hit a new key, so the selection has to be set to it; the old key {1, 1000}
    // no longer names a hit.
    EXPECT_EQ(primary(), (HitKey{1, 1003}));
    // Onto sample 0 and no further.
    page->keyboardNudge({1, 1003}, -5000, 0.0f, 8);
    EXPECT_EQ(eventsOf(1, kAdd)[1].frame, 0);
}

TEST_F(HitIntentsTest, TenRepeatsOfANudgeKeyAreOneStep)
{
    detected(1, 5000);
    refresh();
    for (int i = 0; i < 10; ++i)
        page->keyboardNudge({1, 5000}, 3, 0.0f, 41);
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Nudge hit");
    ASSERT_EQ(eventsOf(1, kMove).size(), 1u);
    // The offsets add up in a single event: 10 x 3 = 30. A detected hit keeps its key when it
    // moves, which is why the loop can name {1, 5000} each time.
    EXPECT_EQ(eventsOf(1, kMove)[0].value, 30);
    // The top bit of the gesture number tells the sources apart: it is clear for a key press and
    // set for the velocity buttons, so a repeat id cannot be taken for a button's gesture.
    EXPECT_EQ(page->lastGesture & 0x80000000u, 0u);
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(eventsOf(1, kMove).empty());
    // Another repeat id is another step.
    page->keyboardNudge({1, 5000}, 3, 0.0f, 41);
    page->keyboardNudge({1, 5000}, 3, 0.0f, 42);
    EXPECT_EQ(undoSteps(), 2);
}

TEST_F(HitIntentsTest, VelocityButtonsJoinWithin400Milliseconds)
{
    detected(1, 1000, 64.0f / 127.0f);
    refresh();
    model().selection = HitKey{1, 1000};
    // The gap is measured from the click before, not from the first. The three clicks span 700 ms
    // and still form one step, and a gap of exactly 400 ms still joins.
    for (const double gap : {0.0, 300.0, 400.0}) {
        now += gap;
        page->velocityStep(1);
    }
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Nudge velocity");
    EXPECT_NE(page->lastGesture & 0x80000000u, 0u);
    EXPECT_NEAR(model().findHit({1, 1000})->velocity, 67.0f / 127.0f, 1e-6f);
    // 500 ms is beyond the limit, so the same button starts a new step.
    now += 500.0;
    page->velocityStep(1);
    EXPECT_EQ(undoSteps(), 2);
    // The other button is another gesture.
    now += 10.0;
    page->velocityStep(-1);
    EXPECT_EQ(undoSteps(), 3);
}

TEST_F(HitIntentsTest, VelocityUpAtFullVelocityRecordsNothing)
{
    detected(1, 1000, 1.0f);
    refresh();
    model().selection = HitKey{1, 1000};
    // The raised velocity is held at 1.0, which the hit already has; with no change there is
    // neither an event nor an empty undo step.
    page->velocityStep(1);
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_TRUE(eventsOf(1, kVelocity).empty());
}

TEST_F(HitIntentsTest, TypedVelocityReadsOneTo127)
{
    struct Case {
        const char* text;
        bool sets;
        float expected;
    };
    // Numbers from 1 to 127 are accepted, with leading spaces and a plus sign allowed. Other text
    // is dropped, not held to the nearest limit. The velocity has a floor of 0.06, so a typed 1
    // gives 0.06 and not 1/127, about 0.008.
    const Case cases[] = {
        {"0", false, 0.0f},         {"1", true, 0.06f},  {"127", true, 1.0f},   {"128", false, 0.0f},
        {"64", true, 64 / 127.0f},  {"abc", false, 0.0f}, {"-1", false, 0.0f}, {"300", false, 0.0f},
        {"", false, 0.0f},          {"  +90", true, 90 / 127.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake.banks[0].events.clear();
        fake.banks[0].hits[1].hits.clear();
        detected(1, 1000, 20.0f / 127.0f);
        refresh();
        model().selection = HitKey{1, 1000};
        history.clearUndoHistory();
        // The pending mark is set by hand to 1, as no text change is reported here; without it
        // there would be no typed value to commit.
        page->velocityTarget = {{1, 1000}, true, 1};
        page->velocityField.setText(c.text, juce::dontSendNotification);
        page->commitTypedVelocity();
        // The mark is cleared for rejected text as well, so a later commit does not try the same
        // text again.
        EXPECT_EQ(page->velocityTarget.pending, 0);
        const auto v = eventsOf(1, kVelocity);
        ASSERT_EQ(v.size(), c.sets ? 1u : 0u);
        if (c.sets) {
            EXPECT_NEAR(v[0].velocity, c.expected, 1e-6f);
        }
        EXPECT_EQ(undoSteps(), c.sets ? 1 : 0);
    }
}

TEST_F(HitIntentsTest, EachTypedVelocityAndEachDragIsItsOwnStep)
{
    // Two changes of one hit in a row, with no time between them: never merged.
    const auto typed = [this](const char* text) {
        page->velocityTarget = {{1, 1000}, true, 1};
        page->velocityField.setText(text, juce::dontSendNotification);
        page->commitTypedVelocity();
    };
    const struct {
        const char* label;
        bool addedHit;
        std::function<void()> first, second;
        // Checks the state between the two changes, which shows that the first undo took back the
        // second change alone.
        std::function<void()> afterOneUndo;
    } cases[] = {
        {"typed twice", false, [&] { typed("90"); }, [&] { typed("100"); },
         [&] { EXPECT_NEAR(model().findHit({1, 1000})->velocity, 90.0f / 127.0f, 1e-5f); }},
        {"a velocity button, then typed", false, [&] { page->velocityStep(1); }, [&] { typed("100"); },
         [&] { EXPECT_NEAR(model().findHit({1, 1000})->velocity, 65.0f / 127.0f, 1e-5f); }},
        {"two drags of a detected hit", false, [&] { page->dragHit({1, 1000}, 100, std::nullopt); },
         [&] { page->dragHit({1, 1000}, 100, std::nullopt); },
         [&] {
             // Two drags of 100 add up to 200; after one undo the move is still there with the
             // first drag's 100.
             ASSERT_EQ(eventsOf(1, kMove).size(), 1u);
             EXPECT_EQ(eventsOf(1, kMove)[0].value, 100);
         }},
        {"two drags of an added hit", true, [&] { page->dragHit({1, 1000}, 0, 0.7f); },
         [&] { page->dragHit({1, 1000}, 0, 0.8f); },
         [&] {
             ASSERT_EQ(eventsOf(1, kAdd).size(), 1u);
             EXPECT_FLOAT_EQ(eventsOf(1, kAdd)[0].velocity, 0.7f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.banks[0].events.clear();
        fake.banks[0].hits[1].hits.clear();
        if (c.addedHit)
            added(1, 1000, 0.5f);
        else
            detected(1, 1000, 64.0f / 127.0f);
        refresh();
        model().selection = HitKey{1, 1000};
        model().rangeSelection.clear();
        history.clearUndoHistory();
        // The clock stands still between the two changes, so it is not a time gap that keeps them
        // apart.
        c.first();
        c.second();
        EXPECT_EQ(undoSteps(), 2);
        ASSERT_TRUE(history.undo());
        c.afterOneUndo();
        ASSERT_TRUE(history.undo());
        // After both undos a detected hit has no event left, while an added hit still has the add
        // event that it consists of.
        EXPECT_EQ(eventsOf(1).size(), c.addedHit ? 1u : 0u);
    }
}

TEST_F(HitIntentsTest, SelectionVelocityMovesRelativelyOrSetsAbsolutely)
{
    const HitKey a{1, 1000}, b{1, 2000}, c{1, 3000};
    detected(1, 1000, 64.0f / 127.0f);
    detected(1, 2000, 40.0f / 127.0f);
    added(1, 3000, 100.0f / 127.0f);
    refresh();
    model().selection = a;
    model().rangeSelection = {b, c};
    // With several hits selected the button shifts each by one step and keeps their differences:
    // 64, 40 and 100 become 65, 41 and 101. The step has its own name, "Hit velocity".
    page->velocityStep(1);
    EXPECT_EQ(history.getUndoDescription(), "Hit velocity");
    EXPECT_NEAR(model().findHit(a)->velocity, 65.0f / 127.0f, 1e-5f);
    EXPECT_NEAR(model().findHit(b)->velocity, 41.0f / 127.0f, 1e-5f);
    EXPECT_NEAR(model().findHit(c)->velocity, 101.0f / 127.0f, 1e-5f);

    // The target names only the primary, yet the typed value goes to the whole selection, because
    // that hit is part of it.
    page->velocityTarget = {a, true, 1};
    page->velocityField.setText("100", juce::dontSendNotification);
    page->commitTypedVelocity();
    for (const auto& k : {a, b, c})
        EXPECT_NEAR(model().findHit(k)->velocity, 100.0f / 127.0f, 1e-5f);
    EXPECT_EQ(primary(), a);
    EXPECT_EQ(model().rangeSelection, (std::vector<HitKey>{b, c}));
    ASSERT_TRUE(history.undo());
    // One undo takes the typed value back from the group, down to 41. The earlier button step,
    // which raised this hit from 40, stays.
    EXPECT_NEAR(model().findHit(b)->velocity, 41.0f / 127.0f, 1e-5f);
}

TEST_F(HitIntentsTest, VelocityChangesBelowHalfAStepAreIgnored)
{
    detected(1, 1000, 64.0f / 127.0f);
    refresh();
    // The hit is at 64, so 64.49 differs by 0.49 of a step and is ignored, while 64.51 is just
    // over half and is recorded. The second call has another gesture number, so it cannot count as
    // part of the first.
    page->setOneHitVelocity({1, 1000}, 0x80000005u, 64.49f / 127.0f);
    EXPECT_EQ(undoSteps(), 0);
    page->setOneHitVelocity({1, 1000}, 0x80000006u, 64.51f / 127.0f);
    EXPECT_EQ(undoSteps(), 1);
}

TEST_F(HitIntentsTest, DragsOfAddedAndDetectedHits)
{
    added(1, 1000, 0.5f);
    detected(1, 5000, 0.5f);
    refresh();
    // Only vertically: a replacement with the new velocity at the same time.
    page->dragHit({1, 1000}, 0, 0.9f);
    EXPECT_EQ(history.getUndoDescription(), "Drag hit");
    auto adds = eventsOf(1, kAdd);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].frame, 1000);
    EXPECT_FLOAT_EQ(adds[0].velocity, 0.9f);
    // Nothing to do: no step.
    page->dragHit({1, 1000}, 0, std::nullopt);
    page->dragHit({1, 1000}, 0, 0.9f);
    EXPECT_EQ(undoSteps(), 1);
    // A detected hit moves; a drag of a hit that went records nothing.
    page->dragHit({1, 5000}, -200, std::nullopt);
    ASSERT_EQ(eventsOf(1, kMove).size(), 1u);
    EXPECT_EQ(eventsOf(1, kMove)[0].value, -200);
    page->dragHit({1, 7777}, 100, 0.3f);
    EXPECT_EQ(undoSteps(), 2);
}

// --- navigation -----------------------------------------------------------------------------

TEST_F(HitIntentsTest, ZoomButtonsKeepTheCentreWithinTheLimits)
{
    struct Case {
        const char* label;
        std::int64_t total;
        double span, start, factor;
        double expectedSpan, expectedStart;
    };
    // The centre stays put: 10000 + 500 = 10500, and a span of 500 around it starts at 10250. From
    // 20 samples the halved span of 10 is raised to 16, around 10010, so the start is 10002. A
    // timeline shorter than 16 samples is shown whole.
    const Case cases[] = {
        {"zoom in on 1,000 at 10,000", 4800000, 1000, 10000, 2.0, 500, 10250},
        {"zoom in stops at 16 samples", 4800000, 20, 10000, 2.0, 16, 10002},
        {"zoom out on the whole timeline", 4800000, 4800000, 0, 0.5, 4800000, 0},
        {"a timeline of 10 samples", 10, 10, 0, 2.0, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The length of the timeline limits the window, so it is set first; otherwise the window
        // would be set against the previous case's length.
        lane().clampWindow(c.total, 48000);
        lane().setViewWindow(c.span, c.start);
        // A negative value stands for no report. The lane reports a zoom only when the span really
        // changes, so the cases at a limit leave it at -1.
        double reportedRatio = -1.0;
        page->detailLane.onZoomChanged = [&](double r) { reportedRatio = r; };
        page->zoomBy(c.factor);
        EXPECT_DOUBLE_EQ(lane().visibleSamples, c.expectedSpan);
        EXPECT_DOUBLE_EQ(lane().viewStart, c.expectedStart);
        // Pressing the button marks the view as zoomed by the user even when the span was at its
        // limit and did not change.
        EXPECT_TRUE(page->viewState.userZoomed);
        EXPECT_EQ(reportedRatio < 0.0, c.expectedSpan == c.span);
    }
}

TEST_F(HitIntentsTest, AZoomMovesTheOverviewsWindowPastItsInset)
{
    struct Case {
        const char* label;
        bool wide;
        double inset;  // pixels
    };
    // The width is a divisor below, so the test stops here if the lane has not been laid out.
    const int W = lane().widthPx;
    ASSERT_GT(W, 0);
    for (const Case c : {Case{"reference width", true, 89.024}, Case{"own width", false, W * 0.104}}) {
        SCOPED_TRACE(c.label);
        auto& overview = page->laneOverview.state;
        overview.width = W;
        overview.compact = c.wide;
        lane().clampWindow(4800000, 48000);
        lane().setViewWindow(96000, 480000);
        page->zoomBy(2.0);
        // The window of 96000 at 480000 is halved around its centre, which moves its start by
        // 24000.
        const double L = 48000.0, S = 480000.0 + 24000.0;
        // The inset is cut to whole pixels and turned into samples. If the lane were 800 pixels
        // wide, its own inset would be 83.2, so 83 pixels of 60 samples: 4980. The focus would
        // start at 508980 and, with the length shortened by the same amount, end at 552000, the
        // end of the window.
        const std::int64_t start = std::llround(S + std::floor(c.inset) * (L / W));
        EXPECT_EQ(overview.focusStart, start);
        EXPECT_EQ(overview.focusEnd, start + std::llround(L - std::floor(c.inset) * (L / W)));
    }
}

TEST_F(HitIntentsTest, OverviewWheelScrollsSidewaysOrZoomsAroundTheAnchor)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        double dx, dy;
        double expectedSpan, expectedStart;
    };
    // 80,000 samples over the lane's width; the anchor 200,000 at a quarter.
    const Case cases[] = {
        {"dy 1 divides the span by 8", 0, 1, 10000, 200000 - 2500},
        {"dy -1 multiplies it by 8", 0, -1, 640000, 200000 - 160000},
        {"a huge dy stops at 16 samples", 0, 1e9, 16, 200000 - 4},
        {"a huge negative dy shows everything", 0, -1e9, 4800000, 0},
        {"a sideways tick moves 120 pixels left", 1, 0, 80000, -1},
        {"NaN moves nothing", nan, nan, 80000, 160000},
        {"infinity moves nothing", inf, 0, 80000, 160000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        lane().clampWindow(4800000, 48000);
        lane().setViewWindow(80000, 160000);
        // Taken before the wheel event, as the 120 pixels are converted at the scale that was in
        // force when it came.
        const double spp = lane().samplesPerPixel();
        page->overviewWheel(200000, 0.25, c.dx, c.dy);
        EXPECT_DOUBLE_EQ(lane().visibleSamples, c.expectedSpan);
        EXPECT_DOUBLE_EQ(lane().viewStart, c.expectedStart < 0 ? 160000 - 120 * spp : c.expectedStart);
    }
}

TEST_F(HitIntentsTest, RememberedViewIsReappliedOnlyForANonZeroCall)
{
    lane().clampWindow(4800000, 48000);
    lane().setViewWindow(96000, 300000);
    page->viewState.rememberView();
    // A copy, so the comparison at the end is with the view as it was remembered, whatever happens
    // to the model's own value since.
    const auto remembered = model().viewGeometry;
    lane().setViewWindow(480000, 1000000);
    // With 0 the call leaves the window alone, although a remembered view is there to go back to.
    page->reapplyView(0);
    EXPECT_DOUBLE_EQ(lane().visibleSamples, 480000);
    page->reapplyView(1);
    // The span is compared with a small tolerance, the start as a whole sample.
    EXPECT_NEAR(lane().visibleSamples, 96000, 1e-6);
    EXPECT_EQ(lane().viewStartSample, remembered.viewStart);
}

TEST_F(HitIntentsTest, PaintLogWritesOnlyAbove2Milliseconds)
{
    struct Case {
        double ms;
        std::size_t lines;
    };
    // The limit is exclusive: a paint of exactly 2 ms writes nothing.
    for (const Case c : {Case{1.5, 0}, Case{2.0, 0}, Case{2.5, 1}}) {
        SCOPED_TRACE(c.ms);
        modelLines.clear();
        edit::DetailLane::OverlayPaintStats stats;
        stats.markCount = 7;
        stats.elapsedMs = c.ms;
        page->paintLog(stats);
        // Stops the test on a wrong count, so that the first line is read only when there is one.
        ASSERT_EQ(modelLines.size(), c.lines);
        if (c.lines > 0) {
            EXPECT_NE(modelLines[0].find("0814"), std::string::npos) << modelLines[0];
        }
    }
}

// --- the lane's own requests reach the intents -----------------------------------------------

TEST_F(HitIntentsTest, TheDetailLanesRequestsAreWired)
{
    detected(1, 1000);
    detected(1, 2000);
    refresh();
    // The lane's callbacks are called directly, without mouse or keys. This shows that the page
    // has connected them, and that the selection made by one is what the next acts on.
    page->detailLane.onSelectHit({1, 2000});
    EXPECT_EQ(primary(), (HitKey{1, 2000}));
    page->detailLane.onRemoveSelected();
    EXPECT_EQ(history.getUndoDescription(), "Remove hit");
    // The hit at 2000 has been removed and is passed over, which leaves 1000 as the only place to
    // go.
    page->detailLane.onStepHit(-1);
    EXPECT_EQ(primary(), (HitKey{1, 1000}));
    page->detailLane.onClearSelection();
    EXPECT_FALSE(primary().has_value());
    // The step and the clearing came after the removal but are not in the history, so the undo
    // reaches the removal directly.
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(eventsOf(1, kRemove).empty());
}

}  // namespace
}  // namespace kv6::test
