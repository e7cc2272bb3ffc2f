#pragma once
// The MIDI page's piano roll: the hits of the committed hit map as notes, one band per
// shown lane, time to the right in samples. It holds no hits of its own: it reads
// them from the hit editor's view model and edits them only through the model's
// runner (NoteEditor). This holds its data, toolbar, layout, zoom and scroll, the
// refresh from the model, the tempo record and grid, the geometry of rows and notes,
// the playhead and view following, and the quantize job.
//
// Message thread only; nothing here locks. Hooks may be empty and are then skipped.
#include "midi/HostTimeMap.h"
#include "midi/NoteMap.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/edit/view/SimilarProgressBox.h"
#include "ui/midiview/QuantizeJob.h"
#include "ui/midiview/TimeGrid.h"
#include "ui/midiview/VelocityControls.h"
#include "ui/midiview/logic/NoteEditor.h"
#include "ui/midiview/logic/QuantizeDiv.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6SegmentGroup.h"
#include "ui/widgets/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// X11's headers define None as a macro; a file that includes them before this header still
// gets the gesture enum's own None.
#pragma push_macro("None")
#undef None

namespace kv6::ui::midiview {

class PianoRoll : public juce::Component, public juce::Timer, private Theme::Listener {
public:
    // The mouse gesture in progress.
    enum class DragKind { None, MoveNotes, NoteLength, RubberBand, Ruler, Pan, Overview, DrawNote, Erase, VelocityStalk,
                          VelocityPaint, DrumChoice };
    // A clickable MIDI-note chip of the lane column.
    struct NoteChip {
        juce::Rectangle<int> bounds;
        juce::String text;
        int slot = -1;  // 0..3 a sub-row, -1 the lane's note, -2 a collapsed articulated lane
        float textWidth = 0.0f;
    };
    struct NoteHit {
        int zone = 0;  // 2 right-edge handle, 1 body
        int index = -1;
    };
    struct View {
        std::int64_t start = 0;
        double samplesPerPixel = 100.0;
        int gridWidth = 800;
        std::int64_t length = 44100;
    };

    // Parameters may be null (the velocity offsets then stay off). Message thread.
    PianoRoll(juce::AudioProcessorValueTreeState* parameters, edit::EditViewModel& model);
    ~PianoRoll() override;

    // --- hooks
    std::function<void(double)> onTempoChange;
    std::function<void(int lane, int note)> onLaneNoteChange;
    std::function<void(int lane, int slot, int note)> onSlotNoteChange;
    std::function<void(int lane, float velocity, int slot)> onAudition;
    std::function<void()> onViewChanged;
    std::function<void(std::int64_t, std::int64_t, bool)> onRangeChange;
    std::function<void(std::int64_t)> onCursorTime;
    std::function<void(logic::QuantizeDiv, std::function<void(std::optional<logic::QuantizeDiv>)>)> onOpenQuantize;

    juce::AudioProcessorValueTreeState* apvts;
    edit::EditViewModel& model;
    logic::NoteEditor edits;

    // --- the tempo record and view
    TempoRecord tempo;
    std::int64_t viewStart = 0;
    double samplesPerPixel = 100.0;
    int gridWidth = 800;
    std::int64_t timelineLength = 44100;
    std::array<std::uint8_t, 6> laneNotes{36, 38, 42, 45, 51, 49};
    midi::NoteMap noteMap;
    std::array<bool, 6> velLaneOn{true, true, true, true, true, true};
    std::array<bool, 6> laneExpanded{};
    std::array<bool, 6> laneShown{true, true, true, true, true, true};
    std::vector<std::uint32_t> rows;
    int rowHeight = 26;
    int velAreaHeight = 72;
    std::int64_t rangeStart = 0, rangeEnd = 0;
    bool rangeOn = false;
    double lastAuditionMs = 0.0;
    std::vector<Note> notes;
    int tool = 0;
    std::int64_t cursorTime = -1;
    bool zoomed = false;
    bool drumMode = false;
    bool holdRefresh = false;
    bool dragging = false;  // a mouse drag of the roll is in progress

    // --- the gesture state painting reads
    DragKind dragKind = DragKind::None;
    bool moved = false;
    bool copyDrag = false;
    std::int64_t timeDelta = 0;
    int rowDelta = 0;
    std::int64_t lengthDelta = 0;
    juce::Point<float> downPoint, mousePos;
    bool hovering = false;
    std::int64_t rangeAnchor = 0, rangeDragEnd = 0;
    std::uint32_t drawLane = 0;
    std::int64_t drawStart = 0, drawLength = 0;
    std::vector<std::pair<edit::HitKey, float>> pendingVelocities;
    int rulerMode = 0;  // 0 "Bars · Beats", 1 "Time"
    float panLastX = 0.0f;
    edit::HitKey dragKey;
    std::int64_t dragNoteTime = 0, dragNoteLength = 0;
    int dragRow = -1;
    int dragLane = -1;
    int dragSubRow = 0;      // the sub-row the pressed note sits in
    bool subRowMode = false; // vertical moves change the articulation, not the lane
    int subRowDelta = 0;
    int currentSubRow = -1;  // the sub-row under the pointer (-1 none)
    float dragVelocity = 0.0f;
    std::vector<edit::HitKey> eraseKeys;
    std::int64_t dragStartViewStart = 0;
    edit::HitKey velocityAnchorKey;
    int velocityAnchor = 0;

    // --- playhead and following
    std::int64_t playheadPos = -1;
    std::int64_t shownPlayhead = -1;
    bool followOn = true;
    bool wasPlaying = false;
    std::int64_t prevPos = -1;
    double prevPosMs = 0.0;
    std::int64_t parkedPos = -1;
    bool viewPlaced = false;
    bool placeAtStart = true;
    bool smoothing = false;
    double anchorPos = 0.0;
    double anchorMs = 0.0;
    double lastReportMs = 0.0;
    std::int64_t lastReportPos = -1;
    double playheadRate = 44100.0;
    bool playing = false;
    bool overlayShown = false;
    std::unique_ptr<juce::VBlankAttachment> vblank;
    // The millisecond clock of the playhead, follow rules, quantize slices and audition.
    std::function<double()> clockMs;

    // --- toolbar
    std::unique_ptr<widgets::K6SegmentGroup> toolGroup;
    std::unique_ptr<widgets::K6Toggle> snapToggle;
    std::unique_ptr<widgets::K6DropChip> gridChip;
    std::unique_ptr<widgets::K6Button> quantizeButton;
    juce::Label tempoLabel;
    std::unique_ptr<widgets::K6IconButton> zoomOutButton, zoomInButton;
    std::unique_ptr<widgets::K6Button> fitButton;
    std::array<std::unique_ptr<VeloSlider>, 6> veloSliders;
    std::vector<std::unique_ptr<VelChip>> velChips;
    logic::QuantizeDiv lastQuantizeDiv = logic::QuantizeDiv::Sixteenth;
    std::unique_ptr<QuantizeJob> quantizeJob;
    std::unique_ptr<edit::SimilarProgressBox> quantizeProgress;

    // --- layout results
    juce::Rectangle<int> toolbarArea, rulerArea, cornerArea, labelArea, gridArea, velHeaderArea, velLabelArea, velArea,
        overviewArea, statusArea, snapCaptionArea, bpmCaptionArea;

    // --- model and toolbar
    void refresh();
    void layout();
    void buildRows();
    void zoomBy(int direction);
    void zoomToFit();
    void setTool(int index);
    // Shows or hides the tempo label (hiding closes its editor, discarding the text).
    void setTempoLabelShown(bool shown);
    bool tempoLabelShown() const { return tempoLabel.isVisible(); }
    // The page's timing sources: tempo (<= 0 or NaN: 120, clamped 20..300), meter
    // (sanitised to 1..32 over 1/2/4/8/16), the host map. Repaints when anything changed.
    void syncTiming(std::optional<double> bpm, std::optional<std::pair<int, int>> meter,
                    std::shared_ptr<const midi::HostTimeMap> map);
    // Typed tempo text: a finite number goes to onTempoChange clamped to 20..300; the
    // label then shows the record's tempo again.
    void tempoTyped(const juce::String& text);
    void updateTempoLabel();
    static juce::Path makeToolIcon(int tool);
    static juce::String noteText(int note);
    // The whole timeline's zoom, and the view normalised to the grid width and length.
    double fitZoom() const;
    void normaliseView();
    ViewSpan viewSpan() const { return {viewStart, samplesPerPixel, gridWidth}; }
    // Open end: no map length, or live view mode.
    bool openEnd() const;
    // The timeline the model and the backend give (at least the page's stored length).
    std::int64_t modelTimelineLength() const;

    // --- grid
    std::vector<BarTick> buildBarTicks() const { return grid::buildBarTicks(viewSpan(), tempo); }
    std::string formatBarsBeats(std::int64_t time) const { return grid::formatBarsBeats(time, tempo); }
    TempoRecord tempoAt(std::int64_t time) const { return grid::tempoAt(tempo, time); }
    double gridStep() const;
    std::int64_t snapTime(std::int64_t time, juce::ModifierKeys mods) const;
    int gridChipId() const;

    // --- geometry
    int rowUnits(int lane) const;
    int rowAt(float y) const;
    std::pair<float, float> slotBand(int row, int lane, int slot) const;
    static int slotFor(const midi::NoteMap& map, int lane, int drum, int units, float measure);
    // The hi-hat (lane 2) or tom (lane 3) slot a measure falls in by the map's splits.
    static int measureSlot(const midi::NoteMap& map, int lane, float measure);
    juce::Rectangle<float> noteRect(const Note& note) const;
    NoteHit noteAt(juce::Point<float> p) const;
    std::vector<NoteChip> noteChips(int row) const;
    std::optional<NoteChip> noteChipAt(juce::Point<float> p) const;
    juce::MouseCursor cursorFor(juce::Point<float> p) const;
    void updateCursor(juce::Point<float> p);
    std::int64_t defaultNoteLength() const;
    float timeToX(std::int64_t time) const;
    std::int64_t xToTime(float x) const;

    // --- playhead
    void setPlayhead(std::int64_t position, bool playing, bool exact);
    // The display-synchronised step of a playing playhead.
    void displayTick();
    View followView(std::int64_t p, bool openEnd, View view) const;
    bool applyView(const View& view);
    void repaintPlayhead(std::int64_t from, std::int64_t to);
    // Following again, scrolled to 0, repainted; onViewChanged told when notifyScroll.
    void returnToStart(bool notifyScroll);

    // --- painting
    void paint(juce::Graphics& g) override;
    void paintNote(juce::Graphics& g, const Note& note, bool ghost) const;
    void paintNoteChip(juce::Graphics& g, const NoteChip& chip) const;
    // The lane's colour (lane 1's in drum mode), its velocity offset parameter (0 when
    // none) and a note's velocity as sent, 1..127.
    juce::Colour laneColour(int lane) const;
    float laneOffset(int lane) const;
    int shownVelocity(const Note& note) const;
    // The articulation slot a note shows while a drag runs (its drum otherwise).
    int noteSlotDuringDrag(const Note& note) const;
    juce::Rectangle<float> stemRect(const Note& note) const;
    juce::String statusText() const;
    bool isSelected(const edit::HitKey& key) const;

    // --- mouse
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    // The time under a grid x (not clamped).
    std::int64_t pointerTime(float x) const { return xToTime(x); }
    void setLaneExpanded(int lane, bool on);
    // The velocity chips ("ALL" and one per shown lane, with two rows or more) and the
    // sliders of the shown rows.
    void rebuildVelChips();
    void addVelChip(int lane, const juce::String& text);
    void pickVelLane(int lane, bool additive);
    void placeVeloSliders();
    // The velocity lane: the value (1..127) at a height, a press that picks a stem or
    // starts painting, and each drag step's pending values.
    int velocityFromY(float y) const;
    bool takesPartInVelocityLane(const Note& note) const;
    void beginVelocityDrag(juce::Point<float> p);
    void updateVelocityDrag(float x, float y);
    void toggleSelected(const edit::HitKey& key);
    void markForErase(const Note& note);
    void beginDrawNote(juce::Point<float> p, juce::ModifierKeys mods);
    void auditionNote(int lane, int slot, float velocity);
    void addNoteAtDoubleClick(juce::Point<float> p, juce::ModifierKeys mods);
    void deleteNoteAtDoubleClick(const edit::HitKey& key);
    // viewStart and samplesPerPixel kept in range, then a repaint and onViewChanged.
    void clampView();

    // --- menus: built as juce::PopupMenus and answered by id, so both can be driven
    // without a display; the show functions only put them on screen.
    struct GridMenuContext {
        std::int64_t clickTime = 0;
        int clickRow = -1;
        double samplesPerBeat = 22050.0;
        bool onNote = false;
        bool clickedMuted = false;
    };
    // The hit test of a grid popup click: over a note the selection is fixed up, over
    // empty grid the cursor moves to the click.
    GridMenuContext gridMenuContext(juce::Point<float> p, juce::ModifierKeys mods);
    juce::PopupMenu buildGridMenu(const GridMenuContext& context) const;
    void answerGridMenu(int id, const GridMenuContext& context);
    juce::PopupMenu buildRulerMenu() const;
    void answerRulerMenu(int id);
    static juce::PopupMenu buildNoteNumberMenu(int idBase, int current);
    juce::PopupMenu buildNoteMenu(int lane, int slot) const;
    void answerNoteMenu(int lane, int slot, int result);
    void showContextMenu(const juce::MouseEvent& e);
    void showRulerMenu(const juce::MouseEvent& e);
    void showNoteMenu(int lane, int slot, juce::Rectangle<int> chip);

    // --- keyboard
    enum class KeyAction { ClearSelection, Left, Right, VelocityUp, VelocityDown, RowUp, RowDown, Delete, SelectAll,
                           Paste, Duplicate, Copy, ZoomIn, ZoomOut, ZoomFit, CommandOther, Quantize, Mute, Pointer,
                           Draw, Erase };
    struct KeyBinding {
        int keyCode;
        int command;  // 1 held, 0 not held, -1 either
        int option;   // the same for Option (Alt)
        KeyAction action;
    };
    // The roll's keys in the order they are matched; letters in either case.
    static const std::vector<KeyBinding>& keyTable();
    static std::optional<KeyAction> keyActionFor(const juce::KeyPress& key);
    bool keyPressed(const juce::KeyPress& key) override;
    // The tempo field's font and colours from the theme in force.
    void lookAndFeelChanged() override;
    // Each runs one editor operation under holdRefresh, then refreshes.
    void deleteSelection();
    void muteSelection();
    void pasteAtCursor();
    void duplicateSelection(double step);
    void nudgeSelectionVelocity(float amount, bool up);
    void moveSelectionRows(int direction);
    void moveSelectionSubRows(int lane, int direction);
    // The sub-row (articulation slot) rules of an expanded hi-hat or tom lane.
    int clickSubRow(int lane, int drum, float measure) const;
    // The note's articulation slot when its lane's slots are on (expanded or not), else -1.
    int noteSubIndex(const Note& note) const;
    // The sub-row of a row's band under y: above the sub-rows the top one, below them 0.
    int subRowAt(int row, int lane, float y) const;
    bool canChangeSubRow(int lane) const;
    logic::MoveRequest collectSubRowChanges(std::int64_t timeDelta, int lane, int subRowDelta, int units, bool copy);
    // Whether the model takes hit edits now.
    bool editsAccepted() const;

    // --- quantize
    void openQuantizeOptions();
    void quantizeSelection(logic::QuantizeDiv div);
    void cancelQuantize();
    void timerCallback() override;

    void resized() override;

private:
    void themeChanged() override { lookAndFeelChanged(); }
    void buildToolbar();
    void showQuantizeProgress(std::size_t count);
    void updateQuantizeProgress();
    void finishQuantize();
    bool hasWidth() const { return gridArea.getWidth() > 0; }
    std::vector<std::pair<std::int64_t, std::int64_t>> clampSpans();
    void paintToolbarTexts(juce::Graphics& g) const;
    void paintRuler(juce::Graphics& g) const;
    void paintLaneColumn(juce::Graphics& g) const;
    void paintGrid(juce::Graphics& g) const;
    void paintVelocityLane(juce::Graphics& g) const;
    void paintOverview(juce::Graphics& g) const;
    std::pair<std::int64_t, std::int64_t> shownRange(bool& on) const;
    float rowsBottom() const;
    float rowTop(int row) const;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PianoRoll)
};

}  // namespace kv6::ui::midiview

#pragma pop_macro("None")
