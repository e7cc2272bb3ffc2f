// PRM6, HIDN, STPT, CURV, STMP, TAKE, ZEML, IRSL, EDTP, NMAP and HOST payloads.
#include "state/StateChunks.h"

#include <algorithm>
#include <cmath>

namespace kv6::state {

namespace {

// The three curve values of a layer or an envelope: any non-finite or
// negative value unsets all three; otherwise each is bounded.
void normaliseCurveTriple(float& a, float& b, float& c)
{
    // -1 in all three marks the triple as unset. Written out and read again, the negatives land in
    // this branch, so the unset state survives a save.
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || a < 0 || b < 0 || c < 0) {
        a = b = c = -1.0f;
        return;
    }
    a = std::min(a, 1000.0f);
    b = std::min(b, 10000.0f);
    // The third value also has a floor of 1, so a stored 0.5 becomes 1, while the other two may be
    // 0.
    c = std::min(std::max(c, 1.0f), 10000.0f);
}

float normaliseVelocityCurve(float v)
{
    // Comparisons with NaN are false, so clamp alone would let it through. Non-finite input gives
    // 1, and a finite 9 gives 4.
    return std::isfinite(v) ? std::clamp(v, 0.25f, 4.0f) : 1.0f;
}

float normaliseFullLevel(float v)
{
    // Infinities count as unusable as well: minus infinity gives 100, not the 0 that finite
    // negative levels get.
    if (!std::isfinite(v))
        return 100.0f;
    return v < 0 ? 0.0f : (v > 100 ? 100.0f : v);
}

}  // namespace

// Values 1..16 kept in order, once each; the rest zero-filled.
void compactLadderOrder(std::array<std::uint8_t, 16>& order)
{
    std::array<std::uint8_t, 16> out{};
    bool seen[17] = {};
    std::size_t n = 0;
    for (std::uint8_t v : order) {
        // The range test stands before the lookup because seen has slots for 0 to 16 only. An
        // order starting 3, 0, 3, 17, 1 becomes 3, 1 and then zeros.
        if (v == 0 || v > 16 || seen[v])
            continue;
        seen[v] = true;
        out[n++] = v;
    }
    order = out;
}

// ---------------------------------------------------------------- PRM6

void writeParamPayload(Bytes& out, const std::vector<ParamValue>& params)
{
    // Pointers are sorted instead of the values, so the caller's list keeps its order and no id
    // string is copied.
    std::vector<const ParamValue*> order;
    order.reserve(params.size());
    std::size_t bytes = 8;
    for (const auto& p : params) {
        order.push_back(&p);
        // An entry takes a 2-byte length, the id and a 4-byte float. The id is capped here at the
        // same 65535 bytes where putString16 cuts it.
        bytes += 6 + std::min<std::size_t>(p.id.size(), 65535);
    }
    // Sorting by id makes the bytes independent of the order of distinct ids in the list. Equal
    // ids keep their relative order because the sort is stable.
    std::stable_sort(order.begin(), order.end(), [](const ParamValue* a, const ParamValue* b) { return a->id < b->id; });
    out.reserve(out.size() + bytes + 16);
    putU16le(out, 1);
    putU16le(out, 0);
    putU32le(out, static_cast<std::uint32_t>(order.size()));
    for (const ParamValue* p : order) {
        putString16(out, p->id);
        putF32le(out, p->value);
    }
}

bool readParamChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L <= 3)
        return failChunk(scratch, 6, "PRM6: truncated version fields");
    // Another leading version gives false without a failure recorded in scratch, unlike the damage
    // cases around it.
    if (loadU16(p) != 1)
        return false;
    // The smallest entry is 7 bytes: a 2-byte length, one id byte and a 4-byte value. With L = 22
    // at most 2 entries fit. Checking this first keeps a false count from driving the reserve
    // below.
    if (L < 8 || loadU32(p + 4) > (L - 8) / 7)
        return failChunk(scratch, 6, "PRM6: entry count exceeds the payload");
    const std::uint32_t n = loadU32(p + 4);
    std::vector<ParamValue> list;
    list.reserve(n);
    std::size_t pos = 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (L - pos < 2)
            return failChunk(scratch, 6, "PRM6: truncated in entry " + std::to_string(i));
        const std::size_t len = loadU16(p + pos);
        pos += 2;
        // The order of these tests matters: len is compared with what is left before it is
        // subtracted, so the unsigned difference cannot wrap. An empty id is refused too.
        if (len == 0 || len > L - pos || L - pos - len < 4)
            return failChunk(scratch, 6, "PRM6: truncated in entry " + std::to_string(i));
        ParamValue v;
        v.id.assign(reinterpret_cast<const char*>(p + pos), len);
        pos += len;
        v.value = std::bit_cast<float>(loadU32(p + pos));
        pos += 4;
        list.push_back(std::move(v));
    }
    // Up to 15 leftover bytes are accepted and dropped; 16 or more reject the chunk.
    if (L - pos > 15)
        return failChunk(scratch, 4, "PRM6: trailing bytes after the entries");
    // The model changes after the whole list has parsed, so a rejected chunk leaves its earlier
    // parameters in place.
    model.params = std::move(list);
    return true;
}

// ---------------------------------------------------------------- HIDN, STPT

void writeBlobPayload(Bytes& out, const Bytes& blob)
{
    out.reserve(out.size() + 4 + blob.size() + 16);
    putU32le(out, static_cast<std::uint32_t>(blob.size()));
    putBytes(out, blob);
}

bool readBlobChunk(const std::uint8_t* p, std::size_t L, Bytes& blob)
{
    if (L < 4)
        return false;
    const std::uint32_t n = loadU32(p);
    // L is at least 4 here, so L - 4 cannot wrap. The stated length may not exceed 64 MiB or the
    // bytes present; bytes after the blob are ignored.
    if (n > 67108864u || n > L - 4)
        return false;
    blob.assign(p + 4, p + 4 + n);
    return true;
}

// ---------------------------------------------------------------- CURV

namespace {

constexpr std::uint64_t kCurveRawLimit = 50331648;

bool curvePointsAgree(const CurveEntry& e)
{
    // A point takes 36 bytes in format 8 and 20 otherwise, so 3 points of format 0 need a rawSize
    // of 60. The division below rules out a product that wraps round to a matching size.
    const std::uint64_t per = e.format == 8 ? 36 : 20;
    if (e.pointCount > UINT64_MAX / per)
        return false;
    return e.pointCount * per == e.rawSize;
}

}  // namespace

void writeCurvePayload(Bytes& out, const CurveSet& set)
{
    // Only entries the reader takes travel: one bad entry would void the chunk.
    std::vector<const CurveEntry*> take;
    // The first usable entry for a mode and lane wins. Two modes by six lanes allow at most 12
    // entries, well within the one-byte count.
    bool seen[2][6] = {};
    std::uint64_t total = 0;
    for (const auto& e : set.entries) {
        if (take.size() == 255)
            break;
        // The mode and lane tests must precede seen[e.mode][e.lane], which would otherwise be
        // indexed out of bounds. These conditions mirror those in readCurveChunk, so a rule
        // changed on one side has to change on the other.
        if (e.mode > 1 || e.lane > 5 || (e.format != 0 && e.format != 8) || e.packed > 1 || e.pointCount == 0 ||
            seen[e.mode][e.lane] || !curvePointsAgree(e) || total + e.rawSize > kCurveRawLimit ||
            (e.packed == 0 && e.data.size() != e.rawSize) || e.data.size() > UINT32_MAX)
            continue;
        seen[e.mode][e.lane] = true;
        total += e.rawSize;
        take.push_back(&e);
    }
    // With nothing to store, out is left untouched. A zero rate is treated the same way because
    // the reader rejects it.
    if (take.empty() || set.curveRate == 0)
        return;
    putU16le(out, 1);
    // Sets older than 3 are written as version 2, the oldest one whose entries readCurveChunk
    // parses; newer numbers are kept together with their tail.
    putU16le(out, set.version >= 3 ? set.version : 2);
    putU32le(out, set.curveRate);
    putU8(out, static_cast<std::uint8_t>(take.size()));
    for (const CurveEntry* e : take) {
        putU8(out, e->mode);
        putU8(out, e->lane);
        putU64le(out, e->pointCount);
        putU8(out, e->format);
        putU8(out, e->packed);
        putU32le(out, e->rawSize);
        putU32le(out, static_cast<std::uint32_t>(e->data.size()));
        putBytes(out, e->data);
    }
    if (set.version >= 3)
        putBytes(out, set.tail);
}

int readCurveChunk(const std::uint8_t* p, std::size_t L, CurveSet& set)
{
    if (L < 4)
        return 0;
    // The result tells three cases apart: 1 for taken, 0 for damaged content and -1 for a
    // different leading version. The caller's set is replaced in the first case alone.
    if (loadU16(p) != 1)
        return -1;
    const std::uint16_t v = loadU16(p + 2);
    CurveSet read;
    // Versions 0 and 1 count as read but yield an empty set, which replaces what the caller had.
    if (v <= 1) {
        set = std::move(read);
        return 1;
    }
    if (L < 9 || loadU32(p + 4) == 0)
        return 0;
    read.curveRate = loadU32(p + 4);
    read.version = v;
    ChunkReader r(p, L);
    r.pos = 8;
    const std::uint8_t count = r.readU8();
    bool seen[2][6] = {};
    std::uint64_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        CurveEntry e;
        e.mode = r.readU8();
        e.lane = r.readU8();
        e.pointCount = r.readU64();
        e.format = r.readU8();
        e.packed = r.readU8();
        e.rawSize = r.readU32();
        const std::uint32_t m = r.readU32();
        // One look at r.ok covers the seven reads above, since a failed read makes the later ones
        // fail as well. It comes first because those reads return zeros that could pass for real
        // fields.
        if (!r.ok || e.mode > 1 || e.lane > 5 || (e.format != 0 && e.format != 8) || e.packed > 1 || e.pointCount == 0 ||
            seen[e.mode][e.lane] || !curvePointsAgree(e))
            return 0;
        seen[e.mode][e.lane] = true;
        total += e.rawSize;
        // An unpacked entry must store exactly rawSize bytes. For a packed one m may differ, and
        // rawSize is what counts toward the limit.
        if (total > kCurveRawLimit || (e.packed == 0 && m != e.rawSize))
            return 0;
        const std::uint8_t* d = r.take(m);
        if (d == nullptr)
            return 0;
        e.data.assign(d, d + m);
        read.entries.push_back(std::move(e));
    }
    // Version 2 ends after its entries and tolerates up to 15 spare bytes. Later versions may
    // carry more, which is kept unread in tail so that writeCurvePayload can put it back.
    if (v == 2) {
        if (r.remaining() > 15)
            return 0;
    } else {
        read.tail = r.rest();
    }
    set = std::move(read);
    return 1;
}

// ---------------------------------------------------------------- STMP

void writeTempoPayload(Bytes& out, double bpm)
{
    putU16le(out, 1);
    putU16le(out, 0);
    putF64le(out, bpm);
}

int readTempoChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    // The comma operator drops failChunk's own result and returns -1. A result of 0 means a
    // version this reader does not take, with no failure recorded.
    if (L < 4)
        return failChunk(scratch, 6, "STMP: truncated version fields"), -1;
    if (loadU16(p) != 1 || loadU16(p + 2) != 0)
        return 0;
    if (L - 4 < 8)
        return failChunk(scratch, 6, "STMP: truncated tempo"), -1;
    const double bpm = std::bit_cast<double>(loadU64(p + 4));
    // Both 20 and 300 are valid tempos. L is at least 12 at this point, so L - 12 does not wrap.
    if (!std::isfinite(bpm) || bpm < 20.0 || bpm > 300.0 || L - 12 >= 16)
        return failChunk(scratch, 4, "STMP: invalid tempo record"), -1;
    model.hasTempo = 1;
    model.tempoBpm = bpm;
    return 1;
}

// ---------------------------------------------------------------- TAKE

void writeTakePayload(Bytes& out, const TakeIdentity& take)
{
    putU16le(out, 1);
    putU16le(out, take.channels);
    putU32le(out, 0);
    putF64le(out, take.fileRate);
    putU64le(out, take.frames);
    putBytes(out, take.digest.data(), take.digest.size());
}

bool readTakeChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model)
{
    // The fixed record is 40 bytes: version, channels and four zero bytes, then the rate at 8,
    // frames at 16 and a 16-byte digest at 24. Anything after that is ignored.
    if (L < 40 || loadU16(p) != 1)
        return false;
    TakeIdentity t;
    t.present = 1;
    t.channels = loadU16(p + 2);
    t.fileRate = std::bit_cast<double>(loadU64(p + 8));
    t.frames = loadU64(p + 16);
    std::copy(p + 24, p + 40, t.digest.begin());
    // An empty take or one of 2^62 frames or more is refused, as is a channel count other than 1
    // or 2. The model keeps its earlier take then.
    if ((t.channels != 1 && t.channels != 2) || !std::isfinite(t.fileRate) || t.fileRate <= 0.0 || t.frames == 0 ||
        t.frames >= (std::uint64_t{1} << 62))
        return false;
    model.take = t;
    return true;
}

// ---------------------------------------------------------------- ZEML, IRSL

void writeZemLanesPayload(Bytes& out, const std::array<ZemLaneRef, kLanes>& lanes)
{
    putU16le(out, 1);
    putU16le(out, 0);
    for (const auto& l : lanes) {
        putU8(out, l.loaded);
        putString16(out, l.path);
        putU64le(out, l.reserved);
    }
}

bool readZemLanes(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "ZEML: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    ChunkReader r(p, L);
    r.pos = 4;
    std::array<ZemLaneRef, kLanes> lanes;
    for (int l = 0; l < kLanes; ++l) {
        ZemLaneRef& e = lanes[static_cast<std::size_t>(l)];
        // A nonzero byte becomes 1, so the flag is written back as 0 or 1.
        e.loaded = r.readU8() != 0 ? 1 : 0;
        r.readString16(e.path);
        e.reserved = r.readU64();
        // Testing after each lane rather than after the loop lets the message name the first lane
        // that does not fit.
        if (!r.ok)
            return failChunk(scratch, 6, "ZEML: truncated in lane " + std::to_string(l));
    }
    if (r.remaining() >= 16)
        return failChunk(scratch, 4, "ZEML: trailing bytes after the lanes");
    model.zemLanes = std::move(lanes);
    return true;
}

void writeIrSlotsPayload(Bytes& out, const std::array<IrSlot, kLanes>& slots)
{
    putU16le(out, 1);
    putU16le(out, 0);
    for (const auto& s : slots) {
        // The signed index travels as its 32-bit pattern: -1 goes out as FF FF FF FF, and readI32
        // turns it back into -1.
        putU32le(out, static_cast<std::uint32_t>(s.index));
        putString16(out, s.path);
    }
}

bool readIrSlots(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "IRSL: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    ChunkReader r(p, L);
    r.pos = 4;
    std::array<IrSlot, kLanes> slots;
    for (int l = 0; l < kLanes; ++l) {
        IrSlot& s = slots[static_cast<std::size_t>(l)];
        s.index = r.readI32();
        r.readString16(s.path);
        if (!r.ok)
            return failChunk(scratch, 6, "IRSL: truncated in lane " + std::to_string(l));
    }
    if (r.remaining() >= 16)
        return failChunk(scratch, 4, "IRSL: trailing bytes after the lanes");
    // Slots are moved in together, so a chunk cut short in a later lane does not leave the model
    // with a mix of old and new paths.
    model.irSlots = std::move(slots);
    return true;
}

// ---------------------------------------------------------------- EDTP

void writeEditPanelPayload(Bytes& out, const EditPanelState& panel)
{
    // 1424 is the exact size written: 4 for the versions, 6 * 55 for the lanes, then tails of 36,
    // 24, 4, 72, 576, 6, 126, 96 and 150 bytes. The order below must match readEditPanel, which
    // finds fields by position.
    out.reserve(out.size() + 1424);
    putU16le(out, 1);
    putU16le(out, 13);
    for (const auto& lane : panel.lanes) {
        for (const auto& layer : lane.layers) {
            putF32le(out, layer.trimDb);
            // readEditPanel skips this byte and the next, but they hold the layer record at 8
            // bytes.
            putU8(out, 0);
            putU8(out, 100);
            putU8(out, layer.solo);
            putU8(out, layer.mute);
        }
        putU8(out, lane.laneOption);
        putF32le(out, lane.laneScale);
        // These two bytes fill the lane record up to the 55 that the reader takes at once; it does
        // not look at their values.
        putU8(out, 33);
        putU8(out, 66);
    }
    // The level is stored here as a byte and again as a float in the last block. Revision 12 ends
    // before that block, so this is the level its layout has.
    for (const auto& lane : panel.lanes)
        for (const auto& layer : lane.layers)
            putU8(out, levelByte(layer.levelPercent));
    for (const auto& lane : panel.lanes) {
        putU8(out, lane.dynLo);
        putU8(out, lane.dynHi);
        putU8(out, lane.dynInputLo);
        putU8(out, lane.dynInputHi);
    }
    putF32le(out, panel.editWindow);
    for (const auto& lane : panel.lanes) {
        putF32le(out, lane.envelopeA);
        putF32le(out, lane.envelopeB);
        putF32le(out, lane.envelopeC);
    }
    for (const auto& lane : panel.lanes)
        for (const auto& layer : lane.layers) {
            putF32le(out, layer.velocityCurve);
            putF32le(out, layer.curveA);
            putF32le(out, layer.curveB);
            putF32le(out, layer.curveC);
        }
    for (const auto& lane : panel.lanes)
        putU8(out, lane.articulationCount);
    for (const auto& lane : panel.lanes) {
        putBytes(out, lane.zoneArticulation.data(), 4);
        putU16le(out, lane.ladderWord);
        putBytes(out, lane.ladderCuts.data(), 15);
    }
    for (const auto& lane : panel.lanes)
        putBytes(out, lane.ladderOrder.data(), 16);
    for (const auto& lane : panel.lanes) {
        putU8(out, lane.roomMixMode);
        for (const auto& layer : lane.layers)
            putF32le(out, layer.levelPercent);
    }
}

bool readEditPanel(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "EDTP: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    const std::uint16_t revision = loadU16(p + 2);
    // An older revision counts as handled, but the model's panel stays as it was.
    if (revision < 12)
        return true;
    EditPanelState s;
    // Revision 12 has no room-mix block, so the mode it leaves open is set to 0 beforehand.
    for (auto& lane : s.lanes)
        lane.roomMixMode = 0;
    ChunkReader r(p, L);
    r.pos = 4;
    for (int l = 0; l < kLanes; ++l) {
        // 55 bytes are six 8-byte layers, then the option at 48, the scale at 49 and two skipped
        // bytes at 53 and 54.
        const std::uint8_t* b = r.take(55);
        if (b == nullptr)
            return failChunk(scratch, 6, "EDTP: truncated in lane " + std::to_string(l));
        EditPanelLane& lane = s.lanes[static_cast<std::size_t>(l)];
        for (int k = 0; k < 6; ++k) {
            EditPanelLayer& layer = lane.layers[static_cast<std::size_t>(k)];
            layer.trimDb = std::bit_cast<float>(loadU32(b + 8 * k));
            layer.solo = b[8 * k + 6];
            layer.mute = b[8 * k + 7];
        }
        lane.laneOption = b[48];
        lane.laneScale = std::bit_cast<float>(loadU32(b + 49));
    }
    // Takes the next fixed-size block, or records which one is missing and gives nullptr. The
    // blocks have no ids or lengths, so their order and sizes are the format.
    auto tail = [&](std::size_t n, const char* name) -> const std::uint8_t* {
        const std::uint8_t* t = r.take(n);
        if (t == nullptr)
            failChunk(scratch, 6, std::string("EDTP: truncated ") + name + " tail");
        return t;
    };
    const std::uint8_t* t = tail(36, "layer-level");
    if (t == nullptr)
        return false;
    // Index i runs through the lanes six layers at a time: i = 14 is lane 2, layer 2. A revision
    // other than 12 replaces these levels with the floats at the end.
    for (int i = 0; i < 36; ++i)
        s.lanes[static_cast<std::size_t>(i / 6)].layers[static_cast<std::size_t>(i % 6)].levelPercent = t[i];
    if ((t = tail(24, "dynamics-window")) == nullptr)
        return false;
    for (int l = 0; l < kLanes; ++l) {
        EditPanelLane& lane = s.lanes[static_cast<std::size_t>(l)];
        lane.dynLo = t[4 * l];
        lane.dynHi = t[4 * l + 1];
        // The upper bound is settled first because the lower one is then held at least 4 below it.
        // Bytes 48 and 50 give 46 and 50; an upper byte of 2 becomes 4 and forces the lower to 0.
        lane.dynInputHi = static_cast<std::uint8_t>(std::clamp<int>(t[4 * l + 3], 4, 127));
        lane.dynInputLo = static_cast<std::uint8_t>(std::min<int>(t[4 * l + 2], lane.dynInputHi - 4));
    }
    if ((t = tail(4, "edit-window")) == nullptr)
        return false;
    {
        const float w = std::bit_cast<float>(loadU32(t));
        // NaN, infinities and values of 0 or less become 0.
        s.editWindow = std::isfinite(w) && w > 0 ? w : 0.0f;
    }
    if ((t = tail(72, "envelope")) == nullptr)
        return false;
    for (int l = 0; l < kLanes; ++l) {
        EditPanelLane& lane = s.lanes[static_cast<std::size_t>(l)];
        lane.envelopeA = std::bit_cast<float>(loadU32(t + 12 * l));
        lane.envelopeB = std::bit_cast<float>(loadU32(t + 12 * l + 4));
        lane.envelopeC = std::bit_cast<float>(loadU32(t + 12 * l + 8));
        normaliseCurveTriple(lane.envelopeA, lane.envelopeB, lane.envelopeC);
    }
    if ((t = tail(576, "layer-curve")) == nullptr)
        return false;
    for (int i = 0; i < 36; ++i) {
        EditPanelLayer& layer = s.lanes[static_cast<std::size_t>(i / 6)].layers[static_cast<std::size_t>(i % 6)];
        layer.velocityCurve = normaliseVelocityCurve(std::bit_cast<float>(loadU32(t + 16 * i)));
        layer.curveA = std::bit_cast<float>(loadU32(t + 16 * i + 4));
        layer.curveB = std::bit_cast<float>(loadU32(t + 16 * i + 8));
        layer.curveC = std::bit_cast<float>(loadU32(t + 16 * i + 12));
        normaliseCurveTriple(layer.curveA, layer.curveB, layer.curveC);
    }
    if ((t = tail(6, "articulation")) == nullptr)
        return false;
    // A count outside 1 to 16 falls back to 1 instead of rejecting the whole panel.
    for (int l = 0; l < kLanes; ++l)
        s.lanes[static_cast<std::size_t>(l)].articulationCount = (t[l] >= 1 && t[l] <= 16) ? t[l] : 1;
    if ((t = tail(126, "routing")) == nullptr)
        return false;
    for (int l = 0; l < kLanes; ++l) {
        EditPanelLane& lane = s.lanes[static_cast<std::size_t>(l)];
        // A lane's 21 bytes are four zone values, a 2-byte word at 4 and fifteen cuts from 6. Zone
        // values above 16 and cuts above 99 become 0.
        const std::uint8_t* b = t + 21 * l;
        for (int k = 0; k < 4; ++k)
            lane.zoneArticulation[static_cast<std::size_t>(k)] = b[k] > 16 ? 0 : b[k];
        lane.ladderWord = loadU16(b + 4);
        for (int k = 0; k < 15; ++k)
            lane.ladderCuts[static_cast<std::size_t>(k)] = b[6 + k] > 99 ? 0 : b[6 + k];
    }
    if ((t = tail(96, "ladder-order")) == nullptr)
        return false;
    for (int l = 0; l < kLanes; ++l) {
        EditPanelLane& lane = s.lanes[static_cast<std::size_t>(l)];
        std::copy(t + 16 * l, t + 16 * l + 16, lane.ladderOrder.begin());
        compactLadderOrder(lane.ladderOrder);
    }
    // Revisions above 13 are read as 13, so they pass as long as fewer than 16 bytes follow the
    // known blocks.
    if (revision != 12) {
        if ((t = tail(150, "room-mix")) == nullptr)
            return false;
        for (int l = 0; l < kLanes; ++l) {
            EditPanelLane& lane = s.lanes[static_cast<std::size_t>(l)];
            const std::uint8_t* b = t + 25 * l;
            lane.roomMixMode = b[0] > 2 ? 0 : b[0];
            for (int k = 0; k < 6; ++k)
                lane.layers[static_cast<std::size_t>(k)].levelPercent =
                    normaliseFullLevel(std::bit_cast<float>(loadU32(b + 1 + 4 * k)));
        }
    }
    if (r.remaining() >= 16)
        return failChunk(scratch, 4, "EDTP: trailing bytes after the lanes");
    // Fields were gathered in a local panel until now, so a truncated block does not leave the
    // model half updated.
    model.editPanel = s;
    return true;
}

// ---------------------------------------------------------------- NMAP

Bytes writeNoteMap(const midi::NoteMap& map)
{
    Bytes out;
    // 51 is the length of the fixed part that readNoteMap requires before the extra bytes.
    out.reserve(51 + map.extraBytes.size() + 16);
    midi::appendNoteMapPayload(out, map, map.revision, map.switchC, true);
    return out;
}

std::uint16_t readNoteMap(const std::uint8_t* p, std::size_t L, midi::NoteMap& out)
{
    constexpr std::uint16_t taken = 1, dropped = 0x100, keep = 0x200;
    if (L < 7)
        return dropped;
    // A different leading version gives keep, distinct from dropped, which stands for content that
    // does not hold up. In both cases out is unchanged.
    if (loadU16(p) != 2)
        return keep;
    const std::uint16_t revision = loadU16(p + 2);
    // The length test above guarantees 7 bytes, enough for p[6]. L < 51 is checked here, before
    // the fixed offsets up to 50 are read.
    if (revision < 4 || p[4] > 3 || p[6] != 6 || L < 51)
        return dropped;
    midi::NoteMap m;
    m.mode = p[4];
    m.switchA = p[5] != 0;
    for (int l = 0; l < 6; ++l) {
        m.laneNotes[static_cast<std::size_t>(l)].note = p[7 + 2 * l];
        // Lanes are stored as pairs of note and channel from offset 7, so lane 2 has its note at
        // 11 and its channel at 12.
        const std::uint8_t ch = p[8 + 2 * l];
        if (ch < 1 || ch > 16)
            return dropped;
        m.laneNotes[static_cast<std::size_t>(l)].channel = ch;
    }
    m.opennessCc = p[19];
    m.switchB = p[20] != 0;
    m.tomsAuto = p[21] != 0;
    m.hatAuto = p[22] != 0;
    std::copy(p + 23, p + 27, m.tomNotes.begin());
    std::copy(p + 27, p + 30, m.hatNotes.begin());
    if (m.opennessCc > 127)
        return dropped;
    for (auto n : m.tomNotes)
        if (n > 127)
            return dropped;
    for (auto n : m.hatNotes)
        if (n > 127)
            return dropped;
    float f[5];
    for (int i = 0; i < 5; ++i) {
        f[i] = std::bit_cast<float>(loadU32(p + 30 + 4 * i));
        // NaN has to be refused before the sort, whose ordering it would break. Infinities may
        // pass, as the clamps below bring them into range.
        if (std::isnan(f[i]))
            return dropped;
    }
    // The first three floats are the tom splits. Sorting and then clamping keeps them ascending:
    // 400, 60, 150 becomes 60, 150, 400 and ends as 70, 150, 320.
    std::sort(f, f + 3);
    for (int i = 0; i < 3; ++i)
        m.tomSplitsHz[static_cast<std::size_t>(i)] = std::clamp(f[i], 70.0f, 320.0f);
    m.hatSplits[0] = std::clamp(std::min(f[3], f[4]), 0.0f, 1.0f);
    m.hatSplits[1] = std::clamp(std::max(f[3], f[4]), 0.0f, 1.0f);
    m.switchC = p[50] != 0;
    m.revision = revision;
    // Revision 4 ends at byte 51 and allows up to 15 spare bytes. Later revisions keep what
    // follows in extraBytes, so content this reader does not interpret is retained.
    if (revision == 4) {
        if (L - 51 > 15)
            return dropped;
    } else {
        m.extraBytes.assign(p + 51, p + L);
    }
    out = std::move(m);
    return taken;
}

// ---------------------------------------------------------------- HOST

void writeHostedPluginPayload(Bytes& out, const HostedPluginState& h)
{
    // The count is stored in one byte, so gains beyond the first 255 are not written.
    const std::size_t k = std::min<std::size_t>(h.pmixGainsDb.size(), 255);
    // The 20 covers the fixed fields: 4 for the versions, 3 flag bytes, two 2-byte string lengths,
    // the 4-byte uid, the gain count and the 4-byte blob length.
    out.reserve(out.size() + 20 + h.identifier.size() + h.name.size() + 4 * k + h.stateBlob.size() +
                h.tailBytes.size() + 16);
    putU16le(out, 1);
    putU16le(out, h.tailFormat);
    putU8(out, h.present);
    putU8(out, h.enabled);
    putU8(out, h.isAudioUnit);
    putString16(out, h.identifier);
    putU32le(out, static_cast<std::uint32_t>(h.uid));
    putString16(out, h.name);
    putU8(out, static_cast<std::uint8_t>(k));
    for (std::size_t i = 0; i < k; ++i)
        putF32le(out, h.pmixGainsDb[i]);
    putU32le(out, static_cast<std::uint32_t>(h.stateBlob.size()));
    putBytes(out, h.stateBlob);
    putBytes(out, h.tailBytes);
}

int readHostedPlugin(const std::uint8_t* p, std::size_t L, HostedPluginState& out)
{
    if (L < 4)
        return 0;
    if (loadU16(p) != 1)
        return -1;
    HostedPluginState h;
    h.tailFormat = loadU16(p + 2);
    ChunkReader r(p, L);
    r.pos = 4;
    h.present = r.readU8() != 0;
    h.enabled = r.readU8() != 0;
    h.isAudioUnit = r.readU8();
    r.readString16(h.identifier);
    h.uid = r.readI32();
    r.readString16(h.name);
    const std::uint8_t k = r.readU8();
    // The gains must fit before the list is resized: 10 bytes left hold two floats, so a count of
    // 3 is refused.
    if (!r.ok || r.remaining() / 4 < k)
        return 0;
    h.pmixGainsDb.resize(k);
    for (auto& v : h.pmixGainsDb)
        v = r.readF32();
    const std::uint32_t s = r.readU32();
    const std::uint8_t* state = r.take(s);
    // If the length itself could not be read, s is 0 but ok is already cleared, so take still
    // returns nullptr and the record is refused.
    if (!r.ok || state == nullptr)
        return 0;
    h.stateBlob.assign(state, state + s);
    // A nonzero tailFormat means the rest has content, which is kept so writeHostedPluginPayload
    // can store it again. With 0, up to 15 spare bytes are dropped and more reject the record.
    if (h.tailFormat != 0)
        h.tailBytes = r.rest();
    else if (r.remaining() > 15)
        return 0;
    out = std::move(h);
    return 1;
}

}  // namespace kv6::state
