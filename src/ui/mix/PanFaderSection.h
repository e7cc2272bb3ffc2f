#pragma once
// The bottom block of a post-trigger strip: the polarity chip, the pan knob, the
// level fader with its meter and readout, and the mute and solo buttons, bound to
// the lane's host parameters with one undo step per gesture (all six lanes with
// Option). Message thread only.
#include "ui/mix/MeterView.h"
#include "ui/mix/StripHost.h"
#include "ui/shell/ParamUndo.h"
#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/PaintCache.h"

#include <memory>

namespace kv6::ui::mix {

// "C", "L<n>" or "R<n>" for the pan value rounded half up. Any thread; allocates.
juce::String panText(double v);
// The level with one decimal and " dB"; "-0.0" reads "0.0". Any thread; allocates.
juce::String levelReadout(double dB);

class PanFaderSection final : public juce::Component {
public:
    class MsButton final : public juce::ToggleButton {
    public:
        MsButton(const juce::String& caption, const juce::String& accessibleName);
        juce::String caption;
        bool inClick = false;
        bool allLanes = false;
        bool hovered = false;
        bool optionDown = false;
        bool optionAtEvent = false;

        bool badgeVisible() const { return allLanes && hovered && optionDown; }
        void mouseMove(const juce::MouseEvent&) override;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void modifierKeysChanged(const juce::ModifierKeys&) override;
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    private:
        void paintLook(juce::Graphics&, bool highlighted);
        // The look as last painted, written back while its inputs and what lies under it hold.
        widgets::KeptPixels look;
        widgets::CacheKey lookKey;
        void track(const juce::ModifierKeys& mods, bool hover);
    };

    class PhaseChip final : public juce::Button {
    public:
        PhaseChip(StripHost& host, int lane);
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
        StripHost& host;
        int lane;

    private:
        void paintLook(juce::Graphics&, bool highlighted, bool down);
        widgets::KeptPixels look;
        widgets::CacheKey lookKey;
    };

    // Message thread; allocates. The host's parameter tree must hold the lane's pan,
    // level, solo and mute.
    PanFaderSection(StripHost& host, int lane, viz::K6VizService& service);
    ~PanFaderSection() override;

    // Relays out when the value changed. Message thread.
    void setWide(bool wide);

    void paint(juce::Graphics&) override;
    void resized() override;

    bool wide = false;
    juce::Rectangle<int> panCaptionArea;
    PhaseChip phaseChip;
    MsButton soloButton;
    MsButton muteButton;
    widgets::K6Knob panKnob;
    widgets::K6Fader fader;
    MeterView meter;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> panAttachment, levelAttachment;
    std::unique_ptr<shell::ParameterButtonUndo> soloBinding, muteBinding;
};

// Sets a knob's or fader's all-lanes gesture: no key swaps into velocity mode,
// Option-click no longer resets it, and the hint ends its tooltip. Message thread.
void enableAllLanesGesture(widgets::K6SliderBase& control);

}  // namespace kv6::ui::mix
