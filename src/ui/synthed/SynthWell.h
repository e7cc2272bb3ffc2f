#pragma once
// What the synth editor's curve views share: the well base (record, lane and rate it
// draws from), the drawing helpers, the standard plot area and the gesture wrapper that
// opens and closes one undo step around a view's mouse handling.
#include "state/StateModel.h"
#include "ui/widgets/K6RangeRibbon.h"
#include "ui/widgets/PaintCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv6::ui::synthed {

struct DevicePlace;

class SynthWell : public juce::Component, public juce::SettableTooltipClient {
public:
    // Names and titles the well, tooltip from the UTF-8 text (null: none). Message thread.
    SynthWell(const juce::String& name, const char* tooltip);
    ~SynthWell() override;

    const state::LaneSynthState* record = nullptr;
    int lane = 0;
    double sampleRate = 44100.0;
    // Set by the owner: called with true before the knob writes of one mouse event and
    // with false after the last of them, so that what they change is redrawn once.
    std::function<void(bool begin)> onWrites;

    // The well box; views paint their curves over it. Message thread.
    void paint(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Times the view's curves were rendered into its cached picture. Message thread.
    int pictureRenders() const { return renders; }

protected:
    // The box, then the view's curves (paintCurves) while there is a record: from the
    // cached picture while the inputs the view draws are those it was rendered with,
    // else drawn directly. Message thread; allocates when the picture is rendered.
    void paintWell(juce::Graphics& g);
    // The curves, texts and markers over the box, drawn from *record. Message thread.
    virtual void paintCurves(juce::Graphics&) {}
    // Writes what the curves draw beyond the record, lane, rate, size and palette.
    // Message thread.
    virtual void addPictureInputs(widgets::CacheKey&) const {}

private:
    widgets::CacheKey pictureKey;
    widgets::WidgetImageCache picture;
    // The rendered curves reach the box's soft edge, where a copied pixel would not be
    // the drawn one: they are drawn directly while that key holds.
    bool pictureDirect = false;
    int renders = 0;
    // Renders the picture as the device at `place` receives the drawing.
    void renderPicture(const DevicePlace& place);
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

// The lane colour of a well (palette 16 + lane, 21 from lane 5, 16 below 0). Message thread.
juce::Colour wellLaneColour(int lane);
// A marker dot of diameter 7 centred on (x, y), palette 28. Message thread.
void drawMarkerDot(juce::Graphics& g, float x, float y);
// A colour with its alpha from an opacity 0..1 (0 at or below 0, 255 at or above 1).
juce::Colour withOpacity(juce::Colour c, double opacity);

// ---- The hero views: the engine twin drawn once per render into a cached image. ----

struct EngineTwin;

// The scope: the solid hit (velocity 1) over the ghost (0.5), with the twin's caption.
class HeroScope : public juce::Component, public juce::SettableTooltipClient {
public:
    // Message thread.
    HeroScope();
    ~HeroScope() override;
    std::function<void()> onRendered;
    const EngineTwin* twin = nullptr;
    int lane = 0;
    std::string caption;
    juce::Image cache;
    int paletteId = -1;
    bool dirty = true;
    // Holds the cache's pixels and copies them into a software renderer. Message thread.
    widgets::WidgetImageCache blit;

    void paint(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    // Draws the view at its size into g, as the cache receives it. Message thread.
    void drawView(juce::Graphics& g) const;
};

// The log spectrum of the solid hit with the fundamental, CUTOFF and NOISE F markers.
class HeroSpectrum : public juce::Component, public juce::SettableTooltipClient {
public:
    // Message thread.
    HeroSpectrum();
    ~HeroSpectrum() override;
    const EngineTwin* twin = nullptr;
    const state::LaneSynthState* record = nullptr;
    int lane = 0;
    juce::Image cache;
    int paletteId = -1;
    bool dirty = true;
    // Holds the cache's pixels and copies them into a software renderer. Message thread.
    widgets::WidgetImageCache blit;
    // Cache redraws since construction (each is one drawView into a new image).
    int redraws = 0;

    void paint(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    // Draws the view at its size into g, as the cache receives it. Message thread.
    void drawView(juce::Graphics& g) const;
};

// The theme palette in force as a number: 2 while colour-safe, else the theme index.
// Message thread.
int activePaletteNumber();

// One trace of the scope: a min/max segment per plot column over the first E samples.
// Message thread.
void drawScopeTrace(juce::Graphics& g, juce::Rectangle<float> plot, int E, float yc, const float* samples, int N,
                    juce::Colour colour, float opacity);

// The spectrum's value of column k of c over B bins at rate r: -84 dB for B <= 1. Any thread.
float spectrumColumnDb(const float* spectrumDb, int B, double rate, int k, int c);
// The scope's tick step in ms for a span of s ms. Any thread.
int scopeTickStepMs(double spanMs);

// ---- The curve wells ----

// One cycle of the selected wave at FREQ; the wave selector row sits in its top band.
class WaveCycleView : public SynthWell {
public:
    WaveCycleView();
    juce::Component* waveRow = nullptr;
    void paint(juce::Graphics& g) override;
    void paintCurves(juce::Graphics& g) override;
    void resized() override;
};

// The pitch over the first 500 ms; a drag sets PITCH ENV (height) and ENV TIME (x).
class PitchCurveView : public SynthWell {
public:
    PitchCurveView();
    juce::Slider* pitchEnvKnob = nullptr;
    juce::Slider* envTimeKnob = nullptr;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintCurves(juce::Graphics& g) override;
};

// The noise leg's filter; a drag sets NOISE F (x) and NOISE (y).
class NoiseShapeView : public SynthWell {
public:
    NoiseShapeView();
    juce::Slider* noiseFreqKnob = nullptr;
    juce::Slider* noiseLevelKnob = nullptr;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintCurves(juce::Graphics& g) override;
};

// The main filter pair with its SWEEP band; a drag sets CUTOFF (x) and RESO (y).
class FilterShapeView : public SynthWell {
public:
    FilterShapeView();
    juce::Slider* cutoffKnob = nullptr;
    juce::Slider* resoKnob = nullptr;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintCurves(juce::Graphics& g) override;
};

// The level law with the HUMANIZE band and a hovered V-> law; a drag sets V->LEVEL.
class VelocityCurveView : public SynthWell {
public:
    VelocityCurveView();
    juce::Slider* levelKnob = nullptr;
    juce::Component* rangeRibbon = nullptr;
    std::uint32_t hoveredLaw = 0;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintCurves(juce::Graphics& g) override;
    void addPictureInputs(widgets::CacheKey& key) const override;
    void resized() override;
    // The plot height: the standard one, less the ribbon's 18 px while it is set.
    WellPlot plot() const;
};

// The envelope with its click spike; a press left of x 23 drags CLICK, else the tail
// drags DECAY.
class EnvClickView : public SynthWell {
public:
    EnvClickView();
    juce::Slider* decayKnob = nullptr;
    juce::Slider* clickKnob = nullptr;
    bool dragsClick = false;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintCurves(juce::Graphics& g) override;
};

// The twin's envelope against the HIT on -55..+105 ms; relative drags move OFFSET or,
// pressed within 8 px of the scoop's edge, DUCK.
class BlendTimelineView : public SynthWell {
public:
    BlendTimelineView();
    juce::Slider* offsetKnob = nullptr;
    juce::Slider* duckKnob = nullptr;
    std::vector<float> envelope;
    bool liveInput = false, stealthOn = false;
    bool dragsDuck = false;
    float dragStartX = 0.0f;
    double dragStartValue = 0.0;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintCurves(juce::Graphics& g) override;
    void addPictureInputs(widgets::CacheKey& key) const override;
    // x of a time in ms on a plot of width pw. Any thread.
    static float timeX(double tMs, float pw) { return 7.0f + static_cast<float>((tMs + 55.0) / 160.0) * pw; }
    // The offset as drawn: a negative OFFSET counts as 0 in Live or with STEALTH.
    double effectiveOffset() const;
};

// Hatching of an area: 45-degree lines 6 px apart in palette 8 at the alpha. Message thread.
void paintHatch(juce::Graphics& g, juce::Rectangle<float> area, float alpha);

}  // namespace kv6::ui::synthed
