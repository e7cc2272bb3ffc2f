#pragma once
// The region layout: which audio (source identity, region id, source
// position) plays at each timeline position, and the search that finds where
// a remembered piece of audio plays now. Message thread; pure but for the
// region ids the caller keeps.
#include "processor/ara/AraTimeline.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv6::map {
struct MapStateRecord;
struct HitEditEvent;
}  // namespace kv6::map

namespace kv6::ara {

// The content key's FNV-1a 64 start value and one step of it (prime
// 0x100000001b3) over n bytes from state h. Any thread; pure.
inline constexpr std::uint64_t kContentKeyStart = 0x14650fb0739d0383ull;
std::uint64_t contentKeyBytes(std::uint64_t h, const void* data, std::size_t n) noexcept;

// The content-key FNV-1a 64 over the identity string, then the rate's eight IEEE bytes,
// least significant first. Any thread; pure.
std::uint64_t sourceIdentityHash(std::string_view identity, double sampleRate) noexcept;
// Its high half XOR its low half, 1 when that is 0. Any thread; pure.
std::uint32_t sourceHashOf(std::string_view identity, double sampleRate) noexcept;

struct LayoutPiece {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint32_t sourceHash = 0;  // 0: no source, or a rate that is not positive
    std::int64_t regionId = 0;
    double sourceOffset = 0.0;  // source position = sourceOffset + sourceStep x timeline position
    double sourceStep = 1.0;
};

// Region ids: a region keeps its id while it is in every build; a new one
// gets ++next. Ids are never reused.
struct RegionIds {
    std::unordered_map<const AraPlaybackRegion6*, std::int64_t> ids;
    std::int64_t next = 0;
};

// The layout of the records (regions parallel to them) at the processor rate:
// the owned pieces of cutTimeline, neighbours with equal values merged.
// Message thread; allocates; renews ids.
std::vector<LayoutPiece> buildRegionLayout(double rate, const std::vector<AraRegionRecord>& records,
                                           const std::vector<const AraPlaybackRegion6*>& regions, RegionIds& ids);

struct LayoutIndexEntry {
    std::uint32_t sourceHash = 0;
    double low = 0.0;
    double high = 0.0;
    double maxHigh = 0.0;
    const LayoutPiece* piece = nullptr;
};
using LayoutIndex = std::vector<LayoutIndexEntry>;

// The pieces' source ranges with one timeline sample of margin, sorted by
// hash then low, with the running maximum of high per hash. Message thread; allocates.
LayoutIndex buildLayoutIndex(const std::vector<LayoutPiece>& layout);

struct LayoutPlacement {
    const LayoutPiece* byId = nullptr;  // the piece of the event's region that plays its audio
    std::int64_t position = 0;          // where byId plays it
    const LayoutPiece* sameSpot = nullptr;  // a piece that plays the audio at the event's frame
};

// Where the audio at source position x of the source hash plays now, for an
// event of the region id at the frame. Message thread; allocates only past
// 16 candidate pieces.
void findLayoutPlacement(const LayoutIndex& index, std::uint32_t hash, double x, LayoutPlacement& out,
                         std::int64_t eventRegionId, std::int64_t eventFrame);

struct RemapReport {
    std::int64_t identified = 0;  // events that received an audio identity
    std::int64_t moved = 0;       // events whose frame changed
    std::int64_t orphaned = 0;    // events newly marked orphaned
    std::int64_t restored = 0;    // events whose orphan mark was cleared
};

// The first frame of the profile window of the event's hit (at its frame,
// else its resolved frame: the hit's onset index, else the lane's kept onset
// of that frame), or -1. Message thread; pure.
std::int64_t hitEventExtent(const map::MapStateRecord& map, const map::HitEditEvent& event) noexcept;

// What a remapping reads of the session's layout state.
struct RemapScope {
    bool documentSettled = false;
    const std::vector<std::pair<std::int64_t, std::int64_t>>* coveredRanges = nullptr;  // sorted, merged
};

// Gives the map's events their audio identity from the old layout, then
// moves each to where the new layout plays its audio (the region it carries
// first), orphans it (kEventIgnore, unresolved, no resolved frame) when its
// audio plays nowhere, restores it when its audio plays again at its frame.
// A moved event of kinds 2-5 binds by onset (kEventBindByOnset, and in the
// first map kEventRenewSignature), needs a render, and its hit's onset is
// kept at the new frame. Message thread; allocates.
void remapHitEvents(RemapReport& report, map::MapStateRecord& map, const std::vector<LayoutPiece>& oldLayout,
                    const std::vector<LayoutPiece>& newLayout, bool firstMap, const RemapScope& scope);

// Adds the non-empty ranges and merges those that overlap or touch. Message thread; allocates.
void unionRanges(std::vector<std::pair<std::int64_t, std::int64_t>>& list,
                 const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges);

}  // namespace kv6::ara
