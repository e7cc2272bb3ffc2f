#pragma once
// The store's client-side interface to the store web API, and its implementation over
// the store transport: catalogue, library details, manifests and pack file downloads,
// every answer validated field by field into plain records.
#include "services/store/PackManifest.h"
#include "services/store/StoreJson.h"
#include "services/store/StoreStatus.h"
#include "services/store/StoreTransport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::core::store {

struct CatalogPack {
    std::string packId, title, publisher, badge, meta;
    std::uint64_t bytes = 0;
    std::string drum;
    bool sealed = false;
    std::string installTo;  // "?" when the target was unusable
};

struct CatalogLibrary {
    std::string libraryId, title, publisher, tagline, summary;
    std::vector<std::string> highlights;
    std::string artUrl;
    std::vector<std::string> drums, categories;
    std::uint64_t zemCount = 0, sampleCount = 0, bytes = 0;
    bool sealed = false, downloadable = false;
    std::string installTo;
    bool included = false, isNew = false;
};

struct LibraryZem {
    std::string zemId, name, drum, meta, previewUrl;
};

struct LibraryDemo {
    std::string id, group, title, url;
};

struct LibraryDetail : CatalogLibrary {
    std::string description;
    std::vector<LibraryZem> zems;
    std::vector<LibraryDemo> demos;
};

struct DownloadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::int32_t phase = 0;  // 0 downloading, 1 waiting for the staging lock, 2 verifying and installing
};

class StoreBackend {
public:
    using Progress = std::function<void(const DownloadProgress&)>;
    virtual ~StoreBackend() = default;
    // Each blocks its caller's worker thread and allocates. Out values count only after Ok.
    virtual StoreStatus fetchPacks(std::vector<CatalogPack>& out, std::atomic<bool>* cancel) = 0;
    virtual StoreStatus fetchLibraries(std::vector<CatalogLibrary>& out, std::atomic<bool>* cancel) = 0;
    virtual StoreStatus fetchLibraryDetail(const std::string& libraryId, LibraryDetail& out,
                                           std::atomic<bool>* cancel) = 0;
    virtual StoreStatus fetchManifest(const std::string& packId, PackManifest& out, std::atomic<bool>* cancel) = 0;
    virtual StoreStatus downloadFile(const std::string& packId, const ManifestFile& file,
                                     const std::string& stagingPath, std::uint64_t resumeOffset,
                                     const Progress& progress, std::atomic<bool>* cancel) = 0;
};

// The three addresses of the app-wide settings ("store.apiBase", "store.contentHost",
// "store.deliveryHost"), all empty by default.
struct StoreAddresses {
    std::string apiBase;       // an https origin without a trailing '/'
    std::string contentHost;   // the storage origin's host: downloads come only from here
    std::string deliveryHost;  // the delivery origin's host
    // Whether the base is an https origin the store may be asked at all.
    bool available() const;
};
inline constexpr const char* kApiBaseSetting = "store.apiBase";
inline constexpr const char* kContentHostSetting = "store.contentHost";
inline constexpr const char* kDeliveryHostSetting = "store.deliveryHost";
// The three keys of the app-wide settings file (missing: empty). Any thread; reads a file.
StoreAddresses readStoreAddresses();

// The account identity the store client holds for the community's requests.
struct StoreIdentity {
    std::string systemId, email, sig;
};

class HttpStoreBackend final : public StoreBackend {
public:
    // The transport outlives the backend. With an unavailable base every operation
    // answers Refused "The store is not available." and sends nothing.
    HttpStoreBackend(StoreTransport& transport, StoreAddresses addresses);

    StoreStatus fetchPacks(std::vector<CatalogPack>& out, std::atomic<bool>* cancel) override;
    StoreStatus fetchLibraries(std::vector<CatalogLibrary>& out, std::atomic<bool>* cancel) override;
    StoreStatus fetchLibraryDetail(const std::string& libraryId, LibraryDetail& out,
                                   std::atomic<bool>* cancel) override;
    StoreStatus fetchManifest(const std::string& packId, PackManifest& out, std::atomic<bool>* cancel) override;
    StoreStatus downloadFile(const std::string& packId, const ManifestFile& file, const std::string& stagingPath,
                             std::uint64_t resumeOffset, const Progress& progress, std::atomic<bool>* cancel) override;

    // GET or POST of a path on the store API, the answer read as one JSON object.
    StoreStatus requestJson(bool post, const std::string& path, const std::string& body, JsonValue& out,
                            std::atomic<bool>* cancel, int* httpStatus = nullptr);

    // A copy of the identity, taken under the backend's mutex. Any thread.
    StoreIdentity identitySnapshot() const;
    void setIdentity(StoreIdentity identity);

    const StoreAddresses& addresses() const noexcept { return where; }

private:
    StoreTransport& transport;
    const StoreAddresses where;
    mutable std::mutex identityMutex;
    StoreIdentity identity;  // under identityMutex
};

// The shared request routine over any transport (the community client uses it too).
StoreStatus requestJson(StoreTransport& transport, bool post, const std::string& path, const std::string& body,
                        JsonValue& out, std::atomic<bool>* cancel, int* httpStatus = nullptr);
// An HTTP error answer as a status: the body's "message" text, else "<label> failed
// (HTTP <n>)"; Unreachable for 5xx, 408 and 429, else Refused. Any thread.
StoreStatus httpFailureStatus(const HttpResponse& response, const char* label);
// The first "install_to" and "installTo" members: strings of at most 64 bytes, equal
// when both are there. Any thread.
bool readInstallTarget(const JsonValue& object, std::string& out);
// Whether an answer's status and headers agree with the resume offset and total.
bool rangeAnswerMatches(const HttpResponse& response, std::uint64_t offset, std::uint64_t total);
// Whether a redirect target may be fetched: a path on the store API or an https address
// on the store origin or the first content host, no port, user part or odd byte.
bool isAcceptedDownloadTarget(const std::string& location, const StoreAddresses& addresses);

}  // namespace kv6::core::store
