#pragma once
// One index record per library file (an audio file, a Zem6 kit or a legacy kit)
// and the per-articulation aggregates of a kit. Plain values: they own their
// strings and articulations.
#include "format/Bytes.h"
#include "format/instruments/DrumType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::lib {

// The physical descriptor's 57 doubles as the index keeps them.
inline constexpr std::size_t kIndexDescriptorValues = 57;
using IndexDescriptor = std::array<double, kIndexDescriptorValues>;

struct IndexArticulation {
    std::uint64_t id = 0;  // unique within its record
    std::string name;
    bool isDefault = false;
    std::uint8_t status = 2;  // 0: a fingerprint record exists; 1..3: none
    IndexDescriptor descriptor {};
    double mapX = 0;
    double mapY = 0;
    std::uint32_t tagBits = 0;
    // Where the KVPF record lies in the record's fingerprint file (the measurement
    // row when there is one, else the indexed file); length 0 or 16..61440.
    std::uint64_t fingerprintOffset = 0;
    std::uint32_t fingerprintLength = 0;
    std::uint32_t fingerprintCrc = 0;  // the CRC-32 of the record's head
};

struct IndexRecord {
    std::string path;  // absolute and normalised: the sort and lookup key
    std::string name;
    std::string label;  // "USER", "⚠ MODIFIED", a publisher label, or a row's
    DrumType drumType = DrumType::None;
    // 0 legacy kit before 4.0, 1 legacy kit 4.0, 2 Zem6 kit (and the record of a
    // measurement row), 3 audio file measured into a separate row.
    std::uint8_t sourceKind = 2;
    // 1, 2 verified publisher kinds; 3 unsigned (every legacy kit); 4 fails verification; 0 not set.
    std::uint8_t provenance = 0;
    std::uint64_t fileSize = 0;
    std::int64_t mtimeSeconds = 0;
    fmt::Hash16 digest {};  // quickFileDigest of the file; the key of favourites
    std::string measurementPath;  // the ".kvm" row of an audio file; empty for kits
    std::uint64_t measurementSize = 0;
    std::int64_t measurementMtimeSeconds = 0;
    fmt::Hash16 measurementDigest {};
    std::int64_t mtimeNanoseconds = 0;  // audio files only: seconds × 1e9 + nanoseconds
    std::uint16_t dynamicCount = 0;
    std::uint16_t articulationCount = 0;
    std::uint16_t roundRobinCount = 0;
    bool hasDescriptor = false;
    IndexDescriptor descriptor {};
    double mapX = 0;
    double mapY = 0;
    std::uint32_t tagBits = 0;
    bool kitFlag1 = false;
    std::uint16_t previewCount = 0;
    std::vector<IndexArticulation> articulations;  // at most 1024
};

// Every field equal, doubles by == (a NaN on either side makes the records
// differ), articulations in order. Any thread; no allocation.
bool operator==(const IndexRecord& a, const IndexRecord& b);

}  // namespace kv6::lib
