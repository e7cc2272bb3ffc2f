#pragma once
// Properties of the kit editor's unsaved-work snapshot over a source kit it did not write
// (a kit file from disk, current or legacy), shared by its fuzz target and the corpus replay
// test. The check returns false when a property breaks; a refusal is fine.
#include "format/Reader.h"
#include "format/instruments/Legacy.h"
#include "ui/zemedit/model/Snapshot.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kv6::ui::zemedit::fuzz {

// The bytes as the snapshot's source kit, its model unchanged (kind 1 when the kit reader
// opens it, else kind 2 when the legacy import takes it). The snapshot is refused with no
// target and no temporary file left, or written: then the kit reader opens it to the same
// model, every audio chunk proven, and its series name reads back.
inline bool checkSnapshotSourceInput(const std::uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    if (size > 1048576)
        return true;
    const fs::path dir = fs::temp_directory_path() / "kv6-fuzz-snapshot";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "unsaved", ec);
    const fs::path source = dir / "Kick.zem";
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    logic::SnapshotJob job;
    job.sourcePath = source.string();
    job.targetPath = (dir / "unsaved" / logic::snapshotFileName("0123456789abcdef", "0123456789abcdef-41.zem", size % 7)).string();
    if (auto opened = fmt::Zem6File::open(job.sourcePath)) {
        job.kind = 1;
        job.model = opened.value().model;
        job.sourceSampleCount = job.model.samples.size();
    } else if (auto imported = fmt::importLegacyZemFile(job.sourcePath)) {
        job.kind = 2;
        job.model = imported.value().model;
    } else {
        return true;
    }
    const auto written = logic::writeSnapshot(job);
    if (fs::exists(job.targetPath + ".kv6tmp", ec))
        return false;
    if (!written)
        return !fs::exists(job.targetPath, ec);
    if (written.value() != job.targetPath
        || logic::snapshotSeriesId(fs::path(job.targetPath).filename().string()) != "0123456789abcdef")
        return false;
    auto again = fmt::Zem6File::open(job.targetPath);
    if (!again)
        return false;
    for (const fmt::DirEntry& entry : again.value().directory)
        if ((entry.type == fmt::chunk::AUDI || entry.type == fmt::chunk::AUDT) && !again.value().readChunk(entry))
            return false;
    return job.kind == 2 || again.value().model == job.model;
}

}  // namespace kv6::ui::zemedit::fuzz
