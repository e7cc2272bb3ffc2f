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
        out.rows = locationSnapshot->records;
        out.hasRows = out.rows != nullptr;
    }
    return out;
}

void LibraryIndexHub::Core::requestReindex(const std::string& path)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (std::find(reindexQueue.begin(), reindexQueue.end(), path) == reindexQueue.end())
            reindexQueue.push_back(path);
    }
    wake.signal();
}

bool LibraryIndexHub::Core::isBusy()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return loadPending || busy || !scanQueue.empty() || !reindexQueue.empty();
}

bool LibraryIndexHub::Core::isScanning()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return loadPending || !scanningFolder.empty() || !scanQueue.empty();
}

lib::IndexSnapshot LibraryIndexHub::latestSnapshot() const
{
    Core::Handoff& handoff = *core->handoff;
    const std::lock_guard<std::mutex> lock(handoff.mutex);
    return handoff.locationSnapshot != nullptr ? *handoff.locationSnapshot : lib::IndexSnapshot{};
}

LibraryIndexHub::LibraryIndexHub(juce::File index, juce::File favourites, Environment env)
    : indexFile(std::move(index)), favouritesFile(std::move(favourites)), environment(std::move(env))
{
    // Reading and watching the index come with the library index work.
    KV6_PENDING("library");
}

std::shared_ptr<LibraryIndexHub> acquireLibraryIndexHub(
    const juce::File& indexPath, const juce::File& favouritesPath, LibraryIndexHub::Environment environment)
{
    static std::mutex mutex;
    static auto* hubs = new std::map<juce::String, std::weak_ptr<LibraryIndexHub>>();
    const std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*hubs)[indexPath.getFullPathName()];
    if (auto live = slot.lock())
        return live;
    auto hub = std::make_shared<LibraryIndexHub>(indexPath, favouritesPath, std::move(environment));
    slot = hub;
    return hub;
}

LibraryIndexHub::Environment defaultHubEnvironment()
{
    return [](const juce::String& key) { return juce::SystemStats::getEnvironmentVariable(key, {}); };
}

juce::File libraryIndexPath() { return appDataFolder().getChildFile("library.kvidx"); }
juce::File libraryFavoritesPath() { return appDataFolder().getChildFile("library.kvfav"); }

}  // namespace kv6::core
