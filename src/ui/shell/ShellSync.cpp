// The pages kept in step with the input mode, the selected lane and the per-lane engine
// parameters, and the mirrors that carry parameter changes from any thread to the
// message thread.
#include "ui/shell/Shell.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::shell {

namespace {

// The "input.mode" index clamped to 0..2, or `missing` when there is no choice parameter.
int inputModeOr(juce::AudioProcessorValueTreeState& apvts, int missing)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(apvts.getParameter("input.mode")))
        return juce::jlimit(0, 2, choice->getIndex());
    return missing;
}

// Re-checks the mixer's section focus against its mode, focused lane and stage setting;
// true when it changed.
bool recheckSectionFocus(MixPage& mix)
{
    const int f = juce::jlimit(0, 5, mix.focusLane);
    const auto focus = mix.sectionFocus;
    bool keep = focus.first >= 0 && focus.second != 0 && mix.stagePre;
    if (keep && mix.stageMode != 2)
        keep = focus.first == f;
    if (keep && mix.stageMode == 2)
        keep = focus.first <= 5;
    if (keep)
        return false;
    const std::pair<std::int32_t, std::int32_t> none{-1, 0};
    if (focus == none)
        return false;
    mix.sectionFocus = none;
    return true;
}

void refocus(MixPage& mix)
{
    if (recheckSectionFocus(mix) && mix.setSectionFocus)
        mix.setSectionFocus(mix.sectionFocus.first, mix.sectionFocus.second);
    if (mix.onFocusChanged)
        mix.onFocusChanged();
}

juce::String engineId(edit::EngineField field, int lane)
{
    const char* suffix = edit::engineSuffix(field);
    return suffix == nullptr ? juce::String() : juce::String(edit::laneId(lane)) + suffix;
}

}  // namespace

void ShellEditor::syncInputMode()
{
    if (refreshStandalone)
        refreshStandalone();
    const int index = inputModeOr(parameters, 1);
    const int viewMode = index == 0 ? 2 : index == 1 ? 1 : 0;
    workspace.editView->model().setViewMode(viewMode);
    workspace.editView->syncViewMode();
    syncMixViewMode();
    syncLibraryViewMode();
    if (pollNow)
        pollNow();
}

void ShellEditor::syncMixViewMode()
{
    auto& mix = *workspace.mixView;
    const int mode = inputModeOr(parameters, 1);
    if (mix.stageMode != mode) {
        mix.stageMode = static_cast<std::uint8_t>(mode);
        refocus(mix);
    }
    const int lane = juce::jlimit(0, 5, workspace.editView->model().selectedLane);
    if (lane == mix.focusLane)
        return;
    mix.focusLane = lane;
    refocus(mix);
}

void ShellEditor::syncLibraryViewMode()
{
    auto& library = *workspace.libraryView;
    const bool kit = inputModeOr(parameters, 0) > 1;
    library.kitMode = kit;
    for (auto* m : library.models)
        if (m != nullptr)
            m->setKitMode(kit);
    if (library.kitModeChild != nullptr)
        library.kitModeChild->setVisible(kit);
    library.resized();
    library.refresh();
    for (auto* m : workspace.editView->paneModels)
        if (m != nullptr)
            m->setKitMode(kit);
}

void ShellEditor::selectLane(int lane)
{
    const int l = juce::jlimit(0, 5, lane);
    workspace.editView->model().selectLane(l);
    auto& mix = *workspace.mixView;
    if (l != mix.focusLane) {
        mix.focusLane = l;
        refocus(mix);
    }
    workspace.midiView->setLane(l);
    workspace.midiView->syncFromModel();
}

std::optional<float> ShellEditor::engineParamValue(edit::EngineField field, int lane)
{
    const juce::String id = engineId(field, lane);
    if (id.isEmpty())
        return std::nullopt;
    if (auto* value = parameters.getRawParameterValue(id))
        return value->load();
    return std::nullopt;
}

bool ShellEditor::setEngineParam(edit::EngineField field, int lane, float value)
{
    if (field == edit::EngineField::ZemSetting)
        return true;
    const juce::String id = engineId(field, lane);
    if (id.isEmpty())
        return false;
    // NaN would pass through the conversion into the host parameter: refused.
    if (!std::isfinite(value))
        return false;
    if (auto* parameter = parameters.getParameter(id)) {
        const bool flag = field != edit::EngineField::KitThreshold && field != edit::EngineField::KitDetail;
        const float normalised = flag ? (value != 0.0f ? 1.0f : 0.0f) : parameter->convertTo0to1(value);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(normalised);
        parameter->endChangeGesture();
    }
    return true;
}

void ShellEditor::syncEngineFields()
{
    auto& model = workspace.editView->model();
    for (int lane = 0; lane < 6; ++lane)
        for (int f = 1; f <= 7; ++f) {
            const auto field = static_cast<edit::EngineField>(f);
            auto* raw = parameters.getRawParameterValue(engineId(field, lane));
            if (raw == nullptr)
                continue;
            const float value = raw->load();
            // Flags read as on from 0.5; the kit fields as they are.
            const bool flag = field != edit::EngineField::KitThreshold && field != edit::EngineField::KitDetail;
            model.writeEngineField(static_cast<std::uint8_t>(field), lane, flag ? (value >= 0.5f ? 1.0f : 0.0f) : value);
        }
}

// --- mirrors ---------------------------------------------------------------------------------

void ShellEditor::drainOnFrame()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    lastFrameMs = now;
    if (!drainingOnFrames) {
        drainingOnFrames = true;
        engineMirror->setDrainInterval(kFrameDrainFallbackMs);
    }
    // Refreshes come every 7 to 17 ms: the drain runs at the first one 25 ms or more
    // after the last drain (30 ms at 100 Hz, 33 ms at 60 Hz).
    if (now - lastDrainMs < kDrainMs - 5)
        return;
    lastDrainMs = now;
    engineMirror->drainAll();
}

void ShellEditor::drainOnTimer()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (drainingOnFrames && now - lastFrameMs > 100.0) {
        drainingOnFrames = false;
        engineMirror->setDrainInterval(kDrainMs);
    }
    if (drainingOnFrames && now - lastDrainMs < kDrainMs)
        return;
    lastDrainMs = now;
    engineMirror->drainAll();
}

ShellEditor::ParameterMirror::ParameterMirror(ShellEditor& owner) : shell(owner)
{
    // The notifying thread only raises the flag; this timer drains it on the message
    // thread (posting from the notifying thread could lock or allocate there).
    startTimer(30);
}

ShellEditor::ParameterMirror::~ParameterMirror() { stopTimer(); }

void ShellEditor::ParameterMirror::parameterChanged(const juce::String&, float)
{
    pending.store(true, std::memory_order_release);
}

void ShellEditor::ParameterMirror::drainAlong(ParameterMirror& other, std::function<void()> extra)
{
    other.stopTimer();
    alongside = &other;
    extraDrain = std::move(extra);
}

void ShellEditor::ParameterMirror::timerCallback()
{
    if (onTimer)
        onTimer();
    else
        drainAll();
}

void ShellEditor::ParameterMirror::drainAll()
{
    drain();
    if (alongside != nullptr)
        alongside->drain();
    if (extraDrain)
        extraDrain();
}

void ShellEditor::ParameterMirror::drain()
{
    if (!pending.exchange(false, std::memory_order_acq_rel))
        return;
    ++syncs;
    sync();
}

}  // namespace kv6::ui::shell
