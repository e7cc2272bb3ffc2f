#pragma once
// Every operation of the community web API behind one interface, and its implementation
// over the store client's transport and JSON request: each checks its inputs, sends one
// request (nothing while no service address is set), and checks the answer's shape
// strictly before filling its record.
#include "services/community/CommunityRows.h"
#include "services/community/CommunityStatus.h"
#include "services/store/StoreBackend.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::core::store::community {

struct CatalogQuery {
    std::vector<std::string> ids;
    std::string drum, q, sort;
    std::uint32_t minDyn = 0, minRr = 0, minArt = 0, page = 0, perPage = 0, group = 0;
};

struct CatalogPage {
    std::uint64_t total = 0, page = 1, perPage = 0;
    std::string sort, group;
    std::vector<CatalogEntry> items;
    std::uint32_t skipped = 0;
};

struct ZemDetail {
    CatalogItem kit;
    std::string description;
    std::vector<ZemArticulation> articulations;
};

struct CollectionPage {
    CollectionItem collection;
    std::vector<CatalogItem> kits;
    std::uint32_t skipped = 0;
};

struct ShareStatusRow {
    std::string zemId;
    ShareState state = ShareState::Unknown;
    std::uint64_t version = 0, liveVersion = 0;
    std::optional<Refusal> refusal;
};

struct CollectionFields {
    std::optional<std::string> name, description, drum;
    std::optional<std::vector<std::string>> tags;
};

struct LikeAnswer {
    std::string id;
    bool liked = false;
    std::uint64_t likes = 0;
};

struct RateAnswer {
    std::string id;
    std::uint32_t stars = 0;
    double avg = 0.0;
    std::uint32_t count = 0;
};

struct MyShare {
    CatalogItem kit;
    ShareState state = ShareState::Unknown;
    std::uint64_t latestVersion = 0;
    std::vector<std::uint32_t> gets30d;
    std::optional<Refusal> refusal;
};

struct MineAnswer {
    std::string handle;
    std::vector<MyShare> shares;
    std::vector<CollectionItem> collections;
    std::uint32_t skipped = 0;
};

enum class AccountList : std::uint8_t { Got = 0, Liked = 1 };

struct AccountListRow {
    CatalogItem kit;
    std::uint64_t gotVersion = 0, at = 0;
};

struct AccountListPage {
    std::uint64_t total = 0, page = 1, perPage = 0;
    std::vector<AccountListRow> items;
    std::uint32_t skipped = 0;
};

struct DownloadItem {
    std::string id;
    std::uint64_t version = 0;
    std::string url, sha256;
    std::uint64_t size = 0;
    std::string folder, file;
};

struct CollectionDownload {
    std::string collectionId, folder;
    std::uint64_t expires = 0;
    std::vector<DownloadItem> items;
};

struct UploadReserveRequest {
    std::string zemId, collectionId;
};

struct UploadReservation {
    std::string uploadId, zemId, handle;
    std::uint64_t version = 0;
    std::string collectionId;
    std::uint64_t expires = 0;
};

struct UploadTicketRequest {
    std::string uploadId;
    std::uint64_t bytes = 0;
    std::string sha256;
};

struct UploadTicket {
    std::string uploadId, putUrl;
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t expires = 0;
};

struct UploadCompleteRequest {
    std::string uploadId, name, drum, description;
    std::vector<std::string> tags;
    std::uint32_t previewArt = 0, descriptorVersion = 0;
    std::vector<float> descriptor;
};

struct UploadCompleteAnswer {
    std::string zemId;
    std::uint64_t version = 0;
    ShareState state = ShareState::Unknown;
    std::optional<Refusal> refusal;
};

// The community's kits matched to a drum word, each with its 57-float descriptor.
struct MatchSetItem {
    std::string id;
    std::array<float, 57> descriptor{};
};

struct MatchSet {
    std::string drum;
    std::uint32_t descriptorVersion = 0;
    std::vector<MatchSetItem> items;
    std::uint32_t skipped = 0;
};

inline constexpr std::uint64_t kLargestCommunityFile = 2147483648ULL;  // 2 GiB

// Every operation blocks its worker thread and allocates; any thread but the audio and
// message threads. Records are reset on entry and count only after Ok. `cancel` may be null.
class CommunityBackend {
public:
    using Cancel = std::atomic<bool>*;
    using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;
    virtual ~CommunityBackend() = default;

    virtual CommunityStatus fetchCatalog(const CatalogQuery& query, CatalogPage& out, Cancel cancel) = 0;
    virtual CommunityStatus fetchZem(const std::string& id, ZemDetail& out, Cancel cancel) = 0;
    virtual CommunityStatus fetchCollection(const std::string& collectionId, CollectionPage& out, Cancel cancel) = 0;
    virtual CommunityStatus download(const std::string& id, DownloadItem& out, Cancel cancel) = 0;
    virtual CommunityStatus downloadCollection(const std::string& collectionId, CollectionDownload& out,
                                               Cancel cancel) = 0;
    virtual CommunityStatus like(const std::string& id, bool on, LikeAnswer& out, Cancel cancel) = 0;
    virtual CommunityStatus rate(const std::string& id, int stars, RateAnswer& out, Cancel cancel) = 0;
    virtual CommunityStatus report(const std::string& id, const std::string& reason, const std::string& note,
                                   Cancel cancel) = 0;
    virtual StoreStatus fetchFile(const DownloadItem& item, const std::string& stagingPath, std::uint64_t offset,
                                  const StoreBackend::Progress& progress, Cancel cancel) = 0;
    virtual CommunityStatus setHandle(const std::string& handle, std::string& saved, Cancel cancel) = 0;
    virtual CommunityStatus reserveUpload(const UploadReserveRequest& request, UploadReservation& out,
                                          Cancel cancel) = 0;
    virtual CommunityStatus requestUploadTicket(const UploadTicketRequest& request, UploadTicket& out,
                                                Cancel cancel) = 0;
    virtual CommunityStatus putUpload(const UploadTicket& ticket, const std::string& path, std::uint64_t bytes,
                                      const std::string& sha256, const UploadProgress& progress, Cancel cancel) = 0;
    virtual CommunityStatus completeUpload(const UploadCompleteRequest& request, UploadCompleteAnswer& out,
                                           Cancel cancel) = 0;
    virtual CommunityStatus fetchShareStatus(const std::string& zemId, ShareStatusRow& out, Cancel cancel) = 0;
    virtual CommunityStatus fetchShareStatuses(const std::vector<std::string>& zemIds,
                                               std::vector<ShareStatusRow>& out, Cancel cancel) = 0;
    virtual CommunityStatus fetchMine(MineAnswer& out, Cancel cancel) = 0;
    virtual CommunityStatus unshare(const std::string& id, Cancel cancel) = 0;
    virtual CommunityStatus unshareCollection(const std::string& collectionId, Cancel cancel) = 0;
    virtual CommunityStatus deleteShare(const std::string& id, Cancel cancel) = 0;
    virtual CommunityStatus deleteCollection(const std::string& collectionId, Cancel cancel) = 0;
    virtual CommunityStatus createCollection(const CollectionFields& fields, std::string& newId, Cancel cancel) = 0;
    virtual CommunityStatus updateCollection(const std::string& collectionId, const CollectionFields& fields,
                                             CollectionItem& out, Cancel cancel) = 0;
    virtual CommunityStatus fetchAccountList(AccountList list, std::uint32_t page, std::uint32_t perPage,
                                             AccountListPage& out, Cancel cancel) = 0;
    virtual CommunityStatus fetchMatchSet(const std::string& drum, std::uint32_t descriptorVersion, MatchSet& out,
                                          Cancel cancel) = 0;
};

class HttpCommunityBackend final : public CommunityBackend {
public:
    // Both outlive the backend. It keeps no state of its own: calls may overlap.
    HttpCommunityBackend(StoreTransport& transport, HttpStoreBackend& store);

    CommunityStatus fetchCatalog(const CatalogQuery& query, CatalogPage& out, Cancel cancel) override;
    CommunityStatus fetchZem(const std::string& id, ZemDetail& out, Cancel cancel) override;
    CommunityStatus fetchCollection(const std::string& collectionId, CollectionPage& out, Cancel cancel) override;
    CommunityStatus download(const std::string& id, DownloadItem& out, Cancel cancel) override;
    CommunityStatus downloadCollection(const std::string& collectionId, CollectionDownload& out,
                                       Cancel cancel) override;
    CommunityStatus like(const std::string& id, bool on, LikeAnswer& out, Cancel cancel) override;
    CommunityStatus rate(const std::string& id, int stars, RateAnswer& out, Cancel cancel) override;
    CommunityStatus report(const std::string& id, const std::string& reason, const std::string& note,
                           Cancel cancel) override;
    StoreStatus fetchFile(const DownloadItem& item, const std::string& stagingPath, std::uint64_t offset,
                          const StoreBackend::Progress& progress, Cancel cancel) override;
    CommunityStatus setHandle(const std::string& handle, std::string& saved, Cancel cancel) override;
    CommunityStatus reserveUpload(const UploadReserveRequest& request, UploadReservation& out,
                                  Cancel cancel) override;
    CommunityStatus requestUploadTicket(const UploadTicketRequest& request, UploadTicket& out,
                                        Cancel cancel) override;
    CommunityStatus putUpload(const UploadTicket& ticket, const std::string& path, std::uint64_t bytes,
                              const std::string& sha256, const UploadProgress& progress, Cancel cancel) override;
    CommunityStatus completeUpload(const UploadCompleteRequest& request, UploadCompleteAnswer& out,
                                   Cancel cancel) override;
    CommunityStatus fetchShareStatus(const std::string& zemId, ShareStatusRow& out, Cancel cancel) override;
    CommunityStatus fetchShareStatuses(const std::vector<std::string>& zemIds, std::vector<ShareStatusRow>& out,
                                       Cancel cancel) override;
    CommunityStatus fetchMine(MineAnswer& out, Cancel cancel) override;
    CommunityStatus unshare(const std::string& id, Cancel cancel) override;
    CommunityStatus unshareCollection(const std::string& collectionId, Cancel cancel) override;
    CommunityStatus deleteShare(const std::string& id, Cancel cancel) override;
    CommunityStatus deleteCollection(const std::string& collectionId, Cancel cancel) override;
    CommunityStatus createCollection(const CollectionFields& fields, std::string& newId, Cancel cancel) override;
    CommunityStatus updateCollection(const std::string& collectionId, const CollectionFields& fields,
                                     CollectionItem& out, Cancel cancel) override;
    CommunityStatus fetchAccountList(AccountList list, std::uint32_t page, std::uint32_t perPage,
                                     AccountListPage& out, Cancel cancel) override;
    CommunityStatus fetchMatchSet(const std::string& drum, std::uint32_t descriptorVersion, MatchSet& out,
                                  Cancel cancel) override;

    // The frame under every operation: any thread but the message thread; blocks on the
    // network; takes the store client's identity lock briefly; allocates.
    // One POST of "/api/k6/community/<op>" in the identity envelope; `fields` are the
    // operation's members without braces. `once`: the request is never repeated, for
    // operations whose repeat would make a second record.
    CommunityStatus postOp(const char* op, const std::string& fields, JsonValue& answer, Cancel cancel,
                           bool once = false);
    // One GET of a path made by communityGetPath.
    CommunityStatus getJson(const std::string& path, JsonValue& answer, Cancel cancel);
    // The path of a GET query, the identity appended when there is one.
    std::string communityGetPath(const char* op, std::string query) const;

    CommunityIdentity identity() const;
    // Hands the account identity to the store client; an empty one signs out. Any thread.
    void setIdentity(StoreIdentity who) { store.setIdentity(std::move(who)); }
    const StoreAddresses& hosts() const noexcept { return store.addresses(); }

private:
    StoreTransport& transport;
    HttpStoreBackend& store;
};

// The frame's helpers and the operations' checks: each any thread, no lock; those that
// return or fill text allocate.
// The request's status, HTTP code and answer as a community status.
CommunityStatus mapAnswer(const StoreStatus& status, int httpCode, const JsonValue& answer);
// Appends "&name=value" (value percent-encoded); nothing for an empty value.
void appendQueryParam(std::string& query, const char* name, const std::string& value);
// The members of the engaged fields, and a JSON array of quoted strings.
std::string collectionFieldsJson(const CollectionFields& fields);
std::string jsonStringList(const std::vector<std::string>& list);
bool readShareStatusRow(const JsonValue& value, ShareStatusRow& out);
// An item of a download answer; `expectedId` empty for none.
bool readDownloadItem(const JsonValue& value, DownloadItem& out, const std::string& expectedId);
// A "community/live/<id>/v<digits>/<name>" address on the storage or delivery host.
bool isLiveDownloadUrl(const std::string& address, const std::string& id, const StoreAddresses& hosts);
// A "community/incoming/<upload id>.zem" address on the storage host.
bool isIncomingUploadUrl(const std::string& address, const std::string& uploadId, const StoreAddresses& hosts);
StoreStatus parseUploadTicket(const JsonValue& answer, UploadTicket& out);

}  // namespace kv6::core::store::community
