// A shared kit's signed address (one kit or a whole collection) and the resumable fetch
// of its file into a staging path.
#include "services/community/CommunityBackend.h"

#include "services/store/ContentAddress.h"
#include "services/store/InstallPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kv6::core::store::community {

namespace {

using Kind = CommunityStatus::Kind;

constexpr const char* kNotAccepted = "the download address is not one this build accepts";

bool isKitFileName(const std::string& name)
{
    if (name.size() < 5 || name[0] == '.' || name.find_first_of("/\\:") != std::string::npos)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".zem" && isSafeRelativePath(name);
}

}  // namespace

bool readDownloadItem(const JsonValue& value, DownloadItem& out, const std::string& expectedId)
{
    out = DownloadItem{};
    if (value.kind != 5 || !readString(value, "id", out.id, 64) || !isPlainId(out.id))
        return false;
    if (!expectedId.empty() && out.id != expectedId)
        return false;
    if (!readInteger(value, "version", out.version, kLargestCount, false) || !readString(value, "url", out.url, 4096))
        return false;
    if (!readString(value, "sha256", out.sha256, 64) || !isHexDigits(out.sha256, 64))
        return false;
    if (!readInteger(value, "size", out.size, kLargestCommunityFile, true) || out.size == 0)
        return false;
    if (!readString(value, "folder", out.folder, 1024) || !readString(value, "file", out.file, 1024)
        || out.file.empty())
        return false;
    out.sha256 = lowerHex(out.sha256);
    return isKitFileName(out.file);
}

bool isLiveDownloadUrl(const std::string& address, const std::string& id, const StoreAddresses& hosts)
{
    std::string key, query;
    if (!isPlainId(id) || !isAcceptedContentUrl(address, hosts, "community/live/", key, query, true))
        return false;
    const std::string head = id + "/v";
    if (key.compare(0, head.size(), head) != 0)
        return false;
    std::size_t at = head.size();
    const std::size_t digitsStart = at;
    while (at < key.size() && key[at] >= '0' && key[at] <= '9')
        ++at;
    if (at == digitsStart || at >= key.size() || key[at] != '/')
        return false;
    const std::string name = key.substr(at + 1);
    return name.find('/') == std::string::npos && isSafeKeySegment(name.data(), name.size());
}

CommunityStatus HttpCommunityBackend::download(const std::string& id, DownloadItem& out, Cancel cancel)
{
    out = DownloadItem{};
    if (!isPlainId(id))
        return CommunityStatus::make(Kind::BadRequest, 0, "not a community id");
    JsonValue answer;
    if (CommunityStatus s = postOp("download", "\"id\":" + jsonQuote(id), answer, cancel); !s.ok())
        return s;
    if (!readDownloadItem(answer, out, id))
        return CommunityStatus::make(Kind::Malformed, 200, "download answer shape");
    if (!isLiveDownloadUrl(out.url, out.id, hosts()))
        return CommunityStatus::make(Kind::HostRefused, 200, kNotAccepted);
    return CommunityStatus::make(Kind::Ok, 200);
}

CommunityStatus HttpCommunityBackend::downloadCollection(const std::string& collectionId, CollectionDownload& out,
                                                         Cancel cancel)
{
    out = CollectionDownload{};
    if (!isPlainId(collectionId))
        return CommunityStatus::make(Kind::BadRequest, 0, "not a community id");
    JsonValue answer;
    if (CommunityStatus s = postOp("download-collection", "\"id\":" + jsonQuote(collectionId), answer, cancel);
        !s.ok())
        return s;
    out = CollectionDownload{};
    const JsonValue* items = jsonMember(answer, "items", 5);
    if (items == nullptr || items->kind != 4 || items->items.size() > 500
        || !readString(answer, "collection_id", out.collectionId, 64) || out.collectionId != collectionId
        || !readString(answer, "folder", out.folder, 1024)
        || !readInteger(answer, "expires", out.expires, kLargestCount, false))
        return CommunityStatus::make(Kind::Malformed, 200, "collection download shape");
    for (const JsonValue& element : items->items) {
        DownloadItem item;
        if (!readDownloadItem(element, item, {}))
            return CommunityStatus::make(Kind::Malformed, 200, "collection download row");
        out.items.push_back(std::move(item));
    }
    for (const DownloadItem& item : out.items)
        if (!isLiveDownloadUrl(item.url, item.id, hosts()))
            return CommunityStatus::make(Kind::HostRefused, 200, "a download address is not one this build accepts");
    return CommunityStatus::make(Kind::Ok, 200);
}

StoreStatus HttpCommunityBackend::fetchFile(const DownloadItem& item, const std::string& stagingPath,
                                            std::uint64_t offset, const StoreBackend::Progress& progress,
                                            Cancel cancel)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    if (item.size < offset)
        return StoreStatus::make(StoreStatus::Malformed, "resume exceeds the download size");
    if (!isLiveDownloadUrl(item.url, item.id, hosts()))
        return StoreStatus::make(StoreStatus::Malformed, kNotAccepted);
    for (int pass = 0; pass < 2; ++pass) {
        if (cancelled())
            return StoreStatus::make(StoreStatus::Canceled);
        bool restart = false, accepted = false, tooLarge = false, writeFailed = false;
        std::optional<StoreStatus> headerStatus;
        std::uint64_t received = offset;
        int fd = -1;
        const auto check = [&](const HttpResponse& r) {
            if (r.status != 200 && r.status != 206)
                return false;
            if (r.status == 200 && offset > 0) {
                restart = true;
                return false;
            }
            if (!rangeAnswerMatches(r, offset, item.size)) {
                headerStatus = StoreStatus::make(StoreStatus::Malformed, "download range or length does not match");
                return false;
            }
            if (cancelled())
                return false;
            // The descriptor is the file checked: a link put in its place after a test is never followed.
            const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (offset > 0 ? O_APPEND : O_TRUNC);
            fd = ::open(stagingPath.c_str(), flags, 0644);
            if (fd < 0) {
                if (errno == ELOOP)
                    headerStatus = StoreStatus::make(StoreStatus::Refused, "download staging path is a link");
                else
                    writeFailed = true;
                return false;
            }
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                writeFailed = true;
                return false;
            }
            if (offset > 0 && static_cast<std::uint64_t>(st.st_size) != offset) {
                headerStatus = StoreStatus::make(StoreStatus::Refused, "staged size changed before resume");
                return false;
            }
            accepted = true;
            return true;
        };
        const auto sink = [&](const char* data, std::size_t count) {
            if (!accepted || fd < 0 || cancelled())
                return false;
            if (item.size - received < count) {
                tooLarge = true;
                return false;
            }
            std::size_t done = 0;
            while (done < count) {
                const ssize_t n = ::write(fd, data + done, count - done);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR)
                        continue;
                    writeFailed = true;
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            received += count;
            if (progress) {
                DownloadProgress p;
                p.done = received;
                p.total = item.size;
                progress(p);
            }
            return true;
        };
        const std::optional<HttpResponse> answer = transport.get(item.url, offset, cancel, check, sink);
        if (fd >= 0 && ::close(fd) != 0)
            writeFailed = true;
        if (cancelled())
            return StoreStatus::make(StoreStatus::Canceled);
        if (tooLarge)
            return StoreStatus::make(StoreStatus::ChecksumMismatch, "download exceeds its size");
        if (writeFailed)
            return StoreStatus::make(StoreStatus::Refused, "could not write download file");
        if (headerStatus)
            return *headerStatus;
        if (restart) {
            offset = 0;
            continue;
        }
        if (!answer)
            return StoreStatus::make(StoreStatus::Unreachable);
        if (answer->status == 401 || answer->status == 403 || answer->status == 410)
            return StoreStatus::make(StoreStatus::Unreachable, "download link expired; refreshing");
        if (answer->status == 200 || answer->status == 206) {
            if (!accepted)
                return StoreStatus::make(StoreStatus::Malformed, "download headers were not accepted");
            return received == item.size ? StoreStatus::make(StoreStatus::Ok)
                                         : StoreStatus::make(StoreStatus::Unreachable, "download interrupted");
        }
        return httpFailureStatus(*answer, "download");
    }
    return StoreStatus::make(StoreStatus::Unreachable, "download interrupted");
}

}  // namespace kv6::core::store::community
