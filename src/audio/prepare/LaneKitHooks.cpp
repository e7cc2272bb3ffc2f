// What the kit-load road asks of the preparation besides binding: the lanes'
// articulation sync and their detection settings.
#include "audio/prepare/Preparation.h"

#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneSwitches.h"
#include "audio/prepare/PassWiring.h"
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

map::LaneDetectionSettings Preparation::laneDetectionSettings(int lane) const
{
    if (lane < 0 || lane > 5)
        return {};
    const auto l = static_cast<std::size_t>(lane);
    return render::collectDetectionSettings(engine.renderEngine.lanes[l], services.trackMap.laneSettings[l]);
}

}  // namespace kv6::prepare
