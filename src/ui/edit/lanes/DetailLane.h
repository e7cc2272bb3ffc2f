#pragma once
// Room ui/edit/lanes, the lane views: the detail lane and the lane overview with their
// states, the wave strip, its cache and legend, the threshold overlay, the hit bar and
// the frame driver. Message thread. Of the hit editor's rooms it includes
// ui/edit/model alone.
//
// The two lane components of the edit page: the detail lane (the zoomable waveform
// lane of the selected drum) and the lane overview (the strip of all six lanes). Each
// holds its state record and is the record's repaint sink; the lane also runs the
// record's frame driver. Their drawing and input come with the lanes' painting.
// Message thread only.
#include "ui/edit/lanes/DetailLaneState.h"
#include "ui/edit/lanes/LaneOverview.h"
#include "ui/edit/lanes/LaneOverviewState.h"
#include "ui/edit/lanes/WaveCache.h"
#include "ui/widgets/PaintCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv6::ui::edit {

class DetailLane : public juce::Component, public juce::Timer, public juce::AsyncUpdater, private RepaintSink {
public:
    // Named "DetailLane"; its record repaints the lane and runs frames on it.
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
    using RoundedClip = edit::RoundedClip;

    DetailLaneState state;

    // The record's own sink (this lane): tests put a recorder in its place.
    RepaintSink& ownSink() { return *this; }

    // --- what the painter reads besides the record (the view fills them). The record
    // holds the rest: the playhead (`displayed`), the live sample, clip and floor
    // (`liveEdge`, `liveEdgeEnabled`, `earliestLive`), the retrigger flash
    // (`showRetrigger`, `retriggerAlpha`, `retriggerTimes`) and the press
    // (`pressedHit`, `previewActive`).
    std::uint8_t compactLayout = 0;
    std::uint8_t laneActive = 1;
    WaveCache waveCache;
    std::vector<LaneTriggerMark> triggerMarks;
    std::vector<OverlayCacheEntry> overlayCache;
    std::vector<float> overlayScratch;
    juce::Path overlayPath;
    std::int32_t overlayRate = 44100;
    // --- the outline layer: the outlines filled once at the device's resolution and
    // then composited while no outline, the view offset or the size changed (the
    // marker layer's rule for scales and transforms); 0 fills them directly.
    struct OverlayLayerKey {
        int width = 0, height = 0, scale = 0;
        double offsetPx = 0.0;
        std::vector<std::int64_t> draws;  // mark, first and last column of each filled outline
        bool operator==(const OverlayLayerKey&) const = default;
    };
    std::uint8_t overlayLayerEnabled = 1;
    // The outlines' pixels; compositing blends only the painted runs of each row, and
    // most of the layer lies clear above the decaying outlines.
    widgets::WidgetImageCache overlayLayer;
    widgets::CacheKey overlayLayerCacheKey;  // unused: the layer key below decides
    OverlayLayerKey overlayLayerKey;
    bool overlayLayerStale = true;  // an outline was rebuilt since the layer was filled
    std::uint64_t overlayLayerRenders = 0;
    float retriggerWindowMs = 42.0f;
    std::uint8_t rangeArmed = 0, rangeDragging = 0;
    double rangeAnchorX = 0.0, rangeEndX = 0.0;
    float velocityDisplayGain = 1.0f, velocityDisplayCurve = 1.0f;
    // The drag preview: the dragged hit drawn at previewX instead of its own place while
    // the record's previewActive is set.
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

    // --- the marker layer: the markers drawn once at the device's resolution and then
    // composited while nothing they are drawn from changed, so a playing lane that
    // repaints its playhead every frame does not redraw thousands of markers. Used
    // at whole device scales without component transforms; 0 draws them directly.
    struct MarkerLayerKey {
        std::uint64_t builds = ~0ull;
        int width = 0, height = 0, scale = 0, theme = -1, lane = 0, layoutWidth = 0, previewHit = -1;
        std::uint8_t viewMode = 0, compact = 0, preview = 0, previewFlag = 0, previewQuiet = 0;
        float displayGain = 0.0f, displayCurve = 0.0f, alpha = 0.0f, previewVelocity = 0.0f;
        double previewX = 0.0;
        bool operator==(const MarkerLayerKey&) const = default;
    };
    std::uint8_t markerLayerEnabled = 1;
    juce::Image markerLayer;
    MarkerLayerKey markerLayerKey;
    std::uint64_t markerLayerRenders = 0;
    std::uint64_t waveSyncKey = ~0ull;

    // --- input: the pointer gesture, the wheel zoom and the keyboard's own repeat
    // (the record holds the hits, their time order `hitOrder`, the view window and
    // `hitsInteractive` / `auditionOnClick`)
    class RepeatTimer final : public juce::Timer {
    public:
        std::function<bool()> tick;
        int repeatIntervalMs = 45;
        void timerCallback() override;
    };
    std::int32_t pointerState = 0;  // 0 idle, 1 pressed, 2 dragging
    double pressX = 0.0, pressY = 0.0;
    double dragThresholdPx = 4.0;
    double pressedHitXPercent = 0.0, pressedHitVelocity = 0.0;
    std::uint8_t additiveClick = 0, panning = 0;
    double panAnchorStart = 0.0;
    std::uint64_t dragCommitCount = 0;
    std::uint8_t zoomTouched = 0, zoomedToFit = 0;
    // Phase (0..1) of the 1.4 s cycle the pulsing drawings follow; the page's tick sets it.
    double pulsePhase = 0.0;
    // Moves the cursor to `position` and repaints the changed pixels. Direct (or a
    // negative position) jumps; otherwise the cursor is smoothed from where it is expected
    // to be: a miss of more than half a second snaps, a smaller one moves 12 % of the way.
    // `seconds` is when the position was true on the lane's clock (0: now). Message thread.
    void setCursorSample(std::int64_t position, bool direct, double seconds);
    RepeatTimer nudgeRepeat, addKeyRepeat;
    std::int32_t repeatKeyCode = 0;
    logic::Key repeatKey = logic::Key::nudgeLater;
    std::uint8_t repeatCoarse = 0, repeatFine = 0, addKeyHeld = 0;
    // The retrigger flash's fade (the record holds it shown, held and fading).
    std::uint32_t retriggerShownMs = 0, retriggerHeldSinceMs = 0;
    // Seams: whether a key is down, and the millisecond counter.
    std::function<bool(int)> keyIsDown = [](int code) { return juce::KeyPress::isKeyCurrentlyDown(code); };
    std::function<std::uint32_t()> millis = [] { return juce::Time::getMillisecondCounter(); };
    std::function<bool()> hasFocusNow = [this] { return hasKeyboardFocus(false); };

    // --- hooks (each may stay empty)
    std::function<std::shared_ptr<const EditBackend::ReplacementPeaks>(int)> replacementPeaks;
    std::function<void(const OverlayPaintStats&)> onOverlayPaintStats;
    std::function<void(HitKey)> onSelectHit, onToggleHit;
    std::function<void(const std::vector<HitKey>&)> onAddToSelection;
    std::function<void(HitKey, long long, std::optional<float>)> onHitDragCommit;
    std::function<void(long long)> onAddHitAt;
    std::function<void()> onAddAtPlayhead;
    std::function<void(HitKey, long long, float, unsigned)> onNudgeHit;
    std::function<void()> onRemoveSelected;
    std::function<void(int)> onStepHit;
    std::function<void()> onClearSelection;
    std::function<void(long long)> onSeek;
    std::function<void(const juce::String&)> onZoomDiagnostic, onFadeDiagnostic;
    std::function<void(double)> onZoomChanged;
    std::function<void(double, long long, bool)> onViewGesture;

    // Calls the hook of the action's kind. Message thread.
    void dispatch(const logic::LaneAction& action);
    // The hit under a point (index into the record's hits), -1 for a miss.
    std::int32_t hitAt(double x, double y);
    // Starts the lane's own repeat for a held nudge key: 300 ms, then every 45 ms.
    void armRepeat(const juce::KeyPress& key, logic::Key laneKey, bool plainStep);

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed(const juce::KeyPress&) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Paints the card's content through the rounded-card plan; statistics go out once
    // per repaint, and while frames run the paint's time and its latency from the
    // frame's request are counted. Message thread.
    void paint(juce::Graphics& g) override;
    // One pass of the content with the clip already set; clears *firstPass.
    void paintBody(const PaintContext& ctx);
    // The replacement outlines; returns the pass's statistics.
    OverlayPaintStats paintOverlays(juce::Graphics& g, int W, int H);
    // The device scale a cached layer is drawn at: the context's whole physical scale
    // (1 to 8) with no component transformed on the way up, else 0 (draw directly).
    int layerScale(juce::Graphics& g) const;
    // Makes `layer` a transparent image of W x H at the scale, reusing it when it fits.
    static void clearLayer(juce::Image& layer, int W, int H, int scale);
    // One hit marker: stem, head, the colour-safe lane glyph and the selection halo.
    void paintHitMarker(juce::Graphics& g, const logic::LaneMarker& marker, std::uint32_t laneColour, double sx,
                        double sy, float H, float alpha);

    void resized() override;
    // The retrigger flash: full for a second after the last preview, then 0.4 s of fade.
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
    // The body through the rounded card's clip plan.
    void paintCard(juce::Graphics& g);
    // Step 3 of the body: the live clip, the tile upkeep and its draw.
    void paintWaveform(juce::Graphics& g, int W, int H);
    void paintRetrigger(juce::Graphics& g, int H);
    void paintMarkers(juce::Graphics& g, int W, int H);
    bool enabledChain() const;
    // The paint copies after a view change.
    void refreshPaintCopies();
    void stopRepeats();

    Frames frames{*this};
};



}  // namespace kv6::ui::edit
