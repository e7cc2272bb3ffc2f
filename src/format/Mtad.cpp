/*
 * Converts the MTAD metadata chunk between its CBOR map and an MtadRecord. decodeMtad walks the
 * top-level map key by key and hands nested values to the small entry decoders; encodeMtad builds
 * the map again with the matching entry encoders. Keys without a case go into the kept_keys of the
 * level they were found at and are put back on encoding, so fields unknown to this code survive a
 * round trip. A new key therefore needs both a case in the decoder and a put in the encoder.
 */
#include "format/CodecSupport.h"
#include "format/Metadata.h"

namespace kv6::fmt {

using namespace detail;

namespace {

// Each branch has to consume the value of its key, because the reader moves forward through the
// payload and would otherwise take that value for the next key. hasId is tracked apart from e.id,
// whose default of 0 is also an accepted id.
Result<Unit> decodeLayer(CborReader& r, LayerEntry& e) {
    bool hasId = false;
    auto keys = forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
        switch (key) {
            case 1: hasId = true; return readField(r, e.id);
            case 2: return readField(r, e.name);
            case 3: return readField(r, e.room_channel);
            case 4: return readField(r, e.level);
            case 5: return readField(r, e.aux5);
            // The value does not reach kept_keys either, so encodeLayer never writes key 6 back.
            // The raw read is still needed to step past the item.
            case 6: {  // retired: validated and dropped
                auto raw = r.readRawItem();
                if (!raw) return std::move(raw).error();
                return Unit{};
            }
            default: return keepField(r, key, e.kept_keys);
        }
    });
    // A read error wins over the missing-id error, which is reported only when the map itself was
    // read without one.
    if (!keys) return keys;
    if (!hasId) return Error(ErrorCode::ModelInvalid, "layer entry missing id (key 1)");
    return Unit{};
}

// Same scheme as decodeLayer with two differences: key 5 is a double here, not a bool, and key 6
// has no case, so it is kept instead of dropped.
Result<Unit> decodeArticulation(CborReader& r, ArticulationEntry& e) {
    bool hasId = false;
    auto keys = forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
        switch (key) {
            case 1: hasId = true; return readField(r, e.id);
            case 2: return readField(r, e.name);
            case 3: return readField(r, e.aux3);
            case 4: return readField(r, e.aux4);
            case 5: return readField(r, e.aux5);
            default: return keepField(r, key, e.kept_keys);
        }
    });
    if (!keys) return keys;
    if (!hasId) return Error(ErrorCode::ModelInvalid, "articulation entry missing id (key 1)");
    return Unit{};
}

// The required key is the band, and band 0 is valid when it is written out. Key 5 has no case
// here, so it passes through kept_keys and encodeDynamics restores it with keep.
Result<Unit> decodeDynamics(CborReader& r, DynamicsEntry& e) {
    bool hasBand = false;
    auto keys = forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
        switch (key) {
            case 1: hasBand = true; return readField(r, e.band);
            case 2: return readField(r, e.range_lo);
            case 3: return readField(r, e.range_hi);
            case 4: return readField(r, e.name);
            default: return keepField(r, key, e.kept_keys);
        }
    });
    if (!keys) return keys;
    if (!hasBand) return Error(ErrorCode::ModelInvalid, "dynamics entry missing band (key 1)");
    return Unit{};
}

// Appends one decoded entry per array element and stops at the first error. Entries decoded before
// the error stay in out, which does no harm as decodeMtad then returns the error and drops the
// whole record. The count comes from the payload, so no memory is reserved from it.
template <typename Entry, typename Decode>
Result<Unit> decodeEntryArray(CborReader& r, std::vector<Entry>& out, Decode decode) {
    auto n = r.enterArray();
    if (!n) return std::move(n).error();
    for (std::uint64_t i = 0; i < *n; ++i) {
        Entry e;
        auto ok = decode(r, e);
        if (!ok) return ok;
        out.push_back(std::move(e));
    }
    return Unit{};
}

// Neither key is required: an empty map gives a legacy record with an empty source_format and no
// hash.
Result<Unit> decodeLegacy(CborReader& r, MtadLegacy& l) {
    return forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
        switch (key) {
            case 1: return readField(r, l.source_format);
            case 2: {
                auto h = readHash16(r, "legacy orig_file_hash");
                if (!h) return std::move(h).error();
                l.orig_file_hash = *h;
                return Unit{};
            }
            default: return keepField(r, key, l.kept_keys);
        }
    });
}

// A missing key 1 leaves value unset, which stays distinct from a stored 0.
Result<Unit> decodeAux(CborReader& r, MtadAuxRecord& a) {
    return forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
        if (key == 1) return readField(r, a.value);
        return keepField(r, key, a.kept_keys);
    });
}

// Writes the keys decodeLayer reads. kept_keys must not hold keys 1 to 5, which are put here from
// the fields; decodeLayer never stores them there.
Bytes encodeLayer(const LayerEntry& e) {
    MapBuilder m;
    m.put(1, e.id);
    m.put(2, e.name);
    m.put(3, e.room_channel);
    m.put(4, e.level);
    m.put(5, e.aux5);
    m.keep(e.kept_keys);
    return std::move(m).encode();
}

Bytes encodeArticulation(const ArticulationEntry& e) {
    MapBuilder m;
    m.put(1, e.id);
    m.put(2, e.name);
    m.put(3, e.aux3);
    m.put(4, e.aux4);
    m.put(5, e.aux5);
    m.keep(e.kept_keys);
    return std::move(m).encode();
}

// The numbering differs from the other entries: the name is key 4 here and key 2 in layers and
// articulations.
Bytes encodeDynamics(const DynamicsEntry& e) {
    MapBuilder m;
    m.put(1, e.band);
    m.put(2, e.range_lo);
    m.put(3, e.range_hi);
    m.put(4, e.name);
    m.keep(e.kept_keys);
    return std::move(m).encode();
}

// Each entry is encoded to a complete CBOR map and appended unchanged after the array header. The
// header carries the count, so exactly one item must follow per entry: three layers give a header
// for 3 and then three maps.
template <typename Entry, typename Encode>
Bytes encodeEntryArray(const std::vector<Entry>& entries, Encode encode) {
    CborWriter w;
    w.beginArray(entries.size());
    for (const auto& e : entries) w.writeRaw(encode(e));
    return w.takeBytes();
}

}  // namespace

Result<MtadRecord> decodeMtad(ByteView payload) {
    return guardAllocation("decode MTAD", "MTAD", [&]() -> Result<MtadRecord> {
        MtadRecord m;
        // The defaults of these three fields (1, 1 and 0) look like real values, so presence is
        // recorded separately.
        bool has1 = false, has23 = false, has24 = false;
        CborReader r(payload);
        auto keys = forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
            switch (key) {
                case 1: has1 = true; return readField(r, m.spec_version);
                case 2: return readField(r, m.aux2);
                case 3: return readField(r, m.authoring_tool);
                case 4: return readField(r, m.instrument_name);
                case 5: return readField(r, m.drum_type);
                case 6: return readField(r, m.collection);
                case 7: return readField(r, m.description);
                case 8: {
                    auto tags = readTextArray(r);
                    if (!tags) return std::move(tags).error();
                    m.tags = std::move(*tags);
                    return Unit{};
                }
                case 9: return decodeEntryArray(r, m.layers, decodeLayer);
                case 10: return decodeEntryArray(r, m.articulations, decodeArticulation);
                case 11: return decodeEntryArray(r, m.dynamics, decodeDynamics);
                // The record is created before its map is read, so an empty map still counts as
                // present and encodeMtad writes key 20 again. Key 25 works the same way.
                case 20: m.legacy.emplace(); return decodeLegacy(r, *m.legacy);
                case 21: return readField(r, m.aux21);
                case 23: has23 = true; return readField(r, m.next_uid);
                case 24: has24 = true; return readField(r, m.head_bytes);
                case 25: m.aux25.emplace(); return decodeAux(r, *m.aux25);
                case 26: return readField(r, m.hash_scheme);
                // Takes the keys with no case, such as 15, 22 and 27.
                default: return keepField(r, key, m.kept_keys);
            }
        });
        if (!keys) return std::move(keys).error();
        auto fin = r.finish();
        if (!fin) return std::move(fin).error();
        if (!has1 || !has23 || !has24)
            return Error(ErrorCode::ModelInvalid,
                         "MTAD missing a required key (1 spec_version, 23 next_uid, 24 head_bytes)");
        return m;
    });
}

// Keys 1, 23 and 24 are put unconditionally because decodeMtad refuses a chunk without them.
Result<Bytes> encodeMtad(const MtadRecord& m) {
    return guardAllocation("encode MTAD", "MTAD", [&]() -> Result<Bytes> {
        MapBuilder b;
        b.put(1, m.spec_version);
        b.put(2, m.aux2);
        b.put(3, m.authoring_tool);
        b.put(4, m.instrument_name);
        b.put(5, m.drum_type);
        b.put(6, m.collection);
        b.put(7, m.description);
        // An empty list is left out, and decoding a chunk without the key gives an empty list
        // again. A chunk that held an explicit empty array therefore loses that key when it is
        // encoded again.
        if (!m.tags.empty()) b.put(8, encodeTextArray(m.tags));
        if (!m.layers.empty()) b.put(9, encodeEntryArray(m.layers, encodeLayer));
        if (!m.articulations.empty()) b.put(10, encodeEntryArray(m.articulations, encodeArticulation));
        if (!m.dynamics.empty()) b.put(11, encodeEntryArray(m.dynamics, encodeDynamics));
        if (m.legacy) {
            MapBuilder l;
            // Empty means absent for this field, so no empty byte string is written.
            if (!m.legacy->source_format.empty()) l.put(1, encodeBytesItem(m.legacy->source_format));
            l.put(2, m.legacy->orig_file_hash);
            l.keep(m.legacy->kept_keys);
            b.put(20, std::move(l).encode());
        }
        b.put(21, m.aux21);
        b.put(23, m.next_uid);
        b.put(24, m.head_bytes);
        if (m.aux25) {
            MapBuilder a;
            a.put(1, m.aux25->value);
            a.keep(m.aux25->kept_keys);
            b.put(25, std::move(a).encode());
        }
        // Scheme 0 is the default and is expressed by leaving the key out.
        if (m.hash_scheme != 0) b.put(26, m.hash_scheme);
        b.keep(m.kept_keys);
        return std::move(b).encode();
    });
}

}  // namespace kv6::fmt
