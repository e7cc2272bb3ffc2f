#pragma once
// The edit page's two bottom panels (the velocity map and the envelope panel) and the
// layers panel of the lane card column, as far as the page's refresh fills them. Their
// drawing and dragging come with the panels' painting and input; their drag states
// and how a drag ends are in PanelGestures.h. Message thread only.
#include "ui/edit/EditViewModel.h"
#include "ui/edit/LayerRows.h"
#include "ui/edit/PanelGestures.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Knob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv6::ui::edit {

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
    // Ends a running gesture when the panel stops showing or leaves its parent chain.
    class GestureVisibilityWatcher : public juce::ComponentMovementWatcher {
    public:
        explicit GestureVisibilityWatcher(VelocityMap& owner);
        using juce::ComponentMovementWatcher::componentMovedOrResized;
        void componentMovedOrResized(bool, bool) override {}
        void componentPeerChanged() override;
        void componentVisibilityChanged() override;
        // Also off screen (no peer): the map or a parent hidden, or the parent chain changed.
        void componentVisibilityChanged(juce::Component& changed) override;
        void componentParentHierarchyChanged(juce::Component& changed) override;

    private:
        VelocityMap& map;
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

class EnvelopePanel : public juce::Component {
public:
    // One of the three number fields; a press ends its default look.
    class TimeField : public juce::Slider {
    public:
        explicit TimeField(const juce::String& name);
        bool defaultValue = true;
        void mouseDown(const juce::MouseEvent&) override;
    };

    EnvelopePanel();
    ~EnvelopePanel() override;

    EnvelopeDrag drag;  // the drag, the typed values and the shown envelope (set, env2..env4)
    std::vector<float> curve;
    double curveLength = 0.0;  // the sample's length in seconds
    double curvePeak = 0.0;
    int hoverIndexA = -1, hoverIndexB = -1;
    TimeField startField{"Envelope start"}, lengthField{"Envelope length"}, curveField{"Envelope curve"};

    // The page's hooks (each may be empty): a drag's begin, end and cancel, its live
    // envelope and the final one (attack, hold, release in ms; a negative attack clears).
    std::function<void()> onGestureBegin, onGestureEnd, onGestureCancel;
    std::function<void(float attack, float hold, float release, bool allLanes)> onLive, onCommit;

    bool editPending() const { return drag.draggedHandle != 0 || drag.typedPending; }
    // The three fields from the shown envelope (or the defaults), enabled while there
    // is a curve and the panel is taller than 130 px. Message thread.
    void refreshTimeField();
    // Settles a drag or typed value in progress. Message thread.
    void settleGesture();

    void mouseUp(const juce::MouseEvent&) override;
    void resized() override;
    void enablementChanged() override;
    void visibilityChanged() override;
};

class LayersPanel : public juce::Component, private juce::Timer {
public:
    // One row: its mix knob, its two toggles and the knob's drag.
    struct Row {
        std::unique_ptr<widgets::K6Knob> knob;
        std::unique_ptr<widgets::K6Toggle> toggleA, toggleB;
        struct Drag {
            LayerEditStamp stamp;
            LayerRef ref;
            std::uint64_t key = 0;
            int channel = 0;
            float value = 0.0f;
            bool hasValue = false;
            bool active = false;
            bool ended = false;
        } drag;
    };
    struct PendingTrims {
        bool pending = false;
        LayerEditStamp stamp;
        LayerRef ref;
        std::uint64_t key = 0;
        int channel = 0;
        Trims trims{};
        bool allSix = false;
    };

    explicit LayersPanel(EditViewModel& model);
    ~LayersPanel() override;

    EditViewModel& model;
    std::array<Row, 4> rows;
    widgets::K6Toggle roomSwitch;  // the link switch
    LayerRows shown;
    RoomChannels channels;
    int selectedRow = -1;
    bool selecting = false;
    PendingTrims pendingTrims;
    std::function<void()> layoutHook;
    LayersSnapshot snapshot;
    double snapshotTimeMs = -1.0e12;
    bool hasSnapshot = false;

    // Rows from the shown layer's channels, the selected row, the widgets' values, and
    // the commits of a drag or trims edit that a change of layer interrupted.
    // Message thread.
    void refreshFromModel();

private:
    void timerCallback() override;
};

}  // namespace kv6::ui::edit
