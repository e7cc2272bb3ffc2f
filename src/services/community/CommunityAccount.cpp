// The signed-in user's operations: share status, unshare and delete, collections, likes,
// ratings, reports, the public handle and the account lists.
#include "services/community/CommunityBackend.h"

#include "format/CommunityRecord.h"

#include <cmath>

namespace kv6::core::store::community {

namespace {

using Kind = CommunityStatus::Kind;

CommunityStatus okNoCode() { return CommunityStatus::make(Kind::Ok, 0); }

std::string idField(const char* name, const std::string& id) { return std::string("\"") + name + "\":" + jsonQuote(id); }

bool isCount(const JsonValue& v, const char* key, std::uint64_t& out)
{
    return readInteger(v, key, out, kLargestCount, false);
}

}  // namespace

std::string jsonStringList(const std::vector<std::string>& list)
{
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i > 0 ? "," : "") + jsonQuote(list[i]);
    return out + "]";
}

std::string collectionFieldsJson(const CollectionFields& fields)
{
    std::string out;
    const auto add = [&out](const char* name, const std::string& json) {
        if (!out.empty())
            out += ',';
        out += std::string("\"") + name + "\":" + json;
    };
    if (fields.name)
        add("name", jsonQuote(*fields.name));
    if (fields.description)
        add("description", jsonQuote(*fields.description));
    if (fields.tags)
        add("tags", jsonStringList(*fields.tags));
    if (fields.drum)
        add("drum", jsonQuote(*fields.drum));
    return out;
}

bool readShareStatusRow(const JsonValue& value, ShareStatusRow& out)
{
    out = ShareStatusRow{};
    std::string state;
    if (value.kind != 5 || !readString(value, "zem_id", out.zemId, 64) || !isPlainId(out.zemId)
        || !readString(value, "state", state, 32) || !isCount(value, "version", out.version)
        || !isCount(value, "live_version", out.liveVersion) || !readRefusal(value, out.refusal))
        return false;
    out.state = shareStateFromWord(state);
    return out.state != ShareState::Unknown;
}

CommunityStatus HttpCommunityBackend::fetchShareStatus(const std::string& zemId, ShareStatusRow& out, Cancel cancel)
{
    out = ShareStatusRow{};
    if (!isPlainId(zemId))
        return badRequest("not a community id");
    JsonValue answer;
    if (CommunityStatus s = postOp("status", idField("zem_id", zemId), answer, cancel); !s.ok())
        return s;
    if (!readShareStatusRow(answer, out) || out.zemId != zemId)
        return malformedAnswer("status answer shape");
    return okNoCode();
}

CommunityStatus HttpCommunityBackend::fetchShareStatuses(const std::vector<std::string>& zemIds,
                                                         std::vector<ShareStatusRow>& out, Cancel cancel)
{
    out.clear();
    if (zemIds.empty() || zemIds.size() > 500)
        return badRequest("status batch size");
    for (const std::string& id : zemIds)
        if (!isPlainId(id))
            return badRequest("not a community id");
    JsonValue answer;
    if (CommunityStatus s = postOp("status", "\"zem_ids\":" + jsonStringList(zemIds), answer, cancel); !s.ok())
        return s;
    const JsonValue* items = jsonMember(answer, "items", 5);
    if (items == nullptr || items->kind != 4)
        return malformedAnswer("status batch shape");
    for (const JsonValue& element : items->items) {
        ShareStatusRow row;
        if (readShareStatusRow(element, row))
            out.push_back(std::move(row));
    }
    return okNoCode();
}

namespace {

CommunityStatus postIdOnly(HttpCommunityBackend& b, const char* op, const char* field, const std::string& id,
                           CommunityBackend::Cancel cancel)
{
    if (!isPlainId(id))
        return badRequest("not a community id");
    JsonValue answer;
    return b.postOp(op, idField(field, id), answer, cancel);
}

}  // namespace

CommunityStatus HttpCommunityBackend::unshare(const std::string& id, Cancel cancel)
{
    return postIdOnly(*this, "unshare", "id", id, cancel);
}

CommunityStatus HttpCommunityBackend::unshareCollection(const std::string& collectionId, Cancel cancel)
{
    return postIdOnly(*this, "unshare", "collection_id", collectionId, cancel);
}

CommunityStatus HttpCommunityBackend::deleteShare(const std::string& id, Cancel cancel)
{
    return postIdOnly(*this, "delete", "id", id, cancel);
}

CommunityStatus HttpCommunityBackend::deleteCollection(const std::string& collectionId, Cancel cancel)
{
    return postIdOnly(*this, "delete", "collection_id", collectionId, cancel);
}

CommunityStatus HttpCommunityBackend::createCollection(const CollectionFields& fields, std::string& newId,
                                                       Cancel cancel)
{
    newId.clear();
    if (!fields.name || fields.name->empty())
        return badRequest("a collection needs a name");
    JsonValue answer;
    if (CommunityStatus s = postOp("collection-create", collectionFieldsJson(fields), answer, cancel, true); !s.ok())
        return s;
    if (!readString(answer, "collection_id", newId, 64) || !isPlainId(newId))
        return malformedAnswer("collection-create answer shape");
    return okNoCode();
}

CommunityStatus HttpCommunityBackend::updateCollection(const std::string& collectionId,
                                                       const CollectionFields& fields, CollectionItem& out,
                                                       Cancel cancel)
{
    out = CollectionItem{};
    const std::string text = collectionFieldsJson(fields);
    if (!isPlainId(collectionId) || text.empty())
        return badRequest("nothing to change");
    JsonValue answer;
    if (CommunityStatus s = postOp("collection-update", idField("collection_id", collectionId) + "," + text, answer,
                                   cancel);
        !s.ok())
        return s;
    const JsonValue* row = jsonMember(answer, "collection", 10);
    if (row == nullptr || !readCollectionItem(*row, out, hosts()) || out.id != collectionId)
        return malformedAnswer("collection-update answer shape");
    return okNoCode();
}

CommunityStatus HttpCommunityBackend::like(const std::string& id, bool on, LikeAnswer& out, Cancel cancel)
{
    out = LikeAnswer{};
    if (!isPlainId(id))
        return badRequest("not a community id");
    JsonValue answer;
    if (CommunityStatus s = postOp("like", idField("id", id) + ",\"on\":" + (on ? "true" : "false"), answer, cancel);
        !s.ok())
        return s;
    const JsonValue* liked = jsonMember(answer, "liked", 5);
    if (liked == nullptr || liked->kind != 1 || !readString(answer, "id", out.id, 64) || out.id != id
        || !isCount(answer, "likes", out.likes))
        return malformedAnswer("like answer shape");
    out.liked = liked->boolValue;
    return okNoCode();
}

CommunityStatus HttpCommunityBackend::rate(const std::string& id, int stars, RateAnswer& out, Cancel cancel)
{
    out = RateAnswer{};
    if (!isPlainId(id) || stars < 1 || stars > 5)
        return badRequest("stars are 1 to 5");
    JsonValue answer;
    if (CommunityStatus s = postOp("rate", idField("id", id) + ",\"stars\":" + std::to_string(stars), answer, cancel);
        !s.ok())
        return s;
    const JsonValue* rating = jsonMember(answer, "rating", 6);
    const JsonValue* avg = rating != nullptr ? jsonMember(*rating, "avg", 3) : nullptr;
    if (!readString(answer, "id", out.id, 64) || out.id != id || !readUint32(answer, "stars", out.stars)
        || rating == nullptr || rating->kind != 5 || !readUint32(*rating, "count", out.count) || avg == nullptr
        || avg->kind != 2 || !std::isfinite(avg->number) || avg->number < 0.0 || avg->number > 5.0)
        return malformedAnswer("rate answer shape");
    out.avg = avg->number;
    return okNoCode();
}

CommunityStatus HttpCommunityBackend::report(const std::string& id, const std::string& reason,
                                             const std::string& note, Cancel cancel)
{
    static const char* const reasons[] = {"broken", "misleading", "copyright", "offensive", "store_samples", "other"};
    bool known = false;
    for (const char* r : reasons)
        known = known || reason == r;
    if (!known || !isPlainId(id) || note.size() > 4000)
        return badRequest("report reason");
    JsonValue answer;
    return postOp("report",
                  idField("id", id) + ",\"reason\":" + jsonQuote(reason) + ",\"note\":" + jsonQuote(note), answer,
                  cancel, true);
}

CommunityStatus HttpCommunityBackend::setHandle(const std::string& handle, std::string& saved, Cancel cancel)
{
    saved.clear();
    const std::string trimmed = kv6::fmt::community::trimText(handle);
    if (!kv6::fmt::community::isValidHandle(trimmed))
        return CommunityStatus::make(Kind::HandleInvalid, 0, "handle characters");
    JsonValue answer;
    if (CommunityStatus s = postOp("handle", "\"handle\":" + jsonQuote(trimmed), answer, cancel); !s.ok())
        return s;
    if (!readString(answer, "handle", saved, 256) || !kv6::fmt::community::isValidHandle(saved)) {
        saved.clear();
        return malformedAnswer("handle answer shape");
    }
    return okNoCode();
}

CommunityStatus HttpCommunityBackend::fetchMine(MineAnswer& out, Cancel cancel)
{
    out = MineAnswer{};
    JsonValue answer;
    if (CommunityStatus s = postOp("mine", {}, answer, cancel); !s.ok())
        return s;
    out = MineAnswer{};
    const JsonValue* items = jsonMember(answer, "items", 5);
    if (items == nullptr || items->kind != 4 || !readString(answer, "handle", out.handle, 256))
        return malformedAnswer("mine answer shape");
    for (const JsonValue& element : items->items) {
        MyShare share;
        std::string state;
        if (!readCatalogItem(element, share.kit, hosts()) || !readString(element, "state", state, 32)
            || !readRefusal(element, share.refusal) || !isCount(element, "latest_version", share.latestVersion)) {
            ++out.skipped;
            continue;
        }
        share.state = shareStateFromWord(state);
        if (const JsonValue* gets = jsonMember(element, "gets_30d", 8); gets != nullptr && gets->kind == 4)
            for (const JsonValue& g : gets->items) {
                if (share.gets30d.size() >= 30)
                    break;
                if (g.kind == 2 && std::isfinite(g.number) && g.number >= 0.0 && g.number <= 4000000000.0)
                    share.gets30d.push_back(static_cast<std::uint32_t>(g.number));
            }
        out.shares.push_back(std::move(share));
    }
    if (const JsonValue* collections = jsonMember(answer, "collections", 11);
        collections != nullptr && collections->kind == 4)
        for (const JsonValue& element : collections->items) {
            CollectionItem row;
            if (readCollectionItem(element, row, hosts()))
                out.collections.push_back(std::move(row));
            else
                ++out.skipped;
        }
    return CommunityStatus::make(Kind::Ok, 200);
}

CommunityStatus HttpCommunityBackend::fetchAccountList(AccountList list, std::uint32_t page, std::uint32_t perPage,
                                                       AccountListPage& out, Cancel cancel)
{
    out = AccountListPage{};
    if (page < 1 || page > 10000 || perPage > 100)
        return badRequest("bad page");
    const bool got = list == AccountList::Got;
    std::string fields = "\"page\":" + std::to_string(page);
    if (perPage != 0)
        fields += ",\"per_page\":" + std::to_string(perPage);
    JsonValue answer;
    if (CommunityStatus s = postOp(got ? "got" : "liked", fields, answer, cancel); !s.ok())
        return s;
    out = AccountListPage{};
    const JsonValue* items = jsonMember(answer, "items", 5);
    if (items == nullptr || items->kind != 4 || !readInteger(answer, "total", out.total, kLargestCount, true)
        || !isCount(answer, "page", out.page) || !isCount(answer, "per_page", out.perPage))
        return malformedAnswer(got ? "got answer shape" : "liked answer shape");
    for (const JsonValue& element : items->items) {
        AccountListRow row;
        bool good = element.kind == 5;
        if (good && got)
            good = readInteger(element, "got_version", row.gotVersion, 0xFFFFFFFFULL, true)
                && readInteger(element, "got_at", row.at, kLargestCount, true);
        else if (good)
            good = readInteger(element, "liked_at", row.at, kLargestCount, true);
        if (good && readCatalogItem(element, row.kit, hosts()))
            out.items.push_back(std::move(row));
        else
            ++out.skipped;
    }
    return CommunityStatus::make(Kind::Ok, 200);
}

}  // namespace kv6::core::store::community
