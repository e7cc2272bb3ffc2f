#pragma once
// One planned segment of the document as the analysis sees it: its key
// (which source, which part of it, where it plays, at what rates), the key's
// hash for the segment cache, and whether the document still yields a
// segment with that key. The map finishing jobs' spans are these segments.
#include "ara/AraDocument6.h"
#include "processor/ara/AraTimeline.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ara {

struct SegmentKey {
    std::string name;  // the source's identity string (its persistent id)
    std::int64_t srcStart = 0;
    std::int64_t srcEnd = 0;
    std::int64_t pieceStart = 0;
    std::uint8_t lane = 0;
    std::uint64_t sourceStamp = 0;  // the controller's reader stamp of the source, 0 when none
    std::int64_t sampleCount = 0;
    std::int64_t pieceEnd = 0;
    const AraAudioSource6* source = nullptr;
    double sourceRate = 0.0;
    double hostRate = 0.0;

    // Every member; the rates by value, so a NaN never matches.
    bool operator==(const SegmentKey&) const = default;
};

// 64-bit FNV-1a (start 0x14650fb0739d0383) over the name, srcStart, srcEnd,
// pieceStart, sourceStamp, sampleCount, pieceEnd, the source pointer and the
// two rates; not the lane. Valid within one process run. Any thread; pure.
std::uint64_t segmentKeyHash(const SegmentKey& key) noexcept;

// The segment cache: per (lane, start) ascending, the hit windows (2304
// samples a frame, frames strictly increasing) an analysis left of a segment.
struct SegmentWindows {
    std::uint64_t keyHash = 0;
    std::uint8_t lane = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::int64_t> frames;
    std::vector<float> samples;
};
struct SegmentCache {
    std::vector<SegmentWindows> records;
    std::int64_t generation = 0;
    std::int64_t budget = 268435456;  // bytes; a window costs 9216
};

// Stores the windows (moved out of frames and samples) under the key's hash:
// nothing for no frames, a lane above 5, an empty piece or a sample count
// that is not 2304 a frame; else the lane's overlapping records go, and the
// frames inside the piece, increasing, up to the budget left are kept (a
// record only with at least one). The caller checks the segment is current.
// Message thread; allocates.
void storeSegmentWindows(SegmentCache& cache, const SegmentKey& key, std::vector<std::int64_t>& frames,
                         std::vector<float>& samples);

// The key of a planned segment: the source's fields when there is a source
// and a controller, the segment's always, and the host rate. Message thread.
void describeSegment(SegmentKey& out, const AraDocumentController6* controller, double hostRate,
                     const AraPlanSegment& segment, const AraAudioSource6* source);

// The document as one instance cuts it: its in-scope sources, a record per
// region, and the plan of the lanes switched on.
struct DocumentCut {
    std::vector<AraRegionRecord> records;
    std::vector<const AraAudioSource6*> sources;
    AraTimelinePlan plan;
};
// Message thread; allocates.
DocumentCut cutDocument(const AraDocumentController6* controller, const AraScope& scope, double hostRate,
                        const std::array<std::uint8_t, 6>& laneOn);

// What segmentStillCurrent asks of the instance.
struct SegmentCheck {
    bool bound = false;
    const AraDocumentController6* controller = nullptr;
    bool prepared = false;
    float inputMode = 2.0f;  // 2.0 when the instance has no value
    double hostRate = 0.0;
    AraScope scope;
    std::array<std::uint8_t, 6> laneOn{};
};

// Whether the bound, prepared instance outside Kit mode still plans a
// segment whose key equals key in every member. Message thread; allocates
// (it plans the whole timeline).
bool segmentStillCurrent(const SegmentCheck& check, const SegmentKey& key);

}  // namespace kv6::ara
