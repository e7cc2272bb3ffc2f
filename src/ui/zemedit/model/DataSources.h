#pragma once
// Where a working model came from: a kit file opened by the reader, or a legacy kit
// already converted in memory. Message thread only.
#include "format/Model.h"
#include "format/Reader.h"
#include "format/ReaderPolicy.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kv6::ui::zemedit::logic {

// Read statistics: an unnamed counter, the sample rows, peak bytes served, an unnamed
// counter, peak calls served.
struct ReadStats {
    std::uint64_t counterA = 0;
    std::uint64_t sampleRows = 0;
    std::uint64_t peakBytes = 0;
    std::uint64_t counterB = 0;
    std::uint64_t peakCalls = 0;
};

class ZemEditDataSource {
public:
    virtual ~ZemEditDataSource() = default;
    // The source's kit model. Message thread.
    virtual const fmt::Zem6Model& model() const = 0;
    // The PEAK row of the sample at that position (2 bytes a point), or an empty span
    // when there is none; counts what it serves. Message thread.
    virtual std::span<const std::uint8_t> peaks(std::uint32_t position);
    // The kit's origin code. Message thread.
    virtual std::int32_t sourceKind() const = 0;
    // The file path, or the legacy source's name. Message thread.
    virtual const std::string& path() const = 0;
    // Message thread.
    const ReadStats& stats() const { return statistics; }

protected:
    ReadStats statistics;
};

class FileDataSource final : public ZemEditDataSource {
public:
    // Takes over the open file. Message thread.
    FileDataSource(fmt::Zem6File file, std::string path);
    const fmt::Zem6Model& model() const override { return file.model; }
    // The reader keeps no origin code of its own: a kit file read as it is answers 0.
    std::int32_t sourceKind() const override { return 0; }
    const std::string& path() const override { return filePath; }
    const fmt::Zem6File& openFile() const { return file; }

private:
    fmt::Zem6File file;
    std::string filePath;
};

class LegacyModelDataSource final : public ZemEditDataSource {
public:
    // Message thread.
    LegacyModelDataSource(std::shared_ptr<const fmt::Zem6Model> model, std::string name);
    const fmt::Zem6Model& model() const override { return *kit; }
    std::int32_t sourceKind() const override { return 3; }
    const std::string& path() const override { return name; }

private:
    std::shared_ptr<const fmt::Zem6Model> kit;
    std::string name;
};

// What buildFromKit returns.
struct LoadResult {
    std::unique_ptr<FileDataSource> source;  // empty on failure
    bool ok = false;
    std::int16_t code = 0;  // the reader's own error code
    std::string message;
};

// The reader limits the kit editor opens kits with: the reader's defaults.
inline fmt::Zem6ReaderPolicy zemEditReaderPolicy() { return {}; }

}  // namespace kv6::ui::zemedit::logic
