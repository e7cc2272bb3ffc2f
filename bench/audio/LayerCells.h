#pragma once
// The value cells of every lane's 30 layer parameters ("layer1.level" to
// "layer6.vcurve"), for benchmarks that move them all at once.
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/params/ParamSlots.h"
#include "support/ProcessorAccess.h"

#include <atomic>
#include <string>
#include <vector>

namespace kv6::bench {

inline std::vector<std::atomic<float>*> layerCells(Kolvaren6AudioProcessor& p)
{
    std::vector<std::atomic<float>*> cells;
    auto& tree = kv6::test::ProcessorAccess::params(p).parameters;
    for (int lane = 0; lane < 6; ++lane)
        for (int n = 1; n <= 6; ++n)
            for (const char* field : {"level", "mute", "solo", "trim", "vcurve"})
                if (auto* c = tree.getRawParameterValue(params::laneParamId(lane, "layer" + std::to_string(n) + "." + field)))
                    cells.push_back(c);
    return cells;
}

// Moves every cell between 0 and 1, a new value on each call.
inline void moveCells(const std::vector<std::atomic<float>*>& cells, float& step)
{
    step = step == 0.0f ? 1.0f : 0.0f;
    for (std::atomic<float>* c : cells)
        c->store(step);
}

}  // namespace kv6::bench
