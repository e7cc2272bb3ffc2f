#pragma once
// The drawing routines the hit editor's lanes share: peak binning into pixel columns,
// the release-tail smoothing, the peak envelope of the lane overview, a strip image
// cut into tiles that are refreshed column by column and drawn seam-free at any
// display scale, a column copy between images, the rounded-card clip plan and the
// accent box. Message thread only, inside paint calls; nothing here locks.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kv6::ui::edit {

// One pixel column of a lane's peaks.
struct PeakColumn {
    float level = 0.0f;  // 0..1
    bool valid = false;  // a peak block fell into the column
};

// `columns` levels of [start, end) read from peaks of `samplesPerPeak` samples each
// (below 1 reads as 256). Allocates the result.
std::vector<PeakColumn> binPeakColumns(const float* peaks, std::size_t peakCount, int samplesPerPeak,
                                       std::int64_t start, std::int64_t end, int columns);

// A release tail after each peak, to the right: flat for a quarter window, then
// falling to zero over two windows. Allocates the result.
std::vector<float> smoothPeakTail(const float* heights, std::size_t count, std::int64_t windowSamples,
                                  double samplesPerColumn);

// The tail window of a zoom: 2^round(log2(max(5 x spp, 1))) samples, the exponent
// clamped to 0..62.
std::int64_t tailWindowSamples(double samplesPerColumn) noexcept;

// Where traceEnvelopeEdge writes.
struct EdgeTrace {
    const float* xOrigin = nullptr;
    const float* columnOffset = nullptr;
    const float* centreY = nullptr;
    const float* sign = nullptr;  // -1 upper edge, +1 lower edge
    bool* startNewSubPath = nullptr;
    juce::Path* path = nullptr;
};

// Appends one edge of the step arrays over columns [from, to] to the trace's path: a
// rise is vertical, a fall slopes across one column.
void traceEnvelopeEdge(const float* stepLow, const float* stepHigh, int from, int to, bool backward, EdgeTrace& trace);

// The step arrays of n heights (n + 1 entries each): high is the larger neighbour,
// low the one to the left.
void buildStepArrays(const float* h, std::size_t n, std::vector<float>& stepHigh, std::vector<float>& stepLow);

// The lane overview's peak envelope of the columns (glow, body and outline). A first
// dirty column below 1 with a last below 0 traces the whole strip.
void paintPeakEnvelope(juce::Graphics& g, const PeakColumn* columns, int columnCount, std::uint32_t laneColour,
                       int firstDirty, float gain, float exponent, float xOrigin, float centreY, float halfHeight,
                       float alpha, double samplesPerColumn, int lastDirty);

struct StripTile {
    int start = 0, end = 0;                // owned columns
    int overlapStart = 0, overlapEnd = 0;  // columns its image holds
};

// A wide image kept as up to four tile images.
class TiledStrip {
public:
    // Images handed to the graphics device and bytes copied, shared by a page's strips.
    struct UploadStats {
        std::uint64_t uploads = 0;
        double uploadBytes = 0.0;
        double copyBytes = 0.0;
    };

    std::uint8_t tilingEnabled = 0;
    int width = 0, height = 0;
    std::vector<StripTile> tiles;
    std::vector<juce::Image> images;
    std::vector<std::uint8_t> dirty;
    std::int64_t contentVersion = 0;
    juce::Image composite;
    std::int64_t compositeVersion = -1;
    UploadStats* stats = nullptr;

    // A new layout from the source (columns left of the split form one stable tile);
    // every tile copied and dirty. Allocates when the layout changed.
    void rebuild(const juce::Image& source, int splitColumn);
    // Copies source columns [x, x + w) into tile `index`.
    void uploadTile(const juce::Image& source, int x, int w, int h, std::size_t index);
    // Copies the columns to every tile whose image holds some of them.
    void refreshColumns(const juce::Image& source, int x, int w, int h);
    // Draws the strip into dest: tile by tile at whole-number device scales, else
    // through the composite image.
    void drawTo(juce::Graphics& g, const juce::Component& owner, juce::Rectangle<float> dest);
};

// Copies [x, x + width) x [0, height) from source to target, clipped to both.
void copyImageColumns(const juce::Image& source, juce::Image& target, int x, int width, int height);

// The rounded card a lane component paints in: its box and corner radius in the
// component's coordinates, whether the corners are clipped, and the rounded path.
struct RoundedClip {
    juce::Rectangle<float> box;
    float radius = 0.0f;
    bool enabled = false;
    juce::Path path;
};

struct CornerClipPlan {
    int mode = 0;  // 0 plain, 1 clip all to the path, 2 clip only the corners
    juce::Rectangle<int> bounds;
    juce::Rectangle<int> corners[4];
    int cornerCount = 0;
};

CornerClipPlan planCornerClip(juce::Rectangle<int> clipBounds, bool enabled, juce::Rectangle<float> box, float radius);

// Paints `body` through the plan: once, or once clipped, or once outside the corner
// squares and once per square clipped to the rounded path.
void paintThroughPlan(juce::Graphics& g, const CornerClipPlan& plan, const juce::Path& rounded,
                      const std::function<void()>& body);

// Fills the box in palette entry 11 and strokes it 0.75 inside in entry 10.
void paintAccentBox(juce::Graphics& g, juce::Rectangle<float> box, float cornerRadius);

// A fractional alpha as a byte: 0 at or below 0, 255 at or above 1, else rounded
// to the nearest, halves to even.
std::uint8_t alphaByte(float a) noexcept;

}  // namespace kv6::ui::edit
