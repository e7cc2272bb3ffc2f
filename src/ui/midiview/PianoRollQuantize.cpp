// The piano roll's quantize request, its job and the timer that drives a long one.
#include "ui/midiview/PianoRoll.h"

#include <cmath>

namespace kv6::ui::midiview {

using logic::packKey;

// Hands the last used division to onOpenQuantize and starts the run from the answer; does nothing
// while a job exists.
void PianoRoll::openQuantizeOptions()
{
    if (quantizeJob != nullptr || !onOpenQuantize)
        return;
    // The answer may come after the roll is gone, so the callback holds a weak reference and tests
    // it before use.
    juce::WeakReference<PianoRoll> weak(this);
    onOpenQuantize(lastQuantizeDiv, [weak](std::optional<logic::QuantizeDiv> answer) {
        auto* roll = weak.get();
        if (roll == nullptr)
            return;
        // Focus goes back to the roll for either answer, so this precedes the test for an empty
        // one.
        if (roll->isShowing())
            roll->grabKeyboardFocus();
        // The job is tested again because one may have started while the question was open.
        if (!answer.has_value() || roll->quantizeJob != nullptr)
            return;
        roll->lastQuantizeDiv = *answer;
        roll->quantizeSelection(*answer);
    });
}

void PianoRoll::quantizeSelection(logic::QuantizeDiv div)
{
    if (quantizeJob != nullptr)
        return;
    const double spb = tempo.samplesPerBeat();
    const double beats = logic::quantizeBeats(div);
    auto map = tempo.hostTimeMap;
    std::vector<edit::HitKey> keys;
    // Muted notes are left out here only when nothing is selected; selected ones stay in, and
    // step() keeps them selected but unmoved.
    if (edits.selection.empty()) {
        for (const auto& n : edits.collectNotes(rows))
            if (!n.muted)
                keys.push_back(n.key);
    } else {
        keys = edits.selection;
    }
    if (keys.empty())
        return;
    const double gridSamples = spb * beats;
    // With a host map only the beat count matters, since step() snaps through the map. Otherwise
    // the grid is a fixed sample distance: 24000 samples per beat times 0.25 gives 6000.
    if (map == nullptr ? !(std::isfinite(gridSamples) && gridSamples > 0.0) : !(std::isfinite(beats) && beats > 0.0))
        return;
    auto job = std::make_unique<QuantizeJob>();
    job->savedSelection = edits.selection;
    std::vector<std::uint32_t> lanes;
    const auto addLane = [&lanes](std::uint32_t lane) {
        if (lane <= 5 && std::find(lanes.begin(), lanes.end(), lane) == lanes.end())
            lanes.push_back(lane);
    };
    for (const auto& k : keys)
        addLane(k.lane);
    for (const auto& k : edits.selection)
        addLane(k.lane);
    for (auto* set : {&job->occupied, &job->claimed, &job->vacated})
        set->max_load_factor(1.0f);
    job->noteIndex.max_load_factor(1.0f);
    // Whole lanes go in, not just the keys to move, so step() also sees the other notes that could
    // be in the way of an added one.
    for (const auto& n : edits.collectNotes(lanes)) {
        const std::uint64_t p = packKey(n.key.lane, n.key.frame);
        job->noteIndex.insert_or_assign(p, n);
        job->occupied.insert(p);
    }
    job->keys = std::move(keys);
    job->resultKeys.reserve(job->keys.size());
    job->batch = std::make_unique<logic::cmds::BatchCmd>();
    job->batch->children.reserve(job->keys.size());
    // The values that unchanged() compares before each step and at the commit, so they must be
    // read before the first step.
    job->backend = model.backend;
    job->mapState = &model.backend->hitMap();
    job->mapRevision = job->mapState->revision;
    job->changeCounter = model.changeCounter;
    job->hitMapSerial = model.backend->hitMapSerial();
    job->viewMode = model.viewMode;
    job->gridSamples = gridSamples;
    job->divisionBeats = beats;
    job->hostTimeMap = std::move(map);
    job->quantizeSelected = !edits.selection.empty();
    // 128 keys or fewer fit in one step, so the job starts and commits within this call; 129 need
    // the timer.
    if (job->keys.size() <= QuantizeJob::kStepKeys) {
        job->step(model, edits.selection);
        holdRefresh = true;
        job->finish(edits);
        job.reset();
        holdRefresh = false;
        refresh();
        return;
    }
    const std::size_t count = job->keys.size();
    quantizeJob = std::move(job);
    showQuantizeProgress(count);
    startTimer(16);
}

void PianoRoll::showQuantizeProgress(std::size_t count)
{
    quantizeProgress = std::make_unique<edit::SimilarProgressBox>();
    auto& box = *quantizeProgress;
    box.setName("Quantize progress");
    box.title = "Quantizing notes";
    box.detail = juce::String(static_cast<juce::int64>(count)) + " notes";
    box.repaint();
    box.cancelButton.setTooltip("Cancel quantize and leave every note unchanged (Esc)");
    juce::WeakReference<PianoRoll> weak(this);
    box.onCancel = [weak] {
        if (auto* roll = weak.get())
            roll->cancelQuantize();
    };
    if (box.percent != 0 || std::abs(box.progress) >= 0.001f) {
        box.percent = 0;
        box.progress = 0.0f;
        box.repaint();
    }
    addAndMakeVisible(box);
    quantizeButton->setEnabled(false);
    box.setBounds(getWidth() / 2 - 210, getHeight() / 2 - 75, 420, 150);
}

// Repaints only when the whole percent changes or the fraction has moved by 0.001 or more: 128 of
// 1000 keys give 0.128, shown as 12.
void PianoRoll::updateQuantizeProgress()
{
    if (quantizeJob == nullptr || quantizeProgress == nullptr)
        return;
    const std::size_t n = quantizeJob->keys.size();
    const float fraction = n == 0 ? 1.0f : std::min(1.0f, static_cast<float>(quantizeJob->next) / static_cast<float>(n));
    const int p = static_cast<int>(std::floor(100.0f * fraction));
    if (p == quantizeProgress->percent && std::abs(fraction - quantizeProgress->progress) < 0.001f)
        return;
    quantizeProgress->progress = fraction;
    quantizeProgress->percent = p;
    quantizeProgress->repaint();
}

// The recorded commands go with the job; none has run yet, so no note has to be put back.
void PianoRoll::cancelQuantize()
{
    stopTimer();
    quantizeJob.reset();
    quantizeProgress.reset();
    quantizeButton->setEnabled(true);
}

// Also reached when step() stopped on a stale job: finish() then refuses, but the timer, box and
// button are still put back.
void PianoRoll::finishQuantize()
{
    // Needs the job still in quantizeJob, so it comes before the move; after that quantizeJob is
    // null while finish() changes the model.
    updateQuantizeProgress();
    auto job = std::move(quantizeJob);
    stopTimer();
    quantizeProgress.reset();
    quantizeButton->setEnabled(true);
    holdRefresh = true;
    job->finish(edits);
    job.reset();
    holdRefresh = false;
    refresh();
}

void PianoRoll::timerCallback()
{
    if (quantizeJob == nullptr) {
        stopTimer();
        return;
    }
    const double began = clockMs();
    // The clock is read after a step, so a tick handles at least one and yields after the first
    // that ends 5 ms or more from the start.
    while (quantizeJob->step(model, edits.selection)) {
        if (clockMs() - began >= 5.0) {
            updateQuantizeProgress();
            return;
        }
    }
    finishQuantize();
}

}  // namespace kv6::ui::midiview
