#pragma once
// The lane card: the kit of the selected lane with its blend, pitch, speed and lock,
// dynamic tracking, articulation, round robin, stealth and level match, and on the
// hi-hat and tom lanes the AUTO switch, the trigger ranges, the route chips and the
// pedal-position ribbon. Here: how the card is pointed at a lane and bound to its
// parameters or to the selected stack slot, and how the routing controls are filled.
// Its layout, drawing and the routing controls' own handlers come with the card's
// construction. Message thread only.
#include "midi/NoteMapState.h"
#include "ui/edit/EditViewModel.h"
#include "ui/edit/RouteModels.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6SegmentGroup.h"
#include "ui/widgets/SliderFamily.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::edit {

// The hi-hat's ladder of rungs with the cuts between them, dragged by the cut.
class PedalPositionRibbon : public juce::Component {
public:
    PedalPositionRibbon();
    float triggeredValue = -1.0f, glowLevel = 0.0f;
    RibbonModel content;
    std::vector<int> candidates;
    std::vector<std::string> candidateNames;
    int draggedCut = -1;
    float dragStartCut = 0.0f;
    bool dragMoved = false;
    std::function<void()> onDragEnded;

    // Ends a cut drag without applying it (telling onDragEnded when one ran). Message thread.
    void cancelDrag();
    // Takes new content and repaints. Message thread.
    void setContent(RibbonModel model, std::vector<int> candidateList, std::vector<std::string> names);
};

class ZemCard : public juce::Component, public juce::SettableTooltipClient {
public:
    // The trigger-ranges button.
    class GearButton : public widgets::K6IconButton {
    public:
        GearButton() : widgets::K6IconButton("Trigger ranges", framed, gear) {}
    };
    // What a running ribbon gesture was started over.
    struct RibbonKey {
        std::int32_t lane = 0, slot = -1;
        std::uint8_t viewMode = 0;
        const void* identity = nullptr;
        std::uint64_t serial = 0;
        std::vector<int> rungs;
        bool operator==(const RibbonKey&) const = default;
    };

    ZemCard(juce::AudioProcessorValueTreeState& parameters, EditViewModel& model);
    ~ZemCard() override;

    juce::AudioProcessorValueTreeState& apvts;
    EditViewModel& model;
    int lane = 0;
    LaneZemInfo zemInfo;
    widgets::K6HSlider blendSlider{"Blend", widgets::K6HSlider::Fill::gradient};
    widgets::K6HSlider pitchSlider{"Pitch", widgets::K6HSlider::Fill::fromCentre};
    widgets::K6HSlider speedSlider{"Speed", widgets::K6HSlider::Fill::fromCentre};
    widgets::K6HSlider trackingSlider{"Dynamic tracking", widgets::K6HSlider::Fill::gradient};
    widgets::ValueTextHotspot pitchHotspot, speedHotspot;
    widgets::K6Toggle lockToggle;
    widgets::K6HSlider articulationSlider{"Articulation", widgets::K6HSlider::Fill::flat};
    widgets::K6Toggle roundRobinToggle, stealthToggle;
    widgets::K6SegmentGroup levelMatch{{"PEAK", "RMS"}, 0, "Level match"};
    widgets::K6Toggle autoToggle;
    GearButton triggerRangesButton;
    std::array<std::unique_ptr<widgets::K6DropChip>, 4> routeChips;
    // The slot row (-1 none) or the whole card a dragged kit would land on.
    int dropRow = -1;
    bool dropOnCard = false;
    std::array<std::vector<std::string>, 4> chipItemCache;
    PedalPositionRibbon pedalRibbon;
    RibbonKey ribbonGestureKey;
    bool ribbonGestureActive = false;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> blendAttachment, pitchAttachment,
        speedAttachment, trackingAttachment;
    std::unique_ptr<juce::ParameterAttachment> pitchLockAttachment;
    std::vector<std::function<void()>> gestureCaptures;
    int boundSlot = -2;
    bool speedRevealed = false;
    // The last trigger the engine reports for the hi-hat or tom rows (id 0: none).
    struct LastTrigger {
        std::uint32_t id = 0;
        std::optional<int> articulation;
        int tomIndex = -1;
        std::optional<float> value;
    };
    // The slot rows' glow after a trigger, moved by the page's frame tick.
    struct SlotGlow {
        std::uint32_t lastId = 0;
        double triggerMs = 0.0;
        int row = -1;
        float value = -1.0f;
        float level = 0.0f;
        bool wasOn = false;
    };
    std::function<LastTrigger()> lastTriggerHook;
    // Each may be empty: a changed note map for the editor to store; the trigger
    // ranges of the card's lane to open.
    std::function<void(const midi::NoteMap&)> writeNoteMap;
    std::function<void()> onOpenTriggerRanges;
    std::function<void(const std::string&)> logHook;
    SlotGlow glow;
    // The card's rows leave room for the layers and stack panels over it; until then the
    // page stacks the panels below the card.
    bool reservesPanelGaps = false;
    // Top of the slot rows' area in card coordinates (the card's layout sets it).
    int slotAreaTop = 0;
    // Hands the pedal ribbon the triggered value and the glow level; it repaints only
    // when either moved noticeably. Message thread.
    void setPedalPosition(float value, float level);
    bool stackEditPending = false;
    bool editLockShown = false;
    bool syncing = false;
    bool attaching = false;
    struct LaneSubState {
        int lane = -1;
        int counter = 0;
    } laneSubState;
    midi::NoteMapState noteMap;
    RouteMode routeMode = RouteMode::none;
    std::function<midi::NoteMapState()> readNoteMap;
    std::function<void()> onLayoutChanged;
    // Asks the page to choose a kit for the lane; the gear button runs it.
    std::function<void()> onChooseZem;

    // Points the card at a lane (clamped 0..5): ends what is running on the old one
    // (a pending engine drag becomes one undo step, a stack edit is committed) and
    // binds the new lane's parameters. Nothing when it already shows the lane.
    void setLane(int laneIndex);
    // Binds pitch and speed to the lane or the selected stack slot and fills every
    // control from the model. Message thread.
    void attachLanePitch();
    // The ".pitchlock" parameter moved.
    void pitchLockListener(float value);
    void updateSpeedEnablement();
    // Shows the bound stack slot's pitch, speed and lock.
    void syncStackSlotPitch();
    // What a ribbon gesture compares while it runs.
    RibbonKey ribbonKey() const;

    void resized() override;
    void paint(juce::Graphics&) override;
    // The drop highlight over the controls: the whole card, or the slot row a kit
    // would go to while the card shows its hi-hat or tom rows. Message thread.
    void paintOverChildren(juce::Graphics&) override;
    // Until the library page offers its own choice, the card is where a lane gets a kit:
    // a click on a card whose lane has none, or a double-click on the card's own area
    // (not on a control), runs onChooseZem. Message thread.
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

private:
    void closeSlider(widgets::K6HSlider& slider);
    void commitPendingStackEdit();
    void applyLaneDragSettings(widgets::K6HSlider& slider);
    void attachRouting();
    // A route chip's pick: choose a kit for that class row, or give the row back to
    // the lane's kit; the chip then shows what the row plays again.
    void routeChipChosen(int chip);
    void pitchOrSpeedChanged();
    juce::String laneParameter(const char* suffix) const;
};

}  // namespace kv6::ui::edit
