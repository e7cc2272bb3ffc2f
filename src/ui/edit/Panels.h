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

class VelocityMap : public juce::Component {
public:
    VelocityMap();
    ~VelocityMap() override;

    VelocityMapDrag drag;  // dragged handle, the four range values, spread and hooks
    double referenceSpread = 1.0, referenceSpreadDrawn = 1.0;
    bool channelZeroA = true, channelZeroB = true;
    int hoverBand = -1;
    int highlightedRange = -1;
    float trackingFraction = 1.0f;
    std::vector<float> dots;
    std::uint64_t dotsRevision = 0;
    std::uint64_t dotTotal = 0;
    std::vector<std::pair<std::int32_t, float>> dynamicGroups;
    // The trigger flash of the watched layer.
    double flashTime = 0.0;
    float flashVelocity = 0.0f, flashStartLevel = 0.0f;
    bool flashValid = false;

    // The page's hooks (each may be empty): a drag's begin, end and cancel, its live
    // values and the final values of a handle, the spread or the curve, and the reset.
    std::function<void()> onGestureBegin, onGestureEnd, onGestureCancel;
    std::function<void(double curve, bool allLanes)> onCurveLive, onCurveCommit;
    std::function<void(bool upper, int value, bool allLanes)> onRangeLive, onSpreadLive, onRangeCommit, onSpreadCommit;
    std::function<void(bool allLanes)> onReset;

    // Whether a handle or the spread is being dragged. Message thread.
    bool dragging() const { return drag.draggedHandle != 0 || drag.spreadDrag; }
    // Ends a drag in progress (mouse-up, disabling, hiding). Message thread.
    void endGesture();

    void mouseUp(const juce::MouseEvent&) override;
    void enablementChanged() override;
    void visibilityChanged() override;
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
