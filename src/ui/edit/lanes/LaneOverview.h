#pragma once
// The lane overview: six thin rows on the edit page, one per drum lane, each with the
// lane's name and its peak envelope over the detail lane's window. A click on a row
// chooses that lane, the wheel reports the sample under the pointer, and the row of
// the lane a dragged kit would reach gets the accent box.
//
// The envelopes are costly, so the overview keeps one background image and, with a
// window set, one strip image per lane covering the window and half a window on each
// side: a scroll inside that margin only moves the strips, appended peaks re-render
// only the columns they touch, and a lane whose peaks did not change is not drawn
// again. Message thread only; nothing locks.
#include "ui/edit/lanes/LaneOverviewState.h"
#include "ui/edit/lanes/WaveStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

namespace kv6::ui::edit {

class LaneOverview : public juce::Component, private RepaintSink {
public:
    // Named "LaneOverview".
    LaneOverview();
    ~LaneOverview() override;

    // One lane's cached strip beside the image, key and pending re-render sample the
    // state's render cache of that lane holds.
    struct LaneStrip {
        bool exists = false;
        TiledStrip tiled;
        std::int64_t start = 0, length = 0;  // samples
        double scale = 0.0;                  // physical pixel scale
        int width = 0, height = 0, theme = -1;
        int top = 0, stripHeight = 0;        // overview units
    };
    struct BackgroundKey {
        std::uint64_t generation = 0;
        double scale = 0.0;
        int width = 0, height = 0, theme = -1;
        bool windowSet = false;
        bool operator==(const BackgroundKey&) const = default;
    };
    // The layout quantities of a size, in overview units.
    struct Layout {
        double s = 0.0;      // scale
        double r = 0.0;      // row height
        int L = 0;           // label column
        int X = 0;           // waveform columns
        double half = 0.0;   // envelope half height
        double labelWidth = 0.0;  // the wheel's label width
    };

    LaneOverviewState state;

    // --- what the owner sets
    std::function<void(int)> onLaneChosen;
    // Sample under the pointer, fraction, the wheel's deltaX and deltaY.
    std::function<void(std::int64_t, double, float, float)> onWheel;
    int dropTargetLane = -1;  // -1 none
    RoundedClip card;
    TiledStrip::UploadStats* uploadStats = nullptr;

    // --- caches
    juce::Image background;
    BackgroundKey backgroundKey;
    bool backgroundValid = false;
    std::array<LaneStrip, kEditLanes> strips{};
    juce::Image scratch;
    std::int64_t previousRangeStart = 0;
    // What the paints did, for the tests and the benchmark.
    std::uint64_t backgroundRenders = 0, stripRestarts = 0, recentres = 0, partialRenders = 0;

    RepaintSink& ownSink() { return *this; }

    // The layout of a w x h overview (compact: the fixed 0.856 scale). Any thread.
    static Layout layoutOf(double w, double h, bool compact) noexcept;

    void resized() override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Restarts strip k at `start` for a window of `length` samples: a new image, the
    // whole strip rendered, one tile. Allocates.
    void startLaneStrip(int k, std::int64_t start, std::int64_t length, double p, int theme);
    // Renders columns [first, last] of strip k into g (overview coordinates, x from
    // the strip's start); first 0 with last -1 renders the whole strip.
    void renderLaneColumns(juce::Graphics& g, int k, int first, int last) const;

private:
    void repaintAll() override;
    void repaintColumns(int left, int right) override;
    void renderBackground(const Layout& lay, double p, int theme, bool windowSet);
    void syncStrips(const Layout& lay, double p, int theme);
    void rerenderFrom(int k, std::int64_t P, const Layout& lay);
    void paintContent(juce::Graphics& g, const Layout& lay, bool disabled);
    void drawLabels(juce::Graphics& g, const Layout& lay) const;
    juce::Colour laneColour(int row) const;
    float maskFactor(int row) const;
};

}  // namespace kv6::ui::edit
