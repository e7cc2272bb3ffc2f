#pragma once
// Community kits through the store's download queue: a store backend whose manifest
// comes from the community's download answer (or a collection's primed one), which
// picks an installed name that never overwrites another kit, and whose file fetch
// streams the signed address.
#include "services/community/CommunityBackend.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

namespace kv6::core::store::community {

inline constexpr const char* kCommunityPackPrefix = "community:";

class CommunityDownloadBackend final : public StoreBackend {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct CachedDownload {
        DownloadItem item;
        std::chrono::steady_clock::time_point fetchedAt;
        std::string fileName;
        bool primed = false;
    };

    // The backend outlives this one; `clock` empty: the steady clock.
    explicit CommunityDownloadBackend(CommunityBackend& community, Clock clock = {});

    StoreStatus fetchPacks(std::vector<CatalogPack>& out, std::atomic<bool>* cancel) override;
    StoreStatus fetchLibraries(std::vector<CatalogLibrary>& out, std::atomic<bool>* cancel) override;
    StoreStatus fetchLibraryDetail(const std::string& libraryId, LibraryDetail& out,
                                   std::atomic<bool>* cancel) override;
    // The queue's worker; blocks on the network; takes the mutex briefly.
    StoreStatus fetchManifest(const std::string& packId, PackManifest& out, std::atomic<bool>* cancel) override;
    StoreStatus downloadFile(const std::string& packId, const ManifestFile& file, const std::string& stagingPath,
                             std::uint64_t resumeOffset, const Progress& progress, std::atomic<bool>* cancel) override;

    // A collection's items, usable once each within 600 s. Any thread; takes the mutex.
    void prime(const std::vector<DownloadItem>& items);
    // Where community kits install ("Community" below the kit library). Any thread; takes the mutex.
    void setInstallRoot(std::string root);
    std::string installRoot();

    static constexpr std::chrono::seconds kPrimedLife{600};

private:
    std::chrono::steady_clock::time_point now() const;

    CommunityBackend& community;
    const Clock clock;
    std::mutex mutex;
    std::map<std::string, CachedDownload> cache;  // under mutex
    std::string root;                             // under mutex
};

// A community status as the queue's status: Offline retries, the rest by kind; the
// kind's word when it has no text. Any thread.
StoreStatus toStoreStatus(const CommunityStatus& status);

}  // namespace kv6::core::store::community
