#pragma once
// The measurement rows of audio files ("KV6MEAS", ".kvm" in "Library
// Measurements"): an audio file is measured once, as a one-sample kit in
// memory, and its fingerprint table and index record are kept in a row named
// after the file's path, size, time and trim settings. Later scans read the row.
#include "format/Bytes.h"
#include "format/Result.h"
#include "format/instruments/WavData.h"
#include "library/core/IndexRecord.h"
#include "library/scan/ScanCore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kv6::lib {

struct AudioMeasureOptions {
    bool autoTrim = true;
    int trimStartDb = -60;
    int trimEndDb = -90;
};

using AudioReader = std::function<fmt::Result<WavData>(const std::string& path)>;

inline constexpr std::uint64_t kRowHeadBytes = 64;
inline constexpr std::uint64_t kRowMaxBytes = 32u * 1024u * 1024u;

// "1|<absolute path>|<size>|<mtime ns>", with "|trim|s<start>|e<end>" when trimming.
std::string measurementRowKey(const std::string& absolutePath, std::uint64_t size, std::uint64_t mtimeNanoseconds,
                              const AudioMeasureOptions& options);
// 32 lower-case hex digits of the key's BLAKE2b-128 + ".kvm".
std::string measurementRowName(const std::string& key);

struct MeasuredAudio {
    IndexRecord record;
    fmt::Bytes table;  // the "KVAM" fingerprint table
};

// Measures decoded audio as a one-sample kit: its fingerprint table and the
// record the row keeps (fingerprint offsets counted from tableOffset). The
// caller's thread (analysis plans are per thread); allocates.
fmt::Result<MeasuredAudio> measureAudioInMemory(WavData audio, const std::string& path,
                                                const AudioMeasureOptions& options, std::uint64_t tableOffset);

// The row's bytes: head, table, one-record index image, CRC-32C. Any thread; allocates.
fmt::Bytes encodeMeasurementRow(const fmt::Bytes& table, const IndexRecord& record);
// The row's record when every check holds (size, magic, version, layout, CRC,
// one record of sourceKind 2 whose fileSize is the row's, and a record the
// index accepts); empty otherwise. Any thread; allocates.
std::optional<IndexRecord> readMeasurementRow(const std::string& rowPath);
// The same checks on a row's bytes in memory.
std::optional<IndexRecord> parseMeasurementRow(const fmt::Bytes& row);

// The audio file's measurement: its row when the row belongs to the file as it
// is now, else a fresh measurement written to a new row (a temporary name with
// the process id and a counter, renamed into place). Errors: "audio file not
// found" (ReadIo), "audio indexing requires the audio decoder" (ModelInvalid),
// "audio measurement could not be written" (WriteIo), or the measuring step's.
// The scan worker's thread; allocates.
fmt::Result<ScanCore::AudioMeasured> loadMeasurementRow(const std::string& path, const fmt::Hash16& digest,
                                                        const std::string& measurementDir, const AudioReader& read,
                                                        const AudioMeasureOptions& options);

}  // namespace kv6::lib
