#pragma once
// What the map session keeps for the hit editor beside its maps: the bank the
// editor's commands are bound to, the next edit id of each bank, the switches that
// say whether edits survive a re-analysis and whether hit features are kept, the
// hit classifier's state bytes, the busy status the editor shows, the kit bank's
// trigger records with the frames it leaves to other sources, a saved trigger log,
// the frames the classifier's retrigger window suppressed, and the timeline
// segments edits are linked to with the links of deleted edits. Message thread
// only; nothing here locks.
#include "analysis/map/records/MapRecords.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kv6::map {

// One played sample of a lane as a trigger log records it.
struct TriggerLogEntry {
    std::int64_t frame = 0;  // when the sample was triggered
    std::int32_t delay = 0;  // samples
    std::int32_t sampleNumber = 0;
    std::int32_t variant = 0;
    float level = 0.0f;
    float startShift = 0.0f;
    float score = -1.0f;  // negative: none
    std::int16_t articulation = 0;  // 1-based
    std::uint8_t usePeak = 0;
    float altLevel = 0.0f;
    std::int64_t key = -1;  // the frame of the map hit it played for; -1 none
    std::int32_t startFrame = 0;
    std::uint8_t sourceKind = 0;  // 1: a stack trigger
    std::int8_t detail = 0;
    std::int8_t zone = -1;
};

// A lane's part of a trigger log: its entries in trigger order, the instrument and
// the two identity values current when they were written, and the sorted frames of
// the hits it logged and of the samples it played.
struct TriggerLogLane {
    std::vector<TriggerLogEntry> entries;
    const void* instrument = nullptr;
    std::array<const void*, 2> identities{};
    std::vector<std::int64_t> loggedHits;
    std::vector<std::int64_t> playedFrames;
};

struct TriggerLog {
    std::array<TriggerLogLane, kLaneCount> lanes;
    std::int64_t latency = 0;
    std::array<std::int64_t, 2> latencyRates{};  // latency x first / second when second > 0
    std::int64_t tolerance = 0;                  // frames
    std::uint8_t defaultSourceKind = 0;

    // The latency at the session's rate. Any thread, wait-free.
    std::int64_t convertedLatency() const noexcept
    {
        return latencyRates[1] > 0 ? latency * latencyRates[0] / latencyRates[1] : latency;
    }
};

// What the kit bank played for one hit.
struct KitTriggerRecord {
    std::int64_t triggerFrame = 0;
    std::int32_t sampleNumber = 0;
    float startShift = 0.0f;
    float gain = 1.0f;  // signed
    std::int64_t hitFrame = 0;
    const void* modelIdentity = nullptr;  // the lane's kit model it was made with
    std::int32_t variant = 0;
    std::uint64_t priority = 0;
    std::uint8_t kind = 0;  // 2: left to other sources
    float level = 0.0f;
    float altLevel = 0.0f;
    std::uint8_t usePeak = 0;
    std::int32_t startFrame = 0;
    std::int64_t playedFrame = -1;
};

// A timeline segment the edits under it link to. A frame f inside lies at source
// position f x scale + offset.
struct LinkSegment {
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
    std::int32_t linkId = 0;  // 0: not linkable
    std::int64_t linkKey = 0;
    double offset = 0.0;
    double scale = 1.0;
};

// The link of a deleted edit, kept so the edit made again (a redo) gets it back.
struct RemovedLink {
    std::int32_t bank = 0;
    std::int64_t refinedFrame = -1;  // kinds 2..5: the matched hit's refined position
    std::uint8_t lane = 0;
    std::uint8_t kind = 0;
    std::int64_t originalFrame = 0;
    std::int64_t frame = 0;
    std::int32_t linkId = 0;
    double linkPos = 0.0;
    std::int64_t linkKey = 0;
    bool linkLost = false;
};
inline constexpr std::size_t kRemovedLinkMemory = 256;

struct MapEditState {
    std::int32_t bankOverride = -1;        // the bound bank, -1 none
    std::array<std::int32_t, 2> nextEventId{1, 1};
    std::uint8_t keepEdits = 1;            // edits that survive a re-analysis are kept
    std::uint8_t hitFeatures = 0;          // hit features are kept (the similar-hit finder)
    std::uint8_t classifierLoaded = 0;
    std::uint8_t classifierReady = 0;
    std::uint8_t classifierEnabled = 0;
    std::uint8_t busyShown = 0;
    std::uint64_t busyShownCount = 0;
    std::array<std::pair<std::int64_t, std::int64_t>, kLaneCount> matchCounts{};  // matched, unmatched
    std::array<std::vector<std::int64_t>, kLaneCount> suppressedFrames;            // sorted
    std::array<std::vector<KitTriggerRecord>, kLaneCount> kitTriggers;
    std::array<std::map<std::int64_t, KitTriggerRecord>, kLaneCount> kitTriggerMap;  // by hit frame
    std::array<std::set<std::int64_t>, kLaneCount> kitModeFrames;  // hit frames the kit bank leaves to others
    std::shared_ptr<const TriggerLog> savedTriggerLog;
    std::uint8_t triggerLogFlag = 0;  // 1: the engine's log is the one to read
    std::vector<LinkSegment> linkSegments;  // sorted by start
    std::deque<RemovedLink> removedLinks;   // oldest first, at most kRemovedLinkMemory
};

// What a link resolves to: a segment of the link's id that maps the link position
// into its span with the frame it lands on, and a segment that maps it exactly onto
// the event's frame.
struct LinkResolution {
    const LinkSegment* byKey = nullptr;
    std::int64_t frame = 0;
    const LinkSegment* byFrame = nullptr;
};

// Resolves links over a segment list; segments with link id 0 or a scale not above 0
// are left out.
class LinkResolver {
public:
    // Message thread; allocates.
    explicit LinkResolver(const std::vector<LinkSegment>& segments);
    // Among the segments of the id whose span holds round((linkPos - offset) / scale):
    // the first whose key equals the non-zero eventKey, with that frame, and the first
    // whose frame equals eventFrame. A non-finite position resolves nothing.
    // Message thread, wait-free.
    LinkResolution resolve(std::int32_t linkId, double linkPos, std::int64_t eventKey,
                           std::int64_t eventFrame) const noexcept;

private:
    std::vector<LinkSegment> segments_;
};

// The segment whose [start, end) holds the frame, or null. Segments sorted by start.
// Message thread, wait-free.
const LinkSegment* findLinkSegment(const std::vector<LinkSegment>& segments, std::int64_t frame) noexcept;

// The refined position of the lane's hit at exactly `frame` in a map: frame -
// (2303 - onset) x decimation from the hit's own onset, else from the lane's onset
// entry for the frame; -1 when neither gives one. Message thread, wait-free.
std::int64_t refinedPositionOf(const MapStateRecord& map, int lane, std::int64_t frame) noexcept;

}  // namespace kv6::map
