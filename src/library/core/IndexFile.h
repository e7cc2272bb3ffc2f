#pragma once
// The library index file "library.kvidx" ("KVIX" version 8), also the image a
// measurement row embeds: a 20-byte head (magic, version 8, descriptor version 2,
// record count), the records, and a CRC-32C of everything before it.
#include "format/Bytes.h"
#include "format/Result.h"
#include "library/core/IndexRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::lib {

inline constexpr std::uint64_t kIndexFileCap = 536870912;  // 512 MiB, for the index and the favourites
inline constexpr std::size_t kIndexMaxArticulations = 1024;
inline constexpr std::uint32_t kMaxFingerprintBytes = 61440;

// The first invariant a record breaks, in the order the decoder checks them.
enum class IndexRecordFault : std::uint8_t {
    None,
    MeasurementSource,  // sourceKind above 3, or not 3 exactly when measurementPath is set, or measurementPath == path
    ArticulationCount,  // more than 1024 articulations
    Articulation,       // an articulation breaks its own rules, or an id repeats
    AmbiguousDefault,   // articulations present, but not exactly one default
    NonFinite,          // mapX, mapY or a descriptor value of the record is NaN or infinite
};

// What decodeIndex would refuse in a record. Any thread; allocates only for
// records with several articulations.
IndexRecordFault checkIndexRecord(const IndexRecord& record);

// The image of count records, in their order. A record that checkIndexRecord
// refuses is left out (so one bad record never makes the whole index unreadable)
// and counted in leftOut. Throws std::invalid_argument "index articulation count
// exceeds 1024" for a record with more articulations. Strings are cut to 65535
// bytes. Any thread; allocates the image.
fmt::Bytes encodeIndex(const IndexRecord* records, std::size_t count, std::size_t* leftOut = nullptr);

// The records of an image, in file order, or ModelInvalid with one of the
// decoder's texts (the CRC is tested before the magic). Nothing is reserved from
// the stored count. Allocation failures propagate as std::bad_alloc or
// std::length_error. Any thread.
fmt::Result<std::vector<IndexRecord>> decodeIndex(const std::uint8_t* image, std::size_t size);

// The whole file, refused above cap ("cache requires <size> bytes; the current
// limit is <cap> bytes", MetadataPolicyBytes; a size equal to the cap is read).
// ReadIo: "cannot open '<path>'", "cannot size '<path>'", "read failed on '<path>'".
// Any thread; allocates the file's size; std::bad_alloc propagates.
fmt::Result<fmt::Bytes> readFileCapped(const std::string& path, std::uint64_t cap);

}  // namespace kv6::lib
