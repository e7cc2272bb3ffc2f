#pragma once
// One attempt to install a pack: its manifest checked, its files staged resumably under
// the pack's staging lock, verified on two threads, and installed as kits, a morph bank
// or archives; the included library's install journal written on the way.
#include "services/store/InstallFiles.h"
#include "services/store/MorphInstall.h"
#include "services/store/PackManifest.h"
#include "services/store/StoreBackend.h"
#include "services/store/StoreStatus.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kv6::lib {
class IndexStore;
}

namespace kv6::core::store {

// The folders and hooks the store host assembles; read-only during an install.
struct DownloadDirs {
    std::string downloadsDir;  // staging files, the staging lock, the included library's journals
    std::string libraryDir;    // where packs install
    std::function<bool(const std::string& archive, const std::string& destination, std::vector<std::string>& installed,
                       std::string& error)>
        unzip;
    std::function<bool(const std::string& archive, const std::string& destination, const PackManifest& manifest,
                       std::atomic<bool>* cancel, lib::IndexStore* index, std::vector<std::string>& installed,
                       std::string& error)>
        unzipForManifest;
    std::function<bool(const std::string& archive, const std::string& destination, const PackManifest& manifest,
                       std::atomic<bool>* cancel, lib::IndexStore* index, std::vector<std::string>& installed,
                       std::string& error, InstallReport* report)>
        unzipWithReport;
    std::string morphDir;  // empty: morph packs are refused
    // The state layer's morph bank reader; empty refuses every bank.
    MorphContainerCheck isMorphContainer;
};

struct InstallOutcome {
    StoreStatus status;
    std::vector<std::string> installedPaths;  // install order, a failed hook's paths too
    PackManifest manifest;
    std::string version;
    std::vector<InstalledFile> inventory;
    InstallReport report;  // only the report-aware hook fills it
};

inline constexpr const char* kThreadVerify = "kv6-t18";

struct DownloadManager {
    using Progress = std::function<void(const DownloadProgress&)>;
    // Blocks until the pack is installed or the attempt failed; the progress callback
    // runs on this thread or on "kv6-t18", never on two at once. The caller's worker
    // thread; allocates, blocks on the network, the disk and another process's lock.
    static InstallOutcome downloadAndInstall(StoreBackend& backend, const PackManifest& manifest,
                                             const DownloadDirs& dirs, lib::IndexStore* index,
                                             const Progress& progress, std::atomic<bool>* cancel);
};

}  // namespace kv6::core::store
