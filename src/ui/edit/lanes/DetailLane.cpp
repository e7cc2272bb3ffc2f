/*
 * Connects the lane component to its state record, which asks for repaints and frames through the
 * lane. Size changes are copied into the record, while changes of visibility or parent only
 * request an asynchronous update, which then lets the record update its frame driver. The record
 * holds plain pointers to the lane and its frame host, so both are set at construction and cleared
 * at the end.
 */
#include "ui/edit/lanes/DetailLane.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

DetailLane::DetailLane()
{
    setName("DetailLane");
    setWantsKeyboardFocus(true);
    state.sink = this;
    state.host = &frames;
}

DetailLane::~DetailLane()
{
    // Timers, the pending update and the frame attachment stop before the pointers are cleared, so
    // no callback reaches a half-destroyed lane.
    stopTimer();
    nudgeRepeat.stopTimer();
    addKeyRepeat.stopTimer();
    cancelPendingUpdate();
    state.driver.attachment.reset();
    state.host = nullptr;
    state.sink = nullptr;
}

void DetailLane::resized()
{
    state.widthPx = getWidth();
    state.layoutWidth = std::max(1, getWidth());
    state.markerLayoutValid = false;
    state.paintSamplesPerPixel = state.samplesPerPixel();
    state.paintViewStart = state.viewStart;
}

void DetailLane::handleAsyncUpdate() { state.updateFrameDriver(); }

void DetailLane::visibilityChanged()
{
    if (!isVisible())
        stopRepeats();
    triggerAsyncUpdate();
}

void DetailLane::parentHierarchyChanged() { triggerAsyncUpdate(); }

void DetailLane::repaintAll() { repaint(); }

void DetailLane::repaintColumns(int left, int right) { repaint(left, 0, right - left, getHeight()); }

bool DetailLane::Frames::isShowing() { return componentIsShowing(lane); }

std::unique_ptr<FrameSource> DetailLane::Frames::attachFrames(std::function<void(double)> onFrame)
{
    return attachVBlankFrames(lane, std::move(onFrame));
}

void DetailLane::Frames::triggerAsyncUpdate() { lane.triggerAsyncUpdate(); }

void DetailLane::setCursorSample(std::int64_t position, bool direct, double seconds)
{
    // The clock counts milliseconds: 5020 with seconds = 5.0 means 20 ms late. Zero, non-finite or
    // future times count as no delay.
    const double late = seconds > 0.0 && std::isfinite(seconds) ? state.clock() - seconds * 1000.0 : 0.0;
    state.setPlayhead(position, direct, late > 0.0 ? late : 0.0);
}

}  // namespace kv6::ui::edit
