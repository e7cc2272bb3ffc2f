#pragma once
// What the library reads of a kit file without its sample audio: the superblock,
// MTAD, SUMM and, when it must, the directory, the articulation fingerprint table
// ("PHDM") and the signature slot. Reads are bounded: 64 KiB head, 64 KiB SUMM,
// 64 MiB directory and signature region, 16 MiB PHDM; no sample payload is read.
#include "format/Directory.h"
#include "format/Model.h"
#include "format/Result.h"
#include "library/core/IndexRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::lib {

struct ZemStoredDescriptor {
    std::uint64_t version = 0;
    std::vector<double> values;
};

struct ZemVerification {
    std::uint32_t provenanceKind = 3;  // 1, 2 verified; 3 unsigned; 4 fails verification
    std::uint8_t signedFile = 0;
    std::string publisherId;
    std::string publisherName;
    std::string label = "USER";
    fmt::ErrorCode failureCode = fmt::ErrorCode::ReadIo;
    std::string failureText;
};

struct ZemSummary {
    std::uint8_t kitFlag1 = 0;
    std::uint16_t previewCount = 0;
    fmt::MtadRecord metadata;
    bool hasSummary = false;
    fmt::SummRecord summary;
    std::optional<std::pair<double, double>> levels;        // summary key 9: loudness, peak (dB)
    std::optional<ZemStoredDescriptor> storedDescriptor;    // summary key 10
    std::optional<std::pair<double, double>> storedMapPoint;  // summary key 11
    std::vector<IndexArticulation> articulations;
    ZemVerification verification;
};

// {bytes read, reads}: each file read adds its byte count and one.
using ReadCounters = std::pair<std::uint64_t, std::uint64_t>;

// The kit's summary, or the reader's error (no partial summary). A signed kit
// that fails its directory or signature checks still reads, labelled
// "⚠ MODIFIED" with the failure. counters may be null. Any thread; reads the
// file, allocates.
fmt::Result<ZemSummary> readZemSummary(const std::string& path, ReadCounters* counters = nullptr);

struct AncillaryChunk {
    fmt::Bytes payload;
    std::uint64_t payloadOffset = 0;  // in the file
    std::uint64_t framedLength = 0;
};

// One plaintext ancillary chunk that the directory lists, checked against its
// entry (flags, CRC-32C, BLAKE2b-128). fd is open for reading. Any thread.
fmt::Result<AncillaryChunk> readAncillaryChunk(int fd, const fmt::DirEntry& entry, std::uint64_t fileSize);

// The summary meta keys 9, 10 and 11: the first entry with the key, when it has
// the expected shape; anything else is absent. Any thread; never fail.
std::optional<std::pair<double, double>> readSummaryLevels(const fmt::KeptKeys& keys);
std::optional<ZemStoredDescriptor> readSummaryDescriptor(const fmt::KeptKeys& keys);
std::optional<std::pair<double, double>> readSummaryMapPoint(const fmt::KeptKeys& keys);

// True when exactly n bytes were read at offset. Any thread; no allocation.
bool readFileRange(int fd, std::uint64_t offset, void* destination, std::uint64_t n);

}  // namespace kv6::lib
