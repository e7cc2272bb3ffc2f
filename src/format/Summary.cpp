/*
 * Translates the SUMM and LGCY records to and from CBOR maps with small integer keys. The encoders
 * gather fields in a MapBuilder and leave out empty lists; the decoders walk the map with
 * forEachMapKey, send each key to a reader for its field, and put keys they do not know into
 * kept_keys, which the encoders write back. The key numbers are the contract between the two
 * directions, so a change in one switch needs the same change in the matching encoder. The first
 * error met ends the work and is returned.
 */
#include <algorithm>

#include "format/CodecSupport.h"
#include "format/Metadata.h"

namespace kv6::fmt {

using namespace detail;

namespace {

using Histogram = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Keeps the order of the pairs and writes them as nested arrays: {(3,10),(5,2)} becomes
// [[3,10],[5,2]]. The outer count goes first, so exactly h.size() pairs must follow it.
Bytes encodeHistogram(const Histogram& h) {
    CborWriter w;
    w.beginArray(h.size());
    for (auto [id, count] : h) {
        w.beginArray(2);
        w.writeUnsigned(id);
        w.writeUnsigned(count);
    }
    return w.takeBytes();
}

Bytes encodeUintArray(const std::vector<std::uint64_t>& v) {
    CborWriter w;
    w.beginArray(v.size());
    for (auto x : v) w.writeUnsigned(x);
    return w.takeBytes();
}

// Appends to out without clearing it, and pairs read before an error stay there; decodeSumm drops
// the whole record in that case. The count comes from the payload, so nothing is reserved from it
// and memory grows only as pairs are really read.
Result<Unit> readHistogram(CborReader& r, Histogram& out, const char* name) {
    auto n = r.enterArray();
    if (!n) return std::move(n).error();
    for (std::uint64_t i = 0; i < *n; ++i) {
        // The pair's own head must be an array of two, else the pairs message.
        auto pair = r.enterArray();
        // The cause is told apart by the reader's message text, so this string must stay equal to
        // the one CborReader gives. If they differ, an entry that is no array yields the bare
        // reader error, without the field's name.
        const bool notArray = !pair && pair.message() == "expected array";
        if (!pair && !notArray) return std::move(pair).error();
        // notArray has to be tested first, because *pair holds no value when entering the array
        // failed.
        if (notArray || *pair != 2)
            return Error(ErrorCode::ModelInvalid, std::string("SUMM ") + name + " entries must be [id,count] pairs");
        auto id = r.readUnsigned();
        if (!id) return std::move(id).error();
        auto count = r.readUnsigned();
        if (!count) return std::move(count).error();
        out.emplace_back(*id, *count);
    }
    return Unit{};
}

Result<Unit> readUintArray(CborReader& r, std::vector<std::uint64_t>& out) {
    auto n = r.enterArray();
    if (!n) return std::move(n).error();
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto v = r.readUnsigned();
        if (!v) return std::move(v).error();
        out.push_back(*v);
    }
    return Unit{};
}

}  // namespace

Result<Bytes> encodeSumm(const SummRecord& s) {
    // An empty thumbnail means there is none and passes; any other size but kSummThumbnailBytes is
    // refused before encoding starts.
    if (!s.thumbnail.empty() && s.thumbnail.size() != kSummThumbnailBytes)
        return Error(ErrorCode::ModelInvalid,
                     "SUMM thumbnail must be exactly 256 bytes (128 int8 min/max pairs); got " +
                         dec(s.thumbnail.size()));
    return guardAllocation("encode SUMM", "SUMM", [&]() -> Result<Bytes> {
        MapBuilder m;
        m.put(1, s.sample_count);
        // An empty list gets no key at all, and decodeSumm leaves the list empty when the key is
        // absent, so the two states read back alike.
        if (!s.band_histogram.empty()) m.put(2, encodeHistogram(s.band_histogram));
        if (!s.articulation_histogram.empty()) m.put(3, encodeHistogram(s.articulation_histogram));
        if (!s.layer_histogram.empty()) m.put(4, encodeHistogram(s.layer_histogram));
        if (!s.rates.empty()) m.put(5, encodeUintArray(s.rates));
        if (!s.bit_depths.empty()) m.put(6, encodeUintArray(s.bit_depths));
        if (!s.channel_counts.empty()) m.put(7, encodeUintArray(s.channel_counts));
        m.put(8, s.total_frames);
        if (!s.thumbnail.empty()) m.put(12, encodeBytesItem(s.thumbnail));
        m.put(13, s.extra13);
        m.put(14, s.extra14);
        m.keep(s.kept_keys);
        return std::move(m).encode();
    });
}

Result<SummRecord> decodeSumm(ByteView payload) {
    return guardAllocation("decode SUMM", "SUMM", [&]() -> Result<SummRecord> {
        SummRecord s;
        // Set before any key is read, so even an empty map counts as a summary. validateModel and
        // writeZem6Core go by this flag, not by the contents.
        s.present = true;
        CborReader r(payload);
        // The callback shares r with the map walk, so each case has to consume exactly the one
        // value that belongs to its key; otherwise the next key would be read from the wrong
        // place.
        auto keys = forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
            switch (key) {
                case 1: return readField(r, s.sample_count);
                case 2: return readHistogram(r, s.band_histogram, "band_histogram");
                case 3: return readHistogram(r, s.articulation_histogram, "articulation_histogram");
                case 4: return readHistogram(r, s.layer_histogram, "layer_histogram");
                case 5: return readUintArray(r, s.rates);
                case 6: return readUintArray(r, s.bit_depths);
                case 7: return readUintArray(r, s.channel_counts);
                case 8: return readField(r, s.total_frames);
                case 12: {
                    auto b = r.readBytes();
                    if (!b) return std::move(b).error();
                    // Unlike the encoder's test this one has no exception for empty: once key 12
                    // is there, a zero-length string is refused too.
                    if (b->size() != kSummThumbnailBytes)
                        return Error(ErrorCode::ModelInvalid,
                                     "SUMM thumbnail must be exactly 256 bytes; got " + dec(b->size()));
                    s.thumbnail.assign(b->begin(), b->end());
                    return Unit{};
                }
                case 13: return readField(r, s.extra13);
                case 14: return readField(r, s.extra14);
                default: return keepField(r, key, s.kept_keys);
            }
        });
        if (!keys) return std::move(keys).error();
        auto fin = r.finish();
        if (!fin) return std::move(fin).error();
        return s;
    });
}

// Format, header and file hash are put even when they hold nothing; only the notes are left out
// when empty.
Result<Bytes> encodeLgcy(const LgcyRecord& l) {
    return guardAllocation("encode LGCY", "LGCY", [&]() -> Result<Bytes> {
        MapBuilder m;
        m.put(1, encodeBytesItem(l.source_format));
        m.put(2, encodeBytesItem(l.source_header));
        m.put(3, l.source_file_blake2b128);
        if (!l.notes.empty()) m.put(4, encodeTextArray(l.notes));
        m.keep(l.kept_keys);
        return std::move(m).encode();
    });
}

// Works as decodeSumm does. A field whose key does not occur keeps the default of a new
// LgcyRecord, and there is no presence flag: the model holds this record as an optional.
Result<LgcyRecord> decodeLgcy(ByteView payload) {
    return guardAllocation("decode LGCY", "LGCY", [&]() -> Result<LgcyRecord> {
        LgcyRecord l;
        CborReader r(payload);
        auto keys = forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
            switch (key) {
                case 1: return readField(r, l.source_format);
                case 2: return readField(r, l.source_header);
                case 3: {
                    auto h = readHash16(r, "LGCY source_file_blake2b128");
                    if (!h) return std::move(h).error();
                    l.source_file_blake2b128 = *h;
                    return Unit{};
                }
                case 4: {
                    auto notes = readTextArray(r);
                    if (!notes) return std::move(notes).error();
                    l.notes = std::move(*notes);
                    return Unit{};
                }
                default: return keepField(r, key, l.kept_keys);
            }
        });
        if (!keys) return std::move(keys).error();
        auto fin = r.finish();
        if (!fin) return std::move(fin).error();
        return l;
    });
}

}  // namespace kv6::fmt
