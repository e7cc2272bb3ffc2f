// What the kit-load road asks of the preparation besides binding: the lanes'
// articulation sync and their detection settings.
#include "audio/prepare/Preparation.h"

#include "audio/engine/RenderEngine.h"
#include "audio/prepare/PassWiring.h"
#include "audio/processor/ProcessorParameters.h"
#include "runtime/Pending.h"

#include <algorithm>
#include <cmath>

namespace kv6::prepare {

void Preparation::syncLaneArticulation(int lane)
{
    // The lanes' layer and articulation records follow with the parameter sync.
    KV6_PENDING("audio");
    static_cast<void>(lane);
    render::RenderEngine& e = engine.renderEngine;
    if (e.passWiring == nullptr)
        return;
    const float t = params.autoHiHatThreshold;
    PassWiring& w = *e.passWiring;
    w.hatThreshold = std::isnan(t) ? 0.15f : std::min(t, 1.0f);
    w.measure.configure(w.rate, w.hatThreshold, e.hitMeasureSetup.get(), nullptr);
}

map::LaneDetectionSettings Preparation::laneDetectionSettings(int lane)
{
    // The detection settings are the lane's front group as its parameters give it.
    map::LaneDetectionSettings out;
    params.collectLaneSettings(out, lane);
    return out;
}

}  // namespace kv6::prepare
