// The synth editor over this processor: its record through the lane's "synth."
// parameters (the render side takes them from its own snapshot), the shell's undo
// host, the session rate, the lane voice's own seed for the engine twin, and the
// lane's morph bank with its folders and its "Morph bank" undo step.
#include "ui/editor/SynthEditorHooks.h"

#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "audio/engine/EngineDerived.h"
#include "audio/ir/ReverbState.h"
#include "audio/sources/SlotContracts.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "state/ParameterValues.h"
#include "state/kitload/LaneSettingsRecord.h"
#include "ui/mix/MixView.h"
#include "ui/shell/Shell.h"
#include "ui/shell/UndoHost.h"
#include "ui/synthed/SynthEditOverlay.h"

namespace kv6 {

namespace editorhooks {

namespace {

// An out-of-range lane lands on the nearest end, so -1 becomes 0 and 9 becomes 5; the result can
// index the per-lane arrays directly.
std::size_t laneSlot(int lane) { return static_cast<std::size_t>(juce::jlimit(0, 5, lane)); }

// Everything a morph-bank step restores of one lane.
struct MorphState {
    std::string path;     // the path kept for the state
    std::string message;  // the lane's morph problem text
    std::shared_ptr<const reverb::MorphBank> bank;
    std::array<std::string, 2> texts;
    double rate = 0.0;  // the rate the bank was prepared for
    // Banks are compared by pointer, not by content, so the same file loaded into a new bank
    // object counts as a change. Two NaN rates count as equal; with plain == a state holding NaN
    // would differ even from itself.
    bool operator==(const MorphState& o) const
    {
        return path == o.path && message == o.message && bank == o.bank && texts == o.texts &&
               (rate == o.rate || (std::isnan(rate) && std::isnan(o.rate)));
    }
};

// Takes a snapshot that shares ownership of the bank. An undo step holding it keeps the bank alive
// after the slot moves on to another one. With no bank the rate is 0.
MorphState morphStateOf(Kolvaren6AudioProcessor& processor, int lane)
{
    const std::size_t l = laneSlot(lane);
    SharedServices& services = processor.sharedServices();
    const reverb::LaneReverbSlot& slot = services.reverbSlots.lanes[l];
    return {slot.morphBankPath, services.morphBankMessages[l], slot.morphBank, slot.morphTexts,
            slot.morphBank != nullptr ? slot.morphBank->preparedRate : 0.0};
}

// A bank prepared at another rate is resampled to the slots' IR rate; the items are
// shared, never copied in place.
std::shared_ptr<const reverb::MorphBank> bankAtRate(const std::shared_ptr<const reverb::MorphBank>& bank, double rate)
{
    // Handing back the same pointer matters: applyMorphState compares pointers and then sees that
    // nothing changed.
    if (bank == nullptr || bank->preparedRate == rate)
        return bank;
    // The result is a new bank because the given one is const and may still be held by the slot or
    // by other undo states.
    auto out = std::make_shared<reverb::MorphBank>();
    out->preparedRate = rate;
    // NaN and infinity become 0 before rounding, since lround has no defined result for them. The
    // loop below reads 0 as "no usable rate".
    const int from = static_cast<int>(std::lround(std::isfinite(bank->preparedRate) ? bank->preparedRate : 0.0));
    const int to = static_cast<int>(std::lround(std::isfinite(rate) ? rate : 0.0));
    for (const auto& item : bank->items) {
        // Null items are pushed too, so each item keeps its index. Without two positive rates the
        // item is shared as it is instead of resampled.
        if (item == nullptr || from <= 0 || to <= 0) {
            out->items.push_back(item);
            continue;
        }
        auto copy = std::make_shared<reverb::ResampledIr>();
        reverb::resampleIrPair(*copy, item->left.data(), item->left.size(), item->right.data(), item->right.size(), from,
                               to);
        out->items.push_back(std::move(copy));
    }
    return out;
}

// Puts a recorded state back into the lane. The bank, texts and message are all written before the
// reverb is asked to select its IR again.
void applyMorphState(Kolvaren6AudioProcessor& processor, int lane, const MorphState& state)
{
    const std::size_t l = laneSlot(lane);
    SharedServices& services = processor.sharedServices();
    reverb::ReverbSlots& slots = services.reverbSlots;
    reverb::LaneReverbSlot& slot = slots.lanes[l];
    // The target is the slots' rate now, not the one recorded in the state. A step taken at 44100
    // and applied at 48000 gets a bank resampled from 44100 to 48000.
    const auto bank = bankAtRate(state.bank, static_cast<double>(slots.irSampleRate));
    const bool changed = slot.morphBank != bank;
    slot.morphBank = bank;
    slot.morphTexts = state.texts;
    services.morphBankMessages[l] = state.message;
    // The reverb is left alone when the bank pointer stayed the same. A lane without a reverb
    // still gets its records updated.
    if (changed)
        if (render::ConvolutionReverb* reverb = slots.laneReverbs[l])
            reverb::selectLaneIr(*reverb, true);
    slot.morphBankPath = state.path;
}

// One "Morph bank" step (see LaneStateStep).
class MorphBankAction final : public ui::shell::LaneStateStep<MorphState> {
public:
    // The processor is kept as a plain pointer, so a history holding this step must not outlive
    // it.
    MorphBankAction(Kolvaren6AudioProcessor& p, int l, MorphState from, MorphState to,
                    const std::shared_ptr<ui::shell::ParkedRecords>& parked)
        : LaneStateStep(l, std::move(from), std::move(to), parked), processor(&p)
    {
    }

private:
    // Only the path is parked; the bank, the texts and the message stay in the step itself.
    void park(ui::shell::ParkedRecords& parked, int recordIndex, const MorphState& state) override
    {
        parked.storeParkedLaneText(recordIndex, lane, state.path);
    }
    // Works from the bank held in memory, so the step still applies after the bank file has been
    // moved or deleted.
    void apply(const MorphState& state) override { applyMorphState(*processor, lane, state); }

    Kolvaren6AudioProcessor* processor;
};

}  // namespace

std::string laneMorphPath(Kolvaren6AudioProcessor& processor, int lane)
{
    return processor.sharedServices().reverbSlots.lanes[laneSlot(lane)].morphBankPath;
}

// Unlike laneMorphPath, this does not limit the lane: 7 gives an empty text here, while
// laneMorphPath answers for lane 5.
std::string laneMorphMissing(Kolvaren6AudioProcessor& processor, int lane)
{
    if (lane < 0 || lane > 5)
        return {};
    return processor.sharedServices().morphBankMessages[static_cast<std::size_t>(lane)];
}

std::string selectMorphFile(Kolvaren6AudioProcessor& processor, ui::shell::UndoHost* undoHost, int lane,
                            const std::string& path)
{
    const int l = juce::jlimit(0, 5, lane);
    // Must be taken before the load, which replaces the slot's bank.
    const MorphState before = morphStateOf(processor, l);
    const std::string clean = cleanMorphBankPath(path);
    SharedServices& services = processor.sharedServices();
    std::string error = reverb::loadMorphBank(services.reverbSlots, l, clean);
    // A refused bank changes nothing of the lane: the bank it plays, the path it saves
    // and its problem text stay; the browser shows the loader's text.
    if (!error.empty())
        return error;
    reverb::LaneReverbSlot& slot = services.reverbSlots.lanes[static_cast<std::size_t>(l)];
    slot.morphBankPath = clean;
    services.morphBankMessages[static_cast<std::size_t>(l)].clear();
    // Read after the path and message are written, so that the recorded state carries the new path
    // and the cleared text.
    MorphState after = morphStateOf(processor, l);
    if (after == before || undoHost == nullptr)
        return error;
    // The named transaction keeps this step apart from the edit before it, and the unnamed one
    // opened afterwards keeps the next edit out of it.
    undoHost->history.beginNewTransaction("Morph bank");
    if (undoHost->history.perform(new MorphBankAction(processor, l, before, std::move(after), undoHost->parked)))
        undoHost->history.runNote();
    undoHost->history.beginNewTransaction();
    return error;
}

}  // namespace editorhooks

namespace {

// The callbacks hold the processor by reference and the parameters and undo host by pointer, so
// the processor and the shell must outlive the overlay that uses them.
ui::synthed::SynthEditDeps synthEditDepsFor(Kolvaren6AudioProcessor& processor, ui::shell::ShellEditor& shell,
                                            juce::PropertySet* settings, int lane)
{
    ui::synthed::SynthEditDeps d;
    auto* params = &processor.parameterRoom().parameters;
    d.lane = lane;
    d.params = params;
    d.undoHost = &shell.undoHost;
    d.getRecord = [params](int l) {
        state::LaneSynthState out;
        state::readLaneSynthState(out, params, l);
        return out;
    };
    d.setRecord = [params](int l, const state::LaneSynthState& r) { state::writeLaneSynthState(*params, juce::jlimit(0, 5, l), r); };
    // The rate the lane voices run at: the render engine's prepared rate.
    d.sessionSampleRate = [&processor] {
        const double engineRate = processor.engineRoom().renderEngine.activeConfig.sampleRate;
        return engineRate > 0.0 ? engineRate : processor.getSampleRate();
    };
    d.twinSeed = [&processor](int l) {
        return static_cast<unsigned long long>(render::laneSeed(processor.engineRoom().renderEngine.activeConfig.baseSeed, l));
    };
    d.laneMorphPath = [&processor](int l) { return editorhooks::laneMorphPath(processor, l); };
    d.laneMorphMissing = [&processor](int l) { return editorhooks::laneMorphMissing(processor, l); };
    d.selectMorphFile = [&processor, host = &shell.undoHost](int l, const std::string& path) {
        return editorhooks::selectMorphFile(processor, host, l, path);
    };
    ui::synthed::fillMorphFolderHooks(d, settings);
    return d;
}

}  // namespace

void Kolvaren6AudioProcessorEditor::installSynthEditor()
{
    if (kvProcessor == nullptr || shell == nullptr)
        return;
    auto* owner = kvProcessor;
    auto* frame = shell.get();
    auto* settings = settingsStore.get();
    // Each opening builds fresh dependencies for its lane. The viz service is kept by address and
    // must outlive the overlay.
    frame->makeSynthEditor = [owner, frame, settings](int lane, ui::viz::K6VizService& viz, std::function<void()> close)
        -> std::unique_ptr<juce::Component> {
        ui::synthed::SynthEditDeps d = synthEditDepsFor(*owner, *frame, settings, lane);
        d.viz = &viz;
        d.onClose = std::move(close);
        return std::make_unique<ui::synthed::SynthEditOverlay>(std::move(d));
    };
    // The factory holds plain pointers to the processor, frame and settings, so its removal is
    // registered along with it.
    registrations.add([frame] { frame->makeSynthEditor = nullptr; });
    // Without a mix view the factory is still installed; just the model's way of opening the
    // editor is left out.
    if (auto* view = frame->workspace.mixView->mixView()) {
        view->model.onOpenSynthEditor = [frame](int lane) { frame->openSynthEditor(lane); };
        registrations.add([view] { view->model.onOpenSynthEditor = nullptr; });
    }
}

}  // namespace kv6
