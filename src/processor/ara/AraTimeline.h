#pragma once
// The document as this instance sees it: its in-scope playback regions as
// flat records in processor samples, the timeline cut into pieces owned by
// the top-most region, and the per-lane analysis segments and gaps.
// Pure computations; message thread.
#include "analysis/map/passes/TimelinePlan.h"
#include "ara/AraDocument6.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::ara {

struct AraRegionRecord {
    std::int64_t sourceIndex = 0;
    std::int64_t playStart = 0;
    std::int64_t playEnd = 0;
    std::int64_t sourceStart = 0;  // in source samples
    double rateRatio = 1.0;        // source samples per timeline sample
    bool unstretched = true;
    std::int64_t order = 0;
};

struct TimelinePiece {
    std::int64_t start = 0;
    std::int64_t end = 0;
    const AraRegionRecord* owner = nullptr;  // null: a gap
};

// Appends the active sources in document order and a record (and, when
// given, the region) per in-scope region of their active modifications. A
// region whose times, rate or positions are not usable is left out, as is a
// source whose rate is not. Message thread; allocates.
void araCollectSources(const AraDocumentController6* controller, const AraScope& scope, double rate,
                       std::vector<AraRegionRecord>& records, std::vector<const AraAudioSource6*>& sources,
                       std::vector<const AraPlaybackRegion6*>* regions);

// Cuts [0, length) into pieces owned by the covering record of largest order.
std::vector<TimelinePiece> cutTimeline(const AraRegionRecord* records, std::size_t count, std::int64_t length);

// The per-lane segments of the unstretched owned pieces and the gaps.
AraTimelinePlan planTimeline(const AraRegionRecord* records, std::size_t count, const std::array<std::uint8_t, 6>& laneOn);

}  // namespace kv6::ara
