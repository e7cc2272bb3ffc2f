#pragma once
// Room ui/edit/cards, the lane card column: this lane card with its ladder, layout and
// pedal ribbon, the stack panel, the chooser of a class row's kit, and where a dropped
// kit lands. Message thread. It includes ui/edit/model, lanes, panels and samples;
// of the rooms only the view includes it.
//
// The lane card: the kit of the selected lane with its blend, pitch, speed and lock,
// dynamic tracking, articulation, round robin, stealth and level match, and on the
// hi-hat and tom lanes the AUTO switch, the trigger ranges, the route chips and the
// pedal-position ribbon: how the card is pointed at a lane and bound to its parameters
// or to the selected stack slot, what each control writes, how a slider drag becomes
// one undo step, and where the rows sit around the page's layers and stack panels.
// Message thread only.
#include "midi/NoteMapState.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/edit/model/RouteModels.h"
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

// The parameter steps the card's drags and clicks record; the editor backs it with its
// parameter undo. Every call is made on the message thread and may allocate.
class ParamSteps {
public:
    virtual ~ParamSteps() = default;
    // Remembers the current values of the parameters a gesture is about to change.
    virtual void setParameters(const juce::StringArray& ids) = 0;
    // Records what changed since setParameters as one step (nothing when nothing did);
    // allLanes: the step covers the same parameter of every lane.
    virtual void commit(const juce::String& name, bool allLanes) = 0;
    // A value of the open gesture moved.
    virtual void followValueChange() = 0;
    // The open gesture is (or is no longer) an all-lanes gesture.
    virtual void linkLanes(bool allLanes) = 0;
};

// Wires a slider's drag start and end, value change and all-lanes change into one step
// of `steps` per drag (read at each call, so it may be set later). ids: the parameters
// the drag changes; allLanes: whether the drag is an all-lanes one (may be empty);
// afterChange: run on each armed value change (may be empty); singleLane: a drag that
// is not an all-lanes one records too. Returns the flusher that ends an open drag.
// Message thread.
std::function<void()> captureSliderGestures(widgets::K6HSlider& slider, std::function<ParamSteps*()> steps,
                                            std::function<juce::StringArray()> ids, const juce::String& name,
                                            std::function<bool()> allLanes, std::function<void()> afterChange,
                                            bool singleLane);

// The speed slider's semitones as a whole percentage and back (50..200 %). Any thread.
int speedPercentOf(double semitones);
double speedSemitonesOf(double percent);
// The pitch as the card prints it: "%.1f" with a sign above 0 and " st". Any thread.
juce::String pitchText(double semitones);

// The note map with every field in its range: a mode above 3, a note or the openness
// controller above 127, a flag above 1 and a first switch other than 1 take their
// defaults; a channel outside 1..16 becomes 1 (what it means); splits that are not
// finite, leave their range or are not ascending take their defaults. A valid map comes
// back unchanged. Any thread; allocates only to copy
// extraBytes.
midi::NoteMap validNoteMap(midi::NoteMap map);

// Where the card's rows sit: inputs measured by the card from its fonts.
struct CardLayoutInput {
    int width = 0;               // the card, or the first column in the wide layout
    int column = 0, gap = 0;     // the wide layout's first-column width and column gap (0: single)
    bool notice = false;
    int layersGap = 0, stackGap = 0;
    int mode = 0;                // 0..3, the route mode
    bool speedRevealed = false;
    int lockCaptionWidth = 0;    // "LOCK" in bold 10.5 px, rounded up
    int speedValueWidth = 0;     // "200 %" in bold 14 px, rounded up
    int autoCaptionWidth = 0;    // "AUTO" in bold 10.5 px, rounded up
    int pitchCaptionWidth = 0;   // "PITCH" in bold 10.5 px, rounded up
    int levelMatchWidth = 0;     // the level-match segments
};

struct CardGeometry {
    using R = juce::Rectangle<int>;
    int t0 = 8, d = 0, e = 0, block = 0, o = 0, r = 0;
    R notice, blendCaption, blendSlider, blendEnds, blendHotspot;
    R articulationCaption, autoCaption, autoToggle, gear, articulationSlider, articulationLabel, ribbon;
    int slotRows = 0;  // 3 hi-hat, 4 toms, else 0
    std::array<R, 4> slotRow{}, slotChip{};
    R pitchCaption, pitchHotspot, pitchSlider, pitchClick;
    R speedCaption, lockCaption, lockToggle, speedHotspot, speedSlider;
    R trackingCaption, trackingHotspot, trackingSlider;
    R levelMatchCaption, levelMatchGroup, roundRobinCaption, roundRobinToggle, stealthCaption, stealthToggle;
    R blendBox, articulationBox;
    std::array<R, 2> lowerBox{};  // the second is empty in the single column
    int layersTop = 0, stackTop = 0;
    int height = 0;  // what the card's rows need
};

// The card's rows for the given inputs; the lower boxes run to `cardHeight` (0: the
// rows' own height). Any thread.
CardGeometry layoutCard(const CardLayoutInput& in, int cardHeight = 0);

// The hi-hat's ladder of rungs laid over the pedal's openness, closed on the left: drag
// a cut to move it, double-click it for its default place, drag a section to reorder
// the rungs, right-click to choose the rungs. The card turns each gesture into its
// edits through the callbacks (each may be empty). Message thread only.
class PedalPositionRibbon : public juce::Component, public juce::SettableTooltipClient {
public:
    PedalPositionRibbon();
    // The live marker: the openness of the last hi-hat hit (-1 none) and its glow.
    float triggeredValue = -1.0f, glowLevel = 0.0f;
    RibbonModel content;
    std::vector<int> candidates;
    std::vector<std::string> candidateNames;
    int draggedCut = -1, hoveredCut = -1;
    int lastSentValue = 0;  // percent, 0 none
    float grabOffset = 0.0f;
    bool cutMoved = false;
    int pressedSection = -1;
    bool sectionDragActive = false;
    int dropGap = -1;
    float sectionDragX = 0.0f;
    juce::Point<float> pressPosition;

    std::function<void(int cut)> onCutPress;
    std::function<void(int cut, int percent)> onCutMove;
    std::function<void()> onCutRelease, onCutCancel;
    std::function<void(int cut)> onCutReset;
    std::function<void(int articulation)> onToggleRung;
    std::function<void(int from, int to)> onMoveSection;
    std::function<int(int cut, int percent)> constrainCut;

    // Drops every drag state (a marked cut drag tells onCutCancel) and repaints.
    // Message thread.
    void cancelDrag();
    // Takes new content and repaints. Message thread.
    void setContent(RibbonModel model, std::vector<int> candidateList, std::vector<std::string> names);

    // The cut within 8 px of x (the later one of two equally near), or -1. Message thread.
    int cutAt(float x) const;
    // The section under x (cuts at or left of x, capped at the last section). Message thread.
    int sectionAt(float x) const;
    // The gap 0..count a section dropped at x goes to. Message thread.
    int dropGapAt(float x) const;
    // A cut's x: its position x width; the dragged cut at its last sent value. Message thread.
    float cutX(int cut) const;
    // A section's left and right edge. Message thread.
    float sectionLeft(int section) const;
    float sectionRight(int section) const;

    // The "LADDER RUNGS" menu: one item (id + 100) per candidate, ticked for rungs.
    // Message thread; allocates.
    juce::PopupMenu rungMenu() const;
    // Opens the menu asynchronously over the enclosing plug-in editor (or the topmost
    // parent); its choice reaches rungMenuChosen while the ribbon exists. Message thread.
    void showRungMenu();
    // A menu result: 101..116 toggles that rung, anything else is ignored. Message thread.
    void rungMenuChosen(int result);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

private:
    // Resets the cut and section drags; `cancelCut`: a marked cut drag tells onCutCancel.
    void resetDrags(bool cancelCut);
    int rungCount() const { return static_cast<int>(content.rungs.size()); }
    void paintHighlight(juce::Graphics& g, int section, float alpha) const;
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

    ZemCard(juce::AudioProcessorValueTreeState& parameters, EditViewModel& model, ParamSteps* steps = nullptr);
    ~ZemCard() override;

    juce::AudioProcessorValueTreeState& apvts;
    EditViewModel& model;
    int lane = 0;
    LaneZemInfo zemInfo;
    widgets::K6HSlider blendSlider{"Blend", widgets::K6HSlider::Fill::gradient};
    widgets::K6HSlider pitchSlider{"Pitch", widgets::K6HSlider::Fill::fromCentre};
    widgets::K6HSlider speedSlider{"Speed", widgets::K6HSlider::Fill::fromCentre};
    widgets::K6HSlider trackingSlider{"Dynamic tracking", widgets::K6HSlider::Fill::gradient};
    // Parameter steps of the drags and the lock (null: the controls write without undo).
    ParamSteps* paramUndo = nullptr;
    widgets::ValueTextHotspot blendHotspot, pitchHotspot, speedHotspot, trackingHotspot;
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
    // The cut drag's snapshot: what it started over (its identity and rungs), the cuts
    // before it and as it last applied them, and whether it is engaged.
    RibbonKey ribbonGestureKey;
    bool ribbonGestureActive = false;
    std::array<std::uint8_t, 15> ribbonCutsBefore{}, ribbonCutsAfter{};

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> blendAttachment, pitchAttachment,
        speedAttachment, trackingAttachment;
    std::unique_ptr<juce::ParameterAttachment> pitchLockAttachment;
    std::vector<std::function<void()>> gestureCaptures;
    // The row the pitch controls are bound to: -2 none yet (every lane change resets
    // it), -1 the lane's own parameters, 0 and up a stack slot of the lane.
    int selectedRow = -2;
    bool speedRevealed = false;
    bool speedFollowing = false;
    // The articulation the card shows (1-based, 0 none) and its label.
    int currentArticulation = 1;
    juce::String articulationLabel = juce::String::fromUTF8("\xE2\x80\x94");
    // Whether the speed row shows, read and told through the page's settings.
    std::function<bool()> isSpeedRevealed;
    std::function<void(bool)> onSpeedRevealedChanged;
    // The gaps the page reserves for its layers and stack panels, and its wide layout's
    // first column (0: one column). Set by the page's layout.
    int layersGap = 0, stackGap = 0, columnWidth = 0, columnGap = 0;
    CardGeometry geometry;
    // Takes the gaps and columns; lays the card out again when they changed.
    void setReservedGaps(int layers, int stack, int column, int gap);
    // The geometry for the current gaps, width and state. Message thread.
    CardGeometry currentGeometry() const;
    // The height the card's rows need in the single column or the wide layout.
    int neededHeight() const;
    // The slot row under a card point (x inside the rows' 14 px margins), or -1 while
    // the card shows no slot rows. Message thread.
    int slotRowAt(juce::Point<int> cardPoint) const;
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
    // Each may be empty: the trigger ranges of the card's lane to open.
    std::function<void()> onOpenTriggerRanges;
    std::function<void(const std::string&)> logHook;
    SlotGlow glow;
    // The card's rows leave room for the layers and stack panels over it.
    bool reservesPanelGaps = true;
    // Top of the first slot row in card coordinates (the card's layout sets it).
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
    // The card's copy of the note map as it last read it, made valid (see validNoteMap):
    // the defaults until a map is read.
    midi::NoteMap noteMap;
    RouteMode routeMode = RouteMode::none;
    // Reads the editor's note map (empty: the defaults); tells the editor a note map the
    // card changed, to store (empty: the card's changes are not kept). Both run on the
    // message thread and may allocate.
    std::function<midi::NoteMap()> getNoteMap;
    std::function<void(const midi::NoteMap&)> onNoteMapChanged;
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
    // The speed slider's state from the lock, the kit and the reveal. Message thread.
    void updateSpeedState() { updateSpeedEnablement(); }
    // The PITCH disclosure: shows or hides the speed row, tells the page. Message thread.
    void setSpeedRevealed(bool revealed);
    // Shows the bound stack slot's pitch, speed and lock.
    void syncStackSlotPitch();
    // What a ribbon gesture compares while it runs: the lane, slot, view mode, layer
    // identity and panel epoch now, and the lane's rungs as the model builds them.
    RibbonKey ribbonKey() const;

    // --- the pedal ladder's edits, from the ribbon's callbacks. Message thread.
    // The percent a cut may take: neighbours keep 4 points apart, 1..99 (0 for a cut
    // that does not exist).
    int constrainLadderCut(int cut, int percent) const;
    // A cut drag's press, move, release and cancel: live writes, then one "Pedal
    // position" step at the release when the cuts changed; a cancel puts the cuts back
    // only when nothing else changed them.
    void ladderCutPressed(int cut);
    void ladderCutMoved(int cut, int percent);
    void ladderCutReleased();
    void revertLadderDrag();
    // The double-click: the cut back at its default place, one "Pedal position" step.
    void ladderCutReset(int cut);
    // Adds (by id order) or drops a rung; the last rung stays.
    void toggleLadderRung(int articulation);
    // Moves the rung of section `from` to index `to`; the cuts stay where they are.
    void moveLadderSection(int from, int to);
    // Records one ladder change named `name` unless mask, cuts and order are unchanged.
    void commitLadder(std::uint16_t mask, const std::array<std::uint8_t, 15>& cuts,
                      const std::array<std::uint8_t, 16>& order, const char* name);

    void resized() override;
    void paint(juce::Graphics&) override;
    // The drop highlight over the controls: the whole card, or the slot row a kit
    // would go to while the card shows its hi-hat or tom rows. Message thread.
    void paintOverChildren(juce::Graphics&) override;
    // Until the library page offers its own choice, the card is where a lane gets a kit:
    // a click on a card whose lane has none, or a double-click on the card's own area
    // (not on a control), runs onChooseZem. Message thread.
    void mouseUp(const juce::MouseEvent& e) override;
    // The PITCH caption's click band flips the speed row (not while the lane has no kit).
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

private:
    void closeSlider(widgets::K6HSlider& slider);
    void commitPendingStackEdit();
    void applyLaneDragSettings(widgets::K6HSlider& slider);
    void attachRouting();
    // A route chip's pick: choose a kit for that class row, or give the row back to
    // the lane's kit; the chip then shows what the row plays again.
    void routeChipChosen(int chip);
    void pitchOrSpeedChanged(bool pitchMoved);
    void speedFollowsPitch();
    void lockClicked();
    void autoArticulationClicked();
    void articulationChanged();
    void endArticulationGesture();
    void attachValueHotspot(widgets::K6HSlider& slider, widgets::ValueTextHotspot& hotspot, const char* suffix,
                            const juce::String& caption, bool pitchLike, bool stackAware);
    juce::String laneParameter(const char* suffix) const;
};

}  // namespace kv6::ui::edit
