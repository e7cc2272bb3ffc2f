/*
 * Asks the store's web API for the catalogue, library details and manifests, and turns the JSON
 * answers into plain records. Each fetch clears its output, sends through the member requestJson,
 * checks the answer's shape and moves a finished local result out. The member refuses an
 * unavailable base address and otherwise hands over to the free requestJson, which retries, parses
 * and maps HTTP errors through httpFailureStatus. The addresses never change after construction
 * and are read without a lock, while the account identity is reached under identityMutex.
 */
#include "services/store/StoreBackend.h"

#include "services/AppSettingsFile.h"

#include <cmath>
#include <cstring>

namespace kv6::core::store {

namespace {

// A body above 8 MiB is not parsed. A successful answer then counts as malformed, and an error
// answer loses its own message and gets the built one.
constexpr std::size_t kLargestJsonAnswer = 8388608;
constexpr const char* kCatalogPath = "/api/k6/catalog?installTargets=morph";

// The plain ASCII ranges do not depend on the locale. Leaving out '/', '@' and '[' keeps paths,
// user parts and bracketed addresses out of a host name.
bool isHostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isHostName(const std::string& host)
{
    if (host.empty())
        return false;
    for (const char c : host)
        if (!isHostByte(c))
            return false;
    return true;
}

std::string stringField(const JsonValue& object, const char* key)
{
    return jsonStringMember(object, key);
}

// Only a real JSON true counts. A missing member, the number 1 and the string "true" all read as
// false.
bool boolField(const JsonValue& object, const char* key)
{
    const JsonValue* v = jsonMember(object, key, std::strlen(key));
    return v != nullptr && v->kind == 1 && v->boolValue;
}

// The "?" keeps an unusable target apart from an empty one, which means that none was given. The
// row stays in the catalogue, whereas readPackManifest refuses a manifest with the same fault.
std::string catalogTarget(const JsonValue& object)
{
    std::string target;
    return readInstallTarget(object, target) ? target : std::string("?");
}

// One library row; false when libraryId or title is empty or a count is unusable.
bool readLibraryRow(const JsonValue& row, CatalogLibrary& out)
{
    out.libraryId = stringField(row, "libraryId");
    out.title = stringField(row, "title");
    out.publisher = stringField(row, "publisher");
    out.tagline = stringField(row, "tagline");
    out.summary = stringField(row, "summary");
    readStringList(row, "highlights", out.highlights);
    out.artUrl = stringField(row, "artUrl");
    readStringList(row, "drums", out.drums);
    readStringList(row, "categories", out.categories);
    // Missing counts read as 0 and pass. An unusable one stops the chain and leaves the later
    // counts at their defaults, which does no harm because the whole row is then refused.
    const bool counts = readCountField(row, "zemCount", out.zemCount) && readCountField(row, "sampleCount", out.sampleCount)
                        && readCountField(row, "bytes", out.bytes);
    out.sealed = boolField(row, "sealed");
    out.downloadable = boolField(row, "downloadable");
    out.installTo = catalogTarget(row);
    out.included = boolField(row, "included");
    out.isNew = boolField(row, "isNew");
    return counts && !out.libraryId.empty() && !out.title.empty();
}

}  // namespace

const char* defaultStatusText(std::uint8_t kind) noexcept
{
    switch (kind) {
    case StoreStatus::Ok: return "ok";
    case StoreStatus::Unreachable: return "store unreachable";
    case StoreStatus::Refused: return "store refused the request";
    case StoreStatus::Malformed: return "store answer was malformed";
    case StoreStatus::Canceled: return "canceled";
    case StoreStatus::ChecksumMismatch: return "the download did not match the store's checksum";
    default: return "store error";
    }
}

std::string StoreStatus::text() const
{
    return message.empty() ? std::string(defaultStatusText(kind)) : message;
}

// Everything after the 8 characters of the scheme must be a host with an optional port:
// "shop:8443" gives the host "shop" and the port "8443". A trailing '/' fails as a host byte or as
// a port digit, and so does a second colon, which lands in the port.
bool StoreAddresses::available() const
{
    if (apiBase.rfind("https://", 0) != 0)
        return false;
    const std::string origin = apiBase.substr(8);
    const std::size_t colon = origin.find(':');
    if (!isHostName(origin.substr(0, colon)))
        return false;
    if (colon == std::string::npos)
        return true;
    const std::string port = origin.substr(colon + 1);
    return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
}

StoreAddresses readStoreAddresses()
{
    StoreAddresses a;
    // Without settings the addresses stay empty, and available() is then false because the base
    // lacks the https prefix.
    const auto values = readAppSettingsFile();
    if (values == nullptr)
        return a;
    a.apiBase = values->getValue(kApiBaseSetting).trim().toStdString();
    a.contentHost = values->getValue(kContentHostSetting).trim().toStdString();
    a.deliveryHost = values->getValue(kDeliveryHostSetting).trim().toStdString();
    return a;
}

StoreStatus httpFailureStatus(const HttpResponse& response, const char* label)
{
    std::string message;
    // The body of an error answer is optional help: if it does not parse, or its message is
    // missing or empty, the label and the code make the text, such as "request failed (HTTP 404)".
    if (response.body.size() <= kLargestJsonAnswer) {
        JsonValue root;
        if (parseJsonObject(response.body, root))
            if (const JsonValue* m = jsonMember(root, "message", 7); m != nullptr && m->kind == 3 && !m->text.empty())
                message = m->text;
    }
    if (message.empty())
        message = std::string(label) + " failed (HTTP " + std::to_string(response.status) + ")";
    const int s = response.status;
    const bool transient = s >= 500 || s == 408 || s == 429;
    return StoreStatus::make(transient ? StoreStatus::Unreachable : StoreStatus::Refused, std::move(message));
}

// An object without either member has no target, which is a success with empty text. On failure
// the output is empty as well, so callers must look at the result and not at the text.
bool readInstallTarget(const JsonValue& object, std::string& out)
{
    out.clear();
    if (object.kind != 5 || object.members.empty())
        return true;
    const JsonValue* snake = jsonMember(object, "install_to", 10);
    const JsonValue* camel = jsonMember(object, "installTo", 9);
    for (const JsonValue* v : {snake, camel})
        if (v != nullptr && (v->kind != 3 || v->text.size() > 64))
            return false;
    // Two spellings that disagree are refused, as neither has precedence. An empty text beside
    // "morph" counts as disagreement too.
    if (snake != nullptr && camel != nullptr && snake->text != camel->text)
        return false;
    out = snake != nullptr ? snake->text : camel != nullptr ? camel->text : std::string();
    return true;
}

StoreStatus requestJson(StoreTransport& transport, bool post, const std::string& path, const std::string& body,
                        JsonValue& out, std::atomic<bool>* cancel, int* httpStatus)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    // 0 tells the caller that no HTTP answer was taken, as after a cancel or an unreachable store.
    if (httpStatus != nullptr)
        *httpStatus = 0;
    std::optional<HttpResponse> answer;
    // Sends at most three times, with no pause between. A missing answer is retried each time, but
    // a 5xx only after the first attempt: 500 then 503 ends after two requests with the 503, while
    // two missing answers and a 200 take all three. A POST is repeated in the same way, so its
    // path must bear receiving the same body more than once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (cancelled())
            return StoreStatus::make(StoreStatus::Canceled);
        answer = post ? transport.postJson(path, body, cancel) : transport.get(path, 0, cancel, StoreTransport::Sink{});
        if (answer && (attempt > 0 || answer->status < 500))
            break;
        if (attempt < 2)
            answer.reset();
    }
    // A cancel that arrives during the last attempt wins over an answer already received.
    if (cancelled())
        return StoreStatus::make(StoreStatus::Canceled);
    if (!answer)
        return StoreStatus::make(StoreStatus::Unreachable);
    // Stored before the body is parsed, so the caller sees the status of a malformed answer too.
    if (httpStatus != nullptr)
        *httpStatus = answer->status;
    if (answer->status >= 200 && answer->status <= 299) {
        if (answer->body.size() <= kLargestJsonAnswer && parseJsonObject(answer->body, out))
            return StoreStatus::make(StoreStatus::Ok);
        // Drops whatever a failed parse may have left. An HTTP error, by contrast, returns without
        // touching the output.
        out = JsonValue{};
        return StoreStatus::make(StoreStatus::Malformed, "answer was not a JSON object");
    }
    return httpFailureStatus(*answer, "request");
}

HttpStoreBackend::HttpStoreBackend(StoreTransport& t, StoreAddresses a) : transport(t), where(std::move(a)) {}

// Returns a copy, so the lock is released before the caller uses the fields and a slow request
// does not hold up setIdentity.
StoreIdentity HttpStoreBackend::identitySnapshot() const
{
    std::lock_guard<std::mutex> lock(identityMutex);
    return identity;
}

void HttpStoreBackend::setIdentity(StoreIdentity i)
{
    // The three fields change under one lock, so a snapshot cannot pair an old email with a new
    // signature.
    std::lock_guard<std::mutex> lock(identityMutex);
    identity = std::move(i);
}

StoreStatus HttpStoreBackend::requestJson(bool post, const std::string& path, const std::string& body, JsonValue& out,
                                          std::atomic<bool>* cancel, int* httpStatus)
{
    // Set here as well, because the unavailable case returns before the shared routine can do it.
    if (httpStatus != nullptr)
        *httpStatus = 0;
    if (!where.available())
        return notAvailableStatus();
    // The store:: prefix is needed: inside the class the plain name finds this member, which hides
    // the free function.
    return store::requestJson(transport, post, path, body, out, cancel, httpStatus);
}

StoreStatus HttpStoreBackend::fetchPacks(std::vector<CatalogPack>& out, std::atomic<bool>* cancel)
{
    out.clear();
    JsonValue root;
    if (StoreStatus s = requestJson(false, kCatalogPath, {}, root, cancel); !s.ok())
        return s;
    const JsonValue* packs = jsonMember(root, "packs", 5);
    // A catalogue without packs is malformed, while fetchLibraries takes a missing "libraries" as
    // an empty list.
    if (packs == nullptr || packs->kind != 4)
        return StoreStatus::make(StoreStatus::Malformed, "catalog carried no packs array");
    std::vector<CatalogPack> rows;
    rows.reserve(packs->items.size());
    for (const JsonValue& row : packs->items) {
        if (row.kind != 5)
            return StoreStatus::make(StoreStatus::Malformed, "catalog row was not an object");
        CatalogPack p;
        p.packId = stringField(row, "packId");
        p.title = stringField(row, "title");
        p.publisher = stringField(row, "publisher");
        p.badge = stringField(row, "badge");
        p.meta = stringField(row, "meta");
        // One bad row fails the whole fetch, and the rows read before it are dropped with the
        // local vector.
        if (!readCountField(row, "bytes", p.bytes))
            return StoreStatus::make(StoreStatus::Malformed, "catalog byte count");
        p.drum = stringField(row, "drum");
        p.sealed = boolField(row, "sealed");
        p.installTo = catalogTarget(row);
        if (p.packId.empty() || p.title.empty())
            return StoreStatus::make(StoreStatus::Malformed, "catalog row missing packId/title");
        rows.push_back(std::move(p));
    }
    // Rows reach the caller only all together: no partial catalogue.
    out = std::move(rows);
    return StoreStatus::make(StoreStatus::Ok);
}

StoreStatus HttpStoreBackend::fetchLibraries(std::vector<CatalogLibrary>& out, std::atomic<bool>* cancel)
{
    out.clear();
    JsonValue root;
    if (StoreStatus s = requestJson(false, kCatalogPath, {}, root, cancel); !s.ok())
        return s;
    const JsonValue* libraries = jsonMember(root, "libraries", 9);
    if (libraries == nullptr)
        return StoreStatus::make(StoreStatus::Ok);
    if (libraries->kind != 4)
        return StoreStatus::make(StoreStatus::Malformed, "catalog libraries was not an array");
    std::vector<CatalogLibrary> rows;
    rows.reserve(libraries->items.size());
    for (const JsonValue& row : libraries->items) {
        if (row.kind != 5)
            return StoreStatus::make(StoreStatus::Malformed, "library row was not an object");
        CatalogLibrary l;
        if (!readLibraryRow(row, l))
            return StoreStatus::make(StoreStatus::Malformed, "library row missing libraryId/title");
        rows.push_back(std::move(l));
    }
    out = std::move(rows);
    return StoreStatus::make(StoreStatus::Ok);
}

StoreStatus HttpStoreBackend::fetchLibraryDetail(const std::string& libraryId, LibraryDetail& out,
                                                 std::atomic<bool>* cancel)
{
    out = LibraryDetail{};
    // requestJson tests this again. Testing it first here makes an unavailable store answer as
    // such even when the library id is empty.
    if (!where.available())
        return notAvailableStatus();
    if (libraryId.empty())
        return StoreStatus::make(StoreStatus::Refused, "no library named");
    JsonValue root;
    // The id is percent-encoded so that an '&' or '=' in it cannot add or alter a query parameter.
    const std::string path = "/api/k6/library?libraryId=" + percentEncode(libraryId) + "&installTargets=morph";
    if (StoreStatus s = requestJson(false, path, {}, root, cancel); !s.ok())
        return s;
    const JsonValue* library = jsonMember(root, "library", 7);
    if (library == nullptr || library->kind != 5)
        return StoreStatus::make(StoreStatus::Malformed, "library answer carried no library");
    LibraryDetail detail;
    // The detail goes in as its CatalogLibrary base, so the list and the detail page share one set
    // of row rules.
    if (!readLibraryRow(*library, detail))
        return StoreStatus::make(StoreStatus::Malformed, "library missing libraryId/title");
    detail.description = stringField(*library, "description");
    // A missing list is accepted and stays empty; a member of another type fails the whole detail.
    if (const JsonValue* zems = jsonMember(*library, "zems", 4)) {
        if (zems->kind != 4)
            return StoreStatus::make(StoreStatus::Malformed, "library zems was not an array");
        for (const JsonValue& row : zems->items) {
            if (row.kind != 5)
                return StoreStatus::make(StoreStatus::Malformed, "zem row was not an object");
            LibraryZem z;
            z.zemId = stringField(row, "zemId");
            if (z.zemId.empty())
                return StoreStatus::make(StoreStatus::Malformed, "zem row missing zemId");
            // The id stands in only when the name is missing or not a string. A name given as ""
            // stays empty.
            z.name = jsonStringMember(row, "name", z.zemId);
            z.drum = stringField(row, "drum");
            z.meta = stringField(row, "meta");
            z.previewUrl = stringField(row, "previewUrl");
            detail.zems.push_back(std::move(z));
        }
    }
    if (const JsonValue* demos = jsonMember(*library, "demos", 5)) {
        if (demos->kind != 4)
            return StoreStatus::make(StoreStatus::Malformed, "library demos was not an array");
        for (const JsonValue& row : demos->items) {
            if (row.kind != 5)
                return StoreStatus::make(StoreStatus::Malformed, "demo row was not an object");
            LibraryDemo d;
            d.id = stringField(row, "id");
            d.group = stringField(row, "group");
            d.title = jsonStringMember(row, "title", d.id);
            d.url = stringField(row, "url");
            // A demo without an id or url is skipped quietly, unlike a zem without an id, which
            // fails the whole answer.
            if (!d.id.empty() && !d.url.empty())
                detail.demos.push_back(std::move(d));
        }
    }
    out = std::move(detail);
    return StoreStatus::make(StoreStatus::Ok);
}

StoreStatus HttpStoreBackend::fetchManifest(const std::string& packId, PackManifest& out, std::atomic<bool>* cancel)
{
    out = PackManifest{};
    JsonValue root;
    const std::string path = "/api/k6/manifest?packId=" + percentEncode(packId) + "&installTargets=morph";
    if (StoreStatus s = requestJson(false, path, {}, root, cancel); !s.ok())
        return s;
    // The requested id goes along so that the manifest's own packId can be compared with it.
    return readPackManifest(packId, root, out);
}

}  // namespace kv6::core::store
