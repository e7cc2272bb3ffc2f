// The synth editor over this processor: its record through the lane's "synth."
// parameters (the render side takes them from its own snapshot), the shell's undo
// host, the session rate and the lane voice's own seed for the engine twin.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "audio/engine/EngineDerived.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/Pending.h"
#include "state/ParameterValues.h"
#include "state/kitload/LaneSettingsRecord.h"
#include "ui/mix/MixView.h"
#include "ui/shell/Shell.h"
#include "ui/synthed/SynthEditOverlay.h"

namespace kv6 {

namespace {

ui::synthed::SynthEditDeps synthEditDepsFor(Kolvaren6AudioProcessor& processor, ui::shell::ShellEditor& shell, int lane)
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
    // The morph bank's path, problem text, loading and folders come with the morph browser.
    KV6_PENDING("ui/editor");
    return d;
}

}  // namespace

void Kolvaren6AudioProcessorEditor::installSynthEditor()
{
    if (kvProcessor == nullptr || shell == nullptr)
        return;
    auto* owner = kvProcessor;
    auto* frame = shell.get();
    frame->makeSynthEditor = [owner, frame](int lane, ui::viz::K6VizService& viz, std::function<void()> close)
        -> std::unique_ptr<juce::Component> {
        ui::synthed::SynthEditDeps d = synthEditDepsFor(*owner, *frame, lane);
        d.viz = &viz;
        d.onClose = std::move(close);
        return std::make_unique<ui::synthed::SynthEditOverlay>(std::move(d));
    };
    registrations.add([frame] { frame->makeSynthEditor = nullptr; });
    if (auto* view = frame->workspace.mixView->mixView()) {
        view->model.onOpenSynthEditor = [frame](int lane) { frame->openSynthEditor(lane); };
        registrations.add([view] { view->model.onOpenSynthEditor = nullptr; });
    }
}

}  // namespace kv6
