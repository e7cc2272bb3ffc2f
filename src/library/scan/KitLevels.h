#pragma once
// From a kit's stored data or a few decoded samples to the values of an index
// record: articulation names and fingerprint ranges from the "PHDM" table, the
// similarity-map projection, level statistics, and the CBOR entries the kit
// builder stores (summary keys 9, 10, 11 and the "DESC" chunk).
#include "format/Bytes.h"
#include "format/Model.h"
#include "format/Reader.h"
#include "format/Result.h"
#include "format/instruments/DrumType.h"
#include "library/core/IndexRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::lib {

struct KitLevelMeasurement {
    bool hasDescriptor = false;
    IndexDescriptor descriptor {};
    std::vector<std::uint64_t> sampleIds;
    double loudness = 0;
    double peakLevel = 0;
    bool hasWaveform = false;
    std::array<std::pair<std::int8_t, std::int8_t>, 128> waveform {};
    std::vector<std::string> warnings;
};

struct DescChunkInput {
    std::uint64_t version = 2;
    std::vector<double> descriptor;
    double mapX = 0;
    double mapY = 0;
    std::vector<std::uint64_t> sampleNumbers;
    std::uint64_t drumType = 5;
};

// The record's articulations from a fingerprint table of expectedCount entries
// whose first byte lies at tableFileOffset: the parser's error, or "E8272"
// (count), "E8273" (ids differ from the SUMM histogram), "E8274" (drum type
// differs from MTAD's), all ModelInvalid. Any thread; allocates.
fmt::Result<std::vector<IndexArticulation>> buildArticulations(const std::uint8_t* table, std::size_t size,
                                                               std::uint32_t expectedCount,
                                                               const fmt::MtadRecord& metadata,
                                                               const fmt::SummRecord& summary,
                                                               std::uint64_t tableFileOffset);

// The descriptor on the similarity map's axes of its class row; (0, 0) for a
// type above 4 or a non-finite result. Any thread; no allocation.
std::pair<double, double> projectDescriptor(const double* descriptor, DrumType type) noexcept;

// (10·log10(mean square + 1e-12) − 0.691, 20·log10(peak + 1e-12)). Any thread; no allocation.
std::pair<double, double> loudnessAndPeak(const float* samples, std::size_t count) noexcept;

// The lower median of each value; 57 zeros for none. Any thread; allocates.
IndexDescriptor medianDescriptor(const std::vector<IndexDescriptor>& descriptors);

// Mono float of packed PCM (16-bit / 32767, 24-bit, 32-bit float); a partial
// frame is dropped. Any thread; allocates.
std::vector<float> downmixToMono(const std::uint8_t* bytes, std::size_t count, int bitsPerSample, int channels);

// Fills m from the window descriptors of the measured samples (their lower
// median) and the loudest sample's audio brought to 44,100 Hz: loudness, peak
// and the 128-column waveform. An empty list leaves m as it is. Any thread; allocates.
void measureKitLevels(KitLevelMeasurement& m, const std::vector<IndexDescriptor>& descriptors,
                      const std::vector<float>& samples, std::uint32_t rate);

// Bytes and reads of sample payloads.
struct PrefixTally {
    std::uint64_t bytes = 0;
    std::uint32_t reads = 0;
};

// The first frames of one payload of the open kit as packed PCM: raw PCM by byte
// range, other codecs decoded whole through the codec registry. bits and
// channels take the payload head's values. False when the chunk is missing, its
// header or head is bad, or the read or decode fails. Calling thread; allocates.
bool readPayloadPrefix(const fmt::Zem6File& kit, PrefixTally& tally, std::uint32_t type, std::uint64_t uid,
                       std::int64_t frames, fmt::Bytes& out, std::uint32_t& bits, std::uint32_t& channels);

// The stored forms, canonical CBOR. Any thread; allocate.
fmt::Bytes encodeLevelsEntry(double loudness, double peak);
fmt::Bytes encodeDescriptorEntry(std::uint64_t version, const double* values, std::size_t count);
fmt::Bytes encodeMapPointEntry(double x, double y);
fmt::Bytes encodeDescChunk(const DescChunkInput& input);

}  // namespace kv6::lib
