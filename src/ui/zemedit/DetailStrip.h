#pragma once
// The selected sample's detail strip below the band area: audition button, label, room
// channel and articulation pills that step on a click, the format line, the PWR, GAIN and
// TUNE readouts, the dimmed polarity pill, MUTE and SOLO, and the pairing line with its
// PAIR button. It never edits the model; it calls its hooks.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kv6::ui::zemedit {

class DetailStrip : public juce::Component, public juce::SettableTooltipClient {
public:
    std::function<void(std::uint64_t uid)> onAudition;
    std::function<void(std::uint64_t uid, char field)> onCycleField;  // 'l' room channel, 'a' articulation
    std::function<void(std::uint64_t uid, bool muted)> onSetMute;
    std::function<void(std::uint64_t uid, bool soloed)> onSetSolo;
    std::function<void(std::uint64_t uid, juce::Point<int> screenPos)> onPairMenu;

    std::uint64_t sampleUid = 0;  // 0 unless exactly one sample is selected
    std::string selectionText;    // "3 selected" with several, else empty
    std::string label;
    std::string layerName;
    std::string articulationName;
    std::string formatText;
    double levelDb = 0.0;
    double gainDb = 0.0;
    double tuneSemitones = 0.0;
    bool muted = false, soloed = false;
    bool pairLineShown = false;
    bool pairButtonShown = false;
    bool pairResolved = false;
    std::string pairText;
    // The hit zones of the last paint that drew a sample.
    juce::Rectangle<int> pairButtonArea, auditionArea, layerPillArea, articulationPillArea, polarityArea, muteArea,
        soloArea;

    // Message thread.
    DetailStrip();

    // "PWR -20.0 dB   GAIN −1.3 dB   TUNE 0.0 st": the readouts line. Any thread; allocates.
    static std::string readoutText(double levelDb, double gainDb, double tuneSemitones);
    // "%.1f" of |value|, after U+2212 when negative. Any thread; allocates.
    static std::string signedValue(double value);
    // "48k · 24-bit · 2 mics". Any thread; allocates.
    static std::string formatLine(std::uint64_t rate, std::uint32_t bits, std::uint32_t channels);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

}  // namespace kv6::ui::zemedit
