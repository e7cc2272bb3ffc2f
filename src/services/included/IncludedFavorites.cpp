// Favourite transfers of included-library updates: handed to the library view once per
// key, acknowledged in the folder's file under its merge lock, retried 5 s after a failure.
#include "services/included/IncludedLibraryController.h"

#include "library/core/FileDigests.h"
#include "runtime/Paths.h"
#include "services/store/FavoriteAcks.h"
#include "services/store/InstallPaths.h"

#include <set>

namespace kv6::core::store {

namespace {
// Holds back the whole pending list, not just the keys that failed: after a failure at 20000 ms
// nothing is written before 25000 ms, unless the controller is stopping.
constexpr std::int64_t kAckRetryMs = 5000;
}

// Queues those replacements of a journal that are neither acknowledged nor queued and whose file
// on disk is still the one the update wrote. Calling it again with the same journal adds no key
// that is still queued.
void IncludedLibraryController::recordFavoriteTransfers(const InstallJournal& journal)
{
    if (journal.root.empty() || journal.replacements.empty())
        return;
    const std::set<std::string> acked = readFavoriteAcks(favoriteAckPath(pathText(stateFolder), journal.root));
    for (const CompletedUpdate& update : journal.replacements) {
        if (cancel.load())
            return;
        const std::string key = favoriteTransferKey(update);
        if (acked.count(key) != 0)
            continue;
        const InstalledFile* entry = nullptr;
        // The manifest holds relative paths and the update a full one, so the path is joined again
        // for the comparison.
        for (const InstalledFile& e : journal.manifest.installedFiles)
            if (pathJoin(journal.root, e.relativePath) == update.targetPath) {
                entry = &e;
                break;
            }
        // A target without an entry, or with other content, is skipped without an error; a later
        // call may still pick it up.
        if (entry == nullptr
            || !verifyInstalledFile(update.targetPath, entry->bytes, entry->sha256, &cancel, false, journal.root))
            continue;
        const auto identity = lib::quickFileDigest(update.targetPath);
        if (!identity.ok() || identity.value() != update.targetDigest)
            continue;
        // Locked only after the file reads, so callers of status() do not wait for the disk.
        std::lock_guard<std::mutex> lock(mutex);
        if (transferKeys.count(key) != 0)
            continue;
        // Keeps the folder with the key, because transfersApplied receives only updates and needs
        // to know which folder's file to acknowledge in.
        transferKeys[key] = journal.root;
        favoriteTransfers.push_back(update);
    }
}

std::vector<CompletedUpdate> IncludedLibraryController::favoriteTransfersCopy()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The entries stay queued until transfersApplied names them, so a second call returns them
    // again.
    return favoriteTransfers;
}

void IncludedLibraryController::transfersApplied(const std::vector<CompletedUpdate>& applied)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const CompletedUpdate& update : applied) {
            const std::string key = favoriteTransferKey(update);
            const auto it = transferKeys.find(key);
            // An unknown or already applied key is passed over, so a duplicate in the list cannot
            // queue a second acknowledgement.
            if (it == transferKeys.end())
                continue;
            pendingAcks.emplace_back(it->second, key);
            transferKeys.erase(it);
            std::erase_if(favoriteTransfers, [&key](const CompletedUpdate& u) { return favoriteTransferKey(u) == key; });
        }
    }
    wake.notify_all();
}

// Takes the pending list under the mutex, writes the files without it, and puts back what failed.
void IncludedLibraryController::flushFavoriteAcknowledgements()
{
    bool stopping = false;
    std::vector<std::pair<std::string, std::string>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = stopRequested;
        // The delay is ignored when stopping, since the flush after the worker's loop is the last
        // one.
        if (!stopping && clock.nowMs() < nextAckFlush)
            return;
        taken = std::move(pendingAcks);
        pendingAcks.clear();
    }
    if (taken.empty())
        return;
    // One merge per folder: three keys of one folder cost a single write.
    std::map<std::string, std::set<std::string>> groups;
    for (const auto& [folder, key] : taken)
        groups[folder].insert(key);
    bool requeued = false;
    std::vector<std::pair<std::string, std::string>> again;
    for (const auto& [folder, keys] : groups) {
        // mergeFavoriteAcks reads the file again under the merge lock and writes the union.
        const std::string path = favoriteAckPath(pathText(stateFolder), folder);
        if (!mergeFavoriteAcks(path, keys, &stopFlag, stopping)) {
            requeued = true;
            for (const std::string& key : keys)
                again.emplace_back(folder, key);
        }
    }
    if (requeued) {
        std::lock_guard<std::mutex> lock(mutex);
        // Appended, not assigned, because transfersApplied may have added new entries during the
        // writes.
        pendingAcks.insert(pendingAcks.end(), again.begin(), again.end());
        nextAckFlush = clock.nowMs() + kAckRetryMs;
    }
}

}  // namespace kv6::core::store
