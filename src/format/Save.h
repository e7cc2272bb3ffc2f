#pragma once
// Saving kits so that no half-written kit is ever seen: every kit is written
// into a new temporary file in the target's folder, checked, forced to disk and
// renamed over the target. Kits with several hard links or another owner keep
// their identity through an in-place copy of the finished, synced file.
#include <atomic>
#include <string>
#include <vector>

#include "format/Model.h"
#include "format/Reader.h"
#include "format/ReaderPolicy.h"
#include "format/Result.h"
#include "format/Writer.h"

namespace kv6::fmt {

// Saves a kit from a model and payload blobs held in memory.
Result<Unit> writeZem6(const std::string& targetPath, const Zem6Model& model, const std::vector<PayloadBlob>& blobs,
                       const Zem6WriteOptions& options = {});

// Writes a kit straight into the file at path (created, or truncated when it is there) and
// proves it with the reader, without a flush to disk: for a file of the caller's own that
// it commits itself. A failed write removes the file. Any thread but the audio thread;
// allocates, blocks on the disk.
Result<Unit> writeZem6ToPath(const std::string& path, const Zem6Model& model, const std::vector<StagedPayload>& staged,
                             const PayloadSupplier& supplier, const Zem6WriteOptions& options = {});

// Audio chunks of an open kit staged for a save: each is read and proven when the writer
// asks for it, into one buffer kept for all of them. A chunk the writer would frame the
// same way is handed over framed, so it is neither copied, hashed nor given its CRC again.
// The kit must stay open while the chunks are written. One thread at a time; allocates.
class CopiedChunks {
public:
    explicit CopiedChunks(const Zem6File& source) : source_(source) {}

    void add(const DirEntry& entry);
    const std::vector<StagedPayload>& staged() const { return staged_; }
    // The chunk of staged index i as the writer's supplier gives it.
    Result<ByteView> fetch(std::size_t index);

private:
    const Zem6File& source_;
    std::vector<const DirEntry*> entries_;
    std::vector<StagedPayload> staged_;
    ChunkBuffer buffer_;
};

// Saves a kit from a model and the audio chunks of an existing kit (which may
// be the target itself); the audio is copied, not decoded. The result is unsigned.
// `cancel` (may be null) is checked once per audio chunk: a set flag fails the save,
// which removes its temporary file and leaves the target as it was.
Result<Unit> rewriteZem6(const std::string& sourcePath, const std::string& targetPath, const Zem6Model& model,
                         const Zem6ReaderPolicy& policy = {}, const std::atomic<bool>* cancel = nullptr);

namespace detail {

struct SaveTarget {
    std::string path;  // symbolic links resolved
    bool exists = false;
    bool isRegular = false;
    bool inPlace = false;  // two or more hard links, or another owner
};

Result<SaveTarget> resolveSaveTarget(const std::string& path);
// "<folder>.kv6w-<pid>-<n>.tmp", n from a process-wide counter starting at 1.
std::string makeTempName(const std::string& folderPrefix);
std::string userTempFolder();

}  // namespace detail

}  // namespace kv6::fmt
