#pragma once
// The two lane components of the edit page: the detail lane (the zoomable waveform
// lane of the selected drum) and the lane overview (the strip of all six lanes). Each
// holds its state record and is the record's repaint sink; the lane also runs the
// record's frame driver. Their drawing and input come with the lanes' painting.
// Message thread only.
#include "ui/edit/DetailLaneState.h"
#include "ui/edit/LaneOverviewState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::edit {

class DetailLane : public juce::Component, public juce::Timer, public juce::AsyncUpdater, private RepaintSink {
public:
    // Named "Detail lane"; its record repaints the lane and runs frames on it.
    DetailLane();
    ~DetailLane() override;

    DetailLaneState state;

    // The record's own sink (this lane): tests put a recorder in its place.
    RepaintSink& ownSink() { return *this; }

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
