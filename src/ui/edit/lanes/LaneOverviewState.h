#pragma once
// The state of the lane overview (the strip that shows all six lanes) and its two
// partial repaints: the playhead marker and a span of samples. The overview
// component holds one, mirrors its size into `width` and `height`, and draws the rows
// from it; every repaint goes through `sink`. Message thread only; nothing locks.
#include "ui/edit/lanes/RepaintSink.h"
#include "ui/edit/model/EditTypes.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kv6::ui::edit {

class LaneOverviewState {
public:
    struct Row {
        std::string name;
        std::int32_t lane = 0;
        bool current = false;
    };
    // The drawn image of one lane, the key it was drawn under and the first sample
    // that must be drawn again.
    struct RenderCache {
        juce::Image image;
        std::uint64_t key = 0;
        std::int64_t dirtyFrom = std::numeric_limits<std::int64_t>::max();
    };
    struct Lane {
        std::vector<float> rowA, rowB;  // the level and rms of each analysis frame
        std::int32_t samplesPerRecord = 256;
        std::array<float, 2> drawing{0.0f, 0.0f};
        RenderCache cache;
        std::uint64_t revision = 0;
        std::int64_t capturedExtent = 0;
        // The backend's revision of the frames the rows were copied from (-1: none kept),
        // with the view mode and backend they came from.
        std::int64_t framesRevision = -1;
        std::int32_t framesMode = -1;
        const void* framesOwner = nullptr;
    };
    struct Statistics {
        std::uint64_t unchangedLanes = 0, incrementalUpdates = 0, fullInvalidations = 0;
    };
    struct PlayheadMarker {
        bool active = false;
        std::int64_t sample = 0;
        std::uint64_t key = 0;
        std::array<std::int64_t, kEditLanes> extents{};
    };

    std::array<Row, kEditLanes> rows{};
    std::int32_t currentLane = 0;
    std::array<Lane, kEditLanes> lanes{};
    std::int64_t focusStart = 0, focusEnd = 0;  // empty when end <= start
    std::int64_t timelineLength = 0;
    std::uint64_t revision = 0;
    Statistics statistics;
    std::uint32_t audibleMask = 0x3f;
    std::uint64_t audibleCounter = 0;
    PlayheadMarker playhead;
    std::uint64_t partialRepaints = 0;
    bool compact = false;

    // --- the component's size and where repaints go
    int width = 0, height = 0;
    RepaintSink* sink = nullptr;

    bool focusEmpty() const { return focusEnd <= focusStart; }
    // Every lane to be redrawn from the start, under a new revision.
    void invalidateAll();
    // Shows, moves or hides the playhead marker; a new session key first captures the
    // six lanes' extents.
    void setPlayhead(bool active, std::int64_t sample, std::uint64_t key);
    // Repaints the columns that show samples [a, b], with a margin for the drawing's
    // smoothing; the whole overview when there is no focus window.
    void repaintSampleSpan(std::int64_t a, std::int64_t b);
    void repaintAll();
};

}  // namespace kv6::ui::edit
