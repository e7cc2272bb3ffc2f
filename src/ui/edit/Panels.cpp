#include "ui/edit/Panels.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

// --- velocity map ---------------------------------------------------------------------------

VelocityMap::VelocityMap() { setName("Velocity map"); }

VelocityMap::~VelocityMap() = default;

void VelocityMap::endGesture()
{
    if (drag.endGesture())
        repaint();
}

void VelocityMap::mouseUp(const juce::MouseEvent&) { endGesture(); }

void VelocityMap::enablementChanged() { endGesture(); }

void VelocityMap::visibilityChanged()
{
    if (!isVisible())
        endGesture();
}

// --- envelope panel -------------------------------------------------------------------------

EnvelopePanel::TimeField::TimeField(const juce::String& name) : juce::Slider(juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft)
{
    setName(name);
    setTitle(name);
    setRange(0.0, 10000.0, 1.0);
}

void EnvelopePanel::TimeField::mouseDown(const juce::MouseEvent& e)
{
    defaultValue = false;
    juce::Slider::mouseDown(e);
}

EnvelopePanel::EnvelopePanel()
{
    setName("Envelope panel");
    for (auto* f : {&startField, &lengthField, &curveField})
        addChildComponent(*f);
}

EnvelopePanel::~EnvelopePanel() = default;

void EnvelopePanel::refreshTimeField()
{
    if (drag.draggedHandle != 0)
        return;
    std::array<double, 3> values{};
    if (drag.set) {
        values = {drag.env2, drag.env3, drag.env4};
    } else {
        const double t = curveLength;
        values = {0.0, t <= 0.0 || !(t == t) ? 1000.0 : std::clamp(t * 1000.0, 0.0, 10000.0), 1.0};
    }
    const bool enabled = !curve.empty() && getHeight() > 130;
    std::array<TimeField*, 3> fields{&startField, &lengthField, &curveField};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto& f = *fields[i];
        f.setEnabled(enabled);
        f.setValue(values[i], juce::dontSendNotification);
        f.defaultValue = !drag.set;
        f.repaint();
    }
}

void EnvelopePanel::settleGesture()
{
    if (drag.settleGesture()) {
        refreshTimeField();
        repaint();
    }
}

void EnvelopePanel::mouseUp(const juce::MouseEvent&) { settleGesture(); }

void EnvelopePanel::resized() { settleGesture(); }

void EnvelopePanel::enablementChanged() { settleGesture(); }

void EnvelopePanel::visibilityChanged()
{
    if (!isVisible())
        settleGesture();
}

// --- layers panel ---------------------------------------------------------------------------

LayersPanel::LayersPanel(EditViewModel& m) : model(m)
{
    setName("Layers panel");
    // It sits in the gap the lane card leaves for it: a click beside its controls is a
    // click on the card (a lane without a kit opens its chooser there).
    setInterceptsMouseClicks(false, true);
    for (auto& row : rows) {
        row.knob = std::make_unique<widgets::K6Knob>();
        row.knob->setRange(0.0, 100.0, 0.0);
        row.toggleA = std::make_unique<widgets::K6Toggle>();
        row.toggleB = std::make_unique<widgets::K6Toggle>();
        addChildComponent(*row.knob);
        addChildComponent(*row.toggleA);
        addChildComponent(*row.toggleB);
    }
    roomSwitch.setName("Curve link");
    addAndMakeVisible(roomSwitch);
}

LayersPanel::~LayersPanel() { stopTimer(); }

void LayersPanel::refreshFromModel()
{
    EditBackend& backend = *model.backend;
    const int lane = std::clamp(model.selectedLane, 0, kEditLanes - 1);
    const int slot = model.selectedSlot;
    const int shownBefore = std::clamp(shown.shownRows, 3, 4);
    channels = readRoomChannels(backend, lane, slot);
    shown = layerRowsFrom(channels);
    const state::LayerBlock settings = model.shownLayerBlock();
    if (!selecting) {
        const juce::ScopedValueSetter<bool> guard(selecting, true);
        selectedRow = selectLayerRow(model, shown);
    }
    roomSwitch.setToggleState(settings.layerOption != 0, juce::dontSendNotification);
    roomSwitch.setEnabled(!(model.isBusy && model.isBusy()));
    const LayerEditStamp now = model.currentLayerStamp();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        auto& row = rows[k];
        const bool has = k < shown.rows.size();
        const LayerRow layerRow = has ? shown.rows[k] : LayerRow{};
        const int channel = std::clamp(std::max(0, layerRow.channel), 0, 5);
        row.knob->laneIndex = model.viewMode == 0 ? lane : -1;
        row.knob->repaint();
        if (row.drag.active) {
            if (!(row.drag.stamp == now) || !layerRow.enabled || channel != row.drag.channel) {
                row.drag.active = false;
                row.drag.ended = true;
                if (row.drag.hasValue && model.isEditCurrent(row.drag.stamp, row.drag.ref, row.drag.key))
                    model.setPanelValue(row.drag.ref, row.drag.key, 5, row.drag.channel, row.drag.value);
            }
        } else {
            row.knob->setValue(settings.layers[static_cast<std::size_t>(channel)].levelPercent,
                               juce::dontSendNotification);
        }
        row.toggleA->setToggleState(settings.layers[static_cast<std::size_t>(channel)].solo != 0,
                                    juce::dontSendNotification);
        row.toggleB->setToggleState(settings.layers[static_cast<std::size_t>(channel)].mute != 0,
                                    juce::dontSendNotification);
        const bool visible = static_cast<int>(k) < shown.shownRows;
        for (juce::Component* c : {static_cast<juce::Component*>(row.knob.get()),
                                   static_cast<juce::Component*>(row.toggleA.get()),
                                   static_cast<juce::Component*>(row.toggleB.get())}) {
            c->setVisible(visible);
            c->setEnabled(has && layerRow.enabled);
        }
    }
    if (pendingTrims.pending && !(pendingTrims.stamp == now)) {
        pendingTrims.pending = false;
        if (model.isEditCurrent(pendingTrims.stamp, pendingTrims.ref, pendingTrims.key)) {
            if (pendingTrims.allSix)
                model.applyLayerTrims(pendingTrims.ref, pendingTrims.key, pendingTrims.trims);
            else
                model.setPanelValue(pendingTrims.ref, pendingTrims.key, 0, pendingTrims.channel,
                                    pendingTrims.trims[static_cast<std::size_t>(std::clamp(pendingTrims.channel, 0, 5))]);
        }
        repaint();
    }
    // The diagnostic snapshot, when it changed.
    if (diag::loggingEnabled() && model.appendLogLine) {
        LayersSnapshot s;
        s.model = reinterpret_cast<std::uintptr_t>(&model);
        s.identity = reinterpret_cast<std::uintptr_t>(now.identity);
        s.lane = lane;
        s.slot = slot;
        s.stamp = slot >= 0 ? backend.slotStamp(static_cast<std::uint8_t>(lane), slot) : 0;
        s.serial = now.serial;
        s.mode = model.viewMode;
        s.channels = channels;
        for (std::size_t k = 0; k < s.rows.size() && k < shown.rows.size(); ++k)
            s.rows[k] = shown.rows[k];
        s.shownRows = shown.shownRows;
        s.selectedRow = selectedRow;
        s.settings = settings;
        const std::string line = formatLayersSnapshot(s);
        if (!hasSnapshot || line != formatLayersSnapshot(snapshot)) {
            snapshot = s;
            hasSnapshot = true;
            model.appendLogLine(line);
        }
    }
    repaint();
    if (std::clamp(shown.shownRows, 3, 4) != shownBefore && layoutHook)
        layoutHook();
}

void LayersPanel::timerCallback() { stopTimer(); }

}  // namespace kv6::ui::edit
