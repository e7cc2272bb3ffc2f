#include "services/community/CommunityBackend.h"

namespace kv6::core::store::community {

namespace {

using Kind = CommunityStatus::Kind;

constexpr std::size_t kLargestAnswer = 8u * 1024u * 1024u;

struct KindRow {
    const char* name;
    const char* word;
};

constexpr KindRow kKinds[] = {
    {"Ok", ""},
    {"Offline", ""},
    {"Cancelled", ""},
    {"Unavailable", "unavailable"},
    {"SignIn", "sign in"},
    {"HandleRequired", "handle required"},
    {"HandleTaken", "handle taken"},
    {"HandleInvalid", "handle invalid"},
    {"TooLarge", "too large"},
    {"NotFound", "not found"},
    {"Removed", "removed"},
    {"OwnZem", "own zem"},
    {"CollectionFull", "collection full"},
    {"CollectionUnshared", "collection unshared"},
    {"CollectionMismatch", "collection mismatch"},
    {"BadRequest", "bad request"},
    {"Refused", "refused"},
    {"Malformed", "malformed"},
    {"Integrity", "integrity"},
    {"HostRefused", "host refused"},
    {"Invalid", "invalid"},
    {"UploadClosed", "upload closed"},
    {"ReservationExpired", "reservation expired"},
    {"NotTicketed", "not ticketed"},
    {"Processing", "processing"},
};

Kind refusedKind(int code, const std::string& m)
{
    switch (code) {
    case 400:
        return m == "handle characters" || m == "handle length" || m == "handle required" ? Kind::HandleInvalid
                                                                                           : Kind::BadRequest;
    case 401:
        return Kind::SignIn;
    case 403:
        return m == "removed" ? Kind::Removed : m == "own zem" ? Kind::OwnZem : Kind::Refused;
    case 404:
        return m == kCommunityNotAvailable ? Kind::Unavailable : Kind::NotFound;
    case 409: {
        static const std::pair<const char*, Kind> words[] = {
            {"handle required", Kind::HandleRequired},         {"handle taken", Kind::HandleTaken},
            {"handle reserved", Kind::HandleTaken},            {"collection full", Kind::CollectionFull},
            {"collection unshared", Kind::CollectionUnshared}, {"collection mismatch", Kind::CollectionMismatch},
            {"upload closed", Kind::UploadClosed},             {"reservation expired", Kind::ReservationExpired},
            {"not ticketed", Kind::NotTicketed},               {"processing", Kind::Processing},
        };
        for (const auto& [word, kind] : words)
            if (m == word)
                return kind;
        return Kind::Refused;
    }
    case 413:
        return Kind::TooLarge;
    default:
        return Kind::Refused;
    }
}

CommunityStatus unavailable() { return CommunityStatus::make(Kind::Unavailable, 0, kCommunityNotAvailable); }

}  // namespace

const char* kindWord(Kind kind) noexcept
{
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(kKinds) ? kKinds[i].word : "";
}

const char* kindName(Kind kind) noexcept
{
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(kKinds) ? kKinds[i].name : "?";
}

bool isPlainId(const std::string& id) noexcept
{
    if (id.empty() || id.size() > 32)
        return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

bool isHexDigits(const std::string& text, std::size_t count) noexcept
{
    if (text.size() != count)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string lowerHex(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

CommunityStatus mapAnswer(const StoreStatus& status, int httpCode, const JsonValue& answer)
{
    if (status.ok()) {
        const JsonValue* s = jsonMember(answer, "status", 6);
        if (s != nullptr && s->kind == 3 && s->text == "success")
            return CommunityStatus::make(Kind::Ok, httpCode);
        return CommunityStatus::make(Kind::Malformed, httpCode, "answer was not a success envelope");
    }
    Kind kind = Kind::Refused;
    switch (status.kind) {
    case StoreStatus::Unreachable:
        kind = Kind::Offline;
        break;
    case StoreStatus::Malformed:
        kind = Kind::Malformed;
        break;
    case StoreStatus::Canceled:
        kind = Kind::Cancelled;
        break;
    case StoreStatus::ChecksumMismatch:
        kind = Kind::Integrity;
        break;
    default:
        kind = refusedKind(httpCode, status.message);
        break;
    }
    return CommunityStatus::make(kind, httpCode, status.message);
}

void appendQueryParam(std::string& query, const char* name, const std::string& value)
{
    if (value.empty())
        return;
    if (!query.empty())
        query += '&';
    query += name;
    query += '=';
    query += percentEncode(value);
}

HttpCommunityBackend::HttpCommunityBackend(StoreTransport& t, HttpStoreBackend& s) : transport(t), store(s) {}

CommunityIdentity HttpCommunityBackend::identity() const
{
    StoreIdentity i = store.identitySnapshot();
    return {std::move(i.systemId), std::move(i.email), std::move(i.sig)};
}

CommunityStatus HttpCommunityBackend::postOp(const char* op, const std::string& fields, JsonValue& answer,
                                             Cancel cancel, bool once)
{
    answer = JsonValue{};
    if (!hosts().available())
        return unavailable();
    const CommunityIdentity who = identity();
    if (!who.present())
        return CommunityStatus::make(Kind::SignIn, 0, "sign in");
    std::string body = "{\"product\":\"kolvaren6\",\"systemID\":" + jsonQuote(who.systemID)
                     + ",\"email\":" + jsonQuote(who.email) + ",\"sig\":" + jsonQuote(who.sig);
    if (!fields.empty())
        body += "," + fields;
    body += "}";
    const std::string path = std::string("/api/k6/community/") + op;
    int code = 0;
    StoreStatus s;
    if (!once) {
        s = store.requestJson(true, path, body, answer, cancel, &code);
    } else {
        // Sent at most once: a repeat after a timeout or a 5xx could make a second record.
        const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
        std::optional<HttpResponse> r;
        if (!cancelled())
            r = transport.postJson(path, body, cancel);
        if (cancelled()) {
            s = StoreStatus::make(StoreStatus::Canceled);
        } else if (!r) {
            s = StoreStatus::make(StoreStatus::Unreachable);
        } else {
            code = r->status;
            if (r->status >= 200 && r->status <= 299) {
                s = r->body.size() <= kLargestAnswer && parseJsonObject(r->body, answer)
                        ? StoreStatus::make(StoreStatus::Ok)
                        : StoreStatus::make(StoreStatus::Malformed, "answer was not a JSON object");
            } else {
                s = httpFailureStatus(*r, "request");
            }
        }
    }
    return mapAnswer(s, code, answer);
}

std::string HttpCommunityBackend::communityGetPath(const char* op, std::string query) const
{
    const CommunityIdentity who = identity();
    if (who.present()) {
        if (!query.empty())
            query += '&';
        query += "systemID=" + percentEncode(who.systemID) + "&email=" + percentEncode(who.email)
               + "&sig=" + percentEncode(who.sig);
    }
    std::string path = std::string("/api/k6/community/") + op;
    if (!query.empty())
        path += "?" + query;
    return path;
}

CommunityStatus HttpCommunityBackend::getJson(const std::string& path, JsonValue& answer, Cancel cancel)
{
    answer = JsonValue{};
    if (!hosts().available())
        return unavailable();
    int code = 0;
    const StoreStatus s = store.requestJson(false, path, {}, answer, cancel, &code);
    return mapAnswer(s, code, answer);
}

}  // namespace kv6::core::store::community
