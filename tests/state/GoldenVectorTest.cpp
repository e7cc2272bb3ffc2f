// Byte-exact vectors of the state block, its chunks and the map blob.
#include "StateTestSupport.h"
#include "state/MapBlob.h"
#include "state/SameState.h"
#include "state/StateChunks.h"

#include <gtest/gtest.h>

using namespace kv6::state;
using namespace kv6::state::test;

namespace {

// Builds single chunks, whole state blocks and map chunks from known records and holds their bytes
// against fixed hex, digests and checksums, so that a change of format shows up at once. Small
// chunks are compared in full through chunkOf, which lets a callback write the payload and then
// frames it; large ones by size, SHA-256 and trailing checksum. The block tests also read bytes
// back and compare the model with a fresh one. Byte offsets into a map chunk are written as 24,
// the frame header, plus the offset in the payload.
template <typename Write>
Bytes chunkOf(const char* tag, Write write)
{
    Bytes payload, out;
    write(payload);
    writeChunk(out, tag, payload);
    return out;
}

// The chunk of `tag` inside a block, found by walking the frames.
Bytes chunkIn(const Bytes& b, const char* tag)
{
    // The block header takes 16 bytes: magic, version and a 64-bit length. The first frame starts
    // right after it.
    std::size_t at = 16;
    while (at + 28 <= b.size()) {
        // A frame is 24 header bytes, L payload bytes and a 4-byte checksum, so 28 + L leads to
        // the next one. With a payload of 16 the step is 44. The walk relies on a well-formed
        // block.
        const std::size_t L = static_cast<std::size_t>(loadU64(b.data() + at + 8));
        if (std::equal(tag, tag + 4, b.begin() + static_cast<std::ptrdiff_t>(at)))
            return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 28 + L));
        at += 28 + L;
    }
    // An empty result means the tag was not found; a found chunk has at least 28 bytes, so the two
    // can't be confused.
    return {};
}

}  // namespace

TEST(StateGolden, SmallChunksByteForByte)
{
    auto m = makeStateRecord();
    struct Case {
        const char* name;
        Bytes got;
        const char* want;
    };
    // Given out of order on purpose: the expected bytes list a, ab, b. The payload is 8 bytes of
    // head plus 7 + 8 + 7 for the entries, 30 in all, and two zero bytes bring it to 32, the 0x20
    // in the length field.
    std::vector<ParamValue> three{{"b", 0.5f}, {"ab", 2.0f}, {"a", 1.0f}};
    InputLaneState ilan;
    ilan.present = 1;
    ilan.bound = 1;
    ilan.lane = 3;
    const Case cases[] = {
        {"unknown ABCD", frame("ABCD", {}), "414243440100000000000000000000000000000000000000f218a436"},
        {"PRM6 empty", chunkOf("PRM6", [&](Bytes& p) { writeParamPayload(p, {}); }),
         "50524d36 01000000 1000000000000000 0000000000000000 0100000000000000 0000000000000000 1d2179dc"},
        {"PRM6 a ab b", chunkOf("PRM6", [&](Bytes& p) { writeParamPayload(p, three); }),
         "50524d360100000020000000000000000000000000000000 01000000 03000000 0100 61 0000803f 0200 6162 00000040 "
         "0100 62 0000003f 0000 b4096474"},
        {"STAK empty", chunkOf("STAK", [&](Bytes& p) { writeStackPayload(p, m->stacks); }),
         "5354414b 01000000 1000000000000000 0000000000000000 01000600 000000000000 000000000000 0272fe3a"},
        {"HOST none", chunkOf("HOST", [&](Bytes& p) { writeHostedPluginPayload(p, m->hostedPlugin); }),
         "484f5354 01000000 2000000000000000 0000000000000000 0100 0000 000000 0000 00000000 0000 00 00000000 "
         "000000000000000000000000 75434f7b"},
        {"NMAP default", chunkOf("NMAP", [&](Bytes& p) { p = writeNoteMap(m->noteMap); }),
         "4e4d4150010000004000000000000000 0000000000000000 0200 0400 00 01 06 240a260a2a0a2d0a330a310a 04 00 01 01 "
         "292d2f32 2a2c2e 0000e642 00001b43 00005243 7b14ee3e ba494c3f 00 00000000000000000000000000 662417e4"},
        {"ILAN", chunkOf("ILAN", [&](Bytes& p) { writeInputLanePayload(p, ilan); }),
         "494c414e0100000010000000000000000000000000000000 0100 0000 01 03 00000000000000000000 0b61d4ed"},
    };
    // The expected strings are spaced for reading. Turning them into bytes and back gives both
    // sides the same spelling, and a failure prints as hex.
    for (const auto& c : cases)
        EXPECT_EQ(toHex(c.got), toHex(hex(c.want))) << c.name;
}

TEST(StateGolden, LargeChunksByDigest)
{
    auto m = makeStateRecord();
    struct Case {
        const char* name;
        Bytes got;
        std::size_t size;
        const char* sha;
        std::uint32_t crc;
    };
    // The sizes count the 28 frame bytes, so ZEML's 108 means a payload of 80, a multiple of 16
    // like the others.
    const Case cases[] = {
        {"ZEML", chunkOf("ZEML", [&](Bytes& p) { writeZemLanesPayload(p, m->zemLanes); }), 108,
         "00dab80897f8bec2cfde3a66fec688d10a0d2d18d58e9f760279342b6b8aa8f0", 0x976b4076},
        {"IRSL", chunkOf("IRSL", [&](Bytes& p) { writeIrSlotsPayload(p, m->irSlots); }), 76,
         "120da4b3de732221a976179888c65a39dc1612f8131b0e45780abe51b3db88c7", 0x245ac916},
        {"EDTP", chunkOf("EDTP", [&](Bytes& p) { writeEditPanelPayload(p, m->editPanel); }), 1452,
         "90a0997aa3e8c12e913a604537d1aca3388899aaeac6960afeb7d0cda5d587ee", 0xcf3c7d0b},
        {"SYNP", chunkOf("SYNP", [&](Bytes& p) { writeSynthPayload(p, m->synth); }), 764,
         "fec38523143fa99f45d92ee59550f1ae40c1fa56ca36a6f0a1ff45a5a1b7ed5f", 0x96870e4d},
    };
    for (const auto& c : cases) {
        // This has to stop the test on a mismatch, because the checksum below is read at an offset
        // taken from the expected size.
        ASSERT_EQ(c.got.size(), c.size) << c.name;
        EXPECT_EQ(sha256Hex(c.got), c.sha) << c.name;
        EXPECT_EQ(loadU32(c.got.data() + c.size - 4), c.crc) << c.name;
    }
}

TEST(StateGolden, FreshModelBlockAndItsReadBack)
{
    auto m = makeStateRecord();
    Bytes b;
    writeStateBlock(b, *m);
    ASSERT_EQ(b.size(), 2656u);
    // The length field is 0x0a50 = 2640, which is the 2656 bytes of the block without its own
    // 16-byte header.
    EXPECT_EQ(toHex(Bytes(b.begin(), b.begin() + 16)), "4b56365303000000500a000000000000");
    EXPECT_EQ(sha256Hex(b), "2024cb3bac9741b4362407edb26a6d65bf69906c38e03a076f6fffbf828c4847");

    // Read back it equals a fresh model: EDTP and STAK bring the defaults the
    // reader's two overrides had cleared.
    auto back = makeStateRecord();
    // The extra parameter makes the target differ from a fresh model, so the read has to replace
    // the list and not add to it.
    back->params.push_back({"x", 1.0f});
    const StateReadResult r = read(b, *back);
    ASSERT_EQ(r.ok, 1) << r.text;
    EXPECT_TRUE(sameState(*back, *m));
}

TEST(StateGolden, EmptyBlockGivesDefaultsWithTheReaderOverrides)
{
    auto target = makeStateRecord();
    // Set before the read and left at its default in the expected record, so the read must reset
    // what the target held.
    target->hasTempo = 1;
    // A header with length 0 and no chunks is a valid block.
    const StateReadResult r = read(hex("4b563653 03000000 0000000000000000"), *target);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.code, 0);
    auto want = makeStateRecord();
    // With no EDTP or STAK chunk to bring the defaults back, the reader leaves roomMixMode at 0 in
    // the edit panel lanes and in the stack slots.
    for (auto& lane : want->editPanel.lanes)
        lane.roomMixMode = 0;
    for (auto& stack : want->stacks.stackLanes)
        for (auto& slot : stack)
            slot.block.roomMixMode = 0;
    EXPECT_TRUE(sameState(*target, *want));
}

TEST(StateGolden, UnknownChunkIsKeptAndWrittenAfterEverythingElse)
{
    const Bytes abcd = hex("414243440100000000000000000000000000000000000000f218a436");
    // The length 0x1c is 28, exactly one frame with an empty payload.
    const Bytes in = hex("4b563653030000001c00000000000000414243440100000000000000000000000000000000000000f218a436");
    auto m = makeStateRecord();
    m->unsaved.present = 1;
    ASSERT_EQ(read(in, *m).ok, 1);
    ASSERT_EQ(m->unknownChunks.size(), 1u);
    EXPECT_EQ(m->unknownChunks[0].bytes, abcd);
    // Set again so that the written block has a UNSV chunk whatever the read left here. Without
    // one, the check that the unknown chunk comes last would say less.
    m->unsaved.present = 1;
    Bytes out;
    writeStateBlock(out, *m);
    // Guards the iterator arithmetic below, which steps back from the end by the size of the kept
    // chunk.
    ASSERT_GT(out.size(), abcd.size());
    EXPECT_EQ(Bytes(out.end() - static_cast<std::ptrdiff_t>(abcd.size()), out.end()), abcd);
    EXPECT_FALSE(chunkIn(out, "UNSV").empty());
}

TEST(StateGolden, EmptyMapChunkAndBlobRecords)
{
    Bytes chunk;
    const MapBlobRecord main;
    writeMapChunk(chunk, main, MapSpanLists{}, MapAuxRecord{}, nullptr, nullptr);
    // 24 bytes of frame header, 240 of payload and 4 of checksum, which puts the checksum at 264.
    ASSERT_EQ(chunk.size(), 268u);
    EXPECT_EQ(sha256Hex(chunk), "b13206d055dc69519df220436c8b235d8650cd0ace563ae9b7f0a2445d6f980b");
    EXPECT_EQ(loadU32(chunk.data() + 264), 0x952e48e7u);
    // The 42 header bytes start with the magic, major 17, minor 2 and the rate 0x0000ac44 = 44100.
    // Six 4-byte hit counts and the edit count follow, which puts the next section at 42 + 24 + 4
    // = 70.
    EXPECT_EQ(toHex(Bytes(chunk.begin() + 24, chunk.begin() + 24 + 42)),
              toHex(hex("4b564d50 1100 0200 44ac0000 0100000000000000 00000000 01000000 ffffffffffffff7f 010101010101")));
    // Tuning after the 24 hit-count bytes and the edit count: T0, T2, T1, T3.
    EXPECT_EQ(toHex(Bytes(chunk.begin() + 24 + 70, chunk.begin() + 24 + 86)), toHex(hex("3370403e 00002842 00000000 3370403e")));
    // The end sentinel takes payload bytes 234 to 237, and two zero bytes fill the payload up to
    // 240.
    EXPECT_EQ(toHex(Bytes(chunk.begin() + 24 + 234, chunk.begin() + 24 + 240)), "4b564d450000");

    // One hit in lane 0: frame 4410, values 1..7, choice 5000 (written -1), A 2, B 0, C -7, D 0.5.
    MapBlobRecord withHit;
    kv6::map::MapHit h;
    h.frame = 4410;
    h.level = std::bit_cast<float>(1u);
    h.peak = std::bit_cast<float>(2u);
    h.class1 = 3;
    h.class2 = 4;
    // The two halves differ so that the bytes show the low word, 5, going out before the high
    // word, 6.
    h.class3 = 5u | (6ull << 32);
    h.revision = 7;
    h.onsetIndex = 5000;
    h.lane = 2;
    h.flags = 0;
    h.measure = -7.0f;
    h.rms = 0.5f;
    withHit.map.lanes[0].hits.push_back(h);
    // The same vector is used for each write. The offsets hold because the writer replaces its
    // contents and does not append.
    writeMapChunk(chunk, withHit, MapSpanLists{}, MapAuxRecord{}, nullptr, nullptr);
    // Lane 0's count sits at 42, so its first hit starts at 46 and takes 50 bytes.
    EXPECT_EQ(toHex(Bytes(chunk.begin() + 24 + 46, chunk.begin() + 24 + 96)),
              toHex(hex("3a11000000000000 01000000 02000000 03000000 04000000 05000000 06000000 07000000 ffffffff 02 00 "
                        "0000e0c0 0000003f")));

    // One edit: id 7, kind 1, lane 2, frame 1000, gain 0.5, articulation 2, valueA 0, valueB 0.25f, matched -1.
    MapBlobRecord withEdit;
    kv6::map::HitEditEvent e;
    e.sequence = 7;
    e.kind = 1;
    e.lane = 2;
    e.frame = 1000;
    e.resolvedFrame = -1;
    withEdit.map.events.push_back(e);
    MapEditPayload x;
    x.gain = 0.5f;
    x.articulation = 2;
    x.valueB = std::bit_cast<std::uint32_t>(0.25f);
    withEdit.editPayloads.push_back(x);
    writeMapChunk(chunk, withEdit, MapSpanLists{}, MapAuxRecord{}, nullptr, nullptr);
    // With no hits the edits start at 70, and one edit takes 44 bytes. For kind 1 the gain fills
    // the eight bytes after the frame, where other kinds have their signature.
    EXPECT_EQ(toHex(Bytes(chunk.begin() + 24 + 70, chunk.begin() + 24 + 114)),
              toHex(hex("07000000 01 02 e803000000000000 0000003f00000000 0000000000000000 0000803e ffffffffffffffff 00 16")));
}
