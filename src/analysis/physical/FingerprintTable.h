#pragma once
// The articulation fingerprint table ("KVAM") that kits carry as their "PHDM"
// chunk: a 12-byte head (magic, version 1, entry count 1..1024), then per
// articulation a 32-byte entry head followed by its KVPF record, if any. At most
// 16 MiB. The parser checks every record, so a table that passes is fully checked.
#include "analysis/physical/PhysicalDescriptor.h"
#include "format/Cbor.h"
#include "format/Result.h"
#include "format/instruments/DrumType.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv6::physical {

inline constexpr std::size_t kTableHeadBytes = 12;
inline constexpr std::size_t kTableEntryHeadBytes = 32;
inline constexpr std::size_t kTableMaxBytes = 16u * 1024u * 1024u;
inline constexpr std::uint32_t kTableMaxEntries = 1024;
// The kit summary key that holds [1, entry count].
inline constexpr std::uint64_t kTableCountSummaryKey = 16;

// One articulation's fingerprint as the extractor hands it to the table writer.
struct ArticulationFingerprint {
    std::uint64_t articulation = 0;  // 0: samples without an articulation
    // 0: a record follows; 1..3: none (2: no usable recording).
    std::uint8_t status = 2;
    // The SMPL uids the record's layers came from, in layer order (0..2).
    std::vector<std::uint64_t> sampleUids;
    std::vector<std::uint8_t> record;  // the KVPF record; empty exactly when status is not 0
};

// One table entry, in table order.
struct FingerprintTableEntry {
    std::uint64_t articulation = 0;
    std::uint8_t status = 0;
    std::vector<std::uint64_t> sampleUids;
    PhysicalDescriptor descriptor {};  // zero without a record
    lib::DrumType drumType = lib::DrumType::None;
    std::uint32_t recordOffset = 0;  // from the start of the table; 0 without a record
    std::uint32_t recordLength = 0;
    std::uint32_t recordCrc = 0;  // the record's own CRC-32 field; 0 without a record
};

// The entries of a table, or "E8234".."E8246" (code ModelInvalid; "E8239" UidLaw).
// The first failing check ends the parse. Any thread; allocates.
fmt::Result<std::vector<FingerprintTableEntry>> parseFingerprintTable(const std::uint8_t* bytes, std::size_t size);

// The entry count under summary key 16 of a kit's kept summary keys: none
// without the key, else n from the first such entry, which must be the CBOR
// array [1, n] with n 1..1024 and nothing after it ("E8247", ModelInvalid).
// Any thread; allocates only for the error text.
fmt::Result<std::optional<std::uint32_t>> readFingerprintTableCount(const fmt::KeptKeys& summaryKeys);

// The table of count entries. Refuses what the parser would refuse: counts 0 or
// above 1024 ("E8230"), a repeated articulation, a status above 3 or more than
// two uids ("E8231"), a record present exactly when the status is not 0
// ("E8232"), a record above 61440 bytes or a table above 16 MiB ("E8233"), all
// ModelInvalid; then it parses the finished table and returns the parser's error
// unchanged. Any thread; allocates.
fmt::Result<fmt::Bytes> encodeFingerprintTable(const ArticulationFingerprint* entries, std::size_t count);

}  // namespace kv6::physical
