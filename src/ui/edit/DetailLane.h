#pragma once
// The two lane components of the edit page: the detail lane (the zoomable waveform
// lane of the selected drum) and the lane overview (the strip of all six lanes). Each
// holds its state record and is the record's repaint sink; the lane also runs the
// record's frame driver. Their drawing and input come with the lanes' painting.
// Message thread only.
#include "ui/edit/DetailLaneState.h"
#include "ui/edit/LaneOverviewState.h"
#include "ui/edit/WaveCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kv6::ui::edit {

class DetailLane : public juce::Component, public juce::Timer, public juce::AsyncUpdater, private RepaintSink {
public:
    // Named "Detail lane"; its record repaints the lane and runs frames on it.
    DetailLane();
    ~DetailLane() override;

    using WaveCache = edit::WaveCache;

    // The lane's copy of one backend trigger mark: where the replacement sample plays.
    struct LaneTriggerMark {
        std::int64_t frame = 0;  // sample of the hit
        float offset = 0.0f;     // samples from the hit to the outline's start
        std::int32_t sampleNumber = 0;
        float gain = 1.0f;  // sign ignored
        HitKey key;
        std::uint8_t keyValid = 0;  // bit 0: the outline follows a drag of `key`
    };
    // One trigger mark's outline and what it was built from.
    struct OverlayCacheEntry {
        const EditBackend::ReplacementPeaks* peaksRef = nullptr;
        std::int64_t frame = 0;
        float offset = 0.0f;
        float gain = 1.0f;
        std::int64_t tileOrigin = 0;
        double spp = 0.0;
        std::int32_t rate = 0;
        std::int64_t tileWidth = 0;
        float displayGain = 1.0f;
        float displayCurve = 0.6f;
        float maxHeight = 0.0f;
        std::shared_ptr<const EditBackend::ReplacementPeaks> peaks;
        std::int64_t firstColumn = 0;
        std::vector<float> stepHigh, stepLow;
        std::uint8_t valid = 0;
    };
    struct OverlayPaintStats {
        std::uint64_t markCount = 0, inView = 0, withPeaks = 0, fetched = 0, unavailable = 0;
        double elapsedMs = 0.0;
    };
    struct PaintContext {
        std::uint8_t mouseOver = 0, mouseDown = 0, disabled = 0;
        juce::Graphics* g = nullptr;
        DetailLane* lane = nullptr;
        const int* height = nullptr;
        const int* width = nullptr;
        bool* firstPass = nullptr;
    };
    // The rounded card the lane paints in.
    struct RoundedClip {
        juce::Rectangle<float> box;
        float radius = 0.0f;
        bool enabled = false;
        juce::Path path;
    };

    DetailLaneState state;

    // The record's own sink (this lane): tests put a recorder in its place.
    RepaintSink& ownSink() { return *this; }

    // --- what the painter reads besides the record (the view fills them). The record
    // holds the rest: the playhead (`displayed`), the live sample, clip and floor
    // (`liveEdge`, `liveEdgeEnabled`, `earliestLive`), the retrigger flash
    // (`highlightActive`, `highlightAlpha`, `highlightedHits`) and the press
    // (`dragIndex`, `dragActive`).
    std::uint8_t compactLayout = 0;
    std::uint8_t laneActive = 1;
    WaveCache waveCache;
    std::vector<LaneTriggerMark> triggerMarks;
    std::vector<OverlayCacheEntry> overlayCache;
    std::vector<float> overlayScratch;
    juce::Path overlayPath;
    std::int32_t overlayRate = 44100;
    float retriggerWindowMs = 42.0f;
    std::uint8_t rangeArmed = 0, rangeDragging = 0;
    double rangeAnchorX = 0.0, rangeEndX = 0.0;
    float velocityDisplayGain = 1.0f, velocityDisplayCurve = 1.0f;
    // The drag preview: the dragged hit drawn at previewX instead of its own place while
    // the record's dragActive is set.
    std::int32_t previewHit = -1;
    double previewX = 0.0;
    std::uint8_t previewFlag = 0, previewQuiet = 0, previewHasVelocity = 0;
    float previewVelocity = 0.0f;
    RoundedClip card;

    // --- the tile cache (keys of the last rebuild or extension)
    WaveTiles tiles;
    std::uint64_t tileGeneration = 0;
    float tileScale = 0.0f;
    std::uint8_t tileStripFlag = 0;
    std::int32_t tileWidthKey = 0, tileHeightKey = 0, tileThemeKey = -1, tileLaneKey = -100;
    std::uint8_t tileModeKey = 0;
    std::int64_t tileOrigin = 0;
    double tileSpp = 0.0;
    std::uint64_t tileRebuilds = 0, markerRebuilds = 0;
    std::uint64_t waveSyncKey = ~0ull;

    // --- hooks (each may stay empty)
    std::function<std::shared_ptr<const EditBackend::ReplacementPeaks>(int)> replacementPeaks;
    std::function<void(const OverlayPaintStats&)> onOverlayPaintStats;

    // Paints the card's content through the rounded-card plan; statistics go out once
    // per repaint. Message thread.
    void paint(juce::Graphics& g) override;
    // One pass of the content with the clip already set; clears *firstPass.
    void paintBody(const PaintContext& ctx);
    // The replacement outlines; returns the pass's statistics.
    OverlayPaintStats paintOverlays(juce::Graphics& g, int W, int H);
    // One hit marker: stem, head, the colour-safe lane glyph and the selection halo.
    void paintHitMarker(juce::Graphics& g, const HitMarker& marker, std::uint32_t laneColour, double sx, double sy,
                        float H, float alpha);

    void resized() override;
    // The highlight fade of the highlighted hits.
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    // The frame side of the lane for its record.
    class Frames final : public LaneHost {
    public:
        explicit Frames(DetailLane& l) : lane(l) {}
        bool isShowing() override;
        std::unique_ptr<FrameSource> attachFrames(std::function<void(double)> onFrame) override;
        void triggerAsyncUpdate() override;

    private:
        DetailLane& lane;
    };

    void repaintAll() override;
    void repaintColumns(int left, int right) override;
    // Brings the wave cache up to the record's peaks and sample window.
    void syncWaveCache();
    // Step 3 of the body: the live clip, the tile upkeep and its draw.
    void paintWaveform(juce::Graphics& g, int W, int H);
    void paintRetrigger(juce::Graphics& g, int H);
    void paintMarkers(juce::Graphics& g, int W, int H);

    Frames frames{*this};
};

class LaneOverview : public juce::Component, private RepaintSink {
public:
    // Named "Lane overview".
    LaneOverview();
    ~LaneOverview() override;

    LaneOverviewState state;

    RepaintSink& ownSink() { return *this; }

    void resized() override;

private:
    void repaintAll() override;
    void repaintColumns(int left, int right) override;
};

}  // namespace kv6::ui::edit
