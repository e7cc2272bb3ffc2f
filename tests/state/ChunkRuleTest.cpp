// The worked examples of the chunk rules: what each reader keeps, drops,
// clamps and normalises, and what the writer emits around kept chunks.
#include "StateTestSupport.h"
#include "state/SameState.h"
#include "state/StateChunks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kv6::state;
using namespace kv6::state::test;

namespace {

// Returns a bare payload without chunk header or CRC, so a test can patch bytes in it before
// frame() wraps it and the checksum still fits.
template <typename W>
Bytes chunkPayloadOf(W write) { Bytes p; write(p); return p; }

// Reads a block of these framed chunks into a fresh model; fails the test on refusal.
std::unique_ptr<PluginStateModel> readChunks(const Bytes& chunks)
{
    auto m = makeStateRecord();
    const StateReadResult r = read(block(chunks), *m);
    // An ASSERT cannot be used in a function that returns a value, so a refusal is recorded as a
    // failure and the model is returned all the same.
    EXPECT_EQ(r.ok, 1) << r.text;
    return m;
}

Bytes chunkBlockOf(const PluginStateModel& m)
{
    Bytes b;
    writeStateBlock(b, m);
    return b;
}

// The tags of a block in order.
std::vector<std::string> tags(const Bytes& b)
{
    std::vector<std::string> out;
    // The chunks start after a 16-byte block header. Each takes 28 bytes besides its payload, 24
    // in front and a 4-byte CRC behind, and its payload length stands at offset 8. A 32-byte
    // payload at 16 therefore puts the next chunk at 16 + 28 + 32 = 76.
    for (std::size_t at = 16; at + 28 <= b.size(); at += 28 + static_cast<std::size_t>(loadU64(b.data() + at + 8)))
        out.push_back(tagText(loadU32(b.data() + at)));
    return out;
}

// Shows only what both sides let through: a value missing from the result may have been left out
// by the writer or dropped by the reader.
std::unique_ptr<PluginStateModel> roundTrip(const PluginStateModel& m)
{
    auto back = makeStateRecord();
    const StateReadResult r = read(chunkBlockOf(m), *back);
    EXPECT_EQ(r.ok, 1) << r.text;
    return back;
}

// NaN compares unequal even to itself, so the tests compare against the value the reader puts in
// its place.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Joins framed chunks without a block header; readChunks adds that through block().
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        putBytes(out, p);
    return out;
}

}  // namespace

TEST(StateChunkRules, KeptChunksAndTheWriterAroundThem)
{
    // The first word of each payload is version 2, which the reader does not interpret. It keeps
    // such chunks whole, in reading order, instead of refusing the block.
    const Bytes oldTlck = frame("TLCK", Bytes{2, 0, 0, 0, 0x0C});
    const Bytes oldKpit = frame("KPIT", Bytes{2, 0, 0, 0});
    const Bytes oldStmp = frame("STMP", Bytes{2, 0, 0, 0});
    auto m = readChunks(concat({oldTlck, oldKpit, oldStmp}));
    ASSERT_EQ(m->unknownChunks.size(), 3u);
    // Nothing of our own: the kept TLCK and KPIT go out again, after UNSV.
    m->unsaved.present = 1;
    auto order = tags(chunkBlockOf(*m));
    EXPECT_EQ(std::vector<std::string>(order.end() - 4, order.end()), (std::vector<std::string>{"UNSV", "TLCK", "KPIT", "STMP"}));
    // Our own TLCK, KPIT and tempo: the kept TLCK and KPIT are skipped, the kept STMP is not.
    m->lock = {1, 0x04, 0, {}};
    m->kitPitch = {1, 110.0f, 0, {}};
    m->hasTempo = 1;
    m->tempoBpm = 300.0;
    order = tags(chunkBlockOf(*m));
    EXPECT_EQ(std::count(order.begin(), order.end(), "TLCK"), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), "KPIT"), 1);
    // The kept STMP goes out beside the new one, so the block holds two, with the kept one last.
    EXPECT_EQ(std::count(order.begin(), order.end(), "STMP"), 2);
    EXPECT_EQ(order.back(), "STMP");
    // Reading both STMP chunks back still gives 300: the version 2 chunk does not override the
    // tempo from the one the model wrote.
    auto back = roundTrip(*m);
    EXPECT_EQ(back->tempoBpm, 300.0);
    EXPECT_EQ(back->lock.lockBits, 0x04);

    // A chunk version changed without a fresh CRC fails; re-framed with one it reads.
    Bytes b = block(frame("ABCD", {}));
    // 16 skips the block header and 4 the tag, which leads to the chunk version. The CRC covers
    // this field too, so the change alone makes the read fail with code 5.
    b[16 + 4] = 7;
    EXPECT_EQ(read(b, *makeStateRecord()).code, 5);
    refreshCrc(b, 16);
    EXPECT_EQ(read(b, *makeStateRecord()).ok, 1);

    // Two PRM6: the second list replaces the first; a PRM6 whose second word is 7 reads.
    Bytes two = frame("PRM6", chunkPayloadOf([](Bytes& p) { writeParamPayload(p, {{"a", 1.0f}}); }));
    Bytes second = chunkPayloadOf([](Bytes& p) { writeParamPayload(p, {{"b", 2.0f}}); });
    // Byte 2 is the low byte of the payload's second word. It is patched before framing, so the
    // CRC matches and only the value 7 is put to the test.
    second[2] = 7;
    putBytes(two, frame("PRM6", second));
    m = readChunks(two);
    ASSERT_EQ(m->params.size(), 1u);
    EXPECT_EQ(m->params[0].id, "b");
}

// A version 3 payload ends before the 4-byte dynamics section that version 4 has, so the reader
// fills those fields of the used entries from the lane's parameters.
TEST(StateChunkRules, StackVersion3TakesItsDynamicsFromTheParameters)
{
    auto src = makeStateRecord();
    src->stacks.stackLanes[1][0].used = 1;
    src->stacks.stackLanes[1][0].path = "a.zem";
    src->stacks.stackLanes[1][1].used = 1;
    src->stacks.stackLanes[1][1].path = "b.zem";
    Bytes stak = chunkPayloadOf([&](Bytes& p) { writeStackPayload(p, src->stacks); });
    stak[2] = 3;
    Bytes chunks = frame("PRM6", chunkPayloadOf([](Bytes& p) { writeParamPayload(p, {{"snare.dyn.hi", 200.4f}, {"snare.dyn.lo", 150.0f}}); }));
    // Keeps only what version 3 holds: 4 header bytes, six lane counts, two entries of 16 bytes (2
    // for the length, 5 for the path, 8 and 1), then sections of 2, 151 and 1 bytes per entry.
    // That is 4 + 6 + 32 + 308 = 350 bytes.
    putBytes(chunks, frame("STAK", Bytes(stak.begin(), stak.begin() + 4 + 1 + 2 * 16 + 5 + 2 * (2 + 151 + 1))));
    auto m = readChunks(chunks);
    EXPECT_EQ(m->stacks.stackVersion, 3);
    for (int s = 0; s < 2; ++s) {
        const LayerBlock& b = m->stacks.stackLanes[1][static_cast<std::size_t>(s)].block;
        // 200.4 is limited to 127. The low value must stay at least 4 below the high one, so 150
        // becomes 127 - 4 = 123.
        EXPECT_EQ(b.dynHi, 127);
        EXPECT_EQ(b.dynLo, 123);
        EXPECT_EQ(b.dynInputHi, 127);
        EXPECT_EQ(b.dynInputLo, 0);
    }
    EXPECT_EQ(m->stacks.stackLanes[1][2].block.dynLo, 0);  // unused entries keep theirs
}

TEST(StateChunkRules, ParameterBlobCurveAndTempoChunks)
{
    // HIDN count of 64 MiB + 1: dropped, the group keeps its defaults.
    Bytes hidn;
    putU32le(hidn, 67108865u);
    auto m = readChunks(frame("HIDN", hidn));
    // Dropped differs from kept: the chunk is not among the unknown ones either, so a later save
    // does not write it again.
    EXPECT_TRUE(m->hidnBytes.empty());
    EXPECT_TRUE(m->unknownChunks.empty());

    // The raw size has to fit the point count: two points go with 40 bytes here, and one point
    // goes with 20 further down.
    CurveEntry e;
    e.lane = 3;
    e.pointCount = 2;
    e.rawSize = 40;
    e.data.assign(40, 7);
    CurveSet good;
    good.curveRate = 48000;
    good.addEntry(e);
    const Bytes goodCurv = frame("CURV", chunkPayloadOf([&](Bytes& p) { writeCurvePayload(p, good); }));
    CurveSet twice = good;
    twice.entries.push_back(e);  // bypassing addEntry
    Bytes dup = chunkPayloadOf([&](Bytes& p) { writeCurvePayload(p, twice); });
    EXPECT_EQ(dup.size(), chunkPayloadOf([&](Bytes& p) { writeCurvePayload(p, good); }).size()) << "the writer leaves the repeat out";
    // Hand-made chunks the reader drops as a whole.
    Bytes handDup = chunkPayloadOf([&](Bytes& p) { writeCurvePayload(p, good); });
    // The entry count stands at offset 8 and the only entry starts at 9. Raising the count and
    // appending everything from 9 on gives the same entry twice.
    handDup[8] = 2;
    // The slice is a separate Bytes, complete before handDup grows, so the append does not read
    // through iterators that the growth invalidates.
    putBytes(handDup, Bytes(handDup.begin() + 9, handDup.end()));
    Bytes fmt8 = chunkPayloadOf([&](Bytes& p) { writeCurvePayload(p, good); });
    fmt8[9 + 10] = 8;  // format 8 with pointCount 2 needs rawSize 72
    struct Case {
        const char* name;
        Bytes chunks;
        std::size_t entries;
    };
    // One bad entry voids the whole chunk: the repeated pair leaves 0 entries, not 1. The last
    // case shows that a later CURV chunk also takes away what an earlier valid one had set.
    const Case cases[] = {
        {"valid", goodCurv, 1},
        {"same (mode, lane) twice", frame("CURV", handDup), 0},
        {"format 8, rawSize 40", frame("CURV", fmt8), 0},
        {"set version 1 clears an earlier set", concat({goodCurv, frame("CURV", Bytes{1, 0, 1, 0})}), 0},
    };
    for (const auto& c : cases) {
        m = readChunks(c.chunks);
        EXPECT_EQ(m->curves.entries.size(), c.entries) << c.name;
        EXPECT_TRUE(m->unknownChunks.empty()) << c.name;
    }
    // The model never holds a pair twice.
    CurveSet set;
    EXPECT_TRUE(set.addEntry(e));
    // Same mode and lane as before, so the call succeeds but the set stays at one entry.
    e.pointCount = 1;
    e.rawSize = 20;
    EXPECT_TRUE(set.addEntry(e));
    EXPECT_EQ(set.entries.size(), 1u);
    // A mode of 2 is refused outright; the caller has to look at the return value to notice.
    e.mode = 2;
    EXPECT_FALSE(set.addEntry(e));

    // A newer set version keeps its tail, padding included, and writes it back unchanged.
    Bytes v3 = chunkPayloadOf([&](Bytes& p) { writeCurvePayload(p, good); });
    // Raises the set version to 3, which makes the reader keep the bytes after the entries instead
    // of ignoring them.
    v3[2] = 3;
    putBytes(v3, Bytes{9, 9, 9});
    m = readChunks(frame("CURV", v3));
    EXPECT_EQ(m->curves.version, 3);
    // frame() fills the payload up to a multiple of 16, and the stored length includes that
    // filling. The reader cannot tell it from data, so the tail is the three extra bytes plus the
    // padding.
    const std::size_t padded = (v3.size() + 15) / 16 * 16;
    EXPECT_EQ(m->curves.tail.size(), padded - (v3.size() - 3));
    const Bytes again = chunkPayloadOf([&](Bytes& p) { writeCurvePayload(p, m->curves); });
    // With the padding now part of the tail, the payload is already a multiple of 16. Framing adds
    // nothing more, and repeated saves do not grow the chunk.
    EXPECT_EQ(again.size() % 16, 0u);
    auto m2 = readChunks(frame("CURV", again));
    EXPECT_TRUE(sameCurveSet(m2->curves, m->curves));

    // Tempo 300.0 is accepted.
    Bytes t;
    writeTempoPayload(t, 300.0);
    m = readChunks(frame("STMP", t));
    EXPECT_EQ(m->hasTempo, 1);
    EXPECT_EQ(m->tempoBpm, 300.0);
}

TEST(StateChunkRules, EditPanelNormalisation)
{
    auto src = makeStateRecord();
    EditPanelLane& lane = src->editPanel.lanes[2];
    // Levels are limited at 0 from below, a fraction survives, and NaN becomes 100.
    lane.layers[0].levelPercent = 99.5f;
    lane.layers[1].levelPercent = -3.0f;
    lane.layers[2].levelPercent = kNaN;
    // The same rule as for the stack dynamics: the high end is raised to at least 4, then the low
    // end is held 4 below it. So 2 and 50 read as 4 and 0, and 100 and 98 as 100 and 96.
    lane.dynInputHi = 2;
    lane.dynInputLo = 50;
    src->editPanel.lanes[3].dynInputHi = 100;
    src->editPanel.lanes[3].dynInputLo = 98;
    // One negative member switches the whole triple to -1, so the valid 5 and 7 are lost as well.
    lane.envelopeA = 5;
    lane.envelopeB = -1;
    lane.envelopeC = 7;
    // With no negative member, each value is limited on its own: 2000 to 1000, 20000 to 10000, and
    // 0.5 up to 1.
    src->editPanel.lanes[4].envelopeA = 2000;
    src->editPanel.lanes[4].envelopeB = 20000;
    src->editPanel.lanes[4].envelopeC = 0.5f;
    lane.layers[3].velocityCurve = 10.0f;
    lane.layers[4].velocityCurve = kNaN;
    // Zeros, repeats and numbers above 16 are taken out and the rest closes up in order, which
    // leaves 3, 5, 1 followed by zeros.
    lane.ladderOrder = {3, 0, 3, 17, 5, 1};
    lane.articulationCount = 0;
    // Numbers above 16 become 0 in place. Unlike the ladder, this list is not closed up, because
    // the position says which zone is meant.
    lane.zoneArticulation = {17, 16, 0, 200};
    lane.ladderCuts[0] = 100;
    lane.roomMixMode = 7;
    src->editPanel.editWindow = -1.0f;
    const Bytes p = chunkPayloadOf([&](Bytes& o) { writeEditPanelPayload(o, src->editPanel); });
    // An ASSERT, because the lines below index and cut the payload at fixed offsets.
    ASSERT_EQ(p.size(), 1424u);
    // The levels are also stored as whole percents, six bytes per lane from offset 334, so lane 2
    // starts at 334 + 12 = 346. Here the writer itself has to round and limit: 99.5 gives 100, -3
    // gives 0 and NaN gives 100.
    EXPECT_EQ(p[334 + 2 * 6 + 0], 100);
    EXPECT_EQ(p[334 + 2 * 6 + 1], 0);
    EXPECT_EQ(p[334 + 2 * 6 + 2], 100);
    auto m = readChunks(frame("EDTP", p));
    const EditPanelLane& r = m->editPanel.lanes[2];
    EXPECT_EQ(r.layers[0].levelPercent, 99.5f);
    EXPECT_EQ(r.layers[1].levelPercent, 0.0f);
    EXPECT_EQ(r.layers[2].levelPercent, 100.0f);
    EXPECT_EQ(r.dynInputHi, 4);
    EXPECT_EQ(r.dynInputLo, 0);
    EXPECT_EQ(m->editPanel.lanes[3].dynInputHi, 100);
    EXPECT_EQ(m->editPanel.lanes[3].dynInputLo, 96);
    EXPECT_EQ(r.envelopeA, -1.0f);
    EXPECT_EQ(r.envelopeC, -1.0f);
    EXPECT_EQ(m->editPanel.lanes[4].envelopeA, 1000.0f);
    EXPECT_EQ(m->editPanel.lanes[4].envelopeB, 10000.0f);
    EXPECT_EQ(m->editPanel.lanes[4].envelopeC, 1.0f);
    EXPECT_EQ(r.layers[3].velocityCurve, 4.0f);
    EXPECT_EQ(r.layers[4].velocityCurve, 1.0f);
    EXPECT_EQ(r.ladderOrder, (std::array<std::uint8_t, 16>{3, 5, 1}));
    EXPECT_EQ(r.articulationCount, 1);
    EXPECT_EQ(r.zoneArticulation, (std::array<std::uint8_t, 4>{0, 16, 0, 0}));
    EXPECT_EQ(r.ladderCuts[0], 0);
    EXPECT_EQ(r.roomMixMode, 0);
    EXPECT_EQ(m->editPanel.editWindow, 0.0f);

    // Revision 12 ends after the ladder order: room-mix 0, whole-percent levels.
    Bytes rev12(p.begin(), p.begin() + 1274);
    // The cut removes the last 150 of the 1424 bytes. Without them only the whole-percent byte is
    // left, so 99.5 comes back as 100.
    rev12[2] = 12;
    m = readChunks(frame("EDTP", rev12));
    EXPECT_EQ(m->editPanel.lanes[2].layers[0].levelPercent, 100.0f);
    EXPECT_EQ(m->editPanel.lanes[0].roomMixMode, 0);
    // Revision 11 is taken and changes nothing.
    Bytes rev11 = p;
    // The payload keeps its full length here, so nothing but the revision word can make the reader
    // pass over it.
    rev11[2] = 11;
    m = readChunks(frame("EDTP", rev11));
    EXPECT_EQ(m->editPanel.lanes[0].roomMixMode, 0) << "the reader's override stays";
    // The payload carries 2 in this field, which would read as 4. Finding 127 shows that the
    // default was left in place.
    EXPECT_EQ(m->editPanel.lanes[2].dynInputHi, 127);
}

TEST(StateChunkRules, NoteMapHostAndKitLanes)
{
    kv6::midi::NoteMap nm;
    // Splits are limited to their range and then sorted. 60 rises to 70 and 400 falls to 320, so
    // 300, 60, 400 reads as 70, 300, 320.
    nm.tomSplitsHz = {300, 60, 400};
    nm.hatSplits = {0.9f, -0.2f};
    auto m = readChunks(frame("NMAP", writeNoteMap(nm)));
    EXPECT_EQ(m->noteMap.tomSplitsHz, (std::array<float, 3>{70, 300, 320}));
    EXPECT_EQ(m->noteMap.hatSplits, (std::array<float, 2>{0.0f, 0.9f}));
    nm = {};
    // A channel of 0 is not corrected: it voids the whole note map, which then equals a default
    // one and is not kept as an unknown chunk.
    nm.laneNotes[4].channel = 0;
    m = readChunks(frame("NMAP", writeNoteMap(nm)));
    EXPECT_TRUE(sameNoteMap(m->noteMap, kv6::midi::NoteMap{}));
    EXPECT_TRUE(m->unknownChunks.empty());
    // Revision 5 with three extra bytes keeps them and the padding: 13 bytes, 64 again on writing.
    nm = {};
    nm.revision = 5;
    nm.extraBytes = {1, 2, 3};
    m = readChunks(frame("NMAP", writeNoteMap(nm)));
    // The known part takes 51 bytes. With 3 extra that makes 54, padded to 64, so 64 - 51 = 13
    // bytes are kept, and writing them again gives 64.
    EXPECT_EQ(m->noteMap.extraBytes.size(), 13u);
    EXPECT_EQ(writeNoteMap(m->noteMap).size(), 64u);

    // HOST whose state length exceeds the bytes left: dropped, the read goes on.
    HostedPluginState h;
    h.present = 1;
    h.identifier = "id";
    h.stateBlob = {1, 2, 3};
    Bytes hp = chunkPayloadOf([&](Bytes& o) { writeHostedPluginPayload(o, h); });
    // The payload ends with a 4-byte state length and the 3 state bytes, so 7 from the end is the
    // low byte of that length. It now claims 200 bytes where 3 follow.
    hp[hp.size() - 7] = 200;
    Bytes chunks = frame("HOST", hp);
    // This chunk follows the damaged one; finding it among the unknown chunks proves that the read
    // went on.
    putBytes(chunks, frame("ABCD", {}));
    m = readChunks(chunks);
    EXPECT_EQ(m->hostedPlugin.present, 0);
    EXPECT_EQ(m->unknownChunks.size(), 1u);

    // ZEML of version 2 is kept and written again byte for byte; a 300-byte path round-trips.
    Bytes z2 = chunkPayloadOf([&](Bytes& o) { writeZemLanesPayload(o, makeStateRecord()->zemLanes); });
    z2[0] = 2;
    const Bytes kept = frame("ZEML", z2);
    m = readChunks(kept);
    const Bytes out = chunkBlockOf(*m);
    // The kept chunk is compared against the end of the block, so this also fixes that nothing is
    // written after it.
    EXPECT_EQ(Bytes(out.end() - static_cast<std::ptrdiff_t>(kept.size()), out.end()), kept);
    // 300 does not fit a one-byte length, and the eight bytes of the stamp all differ, so a wrong
    // length width or byte order would show.
    m->zemLanes[1] = {1, std::string(300, 'p'), 0x0102030405060708ull};
    auto back = roundTrip(*m);
    EXPECT_TRUE(sameZemLanes(back->zemLanes, m->zemLanes));
}

TEST(StateChunkRules, SynthAndStackChunks)
{
    auto src = makeStateRecord();
    // A level of 50 with its switch at 0 contradicts itself; the switch reads back as 1.
    src->synth.synthLanes[1].vellevel = 50;
    src->synth.synthLanes[1].velLevelOn = 0;
    std::string longPath;
    // Every tenth character is a tab, 500 in all. Even without them 4500 characters remain, so the
    // path still fills the limit of 4096.
    for (int i = 0; i < 5000; ++i)
        longPath += (i % 10 == 0) ? '\t' : 'x';
    src->synth.bankPaths[2] = longPath;
    // The three fields follow different rules: wave passes through at 200, while fmode is limited
    // to 2 and osc2ratio to 4.
    src->synth.synthLanes[3].wave = 200;
    src->synth.synthLanes[4].fmode = 7;
    src->synth.synthLanes[5].osc2ratio = 9;
    auto m = readChunks(frame("SYNP", chunkPayloadOf([&](Bytes& o) { writeSynthPayload(o, src->synth); })));
    EXPECT_EQ(m->synth.synthLanes[1].velLevelOn, 1);
    EXPECT_EQ(m->synth.bankPaths[2].size(), 4096u);
    EXPECT_EQ(m->synth.bankPaths[2].find('\t'), std::string::npos);
    EXPECT_EQ(m->synth.synthLanes[3].wave, 200);
    EXPECT_EQ(m->synth.synthLanes[4].fmode, 2);
    EXPECT_EQ(m->synth.synthLanes[5].osc2ratio, 4);

    const Bytes def = chunkPayloadOf([&](Bytes& o) { writeSynthPayload(o, makeStateRecord()->synth); });
    Bytes v3 = def;
    v3[2] = 3;
    v3[4] = 99;
    m = readChunks(frame("SYNP", v3));
    EXPECT_EQ(m->synth.synthLanes[0].wave, 2) << "version 3 is taken and changes nothing";
    Bytes v5 = def;
    v5[2] = 5;
    putBytes(v5, Bytes(20, 0xAB));
    m = readChunks(frame("SYNP", v5));
    EXPECT_EQ(m->synth.synthVersion, 5);
    // The default payload takes 730 bytes. With 20 more it is 750, and 750 % 16 = 14 calls for 2
    // bytes of padding, so 22 bytes are kept.
    EXPECT_EQ(m->synth.extraBytes.size(), 20u + (16 - (730 + 20) % 16));
    Bytes again = chunkPayloadOf([&](Bytes& o) { writeSynthPayload(o, m->synth); });
    const Bytes v5chunk = frame("SYNP", v5);
    // Skipping the 24 header bytes and the 4-byte CRC leaves the padded payload, which the writer
    // must reproduce exactly.
    EXPECT_EQ(again, Bytes(v5chunk.begin() + 24, v5chunk.end() - 4));
    // Up to 15 surplus bytes can be padding, so they do not make a version 4 payload invalid. The
    // reader is called directly because frame() would pad these 745 bytes further, to 752.
    Bytes v4plus15 = def;
    putBytes(v4plus15, Bytes(15, 0));
    StateReadResult s;
    EXPECT_TRUE(readSynthChunk(v4plus15.data(), v4plus15.size(), *m, s));

    // Stack entries: class slots never go into STAK; 70 entries keep 64; the section clamps.
    src = makeStateRecord();
    auto& lane0 = src->stacks.stackLanes[0];
    lane0[0].used = 1;
    lane0[0].slotType = 1;
    lane0[0].classBits = 1;
    lane0[0].path = "class.zem";
    // What remains is the version word 1, the revision word 6 and six lane counts of 0.
    EXPECT_EQ(chunkPayloadOf([&](Bytes& o) { writeStackPayload(o, src->stacks); }), Bytes({1, 0, 6, 0, 0, 0, 0, 0, 0, 0}));
    StackSlot odd;
    odd.used = 1;
    odd.path = "o";
    // Values out of range, traced to the checks below: NaN becomes 0, a negative curve member
    // turns its triple to -1, 20000 is limited to 10000 and 10 to 4. The dynamics end at 4 and 0,
    // and at 127 and 123.
    odd.block.layers[0].trimDb = kNaN;
    odd.block.layers[0].curveA = -1;
    odd.block.layers[0].curveB = 5;
    odd.block.layers[0].curveC = 5;
    odd.block.layers[1].curveA = 5;
    odd.block.layers[1].curveB = 20000;
    odd.block.layers[1].curveC = 0.5f;
    odd.block.layers[2].velocityCurve = 10;
    odd.block.dynHi = 2;
    odd.block.dynLo = 3;
    odd.block.dynInputHi = 200;
    odd.block.dynInputLo = 125;
    odd.level = 250;
    Bytes big;
    putU16le(big, 1);
    putU16le(big, 6);
    Bytes entries;
    // 70 entries in lane 0 written by hand from one entry's sections.
    Bytes one;
    LaneStackState single{};
    single[0] = odd;
    // Written through the real writer, so the hand-made chunk below keeps to its layout. The first
    // 13 bytes are the count and one entry, the rest that entry's sections.
    writeStackBlock(one, &single, 1);
    // one = count(1) + entry(2+1+8+1) + sections 2..7 (2+151+1+4+25+10)
    const Bytes entry(one.begin() + 1, one.begin() + 13);
    const Bytes tail(one.begin() + 13, one.end());
    putU8(big, 70);
    for (int i = 0; i < 70; ++i)
        putBytes(big, entry);
    putBytes(big, Bytes(5, 0));
    // A section holds its rows for all entries before the next section begins. The single entry's
    // bytes therefore have to be dealt out one section at a time, 70 copies each, and not as 70
    // complete entries.
    const std::size_t sizes[] = {2, 151, 1, 4, 25, 10};
    std::size_t at = 0;
    for (std::size_t sz : sizes) {
        for (int i = 0; i < 70; ++i)
            putBytes(big, Bytes(tail.begin() + static_cast<std::ptrdiff_t>(at), tail.begin() + static_cast<std::ptrdiff_t>(at + sz)));
        at += sz;
    }
    m = readChunks(frame("STAK", big));
    // Slot 63 is the last one stored. The reader must still step over the surplus 6 rows in each
    // section, or the following section would be read from the wrong place, and the values here
    // would be off.
    const StackSlot& r = m->stacks.stackLanes[0][63];
    EXPECT_EQ(r.used, 1);
    EXPECT_EQ(r.level, 100);
    EXPECT_EQ(r.block.layers[0].trimDb, 0.0f);
    EXPECT_EQ(r.block.layers[0].curveB, -1.0f);
    EXPECT_EQ(r.block.layers[1].curveA, 5.0f);
    EXPECT_EQ(r.block.layers[1].curveB, 10000.0f);
    EXPECT_EQ(r.block.layers[1].curveC, 1.0f);
    EXPECT_EQ(r.block.layers[2].velocityCurve, 4.0f);
    EXPECT_EQ(r.block.dynHi, 4);
    EXPECT_EQ(r.block.dynLo, 0);
    EXPECT_EQ(r.block.dynInputHi, 127);
    EXPECT_EQ(r.block.dynInputLo, 123);
    // Version 4 leaves room-mix 0 and the default pitch fields.
    Bytes v4p{1, 0, 4, 0};
    // One entry in lane 0, five empty lanes, then the sections up to the 4-byte one. The sections
    // of 25 and 10 bytes are absent, as version 4 does not have them.
    putBytes(v4p, Bytes(one.begin(), one.begin() + 13));
    putBytes(v4p, Bytes(5, 0));
    putBytes(v4p, Bytes(one.begin() + 13, one.begin() + 13 + 2 + 151 + 1 + 4));
    m = readChunks(frame("STAK", v4p));
    EXPECT_EQ(m->stacks.stackLanes[0][0].block.roomMixMode, 0);
    EXPECT_EQ(m->stacks.stackLanes[0][0].pitch, 0.0f);
    EXPECT_EQ(m->stacks.stackLanes[0][1].block.roomMixMode, 2) << "the unread entries keep their defaults";
}

TEST(StateChunkRules, ModeStripsAndStacks)
{
    // "@roomMixMode": exactly 0, 1 or 2 sets it; anything else clears it; it never enters the list.
    ModeStripSet set;
    set.present = 1;
    set.kitStrips[1].present = 1;
    set.kitStrips[1].values = {{"gate.thresh", 0.5f}};
    set.kitStrips[1].hasRoomMixMode = 1;
    set.kitStrips[1].roomMixMode = 2;
    Bytes p = chunkPayloadOf([&](Bytes& o) { writeModeStripsPayload(o, set); });
    // "@roomMixMode" comes after the other values.
    const std::string text(p.begin(), p.end());
    EXPECT_LT(text.find("gate.thresh"), text.find("@roomMixMode"));
    auto m = readChunks(frame("MSTP", p));
    EXPECT_EQ(m->modeStrips.kitStrips[1].roomMixMode, 2);
    EXPECT_EQ(m->modeStrips.kitStrips[1].hasRoomMixMode, 1);
    EXPECT_EQ(m->modeStrips.kitStrips[1].values.size(), 1u);
    // The name is 12 characters long and its float follows at once. Overwriting those 4 bytes
    // leaves all lengths in the payload as they were.
    const std::size_t at = text.find("@roomMixMode") + 12;
    const Bytes f15 = [] { Bytes b; putF32le(b, 1.5f); return b; }();
    std::copy(f15.begin(), f15.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
    m = readChunks(frame("MSTP", p));
    // The fraction 1.5 clears the setting instead of being rounded, and the ordinary value beside
    // it stays.
    EXPECT_EQ(m->modeStrips.kitStrips[1].hasRoomMixMode, 0);
    EXPECT_EQ(m->modeStrips.kitStrips[1].values.size(), 1u);
    // Mask 0 and no single strip: present, nothing set.
    m = readChunks(frame("MSTP", Bytes{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m->modeStrips.present, 1);
    EXPECT_EQ(m->modeStrips.kitStrips[0].present, 0);

    // A non-zero extension keeps the padding as the tail; a second save gives the same bytes.
    set.extension = 3;
    set.tail = {7, 7, 7};
    const Bytes first = frame("MSTP", chunkPayloadOf([&](Bytes& o) { writeModeStripsPayload(o, set); }));
    m = readChunks(first);
    // The first read takes the three bytes and their padding as the tail, so this payload already
    // fills its last 16 bytes and frames to the same chunk.
    const Bytes second = frame("MSTP", chunkPayloadOf([&](Bytes& o) { writeModeStripsPayload(o, m->modeStrips); }));
    EXPECT_EQ(first, second);

    // MSTK row layout 7 is kept and written back byte for byte.
    Bytes mstk7 = Bytes{1, 0, 0, 0, 7, 0, 0, 0, 0, 0};
    const Bytes kept = frame("MSTK", mstk7);
    m = readChunks(kept);
    ASSERT_EQ(m->unknownChunks.size(), 1u);
    EXPECT_EQ(m->unknownChunks[0].bytes, kept);
    // Articulation records: zone above 16 and cuts of 100 read as 0; the ladder is compacted.
    ModeStackSet stacks;
    stacks.present = 1;
    stacks.singleArticulation[4].present = 1;
    // The same clean-up as for the edit panel: a zone number above 16 becomes 0 in place, while
    // the ladder order is closed up.
    stacks.singleArticulation[4].zoneArticulation = {17, 3, 0, 0};
    stacks.singleArticulation[4].ladderCuts[2] = 100;
    stacks.singleArticulation[4].ladderOrder = {3, 0, 3, 17, 5, 1};
    m = readChunks(frame("MSTK", chunkPayloadOf([&](Bytes& o) { writeModeStacksPayload(o, stacks); })));
    const ModeArticulation& a = m->modeStacks.singleArticulation[4];
    EXPECT_EQ(a.zoneArticulation, (std::array<std::uint8_t, 4>{0, 3, 0, 0}));
    EXPECT_EQ(a.ladderCuts[2], 0);
    EXPECT_EQ(a.ladderOrder, (std::array<std::uint8_t, 16>{3, 5, 1}));
}

TEST(StateChunkRules, ClassSlotsLandWhereTheRulesSay)
{
    // Writes the fields in stored order without checking them, so entries the reader must refuse
    // can be built as well. The stamp is fixed at 42.
    auto classEntry = [](std::uint8_t kind, std::uint8_t lane, std::uint8_t slot, std::uint8_t row, std::uint8_t art, const char* path) {
        Bytes b{kind, lane, slot, row, art};
        putString16(b, path);
        putU64le(b, 42);
        return b;
    };
    auto chunk = [](const char* tag, std::initializer_list<Bytes> entries) {
        Bytes p;
        putU16le(p, 1);
        putU16le(p, 0);
        putU16le(p, static_cast<std::uint16_t>(entries.size()));
        for (const auto& e : entries)
            putBytes(p, e);
        return frame(tag, p);
    };
    // Slot 0 asked: type 1 lands at 63 - row, type 2 at 59 - row.
    auto m = readChunks(concat({chunk("CZEM", {classEntry(0, 3, 0, 1, 2, "t.zem")}), chunk("HZEM", {classEntry(0, 2, 1, 2, 0, "h.zem")})}));
    // Row 1 of the CZEM entry gives 63 - 1 = 62, and row 2 of the HZEM entry gives 59 - 2 = 57.
    // The class bit is 1 shifted by the row, so row 1 reads as 2.
    EXPECT_EQ(m->stacks.stackLanes[3][62].path, "t.zem");
    EXPECT_EQ(m->stacks.stackLanes[3][62].classBits, 2);
    EXPECT_EQ(m->stacks.stackLanes[3][62].slotType, 1);
    EXPECT_EQ(m->stacks.stackLanes[3][62].articulation, 2);
    EXPECT_EQ(m->stacks.stackLanes[3][62].stamp, 42u);
    EXPECT_EQ(m->stacks.stackLanes[2][57].path, "h.zem");
    EXPECT_EQ(m->stacks.stackLanes[2][57].slotType, 2);

    // Both asked slot and 63 - row taken: the highest free slot; a second entry for the row changes nothing.
    m = readChunks(chunk("CZEM", {classEntry(0, 0, 63, 0, 0, "a"), classEntry(0, 0, 63, 1, 0, "b"), classEntry(0, 0, 63, 2, 0, "c"),
                                  classEntry(0, 0, 5, 0, 0, "again")}));
    // "a" gets the slot it asks for. "b" and "c" find 63 taken and land in 62 and 61. "again" asks
    // for the free slot 5 but names row 0, which "a" already holds, so it is ignored.
    EXPECT_EQ(m->stacks.stackLanes[0][63].path, "a");
    EXPECT_EQ(m->stacks.stackLanes[0][62].path, "b");
    EXPECT_EQ(m->stacks.stackLanes[0][61].path, "c");
    EXPECT_EQ(m->stacks.stackLanes[0][5].used, 0);

    // An HZEM entry with row 3 empties the list; the read succeeds. Kind 1 without its Kit stack is dropped.
    m = readChunks(chunk("HZEM", {classEntry(0, 2, 10, 0, 0, "ok"), classEntry(0, 2, 11, 3, 0, "bad")}));
    // The entry before the bad one was valid, yet it is gone too: an entry with a refused row
    // voids its whole list.
    EXPECT_EQ(m->stacks.stackLanes[2][10].used, 0);
    m = readChunks(chunk("CZEM", {classEntry(1, 0, 10, 0, 0, "k")}));
    EXPECT_EQ(m->modeStacks.kitStacks[0].entries[10].used, 0);

    // The writer leaves out entries the reader would refuse, so one bad entry
    // never voids the others: no class bit, articulation above 16, empty path.
    auto src = makeStateRecord();
    auto& lane = src->stacks.stackLanes[0];
    auto put = [&](int slot, std::uint8_t bits, std::uint8_t art, const char* path) {
        lane[static_cast<std::size_t>(slot)].used = 1;
        lane[static_cast<std::size_t>(slot)].slotType = 1;
        lane[static_cast<std::size_t>(slot)].classBits = bits;
        lane[static_cast<std::size_t>(slot)].articulation = art;
        lane[static_cast<std::size_t>(slot)].path = path;
        lane[static_cast<std::size_t>(slot)].block.roomMixMode = 0;
    };
    put(40, 0, 0, "nobit");
    put(41, 4, 17, "art");
    put(42, 8, 0, "");
    put(43, 2, 3, "good");
    // Bit 16 means row 4, which lies beyond the rows a class entry can name, so the writer leaves
    // this one out too.
    put(44, 16, 0, "row4");
    auto back = roundTrip(*src);
    // The entry returns to slot 43, where it was written from; a free asked slot goes before the
    // computed 63 - 1 = 62.
    EXPECT_EQ(back->stacks.stackLanes[0][43].path, "good");
    EXPECT_EQ(back->stacks.stackLanes[0][43].articulation, 3);
    for (int s : {40, 41, 42, 44})
        EXPECT_EQ(back->stacks.stackLanes[0][static_cast<std::size_t>(s)].used, 0) << s;
}

TEST(StateChunkRules, PitchSimilarLockAndSmallRecords)
{
    auto pitch = [](float hz) { Bytes b{1, 0, 0, 0}; putF32le(b, hz); return frame("KPIT", b); };
    // A pitch just below the range is refused and not raised to the limit, unlike the splits of
    // the note map, where 60 becomes 70.
    EXPECT_EQ(readChunks(pitch(67.9f))->kitPitch.present, 0);
    EXPECT_EQ(readChunks(pitch(kNaN))->kitPitch.present, 0);
    EXPECT_EQ(readChunks(pitch(320.0f))->kitPitch.pitchHz, 320.0f);

    SimilarRef ref;
    ref.lane = 2;
    ref.hitId = 9;
    ref.profileRate = 48000;
    ref.profile.assign(2304, 0.25f);
    // Writes two entries whatever count says, so count 7 announces more than the payload holds.
    auto simPayload = [&](int count, std::uint8_t secondLane) {
        Bytes p{1, 0, 0, 0, static_cast<std::uint8_t>(count)};
        for (int i = 0; i < 2; ++i) {
            putU8(p, i == 0 ? ref.lane : secondLane);
            putU64le(p, static_cast<std::uint64_t>(ref.hitId));
            putU32le(p, 0);
            putF32le(p, 0.0f);
            putU32le(p, static_cast<std::uint32_t>(ref.profileRate));
            putU8(p, 0);
            putU32le(p, 2304);
            for (int k = 0; k < 2304; ++k)
                putF32le(p, 0.25f);
        }
        return p;
    };
    EXPECT_EQ(readChunks(frame("KSIM", simPayload(2, 3)))->ksim.refs.size(), 2u);
    // Two entries for the same lane void the list as a whole; the first one does not survive
    // either.
    EXPECT_TRUE(readChunks(frame("KSIM", simPayload(2, 2)))->ksim.refs.empty());
    EXPECT_TRUE(readChunks(frame("DSIM", simPayload(7, 3)))->dsim.refs.empty());
    // A profile value that is not finite keeps the entry out of the written chunk.
    auto src = makeStateRecord();
    src->ksim.refs.push_back(ref);
    src->ksim.refs.push_back(ref);  // same lane: only the first travels
    src->dsim.refs.push_back(ref);
    // This is the only DSIM entry, so leaving it out leaves out the whole chunk, as the tag count
    // below shows.
    src->dsim.refs[0].profile[5] = kNaN;
    auto order = tags(chunkBlockOf(*src));
    EXPECT_EQ(std::count(order.begin(), order.end(), "DSIM"), 0);
    EXPECT_EQ(roundTrip(*src)->ksim.refs.size(), 1u);

    // TLCK with lock bits 0 is never written, and read with 0 leaves the defaults.
    src = makeStateRecord();
    src->lock.present = 1;
    order = tags(chunkBlockOf(*src));
    EXPECT_EQ(std::count(order.begin(), order.end(), "TLCK"), 0);
    EXPECT_EQ(readChunks(frame("TLCK", Bytes{1, 0, 0, 0, 0}))->lock.present, 0);

    // UNSV with an empty tag passes.
    UnsavedEdit u;
    u.present = 1;
    EXPECT_EQ(readChunks(frame("UNSV", chunkPayloadOf([&](Bytes& o) { writeUnsavedPayload(o, u); })))->unsaved.present, 1);

    // APSR: 400 rows write 384; ILAN of revision 1 keeps bytes 6..31; MZEM version word 9 reads.
    src = makeStateRecord();
    src->apsr.present = 1;
    // The writer stops at 384 rows, so the last 16 of the 400 are not saved.
    src->apsr.rows.assign(400, LanePhaseRow{1, 2, 3, 1});
    EXPECT_EQ(roundTrip(*src)->apsr.rows.size(), 384u);
    Bytes ilan{1, 0, 1, 0, 1, 4};
    // 32 bytes are already a multiple of 16, so framing adds no padding and the kept part is
    // exactly the 26 bytes from offset 6 on.
    ilan.resize(32, 0xEE);
    auto m = readChunks(frame("ILAN", ilan));
    EXPECT_EQ(m->ilan.extraBytes, Bytes(ilan.begin() + 6, ilan.end()));
    const Bytes back = chunkPayloadOf([&](Bytes& o) { writeInputLanePayload(o, m->ilan); });
    EXPECT_EQ(back, ilan);
    ModeZems z;
    z.present = 1;
    z.singleLane = 4;
    Bytes mz = chunkPayloadOf([&](Bytes& o) { writeModeZemsPayload(o, z); });
    // The low byte of the second word. An unfamiliar value there does not stop the fields from
    // being read, unlike the revision word of EDTP.
    mz[2] = 9;
    m = readChunks(frame("MZEM", mz));
    EXPECT_EQ(m->modeZems.present, 1);
    EXPECT_EQ(m->modeZems.singleLane, 4);
    // Without MZEM the single lane stays 1.
    EXPECT_EQ(readChunks({})->modeZems.singleLane, 1);
}
