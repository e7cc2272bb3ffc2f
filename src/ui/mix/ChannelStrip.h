#pragma once
// One lane's column of the console: a header with the lane's name, the six stage
// sections (gate, pre-trigger EQ and shaper; EQ, shaper, reverb), the synth section
// and the pan and fader section, one stage on screen at a time. The strip reaches
// parameters, undo and meters only through its StripHost. Message thread only.
#include "ui/mix/EqViews.h"
#include "ui/mix/PanFaderSection.h"
#include "ui/mix/ScopeViews.h"
#include "ui/mix/StripHost.h"
#include "ui/mix/StripSection.h"
#include "ui/widgets/K6Knob.h"

#include <memory>
#include <utility>
#include <vector>

namespace kv6::ui::mix {

// A row of knobs on lane host parameters, each drag one undo step (all lanes with
// Option).
class KnobRow final : public juce::Component {
public:
    struct Spec {
        const char* label;
        const char* suffix;
        const char* unit;
        bool bipolar;
        juce::String (*format)(double);
    };
    // Message thread; allocates.
    KnobRow(StripHost& host, int lane, std::vector<Spec> specs, int columns);
    ~KnobRow() override;
    void resized() override;

    int columns;
    std::vector<std::unique_ptr<widgets::K6Knob>> knobs;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> attachments;
};

// The knob tables of the gate (2 columns), the shaper and the reverb. Any thread.
const std::vector<KnobRow::Spec>& gateKnobSpecs();
const std::vector<KnobRow::Spec>& shaperKnobSpecs();
const std::vector<KnobRow::Spec>& reverbKnobSpecs();

// The content of the SYNTH section: the waveform chip that opens the synth editor
// and the MIX and MORPH MIX knobs.
class SynthSection final : public juce::Component {
public:
    class GlyphChip final : public juce::Component, public juce::SettableTooltipClient {
    public:
        GlyphChip(StripHost& host, int lane);
        void mouseUp(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        StripHost& host;
        int lane;
    };
    // Message thread; allocates.
    SynthSection(StripHost& host, int lane);
    ~SynthSection() override;
    void resized() override;

    GlyphChip glyph;
    widgets::K6Knob mixKnob, morphKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> mixAttachment, morphAttachment;
};


// The section frame of a stage kind (0..5) of a lane: its switch on the lane's host
// parameter, or for the pre-trigger EQ and shaper on mix parameter 0 or 1 through the
// host; the PREVIEW button on the three pre-trigger kinds. Null above 5. Message
// thread; allocates.
std::unique_ptr<StripSection> makeStripSection(StripHost& host, int lane, logic::SectionKind kind);

class ChannelStrip final : public juce::Component {
public:
    class Header final : public juce::Component {
    public:
        Header(StripHost& host, int lane);
        void mouseUp(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
        StripHost& host;
        int lane;
    };

    // Builds the whole strip for `lane` showing the pre-trigger stage when `preStage`.
    // Message thread; allocates.
    ChannelStrip(StripHost& host, int lane, bool preStage, viz::K6VizService& service);
    ~ChannelStrip() override;

    // Each does nothing when unchanged. Message thread.
    void setPreStage(bool pre);
    void setWide(bool wide);
    void setHighlighted(bool on);

    // Shows the current stage's sections only. Message thread.
    void applyStageVisibility();
    // Renews the unavailable texts of the gate, pre-EQ, pre-shaper, shaper and reverb
    // sections. Message thread.
    void refreshUnavailableReasons();
    // Brings the callback-driven switches, PREVIEW buttons, pre-trigger knobs and EQ
    // panels up to the host's values (after undo, automation or another editor).
    // Message thread.
    void refreshHostValues();
    // The current stage's sections in screen order. Message thread.
    std::vector<StripSection*> visibleSections() const;
    // The part of the strip its panel covers opaquely (inside the outline and the
    // corners); empty when the panel is not opaque. Message thread.
    juce::Rectangle<int> opaqueInterior() const;
    // The wide layout's (top, bottom) row heights. Message thread.
    std::pair<int, int> preRowHeights() const;
    std::pair<int, int> postRowHeights() const;
    // The console row height this strip asks for. Message thread.
    int preferredHeight() const;

    void paint(juce::Graphics&) override;
    void resized() override;

    StripHost& host;
    int lane;
    bool preStage;
    bool wide = false;
    bool highlighted = false;
    // False fills the whole panel under the sections too: the same pixels, for the tests
    // that compare the two. Message thread.
    bool fillRoundSections = true;
    Header header;
    std::unique_ptr<StripSection> gateSection, preEqSection, preShaperSection, eqSection, shaperSection,
        reverbSection, synthSection;
    std::unique_ptr<GateView> gateView;
    std::unique_ptr<EqView> preEqView, eqView;
    std::unique_ptr<EqBandList> preEqBands, eqBands;
    std::unique_ptr<EqBandPanel> preEqPanel, eqPanel;
    std::unique_ptr<PreShaperCanvas> preShaperCanvas;
    std::unique_ptr<PreKnobRow> preShaperKnobs;
    std::unique_ptr<ShaperView> shaperView;
    std::unique_ptr<IrChip> irChip;
    std::unique_ptr<ReverbCanvas> reverbCanvas;
    std::unique_ptr<SynthSection> synthMix;
    std::unique_ptr<KnobRow> gateKnobs, shaperKnobs, reverbKnobs;
    std::unique_ptr<PanFaderSection> panFader;
};

}  // namespace kv6::ui::mix
