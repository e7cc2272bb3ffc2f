#pragma once
// Room analysis/map/records, the floor of the map: the committed map's records and
// the lists the session keeps beside them (span sets, edit events and their binding,
// the lane profile list, the block history, saturating frame arithmetic). Owner: the
// message thread; the block history's ring is filled by the audio thread. Includes
// runtime and platform only, no other room of the map.
//
// The committed map's records: frame spans, hits, edit events and the two map
// states, with the list operations every other piece of the map works through
// (span normalising, clipping and intersecting, splicing a lane's hits, the
// spacing test of the apply pass). Message thread unless a function says
// otherwise; nothing here locks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace kv6::map {

inline constexpr std::int64_t kUnknownLength = std::numeric_limits<std::int64_t>::max();
inline constexpr int kLaneCount = 6;
inline constexpr int kProfileLength = 2304;

// A half-open range of track frames [start, end).
struct FrameSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const FrameSpan&) const = default;
};
using SpanList = std::vector<FrameSpan>;

// One committed hit. The profile window covers 2304 samples at the analysis
// rate ending at `frame`: profile index k is track frame frame - d (2303 - k).
struct MapHit {
    std::int64_t frame = 0;
    float level = 0.0f;  // peak, at most 1
    float peak = 0.0f;   // largest |sample| from the onset to the window's end
    std::int32_t class1 = 0;
    std::int32_t class2 = 0;
    std::uint64_t class3 = 0;
    std::int32_t revision = 0;   // map revision of the commit
    std::int32_t profileId = 0;  // 0: none
    std::uint8_t lane = 0;
    std::uint8_t flags = 0;  // bit 1: profile stale; bit 3, bits 4-7: from the lane scan
    float measure = -1.0f;   // -1: none
    float rms = 0.0f;        // <= 0: not measured
    std::int32_t onsetIndex = -1;  // 0..2303 inside the window, else unknown

    bool operator==(const MapHit&) const = default;
};
static_assert(sizeof(MapHit) == 56, "the 56-byte hit record stage results carry");

inline constexpr std::uint8_t kHitProfileStale = 2;
inline constexpr std::uint8_t kHitRemovedByUser = 4;

// True when the onset index lies inside the profile window.
constexpr bool knownOnset(std::int32_t onsetIndex) noexcept { return onsetIndex >= 0 && onsetIndex < kProfileLength; }

// A user's hit edit as the map keeps it. The edit's own payload is read by the
// batch application of events and the state format, which add their fields.
struct HitEditEvent {
    std::int32_t sequence = 0;  // smaller = older
    std::uint8_t kind = 0;      // 0-1 nearest hit; 2-5 signature checked; 6 exact frame
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    std::uint64_t signature = 0;  // 0: none
    std::int64_t resolvedFrame = -1;
    std::uint8_t unresolved = 0;
    std::uint8_t flags = 0;  // bit 0: renew signature; 0x20: bind by onset; 0x40: ignore
    std::uint8_t superseded = 0;
    float level = 0.0f;         // kind 3: the level the hit takes
    std::uint8_t marked = 0;    // 1: applied live by the audio side, not by the detector build
    float confidence = -1.0f;   // -1: none; an add event carries the added hit's pitch here
    // The hit editor's part: the kind's integer argument (move offset, drum choice,
    // note length), the tier (0..3, 255 none), the link to the timeline segment under
    // the edit (id 0: none; key -1: no segment there) and the frame at creation.
    std::int64_t value = 0;
    std::uint8_t tier = 255;
    std::int32_t linkId = 0;
    double linkPos = 0.0;
    std::int64_t linkKey = 0;
    std::int64_t originalFrame = 0;
    // Under ARA, the audio the event sits on: the source's 32-bit identity (0:
    // none yet), the position in its samples, and the playback region's id
    // (-1: no audio was found where the event lies). needsRender asks for the
    // event's hit to be rendered again after a move.
    std::uint32_t sourceHash = 0;
    double sourcePos = 0.0;
    std::int64_t regionId = 0;
    std::uint8_t needsRender = 0;
};

inline constexpr std::uint8_t kEventRenewSignature = 0x01;
inline constexpr std::uint8_t kEventBindByOnset = 0x20;
inline constexpr std::uint8_t kEventIgnore = 0x40;

// One record per 256 decimated samples of a lane's track.
struct FrameFeature {
    float onsetValue = 0.0f;
    float peak = 0.0f;
    float rms = 0.0f;
    float candidatePeak = 0.0f;
    std::uint16_t candidateProbability = 0;
    std::uint8_t candidateFrame = 0;  // low byte of the candidate's decimated frame
    std::uint8_t flags = 0;  // bit 0 network candidate, bit 1 classifier scan, bits 2-5 silence and checks

    bool operator==(const FrameFeature&) const = default;
};

struct LaneHits {
    std::vector<MapHit> hits;             // sorted by frame, no two equal frames
    std::map<std::int64_t, std::int32_t> onsets;  // hit frame -> onset index, kept after removal
};

// The recording a map was made from, as the standalone load read it: the file's own
// rate, channels and frames (before any conversion) and a digest of its decoded samples.
struct TrackSource {
    std::uint8_t known = 0;
    double fileRate = 0.0;
    std::int32_t channels = 0;
    std::int64_t frames = 0;
    std::array<std::uint8_t, 16> digest{};
    bool operator==(const TrackSource&) const = default;
};

struct MapStateRecord {
    std::int32_t rate = 44100;
    std::int32_t decimation = 1;  // below 2 counts as 1
    std::int32_t revision = 0;
    std::int64_t length = kUnknownLength;
    std::array<LaneHits, kLaneCount> lanes;
    std::array<std::uint8_t, kLaneCount> lanePresent{1, 1, 1, 1, 1, 1};
    std::vector<HitEditEvent> events;

    std::int64_t factor() const noexcept { return decimation < 2 ? 1 : decimation; }
};

// Sorts by start and joins overlapping or touching spans; empty spans go.
// Message thread; allocates.
void normalizeSpans(SpanList& spans);

// out = spans with [start, end) added when start < end, normalised. out may be
// spans itself. Message thread; allocates.
void appendSpan(SpanList& out, const SpanList& spans, std::int64_t start, std::int64_t end);
inline void appendSpan(SpanList& spans, std::int64_t start, std::int64_t end) { appendSpan(spans, spans, start, end); }

// Each span cut to [start, end), empty results dropped, order kept.
// Any thread, allocates.
SpanList clipSpans(const SpanList& spans, std::int64_t start, std::int64_t end);

// For each span of b the clip of a to it, collected and normalised.
// Any thread, allocates.
SpanList intersectSpans(const SpanList& a, const SpanList& b);

// Removes [from, to) from a list: overlapping spans keep their parts before
// `from` and after `to`. Nothing changes when from >= to. Message thread; allocates.
void cutSpans(SpanList& spans, std::int64_t from, std::int64_t to);

// Index of the first hit whose frame is not below `frame`. Any thread, wait-free.
std::size_t lowerBoundHit(const std::vector<MapHit>& hits, std::int64_t frame) noexcept;
// The hit at exactly `frame`, or null. Any thread, wait-free.
MapHit* findHit(std::vector<MapHit>& hits, std::int64_t frame) noexcept;
const MapHit* findHit(const std::vector<MapHit>& hits, std::int64_t frame) noexcept;

// Replaces the lane's hits inside [start, end) by copies of newHits (sorted
// stably, a frame already present is skipped and keeps its hit and onset entry).
// Returns the last onset written or 0; lanes above 5 do nothing.
// Message thread; allocates.
std::int32_t spliceLaneHits(MapStateRecord& map, int lane, const MapHit* newHits, std::size_t count,
                            std::int32_t revision, std::int64_t start, std::int64_t end);

// The apply pass's spacing test on a lane's sorted hits. Any thread, wait-free.
bool hitHasClearance(const MapHit* begin, const MapHit* end, std::int64_t frame, std::int64_t minGap,
                     std::int64_t maxSnap) noexcept;

// Brings a hit list from outside (a restored state) into the form every search
// relies on: sorted by frame, one hit per frame (the first kept), onset indexes
// outside the window marked unknown. Returns how many hits were merged away.
// Message thread; allocates.
std::size_t repairLaneHits(LaneHits& lane);

// repairLaneHits only when the list is not already sorted with one hit per
// frame (an O(n) check). Message thread; allocates only when it repairs.
void ensureSearchable(LaneHits& lane);

// The onset frame of a hit with a known onset: frame - d (2303 - onsetIndex),
// saturating at the 64-bit limits. Any thread, wait-free.
std::int64_t onsetFrameOf(std::int64_t frame, std::int32_t onsetIndex, std::int64_t factor) noexcept;

}  // namespace kv6::map

namespace kv6 {

// The lane's committed hit whose frame key equals `frameKey`, or null (also
// for a lane outside 0..5). The lane's hits are sorted by frame.
// Message thread (the committed map's owner), wait-free.
const map::MapHit* findLaneEntry(const map::MapStateRecord& map, int lane, std::int64_t frameKey) noexcept;

}  // namespace kv6
