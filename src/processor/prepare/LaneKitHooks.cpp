// What the kit-load road asks of the preparation besides binding and the
// parameter sync: the lanes' detection settings.
#include "processor/prepare/Preparation.h"

#include "processor/core/ProcessorParameters.h"

namespace kv6::prepare {

map::LaneDetectionSettings Preparation::laneDetectionSettings(int lane)
{
    // The detection settings are the lane's front group as its parameters give it.
    map::LaneDetectionSettings out;
    params.collectLaneSettings(out, lane);
    return out;
}

}  // namespace kv6::prepare
