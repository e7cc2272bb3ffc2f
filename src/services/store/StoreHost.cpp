#include "services/store/StoreHost.h"

#include "platform/Threads.h"
#include "runtime/AppDataFolder.h"
#include "services/store/InstallPaths.h"
#include "services/store/ZipArchive.h"

#include <juce_events/juce_events.h>

namespace kv6::core::store {

StoreHost::StoreHost(StoreAddresses addresses, net::TransportOptions options, Post poster, WaitClock& clock)
    : transport(addresses.available() ? addresses.apiBase : std::string(), std::move(options)),
      backend(transport, std::move(addresses)),
      downloads(clock, 2000, 60000),
      post(poster ? std::move(poster)
                  : Post([](std::function<void()> call) { juce::MessageManager::callAsync(std::move(call)); }))
{
}

StoreHost::~StoreHost() { shutdown(); }

void StoreHost::shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    stopping = true;
    transport.shutdown();
    downloads.stop();
    // Every job's transfer takes the stop flag as its cancel flag, so none waits out the 4 s.
    (void) detailPool.removeAllJobs(true, 4000);
    if (fetchThread.joinable())
        fetchThread.join();
    if (refreshThread.joinable())
        refreshThread.join();
}

void StoreHost::fetchBoth(bool refresh, const std::function<void()>& done)
{
    platform::setCurrentThreadName(refresh ? kThreadCatalogRefresh : kThreadCatalogFetch);
    std::vector<CatalogPack> newPacks;
    std::vector<CatalogLibrary> newLibraries;
    const bool packsOk = backend.fetchPacks(newPacks, &stopping).ok();
    const bool librariesOk = backend.fetchLibraries(newLibraries, &stopping).ok();
    {
        const std::lock_guard<std::mutex> lock(catalogMutex);
        // Rows read before a failure are never shown: the lists change only together.
        if (packsOk && librariesOk) {
            packs = std::move(newPacks);
            libraries = std::move(newLibraries);
        }
        catalogOk = packsOk && librariesOk;
        if (refresh)
            refreshing = false;
    }
    if (done && !stopping.load())
        post(done);
}

void StoreHost::refreshCatalog(std::function<void()> done)
{
    {
        const std::lock_guard<std::mutex> lock(catalogMutex);
        if (refreshing || stopping.load())
            return;
        refreshing = true;
    }
    if (refreshThread.joinable())
        refreshThread.join();
    refreshThread = std::thread([this, done = std::move(done)] { fetchBoth(true, done); });
}

void StoreHost::ensureCatalogFetch(std::function<void()> done)
{
    const std::lock_guard<std::mutex> lock(catalogMutex);
    if (catalogFetchStarted || stopping.load())
        return;
    catalogFetchStarted = true;
    fetchThread = std::thread([this, done = std::move(done)] { fetchBoth(false, done); });
}

void StoreHost::fetchDetail(const std::string& libraryId, std::function<void(bool, LibraryDetail)> done)
{
    if (stopping.load())
        return;
    detailPool.addJob([this, id = libraryId, done = std::move(done)] {
        platform::setCurrentThreadName(kThreadStoreDetail);
        LibraryDetail detail;
        const bool ok = backend.fetchLibraryDetail(id, detail, &stopping).ok();
        if (stopping.load() || !done)
            return;
        post([done, ok, detail = std::move(detail)]() mutable { done(ok, std::move(detail)); });
    });
}

StoreHost::ZipHook StoreHost::makeZipExtractor()
{
    return [](const std::string& zipPath, const std::string& destDir, std::vector<std::string>& installed,
              std::string& error) {
        return extractZipArchive(zipPath, destDir, PackManifest{}, nullptr, installed, error, nullptr);
    };
}

juce::File StoreHost::downloadsDir()
{
    const juce::File dir = appDataFolder().getChildFile("Downloads");
    if (!dir.isDirectory())
        (void) dir.createDirectory();
    return dir;
}

juce::File StoreHost::libraryRoot()
{
    return appDataFolder().getChildFile("Zem Files");
}

void StoreHost::attachDownloads(lib::IndexStore* library)
{
    DownloadDirs dirs;
    dirs.downloadsDir = downloadsDir().getFullPathName().toStdString();
    const juce::File root = libraryRoot();
    (void) root.createDirectory();
    dirs.libraryDir = root.getFullPathName().toStdString();
    dirs.morphDir = defaultMorphFolder().getFullPathName().toStdString();
    dirs.unzip = makeZipExtractor();
    dirs.unzipForManifest = [](const std::string& archive, const std::string& dest, const PackManifest& manifest,
                               std::atomic<bool>* cancel, lib::IndexStore*, std::vector<std::string>& installed,
                               std::string& error) {
        return extractZipArchive(archive, dest, manifest, cancel, installed, error, nullptr);
    };
    dirs.unzipWithReport = [](const std::string& archive, const std::string& dest, const PackManifest& manifest,
                              std::atomic<bool>* cancel, lib::IndexStore*, std::vector<std::string>& installed,
                              std::string& error, InstallReport* report) {
        return extractZipArchive(archive, dest, manifest, cancel, installed, error, report);
    };
    downloads.attach(&backend, std::move(dirs), library);
}

std::set<std::string> presentInstalls(const InstalledFileList& list)
{
    std::set<std::string> out;
    for (const auto& [id, files] : list.items())
        for (const std::string& file : files)
            if (juce::File(juce::String::fromUTF8(file.c_str())).exists()) {
                out.insert(id);
                break;
            }
    return out;
}

}  // namespace kv6::core::store
