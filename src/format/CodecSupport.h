/*
 * Converts between typed metadata fields and the entries of a canonical CBOR map. To decode,
 * forEachMapKey walks the map and hands each key to a callback, which reads the value with the
 * readField overload matching the field's type or stores it undecoded with keepField. To encode,
 * MapBuilder gathers fields and kept entries in any order, and encode sorts them. Failures travel
 * as Result errors, and decoding stops at the first one.
 */
#pragma once
// Shared pieces of the metadata map codecs (MTAD, SMPL, SUMM, LGCY).
#include <optional>
#include <string>
#include <vector>

#include "format/Cbor.h"

namespace kv6::fmt::detail {

#define KV6_TRY(expr)                                   \
    do {                                                \
        auto kv6TryResult_ = (expr);                    \
        if (!kv6TryResult_) return std::move(kv6TryResult_).error(); \
    } while (0)

inline Result<Unit> readField(CborReader& r, std::uint64_t& out) {
    auto v = r.readUnsigned();
    if (!v) return std::move(v).error();
    out = *v;
    return Unit{};
}
// An optional is set only when its key was read, so an absent key stays distinguishable from a
// stored 0. On failure out keeps its previous value.
inline Result<Unit> readField(CborReader& r, std::optional<std::uint64_t>& out) {
    auto v = r.readUnsigned();
    if (!v) return std::move(v).error();
    out = *v;
    return Unit{};
}
inline Result<Unit> readField(CborReader& r, std::optional<double>& out) {
    auto v = r.readFloat();
    if (!v) return std::move(v).error();
    out = *v;
    return Unit{};
}
inline Result<Unit> readField(CborReader& r, std::optional<bool>& out) {
    auto v = r.readBool();
    if (!v) return std::move(v).error();
    out = *v;
    return Unit{};
}
inline Result<Unit> readField(CborReader& r, std::optional<std::string>& out) {
    auto v = readTextField(r);
    if (!v) return std::move(v).error();
    out = std::move(*v);
    return Unit{};
}
inline Result<Unit> readField(CborReader& r, Bytes& out) {
    auto v = r.readBytes();
    if (!v) return std::move(v).error();
    out.assign(v->begin(), v->end());
    return Unit{};
}
inline Result<Unit> keepField(CborReader& r, std::uint64_t key, KeptKeys& kept) {
    auto e = keepUnknownKey(r, key);
    if (!e) return std::move(e).error();
    kept.push_back(std::move(*e));
    return Unit{};
}

// enterMap, then onKey(key) for each key until the map closes.
template <typename F>
Result<Unit> forEachMapKey(CborReader& r, F&& onKey) {
    auto n = r.enterMap();
    if (!n) return std::move(n).error();
    while (true) {
        auto key = r.nextMapKey();
        if (!key) return std::move(key).error();
        if (!key->has_value()) return Unit{};
        // onKey must consume the key's whole value before returning, because the next step asks
        // the reader for a key.
        auto handled = onKey(**key);
        if (!handled) return handled;
    }
}

// The entries of a map under construction.
class MapBuilder {
public:
    void put(std::uint64_t key, Bytes bytes) { entries_.push_back(CborMapEntry{key, std::move(bytes)}); }
    void put(std::uint64_t key, std::uint64_t v) { put(key, encodeUintItem(v)); }
    // An empty optional adds no entry, while one holding 0 or false is still written.
    void put(std::uint64_t key, const std::optional<std::uint64_t>& v) { if (v) put(key, *v); }
    void put(std::uint64_t key, const std::optional<double>& v) { if (v) put(key, encodeFloatItem(*v)); }
    void put(std::uint64_t key, const std::optional<bool>& v) { if (v) put(key, encodeBoolItem(*v)); }
    void put(std::uint64_t key, const std::optional<std::string>& v) { if (v) put(key, encodeTextItem(*v)); }
    void put(std::uint64_t key, const std::optional<Hash16>& v) { if (v) put(key, encodeBytesItem(*v)); }
    // Kept keys must differ from those put as fields: sorting does not merge duplicates, and a
    // repeated key breaks the strictly ascending order the reader demands.
    void keep(const KeptKeys& kept) { entries_.insert(entries_.end(), kept.begin(), kept.end()); }
    Bytes encode() && { return encodeSortedMap(std::move(entries_)); }

private:
    std::vector<CborMapEntry> entries_;
};

}  // namespace kv6::fmt::detail
