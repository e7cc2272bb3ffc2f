#include "library/LibraryServices.h"

#include "runtime/AppDataFolder.h"
#include "runtime/Pending.h"
#include "runtime/SharedService.h"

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
