#pragma once
// The hit bar of the edit page: stepping between hits, removing and adding them,
// keeping or removing similar hits, restoring removed hits, the alignment switch and
// the lane's retrigger window. Its layout and the retrigger and restore refreshers
// are here; what its buttons do is wired by the page. Message thread only.
#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/SliderFamily.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <string>
#include <functional>
#include <optional>
#include <vector>

namespace kv6::ui::edit {

class HitBar : public juce::Component {
public:
    // A label of text runs, some of them bold, painted left to right.
    class WhoLabel : public juce::Component, public juce::SettableTooltipClient {
    public:
        struct Segment {
            std::string text;
            bool bold = false;
            bool operator==(const Segment&) const = default;
        };
        explicit WhoLabel(const juce::String& name);
        widgets::FontSpec font{10.5f, 800, 1.5f};
        std::vector<Segment> segments;
        // Replaces the segments and repaints when they differ. Message thread.
        void setSegments(const std::vector<Segment>& next);
        // 2 + the width of every segment's text, bold ones in bold. Message thread.
        float idealWidth() const;
        // Every segment's text, joined: what the label reads aloud. Message thread; allocates.
        juce::String plainText() const;
        void paint(juce::Graphics&) override;
        // Static text titled with the segments' text, its tooltip as the help. Message
        // thread; allocates.
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    HitBar();
    ~HitBar() override;

    // The eight buttons, in bar order: "◂", "▸", "Remove", "Add", "REMOVE SIMILAR",
    // "KEEP SIMILAR", "RESET", "Alignment".
    widgets::K6IconButton previousHit{juce::String::fromUTF8("\xE2\x97\x82"), widgets::K6IconButton::framed,
                                      widgets::K6IconButton::previous};
    widgets::K6IconButton nextHit{juce::String::fromUTF8("\xE2\x96\xB8"), widgets::K6IconButton::framed,
                                  widgets::K6IconButton::next};
    widgets::K6IconButton removeHit{"Remove", widgets::K6IconButton::framed, widgets::K6IconButton::minus};
    widgets::K6IconButton addHit{"Add", widgets::K6IconButton::framed, widgets::K6IconButton::plus};
    widgets::K6Button removeSimilar{"REMOVE SIMILAR", widgets::K6Button::Outline};
    widgets::K6Button keepSimilar{"KEEP SIMILAR", widgets::K6Button::Outline};
    widgets::K6Button resetButton{"RESET", widgets::K6Button::Outline};
    widgets::K6IconButton alignment{"Alignment", widgets::K6IconButton::framed, widgets::K6IconButton::waveform};
    // The eight in bar order.
    std::array<juce::Component*, 8> buttons() { return {&previousHit, &nextHit, &removeHit, &addHit, &removeSimilar,
                                                        &keepSimilar, &resetButton, &alignment}; }

    WhoLabel drumLabel{"Retrigger"};
    widgets::K6HSlider retriggerSlider{"Retrigger slider", widgets::K6HSlider::Fill::gradient};
    WhoLabel retriggerValue{"Retrigger value"};
    widgets::ValueTextHotspot retriggerHotspot;
    float retriggerValueWidth = 0.0f;  // the value label's width at the last layout
    bool inlineLayout = false;         // inside the page's top row (wide layout) instead of a band

    // --- hooks (empty: the control does nothing)
    std::function<void(int)> onStepHit;  // -1 previous, +1 next
    std::function<void()> onRemoveSelected, onAddAtPlayhead, onRemoveSimilar, onKeepSimilar, onRestoreRemoved;
    std::function<void(bool)> onAlignModeChosen;  // true: align to transient
    std::function<void(float)> onRetriggerCommit;  // ms
    std::function<void(std::optional<float>)> onRetriggerPreview;  // ms; none ends the preview
    // Shows the alignment menu and hands its result on; the product's opens it at the
    // alignment button in the editor's window, asynchronously (tests put a recorder in
    // its place).
    std::function<void(juce::PopupMenu, std::function<void(int)>)> showMenu;
    bool retriggerDragging = false;

    bool editLock = false;
    bool liveView = false, editsOff = false, notDrum = false;
    int restoreCount = 0;
    bool alignMode = false;
    bool compact = false;
    bool separatorsOff = false;
    float preferredStartX = 0.0f;
    std::vector<juce::Rectangle<float>> separators;

    // Lays the children out from the bar's size. Message thread.
    void layoutControls();
    // Shows the retrigger slider's value as "<n> ms"; lays out again when the text's
    // width changed. Message thread.
    void refreshRetriggerField();
    // The number of restorable edits: RESET takes clicks only with one or more and no
    // lock; its tooltip says how many. Message thread.
    void setRestoreCount(int count);

    // "Align to Transient" (item 1) and "Align to Phase" (item 2), the mode ticked.
    juce::PopupMenu alignmentMenu() const;
    // The menu's result: 1 transient, 2 phase (each calls the hook, also when already
    // chosen); anything else changes nothing.
    void alignmentChosen(int result);
    // The slider's value clamped to 0..400 ms (NaN reads as 0).
    float retriggerClamped() const;

    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// Enables a control (clicks on, alpha 1) or disables it (clicks off, alpha 0.55); the
// alpha is set only when it changes. Message thread.
void setControlEnabled(juce::Component& control, bool enabled);
// The component's transparency 0..255 (255 - alpha x 255, rounded). Message thread.
int transparencyOf(const juce::Component& control);
// Sets the transparency 0..255 when it differs. Message thread.
void setTransparency(juce::Component& control, int transparency);

}  // namespace kv6::ui::edit
