#pragma once
// The fingerprints of a kit's articulations, taken from the measurement audio of
// its open file. Kept apart from the table writer: the extractor and the table
// each declare their own entry record.
#include "format/Reader.h"
#include "format/Result.h"
#include "format/Writer.h"
#include "format/instruments/DrumType.h"

#include <cstdint>
#include <vector>

namespace kv6::lib {

struct KitFingerprint {
    std::uint64_t articulation = 0;
    std::uint8_t status = 2;
    std::vector<std::uint64_t> sampleUids;
    std::vector<std::uint8_t> record;
};

// One entry per articulation of the open kit; a recording whose measurement
// audio cannot be read counts as unusable. The extractor's error unchanged.
// Calling thread (the analysis plans are per thread); allocates.
fmt::Result<std::vector<KitFingerprint>> fingerprintOpenKit(const fmt::Zem6File& kit, DrumType drumType);

// The same for a kit built in memory, its payloads read from the blobs.
fmt::Result<std::vector<KitFingerprint>> fingerprintBuiltKit(const fmt::Zem6Model& model,
                                                             const std::vector<fmt::PayloadBlob>& blobs,
                                                             DrumType drumType);

}  // namespace kv6::lib
