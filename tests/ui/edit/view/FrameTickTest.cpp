// The edit page's frame tick, driven by calling it with a clock of the test's own (no
// timer, no waiting): the velocity map's flash, the held seek, the follower, the slot
// glow, the note-map check, the diagnostic lines, a failing step, the frame service
// and the panels' time scale.
#include "PageFixture.h"

#include "ui/viz/K6VizService.h"

#include <cmath>
#include <new>
#include <sstream>

namespace kv6::test {
namespace {

// The scriptable backend with the questions the tick asks answered from fields.
class TickBackend : public SuppressingBackend {
public:
    ui::edit::MonitorReading monitor;
    int monitorTargetLane = -2, monitorTargetLayer = -2;
    bool throwOnBusy = false;
    bool busy = false;
    std::uint64_t token = 0;
    void setMonitorTarget(std::uint8_t lane, std::int32_t layer) override
    {
        monitorTargetLane = lane;
        monitorTargetLayer = layer;
    }
    ui::edit::MonitorReading pollMonitor() override { return monitor; }
    ui::edit::AnalysisBusyState analysisBusy() override
    {
        if (throwOnBusy)
            throw std::bad_alloc();
        return {busy, 0.0};
    }
    std::uint64_t captureToken() override { return token; }
};

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;)
        out.push_back(f);
    return out;
}

class FrameTickTest : public PageTest {
protected:
    TickBackend tb;
    double nowMs = 100000.0;
    std::vector<std::string> lines;

    void SetUp() override
    {
        PageTest::SetUp();
        model().attachBackend(&tb);
        page->clockMs = [this] { return nowMs; };
        model().appendLogLine = [this](const std::string& l) { lines.push_back(l); };
        tb.rate = 44100;
    }
    // One tick at clock `seconds` with the page's millisecond clock moved along.
    void tickAt(double seconds)
    {
        nowMs = 100000.0 + seconds * 1000.0;
        page->tick(seconds);
    }
    std::vector<std::string> linesOf(const char* code) const
    {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(std::string("D ") + code + " ", 0) == 0 || l == std::string("D ") + code)
                out.push_back(l);
        return out;
    }
    // The velocity map shown with two dynamic groups, split at 0.5: triggers of
    // samples 1 and 2 have bands to light.
    void showMap()
    {
        page->velocityMap.setVisible(true);
        page->velocityMap.groupLevels = {{1, 0.3f}, {2, 0.7f}};
    }
    // A lane of `seconds` at 44.1 kHz showing [start, start + span) seconds.
    void window(double seconds, double start, double span)
    {
        lane().openEnded = false;
        lane().clampWindow(static_cast<std::int64_t>(seconds * 44100.0), 44100);
        lane().setViewWindow(span * 44100.0, start * 44100.0);
    }
};

TEST_F(FrameTickTest, FlashLevelCurve)
{
    struct Row {
        double x;
        float start, level;
    } rows[] = {
        {0.0, 0.0f, 0.0f},   {0.01, 0.0f, 0.5f},  {0.01, 0.4f, 0.7f}, {0.02, 0.0f, 1.0f},
        {0.27, 0.0f, 0.5f},  {0.52, 0.0f, 0.0f},  {0.6, 0.0f, 0.0f},  {-0.1, 0.0f, 0.0f},
        {NAN, 0.0f, 0.0f},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(edit::EditView::flashLevel(r.x, r.start), r.level, 1e-6) << r.x << " from " << r.start;
}

TEST_F(FrameTickTest, FlashFromTheHitsAge)
{
    showMap();
    tickAt(10.0);
    // Reported 0.6 s after it was played: too late to flash.
    tb.monitor = {0.8f, 0.6, 1, true};
    tickAt(10.033);
    EXPECT_FALSE(page->velocityMap.flashValid);
    // Reported 0.1 s after: the flash is already in its fall.
    tb.monitor = {0.8f, 0.1, 1, true};
    tickAt(10.066);
    ASSERT_TRUE(page->velocityMap.flashValid);
    EXPECT_NEAR(page->velocityMap.flashTime, 9.966, 1e-9);
    EXPECT_FLOAT_EQ(page->velocityMap.flashVelocity, 0.8f);
    const float falling = edit::EditView::flashLevel(0.1, 0.0f);
    EXPECT_GT(falling, 0.0f);
    EXPECT_LT(falling, 1.0f);
    EXPECT_EQ(tb.monitorTargetLane, model().selectedLane);
}

TEST_F(FrameTickTest, SecondFlashStartsFromTheFirstsLevel)
{
    showMap();
    tickAt(5.0);
    tb.monitor = {0.5f, 0.0, 1, true};
    tickAt(5.033);  // the first hit at 5.033
    tb.monitor = {0.9f, 0.0, 2, true};
    tickAt(5.043);  // a second 10 ms later
    const float expected = edit::EditView::flashLevel(0.01, 0.0f);
    EXPECT_NEAR(page->velocityMap.flashStartLevel, expected, 1e-6);
    EXPECT_GT(page->velocityMap.flashStartLevel, 0.0f);
    EXPECT_FLOAT_EQ(page->velocityMap.flashVelocity, 0.9f);
}

TEST_F(FrameTickTest, ATriggerFlashesItsGroupsVisibleBand)
{
    auto& map = page->velocityMap;
    struct Row {
        const char* what;
        std::int32_t sample;
        int rangeLow, rangeHigh;
        bool flashes;
        int group;
    } rows[] = {
        {"sample 1 lights the lower band", 1, 0, 127, true, 1},
        {"sample 2 the upper", 2, 0, 127, true, 2},
        {"a sample without a band", 3, 0, 127, false, 0},
        {"the upper band outside the sample range", 2, 0, 60, false, 0},
        {"another layer's trigger: the sample range", 0, 0, 60, true, 0},
    };
    double clock = 1.0;
    for (const auto& r : rows) {
        showMap();
        map.rangeLow = r.rangeLow;
        map.rangeHigh = r.rangeHigh;
        map.flashValid = false;
        map.flashGroup = 0;
        tb.monitor = {0.6f, 0.0, r.sample, true};
        clock += 0.033;
        tickAt(clock);
        EXPECT_EQ(map.flashValid, r.flashes) << r.what;
        EXPECT_EQ(map.flashGroup, r.group) << r.what;
        tb.monitor = {};
        clock += 0.01;
        tickAt(clock);
        EXPECT_EQ(map.flashLevel() > 0.0f, r.flashes) << r.what;
    }
}

TEST_F(FrameTickTest, HiddenMapOrStaleKeyStopsTheWatch)
{
    showMap();
    tickAt(1.0);
    tb.monitor = {0.5f, 0.0, 1, true};
    tickAt(1.033);
    ASSERT_TRUE(page->velocityMap.flashValid);
    // A tick more than 0.2 s after the last: the watch restarts and the flash clears.
    tb.monitor = {};
    tickAt(1.5);
    EXPECT_FALSE(page->velocityMap.flashValid);
    page->velocityMap.setVisible(false);
    tb.monitorTargetLane = -2;
    tickAt(1.533);
    EXPECT_EQ(tb.monitorTargetLane, 255);  // stopped (lane -1)
    EXPECT_EQ(tb.monitorTargetLayer, -1);
}

TEST_F(FrameTickTest, PendingSeekHoldsThePlayhead)
{
    page->seekHook = [](long long) {};
    struct Row {
        const char* what;
        std::int64_t host;
        double afterMs;
        std::int64_t shown;
    } rows[] = {
        {"host elsewhere, 1 s later", 200000, 1000.0, 441000},
        {"host elsewhere, past 1.2 s", 200000, 1201.0, 200000},
        {"host within a quarter second", 441000 + 11025, 100.0, 441000 + 11025},
        {"host a little more than a quarter second away", 441000 + 11026, 100.0, 441000},
    };
    for (const auto& r : rows) {
        nowMs = 100000.0;
        page->seekFromLane(441000);
        tb.playhead = r.host;
        nowMs += r.afterMs;
        page->tick(nowMs / 1000.0);
        EXPECT_EQ(lane().lastReported, r.shown) << r.what;
        page->seekHoldDeadline = 0.0;
        tb.playhead = -1;
        page->tick(nowMs / 1000.0);
    }
}

TEST_F(FrameTickTest, FollowStartsInTheLastPartOfTheView)
{
    window(60.0, 10.0, 10.0);
    tb.capturing = true;
    // Playing from 12 s: inside the view, not in its last 7.5 %.
    tb.playhead = 12 * 44100;
    tickAt(1.0);
    page->frame.following = false;  // the start of playback armed it; look at the rule alone
    tb.playhead = 12 * 44100 + 1470;
    tickAt(1.033);
    EXPECT_FALSE(page->frame.following);
    // 19.4 s lies in [19.25, 20]: following starts, the view stays.
    tb.playhead = static_cast<std::int64_t>(19.4 * 44100);
    page->frame.lastPosition = -1;
    tickAt(1.066);
    EXPECT_TRUE(page->frame.following);
    EXPECT_DOUBLE_EQ(lane().viewStart, 10.0 * 44100);
    // 21 s is past the right edge: the playhead goes to 98.5 % of the view.
    tb.playhead = 21 * 44100;
    page->frame.lastPosition = -1;
    tickAt(1.1);
    EXPECT_NEAR(lane().viewStart, 21.0 * 44100 - 0.985 * 10.0 * 44100, 1.0);
    ASSERT_FALSE(linesOf("0x0818").empty());
}

TEST_F(FrameTickTest, LoopJumpStartsFollowingInsideTheView)
{
    window(60.0, 10.0, 10.0);
    tb.capturing = true;
    tb.playhead = 15 * 44100;
    tickAt(2.0);
    page->frame.following = false;
    // 33 ms later the host is 2 s back: far from both the previous and the expected place.
    tb.playhead = 13 * 44100;
    tickAt(2.033);
    EXPECT_TRUE(page->frame.following);
    EXPECT_DOUBLE_EQ(lane().viewStart, 10.0 * 44100);  // still inside: the view stays
    // A normal advance is no jump.
    page->frame.following = false;
    tb.playhead = 13 * 44100 + 1455;
    tickAt(2.066);
    EXPECT_FALSE(page->frame.following);
}

TEST_F(FrameTickTest, ZoomWhileFollowingPlacesThePlayhead)
{
    window(60.0, 0.0, 10.0);
    tb.capturing = true;
    tb.playhead = 30 * 44100;
    tickAt(1.0);  // starts following (new playback)
    ASSERT_TRUE(page->frame.following);
    page->frame.zoomedIn = true;
    tickAt(1.033);
    EXPECT_NEAR(lane().viewStart, (30.0 - 5.0) * 44100, 1.0);  // centred
    EXPECT_EQ(linesOf("0x0817").size(), 1u);
}

TEST_F(FrameTickTest, TransportAndStartEvents)
{
    window(60.0, 0.0, 10.0);
    tb.capturing = true;
    page->clockMicrosHook = [this] { return static_cast<std::int64_t>(nowMs * 1000.0); };
    for (int i = 0; i < 40; ++i) {
        tb.playhead = 44100 + i * 1455;
        tickAt(1.0 + i * 0.033);
    }
    // Once a second of clock: 40 ticks of 33 ms are 1.32 s, so two lines.
    const auto transport = linesOf("0x0812");
    ASSERT_EQ(transport.size(), 2u);
    EXPECT_EQ(fieldsOf(transport[0]).size(), 2u + 15u);
    // Thirty start-of-playback lines of five values, the first at 0 ms.
    const auto start = linesOf("0x0811");
    ASSERT_EQ(start.size(), 30u);
    EXPECT_EQ(fieldsOf(start[0]).size(), 2u + 5u);
    EXPECT_EQ(fieldsOf(start[0])[2], "0");
}

TEST_F(FrameTickTest, StatisticsWindowEveryTwoSeconds)
{
    page->frame.statsEnabled = true;
    page->statisticsHook = [] {
        std::array<double, 12> a{};
        a[0] = 7.0;
        return a;
    };
    for (int i = 0; i <= 70; ++i)
        tickAt(i * 0.033);  // 2.31 s
    const auto a = linesOf("0x081B"), b = linesOf("0x081C");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(fieldsOf(a[0]).size(), 2u + 14u);
    EXPECT_EQ(fieldsOf(b[0]).size(), 2u + 29u);
    EXPECT_EQ(fieldsOf(b[0])[2 + 17], "7");
    page->frame.statsEnabled = false;
    tickAt(3.0);
    EXPECT_LT(page->frame.statsStartMs, 0.0);
}

TEST_F(FrameTickTest, NoteMapCheckedEveryEighthTick)
{
    int asked = 0;
    midi::NoteMapState changed;
    changed.map.hatSplits = {0.3f, 0.7f};
    page->noteMapHook = [&] {
        ++asked;
        return changed;
    };
    for (int i = 1; i <= 7; ++i)
        tickAt(i * 0.033);
    EXPECT_EQ(asked, 0);
    tickAt(8 * 0.033);
    EXPECT_EQ(asked, 2);  // the check, and the card re-bound with the changed map
    EXPECT_EQ(page->zemCard->noteMap.hatSplits, changed.map.hatSplits);
    for (int i = 9; i <= 16; ++i)
        tickAt(i * 0.033);
    EXPECT_EQ(asked, 3);  // tick 16 finds nothing changed
    // Without a hook the default map is taken, and switches back.
    page->noteMapHook = nullptr;
    for (int i = 17; i <= 24; ++i)
        tickAt(i * 0.033);
    EXPECT_EQ(page->zemCard->noteMap.hatSplits, (std::array<float, 2>{0.465f, 0.798f}));
}

TEST_F(FrameTickTest, SlotGlowRiseHoldFade)
{
    struct Row {
        double d;
        float level;
    } rows[] = {{0, 0.0f}, {35, 0.5f}, {69, 69.0f / 70.0f}, {70, 1.0f}, {349, 1.0f},
                {350, 1.0f}, {590, 0.5f}, {829, 1.0f / 480.0f}, {830, 0.0f}, {-1, 0.0f}};
    for (const auto& r : rows)
        EXPECT_NEAR(edit::EditView::glowLevel(r.d), r.level, 1e-6) << r.d;
}

TEST_F(FrameTickTest, TomTriggerGlowsItsRowAndLogs)
{
    std::vector<std::string> cardLines;
    auto& card = *page->zemCard;
    card.setLane(3);
    card.logHook = [&](const std::string& l) { cardLines.push_back(l); };
    edit::ZemCard::LastTrigger trigger;
    card.lastTriggerHook = [&] { return trigger; };
    recordRepaints();
    tickAt(1.0);
    EXPECT_FALSE(wasRepainted(card));  // no trigger: the rows are left alone
    trigger = {7, std::nullopt, 2, 0.25f};
    tickAt(1.033);
    EXPECT_EQ(card.glow.row, 2);
    ASSERT_EQ(cardLines.size(), 1u);
    EXPECT_EQ(fieldsOf(cardLines[0])[1], "0x0820");
    struct Step {
        double ms;
        float level;
    } steps[] = {{35, 0.5f}, {200, 1.0f}, {590, 0.5f}, {900, 0.0f}};
    const double t0 = nowMs;
    for (const auto& s : steps) {
        nowMs = t0 + s.ms;
        page->tick(nowMs / 1000.0);
        EXPECT_NEAR(card.glow.level, s.level, 1e-5) << s.ms;
    }
    repainted.clear();
    nowMs += 33;
    page->tick(nowMs / 1000.0);
    EXPECT_FALSE(wasRepainted(card));  // the glow ended a tick ago
    EXPECT_EQ(cardLines.size(), 1u);   // the same trigger is logged once
}

TEST_F(FrameTickTest, HiHatTriggerLogsAndMovesThePedalRibbon)
{
    std::vector<std::string> cardLines;
    auto& card = *page->zemCard;
    card.setLane(2);
    card.logHook = [&](const std::string& l) { cardLines.push_back(l); };
    card.lastTriggerHook = [] { return edit::ZemCard::LastTrigger{3, 1, -1, 0.6f}; };
    tickAt(1.0);
    nowMs += 100;
    page->tick(nowMs / 1000.0);
    ASSERT_EQ(cardLines.size(), 1u);
    EXPECT_EQ(fieldsOf(cardLines[0]), (std::vector<std::string>{"D", "0x0821", "0.6", "1", "1"}));
    EXPECT_FLOAT_EQ(card.pedalRibbon.triggeredValue, 0.6f);
    EXPECT_FLOAT_EQ(card.pedalRibbon.glowLevel, 1.0f);
}

TEST_F(FrameTickTest, AThrowingStepIsLoggedAndLaterStepsAndTicksRun)
{
    tb.throwOnBusy = true;
    tb.playhead = 4410;
    tickAt(1.0);
    const auto failed = linesOf("0x0822");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(fieldsOf(failed[0])[2], "7");
    EXPECT_EQ(lane().lastReported, 4410);  // step 14 ran after the failed step 7
    tb.playhead = 8820;
    tickAt(1.033);
    EXPECT_EQ(lane().lastReported, 8820);
    EXPECT_EQ(linesOf("0x0822").size(), 2u);
    tb.throwOnBusy = false;
    tb.busy = true;
    tickAt(1.066);
    EXPECT_EQ(linesOf("0x0822").size(), 2u);
    EXPECT_TRUE(page->recalculatingHitPoints);
}

TEST_F(FrameTickTest, FrameServiceClientWhileShowing)
{
    ui::viz::K6VizService service;
    juce::Component parent;
    parent.addChildComponent(*page);
    page->setVisible(true);
    page->setFrameService(&service);
    ASSERT_EQ(service.clients.size(), 1u);
    EXPECT_FALSE(page->wantsFrames());  // the parent is hidden
    parent.setVisible(true);
    EXPECT_TRUE(page->wantsFrames());
    page->setVisible(false);
    EXPECT_FALSE(page->isActive());
    parent.removeChildComponent(page.get());
    page.reset();  // leaves the client list first
    EXPECT_TRUE(service.clients.empty());
}

// A shown view with nothing that moves wants no frames and the feed rests; its resting
// watch (the shell's drain) still follows the busy text. The transport starting or a
// seek wants frames at once, before any tick; a trigger tap the watch reads wants them
// at that watch and flashes at the next frame, aged by the wait; a stop or the end of
// the flash rests the feed again after the frame that shows it.
TEST_F(FrameTickTest, RestsWhileNothingMovesAndWantsFramesAgainAtOnce)
{
    constexpr int rest = ui::viz::K6VizService::kRestCheckMs;
    ui::viz::K6VizService viz;
    viz.gate = [] { return true; };
    juce::Component parent;
    parent.addAndMakeVisible(*page);
    parent.setVisible(true);
    showMap();
    window(60.0, 0.0, 10.0);
    tb.playhead = 44100;
    page->setFrameService(&viz);
    viz.startTimer(33);
    const auto frame = [&] {
        nowMs += 33.0;
        viz.timerCallback();
        return viz.getTimerInterval();
    };
    // The shell's drain: the watch, and a wake with the frame at once when it wants frames.
    const auto drain = [&] {
        const bool wants = page->watchWhileResting();
        if (wants && viz.resting()) {
            viz.wake();
            viz.timerCallback();
        }
        return wants;
    };
    const auto framesUntilRest = [&] {
        int n = 0;
        while (n < 60 && frame() != rest)
            ++n;
        return n;
    };

    // The first frame starts the lane's driver; the next finds nothing moving and rests.
    EXPECT_EQ(frame(), 33);
    EXPECT_TRUE(page->frame.started);
    EXPECT_EQ(frame(), rest);
    EXPECT_TRUE(viz.resting());
    EXPECT_FALSE(page->wantsFrames());
    const double clock = viz.clock;
    EXPECT_EQ(frame(), rest);
    EXPECT_EQ(viz.clock, clock) << "a resting feed ticks nothing";

    // Resting, the analysis turns busy: the watch shows it and still wants no frames.
    tb.busy = true;
    EXPECT_FALSE(drain());
    EXPECT_TRUE(page->recalculatingHitPoints);
    EXPECT_TRUE(viz.resting());
    tb.busy = false;
    EXPECT_FALSE(drain());
    EXPECT_FALSE(page->recalculatingHitPoints);

    // The transport starts: frames at once, the playing state at that frame; frames
    // while it plays; the stop is shown by one more frame, then the feed rests.
    tb.playing = true;
    EXPECT_TRUE(page->wantsFrames());
    EXPECT_TRUE(drain());
    EXPECT_FALSE(viz.resting());
    EXPECT_EQ(viz.getTimerInterval(), 33);
    EXPECT_EQ(viz.clock, clock + 0.033);
    EXPECT_TRUE(page->frame.playing);
    for (int i = 1; i <= 5; ++i) {
        tb.playhead = 44100 + i * 1455;
        EXPECT_EQ(frame(), 33) << i;
    }
    tb.playing = false;
    EXPECT_EQ(frame(), 33);
    EXPECT_FALSE(page->frame.playing);
    EXPECT_EQ(frame(), rest);

    // A seek while stopped moves the cursor: frames at once, one frame places it.
    tb.playhead = 88200;
    EXPECT_TRUE(page->wantsFrames());
    EXPECT_TRUE(drain());
    EXPECT_EQ(lane().lastReported, 88200);
    EXPECT_EQ(frame(), rest);

    // A trigger tap read by the watch (the backend hands each reading once) wants frames;
    // its frame 50 ms later lights the flash 50 ms old, and the feed rests again once
    // the 0.52 s flash has faded.
    tb.monitor = {0.8f, 0.0, 1, true};
    EXPECT_FALSE(page->wantsFrames()) << "an unread tap is not known";
    EXPECT_TRUE(page->watchWhileResting());
    tb.monitor = {};
    EXPECT_TRUE(page->wantsFrames());
    nowMs += 50.0;
    viz.wake();
    viz.timerCallback();
    ASSERT_TRUE(page->velocityMap.flashValid);
    EXPECT_NEAR(page->velocityMap.flashTime, viz.clock - 0.05, 1e-9);
    EXPECT_GT(page->velocityMap.flashLevel(), 0.0f);
    const int flashFrames = framesUntilRest();
    EXPECT_GE(flashFrames, 12);
    EXPECT_LE(flashFrames, 17);
    EXPECT_EQ(page->velocityMap.flashLevel(), 0.0f);
    EXPECT_FALSE(page->wantsFrames());

    page->setFrameService(nullptr);
    parent.removeChildComponent(page.get());
}

TEST_F(FrameTickTest, PanelTimeScale)
{
    std::vector<std::pair<float, float>> heard;
    page->velocityScaleHook = [&](const state::EditPanelState&, float before, float after) {
        heard.emplace_back(before, after);
    };
    int envelopeHeard = 0;
    page->envelopeScaleHook = [&](const state::EditPanelState&, float, float) { ++envelopeHeard; };
    window(60.0, 0.0, 10.0);
    page->panelTimeScale();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FLOAT_EQ(heard[0].second, 10.0f);
    page->panelTimeScale();  // unchanged: nobody is told
    EXPECT_EQ(heard.size(), 1u);
    // The whole timeline in view: 0.
    lane().setViewWindow(60.0 * 44100, 0.0);
    page->panelTimeScale();
    EXPECT_FLOAT_EQ(heard.back().second, 0.0f);
    EXPECT_FLOAT_EQ(heard.back().first, 10.0f);
    // Windows scaled by the lane's width: u = W / 856.
    page->viewState.widthScaling = true;
    lane().widthPx = 1712;
    lane().setViewWindow(10.0 * 44100, 0.0);
    page->panelTimeScale();
    EXPECT_FLOAT_EQ(heard.back().second, 5.0f);
    EXPECT_EQ(envelopeHeard, 3);
}

TEST_F(FrameTickTest, LiveCapturePollRunsOncePerToken)
{
    tb.capturing = true;
    tb.token = 5;
    page->pollLiveCapture();
    EXPECT_EQ(page->liveTokenHandled, 5u);
    const int before = refreshes;
    page->pollLiveCapture();  // same token: nothing
    EXPECT_EQ(refreshes, before);
    tb.capturing = false;
    tb.token = 6;
    page->pollLiveCapture();  // not capturing: stops before the token
    EXPECT_EQ(page->liveTokenHandled, 5u);
}

TEST_F(FrameTickTest, StopFollowAndClearMarks)
{
    window(60.0, 0.0, 10.0);
    tb.capturing = true;
    tb.playhead = 30 * 44100;
    tickAt(1.0);
    ASSERT_TRUE(page->frame.following);
    page->stopFollowAnimation();
    EXPECT_FALSE(page->frame.following);
    EXPECT_FALSE(lane().driver.follow);
    page->clearPlayheadMarks();
    EXPECT_EQ(lane().lastReported, -1);
    EXPECT_FALSE(page->laneOverview.state.playhead.active);
}

TEST_F(FrameTickTest, WideFlagLaysOutAgain)
{
    page->setBounds(0, 0, 3000, 1200);
    page->setWideLayout(true);
    EXPECT_EQ(page->samplePane->getHeight(), 1200);
    EXPECT_TRUE(lane().wideLayout);
    page->setWideLayout(false);
    EXPECT_EQ(page->samplePane->getHeight(), 1200 - 66);
}

TEST_F(FrameTickTest, HidingTheViewSettlesTheFrameDriver)
{
    juce::Component parent;
    parent.addAndMakeVisible(*page);
    parent.setVisible(true);
    tickAt(1.0);
    EXPECT_TRUE(page->frame.started);
    page->setVisible(false);
    EXPECT_FALSE(page->frame.started);
    EXPECT_EQ(lane().driver.stats.frames, 0u);
    page->setVisible(true);
    tickAt(1.033);
    EXPECT_TRUE(page->frame.started);  // the next tick starts it again
    parent.removeChildComponent(page.get());
}

TEST_F(FrameTickTest, ViewModeChangeRestartsTheFlashWatch)
{
    showMap();
    tickAt(1.0);
    tb.monitor = {0.5f, 0.0, 1, true};
    tickAt(1.033);
    ASSERT_TRUE(page->velocityMap.flashValid);
    tb.monitor = {};
    model().setViewMode(1);
    tb.monitorTargetLane = -2;
    tickAt(1.066);
    EXPECT_FALSE(page->velocityMap.flashValid);
}

}  // namespace
}  // namespace kv6::test
