/*
 * Validates, encodes and decodes the community record stored as one entry among a kit's kept
 * metadata keys. encodeRecord and decodeRecord both run checkIdAndHandle, the first before writing
 * and the second after reading, so a record that breaks the field rules passes in neither
 * direction. Keys 1 to 4 become typed fields, and other keys travel as raw CBOR items in extras.
 * The handle check and the trimming walk text through the same UTF-8 decoder but treat malformed
 * input differently: the check refuses it, while trimming returns it unchanged.
 */
#include "format/CommunityRecord.h"

#include <algorithm>

namespace kv6::fmt::community {
namespace {

constexpr std::size_t kMaxIdBytes = 32;
constexpr std::size_t kMaxHandleBytes = 128;
constexpr std::size_t kMaxHandleCodePoints = 32;

Error recordError(std::string text) { return Error(ErrorCode::ModelInvalid, "community record: " + std::move(text)); }

// One code point of well-formed UTF-8 at p (end exclusive): its value and
// length, or nothing for a bad lead or continuation byte, a cut sequence, an
// over-long form, a surrogate or a value above U+10FFFF.
struct CodePoint {
    std::uint32_t value;
    std::size_t length;
};

// p must be below end, since the lead byte is read before any length test. For E2 82 AC the value
// grows from 0x02 to 0x82 to 0x20AC, which is above the three-byte minimum of 0x800.
std::optional<CodePoint> decodeUtf8(const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t lead = p[0];
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length;
    std::uint32_t value, minimum;
    if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (std::size_t(end - p) < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // The minimum catches over-long forms: C0 80 decodes to 0, below 0x80. The upper bound is
    // needed because leads F4 to F7 can reach past U+10FFFF.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
    return CodePoint{value, length};
}

bool isWhiteSpace(std::uint32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Controls and the invisible direction marks and overrides.
bool isRefusedInHandle(std::uint32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isIdCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when the extra still fits the metadata's nesting limit where it is
// stored: the MTAD map and the record map are already open around it.
bool fitsInsideMtad(std::uint64_t key, const Bytes& item) {
    // Two maps are open when the item is read back, which leaves it two of the four levels: [[1]]
    // fits, [[[1]]] does not. The item must already be one complete encoding, because writeRaw
    // does not check it.
    CborWriter w;
    w.beginMap(1);
    w.writeUnsigned(kMtadCommunityKey);
    w.beginMap(1);
    w.writeUnsigned(key);
    w.writeRaw(item);
    const Bytes wrapped = w.takeBytes();
    CborReader r(wrapped);
    if (!r.enterMap() || !r.nextMapKey() || !r.enterMap() || !r.nextMapKey()) return false;
    return r.readRawItem().ok();
}

}  // namespace

bool isValidHandle(const std::uint8_t* bytes, std::size_t length) {
    // 128 bytes is 32 code points of four bytes, so the byte limit refuses nothing the code point
    // limit would accept. Refusing empty input here also means first and last have been set when
    // they are tested at the end.
    if (length < 1 || length > kMaxHandleBytes) return false;
    const std::uint8_t* p = bytes;
    const std::uint8_t* end = bytes + length;
    std::size_t count = 0;
    std::uint32_t first = 0, last = 0;
    while (p < end) {
        const auto cp = decodeUtf8(p, end);
        if (!cp || isRefusedInHandle(cp->value)) return false;
        if (++count > kMaxHandleCodePoints) return false;
        if (count == 1) first = cp->value;
        last = cp->value;
        p += cp->length;
    }
    return !isWhiteSpace(first) && !isWhiteSpace(last);
}

std::string trimText(const std::uint8_t* bytes, std::size_t length) {
    const std::uint8_t* end = bytes + length;
    // The starting values describe an empty range, so text made of white space alone ends with
    // keepFrom >= keepTo and gives an empty string. For " a " the range becomes [1, 2). Inner
    // white space survives because the range spans it.
    std::size_t keepFrom = length, keepTo = 0;  // byte range of the non-white-space part
    for (const std::uint8_t* p = bytes; p < end;) {
        const auto cp = decodeUtf8(p, end);
        if (!cp) return std::string(reinterpret_cast<const char*>(bytes), length);
        if (!isWhiteSpace(cp->value)) {
            keepFrom = std::min(keepFrom, std::size_t(p - bytes));
            keepTo = std::size_t(p - bytes) + cp->length;
        }
        p += cp->length;
    }
    if (keepFrom >= keepTo) return {};
    return std::string(reinterpret_cast<const char*>(bytes) + keepFrom, keepTo - keepFrom);
}

Result<Unit> checkIdAndHandle(const CommunityRecord& r) {
    if (r.id.empty() || r.id.size() > kMaxIdBytes || !std::all_of(r.id.begin(), r.id.end(), isIdCharacter))
        return recordError("id must be 1-32 letters or digits");
    if (!isValidHandle(r.handle))
        return recordError("handle must be 1-32 characters of trimmed UTF-8 with no control characters");
    if (r.version == 0) return recordError("version must be at least 1");
    for (std::size_t i = 0; i < r.extras.size(); ++i) {
        const auto& e = r.extras[i];
        const std::string key = detail::dec(e.key);
        if (e.key >= 1 && e.key <= 4) return recordError("key " + key + " is a typed field");
        // encodeSortedMap does not merge equal keys, so a duplicate would produce a map that the
        // strict reader refuses.
        for (std::size_t j = 0; j < i; ++j)
            if (r.extras[j].key == e.key) return recordError("key " + key + " appears twice");
        // readRawItem shows that the bytes start with one canonical item and finish that nothing
        // follows it. The nesting test below relies on both.
        CborReader reader(e.bytes);
        if (!reader.readRawItem() || !reader.finish()) return recordError("key " + key + " is not one canonical value");
        // Kits refuse metadata nested more than four deep; an extra that would
        // break that inside MTAD would make the shared kit unreadable.
        if (!fitsInsideMtad(e.key, e.bytes))
            return recordError("key " + key + " nests deeper than kit metadata allows");
    }
    return success();
}

Result<Bytes> encodeRecord(const CommunityRecord& r) {
    auto checked = checkIdAndHandle(r);
    if (!checked) return std::move(checked).error();
    std::vector<CborMapEntry> entries;
    entries.reserve(4 + r.extras.size());
    entries.push_back({1, encodeTextItem(r.id)});
    entries.push_back({2, encodeTextItem(r.handle)});
    entries.push_back({3, encodeUintItem(r.version)});
    entries.push_back({4, encodeUintItem(r.sharedAt)});
    entries.insert(entries.end(), r.extras.begin(), r.extras.end());
    return encodeSortedMap(std::move(entries));
}

Result<std::optional<CommunityRecord>> decodeRecord(const KeptKeys& keptKeys) {
    const auto entry = std::find_if(keptKeys.begin(), keptKeys.end(),
                                    [](const CborMapEntry& e) { return e.key == kMtadCommunityKey; });
    if (entry == keptKeys.end()) return std::optional<CommunityRecord>{};

    CborReader reader(entry->bytes);
    auto map = reader.enterMap();
    if (!map) return recordError("not a CBOR map (" + map.message() + ")");

    CommunityRecord record;
    // Presence is tracked apart from the record because version defaults to 1 and sharedAt to 0,
    // so a missing key could not be told from a stored value. The index is the key itself, and
    // slot 0 stays unused.
    bool seen[5] = {};
    while (true) {
        auto key = reader.nextMapKey();
        if (!key) return recordError(key.message());
        if (!key->has_value()) break;
        const std::uint64_t k = **key;
        const auto valueError = [&](const std::string& message) {
            return recordError("key " + detail::dec(k) + ": " + message);
        };
        if (k == 1 || k == 2) {
            auto text = reader.readText();
            if (!text) return valueError(text.message());
            (k == 1 ? record.id : record.handle).assign(text->data(), text->size());
        } else if (k == 3 || k == 4) {
            auto value = reader.readUnsigned();
            if (!value) return valueError(value.message());
            (k == 3 ? record.version : record.sharedAt) = *value;
        } else {
            // Key 0 and keys above 4 land here. The item is copied because the view points into
            // the entry's bytes, which the record may outlive.
            auto raw = reader.readRawItem();
            if (!raw) return valueError(raw.message());
            record.extras.push_back({k, Bytes(raw->begin(), raw->end())});
        }
        if (k >= 1 && k <= 4) seen[k] = true;
    }
    auto finished = reader.finish();
    if (!finished) return recordError("trailing bytes (" + finished.message() + ")");
    for (std::uint64_t k = 1; k <= 4; ++k)
        if (!seen[k]) return recordError("missing key " + detail::dec(k));
    // Canonical CBOR can still carry a bad id, handle or version, or an extra that fits the
    // standalone reader but nests too deeply once inside MTAD.
    auto checked = checkIdAndHandle(record);
    if (!checked) return std::move(checked).error();
    return std::optional<CommunityRecord>(std::move(record));
}

}  // namespace kv6::fmt::community
