// The editor's 250 ms poll over fake processor links and a real shell: each step's
// table, the 5 s report, the lane focus, the edit page's Kit state, and a tick that
// meets a throwing step or an editor already gone.
#include "ClockHubEnv.h"
#include "EditorFixture.h"

#include "audio/LogLines.h"
#include "audio/prepare/RtWorkerSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace kv6::test {
namespace {

class EditorPoll : public EditorFixture {
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        make();
    }
    void tick() { editor->timerCallback(); }
};

TEST_F(EditorPoll, LatencyText)
{
    struct Case {
        int samples;
        double rate;
        const char* text;
    };
    const Case cases[] = {
        {512, 48000.0, "Latency: 11ms"},  {512, 0.0, "Latency: 12ms"},       {512, -48000.0, "Latency: 12ms"},
        {512, std::nan(""), "Latency: 12ms"}, {512, 1.0e12, "Latency: 0ms"}, {-512, 48000.0, "Latency: 0ms"},
        {0, 48000.0, "Latency: 0ms"},     {48000, 48000.0, "Latency: 1000ms"}, {2147483647, 1.0e-300, "Latency: 2147483647ms"},
    };
    for (const Case& c : cases) {
        fake.latency = c.samples;
        fake.rate = c.rate;
        tick();
        EXPECT_EQ(shell().titleBar.latencyText, c.text) << c.samples << " at " << c.rate;
    }
}

// The notice flags from status words A and B, through the tick; a rising overload
// logs 0x0760 (7, 0) once.
TEST_F(EditorPoll, KitNoticeFlagsFromTheStatusWords)
{
    namespace bit = prepare::statusbit;
    const std::uint64_t base = bit::worker | bit::kitMode;
    const std::uint64_t routed = 1ull << bit::routingShift;
    struct Case {
        const char* name;
        std::uint64_t a, b;
        bool preparing, overloaded;
    };
    const Case cases[] = {
        {"nothing", 0, 0, false, false},
        {"starting (bit 48)", base | bit::starting, 0, true, false},
        {"starting without a worker", bit::kitMode | bit::starting, 0, false, false},
        {"starting outside Kit mode", bit::worker | bit::starting, 0, false, false},
        {"starting, standalone idle (bit 24)", base | bit::starting | bit::standaloneIdle, 0, false, false},
        {"starting, failed (bit 32)", base | bit::starting | bit::failed, 0, false, false},
        {"running (bit 40), not caught up", base | bit::running, 0, true, false},
        {"running, caught up (B bit 0), not routed", base | bit::running, bit::renderReady, true, false},
        {"running, routed (bit 56), not caught up", base | bit::running | routed, 0, true, false},
        {"running, routed and caught up", base | bit::running | routed, bit::renderReady, false, false},
        {"running, overloaded (B bit 8)", base | bit::running, bit::kitActive, false, true},
        {"running, overloaded and caught up", base | bit::running | routed, bit::kitActive | bit::renderReady, false,
         true},
        {"overload flag without running", base | bit::starting, bit::kitActive, true, false},
        {"overloaded but failed", base | bit::running | bit::failed, bit::kitActive, false, false},
        {"overloaded again", base | bit::running, bit::kitActive, false, true},
        {"running, no audio block lately (B bit 16)", base | bit::running, bit::blocksStalled, false, false},
        {"starting, no audio block lately", base | bit::starting, bit::blocksStalled, false, false},
    };
    for (const Case& c : cases) {
        fake.words = {c.a, c.b};
        tick();
        EXPECT_EQ(shell().kitPreparing, c.preparing) << c.name;
        EXPECT_EQ(shell().kitOverloaded, c.overloaded) << c.name;
    }
    // The flag rose twice: logged each time it rose, never while it stayed.
    EXPECT_EQ(eventLines(0x0760), (std::vector<std::string>{"D 0x0760 7 0", "D 0x0760 7 0"}));

    // The event plays differently; the standalone analysis silences the notice.
    fake.words = {};
    fake.differs = true;
    tick();
    EXPECT_TRUE(shell().kitPlaysDifferently);
    EXPECT_TRUE(shell().kitNotice.isVisible());
    EXPECT_EQ(shell().kitNotice.kind, 3);
    EXPECT_FALSE(shell().kitNoticeSuppressed);  // not the standalone application
}

TEST_F(EditorPoll, FiveSecondReport)
{
    auto paint = [&] {
        juce::Image image(juce::Image::RGB, 8, 8, false);
        juce::Graphics g(image);
        editor->paint(g);
        editor->paintOverChildren(g);
    };
    nowMs = 1000.0;
    paint();
    tick();  // the first tick opens the window and reports nothing
    EXPECT_TRUE(eventLines(0x081E).empty());
    EXPECT_EQ(editor->statsWindowStartMs, 1000.0);
    nowMs = 5999.0;
    tick();
    EXPECT_TRUE(eventLines(0x081E).empty());
    nowMs = 6000.0;
    tick();  // closes a window with one paint
    ASSERT_EQ(eventLines(0x081E).size(), 1u);
    EXPECT_EQ(eventLines(0x081E)[0].rfind("D 0x081E 5000 0 0 1 0 1 0 0 0.064 1 ", 0), 0u) << eventLines(0x081E)[0];
    EXPECT_EQ(editor->paintStats.count, 0);
    EXPECT_EQ(editor->paintAreaSum, 0.0);
    nowMs = 11000.0;
    tick();  // no paints, but the window before had some
    EXPECT_EQ(eventLines(0x081E).size(), 2u);
    nowMs = 16000.0;
    tick();  // two windows without paints: only the first is logged
    EXPECT_EQ(eventLines(0x081E).size(), 2u);
    paint();
    nowMs = 21000.0;
    tick();
    EXPECT_EQ(eventLines(0x081E).size(), 3u);
    EXPECT_EQ(editor->timerStats.count, 7);  // six here and the constructor's first
}

TEST_F(EditorPoll, StateRestoreClearsTheAutoLoadMarksOncePerCount)
{
    auto mark = [&] {
        editor->scout.autoLoadedLane.fill(true);
        editor->scout.lanePendingLoad.fill(true);
        editor->scout.scoutStoreDone.fill(true);
    };
    const auto cleared = [&] {
        for (int i = 0; i < 6; ++i)
            if (editor->scout.autoLoadedLane[i] || editor->scout.lanePendingLoad[i] || editor->scout.scoutStoreDone[i])
                return false;
        return true;
    };
    mark();
    tick();
    EXPECT_FALSE(cleared());  // the count did not move
    fake.restores = 1;
    tick();
    EXPECT_TRUE(cleared());
    EXPECT_EQ(editor->seenStateRestoreCount, 1u);
    mark();
    tick();
    EXPECT_FALSE(cleared());  // the same count again
    fake.restores = 2;
    tick();
    EXPECT_TRUE(cleared());
}

// swap or not x restored or not x Kit mode or not: the lane the edit view selects
// and the hand-overs the processor sees.
TEST_F(EditorPoll, LaneFocus)
{
    struct Case {
        bool swap, restored, kit;
        int rememberedKitLane;
        int expectedLane;
        std::vector<std::pair<int, int>> handOvers;
    };
    // The view shows lane 2, the processor's focus is lane 5, lane 4 was remembered.
    const Case cases[] = {
        {false, false, false, 4, 2, {{5, 2}}},  // the view's choice moves the focus
        {false, false, true, 4, 2, {{5, 2}}},
        {false, true, false, 4, 5, {}},         // a restore: the view follows the focus
        {false, true, true, 4, 2, {{5, 2}}},    // Kit mode, only restored: no target
        {true, false, false, 4, 5, {}},
        {true, false, true, 4, 4, {{5, 4}}},    // Kit mode: the remembered Kit lane
        {true, true, false, 4, 5, {}},
        {true, true, true, -1, 2, {{5, 2}}},    // nothing remembered: no target
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.swap ? "swap" : "no swap") + (c.restored ? ", restored" : "") +
                     (c.kit ? ", Kit" : ", Drum"));
        setInputMode(c.kit ? 2 : 1);
        fake.focus = 5;
        fake.locked = true;  // settle the bookkeeping first, with no hand-over
        tick();
        fake.locked = false;
        fakes.edit->viewModel.selectedLane = 2;
        editor->rememberedKitLane = c.rememberedKitLane;
        fake.handOvers.clear();
        fakes.edit->pollCalls.clear();
        if (c.swap)
            ++fake.swaps;
        if (c.restored)
            ++fake.restores;
        tick();
        EXPECT_EQ(fakes.edit->viewModel.selectedLane, c.expectedLane);
        EXPECT_EQ(fake.handOvers, c.handOvers);
        if (c.expectedLane != 2) {
            const auto& calls = fakes.edit->pollCalls;
            EXPECT_NE(std::find(calls.begin(), calls.end(), "laneCard " + std::to_string(c.expectedLane)), calls.end());
        }
    }
    // A locked focus is never handed over; outside Kit mode the old focus's
    // automatic-load mark is cleared when it moves.
    setInputMode(1);
    fake.focus = 3;
    fake.locked = true;
    fakes.edit->viewModel.selectedLane = 0;
    fake.handOvers.clear();
    tick();
    EXPECT_TRUE(fake.handOvers.empty());
    fake.locked = false;
    editor->scout.autoLoadedLane.fill(true);
    tick();
    EXPECT_EQ(fake.handOvers, (std::vector<std::pair<int, int>>{{3, 0}}));
    EXPECT_FALSE(editor->scout.autoLoadedLane[3]);
    EXPECT_TRUE(editor->scout.autoLoadedLane[0]);
}

TEST_F(EditorPoll, EditViewKitState)
{
    auto& view = *fakes.edit;
    // DRUM: the choice's index is 1, so the Kit query hook decides; without one it is off.
    setInputMode(1);
    view.pollCalls.clear();
    Kolvaren6AudioProcessorEditor::syncEditViewMode(shell());
    EXPECT_FALSE(view.kitState);
    EXPECT_TRUE(view.pollCalls.empty());
    bool query = true;
    shell().kitModeQuery = [&query] { return query; };
    view.selectionStart = 7;
    view.selectionDragging = true;
    view.selectionHover = 3;
    view.scrollX = 12.0;
    view.zoomY = 4.0;
    view.backend.calls.clear();
    const int refreshes = view.refreshes;
    Kolvaren6AudioProcessorEditor::syncEditViewMode(shell());
    EXPECT_TRUE(view.kitState);
    // The pending decode goes first; follow turns off with the marks cleared.
    EXPECT_EQ(view.pollCalls, (std::vector<std::string>{"releaseDecode", "fullRefresh", "stopFollow", "clearMarks",
                                                        "repaintWaveform"}));
    EXPECT_EQ(view.selectionAnchor, 7);
    EXPECT_FALSE(view.selectionDragging);
    EXPECT_EQ(view.selectionHover, -1);
    EXPECT_EQ(view.scrollX, 0.0);
    EXPECT_EQ(view.zoomY, 1.0);
    EXPECT_EQ(view.backend.calls, std::vector<std::string>{"kitState on"});
    EXPECT_FALSE(view.followTransport);
    EXPECT_EQ(view.refreshes, refreshes + 1);
    // Unchanged: nothing happens.
    view.pollCalls.clear();
    Kolvaren6AudioProcessorEditor::syncEditViewMode(shell());
    EXPECT_TRUE(view.pollCalls.empty());

    // Off again, but the transport hook keeps follow off: no follow change.
    query = false;
    view.transportFollowHook = [] { return true; };
    view.pollCalls.clear();
    Kolvaren6AudioProcessorEditor::syncEditViewMode(shell());
    EXPECT_FALSE(view.kitState);
    EXPECT_EQ(view.pollCalls, std::vector<std::string>{"fullRefresh"});
    view.transportFollowHook = nullptr;

    // KIT as a choice above index 1 wins over the hook; view mode 0 is told.
    setInputMode(2);
    view.viewModel.viewMode = 0;
    view.backend.calls.clear();
    view.pollCalls.clear();
    Kolvaren6AudioProcessorEditor::syncEditViewMode(shell());
    EXPECT_TRUE(view.kitState);
    EXPECT_EQ(view.backend.calls, std::vector<std::string>{"kitState on mode0"});
    // Back to DRUM: follow turns on again (no marks cleared).
    setInputMode(1);
    view.pollCalls.clear();
    Kolvaren6AudioProcessorEditor::syncEditViewMode(shell());
    EXPECT_EQ(view.pollCalls, (std::vector<std::string>{"fullRefresh", "stopFollow", "repaintWaveform"}));
    EXPECT_TRUE(view.followTransport);
}

using EditorPollSync = WidgetTest;

TEST_F(EditorPollSync, EditViewKitStateWithoutAChoiceParameter)
{
    // No "input.mode" at all: the query hook decides.
    ParamProcessor processor(false);
    FakePages fakes;
    juce::PropertySet store;
    ui::shell::ViewState viewState(&store);
    ui::shell::ShellEditor shell(processor.state, viewState, fakes.factory());
    Kolvaren6AudioProcessorEditor::syncEditViewMode(shell);
    EXPECT_FALSE(fakes.edit->kitState);
    shell.kitModeQuery = [] { return true; };
    Kolvaren6AudioProcessorEditor::syncEditViewMode(shell);
    EXPECT_TRUE(fakes.edit->kitState);
}

class FakeStorePage : public ui::shell::StorePage {
public:
    int refreshes = 0, banners = 0;
    void refreshFromModel() override { ++refreshes; }
    void repaintBanner() override { ++banners; }
};

TEST_F(EditorPollSync, StoreStatusClearsOnlyItsOwnMessage)
{
    FakeStorePage page;
    using E = Kolvaren6AudioProcessorEditor;
    E::syncStoreStatus(page, "Previewing Brass", true);
    EXPECT_EQ(page.statusText, "Previewing Brass");
    EXPECT_EQ(page.banners, 1);
    E::syncStoreStatus(page, "Previewing Brass", true);
    EXPECT_EQ(page.banners, 1);  // unchanged: no repaint
    E::syncStoreStatus(page, "", false);
    EXPECT_EQ(page.statusText, "");
    EXPECT_EQ(page.lastStatusMessage, "");
    EXPECT_EQ(page.banners, 2);
    // A message the page showed itself stays.
    page.statusText = "Installing";
    E::syncStoreStatus(page, "Previewing Brass", false);
    EXPECT_EQ(page.statusText, "Installing");
    E::syncStoreStatus(page, "Previewing Brass", true);
    page.statusText = "Installing";
    E::syncStoreStatus(page, "", false);
    EXPECT_EQ(page.statusText, "Installing");
    EXPECT_EQ(page.lastStatusMessage, "Previewing Brass");
}

TEST_F(EditorPoll, EditPageSteps)
{
    auto& view = *fakes.edit;
    // 14.1: the hit map's identity; the third value counts only with alignment shown.
    struct Ids {
        std::array<std::uint64_t, 3> ids;
        bool alignment;
        bool refresh;
    };
    const Ids steps[] = {{{0, 0, 0}, false, false}, {{1, 0, 0}, false, true}, {{1, 2, 0}, false, true},
                         {{1, 2, 3}, false, false}, {{1, 2, 3}, true, true},  {{1, 2, 3}, true, false}};
    for (const Ids& s : steps) {
        view.backend.identity = s.ids;
        view.viewModel.showAlignment = s.alignment;
        view.pollCalls.clear();
        tick();
        const bool refreshed = std::count(view.pollCalls.begin(), view.pollCalls.end(), "fullRefresh") > 0;
        EXPECT_EQ(refreshed, s.refresh) << s.ids[0] << s.ids[1] << s.ids[2] << s.alignment;
    }

    // A moved playhead alone sends a progress refresh (a take from a file plays with no
    // data moving); with the hit map moved too the full refresh carries it.
    struct Play {
        std::int64_t playhead;
        std::uint64_t serial;
        bool full, progress;
    };
    const Play plays[] = {{-1, 1, false, false}, {0, 1, false, true},   {0, 1, false, false},
                          {4800, 1, false, true}, {9600, 7, true, false}, {-1, 7, false, true}};
    for (const Play& p : plays) {
        view.backend.identity = {p.serial, 2, 3};
        view.backend.playhead = p.playhead;
        view.pollCalls.clear();
        tick();
        const auto count = [&](const char* what) { return std::count(view.pollCalls.begin(), view.pollCalls.end(), what); };
        EXPECT_EQ(count("fullRefresh"), p.full ? 1 : 0) << p.playhead;
        EXPECT_EQ(count("progressRefresh"), p.progress ? 1 : 0) << p.playhead;
    }

    // 14.2: new lane settings are copied with the counts clamped; the same ones again
    // only after a restore.
    state::EditPanelState fed;
    fed.lanes[0].articulationCount = 0;
    fed.lanes[5].articulationCount = 40;
    fed.lanes[2].articulationCount = 7;
    fed.lanes[0].laneScale = 0.5f;
    fed.editWindow = 0.5f;
    view.laneSettingsHook = [&fed](state::EditPanelState& out) { out = fed; };
    auto changes = [&] {
        view.pollCalls.clear();
        tick();
        return std::count(view.pollCalls.begin(), view.pollCalls.end(), "laneSettingsChanged");
    };
    EXPECT_EQ(changes(), 1);
    EXPECT_EQ(view.laneCounts, (std::array<int, 6>{1, 1, 7, 1, 1, 16}));
    EXPECT_EQ(changes(), 0);
    fake.restores = 1;
    EXPECT_EQ(changes(), 1);
    fed.editWindow = std::nanf("");
    EXPECT_EQ(changes(), 1);
    EXPECT_EQ(changes(), 0);  // a NaN edit window equals itself
    fed.lanes[5].dynHi = 100;
    EXPECT_EQ(changes(), 1);
    EXPECT_EQ(view.laneSettings.lanes[5].dynHi, 100);

    // 14.3: the status text.
    fake.analysis.reading = true;
    tick();
    EXPECT_EQ(view.processingMessage, juce::String::fromUTF8("Reading audio from the DAW\u2026"));
    fake.analysis = {false, true, false, true};
    fake.document = true;
    fake.playing = true;
    view.viewModel.viewMode = 1;  // Drum
    tick();
    EXPECT_EQ(view.processingMessage, juce::String::fromUTF8("Analyzing\u2026"));
    fake.playing = false;
    view.pollCalls.clear();
    tick();
    EXPECT_EQ(view.processingMessage, "");
    EXPECT_EQ(view.pollCalls.back(), "status ");
    view.pollCalls.clear();
    tick();  // unchanged: not handed again
    EXPECT_TRUE(std::none_of(view.pollCalls.begin(), view.pollCalls.end(),
                             [](const std::string& c) { return c.rfind("status", 0) == 0; }));
}

TEST_F(EditorPoll, MixPageFlagAndRoomTitle)
{
    auto& mix = *fakes.mix;
    bool flag = false;
    int changes = 0;
    std::vector<std::pair<int, int>> published;
    mix.backendFlag = [&flag] { return flag; };
    mix.onChange = [&changes] { ++changes; };
    mix.setSectionFocus = [&published](int strip, int section) { published.emplace_back(strip, section); };
    mix.sectionFocus = {2, 1};
    tick();
    EXPECT_EQ(changes, 0);
    flag = true;
    tick();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mix.sectionFocus, (std::pair<std::int32_t, std::int32_t>{-1, 0}));
    EXPECT_EQ(published, (std::vector<std::pair<int, int>>{{-1, 0}}));
    tick();
    EXPECT_EQ(changes, 1);
    flag = false;
    tick();
    EXPECT_EQ(changes, 2);

    // Step 1: the ARA track's name in the wide room's title bar.
    fake.trackName = "Overheads";
    tick();
    EXPECT_EQ(shell().titleBar.trackName, "");  // no room layout
    editor->setHostRoom({2400, 1000}, true);
    tick();
    EXPECT_EQ(shell().titleBar.trackName, "Overheads");
    EXPECT_GT(shell().titleBar.trackPill.getWidth(), 0);
    EXPECT_EQ(shell().viewBar.getRight(), shell().titleBar.viewBarSlot.getRight());
}

TEST_F(EditorPoll, AraSeekHooksFollowTheHostController)
{
    RecordingPlaybackController host;
    auto& view = *fakes.edit;
    auto& midi = *fakes.midi;
    tick();
    EXPECT_FALSE(view.seekEnabled);
    EXPECT_FALSE(static_cast<bool>(midi.onSeek));
    fake.document = true;
    fake.withRenderer = true;
    tick();
    EXPECT_FALSE(editor->araSeekInstalled);  // a renderer without the host's controller
    fake.renderer.hostPlaybackController = &host;
    view.pollCalls.clear();
    tick();
    EXPECT_TRUE(editor->araSeekInstalled);
    EXPECT_TRUE(view.seekEnabled);
    EXPECT_EQ(view.pollCalls.front(), "repaintWaveform");
    ASSERT_TRUE(static_cast<bool>(view.seekHook));
    ASSERT_TRUE(static_cast<bool>(midi.onSeek));
    ASSERT_TRUE(static_cast<bool>(midi.onCycle));
    midi.onSeek(96000);
    EXPECT_EQ(host.calls, std::vector<std::string>{"position 2.000000"});
    fake.renderer.hostPlaybackController = nullptr;
    view.pollCalls.clear();
    tick();
    EXPECT_FALSE(view.seekEnabled);
    EXPECT_FALSE(static_cast<bool>(view.seekHook));
    EXPECT_FALSE(static_cast<bool>(midi.onSeek));
    EXPECT_EQ(view.pollCalls, (std::vector<std::string>{"clearSeek", "repaintWaveform"}));
    // In view mode 2 the hook is installed but seeking stays off.
    fake.renderer.hostPlaybackController = &host;
    view.viewModel.viewMode = 2;
    tick();
    EXPECT_TRUE(static_cast<bool>(view.seekHook));
    EXPECT_FALSE(view.seekEnabled);
}

// A step that throws is logged with its number; the steps after it still run.
TEST_F(EditorPoll, AThrowingStepEndsNeitherTheTickNorTheProgram)
{
    EditorLinks links;
    links.parameters = &processor.state;
    links.settings = std::make_unique<juce::PropertySet>();
    links.pages = fakes.factory();
    links.latencySamples = []() -> int { throw std::runtime_error("latency unreadable"); };
    links.stateRestoreCount = []() -> std::uint64_t { throw 42; };
    links.workerStatus = [] {
        namespace bit = prepare::statusbit;
        return std::pair<std::uint64_t, std::uint64_t>{bit::worker | bit::kitMode | bit::starting, 0};
    };
    editor.reset();
    editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
    editor->stopTimer();
    diag::testhooks::reset();
    EXPECT_NO_THROW(editor->timerCallback());
    EXPECT_EQ(logLinesWith("editor poll: step 8 failed: latency unreadable").size(), 1u);
    EXPECT_EQ(logLinesWith("editor poll: step 4 failed").size(), 1u);
    EXPECT_TRUE(editor->getShell()->kitNotice.isVisible());  // step 9 ran
    // The constructor's own first tick and this one both ran to their end.
    EXPECT_EQ(editor->timerStats.count, 2);
}

// The editor goes: its timer stops first, the shell's poll hooks are dropped, and a
// tick posted before does nothing.
TEST_F(EditorPoll, NothingRunsAfterTheEditorIsGone)
{
    editor->startTimer(1);
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(editor.get());
    int ran = 0;
    juce::MessageManager::callAsync([weak, &ran] {
        if (auto* e = weak.get()) {
            e->timerCallback();
            ++ran;
        }
    });
    editor.reset();
    pumpFor(50);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(weak.get(), nullptr);

    // The destructor's hand-overs: the library page's mode, the editor-open flag.
    std::vector<std::string> order;
    EditorLinks links;
    links.parameters = &processor.state;
    links.settings = std::make_unique<juce::PropertySet>();
    links.pages = fakes.factory();
    links.releaseHostedEditor = [&order] { order.push_back("hosted"); };
    links.clearEditorOpen = [&order] { order.push_back("closed"); };
    links.keepLibraryMode = [&order](const juce::String& mode) { order.push_back("mode " + mode.toStdString()); };
    auto second = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
    fakes.library->name = "browser";
    second.reset();
    EXPECT_EQ(order, (std::vector<std::string>{"hosted", "closed", "mode browser"}));
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

// The tick's library steps through the editor: the session feed (step 6) and the
// feed cache (step 14.8) each get one request over two ticks, since each keeps its
// own key; without the services both are skipped.
TEST_F(EditorPoll, LibraryStepsRequestEachFeedOnce)
{
    ui::library::SessionCaptureSource capture;
    ui::library::FeedCache cache;
    ui::library::LaneMatchBoard board;
    ui::library::LibrarySessionFeed session;
    tick();
    EXPECT_EQ(session.requestSerial, 0u);
    auto hub = std::make_shared<core::LibraryIndexHub>("/nonexistent/library.kvidx", "/nonexistent/library.kvfav",
                                                       clockOnlyHubEnv());
    publishIndex(*hub, std::vector<lib::IndexRecord>(1), 5, [](auto& h) { h.rowsId = 9; });
    auto& links = editor->library.links;
    links.hub = hub;
    links.captureSource = &capture;
    links.feedCache = &cache;
    links.board = &board;
    links.sessionFeed = &session;
    tick();
    tick();
    EXPECT_EQ(session.requestSerial, 1u);
    EXPECT_EQ(cache.requestGeneration, 2u);  // the snapshot's reset, then one request
    EXPECT_EQ(editor->library.acceptedIndexGeneration, 5u);
    EXPECT_TRUE(board.requests[5].hasKey);
}

}  // namespace
}  // namespace kv6::test
