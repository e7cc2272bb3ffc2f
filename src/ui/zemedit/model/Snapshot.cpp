/*
 * Writes a kit model and its audio to a temporary file and, when that works, commits it over the
 * target; it also makes and parses the numbered snapshot names. `writeSnapshot` guards the
 * temporary file and hands the job to `writeKind`, which picks the audio: staged payloads alone,
 * chunks copied from the current kit file, or blobs imported from a legacy one. Each route gives
 * the writer a staged list and a supplier called by index, so both must keep the same order. The
 * optional check before the commit sees the complete temporary file.
 */
#include "ui/zemedit/model/Snapshot.h"

#include "format/Container.h"
#include "format/Reader.h"
#include "format/Save.h"
#include "format/instruments/Legacy.h"
#include "ui/zemedit/model/KitPaths.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <unordered_set>

namespace kv6::ui::zemedit::logic {

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The number of a series name; nullopt for another name or one too long to fit.
std::optional<std::uint64_t> seriesNumber(std::string_view name)
{
    if (snapshotSeriesId(name).empty())
        return std::nullopt;
    // 17 skips the 16 hex digits and the dash, 4 is the length of ".zem". A name of 24 characters
    // leaves 3 digits.
    const std::string_view digits = name.substr(17, name.size() - 17 - 4);
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The cap of 10^18 leaves wide room below the 64-bit limit for the edit count added in
    // `snapshotFileName`.
    if (error != std::errc() || end != digits.data() + digits.size() || n > 1000000000000000000ull)
        return std::nullopt;
    return n;
}

void appendFloats(std::vector<fmt::StagedPayload>& staged, const std::vector<FloatStage>& floats)
{
    for (const auto& f : floats)
        staged.push_back(fmt::StagedPayload{fmt::chunk::AUDI, f.uid});
}

// The returned view points into `scratch`, so it holds only until the buffer is filled again.
fmt::ByteView floatView(const FloatStage& stage, fmt::Bytes& scratch)
{
    floatStageBytes(stage, scratch);
    return fmt::ByteView(scratch);
}

// The temporary file is the job's own and the commit flushes it, so the kit is written
// straight into it.
fmt::Result<fmt::Unit> writeBlobs(const std::string& temporary, const fmt::Zem6Model& model,
                                  const std::vector<fmt::PayloadBlob>& blobs, const std::vector<FloatStage>& floats,
                                  bool legacyMark)
{
    // Blobs come first and floats after them, the order the supplier assumes: with 2 blobs, index
    // 3 is `floats[1]`.
    std::vector<fmt::StagedPayload> staged = fmt::stagedOf(blobs);
    appendFloats(staged, floats);
    const fmt::PayloadSupplier supplier = [&](std::size_t i, fmt::Bytes& scratch) -> fmt::Result<fmt::ByteView> {
        if (i < blobs.size())
            return fmt::ByteView(blobs[i].bytes);
        return floatView(floats[i - blobs.size()], scratch);
    };
    return fmt::writeZem6ToPath(temporary, model, staged, supplier, {legacyMark});
}

// Writes the model over the source's audio chunks that keep takes, then the staged
// payloads. The source's chunks are read and proven one at a time as the writer takes
// them, so no more than one of them is held at once; cancelled is asked before each.
fmt::Result<fmt::Unit> writeOverSource(const fmt::Zem6File& source, const std::function<bool(const fmt::DirEntry&)>& keep,
                                       const std::vector<fmt::PayloadBlob>& added,
                                       const std::vector<FloatStage>& floats, const fmt::Zem6Model& model,
                                       const std::string& temporary, bool legacyMark,
                                       const std::function<bool()>& cancelled)
{
    fmt::CopiedChunks copied(source);
    for (const auto& entry : source.directory)
        if ((entry.type == fmt::chunk::AUDI || entry.type == fmt::chunk::AUDT) && keep(entry))
            copied.add(entry);
    std::vector<fmt::StagedPayload> staged = copied.staged();
    const std::size_t fromSource = staged.size();
    const std::vector<fmt::StagedPayload> stagedAdded = fmt::stagedOf(added);
    staged.insert(staged.end(), stagedAdded.begin(), stagedAdded.end());
    appendFloats(staged, floats);
    // Indexes run over source chunks, then added blobs, then floats. With 3 chunks and 2 blobs,
    // `firstFloat` is 5 and index 6 is `floats[1]`.
    const std::size_t firstFloat = fromSource + added.size();
    const fmt::PayloadSupplier supplier = [&](std::size_t i, fmt::Bytes& scratch) -> fmt::Result<fmt::ByteView> {
        if (cancelled())
            return fmt::makeError(fmt::ErrorCode::WriteIo, "snapshot cancelled");
        if (i < fromSource)
            return copied.fetch(i);
        if (i < firstFloat)
            return fmt::ByteView(added[i - fromSource].bytes);
        return floatView(floats[i - firstFloat], scratch);
    };
    // Asked once before the write too, since a kit without payloads gives the supplier nothing to
    // be called for.
    if (cancelled())
        return fmt::makeError(fmt::ErrorCode::WriteIo, "snapshot cancelled");
    return fmt::writeZem6ToPath(temporary, model, staged, supplier, {legacyMark});
}

fmt::Result<std::string> writeKind(const SnapshotJob& job, const fmt::Zem6Model& model, const std::string& temporary,
                                   const std::function<bool()>& shouldExit)
{
    const std::function<bool()> cancelled = [&] { return shouldExit && shouldExit(); };
    const auto finish = [&](fmt::Result<fmt::Unit> written) -> fmt::Result<std::string> {
        // Success carries an empty string, as the caller puts in the target path itself.
        if (!written)
            return std::move(written).error();
        return std::string();
    };
    if (job.kind == 0)
        return finish(writeBlobs(temporary, model, job.staged, job.floats, model.lgcy.has_value()));
    if (job.kind == 1) {
        auto opened = fmt::Zem6File::open(job.sourcePath, job.readerPolicy);
        if (!opened)
            return std::move(opened).error();
        const fmt::Zem6File& source = opened.value();
        // Only the metadata changed: every audio chunk is copied and the source's legacy mark
        // kept, as a metadata rewrite does. The target is the job's own temporary file, so
        // proving each chunk as the writer takes it is all a proof before the write would give.
        if (!job.payloadsChanged && !job.structureChanged && model.samples.size() == job.sourceSampleCount)
            return finish(writeOverSource(
                source, [](const fmt::DirEntry&) { return true; }, {}, {}, model, temporary,
                (source.superblock.flags & fmt::kSuperblockLegacyMark) != 0, cancelled));
        // Only chunks that a sample row still names, through either uid, are copied; those of
        // removed samples drop out here.
        std::unordered_set<std::uint64_t> used;
        for (const auto& row : model.samples) {
            used.insert(row.audi_uid);
            if (row.audt_uid)
                used.insert(*row.audt_uid);
        }
        const std::unordered_set<std::uint64_t> replaced(job.replacedUids.begin(), job.replacedUids.end());
        // A replaced uid is still used by its row, but its new bytes come from the staged
        // payloads, so copying the old chunk too would put the uid in twice.
        const auto kept = [&](const fmt::DirEntry& e) { return used.count(e.uid) && !replaced.count(e.uid); };
        return finish(
            writeOverSource(source, kept, job.staged, job.floats, model, temporary, model.lgcy.has_value(), cancelled));
    }
    auto imported = job.importLegacy ? job.importLegacy(job.sourcePath) : fmt::importLegacyZemFile(job.sourcePath);
    if (!imported)
        return std::move(imported).error();
    std::vector<fmt::PayloadBlob> blobs = std::move(imported).value().blobs;
    const std::unordered_set<std::uint64_t> dropped(job.droppedUids.begin(), job.droppedUids.end());
    // Dropping happens before the staged blobs are added, so a staged blob that reuses a dropped
    // uid is kept.
    std::erase_if(blobs, [&](const fmt::PayloadBlob& b) { return dropped.count(b.uid) != 0; });
    blobs.insert(blobs.end(), job.staged.begin(), job.staged.end());
    // Floats become full blobs here so that the filter on used uids below covers them too;
    // `writeBlobs` then gets an empty float list.
    for (const auto& f : job.floats) {
        fmt::PayloadBlob blob;
        blob.uid = f.uid;
        blob.type = fmt::chunk::AUDI;
        floatStageBytes(f, blob.bytes);
        blobs.push_back(std::move(blob));
    }
    std::unordered_set<std::uint64_t> used;
    for (const auto& row : model.samples) {
        used.insert(row.audi_uid);
        if (row.audt_uid)
            used.insert(*row.audt_uid);
    }
    std::erase_if(blobs, [&](const fmt::PayloadBlob& b) { return used.count(b.uid) == 0; });
    if (cancelled())
        return fmt::makeError(fmt::ErrorCode::WriteIo, "snapshot cancelled");
    return finish(writeBlobs(temporary, model, blobs, {}, true));
}

}  // namespace

// Copies the samples byte for byte, so they are stored in the machine's own float format.
// `stage.audio` must not be null; clearing `out` keeps its capacity for the next payload.
void floatStageBytes(const FloatStage& stage, fmt::Bytes& out)
{
    const auto* floats = reinterpret_cast<const std::uint8_t*>(stage.audio->data());
    out.clear();
    out.reserve(stage.head.size() + stage.audio->size() * sizeof(float));
    out.insert(out.end(), stage.head.begin(), stage.head.end());
    out.insert(out.end(), floats, floats + stage.audio->size() * sizeof(float));
}

std::string snapshotSeriesId(std::string_view name)
{
    // 22 characters is the shortest form: 16 hex digits, a dash, one digit and ".zem". Checking
    // the length first makes the fixed positions below valid to read.
    if (name.size() < 16 + 1 + 1 + 4 || name.substr(name.size() - 4) != ".zem" || name[16] != '-')
        return {};
    if (!std::all_of(name.begin(), name.begin() + 16, isLowerHex))
        return {};
    const std::string_view digits = name.substr(17, name.size() - 17 - 4);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return std::string(name.substr(0, 16));
}

std::string snapshotFileName(const std::string& prefix, std::string_view resumedFileName, std::uint64_t editCount)
{
    // Resuming a snapshot numbered 12 with an edit count of 3 gives 15, so numbers keep rising
    // within a series; an unusable name starts from 0.
    const std::uint64_t k = seriesNumber(resumedFileName).value_or(0);
    return prefix + "-" + std::to_string(k + editCount) + ".zem";
}

fmt::Result<std::string> writeSnapshot(const SnapshotJob& job, const std::function<bool()>& shouldExit)
{
    if (job.targetPath.empty())
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "snapshot has no destination");
    // Declared outside the `try`, so the file is removed on each way out, the memory failure
    // included, and its path is still there for that message.
    const ScopedTempFile temporary(job.targetPath + ".kv6tmp");
    try {
        auto written = writeKind(job, job.model, temporary.path(), shouldExit);
        if (!written)
            return written;
        // This must come before the commit: a failed check returns while the target still has its
        // old content.
        if (job.beforeCommit)
            if (auto checked = job.beforeCommit(temporary.path()); !checked)
                return std::move(checked).error();
        auto committed = commitTempFile(temporary.path(), job.targetPath);
        if (!committed)
            return std::move(committed).error();
        return job.targetPath;
    } catch (const std::bad_alloc&) {
        // A kit too large for memory is a failed write, not the end of the process.
        return fmt::makeError(fmt::ErrorCode::WriteIo, "out of memory while writing '" + temporary.path() + "'");
    }
}

}  // namespace kv6::ui::zemedit::logic
