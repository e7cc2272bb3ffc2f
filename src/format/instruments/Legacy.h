#pragma once
// Legacy kit files ("Zem_v3.0" to "Zem_v3.5", "Zem_v4.0"): the parsed record, the
// decoder of version-4 FLAC payload blobs, the conversion into a current kit
// model, and a sample source over a parsed record.
//
// No description of the byte layout of these files is available to this build,
// so the parser recognises their format tags and refuses to read them; every
// step after parsing works on records however they were made.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format/Bytes.h"
#include "format/Model.h"
#include "format/Result.h"
#include "format/TailReader.h"
#include "format/Writer.h"

namespace kv6::zem {

struct LegacySample {
    std::uint64_t payloadOffset = 0;  // where the stored bytes start in the file
    std::uint64_t payloadSize = 0;    // stored (decoded) byte size
    std::uint8_t bits = 16;
    std::uint8_t stereo = 0;
    std::int32_t sampleRate = 44100;  // 0 or less reads as 44,100
    std::int32_t valueCount = 0;      // declared length in interleaved values
    std::int32_t articulation = 1;
    std::int32_t take = 0;
    std::int32_t dynamicGroup = 0;
    std::uint8_t excluded[2] {};      // the two exclusion flags
    std::uint8_t aux17 = 0;           // kept as SMPL key 17
    std::uint8_t roomSlot = 0;        // 0 = not a room sample
    std::uint8_t codec = 0;           // 0 raw PCM, 1 FLAC blob
    std::uint64_t blobSize = 0;
    std::uint32_t storedCrc = 0;      // CRC-32/IEEE of the blob; 0 when the record has none

    std::uint32_t channels() const noexcept { return stereo ? 2u : 1u; }
    std::uint32_t rate() const noexcept { return sampleRate > 0 ? static_cast<std::uint32_t>(sampleRate) : 44100u; }
};

struct LegacyZem {
    std::string formatTag;  // the file's 8-byte tag, "?" when unknown
    bool v4Layout = false;
    std::int32_t dynamicCount = 0;
    std::uint64_t fileSize = 0;
    fmt::Bytes header;  // the file's leading bytes
    std::optional<fmt::Hash16> fileHash;  // BLAKE2b-128 of the whole file
    std::vector<LegacySample> samples;
    std::shared_ptr<const fmt::Bytes> data;  // the file's bytes
};

struct Zem4Blob {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
    std::uint32_t bits = 16;
    std::uint32_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint64_t valueCount = 0;
    std::uint32_t storedCrc = 0;
    std::uint32_t sampleNumber = 0;  // 1-based, for messages
};

struct Zem4DecodeOut {
    fmt::Bytes pcm;     // decoded packed PCM
    std::string error;  // empty on success
};

}  // namespace kv6::zem

namespace kv6::fmt {

using Zem4BlobDecoder = std::function<zem::Zem4DecodeOut(const zem::Zem4Blob&)>;

// The process-wide decoder of version-4 FLAC blobs, empty until installed. Every
// access takes one mutex, so a processor installing it while another thread
// imports a kit is safe.
Zem4BlobDecoder legacyBlobDecoder();
// Installs the decoder when none is installed; true when this call installed it.
bool installLegacyBlobDecoderIfEmpty(Zem4BlobDecoder decoder);
// Tests: replaces (or clears) the installed decoder.
void setLegacyBlobDecoder(Zem4BlobDecoder decoder);

// Checks the blob's CRC-32/IEEE (when the record stores one), then decodes the
// FLAC stream into packed PCM of valueCount values.
Zem4BlobDecoder makeZem4FlacBlobDecoder();

struct LegacyParseOptions {
    bool flag = false;
    const Zem4BlobDecoder* decoder = nullptr;
    const void* reserved = nullptr;
};

struct LegacyParseResult {
    bool ok = false;
    std::string message;
    zem::LegacyZem kit;
};

// The 8-byte tags of the legacy layouts.
bool isLegacyFormatTag(const std::string& tag) noexcept;

// Reads a legacy kit file. Messages of a refusal start "legacy read refused: ".
LegacyParseResult parseLegacyZem(const std::string& path, const LegacyParseOptions& options = {});

struct LegacyConvertOptions {
    std::uint32_t headMs = 250;
    bool split = false;  // split samples longer than the head into head and tail payloads
    const Zem4BlobDecoder* decoder = nullptr;  // null: the process-wide decoder
};

struct LegacyConversion {
    bool ok = false;
    Zem6Model model;
    std::vector<PayloadBlob> blobs;
    std::string message;
};

// Converts a parsed legacy kit into a current model with its payloads: FLAC for
// 16- and 24-bit samples, raw for 32-bit float; an LGCY record and MTAD key 20
// describe the source.
LegacyConversion legacyToZem6(const zem::LegacyZem& kit, const std::string& sourcePath,
                              const LegacyConvertOptions& options = {});

struct LegacyImport {
    Zem6Model model;
    std::vector<PayloadBlob> blobs;
};

struct LegacyImportOptions {
    std::uint32_t headMs = 250;
    bool split = true;
};

// parseLegacyZem then legacyToZem6; the parser's error text on failure.
Result<LegacyImport> importLegacyZemFile(const std::string& path, const LegacyImportOptions& options = {});

// A sample source over a parsed legacy record: raw samples are read where they
// lie, FLAC blobs are decoded whole through the blob decoder on first use (the
// last four stay decoded).
class LegacyTailReader final : public stream::TailReader {
public:
    LegacyTailReader(std::shared_ptr<const zem::LegacyZem> kit, Zem4BlobDecoder decoder);

    stream::TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                float* const* channels, int channelCount) override;
    std::uint64_t frames(std::uint32_t sample) const override;
    std::uint32_t channels(std::uint32_t sample) const override;

    // Why the last read failed.
    std::string lastError() const;

private:
    Result<const Bytes*> packed(std::uint32_t sample);

    std::shared_ptr<const zem::LegacyZem> kit_;
    Zem4BlobDecoder decoder_;
    mutable std::mutex mutex_;
    struct Decoded {
        std::uint32_t sample = 0;
        std::uint64_t stamp = 0;
        Bytes pcm;
    };
    std::vector<Decoded> decoded_;
    std::uint64_t stamp_ = 0;
    Bytes rawScratch_;
    std::vector<float> floats_;
    std::string lastError_;
};

// The packed PCM of one legacy sample (raw bytes or the decoded blob), checked
// against the record: "sample N: ..." messages.
Result<Bytes> legacySamplePcm(const zem::LegacyZem& kit, std::uint32_t index, const Zem4BlobDecoder& decoder);

}  // namespace kv6::fmt
