#pragma once
// The framed, titled box of one processing stage of a lane: an on/off switch bound
// to the stage's host parameter (one undo step per click, all lanes with Option),
// an optional expand button, and the stage's content stacked as rows. The same
// class serves in a console strip and, with larger metrics, in the section zoom.
// Message thread only.
#include "ui/shell/ParamUndo.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/PaintCache.h"

#include <functional>
#include <memory>
#include <vector>

namespace kv6::ui::mix {

struct SectionMetrics {
    int headerTop = 7;
    int sidePad = 8;
    int bottomPad = 6;
    int headerHeight = 16;
    int rowGap = 6;
    int buttonSize = 14;
    float titleHeight = 11.0f;
    float textSize = 10.5f;
    float toggleWidth = 22.0f;
    float toggleHeight = 12.0f;

    // The section zoom's metrics. Any thread.
    static SectionMetrics zoomed() noexcept;
};

class StripSection : public juce::Component, public juce::SettableTooltipClient, private juce::Value::Listener {
public:
    // The header switch: knows whether a click arrives from a mouse release and
    // whether Option was held at it.
    class UndoableToggle : public widgets::K6Toggle {
    public:
        bool inMouseUp = false;
        bool altAtClick = false;
        std::function<void()> onStateChanged;
        void mouseUp(const juce::MouseEvent& e) override;
        void buttonStateChanged() override;
    };

    // A switch driven by callbacks instead of a host parameter (a lane mix parameter
    // reached through the strip host).
    class StateToggle : public UndoableToggle {
    public:
        std::function<void()> begin, commit, commitAllLanes;
        ~StateToggle() override;
    };

    struct Row {
        juce::Component* component = nullptr;
        int height = 0;
        bool flexible = false;
    };

    // Builds the switch when `state` is set and `onParamId` names one of its
    // parameters. Message thread; allocates.
    StripSection(const juce::String& title, int lane, juce::AudioProcessorValueTreeState* state,
                 const juce::String& onParamId, shell::ParamUndo* undo, const juce::String& label);
    ~StripSection() override;

    // Appends a row (not owned). Message thread.
    void addRow(juce::Component* c, int height, bool flexible);
    // Gives the header an expand button running `onExpand`. Message thread.
    void setExpandable(std::function<void()> onExpand);
    // Replaces the switch by a callback-driven one; all-lanes capable when
    // `commitAllLanes` is set. Message thread; allocates.
    void enableStateToggle(std::function<bool()> isOn, std::function<void(bool)> set, std::function<void()> begin,
                           std::function<void()> commit, std::function<void()> commitAllLanes);
    // Installs the PREVIEW button (auditions the input after this stage). Message thread.
    void enablePreAudition(std::function<bool()> isOn, std::function<void()> toggle);
    // Re-reads a callback-driven switch and the PREVIEW state. Message thread.
    void refreshStates();
    // Shows `text` over the dimmed body (empty: available again). Message thread.
    void setUnavailableText(const juce::String& text);
    // Dims the rows and header buttons for the section's state. Message thread.
    void refreshAlpha();
    // Header, rows and pads. Message thread.
    int preferredHeight() const;
    // True without a switch or while it is on. Message thread.
    bool isOn() const;

    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;

    juce::String title;
    int lane = 0;
    juce::String label;
    juce::String secondaryText;
    juce::String unavailableText;
    SectionMetrics metrics;
    std::function<void()> onExpand;
    std::unique_ptr<widgets::K6IconButton> expandButton;
    std::unique_ptr<widgets::K6IconButton> auditionButton;
    std::function<bool()> auditionIsOn;
    std::function<void()> auditionToggle;
    std::unique_ptr<UndoableToggle> onOffToggle;
    std::unique_ptr<shell::ParameterButtonUndo> buttonUndo;
    StateToggle* stateToggle = nullptr;
    std::function<bool()> stateIsOn;
    std::function<void(bool)> stateSet;
    std::vector<Row> rows;
    // False leaves the dimmed rows' layers to JUCE: the same pixels, for the tests that
    // compare the two. Message thread.
    static inline bool composeDimmedRows = true;

    // The part of the section whose pixels its box replaces, whatever lies under it: the
    // full-width rows between the corner bands (empty when the box is not opaque).
    // Message thread.
    juce::Rectangle<int> opaqueInterior() const;
    // Paints of the box and header texts answered from their kept pixels. Message thread.
    std::uint64_t frameReuses() const { return frame.reuses(); }

private:
    void valueChanged(juce::Value&) override;
    // The box and header texts as last painted.
    widgets::KeptPixels frame;
    widgets::CacheKey frameKey;
};

// Leaves out of `g`'s clip the whole device pixels of `inside` (in `c`'s coordinates),
// when `c` lies in `painter` shown, unfaded and not turned, with nothing that paints it
// from its own cache: `c` paints over them later with full opacity. Message thread.
void excludePaintedOver(juce::Graphics& g, const juce::Component& painter, const juce::Component& c,
                        juce::Rectangle<int> inside);

}  // namespace kv6::ui::mix
