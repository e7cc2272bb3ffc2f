/*
 * Hands out the process's shared library objects and copies of the hub's published state. Both
 * acquire functions return shared ownership, so callers asking for the same thing while it is
 * alive get the same object. Readers hold the hand-off's mutex just long enough to copy, then use
 * their copy without it.
 */
#include "library/LibraryServices.h"

#include "runtime/AppDataFolder.h"
#include "runtime/Pending.h"
#include "runtime/SharedService.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kv6::lib {

std::atomic<bool> autoTrimOnImport{true};

}  // namespace kv6::lib

namespace kv6::core {

ImportRunner::ImportRunner()
{
    // The runner's thread and queue come with the library import work.
    KV6_PENDING("library");
}

ImportRunner::~ImportRunner() = default;

std::shared_ptr<ImportRunner> acquireImportRunner()
{
    return acquireSharedService<ImportRunner>([] { return std::make_shared<ImportRunner>(); });
}

std::vector<LibraryIndexHub::Core::Handoff::FolderStatus> LibraryIndexHub::Core::Handoff::folderStatus()
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<FolderStatus> out;
    out.reserve(locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) {
        FolderStatus status;
        status.path = locations[i];
        // The vectors may differ in length: with three locations and states {1, 0}, the folders
        // read available, unavailable, unavailable.
        status.available = i < locationStates.size() && locationStates[i] == 1;
        if (i < locationCounts.size()) {
            status.kits = locationCounts[i].first;
            status.audioFiles = locationCounts[i].second;
        }
        out.push_back(std::move(status));
    }
    return out;
}

LibraryIndexHub::Core::Handoff::Published LibraryIndexHub::Core::Handoff::published()
{
    const std::lock_guard<std::mutex> lock(mutex);
    Published out;
    out.id = snapshotId;
    out.rowsId = rowsId;
    if (locationSnapshot != nullptr) {
        out.generation = locationSnapshot->generation;
        // The rows are shared rather than copied, so the lock is held briefly however large the
        // index is.
        out.rows = locationSnapshot->records;
        out.hasRows = out.rows != nullptr;
    }
    return out;
}

lib::IndexSnapshot LibraryIndexHub::latestSnapshot() const
{
    Core::Handoff& handoff = *core->handoff;
    const std::lock_guard<std::mutex> lock(handoff.mutex);
    return handoff.locationSnapshot != nullptr ? *handoff.locationSnapshot : lib::IndexSnapshot{};
}

std::shared_ptr<LibraryIndexHub> acquireLibraryIndexHub(const std::string& indexPath, const std::string& favouritesPath,
                                                        const LibraryHubEnvFactory& factory)
{
    // Entries are never erased: a dead hub's entry is reused by the next acquisition.
    static std::mutex mutex;
    // Allocated and never deleted, so the map is not destroyed at process exit; its weak pointers
    // keep no hub alive.
    static auto* hubs = new std::map<std::string, std::weak_ptr<LibraryIndexHub>>();
    const std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*hubs)[indexPath];
    if (auto live = slot.lock())
        return live;
    // Built under the lock, so two threads asking for one path cannot make two hubs. The factory
    // must not acquire a hub itself, as the mutex is not recursive. A live hub returned above
    // leaves the caller's favourites path and factory unused.
    auto hub = std::make_shared<LibraryIndexHub>(indexPath, favouritesPath, factory());
    slot = hub;
    return hub;
}

LibraryHubEnvFactory defaultHubEnvironment() { return juceLibraryHubEnv; }

std::string libraryIndexPath() { return appDataFolder().getChildFile("library.kvidx").getFullPathName().toStdString(); }
std::string libraryFavoritesPath() { return appDataFolder().getChildFile("library.kvfav").getFullPathName().toStdString(); }

}  // namespace kv6::core
