#pragma once
// Saving kits so that no half-written kit is ever seen: every kit is written
// into a new temporary file in the target's folder, checked, forced to disk and
// renamed over the target. Kits with several hard links or another owner keep
// their identity through an in-place copy of the finished, synced file.
#include <string>
#include <vector>

#include "format/Model.h"
#include "format/ReaderPolicy.h"
#include "format/Result.h"
#include "format/Writer.h"

namespace kv6::fmt {

// Saves a kit from a model and payload blobs held in memory.
Result<Unit> writeZem6(const std::string& targetPath, const Zem6Model& model, const std::vector<PayloadBlob>& blobs,
                       const Zem6WriteOptions& options = {});

// Saves a kit from a model and the audio chunks of an existing kit (which may
// be the target itself); the audio is copied, not decoded. The result is unsigned.
Result<Unit> rewriteZem6(const std::string& sourcePath, const std::string& targetPath, const Zem6Model& model,
                         const Zem6ReaderPolicy& policy = {});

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
