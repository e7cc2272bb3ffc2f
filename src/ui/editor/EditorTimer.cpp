// The editor's 250 ms poll: the steps in the order they run, each comparing before
// it writes, and the two sync methods it calls. A step that throws is logged with
// its number and the tick goes on with the next one.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "ara/AraSupport.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "runtime/DiagLog.h"
#include "state/SameState.h"
#include "ui/community/CommunityTermsCard.h"
#include "ui/community/LiveNoteCard.h"
#include "ui/library/LibraryPageView.h"
#include "ui/shell/SettingsPage.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace kv6 {

namespace {

// The six records by the state's own rule; the edit window exactly (a NaN window
// equals another NaN, so it does not refresh the view on every tick).
bool sameLaneRecords(const state::EditPanelState& a, const state::EditPanelState& b) noexcept
{
    // The first lane that differs settles the answer, so the edit window is compared only when the
    // lanes all match.
    for (size_t lane = 0; lane < a.lanes.size(); ++lane)
        if (!state::sameLaneSettings(a.lanes[lane], b.lanes[lane]))
            return false;
    return a.editWindow == b.editWindow || (std::isnan(a.editWindow) && std::isnan(b.editWindow));
}

}  // namespace

// What the steps of one tick share.
struct Kolvaren6AudioProcessorEditor::Tick {
    // The clock reading in milliseconds taken before the first step. Steps that need the time use
    // this one value, so they agree on it however long the earlier ones took.
    double startMs = 0.0;
    bool restored = false;  // step 4 found a new state-restore count
};

// Walks the table below in order and hands the same Tick to each step. Without a shell the call
// ends before it is counted as a poll.
void Kolvaren6AudioProcessorEditor::timerCallback()
{
    if (shell == nullptr)
        return;
    ++pollsRun;
    Tick tick;
    tick.startMs = clock();
    struct Numbered {
        // Text and not a number, because the log names steps such as "14.1".
        const char* number;
        Step run;
    };
    // The order matters. Step 4 sets tick.restored, which 14.2 and 14.4 read later in the same
    // tick. Step 14.4 may clear a lane's autoLoadedLane flag, and 14.5 then runs the scout with
    // that already done.
    static const Numbered steps[] = {
        {"1", &Kolvaren6AudioProcessorEditor::stepTrackTitle},
        {"2", &Kolvaren6AudioProcessorEditor::stepStatistics},
        {"3", &Kolvaren6AudioProcessorEditor::stepFavourites},
        {"4", &Kolvaren6AudioProcessorEditor::stepStateRestore},
        {"5", &Kolvaren6AudioProcessorEditor::stepDropImport},
        {"6", &Kolvaren6AudioProcessorEditor::stepSessionFeed},
        {"7", &Kolvaren6AudioProcessorEditor::stepDisplayFit},
        {"8", &Kolvaren6AudioProcessorEditor::stepLatency},
        {"9", &Kolvaren6AudioProcessorEditor::stepKitNotice},
        {"10", &Kolvaren6AudioProcessorEditor::stepAraSeek},
        {"11", &Kolvaren6AudioProcessorEditor::stepMixPage},
        {"12", &Kolvaren6AudioProcessorEditor::stepEditViewMode},
        {"13", &Kolvaren6AudioProcessorEditor::stepOpenPages},
        {"14.1", &Kolvaren6AudioProcessorEditor::stepHitMap},
        {"14.2", &Kolvaren6AudioProcessorEditor::stepLaneSettings},
        {"14.3", &Kolvaren6AudioProcessorEditor::stepEditStatus},
        {"14.4", &Kolvaren6AudioProcessorEditor::stepLaneFocus},
        {"14.5", &Kolvaren6AudioProcessorEditor::stepKitScout},
        {"14.6", &Kolvaren6AudioProcessorEditor::stepLibraryAfterLoad},
        {"14.7", &Kolvaren6AudioProcessorEditor::stepLaneMatchRebuild},
        {"14.8", &Kolvaren6AudioProcessorEditor::stepLibraryFeed},
        {"15", &Kolvaren6AudioProcessorEditor::stepServices},
        {"16", &Kolvaren6AudioProcessorEditor::stepUpdateText},
    };
    for (const Numbered& step : steps) {
        // Tested before each step and not just once, because several steps use shell without a
        // test of their own and an earlier step might have released it.
        if (shell == nullptr)
            break;
        // The catch is inside the loop, so a throw costs only the rest of that one step, which is
        // tried again on the next tick.
        try {
            (this->*step.run)(tick);
        } catch (const std::exception& e) {
            diag::appendLine(std::string("editor poll: step ") + step.number + " failed: " + e.what());
        } catch (...) {
            diag::appendLine(std::string("editor poll: step ") + step.number + " failed");
        }
    }
    // Held at zero or above in case the clock steps back. The total is read and cleared by
    // stepStatistics during the tick, so the time of a tick that closes a window is counted in the
    // next window.
    const double took = std::max(clock() - tick.startMs, 0.0);
    timerMsTotal += took;
    timerStats.add(took);
}

void Kolvaren6AudioProcessorEditor::stepTrackTitle(Tick&)
{
    if (!hostRoomActive || !links.araTrackName)
        return;
    const juce::String name(links.araTrackName());
    auto& bar = shell->titleBar;
    if (name == bar.trackName)
        return;
    // Both areas are remembered before the bar is laid out again, because a longer or shorter name
    // can move them. The comparison below then lays out the whole shell only if one of them did
    // move.
    const auto slot = bar.viewBarSlot;
    const auto pill = bar.trackPill;
    bar.trackName = name;
    // Outside the room layout the name is only stored, with no layout or repaint.
    if (bar.roomLayout) {
        bar.resized();
        bar.repaint();
    }
    if (shell->roomLayout && (bar.viewBarSlot != slot || bar.trackPill != pill))
        shell->resized();
}

// Gathers the paint and timer figures over windows of at least five seconds. The first call only
// marks the start of a window, since there is nothing to subtract from yet.
void Kolvaren6AudioProcessorEditor::stepStatistics(Tick& tick)
{
    const double now = tick.startMs;
    const double vizNow = shell->viz.tickMsTotal;
    if (statsWindowStartMs < 0.0) {
        statsWindowStartMs = now;
        vizTickMsAtWindowStart = vizNow;
        return;
    }
    if (now - statsWindowStartMs < 5000.0)
        return;
    const auto& overlays = shell->overlayHost;
    // An open page takes precedence over a modal: 1 for a page, 2 for a modal alone, 0 for
    // neither.
    const int overlayState = overlays.showsPage() ? 1 : overlays.showsModal() ? 2 : 0;
    const auto* mode = links.parameters != nullptr ? links.parameters->getRawParameterValue("input.mode") : nullptr;
    // A missing parameter is read as 2.0 and so falls in class 2. The limits lie halfway between
    // whole numbers, so a stored 0.9999 still counts as 1.
    const float raw = mode != nullptr ? mode->load() : 2.0f;
    const int modeClass = raw < 0.5f ? 0 : raw < 1.5f ? 1 : 2;
    diag::EventValues values;
    // The values are positional in the log event, so their order must not change.
    values.addReal(now - statsWindowStartMs)
        .add(shell->currentView)
        .add(overlayState)
        .add(modeClass)
        .add(hostIsPlaying() ? 1 : 0)
        .add(paintStats.count)
        .addReal(paintStats.totalMs)
        .addReal(paintStats.maxMs)
        .addReal(paintAreaSum / 1000.0)
        .addReal(pixelScale)
        .addReal(timerMsTotal)
        .addReal(vizNow - vizTickMsAtWindowStart);
    const bool hadPaints = paintStats.count > 0;
    // One window without paints is still logged after a busy one, to show that painting stopped,
    // and further idle windows are silent. Paint counts of 12, 0 and 0 give two lines and not
    // three.
    if (hadPaints || hadPaintsLastWindow)
        diag::dlog(0x081E, values);
    hadPaintsLastWindow = hadPaints;
    // The window restarts whether or not it was logged. The start and the counters move together,
    // as the figures would otherwise cover different spans.
    statsWindowStartMs = now;
    vizTickMsAtWindowStart = vizNow;
    paintStats = {};
    paintAreaSum = 0.0;
    timerMsTotal = 0.0;
}

void Kolvaren6AudioProcessorEditor::stepStateRestore(Tick& tick)
{
    const std::uint64_t count = links.stateRestoreCount ? links.stateRestoreCount() : 0;
    // Tests for a different count and not for a larger one. Several restores between two ticks are
    // handled as one.
    if (count == seenStateRestoreCount)
        return;
    seenStateRestoreCount = count;
    tick.restored = true;
    // The empty lanes are scouted again after a restore.
    scout.autoLoadedLane.fill(false);
    scout.lanePendingLoad.fill(false);
    scout.scoutStoreDone.fill(false);
}

void Kolvaren6AudioProcessorEditor::stepFavourites(Tick& tick) { library.stepFavourites(tick.startMs); }

void Kolvaren6AudioProcessorEditor::stepDropImport(Tick&)
{
    library.stepIncludedLibraryBanner();
    syncDropImport();
}

void Kolvaren6AudioProcessorEditor::stepSessionFeed(Tick& tick)
{
    library.stepSessionFeed(tick.startMs);
    serviceScoring();
}

// Fits the window to its display once. The guards up to the bounds test leave placedOnScreen
// unset, so the step tries again on later ticks until the window is really on screen.
void Kolvaren6AudioProcessorEditor::stepDisplayFit(Tick&)
{
    if (hostRoomActive || fitActive || shell->roomLayout || shell->fitSizing || placedOnScreen)
        return;
    if (getPeer() == nullptr || !isShowing())
        return;
    const auto bounds = getScreenBounds();
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return;
    // Set before the remaining tests, so each return after this point is final: a window with
    // another width or without a display is not fitted later.
    placedOnScreen = true;
    // A width other than the expected one was set elsewhere, and it is kept.
    if (getWidth() != expectedWidth)
        return;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds);
    if (display == nullptr)
        return;
    const int width = editor::fittedWindowWidth(getWidth(), windowPrefs, display->userArea.getWidth(),
                                                display->userArea.getHeight());
    if (width == getWidth())
        return;
    // The old width is read before it is changed, because the log line needs both.
    const int old = getWidth();
    applyWindowWidth(width);
    diag::dlog(0x0741, diag::EventValues{}
                           .add(display->totalArea.getWidth())
                           .add(display->totalArea.getHeight())
                           .add(display->userArea.getWidth())
                           .add(display->userArea.getHeight())
                           .add(old)
                           .add(width));
}

void Kolvaren6AudioProcessorEditor::stepLatency(Tick&)
{
    const double samples = links.latencySamples ? static_cast<double>(links.latencySamples()) : 0.0;
    const double rate = links.sampleRate ? links.sampleRate() : 0.0;
    const double usable = rate > 0.0 ? rate : 44100.0;  // a NaN rate too
    // Samples times 1000 over the rate, rounded to whole milliseconds: 1024 samples at 48000 give
    // 21.33 and show as 21. A negative sample count is treated as zero.
    double ms = std::round(std::max(samples, 0.0) * 1000.0 / usable);
    // The cap keeps the value in range for the integer cast below, even when a tiny rate makes the
    // quotient huge or infinite. The comparison also turns NaN into 0.
    ms = ms > 0.0 ? std::min(ms, 2147483647.0) : 0.0;
    const juce::String text = "Latency: " + juce::String(static_cast<long long>(ms)) + "ms";
    auto& bar = shell->titleBar;
    if (text == bar.latencyText)
        return;
    bar.latencyText = text;
    bar.repaint();
}

// Turns the two status words into the shell's kit flags. The notice is synced after each flag, so
// it meets the changes one by one in this order and not as one combined change.
void Kolvaren6AudioProcessorEditor::pollKitModeNotice()
{
    if (shell == nullptr)
        return;
    namespace bit = prepare::statusbit;
    auto& s = *shell;
    const auto status = workflowStatus();
    s.kitNoticeSuppressed = links.standalone && status.analysisRunning;
    s.syncKitModeNotice();
    // Without a status source both words are zero, so the flags for preparing, overloaded and
    // missing model all come out false.
    const auto [a, b] = links.workerStatus ? links.workerStatus() : std::pair<std::uint64_t, std::uint64_t>{};
    const auto has = [](std::uint64_t word, std::uint64_t mask) { return (word & mask) != 0; };
    // Kit mode with a worker, and not the standalone application idling without a file.
    const bool kitWithWorker = has(a, bit::worker) && has(a, bit::kitMode) && !has(a, bit::standaloneIdle);
    // Preparing and overloaded need a worker that has not failed, while the missing model needs
    // one that has. Preparing with a running worker also needs kitActive clear, and overloaded
    // needs it set. So at most one of the three is true once the poll is done.
    const bool usable = kitWithWorker && !has(a, bit::failed);
    // Only running audio warms Kit mode: with none (no audio device, a host that stopped
    // calling) the box would stay over the lanes for good, the loaded track's hits under it.
    if (has(b, bit::blocksStalled))
        s.kitPreparing = false;
    else if (has(a, bit::running))
        s.kitPreparing = usable && !has(b, bit::kitActive)
                         && (!has(a, 1ull << bit::routingShift) || !has(b, bit::renderReady));
    else
        s.kitPreparing = usable && has(a, bit::starting);
    s.syncKitModeNotice();
    s.kitPlaysDifferently = links.eventDiffers && links.eventDiffers();
    s.syncKitModeNotice();
    s.kitOverloaded = usable && has(a, bit::running) && has(b, bit::kitActive);
    s.syncKitModeNotice();
    // A worker that cannot run in Kit mode: no separation model is installed.
    s.kitModelMissing = kitWithWorker && has(a, bit::failed);
    s.syncKitModeNotice();
    // Logged only when the flag goes from false to true, so an overload that lasts 40 ticks leaves
    // one line. The remembered value must be updated after this test.
    if (s.kitOverloaded && !overloadNoticeShown)
        diag::dlog(0x0760, diag::EventValues{}.add(7).add(0));
    overloadNoticeShown = s.kitOverloaded;
}

void Kolvaren6AudioProcessorEditor::stepKitNotice(Tick&)
{
    pollKitModeNotice();
    syncStandaloneProgressBox();
}

void Kolvaren6AudioProcessorEditor::stepAraSeek(Tick&)
{
    ara::AraRenderer* renderer = links.araPlaybackRenderer ? links.araPlaybackRenderer() : nullptr;
    // Seeking needs the ARA document, a playback renderer and the host's playback controller. If
    // one goes away the hooks are taken out again.
    const bool available = links.araDocument && links.araDocument() && renderer != nullptr &&
                           renderer->hostPlaybackController != nullptr;
    // The hooks are touched only when availability changes, not on every tick.
    if (available == araSeekInstalled)
        return;
    araSeekInstalled = available;
    shell->workspace.editView->setSeekHook(available ? araSeekRequest : nullptr);
    auto& midi = *shell->workspace.midiView;
    midi.onSeek = available ? araSeekRequest : nullptr;
    midi.onCycle = available ? araCycleRequest : nullptr;
}

void Kolvaren6AudioProcessorEditor::stepMixPage(Tick&)
{
    auto& mix = *shell->workspace.mixView;
    const bool flag = mix.backendFlag && mix.backendFlag();
    if (flag == mix.backendFlagCopy)
        return;
    mix.backendFlagCopy = flag;
    const std::pair<std::int32_t, std::int32_t> none{-1, 0};
    // When the flag turns on, a section focus with a lane of 0 or more and a nonzero second value
    // is dropped. The page's own copy is reset before the callback runs, so both hold -1 and 0
    // afterwards. Turning the flag off leaves the focus alone.
    if (flag && mix.sectionFocus.first >= 0 && mix.sectionFocus.second != 0) {
        mix.sectionFocus = none;
        if (mix.setSectionFocus)
            mix.setSectionFocus(-1, 0);
    }
    if (mix.onChange)
        mix.onChange();
}

void Kolvaren6AudioProcessorEditor::stepEditViewMode(Tick&) { syncEditViewMode(*shell); }

void Kolvaren6AudioProcessorEditor::stepOpenPages(Tick&)
{
    // The cast gives null when the settings page is not there, and the store page below is handled
    // the same way, so pages that are not open cost almost nothing.
    if (auto* settings = dynamic_cast<ui::shell::SettingsPage*>(shell->settingsPage.getComponent()))
        settings->syncFromState();
    auto* store = dynamic_cast<ui::shell::StorePage*>(shell->storePage.getComponent());
    if (store == nullptr)
        return;
    store->refreshFromModel();
    if (links.storeAuditionMessage)
        syncStoreStatus(*store, juce::String(links.storeAuditionMessage()), links.previewPlaying && links.previewPlaying());
}

void Kolvaren6AudioProcessorEditor::stepHitMap(Tick&)
{
    auto& view = *shell->workspace.editView;
    auto& backend = *view.model().backend;
    const std::array<std::uint64_t, 3> ids{backend.hitMapSerial(), static_cast<std::uint64_t>(backend.contentRevision()),
                                           static_cast<std::uint64_t>(backend.analysisRevision())};
    // The analysis revision counts only while the alignment is shown. A change made while it is
    // hidden is not stored on its own: if the revision goes from 4 to 5, the remembered 4 stays,
    // and turning the alignment on causes a full refresh on the next tick.
    const bool changed = ids[0] != editHitMapIds[0] || ids[1] != editHitMapIds[1] ||
                         (ids[2] != editHitMapIds[2] && view.model().showAlignment);
    // The page learns the playhead only from its refreshes: a take loaded from a file
    // plays with no data moving, so a moved playhead is a reason to refresh too.
    const std::int64_t playhead = backend.playheadPosition();
    const bool moved = playhead != editPlayheadSeen;
    // Stored before the branches, so a move that falls together with a data change is covered by
    // the full refresh and not reported again on the next tick.
    editPlayheadSeen = playhead;
    if (changed) {
        editHitMapIds = ids;
        view.markFullRefresh();
    } else if (moved) {
        view.refreshForProgress();
    }
}

void Kolvaren6AudioProcessorEditor::stepLaneSettings(Tick& tick)
{
    auto& view = *shell->workspace.editView;
    if (!view.laneSettingsHook)
        return;
    state::EditPanelState fresh;
    view.laneSettingsHook(fresh);
    // After a state restore the view takes the settings over even if they compare equal.
    if (!tick.restored && sameLaneRecords(fresh, view.laneSettings))
        return;
    view.laneSettings = fresh;
    // Keeps the count of each lane within 1 to 16: a stored 0 becomes 1 and a stored 40 becomes
    // 16. It reads the view's new copy, so it must follow the assignment above.
    for (size_t lane = 0; lane < view.laneCounts.size(); ++lane)
        view.laneCounts[lane] = std::clamp(static_cast<int>(view.laneSettings.lanes[lane].articulationCount), 1, 16);
    view.markFullRefresh();
    view.laneSettingsChanged();
}

void Kolvaren6AudioProcessorEditor::stepEditStatus(Tick&)
{
    auto& view = *shell->workspace.editView;
    const AnalysisFacts facts = links.analysis ? links.analysis() : AnalysisFacts{};
    const bool araDocument = links.araDocument && links.araDocument();
    juce::String text;
    // Reading takes precedence over analyzing. The second message needs all of its conditions at
    // once, and when neither applies the empty text clears an earlier message.
    if (facts.reading)
        text = juce::String::fromUTF8("Reading audio from the DAW\u2026");
    else if (facts.instrumentLoaded && !facts.spansSettled && view.model().viewMode == 1 && hostIsPlaying() &&
             araDocument && facts.positionSet)
        text = juce::String::fromUTF8("Analyzing\u2026");
    if (text == view.processingMessage)
        return;
    view.processingMessage = text;
    view.updateStatusText();
}

// Keeps the view's selected lane and the focus lane in step across mode changes. Suppose lane 2 is
// selected in Kit mode and the mode is left while the focus is on lane 4: the view goes to 4 and 2
// is remembered. When Kit mode returns, the view goes back to 2.
void Kolvaren6AudioProcessorEditor::stepLaneFocus(Tick& tick)
{
    auto& view = *shell->workspace.editView;
    auto& model = view.model();
    const bool kit = kitMode();
    const std::uint64_t swap = links.modeStripSwapCount ? links.modeStripSwapCount() : 0;
    const int viewLane = model.selectedLane;
    const int focus = links.focusLane ? links.focusLane() : viewLane;
    // Stays at -1 when the selection is to be left as it is.
    int target = -1;
    // On an ordinary tick the lane is only remembered, and only if Kit mode was already on at the
    // last tick, so that the first tick after a change cannot overwrite the remembered lane.
    if (swap == lastSwapCount && !tick.restored) {
        if (kit && lastKitMode)
            rememberedKitLane = viewLane;
    } else {
        // Worked out before lastSwapCount is overwritten on the next line, because both branches
        // below depend on it.
        const bool swapChanged = swap != lastSwapCount;
        lastSwapCount = swap;
        if (kit) {
            // With Kit mode just entered or swapped in, the remembered lane is wanted. The other
            // branch is a restore during Kit mode, where the lane in view is kept and remembered.
            if (swapChanged || kit != lastKitMode)
                target = rememberedKitLane < 0 ? -1 : rememberedKitLane;
            else
                rememberedKitLane = viewLane;
        } else {
            target = focus;
            if (swapChanged || lastKitMode)
                rememberedKitLane = viewLane;
        }
    }
    // Updated only after the branches above, since they compare with the mode of the previous
    // tick.
    lastKitMode = kit;
    if (target >= 0 && target <= 5 && target != viewLane) {
        // Flushed while the old lane is still selected, before the selection moves.
        model.flushPendingAdds();
        model.selectedLane = target;
        view.resetLaneHoverAndDrag();
        view.markFullRefresh();
        view.pointLaneCard(target);
        view.refreshFromModel();
    }
    // Read again, because the block above may have changed it. If the view took over the focus
    // lane there, the two are equal and nothing is handed over.
    const int lane = model.selectedLane;
    if (lane < 0 || lane > 5 || (links.focusLocked && links.focusLocked()) || focus == lane)
        return;
    if (links.handOverFocus)
        links.handOverFocus(focus, lane);
    // Outside Kit mode the lane that the focus leaves loses its auto-loaded mark, so the scout run
    // in the next step no longer sees it as loaded.
    if (!kit && focus >= 0 && focus <= 5)
        scout.autoLoadedLane[static_cast<size_t>(focus)] = false;
}

void Kolvaren6AudioProcessorEditor::stepKitScout(Tick&) { scoutAutoLoad(); }

void Kolvaren6AudioProcessorEditor::scoutAutoLoad()
{
    // With the library side in place: the input mode follows "input.mode" (under the
    // callback lock, never waiting for the audio side), then the re-routes the processor
    // asked for since the last tick (each request is cleared by its read).
    if (shell != nullptr && kvProcessor != nullptr && library.sampleMapFeed != nullptr && captureSource != nullptr &&
        library.links.hub != nullptr) {
        // If the audio side holds the lock, the input mode is simply polled again on the next
        // tick.
        if (const juce::ScopedTryLock lock(kvProcessor->getCallbackLock()); lock.isLocked())
            kvProcessor->preparationRoom().pollInputMode();
        // A request other than the two known reasons re-routes as a pending one.
        const auto reasonOf = [](std::uint8_t request) {
            return request == 3 ? ui::edit::AutoRouteReason::automaticLoad : ui::edit::AutoRouteReason::pendingReroute;
        };
        // The request is kept in a variable because reading it clears it; a second read would lose
        // the reason. Toms are routed on lane 3 and the hi-hat on lane 2.
        if (const std::uint8_t tom = kvProcessor->takeTomRouteRequest(); tom != 0)
            applyLaneRoutes(3, reasonOf(tom));
        if (const std::uint8_t hat = kvProcessor->takeHatLadderRequest(); hat != 0)
            applyLaneRoutes(2, reasonOf(hat));
    }
    // Skipped while the library index hub is absent.
    if (!scoutHost.latestSnapshot)
        return;
    scout.run(scoutHost);
}

void Kolvaren6AudioProcessorEditor::stepLibraryAfterLoad(Tick&) { refreshLaneAfterLoad({}); }

void Kolvaren6AudioProcessorEditor::stepLaneMatchRebuild(Tick&)
{
    const AnalysisFacts facts = links.analysis ? links.analysis() : AnalysisFacts{};
    // Outside the standalone application this stays true, as there is no export or file processing
    // of its own to wait for.
    bool standaloneIdle = true;
    if (links.standalone) {
        const auto status = workflowStatus();
        standaloneIdle = !status.exportRunning && status.phase != 1 && status.phase != 2;  // not reading, not processing
    }
    // The facts of a lane are gathered only when the library asks for them through this callback.
    // Candidates are looked up only if a snapshot source is set, so the lane offers none without
    // the library index.
    library.stepLaneMatchRebuild(!facts.reading, standaloneIdle, [this](int lane) {
        editor::EditorLibrary::LaneScoutFacts f;
        const auto i = static_cast<size_t>(lane);
        f.autoLoaded = scout.autoLoadedLane[i];
        f.settledByScout = scout.scoutLaneDone[i];
        f.hadKitApplied = scoutHost.laneHadKit && scoutHost.laneHadKit(lane);
        f.offersCandidate = scoutHost.latestSnapshot && !scout.laneZemCandidates(scoutHost, lane).empty();
        return f;
    });
}

void Kolvaren6AudioProcessorEditor::stepLibraryFeed(Tick&)
{
    syncLibraryFeed();
    syncSamplePaneIndex();
}

void Kolvaren6AudioProcessorEditor::autoLoadFinished(int lane, const std::string& path, const std::string& error)
{
    // loadFinished stands first in the condition, so the scout records the end of the load even
    // when the shell is gone. Only the updates of the views are skipped then.
    if (!scout.loadFinished(lane, path, error) || shell == nullptr)
        return;
    refreshLaneAfterLoad(path);
    // The new kit's toms and hi-hats are routed again, and every lane view redrawn.
    applyLaneRoutes(lane, ui::edit::AutoRouteReason::automaticLoad);
    shell->workspace.editView->model().hitMapChanged();
    syncLibraryPanes();
}

void Kolvaren6AudioProcessorEditor::stepServices(Tick&)
{
    stepIncludedLibrary();
    syncCommunityAvailability();
    syncCommunityInstalls();
    syncCommunityTerms();
    // A community action waiting at its gate: the account or the terms may have changed.
    if (pendingCommunityAction.kind != 0)
        recheckCommunityGate();
    syncMapCommunity();
    syncCommunityUpdates();
    syncLiveNotes();
}

// Gathers what is showing and the callbacks that touch the card, then passes them with the new
// notes to the community code. The card is null when there is no library page or it has no such
// card, and the callbacks allow for that.
void Kolvaren6AudioProcessorEditor::syncLiveNotes()
{
    if (liveNotes == nullptr || shell == nullptr)
        return;
    auto* view = libraryPageView();
    auto* card = view != nullptr ? dynamic_cast<ui::community::LiveNoteCard*>(view->liveNote.get()) : nullptr;
    ui::community::LiveNoteRun run;
    run.libraryShowing = view != nullptr && view->isShowing();
    if (run.libraryShowing && view->pageName() == "community" && view->communityShown) {
        const auto* store = shell->appSettings != nullptr ? shell->appSettings->getUserSettings() : nullptr;
        // The community page counts as in front only if it is showing and the stored terms value
        // is above zero. Without a settings store it does not count.
        run.communityInFront = store != nullptr && store->getIntValue(ui::community::kTermsAgreedKey) > 0;
    }
    // These callbacks hold references to local variables, so run must not be kept beyond this
    // call.
    run.cardChanged = [&] {
        if (card == nullptr)
            return;
        card->note = liveNotes->onCard ? ui::community::cardNoteOf(*liveNotes->onCard) : ui::community::LiveNoteCard::Note{};
        card->setTitle(liveNotes->onCard ? juce::String(ui::community::shareNoteText(*liveNotes->onCard))
                                         : juce::String("Community note"));
        card->repaint();
        view->resized();
    };
    run.cardVisible = [&] { return card != nullptr && card->isVisible(); };
    // Swapping with an empty list takes the notes out of the service, so each one is handed on
    // once.
    std::vector<ui::community::ShareNote> incoming;
    if (shareService != nullptr)
        incoming.swap(shareService->notes);
    auto& tabs = shell->viewBar.tabs;
    // The tabs are repainted only if the call returns true, not on every tick.
    if (ui::community::syncLiveNotes(*liveNotes, std::move(incoming), run, tabs.labels.size(), tabs.dotMask))
        tabs.repaint();
}

// Brings the edit view into or out of Kit mode. When the view already has the wanted state the
// method returns early, so the resets below run only on a real change and not on every poll.
void Kolvaren6AudioProcessorEditor::syncEditViewMode(ui::shell::ShellEditor& shell)
{
    auto& view = *shell.workspace.editView;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(shell.parameters.getParameter("input.mode"));
    bool wanted = false;
    // An index above 1 asks for Kit mode directly. With any other index, or without the parameter,
    // the shell's query decides, and a missing query means no.
    if (choice != nullptr && choice->getIndex() > 1) {
        wanted = true;
        if (view.kitState)
            return;
    } else {
        wanted = shell.kitModeQuery && shell.kitModeQuery();
        if (wanted == view.kitState)
            return;
    }
    if (wanted)
        view.releasePendingDecode();
    view.kitState = wanted;
    // The selection range is closed to its start and a drag in progress is ended, so that nothing
    // half finished is carried into the other mode.
    view.selectionAnchor = view.selectionStart;
    view.selectionDragging = false;
    view.selectionHover = -1;
    if (auto* backend = view.model().backend)
        backend->setViewMode(wanted, view.model().viewMode == 0);
    // Scroll and zoom return to their starting values, as a position from one mode need not fit
    // the content of the other.
    view.scrollX = view.scrollY = 0.0;
    view.zoomX = view.zoomY = 1.0;
    view.markFullRefresh();
    // The view follows the transport only outside Kit mode and only if the hook does not answer
    // true. When following ends, the playhead marks are removed as well.
    const bool follow = !view.kitState && !(view.transportFollowHook && view.transportFollowHook());
    if (follow != view.followTransport) {
        view.followTransport = follow;
        view.stopFollowAnimation();
        if (!follow)
            view.clearPlayheadMarks();
        view.repaintWaveform();
    }
    // Comes last, after the state, selection, zoom and follow setting are all in place.
    view.refreshFromModel();
}

// While busy, the message is shown and remembered. Afterwards the text is cleared only if it is
// still that message. If another status has replaced "Playing" in the meantime, the two differ and
// the newer text stays.
void Kolvaren6AudioProcessorEditor::syncStoreStatus(ui::shell::StorePage& page, const juce::String& message, bool busy)
{
    const juce::String before = page.statusText;
    if (busy) {
        page.statusText = message;
        page.lastStatusMessage = message;
    } else if (page.lastStatusMessage.isNotEmpty() && page.statusText == page.lastStatusMessage) {
        page.statusText.clear();
        page.lastStatusMessage.clear();
    }
    // The text is compared with the one at entry, so the banner is repainted only when it has
    // really changed.
    if (page.statusText != before)
        page.repaintBanner();
}

}  // namespace kv6
