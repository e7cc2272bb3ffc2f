#pragma once
// Committed-map hits due in a segment, turned into lane hits.
#include "audio/pass/LaneRoutines.h"

#include <array>
#include <cstdint>

namespace kv6::map {

// A hit of the committed map as the map session publishes it.
struct CommittedHit {
    std::int64_t position = 0;
    std::int32_t lead = 0;  // delivered this many samples before its position
    std::int32_t sample = 0;
    float levelClamped = 0.0f;
    std::uint8_t lane = 0;
    float level = 0.0f;
    float subSampleOffset = 0.0f;
    std::uint8_t noMapFrame = 0;
    std::int32_t editValue = 0;
    float articulationLevel = -1.0f;
    std::uint16_t selectedLayer = 0;
    std::uint8_t levelMeasured = 0;
    float rawLevel = 0.0f;
    std::int64_t frame = -1;
    std::int32_t selection = 0;
    std::int32_t lateBy = 0;
    std::uint8_t relink = 0;
    std::uint8_t choicePosition = 255;
    std::int32_t requestId = 0;
    std::int64_t onset = -1;  // the frame of the hit's detected attack; -1 none
};

// A mark of the map: a position, the position it pairs with, and its tag
// (1 covers, any other refuses).
struct MapMark {
    std::int64_t position = 0;
    std::int64_t second = 0;
    std::int32_t tag = 0;
};

struct MapSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
};

// A row of a lane's selection list.
struct SelectionRow {
    std::int64_t frame = 0;
    std::int32_t selection = 0;
};

// One lane of the committed map. Every list is a view (pointer and count)
// into storage the message thread filled and keeps alive while the map is
// bound; a null list holds nothing.
struct CommittedMapLane {
    const void* kit = nullptr;  // the kit the lane was committed with; null names none
    std::array<std::int64_t, 2> fingerprints{};
    const CommittedHit* hits = nullptr;  // sorted by frame
    std::int32_t hitCount = 0;
    const CommittedHit* edited = nullptr;  // sorted by position - lead
    std::int32_t editedCount = 0;
    const SelectionRow* selection = nullptr;  // sorted by frame
    std::int32_t selectionCount = 0;
    const MapSpan* spans = nullptr;  // covered spans, sorted by start
    std::int32_t spanCount = 0;
    const std::int64_t* removed = nullptr;  // removed frames, sorted
    std::int32_t removedCount = 0;
    const std::int64_t* relinked = nullptr;  // relinked frames, sorted
    std::int32_t relinkedCount = 0;
    const MapMark* marks = nullptr;  // sorted by position
    std::int32_t markCount = 0;
    // The listed hit positions in map positions with their keys, which the
    // cover test and the due-hit confirmation look up.
    const std::int64_t* listed = nullptr;  // sorted
    const std::uint32_t* listedKeys = nullptr;  // parallel to `listed`, may be null
    std::int32_t listedCount = 0;
    std::uint8_t polarity = 0;
};

// The committed map as the six-lane pass reads it. The message thread fills it
// and keeps it (and everything it points to) unchanged while it is bound.
struct CommittedMap {
    // Timeline to map positions: x ratioNum / ratioDen; a map frame plays at
    // frame x ratioDen / ratioNum.
    std::int64_t ratioNum = 1;
    std::int64_t ratioDen = 1;
    std::array<CommittedMapLane, kv6::render::kPassLanes> lanes{};
    std::int64_t offset = 0;  // relink tolerance
    std::int64_t relinkWindow = 0;
    std::uint8_t relink = 0;

    // How the cover test matches live hits against marks and listed hits.
    std::uint8_t marksAvailable = 0;
    std::int64_t tolerance = 0;
    std::int64_t referenceTolerance = 0;
    std::int32_t rateFactor = 1;
    std::int64_t offsetBefore = 0;
    std::int64_t offsetAfter = 0;
    std::uint8_t markRule = 0;          // 0 marks near the position; 1 within the two offsets
    std::uint8_t preferReferences = 0;  // spans test the reference when one is given
};

// Whether a lane whose map lane index is `mapLane` and whose kit is `laneKit`
// plays from the map: a map is bound, the index names a lane and the map's kit
// for it is the lane's. Any thread, wait-free.
bool laneBound(const CommittedMap* map, std::int64_t mapLane, const void* laneKit) noexcept;

// Where map frame f plays on the lane's timeline. Any thread, wait-free.
std::int64_t scaledFrame(const CommittedMap& map, std::int64_t frame) noexcept;

// Whether the map's two settings fingerprints for the lane are the lane's.
// Any thread, wait-free.
bool fingerprintsMatch(const CommittedMap& map, std::uint32_t lane,
                       const std::array<std::int64_t, 2>& laneFingerprints) noexcept;

// The selection row of `frame` in the lane's list, or null. Any thread, wait-free.
const SelectionRow* findSelection(const CommittedMapLane& lane, std::int64_t frame) noexcept;

}  // namespace kv6::map

namespace kv6::render {

struct MapEventRef {
    std::int32_t offset = 0;
    const map::CommittedHit* hit = nullptr;
};

// A hit entry at offset in the segment, with its engine, sound and host
// positions and its source: what map and MIDI triggers share. Audio thread.
detect::HitEntry segmentHitEntry(std::int32_t offset, std::int64_t segmentStart, std::int64_t timeline,
                                 detect::HitSource source) noexcept;

// The trigger record of a map event at `offset` of the segment.
// Any thread, wait-free.
detect::HitEntry mapTrigger(const map::CommittedHit& h, std::int32_t offset, std::int64_t segmentStart,
                            std::int64_t timeline, std::uint8_t mapRelink) noexcept;

struct MapEventCounters {
    std::int64_t taken = 0;
    std::int64_t kitMismatches = 0;
    std::int64_t admitted = 0;
    std::int64_t refused = 0;
    std::int64_t fingerprintSkips = 0;
    std::array<std::int64_t, kPassLanes> laneTaken{};
    std::array<std::int64_t, kPassLanes> laneMismatches{};
    std::array<std::int64_t, kPassLanes> laneAdmitted{};
    std::array<std::int64_t, kPassLanes> laneRefused{};
    std::array<std::int64_t, kPassLanes> alreadyPlayed{};
    std::array<std::int64_t, kPassLanes> markersAdded{};
    std::array<std::int64_t, kPassLanes> markerOverflows{};
};

struct ArticulationRequestTable;
struct KickPitchTracker;
struct SynthPretrigger;

// What map playback reads besides the lanes. Null pointers switch a part off.
struct MapPlayInput {
    const map::CommittedMap* map = nullptr;
    // The lanes' own two settings fingerprints.
    const std::array<std::array<std::int64_t, 2>, kPassLanes>* fingerprints = nullptr;
    LaneHandover* const* slots = nullptr;  // per lane, holds the recent-event ring
    ArticulationRequestTable* requests = nullptr;  // null: no articulation requests
    const std::array<std::uint8_t, kPassLanes>* automatic = nullptr;  // automatic articulation per lane
    KickPitchTracker* kickTracker = nullptr;  // kit mode with kick pitch tracking only
    std::int64_t segmentStart = 0;
    std::int64_t timeline = -1;
    bool attackDecimated = true;
};

// Whether the lane's recent-event ring shows that the live stage already
// replayed the map hit in this place, under the kit of the hand-over's inline
// engine (`laneKit` when it has none). Audio thread, wait-free.
bool alreadyReplayed(const LaneHandover& handover, const void* laneKit, const map::CommittedHit& h,
                     std::int64_t position) noexcept;

// The due-hit confirmation's view of the map's listed hits (empty without a
// map). Any thread, wait-free.
MapHitView mapHitView(const map::CommittedMap* map) noexcept;

// Plays the segment's map events into the lanes' hit lists: fingerprint, kit
// and already-played tests, attack starts, articulation requests, then
// admission at the play position. Audio thread, wait-free.
void playMapEvents(std::array<LanePassState, kPassLanes>& lanes, const MapPlayInput& in, const MapEventRef* events,
                   std::int32_t count, MapEventCounters& counters) noexcept;

// A record of the block render's transport event list.
struct TransportEvent {
    std::int32_t value = 0;
    std::int64_t offset = 0;
    std::uint8_t type = 0;
    std::int64_t key = 0;
    const map::CommittedHit* hit = nullptr;
};

// The (type, key) pairs a lane has turned into markers, oldest overwritten.
struct TransportSeen {
    static constexpr int kCapacity = 64;
    struct Pair {
        std::uint8_t type = 0;
        std::int64_t key = 0;
    };
    std::array<Pair, kCapacity> pairs{};
    std::int32_t count = 0;
    std::int32_t next = 0;

    // Audio thread, wait-free.
    bool contains(std::uint8_t type, std::int64_t key) const noexcept;
    // Remembers a pair, replacing the oldest when full. Audio thread, wait-free.
    void add(std::uint8_t type, std::int64_t key) noexcept;
};

// A lane's synth pre-trigger list and what the markers step needs of the lane.
struct MarkerLane {
    SynthPretrigger* list = nullptr;  // 64 records
    std::int32_t* count = nullptr;
    TransportSeen* seen = nullptr;
    std::int32_t pretriggerLead = 0;
};

// Turns transport events into synth pre-triggers of their lanes (once per
// type and key). Needs a map and a timeline. Audio thread, wait-free.
void addTransportMarkers(std::array<MarkerLane, kPassLanes>& lanes,
                         const std::array<LanePassState, kPassLanes>& laneStates, const MapPlayInput& in,
                         const TransportEvent* events, std::int32_t count, MapEventCounters& counters) noexcept;

}  // namespace kv6::render
