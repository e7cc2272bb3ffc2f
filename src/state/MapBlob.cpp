/*
 * Packs the main map, a second map, span lists and auxiliary values into one binary HMAP chunk and
 * unpacks them again. writeMapChunk builds the KVMP payload section by section through the put
 * functions, pads it and frames it with a header and a CRC-32C. readMapChunk checks that frame,
 * then readMapState runs a Decoder through the same sections in the same order and hands the
 * results over after the last check. Events and edit payloads are paired by index; editPayloadsOf
 * and applyEditPayloads translate between the two forms, and neither the writers nor the readers
 * call them.
 */
#include "state/MapBlob.h"

#include "runtime/Checksums.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace kv6::state {

namespace {

// Frames must lie below this. They are compared as unsigned, so one test refuses the limit itself
// and also a negative frame, which turns into a value of 2^63 or more.
constexpr std::uint64_t kFrameLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());  // 2^63 - 1
constexpr float kTuningDefault = 0.187928f;
// Record sizes as stored; an edit, for instance, is 4 + 1 + 1 + 8 + 8 + 8 + 4 + 8 + 1 + 1 = 44.
// The reader checks counts and takes records by them, so a field added in a put function needs the
// same change here and in the reader's offsets.
constexpr std::size_t kHitBytes = 50, kEditBytes = 44, kSpanBytes = 21, kChoiceBytes = 12;

bool inChoiceRange(std::int32_t c) { return c >= -1 && c <= 2303; }
// In this form MapEditPayload holds the signature's upper half and the matched frame. putEdits
// tests the event's flags and the reader tests the stored byte; both see bit 0x40, because the
// mask 0x61 lets it through.
bool splitForm(std::uint8_t flags, std::uint8_t kind) { return (flags & 0x40) != 0 && (kind == 0 || kind == 1 || kind == 6); }
// A NaN gain fails the comparisons and so counts as no gain.
bool gainValid(std::uint8_t kind, float gain) { return kind == 1 && gain >= 0.0f && gain <= 1000000.0f; }

void putHits(Bytes& out, const map::MapStateRecord& m)
{
    for (const auto& lane : m.lanes) {
        putU32le(out, static_cast<std::uint32_t>(lane.hits.size()));
        for (const auto& h : lane.hits) {
            putU64le(out, static_cast<std::uint64_t>(h.frame));
            putF32le(out, h.level);
            putF32le(out, h.peak);
            putU32le(out, static_cast<std::uint32_t>(h.class1));
            putU32le(out, static_cast<std::uint32_t>(h.class2));
            putU64le(out, h.class3);
            putU32le(out, static_cast<std::uint32_t>(h.revision));
            // An index outside the range is stored as -1, the value the reader would put in its
            // place anyway. profileId is not stored; the reader sets it to 0.
            putU32le(out, static_cast<std::uint32_t>(inChoiceRange(h.onsetIndex) ? h.onsetIndex : -1));
            putU8(out, h.lane);
            putU8(out, h.flags);
            putF32le(out, h.measure);
            putF32le(out, h.rms);
        }
    }
}

void putEdits(Bytes& out, const MapBlobRecord& r)
{
    const auto& events = r.map.events;
    putU32le(out, static_cast<std::uint32_t>(events.size()));
    const MapEditPayload none;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const map::HitEditEvent& e = events[i];
        // The payload list may be shorter than the events; the surplus events are written with a
        // default payload.
        const MapEditPayload& x = i < r.editPayloads.size() ? r.editPayloads[i] : none;
        const bool split = splitForm(e.flags, e.kind);
        const bool gain = gainValid(e.kind, x.gain);
        // The 64-bit signature field is shared. A valid gain puts its float bits in the lower
        // half, and the split form puts signatureHigh in the upper half: gain 1.0 with
        // signatureHigh 2 gives 0x000000023F800000.
        std::uint64_t sig = gain ? std::uint64_t(std::bit_cast<std::uint32_t>(x.gain)) : e.signature;
        if (split)
            sig = (sig & 0xFFFFFFFFu) | (std::uint64_t(x.signatureHigh) << 32);
        // 0x40 travels for every kind, so the map's own meaning of the bit survives.
        std::uint8_t flags = static_cast<std::uint8_t>(e.flags & 0x61);
        // Bit 0x02 marks that the signature field carries a gain, and 0x04 that bits 3 and 4 carry
        // an articulation. Event flags 0x01 with a gain and articulation 2 give 0x01 | 0x02 | 0x04
        // | 0x10 = 0x17.
        if (gain)
            flags |= 0x02;
        if ((e.kind == 1 || e.kind == 4) && x.articulation <= 3)
            flags = static_cast<std::uint8_t>(flags | 0x04 | (x.articulation << 3));
        putU32le(out, static_cast<std::uint32_t>(e.sequence));
        putU8(out, e.kind);
        putU8(out, e.lane);
        putU64le(out, static_cast<std::uint64_t>(e.frame));
        putU64le(out, sig);
        putU64le(out, x.valueA);
        putU32le(out, x.valueB);
        putU64le(out, static_cast<std::uint64_t>(split ? x.splitMatchedFrame : e.resolvedFrame));
        putU8(out, e.unresolved);
        putU8(out, flags);
    }
}

bool hasAudioIdentity(const map::MapStateRecord& m) noexcept
{
    // One event with one nonzero field is enough; writeMapChunk then adds the identity section for
    // both maps.
    for (const map::HitEditEvent& e : m.events)
        if (e.sourceHash != 0 || e.regionId != 0 || e.sourcePos != 0.0 || e.needsRender != 0)
            return true;
    return false;
}

void putAudioIdentity(Bytes& out, const map::MapStateRecord& m)
{
    // No count goes in front: the reader takes 21 bytes for each event it has already decoded, so
    // both sides must walk the events in the same order.
    for (const map::HitEditEvent& e : m.events) {
        putU32le(out, e.sourceHash);
        putU64le(out, std::bit_cast<std::uint64_t>(e.sourcePos));
        putU64le(out, static_cast<std::uint64_t>(e.regionId));
        putU8(out, e.needsRender);
    }
}

void putSpans(Bytes& out, const MapSpanLists& spans)
{
    for (const auto& lane : spans) {
        putU32le(out, static_cast<std::uint32_t>(lane.size()));
        for (const auto& s : lane) {
            putU64le(out, static_cast<std::uint64_t>(s.start));
            putU64le(out, static_cast<std::uint64_t>(s.end));
            putU8(out, static_cast<std::uint8_t>(s.tag));
            putU32le(out, static_cast<std::uint32_t>(s.stamp));
        }
    }
}

void putChoices(Bytes& out, const map::MapStateRecord& m)
{
    for (const auto& lane : m.lanes) {
        // Counts with the same filter the second loop applies, so n matches the rows that follow.
        // The unsigned casts make negative frames and choices fail: a choice of -1 becomes
        // 4294967295, far above 2303.
        std::uint32_t n = 0;
        for (const auto& [frame, choice] : lane.onsets)
            n += (static_cast<std::uint64_t>(frame) < kFrameLimit && static_cast<std::uint32_t>(choice) <= 2303u) ? 1 : 0;
        putU32le(out, n);
        for (const auto& [frame, choice] : lane.onsets) {
            if (!(static_cast<std::uint64_t>(frame) < kFrameLimit && static_cast<std::uint32_t>(choice) <= 2303u))
                continue;
            putU64le(out, static_cast<std::uint64_t>(frame));
            putU32le(out, static_cast<std::uint32_t>(choice));
        }
    }
}

// ---- reading

struct Decoder {
    ChunkReader r;
    MapChunkResult& result;

    // Returns false so that a method can report and leave in one statement. The outcome goes
    // straight into the caller's result, so readMapState just returns afterwards.
    bool fail(std::uint8_t code, std::string text)
    {
        result.ok = 0;
        result.code = code;
        result.message = std::move(text);
        return false;
    }

    // A u32 count whose records of `size` bytes must all fit in what is left.
    bool count(std::size_t size, std::uint32_t& n)
    {
        n = r.readU32();
        // Dividing cannot overflow as a product could, and the test comes before any resize, so a
        // wrong count cannot ask for more records than the payload could hold. With 120 bytes
        // left, 50-byte hits allow a count of 2.
        return r.ok && n <= r.remaining() / size;
    }

    // Hits of six lanes; each lane strictly increasing by frame and below the
    // frame limit, as every later search of the list relies on.
    bool hits(map::MapStateRecord& m, const char* err)
    {
        for (auto& lane : m.lanes) {
            std::uint32_t n = 0;
            if (!count(kHitBytes, n))
                return fail(6, err);
            lane.hits.resize(n);
            std::uint64_t prev = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t* b = r.take(kHitBytes);
                map::MapHit& h = lane.hits[i];
                const std::uint64_t frame = loadU64(b);
                // The first hit is exempt from the order test, because prev starts at 0 and frame
                // 0 is valid.
                if (frame >= kFrameLimit || (i > 0 && frame <= prev))
                    return fail(6, err);
                prev = frame;
                h.frame = static_cast<std::int64_t>(frame);
                h.level = std::bit_cast<float>(loadU32(b + 8));
                h.peak = std::bit_cast<float>(loadU32(b + 12));
                h.class1 = static_cast<std::int32_t>(loadU32(b + 16));
                h.class2 = static_cast<std::int32_t>(loadU32(b + 20));
                h.class3 = loadU64(b + 24);
                h.revision = static_cast<std::int32_t>(loadU32(b + 32));
                const auto choice = static_cast<std::int32_t>(loadU32(b + 36));
                h.onsetIndex = inChoiceRange(choice) ? choice : -1;
                h.profileId = 0;
                h.lane = b[40];
                h.flags = b[41];
                const float c = std::bit_cast<float>(loadU32(b + 42));
                const float d = std::bit_cast<float>(loadU32(b + 46));
                // NaN and values below the floor become the floor, which is -1 for measure and 0
                // for rms.
                h.measure = (std::isnan(c) || c < -1.0f) ? -1.0f : c;
                h.rms = (std::isnan(d) || d < 0.0f) ? 0.0f : d;
            }
        }
        return true;
    }

    // Fills events and editPayloads to the same length, index for index. checkLane is off for the
    // second map, whose lanes secondMapConsistent tests instead, so a bad lane there is reported
    // after the structural errors.
    bool edits(MapBlobRecord& rec, const char* err, bool checkLane)
    {
        std::uint32_t n = 0;
        if (!count(kEditBytes, n))
            return fail(6, err);
        rec.map.events.resize(n);
        rec.editPayloads.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* b = r.take(kEditBytes);
            map::HitEditEvent& e = rec.map.events[i];
            MapEditPayload& x = rec.editPayloads[i];
            e.sequence = static_cast<std::int32_t>(loadU32(b));
            e.kind = b[4];
            e.lane = b[5];
            if (e.kind > 6)
                return fail(3, "unknown hit edit kind");
            // Edits are later indexed by their lane.
            if (checkLane && e.lane > 5)
                return fail(6, err);
            e.frame = static_cast<std::int64_t>(loadU64(b + 6));
            const std::uint64_t sig = loadU64(b + 14);
            x.valueA = loadU64(b + 22);
            x.valueB = loadU32(b + 30);
            const std::uint64_t matched = loadU64(b + 34);
            e.unresolved = b[42];
            const std::uint8_t packed = b[43];
            e.flags = static_cast<std::uint8_t>(packed & 0x61);
            e.superseded = 0;
            // Undoes the packing in putEdits: 0x17 on kind 1 gives (0x17 >> 3) & 3 = 2. Without an
            // articulation the payload gets 255, and without a gain -1, both of which putEdits
            // treats as absent.
            x.articulation = ((packed & 0x04) && (e.kind == 1 || e.kind == 4)) ? ((packed >> 3) & 3) : 255;
            const float g = std::bit_cast<float>(static_cast<std::uint32_t>(sig));
            x.gain = ((packed & 0x02) && e.kind == 1 && g >= 0.0f && g <= 1000000.0f) ? g : -1.0f;
            x.loadedFrame = e.frame;
            // The event keeps the lower half of the signature and gets -1 as its resolved frame;
            // the upper half and the stored frame wait in the payload, where putEdits picks them
            // up again.
            if (splitForm(packed, e.kind)) {
                e.signature = sig & 0xFFFFFFFFu;
                x.signatureHigh = static_cast<std::uint32_t>(sig >> 32);
                x.splitMatchedFrame = static_cast<std::int64_t>(matched);
                e.resolvedFrame = -1;
            } else {
                e.signature = sig;
                e.resolvedFrame = static_cast<std::int64_t>(matched);
            }
        }
        return true;
    }

    // Each event's audio identity, 21 bytes.
    bool audioIdentity(map::MapStateRecord& m)
    {
        // Needs edits to have run first, as the number of records comes from m.events. It reports
        // nothing itself; readMapState turns a false into the error.
        for (map::HitEditEvent& e : m.events) {
            const std::uint8_t* b = r.take(21);
            if (b == nullptr)
                return false;
            e.sourceHash = loadU32(b);
            e.sourcePos = std::bit_cast<double>(loadU64(b + 4));
            e.regionId = static_cast<std::int64_t>(loadU64(b + 12));
            e.needsRender = b[20];
        }
        return true;
    }

    bool spans(MapSpanLists& out, const char* err)
    {
        for (auto& lane : out) {
            std::uint32_t n = 0;
            if (!count(kSpanBytes, n))
                return fail(6, err);
            lane.resize(n);
            for (auto& s : lane) {
                const std::uint8_t* b = r.take(kSpanBytes);
                s.start = static_cast<std::int64_t>(loadU64(b));
                s.end = static_cast<std::int64_t>(loadU64(b + 8));
                s.tag = static_cast<map::SpanTag>(b[16]);
                s.stamp = static_cast<std::int32_t>(loadU32(b + 17));
            }
        }
        return true;
    }

    bool choices(map::MapStateRecord& m, bool& rejected)
    {
        for (auto& lane : m.lanes) {
            std::uint32_t n = 0;
            if (!count(kChoiceBytes, n))
                return fail(6, "E8306");
            std::int64_t prev = -1;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t* b = r.take(kChoiceBytes);
                const auto frame = static_cast<std::int64_t>(loadU64(b));
                const std::uint32_t choice = loadU32(b + 8);
                // A bad row is skipped instead of ending the read, so the cursor stays right and a
                // later structural error can still be found. prev keeps the last accepted frame:
                // of 10, 5 and 20 the 5 is refused and 20 kept, though rejected makes readMapState
                // fail in the end.
                if (frame <= prev || static_cast<std::uint64_t>(frame) == kFrameLimit || choice > 2303u) {
                    rejected = true;
                    continue;
                }
                prev = frame;
                lane.onsets.emplace_hint(lane.onsets.end(), frame, static_cast<std::int32_t>(choice));
            }
        }
        return true;
    }
};

// Kind-1 edits of the second map, and every edit's lane, must be consistent.
bool secondMapConsistent(const MapBlobRecord& s)
{
    // writeMapChunk stores a second map even when the caller has none, so that default record too
    // needs a nonzero nextEditId for the chunk to be read back.
    if (s.nextEditId == 0)
        return false;
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < s.map.events.size(); ++i) {
        const map::HitEditEvent& e = s.map.events[i];
        if (e.lane > 5)
            return false;
        if (e.kind != 1)
            continue;
        const MapEditPayload& x = s.editPayloads[i];
        const auto id = static_cast<std::uint32_t>(e.sequence);
        const float vb = std::bit_cast<float>(x.valueB);
        // Ids run from 1 to nextEditId - 1, so a nextEditId of 3 allows 1 and 2. valueA must be
        // non-negative when taken as signed, and valueB holds the bits of a float from 0 to 1.
        if (id == 0 || id >= s.nextEditId || e.frame < 0 || static_cast<std::int64_t>(x.valueA) < 0 ||
            !std::isfinite(vb) || vb < 0.0f || vb > 1.0f || e.unresolved > 1)
            return false;
        ids.push_back(id);
    }
    // Sorting puts equal ids side by side, where adjacent_find detects a duplicate.
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

}  // namespace

// Entries 0, 1 and 3 must lie in 0 to 1 or they are replaced. Entry 2 is limited to 0 to 400
// instead, with 42 for NaN, which clamp would let through.
void normaliseMapTuning(std::array<float, 4>& t) noexcept
{
    auto unit = [](float v) { return !std::isnan(v) && v >= 0.0f && v <= 1.0f; };
    if (!unit(t[0]))
        t[0] = kTuningDefault;
    if (!unit(t[3]))
        t[3] = kTuningDefault;
    if (!unit(t[1]))
        t[1] = 0.0f;
    if (std::isnan(t[2]))
        t[2] = 42.0f;
    else
        t[2] = std::clamp(t[2], 0.0f, 400.0f);
    // These two values of entry 0 also give the default although they pass the range test above;
    // entry 3 may stay 0.
    if (t[0] == 0.0f || t[0] == 0.0031623f)
        t[0] = kTuningDefault;
}

std::vector<MapEditPayload> editPayloadsOf(const map::MapStateRecord& m)
{
    std::vector<MapEditPayload> out(m.events.size());
    for (std::size_t i = 0; i < m.events.size(); ++i) {
        const map::HitEditEvent& e = m.events[i];
        MapEditPayload& x = out[i];
        x.valueA = static_cast<std::uint64_t>(e.value);
        // For kind 1 the level is limited to the 0 to 1 that secondMapConsistent demands; the
        // finite test comes first because clamp returns a NaN unchanged. Other kinds keep their
        // exact bits.
        const float level = e.kind == 1 ? std::clamp(std::isfinite(e.level) ? e.level : 0.0f, 0.0f, 1.0f) : e.level;
        x.valueB = std::bit_cast<std::uint32_t>(level);
        if (e.kind == 1 && gainValid(e.kind, e.confidence))
            x.gain = e.confidence;
        if ((e.kind == 1 || e.kind == 4) && e.tier <= 3)
            x.articulation = e.tier;
        x.loadedFrame = e.frame;
    }
    return out;
}

// Counterpart of editPayloadsOf for use after a read; it stops at the end of the shorter list. An
// absent gain becomes a confidence of -1 and an absent articulation a tier of 255, while signature
// and resolvedFrame stay as decoded.
void applyEditPayloads(MapBlobRecord& record) noexcept
{
    std::vector<map::HitEditEvent>& events = record.map.events;
    for (std::size_t i = 0; i < events.size() && i < record.editPayloads.size(); ++i) {
        map::HitEditEvent& e = events[i];
        const MapEditPayload& x = record.editPayloads[i];
        e.value = static_cast<std::int64_t>(x.valueA);
        const float level = std::bit_cast<float>(x.valueB);
        e.level = std::isfinite(level) ? level : 0.0f;
        e.confidence = e.kind == 1 && gainValid(e.kind, x.gain) ? x.gain : -1.0f;
        e.tier = (e.kind == 1 || e.kind == 4) && x.articulation <= 3 ? x.articulation : 255;
        e.originalFrame = e.frame;
    }
}

void writeMapChunk(Bytes& out, const MapBlobRecord& main, const MapSpanLists& first, const MapAuxRecord& aux,
                   const MapBlobRecord* second, const MapSpanLists* secondSpans)
{
    const MapBlobRecord defaults;
    const MapSpanLists noSpans;
    // A missing second map is written as a default one instead of being left out, so the reader
    // can expect the same sections either way.
    const MapBlobRecord& s = second != nullptr ? *second : defaults;
    const MapSpanLists& ss = secondSpans != nullptr ? *secondSpans : noSpans;
    std::size_t hits = 0, edits = main.map.events.size() + s.map.events.size(), spanCount = 0, choices = 0;
    for (int l = 0; l < 6; ++l) {
        hits += main.map.lanes[static_cast<std::size_t>(l)].hits.size() + s.map.lanes[static_cast<std::size_t>(l)].hits.size();
        choices += main.map.lanes[static_cast<std::size_t>(l)].onsets.size() + s.map.lanes[static_cast<std::size_t>(l)].onsets.size();
        spanCount += first[static_cast<std::size_t>(l)].size() + ss[static_cast<std::size_t>(l)].size();
    }
    Bytes payload;
    payload.reserve(256 + 50 * hits + 44 * edits + 21 * spanCount + 12 * choices + 4 * aux.values.size());
    // Either map switches the identity section on for both, and the minor version tells the reader
    // that it is there.
    const bool identity = hasAudioIdentity(main.map) || hasAudioIdentity(s.map);
    putBytes(payload, "KVMP", 4);
    putU16le(payload, kMapMajor);
    putU16le(payload, identity ? kMapMinorAudioIdentity : kMapMinor);
    putU32le(payload, static_cast<std::uint32_t>(main.map.rate));
    putU64le(payload, main.mapStamp);
    putU32le(payload, main.headerWord);
    putU32le(payload, main.nextEditId);
    putU64le(payload, static_cast<std::uint64_t>(main.map.length));
    putBytes(payload, main.map.lanePresent.data(), 6);
    putHits(payload, main.map);
    putEdits(payload, main);
    // The middle two entries are stored in swapped order; readMapState swaps them back.
    for (int i : {0, 2, 1, 3})
        putF32le(payload, main.tuning[static_cast<std::size_t>(i)]);
    putSpans(payload, first);
    putU32le(payload, aux.value);
    putU64le(payload, aux.wide);
    putU32le(payload, static_cast<std::uint32_t>(aux.values.size()));
    for (std::uint32_t v : aux.values)
        putU32le(payload, v);
    putU32le(payload, s.headerWord);
    putU32le(payload, s.nextEditId);
    putHits(payload, s.map);
    putEdits(payload, s);
    putChoices(payload, main.map);
    putChoices(payload, s.map);
    putSpans(payload, ss);
    if (identity) {
        putAudioIdentity(payload, main.map);
        putAudioIdentity(payload, s.map);
    }
    putBytes(payload, "KVME", 4);
    // The padding follows the end mark, so 100 bytes grow to 112. readMapChunk refuses a length
    // that is not a multiple of 16, and readMapState accepts up to 15 bytes after the mark.
    while (payload.size() % 16 != 0)
        payload.push_back(0);
    // The checksum below runs over out from its first byte, which has to be the start of the
    // header, so the buffer is emptied first. Anything the caller had there is lost.
    out.clear();
    out.reserve(28 + payload.size());
    putBytes(out, "HMAP", 4);
    putU32le(out, 1);
    putU64le(out, payload.size());
    putU64le(out, 0);
    putBytes(out, payload);
    putU32le(out, fmt::crc32c(out.data(), out.size()));
}

void writeMapChunkForLane(Bytes& out, const MapBlobRecord& record)
{
    // Writes the whole record, all six lanes, with empty span lists and a default second map.
    writeMapChunk(out, record, MapSpanLists{}, MapAuxRecord{}, nullptr, nullptr);
}

void readMapChunk(MapChunkResult& result, const std::uint8_t* chunk, std::size_t length, MapBlobRecord& main,
                  MapSpanLists& first, MapAuxRecord& aux, MapBlobRecord* second, MapSpanLists* secondSpans)
{
    auto fail = [&](std::uint8_t code, const char* text) {
        result.ok = 0;
        result.code = code;
        result.message = text;
    };
    if (chunk == nullptr || length < 28)
        return fail(1, "chunk shorter than header + crc");
    if (loadU32(chunk) != tagOf("HMAP"))
        return fail(3, "chunk type is not HMAP");
    const std::uint64_t p = loadU64(chunk + 8);
    if (p % 16 != 0)
        return fail(7, "payload length is not a multiple of 16");
    // length is at least 28 here, so the subtraction cannot wrap, and comparing in 64 bits comes
    // before the cast to size_t. The test must precede the checksum, which reads 24 + n bytes and
    // the 4 after them.
    if (p > length - 28)
        return fail(7, "payload length exceeds the chunk");
    const auto n = static_cast<std::size_t>(p);
    if (fmt::crc32c(chunk, 24 + n) != loadU32(chunk + 24 + n))
        return fail(4, "crc32c mismatch");
    readMapState(result, chunk + 24, n, main, first, aux, second, secondSpans);
}

void readMapState(MapChunkResult& result, const std::uint8_t* payload, std::size_t length, MapBlobRecord& main,
                  MapSpanLists& first, MapAuxRecord& aux, MapBlobRecord* second, MapSpanLists* secondSpans)
{
    Decoder d{ChunkReader(payload, payload != nullptr ? length : 0), result};
    ChunkReader& r = d.r;
    if (r.size < 4)
        return (void) d.fail(6, "payload shorter than its magic");
    if (loadU32(payload) != tagOf("KVMP"))
        return (void) d.fail(2, "payload magic is not KVMP");
    if (r.size < 8)
        return (void) d.fail(6, "truncated in the version fields");
    const std::uint16_t major = loadU16(payload + 4);
    // A different major is refused, while any minor is accepted; the minor only decides whether
    // the identity section is expected.
    if (major != kMapMajor)
        return (void) d.fail(5, "major " + std::to_string(major) + " (reader supports " + std::to_string(kMapMajor) + ")");
    const std::uint16_t minor = loadU16(payload + 6);
    r.pos = 8;
    // Everything is decoded into temporaries, so a failure at any section leaves main, first, aux
    // and the optional outputs untouched.
    auto m = std::make_unique<MapBlobRecord>();
    auto s = std::make_unique<MapBlobRecord>();
    auto firstRead = std::make_unique<MapSpanLists>();
    auto secondRead = std::make_unique<MapSpanLists>();
    MapAuxRecord auxRead;
    const std::uint8_t* h = r.take(34);
    if (h == nullptr)
        return (void) d.fail(6, "truncated in the map header");
    m->map.rate = static_cast<std::int32_t>(loadU32(h));
    m->map.decimation = 1;
    m->mapStamp = loadU64(h + 4);
    m->headerWord = loadU32(h + 12);
    m->nextEditId = loadU32(h + 16);
    m->map.length = static_cast<std::int64_t>(loadU64(h + 20));
    std::copy(h + 28, h + 34, m->map.lanePresent.begin());
    if (!d.hits(m->map, "E8300") || !d.edits(*m, "E8301", true))
        return;
    const std::uint8_t* t = r.take(16);
    if (t == nullptr)
        return (void) d.fail(6, "E8302");
    m->tuning = {std::bit_cast<float>(loadU32(t)), std::bit_cast<float>(loadU32(t + 8)), std::bit_cast<float>(loadU32(t + 4)),
                 std::bit_cast<float>(loadU32(t + 12))};
    normaliseMapTuning(m->tuning);
    if (!d.spans(*firstRead, "E8303"))
        return;
    auxRead.value = r.readU32();
    auxRead.wide = r.readU64();
    std::uint32_t auxCount = 0;
    if (!r.ok || !d.count(4, auxCount))
        return (void) d.fail(6, "E8304");
    auxRead.values.resize(auxCount);
    for (auto& v : auxRead.values)
        v = r.readU32();
    s->headerWord = r.readU32();
    s->nextEditId = r.readU32();
    if (!r.ok)
        return (void) d.fail(6, "E8309");
    if (!d.hits(s->map, "E8310") || !d.edits(*s, "E8311", false))
        return;
    // Judged here but reported after the end mark has been checked, so a chunk that is also cut
    // short is reported as truncated.
    const bool secondBad = !secondMapConsistent(*s);
    bool choiceRejected = false;
    if (!d.choices(m->map, choiceRejected) || !d.choices(s->map, choiceRejected))
        return;
    if (!d.spans(*secondRead, "E8312"))
        return;
    if (minor >= kMapMinorAudioIdentity && (!d.audioIdentity(m->map) || !d.audioIdentity(s->map)))
        return (void) d.fail(6, "E8313");
    const std::uint8_t* end = r.take(4);
    if (end == nullptr || loadU32(end) != tagOf("KVME"))
        return (void) d.fail(6, "payload end sentinel missing (truncated or corrupt)");
    if (r.remaining() >= 16)
        return (void) d.fail(7, "trailing bytes after the payload");
    if (secondBad)
        return (void) d.fail(3, "E8307");
    if (choiceRejected)
        return (void) d.fail(3, "E8308");

    // The second map's rate, stamp and length are not stored, so it takes those of the main map.
    s->map.rate = m->map.rate;
    s->map.decimation = 1;
    s->mapStamp = m->mapStamp;
    s->map.length = m->map.length;
    main = std::move(*m);
    first = std::move(*firstRead);
    aux = std::move(auxRead);
    // The second map has been decoded and checked even when the caller passes null and does not
    // want it.
    if (second != nullptr)
        *second = std::move(*s);
    if (secondSpans != nullptr)
        *secondSpans = std::move(*secondRead);
    result = MapChunkResult{1, 0, {}};
}

// Leaves out event fields that the chunk does not hold in the event itself, such as superseded,
// and compares the edit payloads instead of value and level. A missing payload counts as equal to
// a default one.
bool sameMapRecord(const MapBlobRecord& a, const MapBlobRecord& b) noexcept
{
    const auto& x = a.map;
    const auto& y = b.map;
    if (x.rate != y.rate || x.length != y.length || x.lanePresent != y.lanePresent || a.mapStamp != b.mapStamp ||
        a.headerWord != b.headerWord || a.nextEditId != b.nextEditId || a.tuning != b.tuning)
        return false;
    for (int l = 0; l < 6; ++l) {
        const auto i = static_cast<std::size_t>(l);
        if (x.lanes[i].hits != y.lanes[i].hits || x.lanes[i].onsets != y.lanes[i].onsets)
            return false;
    }
    if (x.events.size() != y.events.size())
        return false;
    const MapEditPayload none;
    for (std::size_t i = 0; i < x.events.size(); ++i) {
        const auto& e = x.events[i];
        const auto& f = y.events[i];
        // sourcePos is compared by its bits, so identical NaNs match while 0.0 and -0.0 differ.
        if (e.sequence != f.sequence || e.kind != f.kind || e.lane != f.lane || e.frame != f.frame ||
            e.signature != f.signature || e.resolvedFrame != f.resolvedFrame || e.unresolved != f.unresolved ||
            e.flags != f.flags || e.sourceHash != f.sourceHash
            || std::bit_cast<std::uint64_t>(e.sourcePos) != std::bit_cast<std::uint64_t>(f.sourcePos)
            || e.regionId != f.regionId || e.needsRender != f.needsRender)
            return false;
        const MapEditPayload& p = i < a.editPayloads.size() ? a.editPayloads[i] : none;
        const MapEditPayload& q = i < b.editPayloads.size() ? b.editPayloads[i] : none;
        if (!(p == q))
            return false;
    }
    return true;
}

}  // namespace kv6::state
