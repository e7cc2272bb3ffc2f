#pragma once
// Kits built from plain recordings: the in-memory kit, and writing it into a
// folder through a temporary file that is verified before it is moved into place.
#include <cstdint>
#include <string>
#include <vector>

#include "format/Model.h"
#include "format/Result.h"
#include "format/Writer.h"
#include "format/instruments/DrumType.h"
#include "format/instruments/WavData.h"

namespace kv6::lib {

struct NamedRecording {
    WavData wav;
    std::string name;  // the sample's name (usually the file stem)
};

struct ImportOptions {
    std::string kitName;
    std::string fileStem;
    std::uint8_t drumClass = 5;
    std::int32_t dynamicGroups = 4;   // 1..8
    std::uint8_t compressed = 1;      // FLAC for 16- and 24-bit samples
    std::uint8_t autoTrim = 0;
    std::int32_t trimStartDb = -60;
    std::int32_t trimEndDb = -90;
};

// One sample's settings in a kit built from files; converts to ImportOptions.
struct FolderSample {
    std::string name;
    std::string fileStem;
    std::uint8_t drumClass = 5;
    std::uint8_t autoTrim = 1;
    std::int32_t startDb = -60;
    std::int32_t endDb = -90;

    FolderSample() = default;
    FolderSample(std::string name, std::string fileStem, int drumClass, bool autoTrim, std::int32_t startDb,
                 std::int32_t endDb);

    ImportOptions options() const;
};

inline constexpr int kMaxDynamicGroups = 8;

struct BuiltKit {
    fmt::Zem6Model model;
    std::vector<fmt::PayloadBlob> blobs;
};

// The kit in memory: one sample rate for all recordings; dynamic groups 1..N
// (N = min(groups, 8, samples)) by equal-count quantiles of the sample peaks,
// loudest last; silence trimmed when asked; SUMM and PEAK filled. Errors:
// NoSamples for no recordings, ModelInvalid for mixed rates or bad geometry.
fmt::Result<BuiltKit> buildZemFromSamples(const std::vector<NamedRecording>& samples, const ImportOptions& options);

// folder + "/.kv6i-<pid>-<counter>.tmp", the counter process-wide.
std::string makeTempKitPath(const std::string& folder);

// Opens the kit with the default policy and reads every AUDI and AUDT chunk
// whole with its checks; the first failure, or success.
fmt::Result<fmt::Unit> verifyZemFile(const std::string& path);

// Forces tmp to disk (failure: WriteIo "E8407") and renames it over dest
// (failure: WriteIo "E8406"); a failure removes tmp and records its number in
// this thread's I/O failure record when that holds none yet.
fmt::Result<fmt::Unit> installZemFile(const std::string& tmp, const std::string& dest);

struct WriteZemResult {
    bool ok = false;
    std::string path;                  // the kit written
    std::vector<std::string> sources;  // the recordings' names, in kit order
    std::string error;
    std::int32_t code = 0;             // the error code (fmt::ErrorCode)
};

// "/", ":" and "\" become "-"; an empty stem becomes "Kit".
std::string kitFileStem(const std::string& stem);

// Writes a kit file's bytes as "<stem>.zem" into the folder: temporary file,
// verify, install. The result names no sources.
WriteZemResult writeKitBytes(const fmt::Bytes& bytes, const std::string& folder, const std::string& stem);

// Builds the kit and writes "<stem>.zem" into the folder (the options' file
// stem, else the kit name): temporary file, verify, install.
WriteZemResult writeZemFromSamples(const std::vector<NamedRecording>& samples, const std::string& folder,
                                   const ImportOptions& options);

}  // namespace kv6::lib

namespace kv6::core {

// The frames auto-trim keeps: from the first frame reaching startDb to 10 ms
// after the last frame reaching endDb. [0, frames) when nothing reaches startDb.
struct TrimSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
TrimSpan autoTrimSpan(const float* interleaved, std::uint64_t frames, int channels, double rate, std::int32_t startDb,
                      std::int32_t endDb);

}  // namespace kv6::core
