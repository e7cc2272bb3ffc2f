#pragma once
// Library files into index records: one file (scanFile) or one folder against a
// store (visitPath), and the measurement callback of audio files. The walk and
// the readers come with the scan work; the shapes the hub and the import use are
// here.
#include "format/Bytes.h"
#include "format/Result.h"
#include "library/IndexRecord.h"
#include "library/IndexStore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv6::lib {

struct ScanProgress {
    std::uint64_t filesVisited = 0;
    bool finished = false;
};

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

    struct Failure {
        std::string path, message;
    };
    struct FolderReport {
        std::uint64_t found = 0, indexed = 0, unchanged = 0, failed = 0;
        bool aborted = false;
        std::uint64_t headerBytes = 0, payloadBytes = 0, digestBytes = 0;
        std::vector<Failure> failures;
    };

    // The record of one file. The caller's thread; allocates.
    static fmt::Result<IndexRecord> scanFile(const std::string& path, ReadTally* tally, const MeasureAudio& measure);

    // Brings the store in line with the folder. The store owner's thread; allocates.
    static FolderReport visitPath(const std::string& folder, IndexStore& store,
                                  const std::function<void(const ScanProgress&)>& progress, bool recursive,
                                  const MeasureAudio& measure, const std::function<bool()>& stop);
};

}  // namespace kv6::lib
