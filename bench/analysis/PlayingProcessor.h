#pragma once
// A processor for the apply pass benches: the transport plays, the rings are
// the bench's, and nothing else of the audio side answers.
#include "analysis/map/session/AnalysisRings.h"
#include "analysis/map/session/ApplyPass.h"

namespace kv6::map {

class PlayingProcessor final : public ApplyPassHost {
public:
    explicit PlayingProcessor(AnalysisRings& rings) : rings_(rings) {}
    std::uint8_t transportPlaying() const noexcept override { return 1; }
    GlueRenderState glueRenderState() noexcept override
    {
        GlueRenderState view;
        view.rings = &rings_;
        view.transportPlaying = 1;
        return view;
    }
    float measuredPitch() const noexcept override { return 0.0f; }
    void setAcceptedPitch(float) noexcept override {}
    bool shortDetectionWindow() const noexcept override { return false; }
    std::int64_t detectorWindowLength() const noexcept override { return 3528; }
    bool servicePendingRebuild(PendingLookAhead&) override { return false; }
    LaneDetectionState laneDetectionState(int) const noexcept override { return {}; }
    MapRunHost* mapRunHost() noexcept override { return nullptr; }
    void publishSuppressedFrames() override {}
    void reclaimRetired() override {}

private:
    AnalysisRings& rings_;
};

}  // namespace kv6::map
