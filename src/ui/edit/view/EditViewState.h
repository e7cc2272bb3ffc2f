#pragma once
// The edit view's part in keeping the detail lane and the lane overview in step with
// the model and its backend: the view window of a refresh (with the timeline and the
// published view geometry), the live-capture poll, the raw-sample window, the focus
// window and peak rows of the overview, and the wave status text. The edit view
// holds one beside the two lane states it points at.
//
// Message thread only; nothing locks. The backend's spans are copied at once.
#include "ui/edit/lanes/DetailLaneState.h"
#include "ui/edit/lanes/LaneOverviewState.h"
#include "ui/edit/model/EditViewModel.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace kv6::ui::edit {

class EditViewState {
public:
    EditViewState(EditViewModel& m, DetailLaneState& d, LaneOverviewState& o) : model(m), lane(d), overview(o) {}

    // What the lane's peak rows were built from (nothing any backend reports at first).
    struct LaneDataCache {
        const AnalysisFrame* records = nullptr;
        std::int64_t count = -1;
        std::int64_t serial = -1;
        bool serialIsFrames = false;  // `serial` is the frames' own revision
        std::int32_t viewMode = -1;
        double rate = -1.0;
        std::int32_t lane = -1;
    };

    EditViewModel& model;
    DetailLaneState& lane;
    LaneOverviewState& overview;

    // --- window
    bool userZoomed = false;    // set by the zoom intents
    bool widthScaling = false;  // windows in seconds scale with the lane's width (856 px = 1)
    // --- live capture poll
    std::uint32_t lastCaptureEpoch = 0;
    std::int64_t lastTrimmed = 0;
    bool captureRestart = false;
    std::uint64_t liveEpochSeen = 0;
    // --- the playhead follower's state
    bool follow = false;
    bool followerModeA = false, followerModeB = false;
    std::int64_t followTarget = -1;
    std::int64_t followerLastPlayhead = -1;
    LaneDataCache laneData;
    // --- wave status
    juce::String processingText;
    juce::String statusText;
    std::function<int()> laneStateHook;
    std::function<bool()> captureReadyHook;
    std::function<std::uint32_t()> analysisStateHook;
    // The status pill: sets its text and repaints it. Empty while there is no pill.
    std::function<void(const juce::String&)> statusPill;
    // Places the pills after every status update (empty: nothing).
    std::function<void()> layoutPills;

    // Step 9 of the refresh: the timeline, the lane's window (the default 8 seconds or
    // the stored view length), the poll, and the model's view geometry.
    void refreshViewWindow();
    // Publishes the lane's samples per pixel and start as the model's view geometry
    // when they changed, and tells the view listeners (with 0).
    void rememberView();
    // View mode 2: follows the live capture when it drops samples from its front, or
    // marks a restart for the next refresh.
    void pollAnalysisProgress();
    // Reads the lane's raw samples three views long when the view is zoomed in below
    // 16 samples per pixel and the cached window no longer covers it.
    void ensureWaveCache(std::uint8_t laneIndex);
    // The overview's focus window from the lane's view, then the wave status.
    void updateFocusWindow();
    // The overview's six peak rows, repainting only the ranges that changed.
    void syncOverviewPeaks();
    // The status pill's text for the lane's visible window.
    void updateWaveStatus();

private:
    std::int64_t sourceLength() const;
};

}  // namespace kv6::ui::edit
