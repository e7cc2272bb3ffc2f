// MSTP, MSTK, CZEM, HZEM, KPIT, KSIM, DSIM, TLCK and UNSV payloads.
#include "state/StateChunks.h"

#include <algorithm>
#include <cmath>

namespace kv6::state {

namespace {

// Serialises parts of the plugin state to versioned little-endian chunk payloads and parses them
// back. Writers emit version 1, usually an extension word, then the records; a non-zero extension
// means raw tail bytes follow, which readers keep and writers put back. Readers parse into local
// objects and touch the model only once a payload has been accepted or judged unusable. Readers
// given a scratch result report damage through failChunk, while the others fall back to an empty
// value and return true. Class slot references are the exception to direct storage: they are read
// into a list and later merged into stacks that must already be loaded.
const std::string kRoomMixSuffix = "@roomMixMode";

// Writes a count followed by suffix and value pairs, leaving out the room mix entry. The count
// precedes the records, so a first pass has to find out how many will be written.
void writeValues(Bytes& out, const std::vector<StripValue>& values, std::size_t limit)
{
    std::size_t n = 0;
    for (const auto& v : values)
        if (v.suffix != kRoomMixSuffix && n < limit)
            ++n;
    putU16le(out, static_cast<std::uint16_t>(n));
    std::size_t written = 0;
    for (const auto& v : values) {
        // Stopping at n keeps the records equal to the count already written, even when the limit
        // cut the list short.
        if (v.suffix == kRoomMixSuffix || written == n)
            continue;
        putString16(out, v.suffix);
        putF32le(out, v.value);
        ++written;
    }
}

// Gives the index of the lowest set bit, so 0b0110 yields 1. Zero yields 255, which lies above the
// row limits used here and matches no valid row.
int lowestBit(std::uint8_t bits)
{
    for (int i = 0; i < 8; ++i)
        if (bits & (1u << i))
            return i;
    return 255;
}

}  // namespace

// ---------------------------------------------------------------- MSTP

void writeModeStrip(Bytes& out, const ModeStrip& strip)
{
    // The room mix mode travels as an extra value record under a reserved suffix. It is taken from
    // the dedicated field, so an entry with that suffix in the values list is skipped rather than
    // written twice.
    const bool room = strip.hasRoomMixMode == 1;
    std::size_t listed = 0;
    for (const auto& v : strip.values)
        if (v.suffix != kRoomMixSuffix)
            ++listed;
    // One place is held back for the room mix record so the 16-bit count cannot wrap. With 65535
    // listed values and a room mode, n is 65534 and the stored count is 65535.
    const std::size_t n = std::min<std::size_t>(listed, 65535 - (room ? 1 : 0));
    putU16le(out, static_cast<std::uint16_t>(n + (room ? 1 : 0)));
    std::size_t written = 0;
    for (const auto& v : strip.values) {
        if (v.suffix == kRoomMixSuffix || written == n)
            continue;
        putString16(out, v.suffix);
        putF32le(out, v.value);
        ++written;
    }
    if (room) {
        putString16(out, kRoomMixSuffix);
        putF32le(out, static_cast<float>(strip.roomMixMode));
    }
    putU32le(out, static_cast<std::uint32_t>(strip.irIndex));
    putString16(out, strip.irPath);
    putString16(out, strip.morphPath);
}

// Records carry no lane number. The reader works out which lane each belongs to from the mask, so
// strips must follow in ascending lane order, with the single strip after them.
void writeModeStripsPayload(Bytes& out, const ModeStripSet& set)
{
    putU16le(out, 1);
    putU16le(out, set.extension);
    std::uint8_t mask = 0;
    for (int l = 0; l < kLanes; ++l)
        if (set.kitStrips[static_cast<std::size_t>(l)].present == 1)
            mask = static_cast<std::uint8_t>(mask | (1u << l));
    putU8(out, mask);
    putU8(out, set.singleStrip.present == 1 ? 1 : 0);
    for (int l = 0; l < kLanes; ++l)
        if (mask & (1u << l))
            writeModeStrip(out, set.kitStrips[static_cast<std::size_t>(l)]);
    if (set.singleStrip.present == 1)
        writeModeStrip(out, set.singleStrip);
    // The tail has no length of its own and runs to the end of the payload, so it must stay last.
    // With extension 0 it is not written, even if bytes are held.
    if (set.extension != 0)
        putBytes(out, set.tail);
}

namespace {

// Reads one strip in the order writeModeStrip emits it. The strip may be left half filled on
// failure, which is harmless because the caller discards the whole set.
bool readModeStrip(ChunkReader& r, ModeStrip& strip, StateReadResult& scratch)
{
    strip.present = 1;
    const std::uint16_t n = r.readU16();
    if (!r.ok)
        return failChunk(scratch, 6, "MSTP: truncated value count");
    for (unsigned i = 0; i < n; ++i) {
        StripValue v;
        if (!r.readString16(v.suffix))
            return failChunk(scratch, 6, "MSTP: truncated suffix");
        v.value = r.readF32();
        if (!r.ok)
            return failChunk(scratch, 6, "MSTP: truncated record");
        if (v.suffix == kRoomMixSuffix) {
            // Only the exact values 0, 1 and 2 are accepted, so 1.5 or NaN clears the flag instead
            // of failing the chunk. If the suffix occurs more than once, the last occurrence
            // decides the flag.
            if (v.value == 0.0f || v.value == 1.0f || v.value == 2.0f) {
                strip.roomMixMode = static_cast<std::uint8_t>(v.value);
                strip.hasRoomMixMode = 1;
            } else {
                strip.hasRoomMixMode = 0;
            }
            // The reserved entry never reaches the values list; the writer rebuilds it from the
            // field.
            continue;
        }
        strip.values.push_back(std::move(v));
    }
    strip.irIndex = r.readI32();
    if (!r.ok)
        return failChunk(scratch, 6, "MSTP: truncated record");
    if (!r.readString16(strip.irPath))
        return failChunk(scratch, 6, "MSTP: truncated IR path");
    if (!r.readString16(strip.morphPath))
        return failChunk(scratch, 6, "MSTP: truncated morph path");
    return true;
}

}  // namespace

// An unknown version returns false without a failChunk report, whereas damage is reported with
// code 6 where data runs short and code 4 where a value or leftover breaks a rule. The length
// checks come first because the fixed header is read straight from the pointer.
bool readModeStrips(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "MSTP: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    if (L < 6)
        return failChunk(scratch, 6, "MSTP: truncated record mask");
    const std::uint8_t mask = p[4], single = p[5];
    // The mask has one bit for each of six lanes, so 63 is the highest legal value; the single
    // marker is 0 or 1.
    if (mask >= 64 || single >= 2)
        return failChunk(scratch, 4, "MSTP: record mask out of range");
    auto set = std::make_unique<ModeStripSet>();
    set->extension = loadU16(p + 2);
    ChunkReader r(p, L);
    // Reading resumes after the six header bytes: version, extension, mask and single marker.
    r.pos = 6;
    for (int l = 0; l < kLanes; ++l)
        if ((mask & (1u << l)) && !readModeStrip(r, set->kitStrips[static_cast<std::size_t>(l)], scratch))
            return false;
    if (single == 1 && !readModeStrip(r, set->singleStrip, scratch))
        return false;
    // Without an extension, up to 15 leftover bytes are ignored and 16 or more reject the chunk.
    // With one, whatever remains belongs to the tail.
    if (set->extension != 0)
        set->tail = r.rest();
    else if (r.remaining() >= 16)
        return failChunk(scratch, 4, "MSTP: trailing bytes after the records");
    set->present = 1;
    // The model is replaced only after every record has parsed, so a rejected payload leaves the
    // earlier strips in place.
    model.modeStrips = std::move(*set);
    return true;
}

// ---------------------------------------------------------------- MSTK

void writeModeStack(Bytes& out, const ModeStack& stack)
{
    writeStackBlock(out, &stack.entries, 1);
    // The reader rejects more than 64 phase rows, so surplus rows are dropped here to keep the
    // chunk loadable.
    const std::size_t n = std::min<std::size_t>(stack.phaseRows.size(), 64);
    putU16le(out, static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        putU8(out, stack.phaseRows[i].slot);
        putU32le(out, stack.phaseRows[i].fingerprint);
        putU8(out, stack.phaseRows[i].flag);
    }
}

// Writes the value list and then a fixed block of 4 + 2 + 15 + 16 = 37 bytes, which
// readModeArticulation takes in one piece. A change to these sizes has to be made on both sides.
void writeModeArticulation(Bytes& out, const ModeArticulation& a)
{
    writeValues(out, a.values, 65535);
    putBytes(out, a.zoneArticulation.data(), 4);
    putU16le(out, a.ladderWord);
    putBytes(out, a.ladderCuts.data(), 15);
    putBytes(out, a.ladderOrder.data(), 16);
}

void writeModeStacksPayload(Bytes& out, const ModeStackSet& set)
{
    putU16le(out, 1);
    putU16le(out, set.extension);
    // Row layout number of the stack blocks that follow. The reader accepts 3 to 6 and passes the
    // number on to readStackBlock.
    putU16le(out, 6);
    // Three separate masks are needed because a lane can have an articulation record without a
    // stack, or the reverse. The record groups below must keep the order kit stacks, single stack,
    // kit articulation, single articulation.
    std::uint8_t kitMask = 0, kitArt = 0, singleArt = 0;
    for (int l = 0; l < kLanes; ++l) {
        const auto i = static_cast<std::size_t>(l);
        kitMask = static_cast<std::uint8_t>(kitMask | (set.kitStacks[i].present == 1 ? 1u << l : 0u));
        kitArt = static_cast<std::uint8_t>(kitArt | (set.kitArticulation[i].present == 1 ? 1u << l : 0u));
        singleArt = static_cast<std::uint8_t>(singleArt | (set.singleArticulation[i].present == 1 ? 1u << l : 0u));
    }
    putU8(out, kitMask);
    putU8(out, set.singleStack.present == 1 ? 1 : 0);
    putU8(out, kitArt);
    putU8(out, singleArt);
    for (int l = 0; l < kLanes; ++l)
        if (kitMask & (1u << l))
            writeModeStack(out, set.kitStacks[static_cast<std::size_t>(l)]);
    if (set.singleStack.present == 1)
        writeModeStack(out, set.singleStack);
    for (int l = 0; l < kLanes; ++l)
        if (kitArt & (1u << l))
            writeModeArticulation(out, set.kitArticulation[static_cast<std::size_t>(l)]);
    for (int l = 0; l < kLanes; ++l)
        if (singleArt & (1u << l))
            writeModeArticulation(out, set.singleArticulation[static_cast<std::size_t>(l)]);
    if (set.extension != 0)
        putBytes(out, set.tail);
}

namespace {

// Reads the stack block in the given layout, then the phase rows. A bad phase row fails the whole
// chunk, unlike the articulation bytes, which are repaired.
bool readModeStack(ChunkReader& r, int layout, ModeStack& stack, StateReadResult& scratch)
{
    stack.present = 1;
    if (!readStackBlock(r, layout, &stack.entries, 1, scratch, "MSTK"))
        return false;
    const std::uint16_t n = r.readU16();
    if (!r.ok)
        return failChunk(scratch, 6, "MSTK: truncated phase count");
    if (n > 64)
        return failChunk(scratch, 4, "MSTK: phase count out of range");
    for (unsigned i = 0; i < n; ++i) {
        PhaseRow row;
        row.slot = r.readU8();
        row.fingerprint = r.readU32();
        row.flag = r.readU8();
        if (!r.ok)
            return failChunk(scratch, 6, "MSTK: truncated phase record");
        // Slots run from 0 to 63 and the flag is 0 or 1.
        if (row.slot > 63 || row.flag > 1)
            return failChunk(scratch, 4, "MSTK: phase record out of range");
        stack.phaseRows.push_back(row);
    }
    return true;
}

// Reads the value list and the fixed 37-byte block. Short data fails the chunk, but out-of-range
// zone and cut bytes are set to 0 and loading goes on.
bool readModeArticulation(ChunkReader& r, ModeArticulation& a, StateReadResult& scratch)
{
    a.present = 1;
    const std::uint16_t n = r.readU16();
    if (!r.ok)
        return failChunk(scratch, 6, "MSTK: truncated value count");
    // The count is compared with the bytes left before memory is reserved, so a short payload
    // cannot ask for a large list.
    if (r.remaining() / 7 < n)
        return failChunk(scratch, 6, "MSTK: value count exceeds the payload");
    a.values.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        StripValue v;
        r.readString16(v.suffix);
        v.value = r.readF32();
        // One check covers both reads above, relying on the reader's ok state rather than on the
        // result of readString16.
        if (!r.ok)
            return failChunk(scratch, 6, "MSTK: truncated suffix");
        a.values.push_back(std::move(v));
    }
    const std::uint8_t* b = r.take(37);
    if (b == nullptr)
        return failChunk(scratch, 6, "MSTK: truncated articulation record");
    // Offsets within the block: zones at 0 to 3, the ladder word at 4, cuts at 6 to 20 and the
    // order at 21 to 36. A zone byte of 16 is kept while 17 becomes 0.
    for (int k = 0; k < 4; ++k)
        a.zoneArticulation[static_cast<std::size_t>(k)] = b[k] > 16 ? 0 : b[k];
    a.ladderWord = loadU16(b + 4);
    // Cuts must be below 100, so 99 is kept and 100 becomes 0.
    for (int k = 0; k < 15; ++k)
        a.ladderCuts[static_cast<std::size_t>(k)] = b[6 + k] >= 100 ? 0 : b[6 + k];
    std::copy(b + 21, b + 37, a.ladderOrder.begin());
    // The order bytes are copied without a range check and then handed to compactLadderOrder, so
    // this call must follow the copy.
    compactLadderOrder(a.ladderOrder);
    return true;
}

}  // namespace

bool readModeStacks(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 6)
        return failChunk(scratch, 6, "MSTK: truncated version fields");
    const std::uint16_t layout = loadU16(p + 4);
    // A version other than 1 or a layout above 6 returns false without a report, while layouts 0
    // to 2 are reported as out of range below.
    if (loadU16(p) != 1 || layout > 6)
        return false;
    if (layout <= 2)
        return failChunk(scratch, 4, "MSTK: row layout out of range");
    if (L < 10)
        return failChunk(scratch, 6, "MSTK: truncated record masks");
    const std::uint8_t kitMask = p[6], single = p[7], kitArt = p[8], singleArt = p[9];
    if (kitMask >= 64 || single >= 2 || kitArt >= 64 || singleArt >= 64)
        return failChunk(scratch, 4, "MSTK: record mask out of range");
    auto set = std::make_unique<ModeStackSet>();
    set->extension = loadU16(p + 2);
    ChunkReader r(p, L);
    // The header takes ten bytes: three 16-bit words and four mask or marker bytes.
    r.pos = 10;
    for (int l = 0; l < kLanes; ++l)
        if ((kitMask & (1u << l)) && !readModeStack(r, layout, set->kitStacks[static_cast<std::size_t>(l)], scratch))
            return false;
    if (single == 1 && !readModeStack(r, layout, set->singleStack, scratch))
        return false;
    for (int l = 0; l < kLanes; ++l)
        if ((kitArt & (1u << l)) && !readModeArticulation(r, set->kitArticulation[static_cast<std::size_t>(l)], scratch))
            return false;
    for (int l = 0; l < kLanes; ++l)
        if ((singleArt & (1u << l)) &&
            !readModeArticulation(r, set->singleArticulation[static_cast<std::size_t>(l)], scratch))
            return false;
    if (set->extension != 0)
        set->tail = r.rest();
    else if (r.remaining() >= 16)
        return failChunk(scratch, 4, "MSTK: trailing bytes after the records");
    set->present = 1;
    // As with the strips, a failure at any earlier point leaves the model's previous stacks
    // untouched.
    model.modeStacks = std::move(*set);
    return true;
}

// ---------------------------------------------------------------- CZEM, HZEM

bool writeClassSlotChunk(const PluginStateModel& model, Bytes& block, int type)
{
    const int rows = type == 1 ? 4 : 3;
    Bytes payload;
    std::size_t count = 0;
    putU16le(payload, 1);
    putU16le(payload, 0);
    putU16le(payload, 0);  // patched below
    // Kind records which stack an entry came from: 0 for a lane stack, 1 for a kit mode stack, 2
    // for the single mode stack. applyClassSlots uses the same numbering to find the stack again.
    // The count limit holds across all calls because count is shared.
    auto collect = [&](std::uint8_t kind, std::uint8_t lane, const LaneStackState& stack) {
        for (int s = 0; s < kStackSlots && count < 65535; ++s) {
            const StackSlot& e = stack[static_cast<std::size_t>(s)];
            if (e.used == 0 || e.slotType != type)
                continue;
            // The row is the lowest class bit, so a slot with several bits set is stored under one
            // row. A slot with none gives 255 and is skipped by the row test.
            const int row = lowestBit(e.classBits);
            // The reader voids the whole chunk on such an entry; leave it out.
            if (row >= rows || e.articulation > 16 || e.path.empty())
                continue;
            putU8(payload, kind);
            putU8(payload, lane);
            putU8(payload, static_cast<std::uint8_t>(s));
            putU8(payload, static_cast<std::uint8_t>(row));
            putU8(payload, e.articulation);
            putString16(payload, e.path);
            putU64le(payload, e.stamp);
            ++count;
        }
    };
    for (int l = 0; l < kLanes; ++l)
        collect(0, static_cast<std::uint8_t>(l), model.stacks.stackLanes[static_cast<std::size_t>(l)]);
    for (int l = 0; l < kLanes; ++l)
        if (model.modeStacks.kitStacks[static_cast<std::size_t>(l)].present == 1)
            collect(1, static_cast<std::uint8_t>(l), model.modeStacks.kitStacks[static_cast<std::size_t>(l)].entries);
    if (model.modeStacks.singleStack.present == 1)
        collect(2, 0, model.modeStacks.singleStack.entries);
    if (count == 0)
        return false;
    // Fills in the count placeholder, low byte first, now that the total is known. A count of 258
    // is stored as 2, 1.
    payload[4] = static_cast<std::uint8_t>(count);
    payload[5] = static_cast<std::uint8_t>(count >> 8);
    Bytes chunk;
    writeChunk(chunk, type == 1 ? "CZEM" : "HZEM", payload);
    putBytes(block, chunk);
    return true;
}

// Returns false only for an unknown version or a non-zero extension. Other defects still return
// true: a payload shorter than its header leaves the list alone, while a bad entry or a large
// leftover empties it, including entries that were there before.
bool readClassSlotChunk(const std::uint8_t* p, std::size_t L, std::vector<ClassSlotRef>& list, int type)
{
    const unsigned rowLimit = type == 1 ? 4 : 3;
    if (L < 4)
        return true;
    if (loadU16(p) != 1 || loadU16(p + 2) != 0)
        return false;
    if (L < 6)
        return true;
    const std::uint16_t n = loadU16(p + 4);
    ChunkReader r(p, L);
    r.pos = 6;
    // Entries collect here first, so the list never receives part of a damaged chunk.
    std::vector<ClassSlotRef> read;
    for (unsigned i = 0; i < n; ++i) {
        ClassSlotRef e;
        e.kind = r.readU8();
        e.lane = r.readU8();
        e.slot = r.readU8();
        e.row = r.readU8();
        e.articulation = r.readU8();
        r.readString16(e.path);
        e.stamp = r.readU64();
        // Reader state is tested together with the ranges, so a truncated entry is dropped before
        // its fields are used. One bad entry voids the whole list.
        if (!r.ok || e.kind > 2 || e.lane > 5 || e.slot > 63 || e.row >= rowLimit || e.articulation > 16 || e.path.empty()) {
            list.clear();
            return true;
        }
        read.push_back(std::move(e));
    }
    if (r.remaining() >= 16) {
        list.clear();
        return true;
    }
    for (auto& e : read)
        list.push_back(std::move(e));
    return true;
}

// Puts listed references back into stacks that have no slot for that type and row. It looks at
// present flags and used slots, so the stacks must be loaded first. Entries whose stack is absent
// are skipped.
void applyClassSlots(PluginStateModel& model, const std::vector<ClassSlotRef>& list, int type)
{
    // Fallback slots count down from here by row: type 1 uses 63 to 60 and other types 59 to 57,
    // so the two ranges do not collide.
    const int top = type == 1 ? 63 : 59;
    for (const auto& e : list) {
        LaneStackState* stack = nullptr;
        if (e.kind == 0 && e.lane < kLanes)
            stack = &model.stacks.stackLanes[e.lane];
        else if (e.kind == 1 && e.lane < kLanes && model.modeStacks.kitStacks[e.lane].present == 1)
            stack = &model.modeStacks.kitStacks[e.lane].entries;
        else if (e.kind == 2 && model.modeStacks.singleStack.present == 1)
            stack = &model.modeStacks.singleStack.entries;
        if (stack == nullptr)
            continue;
        // A slot already in the stack wins over the reference. This also drops a second entry for
        // the same type and row, since the first has been placed by then.
        bool held = false;
        for (const auto& s : *stack)
            if (s.used != 0 && s.slotType == type && lowestBit(s.classBits) == e.row)
                held = true;
        if (held)
            continue;
        // The stored slot is tried first, then the fallback for the row, then the highest free
        // slot. For example, type 1 row 2 with slot 10 taken tries 61. Slots 0 and 1 are never
        // filled, and an entry with no free place is dropped.
        int target = e.slot;
        if (target < 2 || target > 63 || (*stack)[static_cast<std::size_t>(target)].used != 0)
            target = top - e.row;
        if ((*stack)[static_cast<std::size_t>(target)].used != 0) {
            target = -1;
            for (int s = 63; s >= 2; --s)
                if ((*stack)[static_cast<std::size_t>(s)].used == 0) {
                    target = s;
                    break;
                }
        }
        if (target < 0)
            continue;
        StackSlot slot;
        slot.block.roomMixMode = 0;
        slot.used = 1;
        slot.path = e.path;
        slot.stamp = e.stamp;
        // Only the row's own bit is set, so lowestBit finds the same row when the slot is written
        // again.
        slot.classBits = static_cast<std::uint8_t>(1u << e.row);
        slot.slotType = static_cast<std::uint8_t>(type);
        slot.articulation = e.articulation > 16 ? 0 : e.articulation;
        (*stack)[static_cast<std::size_t>(target)] = std::move(slot);
    }
}

// ---------------------------------------------------------------- KPIT

void writeKitPitchPayload(Bytes& out, const KitPitch& k)
{
    putU16le(out, 1);
    putU16le(out, k.extension);
    putF32le(out, k.pitchHz);
    if (k.extension != 0)
        putBytes(out, k.tail);
}

// An unknown version returns false and keeps the current pitch. A short, out-of-range or overlong
// payload resets it to the default and returns true.
bool readKitPitch(const std::uint8_t* p, std::size_t L, PluginStateModel& model)
{
    if (L < 4) {
        model.kitPitch = KitPitch{};
        return true;
    }
    if (loadU16(p) != 1)
        return false;
    const std::uint16_t ext = loadU16(p + 2);
    const float hz = L >= 8 ? std::bit_cast<float>(loadU32(p + 4)) : 0.0f;
    // The length test must come first because L - 8 is unsigned and would wrap for short payloads.
    // Both 68 and 320 Hz are accepted, and without an extension a payload of 23 bytes passes while
    // 24 does not.
    if (L < 8 || !std::isfinite(hz) || hz < 68.0f || hz > 320.0f || (ext == 0 && L - 8 >= 16)) {
        model.kitPitch = KitPitch{};
        return true;
    }
    KitPitch k;
    k.present = 1;
    k.pitchHz = hz;
    k.extension = ext;
    if (ext != 0)
        k.tail.assign(p + 8, p + L);
    model.kitPitch = std::move(k);
    return true;
}

// ---------------------------------------------------------------- KSIM, DSIM

bool similarRefValid(const SimilarRef& e)
{
    if (e.lane > 5 || e.hitId < 0 || e.profileRate < 8000 || e.profileRate > 768000 || e.profileKind > 2)
        return false;
    if (e.profile.size() < 2304 || e.profile.size() > 12288)
        return false;
    // The finite test is needed separately because NaN would pass the comparison with zero.
    if (!std::isfinite(e.selectionLevel) || e.selectionLevel < 0.0f)
        return false;
    for (float v : e.profile)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Appends a complete chunk under the given tag, or returns false and appends nothing when no
// reference is valid. For each lane the first valid reference is written and later ones are left
// out.
bool writeSimilarRefs(Bytes& block, const char* tag, const SimilarRefSet& set)
{
    // Holds pointers into set.refs, which stays unchanged during the call. With one entry per lane
    // it has at most six, so the count fits in a byte.
    std::vector<const SimilarRef*> take;
    bool lanes[6] = {};
    for (const auto& e : set.refs) {
        if (!similarRefValid(e) || lanes[e.lane])
            continue;
        lanes[e.lane] = true;
        take.push_back(&e);
    }
    if (take.empty())
        return false;
    Bytes payload;
    putU16le(payload, 1);
    putU16le(payload, set.extension);
    putU8(payload, static_cast<std::uint8_t>(take.size()));
    for (const SimilarRef* e : take) {
        putU8(payload, e->lane);
        putU64le(payload, static_cast<std::uint64_t>(e->hitId));
        putU32le(payload, static_cast<std::uint32_t>(e->selectionValue));
        putF32le(payload, e->selectionLevel);
        putU32le(payload, static_cast<std::uint32_t>(e->profileRate));
        putU8(payload, e->profileKind);
        putU32le(payload, static_cast<std::uint32_t>(e->profile.size()));
        for (float v : e->profile)
            putF32le(payload, v);
    }
    if (set.extension != 0)
        putBytes(payload, set.tail);
    Bytes chunk;
    writeChunk(chunk, tag, payload);
    putBytes(block, chunk);
    return true;
}

// Stricter than the writer about duplicates: an invalid reference or a repeated lane discards all
// references. Only an unknown version returns false and leaves the set as it was.
bool readSimilarRefs(const std::uint8_t* p, std::size_t L, SimilarRefSet& set)
{
    if (L <= 3) {
        set.refs.clear();
        return true;
    }
    if (loadU16(p) != 1)
        return false;
    // The length test guards the count byte at offset 4, and more than six references could not
    // have distinct lanes.
    if (L == 4 || p[4] > 6) {
        set.refs.clear();
        return true;
    }
    const std::uint16_t ext = loadU16(p + 2);
    ChunkReader r(p, L);
    r.pos = 5;
    std::vector<SimilarRef> refs;
    bool lanes[6] = {};
    for (unsigned i = 0; i < p[4]; ++i) {
        SimilarRef e;
        e.lane = r.readU8();
        e.hitId = r.readI64();
        e.selectionValue = r.readI32();
        e.selectionLevel = r.readF32();
        e.profileRate = r.readI32();
        e.profileKind = r.readU8();
        const std::uint32_t m = r.readU32();
        // The size is checked against the limits and the bytes left before the profile is
        // allocated. The smallest profile, 2304 floats, needs 9216 bytes. Dividing the remainder
        // avoids multiplying an untested count.
        if (!r.ok || m < 2304 || m > 12288 || r.remaining() / 4 < m) {
            set.refs.clear();
            return true;
        }
        e.profile.resize(m);
        for (auto& v : e.profile)
            v = r.readF32();
        if (!similarRefValid(e) || lanes[e.lane]) {
            set.refs.clear();
            return true;
        }
        lanes[e.lane] = true;
        refs.push_back(std::move(e));
    }
    SimilarRefSet s;
    s.extension = ext;
    if (ext != 0) {
        s.tail = r.rest();
    } else if (r.remaining() >= 16) {
        set = SimilarRefSet{};
        return true;
    }
    s.refs = std::move(refs);
    set = std::move(s);
    return true;
}

// ---------------------------------------------------------------- TLCK

void writeThresholdLockPayload(Bytes& out, const ThresholdLock& lock)
{
    putU16le(out, 1);
    putU16le(out, lock.extension);
    putU8(out, lock.lockBits);
    if (lock.extension != 0)
        putBytes(out, lock.tail);
}

// Lock bits of 0 count as no lock, so such a payload gives the default object with its extension
// and tail dropped. An unknown version returns false and keeps the current lock.
bool readThresholdLock(const std::uint8_t* p, std::size_t L, PluginStateModel& model)
{
    if (L < 4) {
        model.lock = ThresholdLock{};
        return true;
    }
    if (loadU16(p) != 1)
        return false;
    const std::uint16_t ext = loadU16(p + 2);
    // The L == 4 test comes first: it protects both the unsigned L - 5 and the read of p[4].
    if (L == 4 || (ext == 0 && L - 5 >= 16) || p[4] == 0) {
        model.lock = ThresholdLock{};
        return true;
    }
    ThresholdLock t;
    t.present = 1;
    t.lockBits = p[4];
    t.extension = ext;
    if (ext != 0)
        t.tail.assign(p + 5, p + L);
    model.lock = std::move(t);
    return true;
}

// ---------------------------------------------------------------- UNSV

void writeUnsavedPayload(Bytes& out, const UnsavedEdit& u)
{
    putU16le(out, 1);
    putU16le(out, u.extension);
    putString16(out, u.instanceTag);
    putU8(out, u.editorLane);
    putU8(out, u.dirty);
    putU8(out, u.provenance);
    putU64le(out, u.stamp);
    putString16(out, u.editorSource);
    putString16(out, u.editorSnapshot);
    for (const auto& list : u.dropSources) {
        // Each list is cut to what its 16-bit count can express, keeping the first entries.
        const std::size_t n = std::min<std::size_t>(list.size(), 65535);
        putU16le(out, static_cast<std::uint16_t>(n));
        for (std::size_t i = 0; i < n; ++i)
            putString16(out, list[i]);
    }
    if (u.extension != 0)
        putBytes(out, u.tail);
}

// Parses into a local edit and moves it into the model at the end, so a failure keeps the previous
// one.
bool readUnsavedEdit(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "UNSV: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    UnsavedEdit u;
    u.extension = loadU16(p + 2);
    ChunkReader r(p, L);
    r.pos = 4;
    if (!r.readString16(u.instanceTag))
        return failChunk(scratch, 6, "UNSV: truncated tag");
    // An empty tag is allowed; otherwise it must be exactly 16 digits or lowercase letters a to f.
    // Uppercase is rejected.
    if (!u.instanceTag.empty()) {
        bool hex = u.instanceTag.size() == 16;
        for (char c : u.instanceTag)
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex)
            return failChunk(scratch, 4, "UNSV: tag is not a 16-hex instance id");
    }
    // Covers the fixed fields below, three single bytes and an eight-byte stamp, so they need no
    // check of their own.
    if (r.remaining() < 11)
        return failChunk(scratch, 6, "UNSV: truncated editor record");
    u.editorLane = r.readU8();
    u.dirty = r.readU8();
    u.provenance = r.readU8();
    u.stamp = r.readU64();
    if (u.editorLane >= 6)
        return failChunk(scratch, 4, "UNSV: editor lane out of range");
    if (u.dirty >= 2)
        return failChunk(scratch, 4, "UNSV: dirty flag out of range");
    if (u.provenance >= 5)
        return failChunk(scratch, 4, "UNSV: provenance ordinal out of range");
    if (!r.readString16(u.editorSource))
        return failChunk(scratch, 6, "UNSV: truncated editor source");
    if (!r.readString16(u.editorSnapshot))
        return failChunk(scratch, 6, "UNSV: truncated editor snapshot");
    // The number of lists is not stored; it comes from dropSources itself, so writer and reader
    // must agree on it.
    for (auto& list : u.dropSources) {
        const std::uint16_t n = r.readU16();
        if (!r.ok)
            return failChunk(scratch, 6, "UNSV: truncated drop-source count");
        for (unsigned i = 0; i < n; ++i) {
            std::string s;
            if (!r.readString16(s))
                return failChunk(scratch, 6, "UNSV: truncated drop source");
            list.push_back(std::move(s));
        }
    }
    if (u.extension != 0)
        u.tail = r.rest();
    else if (r.remaining() >= 16)
        return failChunk(scratch, 4, "UNSV: trailing bytes after the record");
    u.present = 1;
    model.unsaved = std::move(u);
    return true;
}

}  // namespace kv6::state
