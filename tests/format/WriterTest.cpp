/*
 * Writes small kit models through the writer, into a memory sink or straight to bytes, then reads
 * the result back with the container's own parsers. The helpers follow the path a reader takes:
 * the superblock at byte 0 gives the directory offset, the directory gives the chunk offsets, and
 * the MTAD chunk at byte 64 gives the end of the head. The layout tests compare those numbers with
 * one another, so a writer that moves a chunk must update them all. The refusal tests pin the
 * error code or the exact message, and with them the order in which the checks run.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Hex.h"
#include "KitFixtures.h"
#include "format/Directory.h"
#include "runtime/Checksums.h"

using namespace kv6::fmt;
using namespace kv6::fmt::testing;

namespace {

// Records every call the writer makes on its sink.
class RecordingSink final : public Zem6Sink {
public:
    std::vector<std::string> calls;
    MemorySink memory;
    // At -1 no append fails. A value n lets n appends through and counts down to 0, and from then
    // on each append fails.
    int failAfterAppends = -1;

    Result<Unit> append(const std::uint8_t* b, std::size_t n) override {
        // The failing append returns before it is recorded, so calls holds just the appends that
        // reached the memory sink.
        if (failAfterAppends == 0) return Error(ErrorCode::WriteIo, "disk full");
        if (failAfterAppends > 0) --failAfterAppends;
        calls.push_back("append " + std::to_string(n));
        return memory.append(b, n);
    }
    Result<Unit> overwriteHead(const std::uint8_t* b, std::size_t n) override {
        calls.push_back("head " + std::to_string(n));
        return memory.overwriteHead(b, n);
    }
};

// parse gets a pointer without a length, so the file must hold at least a whole 64-byte
// superblock.
Superblock superblockOf(const Bytes& file) { return Superblock::parse(file.data()).value(); }

Directory directoryOf(const Bytes& file) {
    const Superblock sb = superblockOf(file);
    // UINT64_MAX switches off the size limit in practice; the error code is the one chunkAt would
    // report if the limit were passed.
    auto view = chunkAt(file, sb.dir_offset, UINT64_MAX, ErrorCode::DirPolicyBytes).value();
    return decodeDirectory(view.payloadView(), file.size(), Zem6ReaderPolicy{}).value();
}

std::string typesOf(const Directory& d) {
    std::string s;
    // Each entry ends with a space, the last one too, so an expected string needs its trailing
    // space.
    for (const auto& e : d.entries) s += fourccText(e.type) + std::to_string(e.uid) + " ";
    return s;
}

std::uint64_t headBytesOf(const Bytes& file) {
    // MTAD can be found without the directory because it follows the 64-byte superblock directly.
    auto mtad = chunkAt(file, 64, UINT64_MAX, ErrorCode::MtadTooLarge).value();
    return decodeMtad(mtad.payloadView()).value().head_bytes;
}

}  // namespace

TEST(KitWriter, MinimalEmptyKitMatchesGoldenFile) {
    const Bytes golden = readBytesFile(std::string(KV6_GOLDEN_DIR) + "/empty-kit.zem");
    ASSERT_EQ(golden.size(), 272u);
    auto file = writeZem6ToBytes(Zem6Model{}, {});
    ASSERT_TRUE(file.ok()) << file.message();
    EXPECT_EQ(toHex(*file), toHex(golden));
    const Superblock sb = superblockOf(*file);
    // The numbers add up: 64 bytes of superblock and 80 of MTAD put the directory at 144. Its 95
    // bytes end at 239, padding takes them to 240, and the closing 32 bytes make 272. With no
    // audio, the head ends where the directory begins, hence 144 again.
    EXPECT_EQ(sb.dir_offset, 144u);
    EXPECT_EQ(sb.dir_length, 95u);
    EXPECT_EQ(sb.file_bytes, 272u);
    EXPECT_EQ(headBytesOf(*file), 144u);
}

TEST(KitWriter, SinkCallSequence) {
    Zem6Model m;
    std::vector<PayloadBlob> blobs;
    addSample(m, blobs, 10);
    RecordingSink sink;
    ASSERT_TRUE(writeZem6Core(m, stagedOf(blobs), fetchFrom(blobs), {}, sink).ok());
    // Six appends and one overwrite. The superblock goes out first to hold its place and is
    // written again at the very end, since the directory offset and file size are known only after
    // everything else is down. The 32-byte append closes the file before that.
    ASSERT_EQ(sink.calls.size(), 7u);
    EXPECT_EQ(sink.calls.front(), "append 64");
    EXPECT_EQ(sink.calls[5], "append 32");
    EXPECT_EQ(sink.calls.back(), "head 64");
    EXPECT_EQ(superblockOf(sink.memory.bytes()).file_bytes, sink.memory.bytes().size());

    RecordingSink failing;
    failing.failAfterAppends = 2;
    auto r = writeZem6Core(m, stagedOf(blobs), fetchFrom(blobs), {}, failing);
    EXPECT_EQ(r.code(), ErrorCode::WriteIo);
    // Two appends succeed and the third fails. The writer must stop there: a further append or a
    // head overwrite would show up as an extra call or leave a superblock on a broken file.
    EXPECT_EQ(failing.calls.size(), 2u);
}

TEST(KitWriter, ChunkPlanOrder) {
    Zem6Model m;
    m.mtad.next_uid = 20;
    m.summ.present = true;
    m.lgcy = LgcyRecord{};
    // Sample 1 uses AUDI 4 and AUDT 9, sample 3 uses AUDI 2 and has no tail; the 0 stands for
    // none. The audio uids run against the row order, so a writer that sorted by uid would give
    // itself away.
    for (auto [uid, audi, audt] : {std::tuple{1, 4, 9}, std::tuple{3, 2, 0}}) {
        SmplEntry row;
        row.uid = std::uint64_t(uid);
        row.audi_uid = std::uint64_t(audi);
        if (audt) row.audt_uid = std::uint64_t(audt);
        m.samples.push_back(row);
    }
    m.summ.sample_count = 2;
    m.peak.points_per_sample = 1;
    // Two samples with one point each and two values per point make four values.
    m.peak.data = {1, 2, 3, 4};
    // The last field picks the side of the audio: false puts DESC in the head, true puts PRVW
    // behind the tails.
    m.preserved_chunks = {PreservedChunk{chunk::PRVW, 0, 1, 7, {5}, true},
                          PreservedChunk{chunk::DESC, 0, 1, 0, {6}, false}};
    const std::vector<PayloadBlob> blobs = {{9, chunk::AUDT, pcmPayload(3, 2, 5)},
                                            {4, chunk::AUDI, pcmPayload(5, 1)},
                                            {2, chunk::AUDI, pcmPayload(4)}};
    auto file = writeZem6ToBytes(m, blobs);
    ASSERT_TRUE(file.ok()) << file.message();
    const Directory d = directoryOf(*file);
    // The blobs were handed over as 9, 4, 2, yet the file has AUDI 4, AUDI 2, AUDT 9: the sample
    // rows decide the order, and all heads come before the first tail.
    EXPECT_EQ(typesOf(d), "MTAD0 SUMM0 SMPL0 PEAK0 DESC0 AUDI4 AUDI2 AUDT9 LGCY0 PRVW7 ");
    EXPECT_EQ(headBytesOf(*file), d.find(chunk::AUDI, 4)->offset);
    EXPECT_EQ(superblockOf(*file).flags, kSuperblockHasTail | kSuperblockLegacyMark);
    for (const auto& e : d.entries) {
        const bool critical = e.type == chunk::MTAD || e.type == chunk::SMPL || e.type == chunk::AUDI ||
                              e.type == chunk::AUDT;
        EXPECT_EQ(e.flags, critical ? 1u : 0u) << fourccText(e.type);
    }
    // Chunks tile the file: the scan walks every one of them, DIRC last.
    auto scan = scanChunks(*file, file->size(), 100);
    ASSERT_TRUE(scan.ok()) << scan.message();
    // The directory does not list itself, so the scan finds ten entries plus DIRC, eleven chunks.
    EXPECT_EQ(scan->size(), d.entries.size() + 1);
    EXPECT_EQ(scan->back().type, chunk::DIRC);
}

TEST(KitWriter, SuperblockFlags) {
    Zem6Model m;
    std::vector<PayloadBlob> blobs;
    addSample(m, blobs, 4);
    EXPECT_EQ(superblockOf(*writeZem6ToBytes(m, blobs)).flags, 0u);
    // The mark can also be asked for through the options, without an LGCY record in the model.
    EXPECT_EQ(superblockOf(*writeZem6ToBytes(m, blobs, {true})).flags, kSuperblockLegacyMark);
}

TEST(KitWriter, StagedPayloadRefusals) {
    struct Case {
        const char* name;
        std::vector<PayloadBlob> blobs;
        ErrorCode code;
        const char* message;
    };
    const Bytes p = pcmPayload(2);
    // All cases run against one sample that wants AUDI 5, with next_uid 10, so valid uids are 1 to
    // 9. Several cases break more than one rule, and the expected message fixes which check comes
    // first. In "missing audi" the staged blob 6 is also unreferenced, but the missing 5 is
    // reported. In "uid at next" the uid range is reported although AUDI 5 is missing as well.
    const Case cases[] = {
        {"type", {{5, chunk::PEAK, p}}, ErrorCode::ModelInvalid, "payload blob type must be AUDI or AUDT (got 'PEAK')"},
        {"unprintable type", {{5, fourcc("AU\x01" "I"), p}}, ErrorCode::ModelInvalid,
         "payload blob type must be AUDI or AUDT (got 'AU\\x01I')"},
        {"uid 0", {{0, chunk::AUDI, p}}, ErrorCode::UidLaw, "payload blob uid 0 is reserved"},
        {"uid at next", {{10, chunk::AUDI, p}}, ErrorCode::UidLaw, "payload blob uid 10 >= MTAD.next_uid 10"},
        {"duplicate before references", {{5, chunk::AUDI, p}, {5, chunk::AUDI, p}}, ErrorCode::ModelInvalid,
         "duplicate payload blob ('AUDI', uid 5)"},
        {"missing audi", {{6, chunk::AUDI, p}}, ErrorCode::ModelInvalid,
         "sample uid 1 references AUDI uid 5 but no such payload blob was staged"},
        {"unreferenced", {{5, chunk::AUDI, p}, {8, chunk::AUDT, p}}, ErrorCode::ModelInvalid,
         "staged payload ('AUDT', uid 8) is referenced by no sample"},
    };
    for (const auto& c : cases) {
        Zem6Model m;
        m.mtad.next_uid = 10;
        SmplEntry row;
        row.uid = 1;
        row.audi_uid = 5;
        m.samples = {row};
        auto r = writeZem6ToBytes(m, c.blobs);
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
}

TEST(KitWriter, SharedPayloadsAndMissingTails) {
    Zem6Model m;
    m.mtad.next_uid = 20;
    SmplEntry a, b;
    a.uid = 1;
    a.audi_uid = 7;
    a.audt_uid = 8;
    b.uid = 2;
    b.audi_uid = 7;
    b.audt_uid = 8;
    m.samples = {a, b};
    const Bytes p = pcmPayload(2);
    auto r = writeZem6ToBytes(m, {{8, chunk::AUDT, p}, {7, chunk::AUDI, p}});
    // Both rows share AUDI 7 and AUDT 8; the AUDI clash is the one reported.
    EXPECT_EQ(r.message(), "payload ('AUDI', uid 7) referenced by more than one sample");
    m.samples = {a};
    r = writeZem6ToBytes(m, {{7, chunk::AUDI, p}});
    EXPECT_EQ(r.message(), "sample uid 1 references AUDT uid 8 but no such payload blob was staged");
    // With one row left and both its blobs staged the same model passes, which shows that the
    // refusals above came from the sharing and the missing tail.
    r = writeZem6ToBytes(m, {{7, chunk::AUDI, p}, {8, chunk::AUDT, p}});
    EXPECT_TRUE(r.ok()) << r.message();
    m.mtad.next_uid = 8;  // the model check runs first
    EXPECT_EQ(writeZem6ToBytes(m, {{7, chunk::AUDI, p}}).message(), "audt_uid 8 >= MTAD.next_uid 8");
}

TEST(KitWriter, SummaryCap) {
    // A kept key sized so that the SUMM payload is exactly 65536 bytes.
    auto modelWithSumm = [](std::size_t payloadBytes) {
        Zem6Model m;
        m.summ.present = true;
        // A first guess at the overhead around the bytes. Each round encodes, measures and
        // corrects by the difference. If the result is too long the unsigned difference wraps, and
        // adding it wraps back: 4 bytes too many makes content 4 smaller.
        std::size_t content = payloadBytes - 16;
        for (int i = 0; i < 8; ++i) {
            m.summ.kept_keys = {{30, encodeBytesItem(Bytes(content, 0))}};
            const std::size_t got = encodeSumm(m.summ)->size();
            if (got == payloadBytes) break;
            content += payloadBytes - got;
        }
        return m;
    };
    Zem6Model exact = modelWithSumm(65536);
    // The search may run out of rounds without hitting the size, so the size is confirmed before
    // the cap is judged.
    ASSERT_EQ(encodeSumm(exact.summ)->size(), 65536u);
    EXPECT_TRUE(writeZem6ToBytes(exact, {}).ok());
    Zem6Model over = modelWithSumm(65537);
    ASSERT_EQ(encodeSumm(over.summ)->size(), 65537u);
    auto r = writeZem6ToBytes(over, {});
    EXPECT_EQ(r.code(), ErrorCode::SummTooLarge);
    EXPECT_EQ(r.message(),
              "SUMM payload is 65537 bytes; the hard cap is 65536 (SUMM is bounded regardless of sample count)");
}

TEST(KitWriter, MtadFirstWindow) {
    // Grows a kept text until the written MTAD payload has the wanted size.
    auto modelWithMtad = [](std::size_t wanted) {
        Zem6Model m;
        std::size_t text = wanted - 40;
        for (int i = 0; i < 64; ++i) {
            m.mtad.kept_keys = {{30, encodeTextItem(std::string(text, 'x'))}};
            // head_bytes is stored inside the MTAD whose size is being measured, so the probe
            // needs a value as wide as the one the writer will settle on. CBOR takes three bytes
            // for 256 to 65535 and five from 65536 on; a small value here would make the measured
            // size too short.
            MtadRecord probe = m.mtad;
            probe.head_bytes = 70000;  // the fixed point lies above 65536: a 5-byte integer
            const std::size_t got = encodeMtad(probe)->size();
            if (got == wanted) break;
            text += wanted - got;
        }
        return m;
    };
    // The largest that fits: 64 bytes of superblock, 65444 of payload and 28 of chunk framing end
    // exactly at 65536.
    auto ok = writeZem6ToBytes(modelWithMtad(65444), {});
    ASSERT_TRUE(ok.ok()) << ok.message();
    auto big = writeZem6ToBytes(modelWithMtad(65445), {});
    EXPECT_EQ(big.code(), ErrorCode::MtadTooLarge);
    EXPECT_EQ(big.message(), "superblock+MTAD end at byte 65537 \xE2\x80\x94 they must end within the first 65536 bytes "
                             "(the two-step range read law)");
}

TEST(KitWriter, HeadBytesSettlesAcrossIntegerWidths) {
    // Head preserved chunks put the head end around 65536, where head_bytes
    // needs five bytes instead of three.
    for (std::size_t pad = 65300; pad < 65600; pad += 7) {
        Zem6Model m;
        std::vector<PayloadBlob> blobs;
        addSample(m, blobs, 3);
        // head_bytes sits in MTAD, ahead of the chunks it measures. When it grows by two bytes,
        // MTAD may grow and push the head end further, so the writer has to repeat until the value
        // and the layout agree. The step of 7 shares no factor with 8, so the pads go through
        // every remainder of the 8-byte alignment.
        m.preserved_chunks = {PreservedChunk{chunk::XTRA, 0, pad, 0, Bytes(pad, 1), false}};
        auto file = writeZem6ToBytes(m, blobs);
        ASSERT_TRUE(file.ok()) << file.message();
        const Directory d = directoryOf(*file);
        EXPECT_EQ(headBytesOf(*file), d.find(chunk::AUDI, 2)->offset) << pad;
    }
}

TEST(KitWriter, PreservedChunksThatReadersWouldRefuse) {
    struct Case {
        std::vector<PreservedChunk> chunks;
        const char* message;
    };
    // SMPL and SIGN are refused on whichever side of the audio they ask for. The two DESC chunks
    // lie on different sides but still clash, because type and uid must be unique over the whole
    // file.
    const Case cases[] = {
        {{PreservedChunk{chunk::SMPL, 0, 0, 0, {}, false}}, "preserved chunk 'SMPL' has a type the writer lays out itself"},
        {{PreservedChunk{chunk::SIGN, 0, 0, 0, {}, true}}, "preserved chunk 'SIGN' has a type the writer lays out itself"},
        {{PreservedChunk{chunk::DESC, 0, 0, 3, {}, false}, PreservedChunk{chunk::DESC, 0, 0, 3, {}, true}},
         "duplicate (type, uid) among preserved chunks: 'DESC' uid 3"},
    };
    for (const auto& c : cases) {
        Zem6Model m;
        m.preserved_chunks = c.chunks;
        auto r = writeZem6ToBytes(m, {});
        EXPECT_EQ(r.code(), ErrorCode::ModelInvalid);
        EXPECT_EQ(r.message(), c.message);
    }
}

TEST(KitWriter, ModelIsValidatedFirst) {
    Zem6Model m;
    m.mtad.next_uid = 0;
    // The blob has a forbidden type too, which would give ModelInvalid; UidLaw shows that the
    // model is checked before the blobs.
    auto r = writeZem6ToBytes(m, {{5, chunk::PEAK, {}}});
    EXPECT_EQ(r.code(), ErrorCode::UidLaw);
    EXPECT_EQ(r.message(), "MTAD next_uid must be >= 1");
}

TEST(KitWriter, ChunksHandedOverFramedAreWrittenAsTheyCame) {
    Zem6Model m;
    std::vector<PayloadBlob> blobs;
    addSample(m, blobs, 10);
    addSample(m, blobs, 33, 7);
    addSample(m, blobs, 5);
    const Bytes expected = writeZem6ToBytes(m, blobs).value();
    // Each blob framed as a reader finds it in a file: header, payload, trailer, no padding.
    std::vector<Bytes> framed;
    for (const auto& b : blobs) {
        Bytes chunk;
        writeChunk(chunk, b.type, kChunkCritical, b.uid, b.bytes);
        // writeChunk may add padding after the trailer. Cutting to payload plus framing leaves the
        // chunk as the directory would measure it.
        chunk.resize(b.bytes.size() + kChunkFramingBytes);
        framed.push_back(std::move(chunk));
    }
    // Marks every nth payload as framed: 1 marks them all, 2 marks indices 0, 2 and so on, which
    // mixes framed and bare payloads in one file.
    const auto stagedFramed = [&](std::size_t everyNth) {
        std::vector<StagedPayload> staged = stagedOf(blobs);
        for (std::size_t i = 0; i < staged.size(); i += everyNth) {
            staged[i].framed = true;
            // The hash covers the header and payload but not the 4-byte trailer at the end.
            staged[i].framedHash = blake2b128(framed[i].data(), framed[i].size() - 4);
        }
        return staged;
    };
    for (std::size_t everyNth : {1u, 2u}) {
        std::vector<StagedPayload> staged = stagedFramed(everyNth);
        // Returns views into framed and blobs and leaves the scratch buffer unused, so both
        // vectors must stay alive and unchanged until the write is done.
        const PayloadSupplier mixed = [&](std::size_t i, Bytes&) -> Result<ByteView> {
            return staged[i].framed ? ByteView(framed[i]) : ByteView(blobs[i].bytes);
        };
        MemorySink sink;
        ASSERT_TRUE(writeZem6Core(m, staged, mixed, {}, sink).ok());
        EXPECT_EQ(toHex(sink.bytes()), toHex(expected)) << "every " << everyNth;
    }

    // A framed view the writer would not have framed that way is refused, never written.
    struct Row {
        const char* name;
        // Each damage changes the first chunk or its staging entry. Byte 16 lies in the uid field
        // and byte 4 in the flags, where 1 is expected; 20 bytes are fewer than the 28 of framing
        // alone.
        std::function<void(Bytes&, StagedPayload&)> damage;
        std::string message;
    } rows[] = {
        {"other uid in the header", [](Bytes& c, StagedPayload&) { c[16] ^= 1; },
         "internal: framed payload ('AUDI', uid 2) has another header"},
        {"flags 3", [](Bytes& c, StagedPayload&) { c[4] = 3; },
         "internal: framed payload ('AUDI', uid 2) has another header"},
        {"shorter than its framing", [](Bytes& c, StagedPayload&) { c.resize(20); },
         "internal: a framed payload without its framing"},
        {"no hash", [](Bytes&, StagedPayload& s) { s.framedHash.reset(); },
         "internal: a framed payload without its framing"},
    };
    for (const auto& row : rows) {
        // Fresh copies for each row keep one row's damage out of the next.
        std::vector<Bytes> supplied = framed;
        std::vector<StagedPayload> staged = stagedFramed(1);
        row.damage(supplied[0], staged[0]);
        const PayloadSupplier damaged = [&](std::size_t i, Bytes&) -> Result<ByteView> { return ByteView(supplied[i]); };
        MemorySink sink;
        auto r = writeZem6Core(m, staged, damaged, {}, sink);
        EXPECT_EQ(r.code(), ErrorCode::ModelInvalid) << row.name;
        EXPECT_EQ(r.message(), row.message) << row.name;
    }
}
