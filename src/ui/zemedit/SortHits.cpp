// AUTO-SORT: samples whose attack strength is not known are measured in the background
// after every edit; a sort asked for waits for them behind a progress panel and moves the
// samples as one undo step.
#include "ui/zemedit/ZemEditOverlay.h"

#include "format/Result.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <system_error>

namespace kv6::ui::zemedit {

ZemEditOverlay::HitSortProgress::HitSortProgress()
{
    setName("Analyzing sample dynamics");
    addAndMakeVisible(bar);
    addAndMakeVisible(cancelButton);
}

// Drawn from the component's current bounds, so the box follows any size given by
// showHitSortProgress. The title keeps 16 pixels on each side: at 380 wide it gets 348, and at 32
// or less the width is held at 0 instead of going negative.
void ZemEditOverlay::HitSortProgress::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    widgets::paintRoundedBox(g, 2, 4, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    g.setColour(theme.colour(7));
    g.setFont(widgets::makeFont({16.0f, 700, 0.0f}));
    g.drawText("Analyzing sample dynamics", juce::Rectangle<int>(16, 16, getWidth() > 32 ? getWidth() - 32 : 0, 28),
               juce::Justification::centred, true);
}

void ZemEditOverlay::HitSortProgress::resized()
{
    bar.setBounds(20, 52, getWidth() - 40, 20);
    cancelButton.setBounds((getWidth() - 90) / 2, 88, 90, 30);
}

void ZemEditOverlay::doAutoSort()
{
    // Option-click: one family only.
    startHitAnalysis(true, juce::ModifierKeys::currentModifiers.isAltDown());
}

// Calling this while a panel is up keeps the existing one, with its progress and its button state.
void ZemEditOverlay::showHitSortProgress()
{
    if (hitSortProgress != nullptr)
        return;
    hitSortProgress = std::make_unique<HitSortProgress>();
    hitSortProgress->setSize(380, 132);
    // Cancelling only raises a flag for the worker and withdraws the sort. The work object and the
    // panel stay, with the button disabled, until pollHitAnalysis sees the worker done and removes
    // both.
    hitSortProgress->cancelButton.onClick = [this] {
        if (hitSortWork != nullptr) {
            hitSortWork->cancel.store(true, std::memory_order_release);
            hitSortWork->sortAfter = false;
        }
        if (hitSortProgress != nullptr) {
            hitSortProgress->cancelButton.setEnabled(false);
            hitSortProgress->cancelButton.setButtonText("Canceling");
        }
    };
    addAndMakeVisible(*hitSortProgress);
    hitSortProgress->setCentrePosition(getLocalBounds().getCentre());
    hitSortProgress->toFront(false);
}

// Splits the pending samples in two: those with a cached measure are settled here, the rest become
// items for one background thread. When no item is left, a requested sort runs at once on the
// calling thread; otherwise pollHitAnalysis finishes the job and calls back here.
void ZemEditOverlay::startHitAnalysis(bool sortAfter, bool oneFamily)
{
    if (!viewModel.isLoaded())
        return;
    logic::ZemEditModel& m = viewModel.model;
    // One run at a time. A sort asked for during a background run is attached to it and brings up
    // the panel; a run already cancelled takes no new request.
    if (hitSortWork != nullptr) {
        if (sortAfter && !hitSortWork->cancel.load(std::memory_order_acquire)) {
            hitSortWork->sortAfter = true;
            hitSortWork->oneFamily = oneFamily;
            showHitSortProgress();
        }
        return;
    }
    // Both values are recorded before anything can return early below, because an idle
    // pollHitAnalysis starts a new run as soon as either differs from the model.
    analysedEditCount = static_cast<std::int64_t>(m.editCount);
    analysedGeneration = viewModel.loadGeneration;
    auto work = std::make_shared<logic::HitSortWork>();
    if (!m.pending.empty()) {
        if (viewModel.fileSource != nullptr)
            work->kitPath = viewModel.fileSource->path();
        work->sourceFile = viewModel.undoSourceHolder;
        if (!work->kitPath.empty()) {
            // The stamp is taken before the worker starts, so pollHitAnalysis can tell whether the
            // file was replaced while it was being read.
            const logic::FileStamp stamp = logic::stampOf(work->kitPath);
            work->kitExists = stamp.exists;
            work->kitIsDirectory = stamp.isDirectory;
            work->kitSize = stamp.size;
            work->kitMtimeSec = stamp.mtimeSec;
            work->kitMtimeNs = stamp.mtimeNs;
        }
        // The set changes as cached measures are applied.
        const std::vector<std::uint64_t> unmeasured(m.pending.begin(), m.pending.end());
        for (const std::uint64_t uid : unmeasured) {
            const logic::Sample* s = m.findSample(uid);
            if (s == nullptr)
                continue;
            const logic::HitStrengthKey key = logic::strengthKeyOf(*s);
            if (const auto cached = viewModel.strengthCache.find(key); cached != viewModel.strengthCache.end()) {
                logic::applyHitStrength(viewModel, uid, cached->second);
                continue;
            }
            logic::HitSortItem item;
            item.uid = uid;
            item.frameCount = s->frames;
            item.trimStart = s->playStart;
            item.trimEnd = s->playEnd;
            item.editedAudioIndex = s->editedAudioIndex;
            item.channelCount = static_cast<std::int32_t>(s->channels);
            item.sampleRate = static_cast<std::int32_t>(s->rate);
            // The item's index counts from one: kit position 0 becomes 1.
            item.smplIndex = s->kitPosition + 1;
            item.contentHash = s->contentHash;
            item.hashValid = s->hasContentHash;
            item.audio = viewModel.audioInMemory(*s);
            work->items.push_back(std::move(item));
        }
    }
    if (work->items.empty()) {
        if (sortAfter) {
            reindexSamples(m);
            logic::applyAutoSort(viewModel, oneFamily);
        }
        checkStructure();
        return;
    }
    work->loadGeneration = viewModel.loadGeneration;
    work->sourceModel = viewModel.borrowedOwner;
    work->sortAfter = sortAfter;
    work->oneFamily = oneFamily;
    // The thread gets its own shared reference, so the work object lives as long as either side
    // needs it.
    hitSortWork = work;
    if (sortAfter)
        showHitSortProgress();
    try {
        hitSortThread = std::thread(logic::runHitAnalysis, work);
    } catch (const std::system_error&) {
        // Without a thread nothing would ever set the done flag, so the work and the panel are
        // dropped before the error goes on to the caller.
        hitSortWork.reset();
        hitSortProgress.reset();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    }
}

// Meant to be called repeatedly. It starts a run when idle and the kit has changed, moves the
// progress bar while one is running, and once the worker is done applies its measures and carries
// out a waiting sort.
void ZemEditOverlay::pollHitAnalysis()
{
    logic::ZemEditModel& m = viewModel.model;
    if (hitSortWork == nullptr) {
        if (analysedEditCount != static_cast<std::int64_t>(m.editCount) || analysedGeneration != viewModel.loadGeneration)
            startHitAnalysis(false, false);
        return;
    }
    // This local reference keeps the items readable after the member is reset below.
    const std::shared_ptr<logic::HitSortWork> work = hitSortWork;
    // With 3 of 12 items finished the bar stands at 0.25. The check for an empty list also keeps
    // the division from having a zero divisor.
    if (hitSortProgress != nullptr && !work->items.empty())
        hitSortProgress->progress = static_cast<double>(work->finished.load(std::memory_order_acquire)) /
                                    static_cast<double>(work->items.size());
    if (!work->done.load(std::memory_order_acquire))
        return;
    // The join has to come before the next run: assigning a new thread to one that is still
    // joinable terminates the program.
    if (hitSortThread.joinable())
        hitSortThread.join();
    hitSortWork.reset();
    hitSortProgress.reset();
    // A cancelled run applies none of its measures, not even the finished ones.
    if (work->cancel.load(std::memory_order_acquire))
        return;
    if (work->loadGeneration != viewModel.loadGeneration) {
        // No edit count is -1, so the next poll starts afresh for the kit now loaded. A sort
        // requested for the previous kit is dropped with its work.
        analysedEditCount = -1;
        return;
    }
    bool fileUnchanged = true;
    if (!work->kitPath.empty()) {
        const logic::FileStamp now = logic::stampOf(work->kitPath);
        fileUnchanged = now.exists && now.size == work->kitSize && now.mtimeNs == work->kitMtimeNs;
    }
    if (fileUnchanged) {
        for (const logic::HitSortItem& item : work->items) {
            if (!item.strength.measured || item.strength.failed || !item.error.empty())
                continue;
            const logic::Sample* s = m.findSample(item.uid);
            // The sample may have been edited while it was measured. If its trim start moved from
            // 0 to 480, say, the result describes the old range and is thrown away.
            if (s == nullptr || s->editedAudioIndex != item.editedAudioIndex || s->frames != item.frameCount ||
                s->playStart != item.trimStart || s->playEnd != item.trimEnd ||
                static_cast<std::int32_t>(s->channels) != item.channelCount ||
                static_cast<std::int32_t>(s->rate) != item.sampleRate)
                continue;
            // The sample still matches the item here, so the key built from it belongs to this
            // measure, and a later run can take it from the cache.
            viewModel.strengthCache[logic::strengthKeyOf(*s)] = item.strength;
            logic::applyHitStrength(viewModel, item.uid, item.strength);
        }
    }
    checkStructure();
    if (!work->sortAfter)
        return;
    std::size_t failed = 0;
    for (const logic::HitSortItem& item : work->items)
        failed += item.error.empty() ? 0 : 1;
    if (failed == 0 && work->error.empty()) {
        // The sort goes through startHitAnalysis again: samples edited during the run are measured
        // first, and when nothing is left to measure it sorts directly.
        startHitAnalysis(true, work->oneFamily);
        return;
    }
    const std::string message =
        failed > 0 ? "Could not analyze " + std::to_string(failed) + (failed == 1 ? " sample." : " samples.") +
                         " No samples were moved."
                   : std::string("The samples could not be analyzed. No samples were moved.");
    ask(juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::WarningIcon)
            .withTitle("Auto Sort")
            .withMessage(juce::String::fromUTF8(core::withErrorCode(message, 422).c_str()))
            .withButton("OK")
            .withAssociatedComponent(this),
        nullptr);
}

}  // namespace kv6::ui::zemedit
