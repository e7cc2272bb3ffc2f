/*
 * Converts a PluginStateModel to a KV6S byte block and back. Writing frames the groups one after
 * another behind 16 reserved bytes, appends the kept chunks and fills in the header last, once the
 * payload length is known. Reading checks the header, walks the chunks and hands payloads to the
 * parsers, whose answer decides whether a chunk is taken, kept byte for byte for the next write,
 * dropped, or ends the read. Work that depends on several chunks waits until the walk is done, and
 * only then is the finished model moved into the target.
 */
#include "state/StateBlock.h"

#include "runtime/Checksums.h"
#include "state/StateChunks.h"

#include <algorithm>

namespace kv6::state {

namespace {

// The reader compares these with the first four bytes of a chunk, while the writer passes the same
// four characters to emit as text. Both spellings of a tag must agree, or a written chunk comes
// back as an unknown one.
constexpr std::uint32_t kPRM6 = tagOf("PRM6"), kHMAP = tagOf("HMAP"), kHIDN = tagOf("HIDN"), kCURV = tagOf("CURV");
constexpr std::uint32_t kSTPT = tagOf("STPT"), kZEML = tagOf("ZEML"), kIRSL = tagOf("IRSL"), kEDTP = tagOf("EDTP");
constexpr std::uint32_t kNMAP = tagOf("NMAP"), kSTMP = tagOf("STMP"), kHOST = tagOf("HOST"), kSYNP = tagOf("SYNP");
constexpr std::uint32_t kSTAK = tagOf("STAK"), kILAN = tagOf("ILAN"), kAPHS = tagOf("APHS"), kAPSR = tagOf("APSR");
constexpr std::uint32_t kMZEM = tagOf("MZEM"), kMSTP = tagOf("MSTP"), kMSTK = tagOf("MSTK"), kCZEM = tagOf("CZEM");
constexpr std::uint32_t kHZEM = tagOf("HZEM"), kKPIT = tagOf("KPIT"), kKSIM = tagOf("KSIM"), kDSIM = tagOf("DSIM");
constexpr std::uint32_t kTLCK = tagOf("TLCK"), kUNSV = tagOf("UNSV"), kTAKE = tagOf("TAKE");

// Frames a payload at the end of block, padding it first.
void appendChunk(Bytes& block, const char* tag, Bytes& payload)
{
    // The length field counts the padding: 20 payload bytes become 32, and the chunk takes 24 + 32
    // + 4 = 60 bytes.
    while (payload.size() % 16 != 0)
        payload.push_back(0);
    const std::size_t start = block.size();
    block.reserve(start + 28 + payload.size());
    putBytes(block, tag, 4);
    putU32le(block, 1);
    putU64le(block, payload.size());
    putU64le(block, 0);
    putBytes(block, payload);
    // The checksum covers the 24 header bytes too, so a damaged tag or length is caught as well as
    // a damaged payload.
    putU32le(block, fmt::crc32c(block.data() + start, 24 + payload.size()));
}

// Frames a payload that write() appends straight into the block, so large
// payloads are never copied.
template <typename Writer>
void emit(Bytes& block, const char* tag, Writer&& write)
{
    // The start is held as an offset because write may grow the block and move its storage, which
    // would invalidate a pointer or iterator. The 24 zero bytes hold the header's place until the
    // length is known.
    const std::size_t start = block.size();
    block.resize(start + 24, 0);
    write(block);
    while ((block.size() - start - 24) % 16 != 0)
        block.push_back(0);
    const std::uint64_t L = block.size() - start - 24;
    std::copy(tag, tag + 4, block.begin() + static_cast<std::ptrdiff_t>(start));
    // Sets the low byte of the little-endian u32 1; its other three bytes and the eight at offset
    // 16 keep their zeros from the resize.
    block[start + 4] = 1;
    for (int i = 0; i < 8; ++i)
        block[start + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(L >> (8 * i));
    putU32le(block, fmt::crc32c(block.data() + start, 24 + static_cast<std::size_t>(L)));
}

// A generous guess of the block size, so the block grows without copies.
std::size_t sizeHint(const PluginStateModel& m)
{
    // Only feeds reserve, so a low guess costs a reallocation and never changes the output.
    std::size_t n = 64 * 1024 + m.mapChunk.size() + m.hidnBytes.size() + m.stptBytes.size() + m.curves.tail.size() +
                    m.hostedPlugin.stateBlob.size() + m.hostedPlugin.tailBytes.size();
    for (const auto& e : m.curves.entries)
        n += 32 + e.data.size();
    for (const auto& p : m.params)
        n += 8 + p.id.size();
    for (const auto& k : m.unknownChunks)
        n += k.bytes.size();
    for (const auto& lane : m.stacks.stackLanes)
        for (const auto& slot : lane)
            n += slot.used != 0 ? 256 + slot.path.size() : 0;
    return n;
}

}  // namespace

void writeChunk(Bytes& out, const char* tag, Bytes& payload)
{
    // Clearing comes first, so payload must not be the same buffer as out.
    out.clear();
    appendChunk(out, tag, payload);
}

void keepUnknownChunk(PluginStateModel& model, std::uint32_t tag, const std::uint8_t* chunk, std::size_t length)
{
    // The length must span header, payload and CRC, since writeStateBlock puts these bytes back
    // without framing them again.
    model.unknownChunks.push_back(UnknownChunk{tag, Bytes(chunk, chunk + length)});
}

void setReadError(StateReadResult& result, StateReadResult& scratch, std::uint8_t code, std::string text)
{
    scratch.ok = 0;
    scratch.code = code;
    scratch.text = std::move(text);
    result = scratch;
}

void writeStateBlock(Bytes& out, const PluginStateModel& m)
{
    Bytes block;
    block.reserve(sizeHint(m));
    // Room for the block header, filled in at the end.
    block.resize(16);
    emit(block, "PRM6", [&](Bytes& p) { writeParamPayload(p, m.params); });
    // The map chunk already carries its own header and CRC from the read, so passing it through
    // emit would frame it twice.
    if (!m.mapChunk.empty())
        putBytes(block, m.mapChunk);
    if (!m.hidnBytes.empty())
        emit(block, "HIDN", [&](Bytes& p) { writeBlobPayload(p, m.hidnBytes); });
    {
        // CURV goes out only when some entry travels; the writer decides.
        const std::size_t before = block.size();
        emit(block, "CURV", [&](Bytes& p) { writeCurvePayload(p, m.curves); });
        // 28 bytes is a bare frame, 24 of header and 4 of CRC, around an empty payload; cutting
        // back to the old size removes it.
        if (block.size() == before + 28)
            block.resize(before);
    }
    if (!m.stptBytes.empty())
        emit(block, "STPT", [&](Bytes& p) { writeBlobPayload(p, m.stptBytes); });
    emit(block, "ZEML", [&](Bytes& p) { writeZemLanesPayload(p, m.zemLanes); });
    emit(block, "IRSL", [&](Bytes& p) { writeIrSlotsPayload(p, m.irSlots); });
    emit(block, "EDTP", [&](Bytes& p) { writeEditPanelPayload(p, m.editPanel); });
    emit(block, "NMAP", [&](Bytes& p) { putBytes(p, writeNoteMap(m.noteMap)); });
    if (m.hasTempo == 1)
        emit(block, "STMP", [&](Bytes& p) { writeTempoPayload(p, m.tempoBpm); });
    emit(block, "HOST", [&](Bytes& p) { writeHostedPluginPayload(p, m.hostedPlugin); });
    emit(block, "SYNP", [&](Bytes& p) { writeSynthPayload(p, m.synth); });
    emit(block, "STAK", [&](Bytes& p) { writeStackPayload(p, m.stacks); });
    if (m.ilan.present == 1)
        emit(block, "ILAN", [&](Bytes& p) { writeInputLanePayload(p, m.ilan); });
    if (m.aphs.present == 1)
        emit(block, "APHS", [&](Bytes& p) { writePolarityPayload(p, m.aphs); });
    if (m.apsr.present == 1)
        emit(block, "APSR", [&](Bytes& p) { writeStackPolarityPayload(p, m.apsr); });
    if (m.modeZems.present == 1)
        emit(block, "MZEM", [&](Bytes& p) { writeModeZemsPayload(p, m.modeZems); });
    if (m.modeStrips.present == 1)
        emit(block, "MSTP", [&](Bytes& p) { writeModeStripsPayload(p, m.modeStrips); });
    if (m.modeStacks.present == 1)
        emit(block, "MSTK", [&](Bytes& p) { writeModeStacksPayload(p, m.modeStacks); });
    // These results record which groups wrote a fresh chunk, so that a kept chunk with the same
    // tag can be left out below.
    const bool wroteCzem = writeClassSlotChunk(m, block, 1);
    const bool wroteHzem = writeClassSlotChunk(m, block, 2);
    const bool wroteKpit = m.kitPitch.present == 1;
    if (wroteKpit)
        emit(block, "KPIT", [&](Bytes& p) { writeKitPitchPayload(p, m.kitPitch); });
    const bool wroteKsim = writeSimilarRefs(block, "KSIM", m.ksim);
    const bool wroteDsim = writeSimilarRefs(block, "DSIM", m.dsim);
    // A lock that is present but has no bits set writes nothing, so a kept TLCK chunk still goes
    // out in that case.
    const bool wroteTlck = m.lock.present == 1 && m.lock.lockBits != 0;
    if (wroteTlck)
        emit(block, "TLCK", [&](Bytes& p) { writeThresholdLockPayload(p, m.lock); });
    if (m.unsaved.present == 1)
        emit(block, "UNSV", [&](Bytes& p) { writeUnsavedPayload(p, m.unsaved); });
    const bool wroteTake = m.take.present == 1;
    if (wroteTake)
        emit(block, "TAKE", [&](Bytes& p) { writeTakePayload(p, m.take); });
    for (const auto& k : m.unknownChunks) {
        // A fresh chunk replaces the kept one of its tag; writing both would give the next read
        // two. If a KPIT chunk was declined on reading and no pitch has been set since, wroteKpit
        // is false and the old bytes survive.
        if ((k.tag == kCZEM && wroteCzem) || (k.tag == kHZEM && wroteHzem) || (k.tag == kKPIT && wroteKpit) ||
            (k.tag == kKSIM && wroteKsim) || (k.tag == kDSIM && wroteDsim) || (k.tag == kTLCK && wroteTlck) || (k.tag == kTAKE && wroteTake))
            continue;
        putBytes(block, k.bytes);
    }
    // The length excludes the 16 header bytes, matching the reader's check against size - 16.
    const std::uint64_t P = block.size() - 16;
    const char magic[4] = {'K', 'V', '6', 'S'};
    std::copy(magic, magic + 4, block.begin());
    for (int i = 0; i < 4; ++i)
        block[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(kBlockVersion >> (8 * i));
    for (int i = 0; i < 8; ++i)
        block[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(P >> (8 * i));
    out = std::move(block);
}

void readStateBlock(StateReadResult& result, const std::uint8_t* data, std::size_t size, PluginStateModel& target)
{
    StateReadResult scratch;
    auto fail = [&](std::uint8_t code, std::string text) { setReadError(result, scratch, code, std::move(text)); };
    // Must come before the other checks: it makes the header loads valid and keeps size - 16 from
    // wrapping below.
    if (data == nullptr || size < 16)
        return fail(1, "state shorter than its header");
    if (data[0] != 'K' || data[1] != 'V' || data[2] != '6' || data[3] != 'S')
        return fail(2, "not a KV6S state block");
    const std::uint32_t version = loadU32(data + 4);
    if (version != kBlockVersion)
        return fail(3, "KV6S version " + std::to_string(version));
    const std::uint64_t P = loadU64(data + 8);
    // Only a length beyond the buffer is refused. With size 100 and P 60, the walk ends after 60
    // bytes and the last 24 are ignored.
    if (P > size - 16)
        return fail(4, "payload length exceeds the block");

    auto parsed = makeStateRecord();
    PluginStateModel& m = *parsed;
    // The model's default here is 2, so the bytes are set to 0 before any chunk is parsed; a block
    // without these chunks then reads as mode 0.
    for (auto& lane : m.editPanel.lanes)
        lane.roomMixMode = 0;
    for (auto& stack : m.stacks.stackLanes)
        for (auto& slot : stack)
            slot.block.roomMixMode = 0;
    // Class slots are gathered here and applied after the walk, so the result does not depend on
    // where their chunks stand relative to the stack chunks.
    std::vector<ClassSlotRef> czem, hzem;

    const std::uint8_t* at = data + 16;
    std::uint64_t remaining = P;
    while (remaining > 0) {
        // 28 bytes is the smallest chunk. This check also keeps remaining - 28 from wrapping in
        // the length test.
        if (remaining < 28)
            return fail(6, "trailing bytes shorter than a chunk header");
        const std::uint32_t tag = loadU32(at);
        const std::uint64_t L = loadU64(at + 8);
        if (L % 16 != 0)
            return fail(4, tagText(tag) + ": payload length is not a multiple of 16");
        // Subtracting from remaining, rather than adding 28 to L, keeps a huge L from overflowing
        // past the test.
        if (L > remaining - 28)
            return fail(4, tagText(tag) + ": length exceeds the payload");
        const std::size_t len = static_cast<std::size_t>(L);
        if (fmt::crc32c(at, 24 + len) != loadU32(at + 24 + len))
            return fail(5, tagText(tag) + ": crc32c mismatch");
        const std::uint8_t* p = at + 24;
        const std::size_t whole = 28 + len;
        auto keep = [&] { keepUnknownChunk(m, tag, at, whole); };
        // Returns false only when the read must stop. A declined payload with a code in scratch
        // ends it, and one without a code is kept and the walk goes on.
        auto parse = [&](bool taken) {
            if (taken)
                return true;
            if (scratch.code != 0) {
                result = scratch;
                return false;
            }
            keep();
            return true;
        };
        bool fine = true;
        if (tag == kPRM6)
            fine = parse(readParamChunk(p, len, m, scratch));
        else if (tag == kZEML)
            fine = parse(readZemLanes(p, len, m, scratch));
        else if (tag == kIRSL)
            fine = parse(readIrSlots(p, len, m, scratch));
        else if (tag == kEDTP)
            fine = parse(readEditPanel(p, len, m, scratch));
        else if (tag == kSYNP)
            fine = parse(readSynthChunk(p, len, m, scratch));
        else if (tag == kSTAK)
            fine = parse(readStackChunk(p, len, m, scratch));
        else if (tag == kILAN)
            fine = parse(readInputLaneChunk(p, len, m, scratch));
        else if (tag == kAPHS)
            fine = parse(readPolarityChunk(p, len, m, scratch));
        else if (tag == kAPSR)
            fine = parse(readStackPolarityChunk(p, len, m, scratch));
        else if (tag == kMZEM)
            fine = parse(readModeZemsChunk(p, len, m, scratch));
        else if (tag == kMSTP)
            fine = parse(readModeStrips(p, len, m, scratch));
        else if (tag == kMSTK)
            fine = parse(readModeStacks(p, len, m, scratch));
        else if (tag == kUNSV)
            fine = parse(readUnsavedEdit(p, len, m, scratch));
        else if (tag == kCZEM || tag == kHZEM) {
            // This parser and those for KPIT, TAKE, TLCK, KSIM and DSIM get no scratch result, so
            // a refusal keeps the chunk and cannot fail the read.
            if (!readClassSlotChunk(p, len, tag == kCZEM ? czem : hzem, tag == kCZEM ? 1 : 2))
                keep();
        } else if (tag == kKPIT) {
            if (!readKitPitch(p, len, m))
                keep();
        } else if (tag == kTAKE) {
            if (!readTakeChunk(p, len, m))
                keep();
        } else if (tag == kTLCK) {
            if (!readThresholdLock(p, len, m))
                keep();
        } else if (tag == kKSIM || tag == kDSIM) {
            if (!readSimilarRefs(p, len, tag == kKSIM ? m.ksim : m.dsim))
                keep();
        } else if (tag == kCURV) {
            // Parsed into a local set, so a refused chunk leaves the model's curves alone. A
            // result of 0 matches neither branch and drops the chunk.
            CurveSet set;
            const int r = readCurveChunk(p, len, set);
            if (r > 0)
                m.curves = std::move(set);
            else if (r < 0)
                keep();
        } else if (tag == kHOST) {
            HostedPluginState host;
            const int r = readHostedPlugin(p, len, host);
            if (r > 0)
                m.hostedPlugin = std::move(host);
            else if (r < 0)
                keep();
        } else if (tag == kNMAP) {
            midi::NoteMap map;
            const std::uint16_t r = readNoteMap(p, len, map);
            // For example, 0x0200 keeps the chunk, while 0x0100 drops it and leaves the note map
            // as it was.
            if (r & 1)
                m.noteMap = std::move(map);
            else if ((r >> 8) == 2)
                keep();
        } else if (tag == kHIDN) {
            // The answer is ignored on purpose: a blob whose count does not fit is dropped,
            // neither kept nor an error.
            readBlobChunk(p, len, m.hidnBytes);
        } else if (tag == kSTPT) {
            readBlobChunk(p, len, m.stptBytes);
        } else if (tag == kSTMP) {
            // Here 0 means keep and a negative result fails the read, unlike the curve and host
            // parsers, where 0 drops and a negative result keeps.
            const int r = readTempoChunk(p, len, m, scratch);
            if (r < 0) {
                result = scratch;
                fine = false;
            } else if (r == 0) {
                keep();
            }
        } else if (tag == kHMAP) {
            // Stored with its frame, as writeStateBlock expects; the payload is not interpreted
            // here.
            m.mapChunk.assign(at, at + whole);
        } else {
            // A tag this reader does not know survives a read and the next write unchanged.
            keep();
        }
        if (!fine)
            return;
        at += whole;
        remaining -= whole;
    }

    // For stack version 3 the used slots take their velocity bounds from their lane. This needs
    // the parameters, the edit panel and the stacks, so it runs after the walk. A lane parameter
    // wins over the edit panel's byte, which is only the fallback.
    if (m.stacks.stackVersion == 3) {
        for (int lane = 0; lane < kLanes; ++lane) {
            const EditPanelLane& ep = m.editPanel.lanes[static_cast<std::size_t>(lane)];
            int hi = laneParamByte(m, lane, "dyn.hi", ep.dynHi);
            // The high bound lands in 4..127 and the low one at least 4 below it, so the window
            // never closes. A high of 60 with a low of 58 gives 56..60; a high of 3 with a low of
            // 50 gives 0..4.
            hi = hi > 127 ? 127 : (hi < 5 ? 4 : hi);
            int lo = std::min(laneParamByte(m, lane, "dyn.lo", ep.dynLo), hi - 4);
            lo = lo < 0 ? 0 : lo;
            int inHi = laneParamByte(m, lane, "dyn.inputhi", ep.dynInputHi);
            inHi = inHi > 127 ? 127 : (inHi < 5 ? 4 : inHi);
            int inLo = std::min(laneParamByte(m, lane, "dyn.inputlo", ep.dynInputLo), inHi - 4);
            inLo = inLo < 0 ? 0 : inLo;
            for (auto& slot : m.stacks.stackLanes[static_cast<std::size_t>(lane)]) {
                if (slot.used == 0)
                    continue;
                slot.block.dynLo = static_cast<std::uint8_t>(lo);
                slot.block.dynHi = static_cast<std::uint8_t>(hi);
                slot.block.dynInputLo = static_cast<std::uint8_t>(inLo);
                slot.block.dynInputHi = static_cast<std::uint8_t>(inHi);
            }
        }
    }
    // Runs after the version 3 step, which therefore touches only slots that the stack chunk
    // itself marked as used.
    applyClassSlots(m, czem, 1);
    applyClassSlots(m, hzem, 2);

    // The first write to target; the failing paths have all returned before this point.
    target = std::move(m);
    result = StateReadResult{1, 0, {}};
}

}  // namespace kv6::state
