#pragma once
// Room ui/edit/panels, the edit page's panels and their commands: the velocity map, the
// envelope and layers panels, the panel gestures and commands, the view model's panel
// and lane-setting writes, and the live room levels. Message thread. Of the hit
// editor's rooms it includes ui/edit/model alone.
//
// The edit page's two bottom panels (the velocity map and the envelope panel) with
// their drawing and input, and the layers panel of the lane card column as far as the
// page's refresh fills it. The panels own no model: the refresh writes their inputs and
// hooks report each gesture. Message thread only.
#include "ui/edit/model/EditViewModel.h"
#include "ui/edit/panels/LayerRows.h"
#include "ui/edit/panels/PanelGestures.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6RangeRibbon.h"
#include "ui/widgets/SliderFamily.h"
#include "ui/widgets/ValueEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kv6::ui::edit {

// Ends a panel's running gesture when the panel or a parent hides, the window changes,
// or the parent chain changes; moves and resizes are ignored. Message thread.
class PanelGestureWatcher : public juce::ComponentMovementWatcher {
public:
    PanelGestureWatcher(juce::Component& panel, std::function<void()> endGesture);
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    // Also off screen (no peer): the panel or a parent hidden, or the parent chain changed.
    void componentVisibilityChanged(juce::Component& changed) override;
    void componentParentHierarchyChanged(juce::Component& changed) override;

private:
    juce::Component& panel;
    std::function<void()> end;
};

class VelocityMap : public juce::Component, public juce::SettableTooltipClient {
public:
    // A dynamic group of the selected articulation (1-based) and its level, 0..1.
    struct GroupLevel {
        int group = 0;
        float level = 0.0f;
        bool operator==(const GroupLevel&) const = default;
    };
    // A group's stretch of the velocity axis, as fractions 0..1.
    struct Band {
        int group = 0;
        float start = 0.0f, end = 0.0f;
    };
    // What a point of the panel lands on: a handle (1..4), the curve area, or nothing.
    struct Hit {
        int handle = 0;
        bool curveArea = false;
    };
    // Ends a running gesture when the map stops showing or leaves its parent chain.
    class GestureVisibilityWatcher : public PanelGestureWatcher {
    public:
        explicit GestureVisibilityWatcher(VelocityMap& owner);
    };

    VelocityMap();
    ~VelocityMap() override;

    bool noBackground = false;
    double curve = 1.0;          // the bent curve, 0.25..4
    double bandCurve = 1.0;      // warps the band dividers
    double responseCurve = 1.0;  // the lane's response exponent
    bool linkBandCurve = true, linkResponseCurve = true;
    float tracking = 1.0f;       // Dynamic Tracking, 0..1
    std::vector<float> markers;  // the lane's hit velocities, 0..1
    std::uint64_t markersRevision = 0;
    std::uint64_t markerTotal = 0;
    std::vector<GroupLevel> groupLevels;  // ascending level
    int rangeLow = 0, rangeHigh = 127;
    int spreadLow = 0, spreadHigh = 127;
    double flashTime = 0.0;
    float flashVelocity = 0.0f, flashStartLevel = 0.0f;
    bool flashValid = false;
    int flashGroup = 0;
    double now = 0.0;
    int activeHandle = 0;  // 0 none, 1..2 sample range, 3..4 spread
    bool dragChanged = false;
    bool curveDragging = false;
    double pressCurve = 1.0;
    float pressX = 0.0f, pressY = 0.0f;
    int pressValue = 0;
    bool hovering = false;
    bool altHeld = false;
    bool allLanes = false;
    std::unique_ptr<GestureVisibilityWatcher> gestureWatcher;

    // The page's hooks (each may be empty).
    std::function<void(double curve, bool allLanes)> onCurveCommit;
    std::function<void(bool allLanes)> onReset;
    std::function<void(bool upper, int value, bool allLanes)> onRangeCommit, onSpreadCommit;
    std::function<void()> onGestureBegin, onGestureEnd, onGestureCancel;
    std::function<void(double curve, bool allLanes)> onCurveLive;
    std::function<void(bool upper, int value, bool allLanes)> onRangeLive, onSpreadLive;

    // Whether a handle or the curve is being dragged. Message thread.
    bool dragging() const { return activeHandle != 0 || curveDragging; }

    // The plot's width W and height H, and the curve area's height D. Message thread.
    float plotWidth() const;
    float plotHeight() const;
    float curveHeight() const;
    // The response at velocity u (clamped to 0..1) and the vertical scale S that keeps
    // the whole curve inside the panel. Message thread.
    double response(double u) const;
    double responseScale() const;
    // Display x of the low and high tab of a strip (false: the top pair). Message thread.
    std::pair<float, float> handlePositions(bool bottom) const;
    // What (x, y) lands on. Message thread.
    Hit hitTest(float x, float y) const;
    // The bands of the selected articulation's groups. Message thread; allocates.
    std::vector<Band> computeBands() const;
    // The trigger dot's brightness now, 0..1. Message thread; allocates.
    float flashLevel() const;
    // The stretch of the velocity axis a trigger of `group` may light: the sample range,
    // narrowed to that group's band when group > 0; nothing when the group has no band.
    // Message thread; allocates.
    std::optional<std::pair<float, float>> flashWindow(int group) const;
    // Calls the live hook of the current press. Message thread.
    void notifyLive();
    // Ends a press: commits or ends the gesture through the hooks, clears the press and
    // repaints. Message thread.
    void endGesture();
    // The whole drawing; `disabled` draws it into a dimmed layer. Message thread.
    void paintContent(juce::Graphics& g, bool disabled);
    // Darkens the axis from x `start` to `end`. Message thread.
    void paintExcludedRange(juce::Graphics& g, float start, float end);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint(juce::Graphics&) override;
    void modifierKeysChanged(const juce::ModifierKeys&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    bool glowShown = false;
    void trackModifiers(const juce::ModifierKeys& mods);
    void updateHoverTooltip(const Hit& hit);
};

class EnvelopePanel : public juce::Component, public juce::SettableTooltipClient {
public:
    // One of the three times under the graph, in milliseconds.
    class TimeField : public juce::Slider {
    public:
        // The field's name ("Attack", "Hold", "Release"), range and skew mid-point.
        // Message thread.
        TimeField(const juce::String& name, double minimum, double maximum, double midPoint);
        bool showsDefault = false;  // the envelope is not set: "Full" or "0 ms"
        bool dragBlocked = false;   // drags are ignored until the next plain press
        widgets::ValueEntry valueEntry;

        // The typed-value popup with the value to one decimal. Message thread; allocates.
        void openValueEntry();
        // What the field reads now. Message thread; allocates.
        juce::String valueText() const;

        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseDoubleClick(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;

    private:
        widgets::SliderTouchTarget touchTarget{*this};
    };
    // Settles a running gesture when the panel stops showing or leaves its parent chain.
    class GestureVisibilityWatcher : public PanelGestureWatcher {
    public:
        explicit GestureVisibilityWatcher(EnvelopePanel& owner);
    };

    EnvelopePanel();
    ~EnvelopePanel() override;

    bool noBackground = false;
    std::vector<float> levels;  // the replacement sample's level per bar, in time order
    double sampleLength = 0.0;  // seconds; 0 when unknown
    float peakLevel = 0.0f;     // largest finite value of `levels`
    bool envelopeSet = false;
    double attackMs = 0.0, holdMs = 0.0, releaseMs = 1.0;
    int envelopeColourLane = -1, levelColourLane = -1;
    int activeHandle = 0;  // 0 none, 1 attack, 2 hold end, 3 release end
    double span = 1.0;     // seconds across the graph, frozen while a handle is dragged
    double pressTime = 0.0;
    float pressX = 0.0f;
    TimeField attackField{"Attack", 0.0, 1000.0, 50.0};
    TimeField holdField{"Hold", 0.0, 10000.0, 500.0};
    TimeField releaseField{"Release", 1.0, 10000.0, 500.0};
    double pendingAttack = 0.0, pendingHold = 0.0, pendingRelease = 0.0;
    bool fieldDragActive = false;
    bool fieldDragChanged = false;
    bool dragged = false;
    bool wasUnset = false;
    bool hovering = false, altHeld = false, allLanes = false;
    std::unique_ptr<GestureVisibilityWatcher> gestureWatcher;

    // The page's hooks (each may be empty). Times in ms; (-1, -1, -1) clears the envelope.
    std::function<void(float attack, float hold, float release, bool allLanes)> onCommit;
    std::function<void()> onGestureBegin, onGestureEnd, onGestureCancel;
    std::function<void(float attack, float hold, float release, bool allLanes)> onLive;

    // Whether a handle press or a time-field drag runs (the refresh leaves the envelope
    // alone then). Message thread.
    bool editPending() const { return activeHandle != 0 || fieldDragActive; }
    // Whether the time fields show (h >= 131), the graph's height G and width W.
    // Message thread.
    bool fieldsShown() const;
    float graphHeight() const;
    float graphWidth() const;
    // The sample's length L in seconds (1 without one), the seconds across the graph,
    // and the x of time t over that span. Message thread.
    double sampleSeconds() const;
    double shownSpan() const;
    float timeX(double seconds, double across) const;
    // The grid step for a span, and a grid label's text. Any thread; the label allocates.
    static double gridStep(double across);
    static juce::String gridLabel(double seconds);
    // The handle at (x, y): 0 none, 1 attack, 2 hold end, 3 release end. Message thread.
    int hitTestHandle(float x, float y) const;
    // Reports the current envelope: onLive then onGestureEnd when that hook is set,
    // else onCommit. Message thread.
    void commitEnvelope(bool allLanesEdit);
    // Ends a handle press or time-field drag, committing or reverting it. Message thread.
    void settleGesture();
    // Pushes the envelope, or the defaults while it is not set, into the three fields,
    // unless a time-field drag runs. Message thread.
    void refreshTimeField();
    // One handle at `centre`. Message thread.
    void paintHandle(juce::Graphics& g, juce::Point<float> centre, float alpha);
    // The whole drawing; `disabled` draws it into a dimmed layer. Message thread.
    void paintContent(juce::Graphics& g, bool disabled);

    // The fields' hooks: a drag's start and end, and a value change of field 0..2.
    // Message thread.
    void fieldDragStarted();
    void fieldValueChanged(int field);
    void fieldDragEnded();

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint(juce::Graphics&) override;
    void modifierKeysChanged(const juce::ModifierKeys&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    bool glowShown = false;
    void trackModifiers(const juce::ModifierKeys& mods);
    // Writes the three times clamped; a negative attack leaves the envelope not set.
    void store(double attack, double hold, double release);
    // The envelope a press or field drag starts from when none is set.
    void putDefaults();
    std::array<double, 3> defaultTimes() const;
    void report(const std::function<void(float, float, float, bool)>& hook, bool allLanesEdit) const;
    std::array<TimeField*, 3> fields() { return {&attackField, &holdField, &releaseField}; }
};

class LayersPanel : public juce::Component, private juce::Timer {
public:
    // One room-channel row: its level ribbon, its solo and mute buttons and the ribbon's
    // level gesture (`drag.value` is the level at the gesture's start).
    struct ChannelRow {
        std::unique_ptr<widgets::K6RangeRibbon> level;
        std::unique_ptr<widgets::K6Button> solo, mute;
        double liveLevel = 100.0;
        bool settling = false;  // a cancelled gesture is being rolled back
        struct Drag {
            LayerEditContext stamp;
            LayerRef ref;
            std::uint64_t key = 0;
            int channel = 0;
            float value = 100.0f;
            bool hasValue = false;
            bool active = false;
            bool ended = false;
        } drag;
    };
    // The channel-trims drag on a row's readout: what it started from and the offset it
    // previews (dragging up raises the trims, 0.15 dB per pixel).
    struct TrimDrag {
        LayerEditContext context;
        LayerRef target;
        std::uint64_t key = 0;
        Trims before{};
        float offsetDb = 0.0f;
        bool allChannels = false;  // the curve link gangs all six trims
        int channel = 0;
        float startY = 0.0f;
        bool active = false;
    };
    static constexpr float kTrimDbPerPixel = 0.15f;

    explicit LayersPanel(EditViewModel& model);
    ~LayersPanel() override;

    std::function<void()> onRowCountChanged;  // the shown rows went from 3 to 4 or back
    EditViewModel& model;
    widgets::K6Toggle curveLink;
    std::array<ChannelRow, 4> rows;
    LayerRows shown;
    RoomChannels channels;
    int selectedRow = -1;
    bool selecting = false;
    // The trims drag the panel runs: its own, or the page's when the page shares one so
    // that the page can finish it too.
    TrimDrag ownTrimDrag;
    TrimDrag* trimDrag = &ownTrimDrag;
    // The page's finish of the trims drag at the release; empty: the panel finishes it.
    std::function<void()> onTrimDragEnd;
    LayersSnapshot snapshot;
    double snapshotTimeMs = -1.0e12;
    bool hasSnapshot = false;

    // Rows from the shown layer's channels, the selected row, the widgets' values, and
    // the commits of a drag or trims edit that a change of layer interrupted.
    // Message thread.
    void refreshFromModel();
    // The row under a local y (0..3), or -1 outside the shown rows. Message thread.
    int rowAt(float y) const;
    // A row's level readout: the level in dB plus the channel's trim ("−∞ dB" for a
    // silent level). Message thread; allocates.
    juce::String readoutText(int row) const;
    // The level gesture of a row's ribbon: its start, each value and its end.
    // Message thread.
    void levelDragStarted(int row);
    void levelChanged(int row, double percent);
    void levelDragEnded(int row);
    // A click on a row's solo (false) or mute (true) button flips that flag. Message thread.
    void flipChannelFlag(int row, bool mute);
    // The trims drag of a row's readout: its start at a local y, each move, and its end
    // (one step, nothing for a release in place, a rollback when the layer changed).
    // Message thread.
    void startTrimDrag(int row, float y);
    void moveTrimDrag(float y);
    void endTrimDrag();

    // With rows the panel takes the clicks on it; without, they reach the card below.
    bool hitTest(int x, int y) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override;
    // Puts the drag's start trims back when its target still exists; ends the drag.
    void cancelTrimDrag();
    int rowChannel(int row) const;
    // Rolls a row's level gesture back to its start level when the target still exists.
    void cancelLevelGesture(ChannelRow& row);
};

// The six trims a trims drag previews: clamp(before + offset) to -40..+6 dB for the
// dragged channels (all six when ganged). Any thread, wait-free.
Trims liveTrims(const LayersPanel::TrimDrag& drag);

// How a trims drag ended: it was not running; it was settled (recorded as one
// "Channel trims" or "Panel setting" step, or nothing when it ended where it started);
// or the layer changed under it and the start trims went back where `targetExists`.
enum class TrimDragEnd { idle, settled, cancelled };
// Ends the drag (marking it inactive). `targetExists` is asked before the drag is
// cleared. Message thread; allocates the command.
TrimDragEnd settleTrimDrag(EditViewModel& model, LayersPanel::TrimDrag& drag,
                           const std::function<bool(const LayersPanel::TrimDrag&)>& targetExists);

}  // namespace kv6::ui::edit
