#pragma once
// What the library reads of a kit file without its sample audio.
#include "format/Model.h"
#include "format/Result.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kv6::lib {

struct ZemSummary {
    std::uint8_t kitFlag1 = 0;
    std::uint16_t previewCount = 0;
    fmt::MtadRecord metadata;
    bool hasSummary = false;
};

// The kit's summary, or the reader's error. counters (may be null) take the bytes
// read and the number of reads. Any thread; reads the file.
fmt::Result<ZemSummary> readZemSummary(const std::string& path, std::pair<std::uint64_t, std::uint64_t>* counters = nullptr);

}  // namespace kv6::lib
