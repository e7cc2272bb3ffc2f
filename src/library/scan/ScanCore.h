#pragma once
// Room library/scan: what the library measures and reads of kits and audio files (kit
// summaries, levels, fingerprints, measurement rows, the import job and installs).
// Thread: the library's worker threads and jobs; nothing here runs on the audio thread.
// Includes: library/core, analysis, format, runtime, platform.
//
// Library files into index records: one file (scanFile) or one folder against a
// store (visitPath). Kits are read from their summary without decoding audio
// where they carry their measurements; audio files get theirs from a measurement
// row through a callback.
#include "format/Bytes.h"
#include "format/Result.h"
#include "format/instruments/DrumType.h"
#include "library/core/IndexRecord.h"
#include "library/core/IndexStore.h"
#include "library/scan/KitLevels.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv6::zem {
struct LegacyZem;
}

namespace kv6::lib {

struct ZemSummary;

struct ScanProgress {
    std::uint64_t filesVisited = 0;
    bool finished = false;
};

// How much of each representative sample is measured, by drum type (ms).
int kMeasureWindowMs(DrumType type) noexcept;

struct ScanCore {
    struct ReadTally {
        std::uint64_t headerBytes = 0;
        std::uint64_t payloadBytes = 0;
        std::uint64_t digestBytes = 0;
        std::uint32_t reads = 0;
    };

    struct AudioMeasured {
        IndexRecord record;
        std::string rowPath;
    };
    using MeasureAudio = std::function<fmt::Result<AudioMeasured>(std::string path, std::array<std::uint8_t, 16> digest)>;
    // The measurement of a kit's representative samples, asked only when the kit
    // carries none.
    using MeasureSamples = std::function<fmt::Result<KitLevelMeasurement>(DrumType type, PrefixTally& tally)>;

    struct Failure {
        std::string path, message;
    };
    struct FolderReport {
        std::uint64_t found = 0, indexed = 0, unchanged = 0, failed = 0;
        bool aborted = false;
        std::uint64_t headerBytes = 0, payloadBytes = 0, digestBytes = 0;
        std::vector<Failure> failures;
    };

    // The record of one file: an audio file through the measurement callback, a
    // Zem6 kit from its summary, a legacy kit from its parse. Exceptions pass
    // through. tally may be null. The caller's thread; allocates.
    static fmt::Result<IndexRecord> scanFile(const std::string& path, ReadTally* tally, const MeasureAudio& measure);

    // Brings the store in line with the folder: gone files removed, unchanged ones
    // skipped, the rest scanned. Only regular files (and links to them) are
    // collected. The store owner's thread; allocates.
    static FolderReport visitPath(const std::string& folder, IndexStore& store,
                                  const std::function<void(const ScanProgress&)>& progress, bool recursive,
                                  const MeasureAudio& measure, const std::function<bool()>& stop);

    // The kit fields of a record from a Zem6 summary. The caller's thread; allocates.
    static void fillKitRecord(IndexRecord& record, ZemSummary&& summary, const std::string& path,
                              const MeasureSamples& measureSamples, ReadTally& tally);

    // Opens the Zem6 kit and measures up to 8 representative samples. The
    // caller's thread (analysis plans are per thread); allocates.
    static fmt::Result<KitLevelMeasurement> measureKitSamples(const std::string& path, DrumType type,
                                                              PrefixTally& tally);

    // The record fields of a parsed legacy kit, its representative samples
    // measured from the file at path. The caller's thread; allocates.
    static void fillLegacyRecord(IndexRecord& record, const zem::LegacyZem& kit, const std::string& path,
                                 ReadTally& tally);
};

}  // namespace kv6::lib
