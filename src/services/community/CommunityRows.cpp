/*
 * Turns parsed JSON rows into the community's structs, checking type, size and range on the way.
 * The small readers at the top share one contract, where a false result makes the enclosing row
 * unusable, and the row readers chain them and stop at the first false. Decoration is treated more
 * gently: a bad tag, wave or preview clip is dropped and its row kept. Output is written as
 * reading goes on, so a struct may be partly filled after a false and must then be discarded. The
 * base64, decimal and preview address helpers stand on their own and keep no state.
 */
#include "services/community/CommunityRows.h"

#include "services/community/CommunityStatus.h"
#include "services/store/ContentAddress.h"

#include <cmath>
#include <cstring>

namespace kv6::core::store::community {

namespace {

// The numbers JsonValue uses for its kinds; CommunityQueries.cpp compares against the same values
// written as bare digits.
constexpr std::uint8_t kNull = 0, kBool = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5;

const JsonValue* member(const JsonValue& v, const char* key) { return jsonMember(v, key, std::strlen(key)); }

// Accepts 0 up to and including most: 3.0 passes, 2.5, -1 and NaN don't. Callers rely on this
// before casting a double to an integer, since an out-of-range cast is undefined.
bool isWholeNumber(const JsonValue& v, double most)
{
    return v.kind == kNumber && std::isfinite(v.number) && v.number >= 0.0 && v.number <= most
        && std::floor(v.number) == v.number;
}

// A missing count reads as 0 and passes; a null or a fraction fails.
bool readCount(const JsonValue& v, const char* key, std::uint64_t& out)
{
    return readInteger(v, key, out, kLargestCount, false);
}

bool readPlainId(const JsonValue& v, const char* key, std::string& out)
{
    // readString lets a missing field through as empty, and isPlainId then turns it down, so the
    // id is in effect required.
    return readString(v, key, out, 64) && isPlainId(out);
}

// The refusal's matched samples; a malformed entry is left out rather than the refusal,
// since the list only guides which samples the kit editor selects.
void readRefusedSamples(const JsonValue& refusal, std::vector<RefusedSample>& out)
{
    out.clear();
    const JsonValue* list = member(refusal, "samples");
    if (list == nullptr || list->kind != kArray)
        return;
    for (const JsonValue& item : list->items) {
        // Counts the samples kept, not the entries seen, so malformed ones don't use up the 256
        // places.
        if (out.size() == 256)
            break;
        RefusedSample sample;
        // The three numbers are required, as they locate the sample; library and kit may be
        // missing and stay empty.
        if (item.kind != kObject || !readInteger(item, "articulation", sample.articulation, 0xFFFFFFFFULL, true)
            || !readInteger(item, "group", sample.group, 0xFFFFFFFFULL, true)
            || !readInteger(item, "round_robin", sample.roundRobin, 0xFFFFFFFFULL, true)
            || !readString(item, "library", sample.library, 256) || !readString(item, "kit", sample.kit, 512))
            continue;
        out.push_back(std::move(sample));
    }
}

// Gives the six-bit value of a character: 'A' is 0, 'a' 26, '0' 52. Everything else gives -1,
// including '=', which base64Decode must handle before asking here.
int base64Value(char c) noexcept
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

// A missing or null field succeeds with an empty out, so a caller that needs the text must test
// for empty itself. The cap counts bytes and is inclusive. A value that isn't an object also reads
// as missing, which is why the row readers check the kind first.
bool readString(const JsonValue& value, const char* key, std::string& out, std::size_t cap)
{
    out.clear();
    const JsonValue* m = value.kind == kObject ? member(value, key) : nullptr;
    if (m == nullptr || m->kind == kNull)
        return true;
    if (m->kind != kString || m->text.size() > cap)
        return false;
    out = m->text;
    return true;
}

bool readInteger(const JsonValue& value, const char* key, std::uint64_t& out, std::uint64_t max, bool required)
{
    const JsonValue* m = value.kind == kObject ? member(value, key) : nullptr;
    // Only an absent field counts as missing. A null goes on to the number test and fails, unlike
    // in readString.
    if (m == nullptr) {
        out = 0;
        return !required;
    }
    // The wide limit is applied to the double before the cast, and the caller's max to the integer
    // after it. With max 5 and the number 7, out holds 7 when false comes back, so out is usable
    // only after true.
    if (!isWholeNumber(*m, static_cast<double>(kLargestCount)))
        return false;
    out = static_cast<std::uint64_t>(m->number);
    return out <= max;
}

bool readUint32(const JsonValue& value, const char* key, std::uint32_t& out)
{
    out = 0;
    // Read into a wider temporary so that out stays 0 on failure; the limit makes the narrowing
    // cast exact.
    std::uint64_t v = 0;
    if (!readInteger(value, key, v, 0xFFFFFFFFULL, false))
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

ShareState shareStateFromWord(const std::string& word) noexcept
{
    if (word == "processing")
        return ShareState::Processing;
    if (word == "live")
        return ShareState::Live;
    if (word == "refused")
        return ShareState::Refused;
    if (word == "unshared")
        return ShareState::Unshared;
    if (word == "removed")
        return ShareState::Removed;
    // The match is exact, case included. A word this code doesn't know becomes Unknown instead of
    // an error, so a new state doesn't break the reader.
    return ShareState::Unknown;
}

// Strict decoding: no whitespace, and padding is required. After a failure out may hold the bytes
// of earlier groups, so the caller has to discard it. Empty text is a valid empty result.
bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (text.empty())
        return true;
    if (text.size() % 4 != 0)
        return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[at + static_cast<std::size_t>(k)];
            // Padding is accepted only in the last two places of the final group. Once one '=' was
            // seen, any other character fails, so "AB=C" is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[k] = base64Value(c)) < 0)
                return false;
        }
        // Four six-bit values make 24 bits. "TWE=" has 19, 22, 4 and a padded 0, giving 0x4D6100;
        // with one pad the last byte is left out and 4D 61 remain.
        const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12)
                                 | (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(bits));
    }
    return true;
}

// Always emits whole groups of four. The single byte 4D becomes "TQ==": 19 is 'T', 16 is 'Q', and
// the two absent bytes become padding. With length 0 the pointer isn't read.
std::string base64Encode(const std::uint8_t* bytes, std::size_t length)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t at = 0; at < length; at += 3) {
        const std::size_t n = length - at < 3 ? length - at : 3;
        std::uint32_t bits = static_cast<std::uint32_t>(bytes[at]) << 16;
        if (n > 1)
            bits |= static_cast<std::uint32_t>(bytes[at + 1]) << 8;
        if (n > 2)
            bits |= bytes[at + 2];
        out += kAlphabet[(bits >> 18) & 63];
        out += kAlphabet[(bits >> 12) & 63];
        out += n > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[bits & 63] : '=';
    }
    return out;
}

// Digits only, with no sign or spaces; leading zeros are fine. On failure out keeps its old value.
bool parseDecimalU64(const std::string& text, std::uint64_t& out) noexcept
{
    if (text.empty())
        return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, because unsigned arithmetic would wrap silently.
        // With v at 1844674407370955161 a final 5 just fits, giving the largest 64-bit value, and
        // a 6 is refused.
        if (v > (~std::uint64_t{0} - d) / 10)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// Accepts an address only if it has no query, passes the content address check for the preview
// prefix, ends in .flac, and its key splits into exactly three acceptable segments.
bool isPreviewUrl(const std::string& address, const StoreAddresses& hosts)
{
    std::string key, query;
    if (address.find('?') != std::string::npos
        || !isAcceptedContentUrl(address, hosts, "community-preview/", key, query, true))
        return false;
    // The length test comes first because size() - 5 would wrap around on a shorter string.
    if (address.size() < 5 || address.compare(address.size() - 5, 5, ".flac") != 0)
        return false;
    int segments = 0;
    std::size_t start = 0;
    while (true) {
        // Walks the key from slash to slash; the last segment has no slash after it and runs to
        // the end. "a/b/c.flac" counts three, "a/c.flac" two and is refused.
        const std::size_t slash = key.find('/', start);
        const std::size_t end = slash == std::string::npos ? key.size() : slash;
        if (!isSafeKeySegment(key.data() + start, end - start))
            return false;
        ++segments;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments == 3;
}

// Tags can't fail a row: a wrong type gives an empty list, and a tag that is empty or over 96
// bytes is passed over. At most 16 are kept. The row must already be known to be an object.
void readTags(const JsonValue& row, std::vector<std::string>& out)
{
    out.clear();
    const JsonValue* tags = member(row, "tags");
    if (tags == nullptr || tags->kind != kArray)
        return;
    for (const JsonValue& t : tags->items) {
        if (out.size() >= 16)
            break;
        if (t.kind == kString && !t.text.empty() && t.text.size() <= 96)
            out.push_back(t.text);
    }
}

void readWave(const JsonValue& row, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::string text;
    if (!readString(row, "wave", text, 1024) || text.empty())
        return;
    // The text limit alone isn't enough, as 1024 characters can decode to 768 bytes. Clearing also
    // removes what a failed decode left behind, so the wave is either whole or empty.
    if (!base64Decode(text, out) || out.size() > 512)
        out.clear();
}

// When art is given, the clip belongs to that articulation and the row's own "art" isn't read;
// otherwise the field is required. An empty result means the clip is unusable, and the callers
// here then simply go without it.
std::optional<PreviewClip> readPreviewClip(const JsonValue& value, std::optional<std::uint32_t> art,
                                           const StoreAddresses& hosts)
{
    if (value.kind != kObject)
        return std::nullopt;
    PreviewClip clip;
    if (art) {
        clip.art = *art;
    } else {
        const JsonValue* a = member(value, "art");
        if (a == nullptr || !isWholeNumber(*a, 4294967295.0))
            return std::nullopt;
        clip.art = static_cast<std::uint32_t>(a->number);
    }
    if (!readString(value, "level", clip.level, 32) || !readString(value, "url", clip.url, 2048))
        return std::nullopt;
    // readString let a missing level or address pass as empty. The level is tested here, and an
    // empty address fails in isPreviewUrl.
    if (clip.level.empty() || !isPreviewUrl(clip.url, hosts))
        return std::nullopt;
    return clip;
}

// Has three outcomes: true with no marks when "me" is missing or null, true with marks when it is
// readable, and false when it is malformed. Fields absent inside "me" keep the defaults of
// ViewerMarks.
bool readViewerMarks(const JsonValue& row, std::optional<ViewerMarks>& out)
{
    out.reset();
    const JsonValue* me = member(row, "me");
    if (me == nullptr || me->kind == kNull)
        return true;
    if (me->kind != kObject)
        return false;
    ViewerMarks marks;
    if (const JsonValue* liked = member(*me, "liked")) {
        if (liked->kind != kBool)
            return false;
        marks.liked = liked->boolValue;
    }
    if (const JsonValue* stars = member(*me, "stars")) {
        // Stars are whole numbers from 0 to 5, whereas the average rating in readCatalogItem may
        // be a fraction.
        if (!isWholeNumber(*stars, 5.0))
            return false;
        marks.stars = static_cast<std::uint32_t>(stars->number);
    }
    if (const JsonValue* got = member(*me, "got_version")) {
        if (!isWholeNumber(*got, static_cast<double>(kLargestCount)))
            return false;
        marks.gotVersion = static_cast<std::uint64_t>(got->number);
    }
    // Assigned only after every field passed, so a malformed "me" leaves out empty.
    out = marks;
    return true;
}

bool readRefusal(const JsonValue& object, std::optional<Refusal>& out)
{
    out.reset();
    const JsonValue* r = member(object, "refusal");
    if (r == nullptr || r->kind == kNull)
        return true;
    if (r->kind != kObject)
        return false;
    Refusal refusal;
    // The code is the one required part; a refusal without it fails, while a missing detail is
    // just empty.
    if (!readString(*r, "code", refusal.verdict, 64) || refusal.verdict.empty()
        || !readString(*r, "detail", refusal.detail, 64))
        return false;
    // An original that is missing or not an object is ignored, but one that is an object must have
    // readable fields or the whole refusal fails.
    if (const JsonValue* original = member(*r, "original"); original != nullptr && original->kind == kObject) {
        if (!readString(*original, "id", refusal.originalId, 64)
            || !readString(*original, "handle", refusal.originalHandle, 256))
            return false;
    }
    readRefusedSamples(*r, refusal.samples);
    out = std::move(refusal);
    return true;
}

bool readCatalogItem(const JsonValue& value, CatalogItem& out, const StoreAddresses& hosts)
{
    out = CatalogItem{};
    // Everything below looks up members directly, so the object test has to come first. The id is
    // the only field a kit can't do without.
    if (value.kind != kObject || !readPlainId(value, "id", out.id))
        return false;
    if (!readString(value, "name", out.name, 512) || !readString(value, "drum", out.drum, 32)
        || !readString(value, "handle", out.handle, 256))
        return false;
    if (!readCount(value, "version", out.version) || !readCount(value, "likes", out.likes)
        || !readCount(value, "gets", out.gets) || !readCount(value, "created", out.created)
        || !readCount(value, "updated", out.updated))
        return false;
    readTags(value, out.tags);
    // Without stats the figures keep their defaults. If stats is present it must be an object with
    // readable numbers, and a null fails the row.
    if (const JsonValue* stats = member(value, "stats")) {
        if (stats->kind != kObject || !readUint32(*stats, "samples", out.samples)
            || !readUint32(*stats, "articulations", out.articulations)
            || !readUint32(*stats, "dynamic_groups", out.dynamicGroups)
            || !readUint32(*stats, "round_robins", out.roundRobins) || !readCount(*stats, "size_bytes", out.sizeBytes)
            || !readUint32(*stats, "rate", out.rate) || !readUint32(*stats, "bits", out.bits))
            return false;
    }
    if (const JsonValue* rating = member(value, "rating")) {
        if (rating->kind != kObject || !readUint32(*rating, "count", out.ratingCount))
            return false;
        if (const JsonValue* avg = member(*rating, "avg")) {
            // The average isn't read through readInteger because it may be fractional: 4.5 passes,
            // 5.1 and a null don't.
            if (avg->kind != kNumber || !std::isfinite(avg->number) || avg->number < 0.0 || avg->number > 5.0)
                return false;
            out.ratingAvg = avg->number;
        }
    }
    readWave(value, out.wave);
    // An unusable clip leaves preview empty and the kit stays listed.
    if (const JsonValue* preview = member(value, "preview"); preview != nullptr && preview->kind != kNull)
        out.preview = readPreviewClip(*preview, std::nullopt, hosts);
    if (!readString(value, "collection_id", out.collectionId, 64)
        || !readString(value, "collection_name", out.collectionName, 512))
        return false;
    // Belonging to a collection is optional, but an id that is given must be well formed, because
    // it can be used to ask for that collection.
    if (!out.collectionId.empty() && !isPlainId(out.collectionId))
        return false;
    return readViewerMarks(value, out.me);
}

// Follows readCatalogItem in what fails a row and what is dropped, but reads no rating or viewer
// marks. Here samples is read as a count, without the 32-bit limit a single kit has.
bool readCollectionItem(const JsonValue& value, CollectionItem& out, const StoreAddresses& hosts)
{
    out = CollectionItem{};
    if (value.kind != kObject || !readPlainId(value, "id", out.id))
        return false;
    if (!readString(value, "name", out.name, 512) || !readString(value, "handle", out.handle, 256)
        || !readString(value, "description", out.description, 16384) || !readString(value, "drum", out.drum, 32)
        || !readString(value, "status", out.status, 32))
        return false;
    if (!readCount(value, "count", out.count) || !readCount(value, "live_count", out.liveCount)
        || !readCount(value, "created", out.created) || !readCount(value, "updated", out.updated))
        return false;
    readTags(value, out.tags);
    if (const JsonValue* stats = member(value, "stats")) {
        if (stats->kind != kObject || !readCount(*stats, "samples", out.samples)
            || !readCount(*stats, "size_bytes", out.sizeBytes) || !readCount(*stats, "gets", out.gets)
            || !readCount(*stats, "likes", out.likes))
            return false;
    }
    readWave(value, out.wave);
    if (const JsonValue* preview = member(value, "preview"); preview != nullptr && preview->kind != kNull)
        out.preview = readPreviewClip(*preview, std::nullopt, hosts);
    return true;
}

bool readZemArticulation(const JsonValue& value, ZemArticulation& out, const StoreAddresses& hosts)
{
    out = ZemArticulation{};
    if (value.kind != kObject || value.members.empty())
        return false;
    const JsonValue* index = member(value, "index");
    // The index is required and has no default, since a missing one read as 0 would pass for the
    // first articulation.
    if (index == nullptr || !isWholeNumber(*index, 4294967295.0))
        return false;
    out.index = static_cast<std::uint32_t>(index->number);
    if (!readString(value, "name", out.name, 512) || !readUint32(value, "dynamic_groups", out.dynamicGroups)
        || !readUint32(value, "round_robins", out.roundRobins) || !readUint32(value, "samples", out.samples))
        return false;
    if (const JsonValue* previews = member(value, "previews")) {
        if (previews->kind != kArray)
            return false;
        for (const JsonValue& p : previews->items)
            if (auto clip = readPreviewClip(p, out.index, hosts))
                out.previews.push_back(std::move(*clip));
    }
    return true;
}

}  // namespace kv6::core::store::community
