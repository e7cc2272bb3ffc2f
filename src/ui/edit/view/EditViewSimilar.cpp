// The edit page's similar-hit finder: starting a scan, its slices on the frame tick,
// its progress box and notices, and the command it ends in.
#include "ui/edit/logic/SimilarRefusal.h"
#include "ui/edit/view/EditView.h"

#include "runtime/DiagLog.h"

#include <cmath>

namespace kv6::ui::edit {

namespace {

namespace refusal = logic::similarrefusal;

// Drives the scan for a view without a frame service. The view owns this timer through
// similarTicker, which is why a plain reference back is enough.
class SimilarTicker final : public juce::Timer {
public:
    explicit SimilarTicker(EditView& v) : view(v) {}
    void timerCallback() override
    {
        // A scan can be dropped without stopping the timer, as applyEditLock does, so the timer
        // checks and ends itself.
        if (view.similarScan == nullptr) {
            stopTimer();
            return;
        }
        view.advanceSimilarScan();
    }
    EditView& view;
};

// Centres the 420 by 150 box by subtracting half its size. The position is set once, from the
// view's size at that moment.
void placeBox(EditView& view, SimilarProgressBox& box)
{
    view.addAndMakeVisible(box);
    box.setBounds(view.getWidth() / 2 - 210, view.getHeight() / 2 - 75, 420, 150);
}

}  // namespace

// Drops the scan without calling finish, so a cancelled scan changes no hits. It also closes
// notices and clears the box at the end of a completed scan.
void EditView::stopSimilarScan()
{
    similarScan.reset();
    similarScanProgress.reset();
    if (similarTicker != nullptr)
        similarTicker->stopTimer();
    repaintPart(*this);
}

void EditView::beginSimilarScan(bool keep)
{
    // A second scan must not replace one in progress, and none starts while other hit work is
    // busy.
    if (similarScan != nullptr || hitIntentsBusy())
        return;
    similarScanProgress.reset();
    if (!model.selection) {
        showSimilarNotice(keep, refusal::noSelection, nullptr);
        return;
    }
    auto job = std::make_unique<SimilarScanJob>(model, *model.selection, similarPrototypes);
    if (!job->ok()) {
        showSimilarNotice(keep, refusal::removedHit, nullptr);
        return;
    }
    // The choice and the reference are kept on the view, because the scan ends many ticks later
    // and the selection may have changed by then.
    similarKeep = keep;
    similarReference = *model.selection;
    auto box = std::make_unique<SimilarProgressBox>();
    box->title = keep ? "Keeping similar" : "Removing similar";
    box->detail = juce::String::fromUTF8(laneDisplayName(similarReference.lane)) + juce::String::fromUTF8(" \xE2\x80\x94 ") +
                  juce::String(static_cast<juce::int64>(job->candidates.size())) + " hits";
    box->cancelButton.setTooltip("Stop, and remove nothing");
    box->onCancel = [this] { stopSimilarScan(); };
    box->progress = 0.0f;
    box->percent = 0;
    similarScan = std::move(job);
    similarScanProgress = std::move(box);
    similarShownProgress = 0.0;
    placeBox(*this, *similarScanProgress);
    // A view on the frame service advances the scan from its tick; one without gets
    // its own 33 ms timer.
    if (frameService != nullptr)
        return;
    if (similarTicker == nullptr)
        similarTicker = std::make_unique<SimilarTicker>(*this);
    similarTicker->startTimer(33);
}

// Runs one slice per call and updates the box. When the last slice is done, it ends in either a
// notice or one command.
void EditView::advanceSimilarScan()
{
    if (similarScan == nullptr)
        return;
    const bool more = similarScan->runSlice(clockMs);
    if (similarScanProgress != nullptr && !similarScanProgress->messageOnly) {
        const double x = similarScan->progress();
        // Repaints only when the whole percent changes or progress has moved by 0.001. From 0.4204
        // to 0.4208 nothing is drawn, but from 0.4298 to 0.4301 it is.
        if (std::floor(x * 100.0) != std::floor(similarShownProgress * 100.0) || std::fabs(x - similarShownProgress) >= 0.001) {
            similarShownProgress = x;
            similarScanProgress->progress = static_cast<float>(x);
            similarScanProgress->percent = static_cast<int>(std::floor(x * 100.0));
            ++similarBoxUpdates;
            repaintPart(*similarScanProgress);
        }
    }
    if (more)
        return;

    // The job is moved out first because stopSimilarScan resets similarScan, while the job's
    // fields are still read afterwards.
    std::unique_ptr<SimilarScanJob> job = std::move(similarScan);
    const SimilarScanJob::Result result = job->finish();
    int reason = refusal::none;
    // The order matters: changed hits outrank a missing reference, which outranks a classifier
    // refusal.
    if (job->aborted)
        reason = refusal::hitsChanged;
    else if (job->referenceRow < 0)
        reason = job->viewMode != 0 || job->hearing ? refusal::notHeard : refusal::none;
    else if (job->classifierRefused) {
        // The records could not be judged (a value that is not finite, or no class
        // prototypes installed): no hit may change, so the user hears it was not heard.
        reason = refusal::notHeard;
        if (model.appendLogLine)
            model.appendLogLine("Similar hits: the classifier refused the feature records; nothing was changed");
    }
    // Clears the progress box before a notice is shown, since both live in similarScanProgress.
    stopSimilarScan();
    if (reason != refusal::none) {
        showSimilarNotice(similarKeep, reason, &result.info);
        return;
    }
    // Other hit work may have started during the scan. The result is then dropped without a
    // notice.
    if (hitIntentsBusy())
        return;
    // Built from the job's own reference, not from the current selection. The scan's results are
    // handed over so that the command can use them as they are.
    auto command = std::make_unique<cmds::ApplySimilarCmd>(job->reference, similarKeep);
    command->usePrecomputed = true;
    command->precomputedSimilar = result.similar;
    command->candidates = result.info.candidates;
    command->analysed = result.info.analysed;
    command->similar = result.info.similar;
    command->workCount = result.info.workCount;
    command->referenceAnalysed = result.info.referenceAnalysed;
    command->analysedKeys = result.info.analysedKeys;
    command->failedKeys = result.info.failedKeys;
    std::unique_ptr<EditCmdBase> step = std::move(command);
    model.run(step, true, similarKeep ? "Keep similar" : "Remove similar");
}

// Records the refusal, logs it if a log hook is set and shows a message box. Callers with no scan
// result pass a null info, which is logged as zero counts.
void EditView::showSimilarNotice(bool keep, int reason, const EditViewModel::SimilarInfo* info)
{
    model.lastSimilarRefusal = reason;
    ++model.similarRefusals;
    if (model.appendLogLine) {
        diag::EventValues v;
        v.add(keep ? 1 : 0).add(reason);
        v.add(info != nullptr ? static_cast<std::int64_t>(info->candidates) : 0);
        v.add(info != nullptr ? static_cast<std::int64_t>(info->analysed) : 0);
        v.add(info != nullptr ? static_cast<std::int64_t>(info->failedKeys.size()) : 0);
        model.appendLogLine(diag::formatEvent(0x0842, v));
    }
    auto box = std::make_unique<SimilarProgressBox>();
    // Marks the box as a notice, so advanceSimilarScan does not write progress into it.
    box->messageOnly = true;
    box->title = juce::String::fromUTF8(refusal::title(reason));
    box->detail = juce::String::fromUTF8(refusal::message(reason));
    box->cancelButton.setButtonText("OK");
    box->cancelButton.repaint();
    box->cancelButton.setTooltip({});
    box->setName("Similar notice");
    // The OK button takes the same route as cancel, which removes the box.
    box->onCancel = [this] { stopSimilarScan(); };
    similarScanProgress = std::move(box);
    placeBox(*this, *similarScanProgress);
    repaintPart(*this);
}

}  // namespace kv6::ui::edit
