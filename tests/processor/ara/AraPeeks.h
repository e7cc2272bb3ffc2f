#pragma once
// What the ARA tests read of a real processor: whether its planner has a
// result with no pass queued, and the kick lane's hit frames.
#include "analysis/map/session/MapSession.h"
#include "processor/ProcessorFixture.h"
#include "processor/ara/AraDocumentPass.h"
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraPlanner.h"

#include <cstdint>
#include <vector>

namespace kv6::test {

inline bool araAnalysed(Kolvaren6AudioProcessor& x)
{
    auto& room = ProcessorAccess::araSide(x);
    return room.planner->araAnalysedKey != 0 && room.documentPass->araQueuedPasses == 0;
}

inline std::vector<std::int64_t> kickFrames(Kolvaren6AudioProcessor& x)
{
    std::vector<std::int64_t> out;
    for (const auto& h : ProcessorAccess::services(x).trackMap.mapStates[0].lanes[0].hits)
        out.push_back(h.frame);
    return out;
}

}  // namespace kv6::test
