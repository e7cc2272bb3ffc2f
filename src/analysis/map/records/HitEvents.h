#pragma once
// Binding the user's hit edits to the hits they now refer to. An event cannot
// hold a pointer to its hit (hits are re-detected whenever audio is analysed
// again): it keeps the frame, a signature of the audio around it and flags that
// say how to find it. Resolution never fails: an event that cannot be bound is
// marked unresolved and kept for a later re-detection. Message thread only.
#include "analysis/map/records/MapRecords.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::map {

// 64-bit FNV-1a over 25 ms of frame features around a frame (peak and onset
// classes); 0 when the window is quieter than -90 dB, and 1 instead of a hash
// of 0. Any thread, wait-free.
std::uint64_t hitSignature(const FrameFeature* features, std::size_t count, std::int64_t frame, std::int32_t rate,
                           std::int32_t decimation) noexcept;

// The lane's hit nearest to the event's frame within 30 ms (ties go to the
// earlier hit), or null. Message thread, wait-free.
const MapHit* nearestHitWithin30ms(const MapStateRecord& map, int lane, std::int64_t frame) noexcept;

// The hit whose onset lines up with the onset the event's removed hit had, or
// the fallback of the flags. Message thread, wait-free.
const MapHit* findEventHitByOnset(const MapStateRecord& map, const HitEditEvent& event) noexcept;

// The resolution of kind 6 (and of single events for the hit editor).
// Message thread, wait-free.
void resolveEventHit(const MapStateRecord& map, HitEditEvent& event) noexcept;

// Resolves one event in place with its lane's frame features.
// Message thread, wait-free.
void applyHitEvent(MapStateRecord& map, HitEditEvent& event, const FrameFeature* features, std::size_t count) noexcept;

// applyHitEvent for every event in order, each with its lane's features.
// Message thread, wait-free.
void resolveAllEvents(MapStateRecord& map, const std::array<std::vector<FrameFeature>, kLaneCount>& featuresPerLane) noexcept;

}  // namespace kv6::map
