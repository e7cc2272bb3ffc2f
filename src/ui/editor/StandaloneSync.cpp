// The standalone application's progress box, its file buttons and Kit-reason
// notices, and the host seek and cycle requests through ARA.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "analysis/rtworker/Rsc6.h"
#include "ara/AraSupport.h"

namespace kv6 {

namespace {

// One notice's wording. Both members point to string literals, so nothing has to free them, and
// they are read as UTF-8.
struct KitReason {
    const char* title;
    const char* text;
};

// Reason 4's own text is not known; this one says what happened and what still works.
// Loading the file again changes nothing: the pass starts by itself once the worker runs.
constexpr const char* kKitCouldNotStartText =
    "Kit's separation worker did not start, so no drum lanes were built and nothing that was loaded has "
    "changed. Kit processes the track by itself once the worker runs. Drum and Live still work.";

// A reason's number is its place plus one: reason 1 is the first row, reason 8 the last.
// Reordering the rows changes what each number says, and a new row needs the range tests in both
// lookups raised too.
constexpr KitReason kKitReasons[8] = {
    {"Kit is not available here", "Whole-file Kit processing is available in the Kolvaren standalone app."},
    {"Load a file first", "Kit processes the loaded track. Load an audio file, then switch to Kit."},
    {"Kit is not available on this instance",
     "Kit processing is not available in this instance. Drum and Live are unaffected."},
    {"Kit could not start processing", kKitCouldNotStartText},
    {"Kit is still starting",
     "Kit did not finish starting in time, so no drum lanes were built. Stay in Kit and try again in a moment."},
    {"That track is too long for Kit",
     "Kit holds all six drum lanes of the whole track in memory at once. This track needs more than the limit "
     "below, so nothing was processed. Drum and Live have no such limit."},
    {"Kit processing stopped responding",
     "Kit processing stopped part-way through the track, so no map was committed. Nothing that was already "
     "loaded has changed."},
    {"There was not enough memory for Kit",
     "This machine ran out of memory while holding the six drum lanes of the track, so nothing was committed. "
     "Close other applications, or work on a shorter track. Drum and Live need far less."},
};

}  // namespace

// Only an exact match with the worker's missing-model text is replaced by the title and advice;
// other worker text passes through unchanged.
juce::String kitReasonDetail(const juce::String& workerText)
{
    // The worker's own words for a missing model, as the Kit-mode banner says it.
    if (workerText == kitsense::kModelNotInstalled)
        return ui::shell::KitPrepareNotice6::titleFor(4) + ". " + ui::shell::KitPrepareNotice6::missingModelAdvice();
    return workerText;
}

// A number outside 1..8 gives an empty string and not null, so the result can go straight into a
// string conversion. 0 stands for no reason.
const char* kitReasonTitle(int reason) noexcept
{
    return reason >= 1 && reason <= 8 ? kKitReasons[reason - 1].title : "";
}

const char* kitReasonText(int reason) noexcept
{
    return reason >= 1 && reason <= 8 ? kKitReasons[reason - 1].text : "";
}

// Gathers the workflow's and the alignment's state into one value. Both the decision to open the
// box and the open box's own read hook use it, so the two judge by the same inputs.
ui::shell::logic::ProgressInputs Kolvaren6AudioProcessorEditor::readProgressInputs()
{
    ui::shell::logic::ProgressInputs in;
    const auto status = workflowStatus();
    in.standalone = links.standalone;
    in.jobKind = status.phase;
    in.jobProgress = status.progress;
    in.elapsedMs = status.elapsedMs;
    in.cancelRequested = status.cancelRequested;
    // Without this link the alignment fields keep their defaults, and only the workflow's job
    // counts.
    if (links.alignment) {
        const auto alignment = links.alignment();
        in.alignmentActive = ui::shell::logic::alignmentActive(alignment);
        in.alignmentProgress = ui::shell::logic::alignmentProgress(alignment);
    }
    in.alignmentHidden = shell != nullptr && shell->workspace.editView->alignmentHidden;
    return in;
}

void Kolvaren6AudioProcessorEditor::syncStandaloneProgressBox()
{
    if (shell == nullptr)
        return;
    const auto inputs = readProgressInputs();
    // Three cases: nothing to show lets an open box close itself, something to show without a box
    // makes one, and a box that is already open is left to its own refreshing.
    if (ui::shell::logic::showRule(inputs) == ui::shell::logic::Display::none) {
        // The box closes itself (its place kept a moment, then removed).
        if (progressBox != nullptr)
            progressBox->refresh();
    } else if (progressBox == nullptr) {
        juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
        ui::shell::StandaloneProgressBox::Hooks hooks;
        // When the editor is gone the box reads default inputs instead of reaching into a deleted
        // object.
        hooks.read = [weak] {
            auto* editor = weak.get();
            return editor != nullptr ? editor->readProgressInputs() : ui::shell::logic::ProgressInputs{};
        };
        hooks.detail = [weak] {
            auto* editor = weak.get();
            return editor != nullptr ? editor->workflowStatus().jobFileName : juce::String();
        };
        hooks.cancel = [weak] {
            if (auto* editor = weak.get())
                editor->cancelStandaloneJob();
        };
        // Never removed inside its own timer callback: the removal is posted.
        hooks.onClosed = [weak] {
            juce::MessageManager::callAsync([weak] {
                if (auto* editor = weak.get())
                    editor->hideStandaloneProgressBox();
            });
        };
        auto box = std::make_unique<ui::shell::StandaloneProgressBox>(std::move(hooks));
        box->setSize(420, 150);
        // Filled once before it is placed, so it does not first appear blank, and then kept up to
        // date by its own refreshing.
        box->refresh();
        box->startRefreshing();
        // Taken before the move below, after which box is empty. The overlay host owns the box
        // from then on; progressBox only points to it.
        progressBox = box.get();
        auto& host = shell->overlayHost;
        host.setNotice(std::move(box));
        host.setVisible(true);
        // The host itself takes clicks only when it holds a modal or a page. With the box alone,
        // clicks beside it reach the editor beneath, while the box's own buttons still work
        // because child components stay clickable.
        host.setInterceptsMouseClicks(host.showsModal() || host.showsPage(), true);
        host.toFront(false);
        if (progressBox != nullptr)
            progressBox->toFront(false);
        host.resized();
        host.repaint();
    }
    // The box also serves alignment in the plugin, but the file buttons and Kit notices below
    // belong to the standalone app.
    if (!links.standalone)
        return;
    const auto status = workflowStatus();
    auto& bar = shell->titleBar;
    auto& flow = bar.fileWorkflow;
    flow.chromeArmed = true;
    flow.fileLoaded = status.fileLoaded;
    flow.exportReady = status.ready;
    flow.analysisRunning = status.analysisRunning;
    flow.exportRunning = status.exportRunning;
    flow.filePlaying = status.playing;
    // Called after all the flags are copied, so the buttons are set from one consistent status.
    ui::shell::syncFileButtons(bar);
    showKitReason(status);
}

void Kolvaren6AudioProcessorEditor::showKitReason(const standalone::StandaloneWorkflowStatus& status)
{
    // The sync runs many times for one status, so the serial keeps a notice from coming back. With
    // serial 5 shown, further syncs at 5 do nothing, while serial 6 shows its notice even for the
    // same reason.
    if (status.statusSerial == lastKitReasonSerial)
        return;
    lastKitReasonSerial = status.statusSerial;
    const int reason = status.status;
    if (reason == 0)
        return;
    juce::String text = juce::String::fromUTF8(kitReasonText(reason));
    if (status.statusText.isNotEmpty())
        text << " " << kitReasonDetail(status.statusText);
    showEditorNotice(juce::String::fromUTF8(kitReasonTitle(reason)), text, {});
}

void Kolvaren6AudioProcessorEditor::hideStandaloneProgressBox()
{
    if (shell == nullptr || progressBox == nullptr)
        return;
    // Cleared before the host lets go of the box, so that no pointer to a deleted box is left. A
    // second posted removal then stops at the test above.
    progressBox = nullptr;
    auto& host = shell->overlayHost;
    host.setNotice(nullptr);
    // A modal or a page may share the overlay host, so the host is hidden only when neither is
    // left.
    const bool content = host.showsModal() || host.showsPage();
    host.setVisible(content);
    host.setInterceptsMouseClicks(content, true);
    host.repaint();
    shell->reclaimKeyboardFocus();
}

void Kolvaren6AudioProcessorEditor::cancelStandaloneJob()
{
    const auto status = workflowStatus();
    // Set before the cancel goes out, so an export that ends at that very moment already finds it.
    // Cancelling an analysis leaves it alone, as only standaloneExportEnded reads it.
    if (status.exportRunning)
        exportCancelRequested = true;
    if (links.standalone && (status.analysisRunning || status.exportRunning) && links.cancelWorkflow)
        links.cancelWorkflow();
}

// --- ARA seek and cycle --------------------------------------------------------------------

bool Kolvaren6AudioProcessorEditor::hostIsPlaying()
{
    const ara::AraRenderer* renderer = links.araPlaybackRenderer ? links.araPlaybackRenderer() : nullptr;
    // The ARA renderer's word counts only while it is active and has seen a host position; 0 is a
    // valid one, a negative one is not. Otherwise the plain host link answers, and without it the
    // host counts as stopped.
    if (renderer != nullptr && renderer->active.load() && renderer->lastHostPosition.load() >= 0)
        return renderer->hostPlaying.load();
    return links.hostPlaying && links.hostPlaying();
}

namespace {

// The fallback keeps the divisions below from dividing by zero when no rate is known yet.
double seekRate(const EditorLinks& links)
{
    const double rate = links.sampleRate ? links.sampleRate() : 0.0;
    return rate > 0.0 ? rate : 48000.0;
}

}  // namespace

void Kolvaren6AudioProcessorEditor::seekHost(long long position)
{
    ara::AraRenderer* renderer = links.araPlaybackRenderer ? links.araPlaybackRenderer() : nullptr;
    if (renderer == nullptr || renderer->hostPlaybackController == nullptr)
        return;
    auto& host = *renderer->hostPlaybackController;
    // The host takes seconds: position 480000 at 48000 Hz is 10.0.
    const double t = static_cast<double>(position) / seekRate(links);
    // A stopped host is only moved; the seek does not start playback.
    if (!hostIsPlaying()) {
        host.requestSetPlaybackPosition(t);
        return;
    }
    // Stopped first, so the host starts again from the new position.
    host.requestStopPlayback();
    host.requestSetPlaybackPosition(t);
    host.requestStartPlayback();
}

void Kolvaren6AudioProcessorEditor::setHostCycle(long long start, long long end, bool enable)
{
    ara::AraRenderer* renderer = links.araPlaybackRenderer ? links.araPlaybackRenderer() : nullptr;
    if (renderer == nullptr || renderer->hostPlaybackController == nullptr)
        return;
    auto& host = *renderer->hostPlaybackController;
    const double rate = seekRate(links);
    // An empty or reversed range counts as a request to turn the cycle off.
    const bool on = enable && end > start;
    // The second value is a length, not an end: 48000 to 144000 at 48000 Hz is sent as 1.0 and
    // 2.0. The range goes out before the cycle is enabled, so the host does not begin looping over
    // its old one.
    if (on)
        host.requestSetCycleRange(static_cast<double>(start) / rate, static_cast<double>(end - start) / rate);
    host.requestEnableCycle(on);
}

}  // namespace kv6
