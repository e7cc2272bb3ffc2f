// SYNP, the stack block with STAK, ILAN, APHS, APSR and MZEM payloads.
#include "state/StateChunks.h"

#include <algorithm>
#include <cmath>

namespace kv6::state {

namespace {

// Bank paths travel without control bytes and at most 4096 bytes long.
std::string cleanBankPath(const std::uint8_t* p, std::size_t n)
{
    // The cap counts the bytes that are kept, so 5000 input bytes with 1000 control bytes among
    // them give 4000. Bytes from 0x80 up pass, which lets UTF-8 paths through.
    std::string s;
    for (std::size_t i = 0; i < n && s.size() < 4096; ++i)
        if (p[i] >= 0x20 && p[i] != 0x7F)
            s.push_back(static_cast<char>(p[i]));
    return s;
}

}  // namespace

// ---------------------------------------------------------------- SYNP

void writeSynthPayload(Bytes& out, const SynthGroup& g)
{
    // Version 5 and later keep their number because their extraBytes travel with them; anything
    // lower is written as 4, the layout the loops below produce. So 0 becomes 4 and 7 stays 7.
    const std::uint16_t version = g.synthVersion >= 5 ? g.synthVersion : 4;
    // With six lanes the fixed part is 4 + 6 * (45 + 4 + 54 + 1 + 17) = 730 bytes: the version
    // words, then each lane's share of the five passes. Adding 4096 per path covers the longest
    // output.
    out.reserve(out.size() + 730 + 6 * 4096 + g.extraBytes.size() + 16);
    putU16le(out, 1);
    putU16le(out, version);
    // Each lane's fields are spread over several passes, so the order of these loops is part of
    // the format and has to match readSynthChunk step for step.
    for (const auto& s : g.synthLanes) {
        putU8(out, s.wave);
        for (float f : {s.freq, s.drop, s.decay, s.noise, s.noisef, s.cutoff, s.reso, s.drive, s.sweep})
            putF32le(out, f);
        putU8(out, s.vellevel > 0.0f ? 1 : 0);
        putU8(out, s.velcutoff > 0.0f ? 1 : 0);
        putU8(out, s.morphon);
        putF32le(out, s.morphhue);
        putU8(out, s.morphvariation);
    }
    for (const auto& path : g.bankPaths) {
        // The length has to be taken after cleaning, because it must match the bytes that follow
        // and stay within the 4096 that readSynthChunk accepts.
        const std::string clean = cleanBankPath(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
        putU32le(out, static_cast<std::uint32_t>(clean.size()));
        putBytes(out, clean.data(), clean.size());
    }
    for (const auto& s : g.synthLanes) {
        for (float f : {s.pitchenv, s.pitchtime, s.click, s.clicktone})
            putF32le(out, f);
        putU8(out, s.noisemode);
        for (float f : {s.noisedecay, s.attack, s.vellevel, s.velcutoff, s.velpitch, s.veldecay, s.humanize})
            putF32le(out, f);
        putU8(out, s.polarity);
        putF32le(out, s.offset);
        putF32le(out, s.duck);
    }
    for (const auto& s : g.synthLanes)
        putU8(out, s.fmode);
    for (const auto& s : g.synthLanes) {
        putF32le(out, s.osc2);
        putU8(out, s.osc2ratio);
        putF32le(out, s.velmin);
        putF32le(out, s.velmax);
        putF32le(out, s.noisewidth);
    }
    if (version >= 5)
        putBytes(out, g.extraBytes);
}

// Decodes into a local group and commits it at the end, so a chunk that fails halfway leaves
// model.synth as it was. A first word other than 1 returns false without a failChunk report; the
// other failures leave a message.
bool readSynthChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "SYNP: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    const std::uint16_t version = loadU16(p + 2);
    // A version below 4 counts as success but changes nothing in the model.
    if (version < 4)
        return true;
    SynthGroup g;
    ChunkReader r(p, L);
    r.pos = 4;
    for (int l = 0; l < kLanes; ++l) {
        LaneSynthState& s = g.synthLanes[static_cast<std::size_t>(l)];
        s.wave = r.readU8();
        for (float* f : {&s.freq, &s.drop, &s.decay, &s.noise, &s.noisef, &s.cutoff, &s.reso, &s.drive, &s.sweep})
            *f = r.readF32();
        s.velLevelOn = r.readU8();
        s.velCutoffOn = r.readU8();
        s.morphon = r.readU8();
        s.morphhue = r.readF32();
        s.morphvariation = r.readU8();
        if (!r.ok)
            return failChunk(scratch, 6, "SYNP: truncated in lane " + std::to_string(l));
    }
    for (int l = 0; l < kLanes; ++l) {
        const std::uint32_t n = r.readU32();
        // The length is held against the remaining bytes before take, so cleanBankPath gets a
        // pointer to n readable bytes. A length of 0 gives an empty path.
        if (!r.ok || n > 4096 || n > r.remaining())
            return failChunk(scratch, 6, "SYNP: bad bank path in lane " + std::to_string(l));
        g.bankPaths[static_cast<std::size_t>(l)] = cleanBankPath(r.take(n), n);
    }
    for (int l = 0; l < kLanes; ++l) {
        LaneSynthState& s = g.synthLanes[static_cast<std::size_t>(l)];
        for (float* f : {&s.pitchenv, &s.pitchtime, &s.click, &s.clicktone})
            *f = r.readF32();
        s.noisemode = r.readU8();
        for (float* f : {&s.noisedecay, &s.attack, &s.vellevel, &s.velcutoff, &s.velpitch, &s.veldecay, &s.humanize})
            *f = r.readF32();
        s.polarity = r.readU8();
        s.offset = r.readF32();
        s.duck = r.readF32();
        if (!r.ok)
            return failChunk(scratch, 6, "SYNP: truncated overhaul tail in lane " + std::to_string(l));
    }
    for (int l = 0; l < kLanes; ++l) {
        const std::uint8_t f = r.readU8();
        if (!r.ok)
            return failChunk(scratch, 6, "SYNP: truncated filter-mode tail in lane " + std::to_string(l));
        // An unknown mode is pulled down to the highest accepted one, so 7 becomes 2 and the chunk
        // still loads. osc2ratio below is limited the same way, to 4.
        g.synthLanes[static_cast<std::size_t>(l)].fmode = std::min<std::uint8_t>(f, 2);
    }
    for (int l = 0; l < kLanes; ++l) {
        LaneSynthState& s = g.synthLanes[static_cast<std::size_t>(l)];
        s.osc2 = r.readF32();
        s.osc2ratio = std::min<std::uint8_t>(r.readU8(), 4);
        s.velmin = r.readF32();
        s.velmax = r.readF32();
        s.noisewidth = r.readF32();
        if (!r.ok)
            return failChunk(scratch, 6, "SYNP: truncated item-242 tail in lane " + std::to_string(l));
    }
    if (version == 4) {
        // Version 4 ends here, yet up to 15 leftover bytes are tolerated; 16 or more fail the
        // chunk. From version 5 on everything left is kept in extraBytes, so that
        // writeSynthPayload can send it back.
        if (r.remaining() >= 16)
            return failChunk(scratch, 4, "SYNP: trailing bytes after the lanes");
    } else {
        g.extraBytes = r.rest();
    }
    g.synthVersion = version;
    model.synth = std::move(g);
    return true;
}

// ---------------------------------------------------------------- stack block

namespace {

// Decides which slots are stored. writeStackBlock asks it both when counting and when writing, and
// the two answers must agree or the reader would take the wrong number of entries.
bool savedEntry(const StackSlot& s) { return s.used != 0 && s.slotType != 1 && s.slotType != 2; }

}  // namespace

// Writes each lane's count and entries first, then one tail after another for the saved slots. All
// tails up to version 6 are written, so the caller must not put a lower version in front of them.
void writeStackBlock(Bytes& out, const LaneStackState* stacks, int laneCount)
{
    // Collects the slots in lane and slot order. The tails carry no counts of their own and line
    // up with the entries only because each of them walks this list in the same order.
    std::vector<const StackSlot*> saved;
    for (int l = 0; l < laneCount; ++l) {
        std::uint8_t count = 0;
        for (const auto& s : stacks[l])
            count = static_cast<std::uint8_t>(count + (savedEntry(s) ? 1 : 0));
        putU8(out, count);
        for (const auto& s : stacks[l]) {
            if (!savedEntry(s))
                continue;
            putString16(out, s.path);
            putU64le(out, s.stamp);
            putU8(out, s.level);
            saved.push_back(&s);
        }
    }
    for (const StackSlot* s : saved) {
        putU8(out, s->rangeLo);
        putU8(out, s->rangeHi);
    }
    for (const StackSlot* s : saved) {
        putU8(out, s->block.layerOption);
        for (const auto& layer : s->block.layers) {
            putF32le(out, layer.trimDb);
            putU8(out, 0);
            putU8(out, 100);
            putU8(out, layer.solo);
            putU8(out, layer.mute);
            // The level goes out twice: as a byte here, which is what a version 3 or 4 reading
            // uses, and as a float in the room-mix tail, which replaces the byte from version 5
            // on.
            putU8(out, levelByte(layer.levelPercent));
            putF32le(out, layer.velocityCurve);
            putF32le(out, layer.curveA);
            putF32le(out, layer.curveB);
            putF32le(out, layer.curveC);
        }
    }
    for (const StackSlot* s : saved)
        putU8(out, s->classBits);
    for (const StackSlot* s : saved) {
        putU8(out, s->block.dynLo);
        putU8(out, s->block.dynHi);
        putU8(out, s->block.dynInputLo);
        putU8(out, s->block.dynInputHi);
    }
    for (const StackSlot* s : saved) {
        putU8(out, s->block.roomMixMode);
        for (const auto& layer : s->block.layers)
            putF32le(out, layer.levelPercent);
    }
    for (const StackSlot* s : saved) {
        putU8(out, s->pitchOn != 0 ? 1 : 0);
        putF32le(out, s->pitch);
        putF32le(out, s->speed);
        putU8(out, s->pitchLock != 0 ? 1 : 0);
    }
}

// Fills stacks in place, so after a failure they may be half filled; a caller should pass a
// temporary, as readStackChunk does. The version decides which tails are expected: 3 ends with the
// class masks, 4 adds the selection ranges, 5 the room mix, 6 and later the pitch fields.
bool readStackBlock(ChunkReader& r, int version, LaneStackState* stacks, int laneCount, StateReadResult& scratch,
                    const char* tag)
{
    std::vector<int> counts(static_cast<std::size_t>(laneCount), 0);
    StackSlot spill;  // entries past the 64th are read into it and dropped
    // The surplus entries still have to be consumed, because the tails hold data for them too.
    // With a count of 70, six entries per tail go to spill and the next lane starts at the right
    // byte.
    auto slotOf = [&](int lane, int i) -> StackSlot& { return i < kStackSlots ? stacks[lane][static_cast<std::size_t>(i)] : spill; };
    auto shortfall = [&](const char* what, int lane) {
        std::string text = std::string(tag) + what;
        if (lane >= 0)
            text += std::to_string(lane);
        return failChunk(scratch, 6, std::move(text));
    };
    for (int l = 0; l < laneCount; ++l) {
        const int c = r.readU8();
        if (!r.ok)
            return shortfall(": truncated in lane ", l);
        counts[static_cast<std::size_t>(l)] = c;
        for (int i = 0; i < c; ++i) {
            StackSlot e;
            r.readString16(e.path);
            e.stamp = r.readU64();
            e.level = std::min<std::uint8_t>(r.readU8(), 100);
            if (!r.ok)
                return shortfall(": truncated in lane ", l);
            e.used = 1;
            // The slot is replaced as a whole, so fields that an older version does not carry hold
            // StackSlot's defaults rather than what was there before.
            slotOf(l, i) = std::move(e);
        }
    }
    auto section = [&](auto&& readOne, const char* what, bool withLane) {
        for (int l = 0; l < laneCount; ++l)
            for (int i = 0; i < counts[static_cast<std::size_t>(l)]; ++i) {
                readOne(slotOf(l, i));
                if (!r.ok)
                    return shortfall(what, withLane ? l : -1);
            }
        return true;
    };
    if (!section([&](StackSlot& s) {
            const std::uint8_t a = r.readU8(), b = r.readU8();
            // The upper end is limited first, since the lower end is then held to it: 90 and 60
            // give 60 to 60, and 10 and 200 give 10 to 127.
            s.rangeHi = std::min<std::uint8_t>(b, 127);
            s.rangeLo = std::min(a, s.rangeHi);
        }, ": truncated range tail in lane ", true))
        return false;
    if (!section([&](StackSlot& s) {
            // The block is built fresh and assigned whole, so this section must run before the
            // selection-range and room-mix sections, which write into the same s.block.
            LayerBlock b;
            b.layerOption = r.readU8() != 0 ? 1 : 0;
            for (auto& layer : b.layers) {
                const float trim = r.readF32();
                layer.trimDb = std::isfinite(trim) ? trim : 0.0f;
                // Skips the two fixed bytes, 0 and 100, that writeStackBlock puts here.
                r.take(2);
                layer.solo = r.readU8() != 0 ? 1 : 0;
                layer.mute = r.readU8() != 0 ? 1 : 0;
                layer.levelPercent = static_cast<float>(std::min<std::uint8_t>(r.readU8(), 100));
                const float vc = r.readF32();
                layer.velocityCurve = std::isfinite(vc) ? std::clamp(vc, 0.25f, 4.0f) : 1.0f;
                float a = r.readF32(), bb = r.readF32(), c = r.readF32();
                // The three curve values stand or fall together: one negative or non-finite value
                // sets all of them to -1, and that mark survives being written and read again.
                // Otherwise each is limited on its own, so 2000, 5 and 0.5 become 1000, 5 and 1.
                if (!std::isfinite(a) || !std::isfinite(bb) || !std::isfinite(c) || a < 0 || bb < 0 || c < 0) {
                    a = bb = c = -1.0f;
                } else {
                    a = std::min(a, 1000.0f);
                    bb = std::min(bb, 10000.0f);
                    c = std::clamp(c, 1.0f, 10000.0f);
                }
                layer.curveA = a;
                layer.curveB = bb;
                layer.curveC = c;
            }
            b.roomMixMode = 0;
            s.block = b;
        }, ": truncated layer-block tail in lane ", true))
        return false;
    if (!section([&](StackSlot& s) { s.classBits = r.readU8() & 0x0F; }, ": truncated class-mask tail in lane ", true))
        return false;
    if (version <= 3)
        return true;
    auto window = [](std::uint8_t lo, std::uint8_t hi, std::uint8_t& outLo, std::uint8_t& outHi) {
        // Keeps the window at least 4 wide and within 0 to 127. The upper end is settled first,
        // then the lower is pushed down: 50 and 52 become 48 and 52, and 0 and 0 become 0 and 4.
        outHi = static_cast<std::uint8_t>(std::clamp<int>(hi, 4, 127));
        outLo = static_cast<std::uint8_t>(std::min<int>(lo, outHi - 4));
    };
    if (!section([&](StackSlot& s) {
            const std::uint8_t lo = r.readU8(), hi = r.readU8(), inLo = r.readU8(), inHi = r.readU8();
            window(lo, hi, s.block.dynLo, s.block.dynHi);
            window(inLo, inHi, s.block.dynInputLo, s.block.dynInputHi);
        }, ": truncated selection-range tail in lane ", true))
        return false;
    if (version == 4)
        return true;
    if (!section([&](StackSlot& s) {
            const std::uint8_t mode = r.readU8();
            s.block.roomMixMode = mode > 2 ? 0 : mode;
            for (auto& layer : s.block.layers) {
                const float v = r.readF32();
                // Replaces the level read as a byte from the layer block, so a fraction such as
                // 62.5 comes back. NaN and infinity become 100 rather than being limited.
                layer.levelPercent = !std::isfinite(v) ? 100.0f : (v < 0 ? 0.0f : (v > 100 ? 100.0f : v));
            }
        }, ": truncated room-mix tail", false))
        return false;
    if (version == 5)
        return true;
    return section([&](StackSlot& s) {
        s.pitchOn = r.readU8() != 0 ? 1 : 0;
        const float pitch = r.readF32(), speed = r.readF32();
        // std::clamp hands a NaN back unchanged, so the finite test has to come first.
        s.pitch = std::isfinite(pitch) ? std::clamp(pitch, -12.0f, 12.0f) : 0.0f;
        s.speed = std::isfinite(speed) ? std::clamp(speed, -12.0f, 12.0f) : 0.0f;
        s.pitchLock = r.readU8() != 0 ? 1 : 0;
    }, ": truncated pitch tail in lane ", true);
}

void writeStackPayload(Bytes& out, const StackGroup& g)
{
    // A state read as version 3 is written as 6, because writeStackBlock puts out every tail up to
    // that version. Above 6 the number and extraBytes are both kept.
    const std::uint16_t version = g.stackVersion >= 7 ? g.stackVersion : 6;
    putU16le(out, 1);
    putU16le(out, version);
    writeStackBlock(out, g.stackLanes.data(), kLanes);
    if (version >= 7)
        putBytes(out, g.extraBytes);
}

bool readStackChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "STAK: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    const std::uint16_t version = loadU16(p + 2);
    if (version < 3)
        return true;
    // readStackBlock writes in place, so it gets a separate array; lanes, version and extraBytes
    // reach the model together after the last check.
    auto lanes = std::make_unique<std::array<LaneStackState, kLanes>>();
    ChunkReader r(p, L);
    r.pos = 4;
    if (!readStackBlock(r, version, lanes->data(), kLanes, scratch, "STAK"))
        return false;
    Bytes extra;
    if (version > 6)
        extra = r.rest();
    else if (r.remaining() >= 16)
        return failChunk(scratch, 4, "STAK: trailing bytes after the lanes");
    model.stacks.stackLanes = std::move(*lanes);
    model.stacks.stackVersion = version;
    model.stacks.extraBytes = std::move(extra);
    return true;
}

// ---------------------------------------------------------------- ILAN, APHS, APSR, MZEM

void writeInputLanePayload(Bytes& out, const InputLaneState& s)
{
    putU16le(out, 1);
    putU16le(out, s.revision);
    putU8(out, s.bound);
    putU8(out, s.lane);
    // Revision 0 is a fixed record of 6 bytes, so extraBytes is left out even if it holds
    // something.
    if (s.revision != 0)
        putBytes(out, s.extraBytes);
}

bool readInputLaneChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "ILAN: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    if (L < 6)
        return failChunk(scratch, 6, "ILAN: truncated body");
    if (p[4] >= 2)
        return failChunk(scratch, 4, "ILAN: bound flag out of range");
    if (p[5] >= 6)
        return failChunk(scratch, 4, "ILAN: lane out of range");
    InputLaneState s;
    s.revision = loadU16(p + 2);
    if (s.revision == 0) {
        // 21 is the 6-byte record plus 15 tolerated bytes. A nonzero revision instead keeps
        // whatever follows the record.
        if (L > 21)
            return failChunk(scratch, 4, "ILAN: trailing bytes after the record");
    } else {
        s.extraBytes.assign(p + 6, p + L);
    }
    s.present = 1;
    s.bound = p[4];
    s.lane = p[5];
    model.ilan = std::move(s);
    return true;
}

void writePolarityPayload(Bytes& out, const PhaseDecisionSet& s)
{
    putU16le(out, 1);
    putU16le(out, s.revision);
    for (const auto& d : s.decisions) {
        putU32le(out, d.fingerprint);
        putU8(out, d.known);
        putU8(out, d.flag);
    }
    if (s.revision != 0)
        putBytes(out, s.extraBytes);
}

bool readPolarityChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "APHS: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    // 40 is 4 bytes of version words plus six lanes of 6 bytes: fingerprint at 0, known at 4, flag
    // at 5. This test covers the reads through b below and keeps L - 40 from wrapping.
    if (L < 40)
        return failChunk(scratch, 6, "APHS: truncated body");
    PhaseDecisionSet s;
    for (int l = 0; l < kLanes; ++l) {
        const std::uint8_t* b = p + 4 + 6 * l;
        if (b[4] >= 2 || b[5] >= 2)
            return failChunk(scratch, 4, "APHS: flag out of range");
        s.decisions[static_cast<std::size_t>(l)] = PhaseDecision{loadU32(b), b[4], b[5]};
    }
    s.revision = loadU16(p + 2);
    if (s.revision == 0) {
        if (L - 40 > 15)
            return failChunk(scratch, 4, "APHS: trailing bytes after the record");
    } else {
        s.extraBytes.assign(p + 40, p + L);
    }
    s.present = 1;
    model.aphs = std::move(s);
    return true;
}

void writeStackPolarityPayload(Bytes& out, const StackPhaseRows& s)
{
    // Six lanes of 64 slots give 384 rows, the limit the reader enforces; rows past it are not
    // written.
    const std::size_t R = std::min<std::size_t>(s.rows.size(), 384);
    putU16le(out, 1);
    putU16le(out, s.revision);
    putU16le(out, static_cast<std::uint16_t>(R));
    for (std::size_t i = 0; i < R; ++i) {
        putU8(out, s.rows[i].lane);
        putU8(out, s.rows[i].slot);
        putU32le(out, s.rows[i].fingerprint);
        putU8(out, s.rows[i].flag);
    }
    if (s.revision != 0)
        putBytes(out, s.extraBytes);
}

bool readStackPolarityChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 6)
        return failChunk(scratch, 6, "APSR: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    const std::size_t R = loadU16(p + 4);
    if (R > 384)
        return failChunk(scratch, 4, "APSR: too many rows");
    // Proves that each 7-byte row lies inside the chunk: with L = 27 there is room for three. It
    // also keeps end at or below L, so L - end cannot wrap.
    if (R > (L - 6) / 7)
        return failChunk(scratch, 6, "APSR: truncated body");
    StackPhaseRows s;
    s.rows.reserve(R);
    for (std::size_t i = 0; i < R; ++i) {
        const std::uint8_t* b = p + 6 + 7 * i;
        if (b[0] > 5 || b[1] >= 64 || b[6] >= 2)
            return failChunk(scratch, 4, "APSR: field out of range");
        s.rows.push_back(LanePhaseRow{b[0], b[1], loadU32(b + 2), b[6]});
    }
    const std::size_t end = 6 + 7 * R;
    s.revision = loadU16(p + 2);
    if (s.revision == 0) {
        if (L - end > 15)
            return failChunk(scratch, 4, "APSR: trailing bytes after the record");
    } else {
        s.extraBytes.assign(p + end, p + L);
    }
    s.present = 1;
    model.apsr = std::move(s);
    return true;
}

void writeModeZemsPayload(Bytes& out, const ModeZems& z)
{
    putU16le(out, 1);
    putU16le(out, 0);
    // The number of kit paths is not stored; it follows from the size of kitPaths, so changing
    // that array changes the format.
    for (const auto& path : z.kitPaths)
        putString16(out, path);
    putU8(out, z.singleLane);
    putString16(out, z.singlePath);
}

bool readModeZemsChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch)
{
    if (L < 4)
        return failChunk(scratch, 6, "MZEM: truncated version fields");
    if (loadU16(p) != 1)
        return false;
    ModeZems z;
    ChunkReader r(p, L);
    r.pos = 4;
    for (auto& path : z.kitPaths)
        if (!r.readString16(path))
            return failChunk(scratch, 6, "MZEM: truncated kit path");
    z.singleLane = r.readU8();
    if (!r.ok)
        return failChunk(scratch, 6, "MZEM: truncated single lane");
    if (z.singleLane >= 6)
        return failChunk(scratch, 4, "MZEM: single lane out of range");
    if (!r.readString16(z.singlePath))
        return failChunk(scratch, 6, "MZEM: truncated single path");
    z.present = 1;
    model.modeZems = std::move(z);
    return true;
}

}  // namespace kv6::state
