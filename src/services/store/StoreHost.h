#pragma once
// The one object through which the editor reaches the store: transport, web API client,
// download queue, the detail pool and the catalogue the store page and the library view
// show. Network calls run off the message thread; their completions are posted back.
#include "services/InstalledFileList.h"
#include "services/store/DownloadCoordinator.h"
#include "services/store/StoreBackend.h"
#include "services/store/StoreTransport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kv6::core::store {

inline constexpr const char* kThreadCatalogFetch = "kv6-t16";
inline constexpr const char* kThreadCatalogRefresh = "kv6-t17";
inline constexpr const char* kThreadStoreDetail = "kv6-t30";

// The ids of the list that still have at least one listed file on disk. Any thread; takes
// the list's mutex for the copy, then reads the disk.
std::set<std::string> presentInstalls(const InstalledFileList& list);

class StoreHost {
public:
    // Hands a completion to the message thread (the product: MessageManager::callAsync).
    using Post = std::function<void(std::function<void()>)>;
    using ZipHook = std::function<bool(const std::string& zipPath, const std::string& destDir,
                                       std::vector<std::string>& installed, std::string& error)>;

    // With no address set, every call answers "The store is not available." and sends
    // nothing. Message thread; allocates.
    explicit StoreHost(StoreAddresses addresses = readStoreAddresses(), net::TransportOptions options = {},
                       Post post = {}, WaitClock& clock = steadyWaitClock());
    // The teardown, then the members. Message thread; blocks up to the detail pool's 4 s.
    ~StoreHost();
    StoreHost(const StoreHost&) = delete;
    StoreHost& operator=(const StoreHost&) = delete;

    // A refresh of both lists on "kv6-t17"; dropped with its completion while one runs.
    // Message thread.
    void refreshCatalog(std::function<void()> done);
    // The host's one fetch of both lists on "kv6-t16"; later calls drop their completion.
    void ensureCatalogFetch(std::function<void()> done);
    // One library's detail on the pool; `done` gets whether it was read, never after the
    // teardown began. Message thread; returns at once.
    void fetchDetail(const std::string& libraryId, std::function<void(bool ok, LibraryDetail detail)> done);
    // The coordinator gets the backend, this host's folders and hooks, and the index.
    // Creates the library folder. Message thread.
    void attachDownloads(lib::IndexStore* library);
    // The plain archive hook: no manifest, cancel flag, index or report.
    static ZipHook makeZipExtractor();
    // appDataFolder()/"Downloads", created when missing. Any thread.
    static juce::File downloadsDir();
    // appDataFolder()/"Zem Files": where packs install.
    static juce::File libraryRoot();

    // Stop flag, transport shutdown, the queue's stop, the pool drained (4 s at most), the
    // catalogue threads joined. Idempotent. Message thread; blocks.
    void shutdown();

    // The catalogue as last read in full; read under catalogMutex.
    std::mutex catalogMutex;
    bool catalogOk = false;               // under catalogMutex
    std::vector<CatalogPack> packs;       // under catalogMutex
    std::vector<CatalogLibrary> libraries;  // under catalogMutex

    JuceStoreTransport transport;
    HttpStoreBackend backend;
    DownloadCoordinator downloads;

private:
    void fetchBoth(bool refresh, const std::function<void()>& done);

    Post post;
    juce::ThreadPool detailPool{2};
    std::thread fetchThread, refreshThread;
    bool catalogFetchStarted = false;  // under catalogMutex
    bool refreshing = false;           // under catalogMutex
    std::atomic<bool> stopping{false};
    bool shutDown = false;
};

}  // namespace kv6::core::store
