#pragma once
// What the synth editor's curve views share: the well base (record, lane and rate it
// draws from), the drawing helpers, the standard plot area and the gesture wrapper that
// opens and closes one undo step around a view's mouse handling.
#include "state/StateModel.h"
#include "ui/widgets/K6RangeRibbon.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace kv6::ui::synthed {

class SynthWell : public juce::Component, public juce::SettableTooltipClient {
public:
    // Names and titles the well, tooltip from the UTF-8 text (null: none). Message thread.
    SynthWell(const juce::String& name, const char* tooltip);
    ~SynthWell() override;

    const state::LaneSynthState* record = nullptr;
    int lane = 0;
    double sampleRate = 44100.0;

    // The well box; views paint their curves over it. Message thread.
    void paint(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// The standard plot area of a well of W x H: x from 7, y from 5, pw x ph.
struct WellPlot {
    float pw = 0.0f, ph = 0.0f;
    float yb = 5.0f;
};
WellPlot wellPlot(int W, int H);

// Where a tick label under x goes: its box and justification. Any thread.
struct TickLabelPlace {
    juce::Rectangle<int> box;
    juce::Justification justification{juce::Justification::centred};
};
TickLabelPlace wellTickLabelPlace(float x, float pw, float yb);

// Palette entry 5 at the opacity (0..1, rounded to an alpha), 1 px. Message thread.
void drawGridLine(juce::Graphics& g, float x1, float y1, float x2, float y2, float opacity);
// The well label font (10.5, 800, 1.5) in the palette entry, no ellipsis. Message thread.
void drawWellLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                   juce::Justification justification, int paletteIndex);
// The unit pill at the plot's bottom right, above `bottom`. Message thread.
void drawUnitChip(juce::Graphics& g, const juce::String& text, int bottom, juce::Rectangle<float> plot);
// A tick label of a hero view (44 x 12 at row y, kept inside the plot). Message thread.
void drawTickLabel(juce::Graphics& g, const juce::String& text, int rowY, float x, float plotLeft, float plotWidth);
// The 100 Hz, 1 kHz and 10 kHz guide lines with their tick labels. Message thread.
void drawFrequencyGrid(juce::Graphics& g, float pw, float ph);

// A view wrapped so that a press opens one gesture and the release closes it; a
// double-click is a gesture of its own. The begin hook takes nothing; the widget
// family's wrapper does the event routing underneath.
template <typename T>
class SynthGestureControl : public widgets::SynthGestureControl<T> {
    using Base = widgets::SynthGestureControl<T>;

public:
    template <typename... A>
    explicit SynthGestureControl(A&&... args) : Base(std::forward<A>(args)...)
    {
        Base::onGestureBegin = [this](const juce::MouseEvent&) {
            if (onGestureBegin)
                onGestureBegin();
        };
    }
    ~SynthGestureControl() override { onGestureBegin = nullptr; }

    std::function<void()> onGestureBegin;
    using Base::onGestureEnd;
};

// ---- Views whose drawing and drags are not built yet: each is its well box. ----

struct HeroScope : SynthWell {
    HeroScope();
    std::string caption;
    bool dirty = true;
};
struct HeroSpectrum : SynthWell {
    HeroSpectrum();
    bool dirty = true;
};
struct WaveCycleView : SynthWell {
    WaveCycleView();
};
struct TwoKnobView : SynthWell {
    using SynthWell::SynthWell;
    juce::Slider* knobX = nullptr;
    juce::Slider* knobY = nullptr;
};
struct PitchCurveView : TwoKnobView {
    PitchCurveView();
};
struct NoiseShapeView : TwoKnobView {
    NoiseShapeView();
};
struct FilterShapeView : TwoKnobView {
    FilterShapeView();
};
struct EnvClickView : TwoKnobView {
    EnvClickView();
};
struct VelocityCurveView : SynthWell {
    VelocityCurveView();
    juce::Slider* levelKnob = nullptr;
    int hoveredLaw = 0;
};
struct BlendTimelineView : SynthWell {
    BlendTimelineView();
    juce::Slider* offsetKnob = nullptr;
    juce::Slider* duckKnob = nullptr;
    bool liveInput = false, stealthOn = false;
    std::vector<float> envelope;
};

}  // namespace kv6::ui::synthed
