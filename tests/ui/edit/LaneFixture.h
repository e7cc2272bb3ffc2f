#pragma once
// A detail lane and a lane overview whose repaints are recorded and whose clock the
// test drives, and a component side that counts frame attachments.
#include "ui/edit/lanes/DetailLaneState.h"
#include "ui/edit/lanes/LaneOverviewState.h"

#include <memory>
#include <vector>

namespace kv6::test {

namespace edit = ui::edit;

// Counts attachments; the frame callback is kept so a test can call it.
class FakeLaneHost final : public edit::LaneHost {
public:
    struct Source final : edit::FrameSource {
        FakeLaneHost* host;
        explicit Source(FakeLaneHost* h) : host(h) { ++host->live; }
        ~Source() override { --host->live; }
    };
    bool showing = true;
    int live = 0, attached = 0, asyncUpdates = 0;
    std::function<void(double)> frame;

    bool isShowing() override { return showing; }
    std::unique_ptr<edit::FrameSource> attachFrames(std::function<void(double)> onFrame) override
    {
        ++attached;
        frame = std::move(onFrame);
        return std::make_unique<Source>(this);
    }
    void triggerAsyncUpdate() override { ++asyncUpdates; }
};

struct LaneRig {
    edit::RecordingRepaintSink sink, overviewSink;
    double now = 1000.0;
    int clockReads = 0;
    FakeLaneHost host;
    edit::DetailLaneState lane;
    edit::LaneOverviewState overview;

    // A lane `width` px wide showing [start, start + span) of a timeline of `length`.
    explicit LaneRig(int width = 1000, double span = 1000.0, double start = 0.0, std::int64_t length = 1'000'000)
    {
        lane.sink = &sink;
        lane.clock = [this] {
            ++clockReads;
            return now;
        };
        lane.host = &host;
        lane.widthPx = lane.layoutWidth = width;
        lane.totalSamples = length;
        lane.visibleSamples = span;
        lane.viewStart = start;
        lane.viewStartSample = static_cast<std::int64_t>(start);
        lane.windowValid = true;
        overview.sink = &overviewSink;
        overview.width = width;
        overview.height = 120;
    }
    void clear()
    {
        sink.areas.clear();
        overviewSink.areas.clear();
    }
};

inline edit::AnalysisFrame frameOf(float level, float rms = 0.0f)
{
    edit::AnalysisFrame f;
    f.level = level;
    f.rms = rms;
    return f;
}

inline edit::RepaintArea whole() { return {true, 0, 0}; }
inline edit::RepaintArea columns(int l, int r) { return {false, l, r}; }

}  // namespace kv6::test
