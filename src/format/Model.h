#pragma once
// The decoded, editable form of a kit file without its audio payloads. A plain
// value: copies are deep, moves hand the contents over.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/Bytes.h"
#include "format/Cbor.h"

namespace kv6::fmt {

// One microphone channel (MTAD key 9).
struct LayerEntry {
    std::uint64_t id = 0;
    std::optional<std::string> name;
    std::optional<std::uint64_t> room_channel;
    std::optional<double> level;
    std::optional<bool> aux5;
    KeptKeys kept_keys;

    friend bool operator==(const LayerEntry&, const LayerEntry&) = default;
};

// One playing technique (MTAD key 10).
struct ArticulationEntry {
    std::uint64_t id = 0;
    std::optional<std::string> name;
    std::optional<std::uint64_t> aux3;
    std::optional<double> aux4;
    std::optional<double> aux5;
    KeptKeys kept_keys;

    friend bool operator==(const ArticulationEntry&, const ArticulationEntry&) = default;
};

// One dynamic group (MTAD key 11); its group_impulse travels as kept key 5.
struct DynamicsEntry {
    std::uint64_t band = 0;
    std::optional<double> range_lo;
    std::optional<double> range_hi;
    std::optional<std::string> name;
    KeptKeys kept_keys;

    friend bool operator==(const DynamicsEntry&, const DynamicsEntry&) = default;
};

// Facts about the legacy source of an imported kit (MTAD key 20).
struct MtadLegacy {
    Bytes source_format;  // empty means absent
    std::optional<Hash16> orig_file_hash;
    KeptKeys kept_keys;

    friend bool operator==(const MtadLegacy&, const MtadLegacy&) = default;
};

// MTAD key 25, carried unchanged.
struct MtadAuxRecord {
    std::optional<std::uint64_t> value;
    KeptKeys kept_keys;

    friend bool operator==(const MtadAuxRecord&, const MtadAuxRecord&) = default;
};

struct MtadRecord {
    std::uint64_t spec_version = 1;
    std::optional<std::uint64_t> aux2;
    std::optional<std::string> authoring_tool;
    std::optional<std::string> instrument_name;
    std::optional<std::string> drum_type;
    std::optional<std::string> collection;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::vector<LayerEntry> layers;
    std::vector<ArticulationEntry> articulations;
    std::vector<DynamicsEntry> dynamics;
    std::optional<MtadLegacy> legacy;
    std::optional<bool> aux21;
    std::uint64_t next_uid = 1;
    std::uint64_t head_bytes = 0;
    std::optional<MtadAuxRecord> aux25;
    std::uint64_t hash_scheme = 0;
    // Never holds keys 1-11, 20, 21 or 23-26; key 15 is the publisher
    // certificate, key 27 the community record.
    KeptKeys kept_keys;

    friend bool operator==(const MtadRecord&, const MtadRecord&) = default;
};

// One sample-table row (SMPL).
struct SmplEntry {
    std::uint64_t uid = 0;
    std::optional<std::string> name;
    std::optional<std::uint64_t> layer;
    std::optional<std::uint64_t> articulation;
    std::optional<std::uint64_t> band;
    std::optional<std::uint64_t> aux6;
    std::optional<std::uint64_t> rate;
    std::optional<std::uint64_t> bits;
    std::optional<std::uint64_t> channels;
    std::optional<std::uint64_t> frames;
    std::optional<double> aux12;
    std::optional<double> aux13;
    std::optional<double> aux14;
    std::optional<double> aux15;
    std::optional<bool> aux17;
    std::optional<bool> aux18;
    std::uint64_t audi_uid = 0;
    std::optional<Hash16> plain_hash;
    std::optional<std::uint64_t> partner_uid;
    std::optional<std::uint64_t> codec;
    std::optional<std::uint64_t> aux23;
    std::optional<std::uint64_t> audt_uid;
    std::optional<std::uint64_t> head_frames;
    std::optional<std::uint64_t> playback_start;
    std::optional<std::uint64_t> playback_end;
    KeptKeys kept_keys;  // key 26 (room partners) and every unknown key

    friend bool operator==(const SmplEntry&, const SmplEntry&) = default;
};

// Peak rows, one per sample row, without the 8-byte PEAK head.
struct PeakPart {
    std::uint16_t points_per_sample = 512;
    Bytes data;

    friend bool operator==(const PeakPart&, const PeakPart&) = default;
};

struct SummRecord {
    bool present = false;  // whether the kit has a SUMM chunk; not stored in the map
    std::uint64_t sample_count = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> band_histogram;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> articulation_histogram;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> layer_histogram;
    std::vector<std::uint64_t> rates;
    std::vector<std::uint64_t> bit_depths;
    std::vector<std::uint64_t> channel_counts;
    std::uint64_t total_frames = 0;
    Bytes thumbnail;  // empty or 256 bytes
    std::uint64_t extra13 = 0;
    std::uint64_t extra14 = 0;
    KeptKeys kept_keys;

    friend bool operator==(const SummRecord&, const SummRecord&) = default;
};

struct LgcyRecord {
    Bytes source_format;
    Bytes source_header;
    std::optional<Hash16> source_file_blake2b128;
    std::vector<std::string> notes;
    KeptKeys kept_keys;

    friend bool operator==(const LgcyRecord&, const LgcyRecord&) = default;
};

// A chunk the model carries without interpreting it.
struct PreservedChunk {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint64_t length = 0;
    std::uint64_t uid = 0;
    Bytes payload;
    bool after_head = false;  // read at or past its file's head_bytes

    friend bool operator==(const PreservedChunk&, const PreservedChunk&) = default;
};

struct Zem6Model {
    MtadRecord mtad;
    std::vector<SmplEntry> samples;
    PeakPart peak;
    SummRecord summ;
    std::optional<LgcyRecord> lgcy;
    std::vector<PreservedChunk> preserved_chunks;

    friend bool operator==(const Zem6Model&, const Zem6Model&) = default;
};

}  // namespace kv6::fmt
