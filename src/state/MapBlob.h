#pragma once
// The map-state blob: the committed hit maps, their edits, tagged spans and
// per-hit choices, saved as one self-contained HMAP chunk whose payload is the
// "KVMP" blob. Decoding is all-or-nothing: the caller's records change only
// when the whole payload is valid, and no count is trusted before it is
// checked against the bytes left. Pure byte work: any thread, no locks.
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/records/SpanSets.h"
#include "state/ByteIo.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::state {

using MapSpanLists = std::array<map::TaggedSpans, 6>;

// What an edit carries in the blob beyond the map's event record.
struct MapEditPayload {
    std::uint64_t valueA = 0;
    std::uint32_t valueB = 0;
    std::uint8_t articulation = 255;  // 0..3, 255 none; kinds 1 and 4
    float gain = -1.0f;               // 0..1,000,000, -1 none; kind 1
    std::uint32_t signatureHigh = 0;  // split form: high half of the signature
    std::int64_t splitMatchedFrame = -1;  // split form: the matched frame
    std::int64_t loadedFrame = 0;     // the frame the edit had when it was read

    bool operator==(const MapEditPayload&) const = default;
};

// One map as the blob carries it: the map's own record plus the fields the
// blob keeps beside it. editPayloads runs parallel to map.events; an event
// without a payload entry is written with the defaults.
struct MapBlobRecord {
    map::MapStateRecord map;  // rate, track length, hits, choices (onsets), lanes, edits
    std::uint64_t mapStamp = 1;
    std::uint32_t headerWord = 0;
    std::uint32_t nextEditId = 1;
    std::array<float, 4> tuning{0.187928f, 0.0f, 42.0f, 0.187928f};
    std::vector<MapEditPayload> editPayloads;
};

struct MapAuxRecord {
    std::uint32_t value = 1024;
    std::uint64_t wide = 0;
    std::vector<std::uint32_t> values;

    bool operator==(const MapAuxRecord&) const = default;
};

struct MapChunkResult {
    std::uint8_t ok = 0;
    std::uint8_t code = 0;  // 1 short, 2 magic, 3 content, 4 CRC, 5 major version, 6 truncated, 7 lengths
    std::string message;
};

inline constexpr std::uint16_t kMapMajor = 17;
inline constexpr std::uint16_t kMapMinor = 2;
// The minor of a chunk whose edits carry their audio identity (sourceHash,
// sourcePos, regionId, needsRender per event, both maps, before "KVME").
// Written only when some event has one, so every other chunk stays minor 2.
inline constexpr std::uint16_t kMapMinorAudioIdentity = 3;

// The hit editor's part of a map's events as the blob's edit payloads carry it: the
// event's value in valueA (two's complement), its level's f32 bits in valueB (an added
// hit's velocity within 0..1), an added hit's pitch as its gain and the tier of kinds 1
// and 4 as their articulation. Any thread, allocates.
std::vector<MapEditPayload> editPayloadsOf(const map::MapStateRecord& m);
// The reverse: each event of record.map takes its payload's value, level, pitch and tier.
// Any thread, wait-free.
void applyEditPayloads(MapBlobRecord& record) noexcept;

// out = one complete HMAP chunk. A null second map is written as a default
// record, a null second span set as six empty lists. Any thread, allocates.
void writeMapChunk(Bytes& out, const MapBlobRecord& main, const MapSpanLists& first, const MapAuxRecord& aux,
                   const MapBlobRecord* second, const MapSpanLists* secondSpans);

// writeMapChunk with one lane map's record, no spans, the default auxiliary
// record and no second map. Any thread, allocates.
void writeMapChunkForLane(Bytes& out, const MapBlobRecord& record);

// Checks the HMAP frame, then decodes its payload with readMapState.
// Any thread, allocates.
void readMapChunk(MapChunkResult& result, const std::uint8_t* chunk, std::size_t length, MapBlobRecord& main,
                  MapSpanLists& first, MapAuxRecord& aux, MapBlobRecord* second, MapSpanLists* secondSpans);

// Decodes a KVMP payload. On success every passed output is replaced; on
// failure none changes. Any thread, allocates.
void readMapState(MapChunkResult& result, const std::uint8_t* payload, std::size_t length, MapBlobRecord& main,
                  MapSpanLists& first, MapAuxRecord& aux, MapBlobRecord* second, MapSpanLists* secondSpans);

// Range rules of the four tuning values (T0..T3). Any thread, wait-free.
void normaliseMapTuning(std::array<float, 4>& tuning) noexcept;

// True when two blob records hold the same stored content (the float rule of
// the state comparison). Any thread, wait-free.
bool sameMapRecord(const MapBlobRecord& a, const MapBlobRecord& b) noexcept;

}  // namespace kv6::state
