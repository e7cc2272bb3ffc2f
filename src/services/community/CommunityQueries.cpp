// The GET queries: a catalogue page, a kit's detail, a collection with its kits and a
// drum word's match set.
#include "services/community/CommunityBackend.h"

#include <bit>
#include <cmath>

namespace kv6::core::store::community {

namespace {

using Kind = CommunityStatus::Kind;

// Zero stands for a filter that isn't set: 0 gives an empty string and 12 gives "12".
std::string decimalOrEmpty(std::uint32_t v) { return v == 0 ? std::string() : std::to_string(v); }


}  // namespace

// Works in two modes. With ids it asks for exactly those kits and ignores every filter; without
// them it sends the filters and paging. After a malformed answer out may be partly filled, so
// callers must look at the status first.
CommunityStatus HttpCommunityBackend::fetchCatalog(const CatalogQuery& query, CatalogPage& out, Cancel cancel)
{
    out = CatalogPage{};
    std::string q;
    const bool idMode = !query.ids.empty();
    if (idMode) {
        // Refused here before anything is sent: 100 ids pass, 101 don't.
        if (query.ids.size() > 100)
            return CommunityStatus::make(Kind::BadRequest, 0, "too many ids");
        q = "ids=";
        for (std::size_t i = 0; i < query.ids.size(); ++i) {
            // One malformed id refuses the whole request, so the caller isn't left guessing which
            // ids were asked for.
            if (!isPlainId(query.ids[i]))
                return badRequest("not a community id");
            q += (i > 0 ? "," : "") + percentEncode(query.ids[i]);
        }
    } else {
        appendQueryParam(q, "drum", query.drum);
        appendQueryParam(q, "q", query.q);
        appendQueryParam(q, "sort", query.sort);
        appendQueryParam(q, "min_dyn", decimalOrEmpty(query.minDyn));
        appendQueryParam(q, "min_rr", decimalOrEmpty(query.minRr));
        appendQueryParam(q, "min_art", decimalOrEmpty(query.minArt));
        // Pages 0 and 1 both mean the first page and are passed as an empty value; page 2 is the
        // first one written out.
        appendQueryParam(q, "page", query.page <= 1 ? std::string() : std::to_string(query.page));
        appendQueryParam(q, "per_page", decimalOrEmpty(query.perPage));
        appendQueryParam(q, "group", query.group == 1 ? std::string("collections") : std::string());
    }
    JsonValue answer;
    if (CommunityStatus s = getJson(communityGetPath("catalog", std::move(q)), answer, cancel); !s.ok())
        return s;
    out = CatalogPage{};
    // The last argument is the length of the key, here 5 for "items", and must change with it.
    // Kind 4 is an array, 5 an object and 3 a string, as named in CommunityRows.cpp.
    const JsonValue* items = jsonMember(answer, "items", 5);
    if (items == nullptr || items->kind != 4)
        return malformedAnswer("catalog carried no items array");
    // These fields are optional: a missing number reads as 0 and a missing word as empty. One that
    // is present with the wrong type or out of range fails the whole page.
    if (!readInteger(answer, "total", out.total, kLargestCount, false)
        || !readInteger(answer, "page", out.page, kLargestCount, false)
        || !readInteger(answer, "per_page", out.perPage, kLargestCount, false)
        || !readString(answer, "sort", out.sort, 32) || !readString(answer, "group", out.group, 32))
        return malformedAnswer("catalog paging");
    // Each row is judged alone. A bad one adds to skipped and the rest of the page survives.
    for (const JsonValue& element : items->items) {
        CatalogEntry entry;
        std::string kind;
        bool good = element.kind == 5 && readString(element, "kind", kind, 32);
        // A row without a kind reads as an empty string and is taken as a kit, just like one
        // marked "zem".
        if (good && (kind.empty() || kind == "zem")) {
            entry.kind = CatalogEntryKind::Kit;
            good = readCatalogItem(element, entry.kit, hosts());
        } else if (good && kind == "collection") {
            entry.kind = CatalogEntryKind::Collection;
            good = readCollectionItem(element, entry.collection, hosts());
        } else {
            // Reached by a row that isn't an object, by an unreadable kind and by an unknown kind
            // word.
            good = false;
        }
        if (good)
            out.items.push_back(std::move(entry));
        else
            ++out.skipped;
    }
    // Puts the kits in the order the ids were asked for, whatever order the answer had. Asking for
    // a, b and getting rows b, c leaves b alone and adds 1 to skipped for c; the absent a isn't
    // counted.
    if (idMode) {
        std::vector<bool> taken(out.items.size(), false);
        std::vector<CatalogEntry> ordered;
        for (const std::string& id : query.ids)
            for (std::size_t i = 0; i < out.items.size(); ++i)
                if (!taken[i] && out.items[i].kind == CatalogEntryKind::Kit && out.items[i].kit.id == id) {
                    // A row serves one requested id only. With a asked for twice and one row for
                    // it, the second a finds nothing and the kit appears once.
                    taken[i] = true;
                    ordered.push_back(out.items[i]);
                    break;
                }
        out.skipped += static_cast<std::uint32_t>(out.items.size() - ordered.size());
        out.items = std::move(ordered);
    }
    return CommunityStatus::make(Kind::Ok, 200);
}

CommunityStatus HttpCommunityBackend::fetchZem(const std::string& id, ZemDetail& out, Cancel cancel)
{
    out = ZemDetail{};
    if (!isPlainId(id))
        return badRequest("not a community id");
    JsonValue answer;
    if (CommunityStatus s = getJson(communityGetPath("zem", "id=" + percentEncode(id)), answer, cancel); !s.ok())
        return s;
    const JsonValue* zem = jsonMember(answer, "zem", 3);
    if (zem == nullptr || zem->kind != 5 || !readCatalogItem(*zem, out.kit, hosts()))
        return malformedAnswer("zem answer shape");
    if (!readString(*zem, "description", out.description, 16384))
        return malformedAnswer("zem description");
    // The list may be missing, which leaves articulations empty, but a null or any other non-array
    // fails the answer, as do more than 256 rows.
    if (const JsonValue* arts = jsonMember(*zem, "articulations", 13)) {
        if (arts->kind != 4 || arts->items.size() > 256)
            return malformedAnswer("zem articulations");
        for (const JsonValue& a : arts->items) {
            ZemArticulation row;
            // Unlike a catalogue page, one bad row fails the whole answer: a kit's detail is shown
            // complete or not at all.
            if (!readZemArticulation(a, row, hosts()))
                return malformedAnswer("zem articulation row");
            out.articulations.push_back(std::move(row));
        }
    }
    // An answer about a different kit is refused even when it is well formed, so the caller can't
    // file it under the id it asked for.
    if (out.kit.id != id)
        return malformedAnswer("zem answer named another id");
    return CommunityStatus::make(Kind::Ok, 200);
}

CommunityStatus HttpCommunityBackend::fetchCollection(const std::string& collectionId, CollectionPage& out,
                                                      Cancel cancel)
{
    out = CollectionPage{};
    if (!isPlainId(collectionId))
        return badRequest("not a community id");
    JsonValue answer;
    if (CommunityStatus s = getJson(communityGetPath("collection", "id=" + percentEncode(collectionId)), answer,
                                    cancel);
        !s.ok())
        return s;
    const JsonValue* collection = jsonMember(answer, "collection", 10);
    const JsonValue* items = jsonMember(answer, "items", 5);
    // The collection's own row must be readable, while the kits below are taken one by one and bad
    // ones only counted in skipped.
    if (collection == nullptr || !readCollectionItem(*collection, out.collection, hosts()) || items == nullptr
        || items->kind != 4)
        return malformedAnswer("collection answer shape");
    for (const JsonValue& element : items->items) {
        CatalogItem kit;
        if (readCatalogItem(element, kit, hosts()))
            out.kits.push_back(std::move(kit));
        else
            ++out.skipped;
    }
    if (out.collection.id != collectionId)
        return malformedAnswer("collection answer named another id");
    return CommunityStatus::make(Kind::Ok, 200);
}

CommunityStatus HttpCommunityBackend::fetchMatchSet(const std::string& drum, std::uint32_t descriptorVersion,
                                                    MatchSet& out, Cancel cancel)
{
    out = MatchSet{};
    std::string q = "drum=" + percentEncode(drum);
    // Version 0 leaves the parameter out of the request altogether.
    if (descriptorVersion != 0)
        q += "&descriptor_version=" + std::to_string(descriptorVersion);
    JsonValue answer;
    if (CommunityStatus s = getJson(communityGetPath("match-set", std::move(q)), answer, cancel); !s.ok())
        return s;
    const JsonValue* word = jsonMember(answer, "drum", 4);
    const JsonValue* items = jsonMember(answer, "items", 5);
    std::uint64_t version = 0;
    // The drum word is tested for presence and type separately because readString accepts a
    // missing field. A missing version reads as 0, and the cap of 4294967295 makes the cast below
    // lossless.
    if (word == nullptr || word->kind != 3 || !readString(answer, "drum", out.drum, 32) || items == nullptr
        || items->kind != 4 || !readInteger(answer, "descriptor_version", version, 4294967295ULL, false))
        return malformedAnswer("match-set shape");
    out.descriptorVersion = static_cast<std::uint32_t>(version);
    std::vector<std::uint8_t> bytes;
    for (const JsonValue& element : items->items) {
        MatchSetItem item;
        std::string encoded;
        // A descriptor is 57 floats of 4 bytes, so exactly 228 bytes, or 304 base64 characters,
        // well within the 1024 limit. The bytes buffer is reused between rows; base64Decode clears
        // it first.
        bool good = element.kind == 5 && readString(element, "id", item.id, 32) && isPlainId(item.id)
                    && jsonMember(element, "d", 1) != nullptr && readString(element, "d", encoded, 1024)
                    && base64Decode(encoded, bytes) && bytes.size() == 228;
        for (std::size_t i = 0; good && i < 57; ++i) {
            // Little-endian floats, whatever this machine's order.
            const std::uint8_t* b = bytes.data() + 4 * i;
            // Bytes 00 00 80 3F give 0x3F800000, which is 1.0. The top byte is widened before its
            // shift because a plain int could not hold 0x80 or more moved up by 24 bits.
            const std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
            item.descriptor[i] = std::bit_cast<float>(bits);
            // An infinity or NaN ends the loop and drops the whole item, so every descriptor kept
            // is finite in all 57 places.
            good = std::isfinite(item.descriptor[i]);
        }
        if (good)
            out.items.push_back(std::move(item));
        else
            ++out.skipped;
    }
    return CommunityStatus::make(Kind::Ok, 200);
}

}  // namespace kv6::core::store::community
