#include "services/community/CommunityDownloadBackend.h"

#include "runtime/Paths.h"
#include "services/community/KitCommunityRecord.h"
#include "services/store/InstallNames.h"

#include <sys/stat.h>

namespace kv6::core::store::community {

namespace {

using Kind = CommunityStatus::Kind;

bool kitIdOf(const std::string& packId, std::string& id)
{
    const std::string prefix = kCommunityPackPrefix;
    if (packId.size() <= prefix.size() || packId.compare(0, prefix.size(), prefix) != 0)
        return false;
    id = packId.substr(prefix.size());
    return true;
}

StoreStatus notCommunity() { return StoreStatus::make(StoreStatus::Refused, "not a community download"); }

}  // namespace

StoreStatus toStoreStatus(const CommunityStatus& s)
{
    std::uint8_t kind = StoreStatus::Refused;
    switch (s.kind) {
    case Kind::Ok:
        kind = StoreStatus::Ok;
        break;
    case Kind::Offline:
        kind = StoreStatus::Unreachable;
        break;
    case Kind::Cancelled:
        kind = StoreStatus::Canceled;
        break;
    case Kind::Malformed:
        kind = StoreStatus::Malformed;
        break;
    case Kind::Integrity:
        kind = StoreStatus::ChecksumMismatch;
        break;
    default:
        break;
    }
    return StoreStatus::make(kind, s.text.empty() ? std::string(kindWord(s.kind)) : s.text);
}

CommunityDownloadBackend::CommunityDownloadBackend(CommunityBackend& c, Clock k) : community(c), clock(std::move(k)) {}

std::chrono::steady_clock::time_point CommunityDownloadBackend::now() const
{
    return clock ? clock() : std::chrono::steady_clock::now();
}

StoreStatus CommunityDownloadBackend::fetchPacks(std::vector<CatalogPack>& out, std::atomic<bool>*)
{
    out.clear();
    return StoreStatus::make(StoreStatus::Refused, "the community lane has no store catalog");
}

StoreStatus CommunityDownloadBackend::fetchLibraries(std::vector<CatalogLibrary>& out, std::atomic<bool>*)
{
    out.clear();
    return StoreStatus::make(StoreStatus::Ok);
}

StoreStatus CommunityDownloadBackend::fetchLibraryDetail(const std::string&, LibraryDetail& out, std::atomic<bool>*)
{
    out = LibraryDetail{};
    return StoreStatus::make(StoreStatus::Refused, "this store client cannot fetch libraries");
}

void CommunityDownloadBackend::prime(const std::vector<DownloadItem>& items)
{
    const auto at = now();
    const std::lock_guard<std::mutex> lock(mutex);
    for (const DownloadItem& item : items)
        cache[item.id] = CachedDownload{item, at, item.file, true};
}

void CommunityDownloadBackend::setInstallRoot(std::string r)
{
    const std::lock_guard<std::mutex> lock(mutex);
    root = std::move(r);
}

std::string CommunityDownloadBackend::installRoot()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return root;
}

StoreStatus CommunityDownloadBackend::fetchManifest(const std::string& packId, PackManifest& out,
                                                    std::atomic<bool>* cancel)
{
    out = PackManifest{};
    std::string id;
    if (!kitIdOf(packId, id))
        return notCommunity();
    std::optional<DownloadItem> item;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto it = cache.find(id); it != cache.end() && it->second.primed) {
            it->second.primed = false;
            if (now() - it->second.fetchedAt <= kPrimedLife)
                item = it->second.item;
        }
    }
    if (!item) {
        DownloadItem fresh;
        if (CommunityStatus s = community.download(id, fresh, cancel); !s.ok())
            return toStoreStatus(s);
        const auto at = now();
        const std::lock_guard<std::mutex> lock(mutex);
        cache[id] = CachedDownload{fresh, at, fresh.file, false};
        item = std::move(fresh);
    }

    out.packId = packId;
    out.folder = item->folder;
    std::string chosen = item->file;
    if (const std::string base = installRoot(); !base.empty()) {
        const auto folders = communityInstallFolders(base, item->folder, out);
        if (!folders || folders->empty())
            return StoreStatus::make(StoreStatus::Malformed, "the download folder is not one this build accepts");
        const std::string stem = item->file.substr(0, item->file.size() - 4);
        const std::string candidates[] = {item->file, stem + " (" + id.substr(0, 6) + ").zem",
                                          stem + " (" + id + ").zem"};
        chosen.clear();
        for (const std::string& name : candidates) {
            const std::string path = pathJoin(folders->back(), name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                chosen = name;
                break;
            }
            if (!S_ISREG(st.st_mode))
                continue;
            KitCommunityRecord record;
            if (readKitCommunityRecord(path, record) && record.id == id) {
                chosen = name;
                break;
            }
        }
        if (chosen.empty()) {
            out = PackManifest{};
            return StoreStatus::make(StoreStatus::Refused, "every name for this ZEM is taken by another file");
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto it = cache.find(id); it != cache.end())
            it->second.fileName = chosen;
    }
    out.version = std::to_string(item->version);
    out.files.push_back(ManifestFile{chosen, item->size, item->sha256});
    return StoreStatus::make(StoreStatus::Ok);
}

StoreStatus CommunityDownloadBackend::downloadFile(const std::string& packId, const ManifestFile& file,
                                                   const std::string& stagingPath, std::uint64_t resumeOffset,
                                                   const Progress& progress, std::atomic<bool>* cancel)
{
    std::string id;
    if (!kitIdOf(packId, id))
        return notCommunity();
    std::optional<CachedDownload> entry;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto it = cache.find(id); it != cache.end())
            entry = it->second;
    }
    if (entry && entry->fileName == file.name && entry->item.size == file.bytes
        && toLowerAscii(file.sha256) == entry->item.sha256)
        return community.fetchFile(entry->item, stagingPath, resumeOffset, progress, cancel);
    return StoreStatus::make(StoreStatus::Unreachable, "download link expired; refreshing");
}

}  // namespace kv6::core::store::community
