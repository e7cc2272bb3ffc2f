#pragma once
// The state of the detail lane (the zoomable waveform lane of the selected drum) and
// the computations over it: the peak cache and its repaint span, the view position
// and window, the playhead prediction, the overlay detections, the hit markers and
// the frame driver. The lane component holds one and forwards its size, painting
// and frames; every repaint goes through `sink`, time comes from `clock`. Nothing
// here paints or reads the backend.
//
// Message thread only; nothing here locks. Operations allocate only where a list
// grows (the cache rows, the marker lists, the hit copies).
#include "ui/edit/lanes/FrameDriver.h"
#include "ui/edit/lanes/HostClock.h"
#include "ui/edit/lanes/RepaintSink.h"
#include "ui/edit/model/EditBackend.h"
#include "ui/edit/model/EditTypes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv6::ui::edit {

inline constexpr std::int32_t kNoColumn = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kNoCaptureStart = std::numeric_limits<std::int64_t>::max();

namespace logic {

// One drawn marker. Markers that stand for no hit of the lane's list carry index 0;
// `markerFlag` is a hit's removed flag (1: X head), kSuppressedMarker for a
// retrigger-suppressed candidate (stem only) and 0 for a live hit mark.
inline constexpr std::uint8_t kSuppressedMarker = 2;
struct LaneMarker {
    std::int32_t hitIndex = 0;
    double x = 0.0;
    std::uint8_t markerFlag = 0;
    std::uint8_t quiet = 0;  // velocity below 0.32
    std::uint8_t selected = 0;
    float velocity = 0.0f;
    bool operator==(const LaneMarker&) const = default;
};

}  // namespace logic

// The three marker lists (each ascending in x) and the density alpha.
struct MarkerLayout {
    std::vector<logic::LaneMarker> hitMarkers, suppressedMarkers, liveMarkers;
    float alpha = 0.65f;
};

// What a frame compares before and after a scroll.
struct FrameSnapshot {
    bool hasOverlays = false;
    float playheadX = -1e30f;
    std::int32_t frontierColumn = kNoColumn;
    double viewStart = 0.0, viewEnd = 0.0;
    double margin = 0.0;
    double twiceSpp = 0.0;
    std::int64_t extent = 0;
    double frontierSample = 0.0;
    bool wide = false;
};

// Frame intervals counted in periods: 1, 2, and 3 or more.
struct FrameIntervalStats {
    std::uint64_t one = 0, two = 0, more = 0;
    double lastFrameTime = -1e300;
};

namespace logic {

// The lane's key vocabulary.
enum class Key : std::uint8_t {
    nudgeEarlier = 0, nudgeLater, velocityUp, velocityDown, previousHit, nextHit, removeKey, deleteKey, escape,
};

// What a gesture asks of the view; the lane hands it to exactly one hook.
struct LaneAction {
    enum Kind : std::uint8_t {
        none = 0, selectHit, clearSelection, moveHit, addHitAt, nudgeHit, removeSelected, stepSelection, seekTo,
        toggleHit, selectRange, addAtPlayhead,
    };
    std::uint8_t kind = none;
    HitKey key;
    std::int64_t deltaSamples = 0;
    float velocityStep = 0.0f;
    std::uint8_t hasVelocity = 0;
    float velocity = 0.0f;
    std::int64_t sample = 0;
    std::int32_t step = 0;
    std::uint32_t gestureId = 0;
    std::uint8_t auditionAfter = 0;
    std::vector<HitKey> keys;
};

}  // namespace logic

class DetailLaneState {
public:
    // The lane's peak rows: two floats per analysis frame (its level and rms) and the
    // 16-bit fine values, with a ring of the last 16 updates.
    struct PeakCache {
        struct UpdateEntry {
            std::uint64_t counter = 0;
            std::uint64_t first = 0;
        };
        std::vector<float> rowA, rowB;
        std::vector<std::uint16_t> fine;
        std::int32_t blockSize = 256;
        double rate = 44100.0;
        std::uint64_t updateCounter = 0;
        std::array<UpdateEntry, 16> ring{};
        std::uint64_t lastRebuild = 0;
        bool changed = false;
        std::uint64_t incrementalUpdates = 0, recordsConsidered = 0, unchangedUpdates = 0;

        // Takes the records from `first` on (or rebuilds when the block size, the rate
        // or the lengths do not allow that); an update that changes nothing counts as
        // unchanged and leaves the counter alone. Fine values per record are the
        // given counts' ratio (the backend keeps one per record).
        void update(const AnalysisFrame* records, std::size_t count, const std::uint16_t* fineValues,
                    std::size_t fineCount, std::size_t first, double rate, std::int32_t blockSize);
        // Both rows from all records; the fine row is the caller's to replace.
        void rebuild(const AnalysisFrame* records, std::size_t count, std::int32_t blockSize, double rate);
        // Fine values per record: the fine row's length over the rows' (0 when empty).
        std::size_t finePerRecord() const;
        // Whether records [from, to) are zero in both rows and in their fine values.
        bool silent(std::size_t from, std::size_t to) const;
        // Samples the rows cover.
        std::int64_t extent() const { return static_cast<std::int64_t>(rowA.size()) * blockSize; }
    };

    // Taken before an update: the counter, the sample painted through, the edge
    // pixel (kNoColumn when none) and the drawing's cache key.
    struct PeakSnapshot {
        std::uint64_t updateCounter = 0;
        std::int64_t paintedThrough = 0;
        std::int32_t edgePixel = kNoColumn;
        std::uint64_t cacheKey = 0;
    };

    struct DrawOrderEntry {
        std::int64_t start = 0;
        float velocity = 0.0f;
        bool removed = false;
        std::int32_t index = 0;
    };
    struct HitIndexEntry {
        std::int64_t time = 0;
        float value = 0.0f;
        std::int32_t position = 0;
    };
    // The marker lists and what building them uses.
    struct MarkerLists {
        std::vector<logic::LaneMarker> hitMarkers, suppressedMarkers, liveMarkers;
        std::vector<std::int32_t> positions;  // scratch: hit-list positions in column order
        struct Bucket {
            std::array<std::int32_t, 2> entries{};
            std::int32_t count = 0;
        };
        std::vector<Bucket> buckets;  // scratch: one per pixel column
        std::uint64_t builds = 0;
    };

    // The playhead prediction between sparse reports.
    struct Prediction {
        bool has = false;
        double predicted = 0.0;
        double time = 0.0;        // ms of the host clock
        double reportTime = 0.0;  // ms at which the last report was true
        std::int64_t reportSample = -1;
    };
    struct PlayheadCounters {
        std::uint64_t reports = 0, delayedReports = 0;
        double maxLatencyMs = 0.0;
        bool snapped = false;
    };
    struct FrameStats {
        std::uint64_t frames = 0, changedFrames = 0, lateFrames = 0;
        double totalLateness = 0.0, maxLateness = 0.0;
        std::uint64_t callbacks = 0;
        double totalCallbackMs = 0.0, maxCallbackMs = 0.0;
        std::uint64_t repaintStreaks = 0, pastExtentFrames = 0;
        FrameIntervalStats intervals;
    };
    // The frame driver: the attachment while it runs, pacing and the vertical-blank
    // clock estimate.
    struct FrameDriver {
        std::unique_ptr<FrameSource> attachment;
        bool wanted = true;
        bool follow = false;
        double fpsCap = 0.0;
        double nextFrameDue = -1e300;
        bool clockSynced = false;
        double clockOffset = 0.0;
        double lastVBlank = 0.0;
        double lateness = 0.0;
        double frameTime = -1e300;
        double framePeriodMs = 16.666666666666668;
        // How long a repaint takes to reach the screen, and its spread; the paint moves
        // both (at most 0.05 ms a paint) and the driver schedules frames by them.
        double latencyEstimateMs = 1.0, latencyJitterMs = 0.0;
        double repaintRequestedAt = -1.0;  // ms of the clock, -1 none
        std::uint64_t paintCount = 0, latencyCount = 0;
        double paintMsTotal = 0.0, paintMsMax = 0.0, latencyMsTotal = 0.0, latencyMsMax = 0.0;
        double lastFrameStart = -1e300;
        double lastRepaintFrame = -1.0;
        FrameStats stats;
    };
    // --- view geometry
    int widthPx = 0;      // component width, px
    int layoutWidth = 1;  // px of the sample-to-pixel mapping, at least 1
    double visibleSamples = 1.0;
    double viewStart = 0.0;
    std::int64_t viewStartSample = 0;  // llround(viewStart)
    std::int64_t totalSamples = 1;     // at least 1
    bool windowValid = false;
    double paintSamplesPerPixel = 1.0;
    double paintViewStart = 0.0;
    std::array<float, 2> verticalScale{1.0f, 1.0f};
    std::int32_t sampleRate = 44100;
    bool openEnded = false;  // the timeline may still grow (the view auto-extends)
    bool hoverHit = false;

    // --- raw-sample cache
    std::vector<float> rawSamples;
    std::int64_t rawFirst = 0;
    bool rawValid = false;
    bool rawStaleA = false, rawStaleB = false;
    std::uint64_t waveGeneration = 0, painterWaveGeneration = 0;
    bool wideLayout = false;

    // --- live data
    std::int64_t liveEdge = -1;
    bool liveEdgeEnabled = false;
    std::int64_t earliestLive = 0;
    std::uint64_t drawKey = 0;
    PeakCache peaks;

    // --- hits
    std::vector<LaneHit> hits;
    std::uint64_t hitsRevision = 0;
    std::vector<DrawOrderEntry> drawOrder;
    std::vector<HitIndexEntry> hitOrder;  // ascending by time
    std::vector<OverlayHit> suppressedHits, overlays;  // retrigger-suppressed hits, live hit marks
    bool markerLayoutValid = false;
    std::vector<HitKey> secondarySelection;
    MarkerLists markerLists;

    // --- interaction (the component runs the timers at these intervals; 0 stopped)
    bool hitsInteractive = true;
    std::array<int, 2> keyRepeatIntervalMs{};
    int keyRepeatCount = 0;
    int highlightIntervalMs = 0;
    // The retrigger flash: shown, its alpha, held while the slider is dragged, fading,
    // and the hits whose windows it shades.
    bool showRetrigger = false;
    float retriggerAlpha = 0.0f;
    bool retriggerHeld = false, retriggerFading = false;
    std::vector<HitKey> retriggerTimes;
    // The hit under the pointer's press (the selected hit while pressed; -1 none), its
    // anchor, and whether the drag preview stands in for it.
    std::int32_t pressedHit = -1;
    std::int32_t selectionAnchor = 0;
    bool previewActive = false;
    std::optional<HitKey> selection;  // copy of the model's
    bool auditionOnClick = false;

    // --- modes
    std::uint8_t viewMode = 0, paintViewMode = 0;
    std::int32_t lane = -1;

    // --- playhead
    std::int64_t lastReported = -1;
    std::int64_t displayed = -1;
    bool smoothing = false;
    Prediction prediction;
    double playbackRate = 44100.0;
    FrameDriver driver;
    PlayheadCounters playheadCounters;
    bool newPlaySession = true;
    std::uint64_t playSessionKey = 0;
    std::int64_t captureStart = kNoCaptureStart;
    bool audible = false;

    // --- the keys the lane's trigger marks were built for (the marks and their
    // outlines are the lane component's)
    double rowsRate = 0.0;
    const void* rowsMainLayer = nullptr;
    const void* rowsKitHandle = nullptr;
    std::int32_t rowsLane = -1;
    std::uint64_t rowsGeneration = 0;
    double rowsFetchMs = 0.0;

    // --- hooks (each may be empty)
    std::function<void(const juce::String&)> viewReportHook;
    std::function<void(const std::string&)> logHook;
    std::function<void()> onFramePoll;
    std::function<void()> onFrameViewSync;

    // --- wiring: where repaints go, the clock, the component
    RepaintSink* sink = nullptr;
    HostClock clock = monotonicMs;
    LaneHost* host = nullptr;

    // --- peaks and view position
    // Repaints what an update since `snapshot` can have changed: nothing over a silent
    // tail, a strip around the new records and the live edge, or the whole lane.
    void repaintPeakChange(const PeakSnapshot& snapshot);
    // Moves the view start (clamped to the timeline) and reports it (event 0x0804).
    void setViewPosition(std::int64_t position);
    // Applies a window: the span raised to 16 samples (or the length) and limited to
    // the length, the start clamped; reports it (event 0x0803).
    void setViewWindow(double span, double start);
    // Sets the length (1 below 2) and the rate (44100 when not above 0) and clamps the
    // span and start to them; repaints when start, span or rate changed.
    void clampWindow(std::int64_t length, std::int32_t newRate);
    // Samples per pixel of the layout (1 when the span or width is unusable).
    double samplesPerPixel() const;

    // --- playhead
    // One position report: corrects the prediction and repaints the moved markers.
    void setPlayhead(std::int64_t sample, bool jump, double latencyMs);
    std::optional<std::int32_t> playheadColumn(std::int64_t sample) const;
    std::optional<std::int32_t> frontierColumn(std::int64_t sample) const;
    // Samples the lane's own peak rows cover.
    std::int64_t extent() const { return peaks.extent(); }
    // The capture frontier after new peaks covering `extent` samples (negative: 0): a
    // new play session starts at the extent and takes the next session key; otherwise
    // the frontier only moves back.
    void advanceCaptureStart(std::int64_t extent)
    {
        extent = std::max<std::int64_t>(extent, 0);
        if (newPlaySession) {
            newPlaySession = false;
            ++playSessionKey;
        } else {
            extent = std::min(extent, captureStart);
        }
        captureStart = extent;
    }

    // --- hits and overlays
    // Replaces the hit list (keeping the selected hit when it only changed in level,
    // added, choice or override), rebuilds the draw order and the sorted index.
    void setHits(const std::vector<LaneHit>& list);
    // Replaces the overlay list; repaints only the columns whose markers changed.
    void setOverlayHits(std::span<const OverlayHit> records);
    // Rebuilds the three marker lists.
    void buildMarkers();
    // The marker lists (built when stale) and their density alpha.
    MarkerLayout markerLayout();
    // Clears the hit selection (index, anchor, drag).
    void clearHitSelection();

    // --- keyboard edits (the focused hit is the last one clicked, dragged or nudged)
    HitKey focusKey;
    bool hasFocusKey = false;
    std::uint64_t lastNudgeKey = ~0ull;
    std::int64_t lastNudgeMs = -1;
    std::uint32_t nudgeGestureId = 0;
    std::int64_t probeCount = 0, searchSteps = 0;  // hit-testing diagnostics
    // The action of a key at nowMs (coarse: Shift, fine: Option). Allocates nothing.
    logic::LaneAction onKey(logic::Key key, bool coarse, bool fine, unsigned nowMs);
    // The nudge gesture id of the focused hit: a new one after 501 ms or another hit.
    std::uint32_t nudgeGestureFor(unsigned nowMs);

    // --- frame driver
    void updateFrameDriver();
    void onFrame(double vblankSeconds);
    bool followPlayhead(std::int64_t sample);
    FrameSnapshot frameSnapshot();
    bool canSkipScrollRepaint(const FrameSnapshot& before, const FrameSnapshot& after) const;
    bool repaintMarkerStrip(std::optional<std::int32_t> oldPlayhead, std::optional<std::int32_t> newPlayhead,
                            std::optional<std::int32_t> oldFrontier, std::optional<std::int32_t> newFrontier);

private:
    void repaintAll();
    void repaintColumns(double left, double right);
    bool strip(std::optional<std::int32_t> oldP, std::optional<std::int32_t> newP, std::optional<std::int32_t> oldF,
               std::optional<std::int32_t> newF, bool frontierMoved);
    double columnOf(double sample) const { return (sample - viewStart) / samplesPerPixel(); }
    void ensureMarkers();
};

namespace logic {
using LaneState = DetailLaneState;
}

// k = round-half-away(log2(max(5 x spp, 1))) clamped to 0..62: the zoom step of a scale.
int zoomStep(double spp) noexcept;

}  // namespace kv6::ui::edit
