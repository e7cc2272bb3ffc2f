#pragma once
// Unsaved-work snapshots of the kit editor: what one snapshot is made from, its file
// name in the instance's unsaved folder, and the write itself (through a temporary
// file that is committed or removed).
#include "format/Model.h"
#include "format/ReaderPolicy.h"
#include "format/Result.h"
#include "format/Writer.h"
#include "format/instruments/Legacy.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::zemedit::logic {

// A float AUDI payload held by reference: its 64-byte head and the floats after it are
// put together only as the writer takes the payload, into the writer's one scratch
// buffer, so a kit of many added samples is not copied into payloads first.
struct FloatStage {
    std::uint64_t uid = 0;
    std::array<std::uint8_t, 64> head{};
    std::shared_ptr<const std::vector<float>> audio;
};

// The payload's bytes (head, then the floats) in out, replacing what it held. Any thread;
// allocates only to grow out.
void floatStageBytes(const FloatStage& stage, fmt::Bytes& out);

struct SnapshotJob {
    // 0 a new kit, 1 the source is a current kit file, 2 the source is a legacy kit file.
    std::uint8_t kind = 0;
    fmt::Zem6Model model;
    std::vector<fmt::PayloadBlob> staged;
    // Float payloads written after the staged ones.
    std::vector<FloatStage> floats;
    // Source payload uids the staged payloads replace (kind 1).
    std::vector<std::uint64_t> replacedUids;
    // Imported legacy payload uids to leave out (kind 2).
    std::vector<std::uint64_t> droppedUids;
    std::string sourcePath;
    fmt::Zem6ReaderPolicy readerPolicy;
    std::shared_ptr<const void> shared;
    bool payloadsChanged = false;
    std::uint64_t sourceSampleCount = 0;
    bool structureChanged = false;
    std::string editedKitPath;
    int tag = 0;
    std::string namePrefix;
    std::uint64_t editCount = 0;
    std::string targetPath;
    // Run on the written temporary file before it replaces the target (a save's measure,
    // which may rewrite it); a failure keeps the target as it was. Empty: nothing.
    std::function<fmt::Result<fmt::Unit>(const std::string&)> beforeCommit;
    // Reads the legacy kit file of kind 2 again (empty: the legacy importer).
    std::function<fmt::Result<fmt::LegacyImport>(const std::string&)> importLegacy;
};

// The series id of a snapshot name "<16 lower-case hex digits>-<digits>.zem": the 16
// digits; empty for any other name. Any thread; allocates.
std::string snapshotSeriesId(std::string_view fileName);

// "<prefix>-<n>.zem" with n = K + editCount, K the number of the resumed snapshot's
// name when it is a series name whose number fits (else 0). Any thread; allocates.
std::string snapshotFileName(const std::string& prefix, std::string_view resumedFileName, std::uint64_t editCount);

// Writes the job's kit to its target path through "<target>.kv6tmp": kind 0 from the
// model and staged payloads, kind 1 over the source's audio chunks (only the metadata
// rewritten when nothing but metadata changed), kind 2 from the imported legacy kit.
// The temporary file never survives; the target is changed only by a successful
// commit. shouldExit (may be empty) is asked between chunks: true ends the job with
// "snapshot cancelled". The written path, or the error. Any thread but the audio
// thread; allocates, blocks on the disk.
fmt::Result<std::string> writeSnapshot(const SnapshotJob& job, const std::function<bool()>& shouldExit = {});

}  // namespace kv6::ui::zemedit::logic
