#pragma once
// The console's last column: the master output envelope and meter, the master
// level fader with its readout, and the hosted plug-in's controls (hosting on/off,
// output mix, the plug-in box that picks or ejects it, the crossfade). Message
// thread only.
#include "ui/mix/MixBackend.h"
#include "ui/mix/MixView.h"
#include "ui/shell/ParamUndo.h"
#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/SliderFamily.h"

#include <array>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace kv6::ui::mix {

// The square header button: kind 0 plain, 1 the mixer glyph, 2 the power glyph.
class SqButton final : public juce::Button {
public:
    SqButton(const juce::String& name, int kind);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    int kind;
};

// The crossfade slider of the master strip.
using PvtSlider = widgets::K6HSlider;

// The value with one decimal, halves away from zero; "-0.0" reads "0.0". Any thread;
// allocates.
juce::String formatTenths(double v);
// The master envelope's window in ring values: 3600 * rate / 1000 rounded, 0 for a
// rate not above 0. Any thread.
int masterEnvelopeWindow(double rate) noexcept;
// The envelope columns of a plot `width` wide over the newest `n` ring values
// (8 to 2048 columns, smoothed once). Message thread; allocates.
std::vector<float> masterEnvelope(const ValueRing& ring, int n, int width);

class MasterStrip final : public juce::Component {
public:
    // Message thread; allocates. `state` must hold "master.level" and "master.xfade"
    // for the fader and slider to be bound.
    MasterStrip(MixViewModel& model, MixVizFeed& feed, juce::AudioProcessorValueTreeState* state);
    ~MasterStrip() override;

    // Captures the fader and crossfade drags as undo steps of `pu`. Message thread.
    void installUndoCapture(shell::ParamUndo* pu);
    // Renews the captions from the backend, binds the hosting switch once (only while
    // hosting is available; disabled otherwise) and enables the output-mix button
    // for a loaded plug-in. Message thread.
    void syncHostedPlugin();
    // The last step of the page's tick: meter and envelope. Message thread.
    void updateMeters();
    // Message thread.
    void setWideLayout(bool wide);

    // A right-click or Ctrl-click on the box of a loaded plug-in: the box's one-item
    // menu, whose item runs onOpenPluginEditor. Message thread.
    static bool isMenuClick(const juce::MouseEvent& e);

    juce::Rectangle<int> plotArea() const;
    juce::Rectangle<int> ejectArea() const;

    // The part of the strip its card covers opaquely (inside the outline and the
    // corners); empty when the card is not opaque. Message thread.
    juce::Rectangle<int> opaqueInterior() const;
    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

    MixViewModel& model;
    MixVizFeed& feed;
    juce::AudioProcessorValueTreeState* apvts;
    shell::ParamUndo* paramUndo = nullptr;
    MasterCaptions captions;
    bool wideLayout = false;
    bool ejectHover = false;
    bool scopeReady = false;
    std::optional<std::tuple<int, int, int, float>> scopeKey;
    juce::Rectangle<int> outputArea, hostingArea, pluginBox, xfadeRow;
    int readoutX = 8, readoutY = 0, readoutWidth = 0, boxY = 0;
    std::function<void()> onOutputMix, onPickPlugin, onEjectPlugin, onOpenPluginEditor;

    SqButton hostingButton{"Plugin hosting on/off", 2};
    SqButton outputMixButton{"Plugin output mix", 1};
    PvtSlider xfadeSlider{"Kolvaren-Plugin crossfade", widgets::K6HSlider::Fill::flat};
    widgets::K6Fader levelFader{"Master level"};
    widgets::K6Meter meter;
    widgets::ValueTextHotspot levelHotspot;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> xfadeAttachment, levelAttachment;
    std::unique_ptr<shell::ParameterButtonUndo> hostingBinding;

private:
    // The card, title and output frame, and the hosting and readout parts, as last
    // painted: the envelope between them is what moves.
    widgets::KeptPixels cardPixels, lowerPixels;
    widgets::CacheKey cardKey, lowerKey;
    void paintLower(juce::Graphics&, const juce::String& levelText);
    void layoutHosting();
};

}  // namespace kv6::ui::mix
