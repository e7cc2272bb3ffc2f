/*
 * Checks how Zem6File opens a kit file, finds its directory, loads the model and proves chunks as
 * they are read. Tests build a file image in memory, with the real writer or chunk by chunk for
 * layouts the writer would not give, damage it where needed, and open it from a temporary
 * directory. Control follows the reader's own path: superblock, then directory by superblock
 * pointer, footer pointer or scan, then the model, then audio on request. Most cases compare the
 * exact error code and message, so they also fix the order in which checks run.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "Hex.h"
#include "KitFixtures.h"
#include "KitImage.h"
#include "format/Reader.h"
#include "support/TestEnv.h"

using namespace kv6::fmt;
using namespace kv6::fmt::testing;

namespace {

// GoogleTest creates a new fixture object for each test, so directory and counter start afresh and
// tests do not see one another's files.
class KitReader : public ::testing::Test {
protected:
    std::string dir = kv6::test::makeTempDir("kits");
    int counter = 0;

    // A new name per call matters: tests keep one kit open while they write the next, and reusing
    // the path would change the file under the open reader.
    std::string put(const Bytes& bytes) {
        const std::string path = dir + "/k" + std::to_string(++counter) + ".zem";
        writeBytesFile(path, bytes);
        return path;
    }

    Result<Zem6File> openBytes(const Bytes& bytes, const Zem6ReaderPolicy& policy = {}) {
        return Zem6File::open(put(bytes), policy);
    }

    // Fills many optional parts of the model at once, so that one round trip covers them. Audio
    // goes into blobs, separate from the model, and the caller must pass both to the writer.
    static Zem6Model richModel(std::vector<PayloadBlob>& blobs) {
        Zem6Model m;
        m.mtad.instrument_name = "Snare";
        m.mtad.kept_keys = {{30, encodeTextItem("kept")}};
        addSample(m, blobs, 40);
        addSample(m, blobs, 16, 24);
        m.samples[0].kept_keys = {{26, hex("83 00 00 00")}};
        m.summ.present = true;
        m.summ.sample_count = 2;
        m.peak.points_per_sample = 2;
        m.peak.data.assign(8, 0x7F);
        m.lgcy = LgcyRecord{{'Z', 'e', 'm'}, {1, 2}, std::nullopt, {"note"}, {}};
        // One preserved chunk belongs before the audio and one after it. The writer has to put
        // them on the right sides for after_head to come back as it was.
        m.preserved_chunks = {PreservedChunk{chunk::DESC, 0, 3, 0, {1, 2, 3}, false},
                              PreservedChunk{fourcc("ZZZZ"), 0, 2, 4, {9, 9}, true}};
        return m;
    }
};

// The layout the writer gives a model without samples: MTAD at 64, SMPL at 80.
Bytes emptyKit() { return writeZem6ToBytes(Zem6Model{}, {}).value(); }

TEST_F(KitReader, WrittenKitOpensWithItsModel) {
    std::vector<PayloadBlob> blobs;
    const Zem6Model m = richModel(blobs);
    const Bytes file = writeZem6ToBytes(m, blobs, {true}).value();
    auto f = openBytes(file);
    ASSERT_TRUE(f.ok()) << f.message();
    // directory_source tells which way led to the directory: 0 for the superblock pointer, 1 for
    // the footer pointer, 2 for the linear scan.
    EXPECT_EQ(f->directory_source, 0u);
    EXPECT_TRUE(f->warnings.empty());
    EXPECT_EQ(f->publisher.publisherClass, 3u);
    EXPECT_EQ(f->publisher.label, "USER");
    EXPECT_EQ(f->publisher.signedMark, 0);
    EXPECT_EQ(f->superblock.flags, kSuperblockHasTail | kSuperblockLegacyMark);

    Zem6Model expected = m;
    // The writer fills in head_bytes with the offset of the first AUDI chunk, which the model in
    // memory does not know. The expected value is patched with the offset found in the file before
    // the two are compared.
    expected.mtad.head_bytes = f->findChunk(chunk::AUDI, m.samples[0].audi_uid)->offset;
    EXPECT_EQ(f->model, expected);
    EXPECT_FALSE(f->model.preserved_chunks[0].after_head);
    EXPECT_TRUE(f->model.preserved_chunks[1].after_head);

    // Audio comes back byte for byte, whole or streamed.
    for (const auto& blob : blobs) {
        const DirEntry* e = f->findChunk(blob.type, blob.uid);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(*f->readChunk(*e), blob.bytes);
        auto range = f->checkChunkHeader(*e);
        ASSERT_TRUE(range.ok());
        Bytes streamed(blob.bytes.size() + 10, 0);
        // Starts at byte 5 and offers a buffer larger than what remains. The read stops at the end
        // of the payload and returns the shorter count; a read starting exactly at the end returns
        // 0 and is no error.
        auto n = readPayload(*range, 5, streamed.data(), streamed.size());
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(*n, blob.bytes.size() - 5);
        EXPECT_TRUE(std::equal(blob.bytes.begin() + 5, blob.bytes.end(), streamed.begin()));
        EXPECT_EQ(*readPayload(*range, range->length, streamed.data(), 4), 0u);
    }

    // Written again from the loaded model and the same audio, the file is identical.
    EXPECT_EQ(writeZem6ToBytes(f->model, blobs, {true}).value(), file);
}

TEST_F(KitReader, MovedFileKeepsItsDescriptor) {
    auto f = openBytes(emptyKit());
    ASSERT_TRUE(f.ok());
    const int fd = f->fd;
    Zem6File moved = std::move(*f);
    EXPECT_EQ(moved.fd, fd);
    // The source must give up the number. If both objects kept it, closing one would leave the
    // other with a descriptor that is closed or already belongs to another file.
    EXPECT_EQ(f->fd, -1);
    Zem6File other;
    other = std::move(moved);
    EXPECT_EQ(other.fd, fd);
    EXPECT_TRUE(other.findChunk(chunk::SMPL, 0));
    other.close();
    EXPECT_EQ(other.fd, -1);
    // Nothing may open a file between the close and this check, since the system could hand out
    // the same number again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
}

TEST_F(KitReader, ContainerRefusals) {
    auto missing = Zem6File::open(dir + "/none.zem");
    EXPECT_EQ(missing.code(), ErrorCode::ReadIo);
    EXPECT_EQ(missing.message(), "cannot open '" + dir + "/none.zem' for reading");

    // The smallest possible file is a 64-byte superblock plus a 32-byte footer, so 95 bytes is one
    // short. The size is checked before the contents are looked at.
    auto small = openBytes(Bytes(95, 0));
    EXPECT_EQ(small.code(), ErrorCode::BadMagic);
    EXPECT_EQ(small.message(), "file is 95 bytes \xE2\x80\x94 smaller than superblock+footer (96)");

    Bytes longer = emptyKit();
    longer.push_back(0);
    auto l = openBytes(longer);
    EXPECT_EQ(l.code(), ErrorCode::FileBytesMismatch);
    EXPECT_EQ(l.message(), "superblock declares 272 file bytes but the file holds 273 (truncation or trailing garbage)");

    Bytes crc = emptyKit();
    // Flips a bit in the superblock without renewing its CRC. The other tests use editSuperblock
    // instead, which leaves a superblock that still passes the CRC, so that they reach the later
    // checks.
    crc[20] ^= 1;
    EXPECT_EQ(openBytes(crc).code(), ErrorCode::BadSuperblockCrc);
}

TEST_F(KitReader, RecoveryThroughFooterAndScan) {
    std::vector<PayloadBlob> blobs;
    Zem6Model m;
    addSample(m, blobs, 8);
    const Bytes good = writeZem6ToBytes(m, blobs).value();
    const Superblock sb = Superblock::parse(good.data()).value();

    // Superblock points at the SMPL chunk; the footer still points at DIRC.
    Bytes viaFooter = good;
    // Offset 80 frames no DIRC chunk, so the superblock's pointer fails. Its dir_hash is still
    // right and confirms the directory that the footer leads to.
    editSuperblock(viaFooter, [](Superblock& s) { s.dir_offset = 80; });
    auto f = openBytes(viaFooter);
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->directory_source, 1u);
    EXPECT_EQ(f->warnings, (std::vector<std::string>{"footer disagrees with the superblock (recovery candidates differ)",
                                                     "directory recovered through the footer pointer"}));

    // Both pointers damaged: the scan finds the DIRC chunk with the superblock's hash.
    Bytes viaScan = viaFooter;
    viaScan[viaScan.size() - 1] = 0;  // footer magic
    f = openBytes(viaScan);
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->directory_source, 2u);
    EXPECT_EQ(f->warnings, (std::vector<std::string>{"footer damaged: footer magic mismatch",
                                                     "directory rebuilt by linear scan"}));

    // Footer equal to the superblock: it is not tried again; the scan runs.
    Bytes same = good;
    editSuperblock(same, [](Superblock& s) { s.dir_offset = 80; });
    // The footer takes up the last 32 bytes. With the same wrong offset in both places there is no
    // second candidate, and a retry would only repeat the first failure.
    const auto footer = Footer::write(Footer{80, sb.dir_length, sb.file_bytes});
    std::copy(footer.begin(), footer.end(), same.end() - 32);
    f = openBytes(same);
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->directory_source, 2u);

    // No DIRC with the right hash: the directory is rebuilt from the chunks.
    Bytes rebuilt = viaScan;
    // With the hash changed as well, the intact DIRC is no longer accepted, and the entries are
    // put together from the chunks themselves. The three entries are MTAD, SMPL and one AUDI; DIRC
    // does not list itself.
    editSuperblock(rebuilt, [](Superblock& s) { s.dir_hash[0] ^= 1; });
    f = openBytes(rebuilt);
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->directory_source, 2u);
    EXPECT_EQ(f->directory.size(), 3u);
    EXPECT_EQ(f->model.samples, m.samples);
}

TEST_F(KitReader, FailureRankingWhenNoDirectoryIsFound) {
    // Superblock and footer only: the scan finds nothing.
    auto bare = [](std::uint64_t dirOffset, std::uint64_t dirLength) {
        // 64 bytes of superblock and 32 of footer leave no room for a chunk. Both hold the same
        // pointer, so the result shows how the superblock's pointer failed, followed by a scan
        // that comes up empty.
        Bytes b(96, 0);
        Superblock sb;
        sb.dir_offset = dirOffset;
        sb.dir_length = dirLength;
        sb.file_bytes = 96;
        const auto head = Superblock::write(sb);
        std::copy(head.begin(), head.end(), b.begin());
        const auto footer = Footer::write(Footer{dirOffset, dirLength, 96});
        std::copy(footer.begin(), footer.end(), b.begin() + 64);
        return b;
    };
    // The general code is used when the pointer itself makes no sense, and the first failure is
    // quoted at the end of the message. The two cases after this keep their own codes, because a
    // policy limit or a range outside the file tells the caller more.
    auto sixes = openBytes(bare(64, 0));
    EXPECT_EQ(sixes.code(), ErrorCode::DirectoryUnrecoverable);
    EXPECT_EQ(sixes.message(), "directory unrecoverable (superblock pointer, footer pointer and linear scan all "
                               "failed): directory pointer declares only 0 bytes");

    Zem6ReaderPolicy policy;
    policy.max_dir_bytes = 100;
    auto thirteen = openBytes(bare(64, 101), policy);
    EXPECT_EQ(thirteen.code(), ErrorCode::DirPolicyBytes);
    EXPECT_EQ(thirteen.message(), "this file declares a 101-byte directory; the current limit is 100 bytes");

    // A length of 29 is just above the 28 bytes that frame a chunk, so the length check passes and
    // the range check decides. The chunk region is empty here, from 64 to 64, so [64,93) cannot
    // lie inside it.
    auto outside = openBytes(bare(64, 29));
    EXPECT_EQ(outside.code(), ErrorCode::DirEntryOutOfBounds);
    EXPECT_EQ(outside.message(), "directory pointer [64,93) lies outside the chunk region");

    // A pointer at a chunk that is not DIRC, then a hash mismatch that outranks it.
    Bytes kit = emptyKit();
    // Three ways are closed at once: the pointer leads to something other than DIRC, the broken
    // footer magic below rules out the footer, and the changed hash keeps the scan from accepting
    // the real DIRC.
    editSuperblock(kit, [](Superblock& s) { s.dir_offset = 80; s.dir_length = 29; s.dir_hash[0] ^= 1; });
    kit[kit.size() - 1] = 0;
    kit[kit.size() - 40] = 0xFF;  // breaks the DIRC padding so the scan fails too
    auto notDirc = openBytes(kit);
    EXPECT_EQ(notDirc.code(), ErrorCode::DirectoryUnrecoverable);
    EXPECT_EQ(notDirc.message(), "directory unrecoverable (superblock pointer, footer pointer and linear scan all "
                                 "failed): directory pointer does not frame a DIRC chunk");

    // A hash mismatch at the superblock's pointer outranks the scan's later failure.
    Bytes stale = emptyKit();
    // The pointer still leads to a real DIRC chunk, and just the hash disagrees. That keeps the
    // specific code DirHashMismatch, where the case above ends in the general one.
    editSuperblock(stale, [](Superblock& s) { s.dir_hash[0] ^= 1; });
    stale[stale.size() - 1] = 0;
    stale[stale.size() - 33] = 0xFF;  // the DIRC padding: the scan fails too
    auto hash = openBytes(stale);
    EXPECT_EQ(hash.code(), ErrorCode::DirHashMismatch);
    EXPECT_EQ(hash.message(), "located DIRC does not hash to the superblock dir_hash");
}

TEST_F(KitReader, PolicyLimits) {
    std::vector<PayloadBlob> blobs;
    Zem6Model m;
    addSample(m, blobs, 100);
    const Bytes good = writeZem6ToBytes(m, blobs).value();

    Zem6ReaderPolicy entries;
    // The kit has three entries, MTAD, SMPL and AUDI, so a limit of 2 is one too few.
    entries.max_dir_entries = 2;
    auto r = openBytes(good, entries);
    EXPECT_EQ(r.code(), ErrorCode::DirPolicyEntries);
    EXPECT_EQ(r.message(), "this file declares 3 directory entries; the current limit is 2");

    const auto opened = openBytes(good);
    ASSERT_TRUE(opened.ok());
    // 28 bytes frame a payload: 24 of header in front and a 4-byte CRC behind. Sizes are taken
    // from the opened kit so that the limits below stay exact if the encoding changes length.
    const std::uint64_t mtadSpan = opened->findChunk(chunk::MTAD, 0)->length + 28;
    const std::uint64_t smplSpan = opened->findChunk(chunk::SMPL, 0)->length + 28;

    Zem6ReaderPolicy metadata;
    // The limit is a running total over the metadata chunks. MTAD alone uses it up exactly and
    // passes; adding SMPL goes over, which is why the message says "at least" and gives the sum of
    // both.
    metadata.max_metadata_bytes = mtadSpan;
    r = openBytes(good, metadata);
    EXPECT_EQ(r.code(), ErrorCode::MetadataPolicyBytes);
    EXPECT_EQ(r.message(), "metadata requires at least " + std::to_string(mtadSpan + smplSpan) +
                               " bytes; the current limit is " + std::to_string(mtadSpan) + " bytes");

    Zem6ReaderPolicy chunkRead;
    // One byte less than the framed MTAD needs. The framing counts towards the limit, not just the
    // payload.
    chunkRead.max_chunk_read_bytes = mtadSpan - 1;
    r = openBytes(good, chunkRead);
    EXPECT_EQ(r.code(), ErrorCode::ChunkReadPolicyBytes);
    EXPECT_EQ(r.message(), "whole-chunk read requires " + std::to_string(mtadSpan) + " bytes; the current limit is " +
                               std::to_string(mtadSpan - 1) + " bytes");
    chunkRead.max_chunk_read_bytes = std::max(mtadSpan, smplSpan);  // an exact fit passes; open never reads audio
    EXPECT_TRUE(openBytes(good, chunkRead).ok());
    EXPECT_TRUE(openBytes(good, chunkRead).ok());

    Bytes damaged = good;
    editSuperblock(damaged, [](Superblock& s) { s.dir_offset = 80; });
    // With the footer broken too, the reader has to scan, and a scan is charged for the whole file
    // size. A limit one byte below that stops it.
    damaged[damaged.size() - 1] = 0;
    Zem6ReaderPolicy recovery;
    recovery.max_recovery_bytes = damaged.size() - 1;
    r = openBytes(damaged, recovery);
    EXPECT_EQ(r.code(), ErrorCode::RecoveryPolicyBytes);
    EXPECT_EQ(r.message(), "directory recovery requires " + std::to_string(damaged.size()) +
                               " bytes; the current limit is " + std::to_string(damaged.size() - 1) + " bytes");
}

TEST_F(KitReader, VerifiedDirectoryThatDoesNotDecodeIsFinal) {
    // Two DESC chunks share uid 1. The directory is found and its hash matches, so the file really
    // says this; the reader reports the duplicate and does not go on to the footer or the scan,
    // which could only find the same directory. The payload 80 is an empty CBOR array, a sample
    // list without rows.
    Image img = layOut({{chunk::MTAD, 1, 0, encodeMtad(MtadRecord{}).value()}, {chunk::SMPL, 1, 0, hex("80")},
                        {chunk::DESC, 0, 1, {}}, {chunk::DESC, 0, 1, {}}});
    auto r = openBytes(finishKit(img));
    EXPECT_EQ(r.code(), ErrorCode::DirUidDuplicate);
    EXPECT_EQ(r.message(), "duplicate (type, uid) in DIRC: 'DESC' uid 1");
}

TEST_F(KitReader, ChunkTypeRule) {
    // The second member of a chunk is its flags, where 1 sets CRITICAL. PHDM is a type the reader
    // does not handle, so the flag alone decides between refusing the kit and carrying the chunk
    // along.
    auto kitWith = [](std::uint32_t flags) {
        return finishKit(layOut({{chunk::MTAD, 1, 0, encodeMtad(MtadRecord{}).value()},
                                 {chunk::SMPL, 1, 0, hex("80")},
                                 {chunk::PHDM, flags, 0, Bytes(5, 1)}}));
    };
    auto critical = openBytes(kitWith(1));
    EXPECT_EQ(critical.code(), ErrorCode::UnknownCriticalChunk);
    EXPECT_EQ(critical.message(), "unknown chunk 'PHDM' has CRITICAL set (PNG rule: hard reject)");
    auto ancillary = openBytes(kitWith(0));
    ASSERT_TRUE(ancillary.ok()) << ancillary.message();
    ASSERT_EQ(ancillary->model.preserved_chunks.size(), 1u);
    EXPECT_EQ(ancillary->model.preserved_chunks[0].type, chunk::PHDM);
    EXPECT_TRUE(ancillary->model.preserved_chunks[0].after_head);  // head_bytes 0, no audio
}

TEST_F(KitReader, ModelLoadRules) {
    const Bytes mtad = encodeMtad(MtadRecord{}).value();
    struct Case {
        const char* name;
        std::vector<ImageChunk> chunks;
        ErrorCode code;
        std::string message;
    };
    MtadRecord huge;
    // 1000 lies beyond the end of this small file, so it is refused by the file size, before the
    // search for an audio chunk matters.
    huge.head_bytes = 1000;
    // The rows that depend on sizes sit just past a limit. In "MTAD window", 64 + 28 + 65445 =
    // 65537, one byte over; its payload is zeros and SMPL is absent, so the size check must come
    // before both decoding and the search for SMPL. In "MTAD second", an empty DESC at 64 takes 28
    // bytes and ends at 92, and the next chunk starts at 96.
    std::vector<Case> cases = {
        {"no MTAD", {{chunk::SMPL, 1, 0, hex("80")}}, ErrorCode::ModelInvalid, "MTAD chunk missing"},
        {"MTAD second", {{chunk::DESC, 0, 0, {}}, {chunk::MTAD, 1, 0, mtad}, {chunk::SMPL, 1, 0, hex("80")}},
         ErrorCode::ModelInvalid, "MTAD must be the first chunk (at offset 64; found at 96)"},
        {"no SMPL", {{chunk::MTAD, 1, 0, mtad}}, ErrorCode::ModelInvalid, "SMPL chunk missing"},
        {"SUMM cap", {{chunk::MTAD, 1, 0, mtad}, {chunk::SUMM, 0, 0, Bytes(65537, 0)}, {chunk::SMPL, 1, 0, hex("80")}},
         ErrorCode::SummTooLarge, "SUMM payload is 65537 bytes; the hard cap is 65536"},
        {"MTAD window", {{chunk::MTAD, 1, 0, Bytes(65445, 0)}}, ErrorCode::MtadTooLarge,
         "superblock+MTAD end at byte 65537 \xE2\x80\x94 past the first 65536 bytes (the two-step range read law)"},
        {"bad MTAD payload", {{chunk::MTAD, 1, 0, hex("A0")}, {chunk::SMPL, 1, 0, hex("80")}}, ErrorCode::ModelInvalid,
         "MTAD missing a required key (1 spec_version, 23 next_uid, 24 head_bytes)"},
        {"head_bytes past end", {{chunk::MTAD, 1, 0, encodeMtad(huge).value()}, {chunk::SMPL, 1, 0, hex("80")}},
         ErrorCode::ModelInvalid, "MTAD.head_bytes 1000 lies past the file end"},
    };

    // Kits with audio whose MTAD states where the first AUDI chunk lies (plus an offset error).
    auto withHead = [](MtadRecord m, std::vector<SmplEntry> rows, std::vector<ImageChunk> rest, std::int64_t skew) {
        std::vector<ImageChunk> chunks;
        // head_bytes is stored inside MTAD, which lies before the audio it points to. The first
        // pass lays out the chunks to learn the offset, and the second encodes MTAD with it. The
        // larger number takes one or two bytes more than 0, which the padding after MTAD takes up,
        // so the AUDI chunk stays where the first pass found it.
        for (int pass = 0; pass < 2; ++pass) {
            chunks = {{chunk::MTAD, 1, 0, encodeMtad(m).value()}, {chunk::SMPL, 1, 0, encodeSmpl(rows).value()}};
            chunks.insert(chunks.end(), rest.begin(), rest.end());
            const Image img = layOut(chunks);
            for (const auto& e : img.entries)
                if (e.type == chunk::AUDI) {
                    // skew is signed so that a case can place head_bytes before the real offset;
                    // the sum is done in signed arithmetic for that reason.
                    m.head_bytes = std::uint64_t(std::int64_t(e.offset) + skew);
                    break;
                }
        }
        return chunks;
    };
    MtadRecord uids;
    // The uids used below, 1 to 3, all stay under next_uid 10, so the uid rule does not hide the
    // error a case is after.
    uids.next_uid = 10;
    SmplEntry tailed;
    tailed.uid = 1;
    tailed.audi_uid = 2;
    tailed.audt_uid = 3;
    SmplEntry whole = tailed;
    whole.audt_uid.reset();
    const ImageChunk audi{chunk::AUDI, 1, 2, pcmPayload(1)};
    {
        auto chunks = withHead(uids, {whole}, {{chunk::DESC, 0, 0, {}}, audi}, -32);
        // The AUDI chunk was added last, so the last entry is the audio chunk whose real offset
        // the message must give.
        const auto e = layOut(chunks).entries.back();
        cases.push_back({"head_bytes not first AUDI", chunks, ErrorCode::ModelInvalid,
                         "MTAD.head_bytes " + std::to_string(e.offset - 32) + " != first AUDI chunk offset " +
                             std::to_string(e.offset)});
    }
    cases.push_back({"missing tail", withHead(uids, {tailed}, {audi}, 0), ErrorCode::ModelInvalid,
                     "sample uid 1 references AUDT uid 3 but the directory has no such chunk"});
    MtadRecord lowNext = uids;
    // next_uid has to be greater than the uids in use, so uid 2 with next_uid 2 is the smallest
    // breach. The sample list is empty, which leaves the chunk itself as the cause.
    lowNext.next_uid = 2;
    cases.push_back({"audio uid law", withHead(lowNext, {}, {audi}, 0), ErrorCode::UidLaw,
                     "chunk 'AUDI' uid 2 >= MTAD.next_uid 2"});
    // A row without a message is expected to open, and its error code is not looked at. It also
    // proves that withHead gives a correct offset, without which the rows built on it could fail
    // for another reason.
    cases.push_back({"valid", withHead(uids, {whole}, {audi}, 0), ErrorCode::ReadIo, ""});

    for (const auto& c : cases) {
        auto r = openBytes(finishKit(layOut(c.chunks)));
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.message();
            continue;
        }
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
    // An empty directory passes the directory steps and fails in the model load.
    EXPECT_EQ(openBytes(finishKit(layOut({}))).message(), "MTAD chunk missing");
}

TEST_F(KitReader, ChunkReadsProveEachChunk) {
    std::vector<PayloadBlob> blobs;
    Zem6Model m;
    addSample(m, blobs, 20);
    Bytes file = writeZem6ToBytes(m, blobs).value();
    const std::string path = put(file);
    auto f = Zem6File::open(path);
    ASSERT_TRUE(f.ok());
    const DirEntry audi = *f->findChunk(chunk::AUDI, blobs[0].uid);
    // The read into a kept buffer proves a chunk exactly as the whole-chunk read does.
    ChunkBuffer kept;
    // Runs both read paths on the same entry and expects the same code and text, so a check added
    // to one path and forgotten in the other is noticed. kept is reused through the failures as
    // well.
    const auto bothRefuse = [&](const DirEntry& e, ErrorCode code, const std::string& message) {
        const auto whole = f->readChunk(e);
        const auto framed = f->readFramedChunk(e, kept);
        EXPECT_EQ(whole.code(), code) << message;
        EXPECT_EQ(whole.message(), message);
        EXPECT_EQ(framed.code(), code) << message;
        EXPECT_EQ(framed.message(), message);
    };

    DirEntry otherCrc = audi;
    // The entry is a copy with one field changed while the file stays intact. This shows that the
    // caller's entry is compared with the chunk, and not just the chunk with itself.
    otherCrc.crc32c ^= 1;
    bothRefuse(otherCrc, ErrorCode::ChunkHeaderDirMismatch, "DIRC crc32c disagrees with the chunk trailer for 'AUDI' uid 2");

    DirEntry otherFlags = audi;
    otherFlags.flags = 0;
    const std::string mismatch = "chunk header at offset " + std::to_string(audi.offset) +
                                 " disagrees with its DIRC entry ('AUDI' uid 2)";
    bothRefuse(otherFlags, ErrorCode::ChunkHeaderDirMismatch, mismatch);
    EXPECT_EQ(f->checkChunkHeader(otherFlags).message(), mismatch);

    DirEntry outside = audi;
    outside.length = file.size();
    bothRefuse(outside, ErrorCode::ChunkTruncated, "whole-chunk read lies outside the file");
    Zem6ReaderPolicy tight;
    // The span is length + 28, so this limit is one byte short. Opening still succeeds because the
    // limit applies to a read, and the audio has not been read yet.
    tight.max_chunk_read_bytes = audi.length + 27;
    auto limited = Zem6File::open(path, tight);
    ASSERT_TRUE(limited.ok());
    const std::string overLimit = "whole-chunk read requires " + std::to_string(audi.length + 28) +
                                  " bytes; the current limit is " + std::to_string(audi.length + 27) + " bytes";
    EXPECT_EQ(limited->readChunk(audi).message(), overLimit);
    EXPECT_EQ(limited->readFramedChunk(audi, kept).message(), overLimit);

    // One payload byte changed: the CRC fails first; with the trailer fixed, the hash.
    Bytes changed = file;
    // 24 bytes of chunk header and 70 more land behind the 64-byte payload head, in the codec
    // bytes. The file is rewritten under the same path, and the kit that is already open sees the
    // new contents.
    changed[audi.offset + 24 + 70] ^= 0x10;
    writeBytesFile(path, changed);
    bothRefuse(audi, ErrorCode::ChunkCrcMismatch, "chunk 'AUDI' uid 2 fails its crc32c trailer");
    // The trailer covers header and payload, 24 + length bytes, and lies right behind them. The
    // new CRC no longer equals the one in the DIRC entry, yet the hash error is what comes back:
    // the content hash is compared before the directory's CRC.
    writeLe32(&changed[audi.offset + 24 + audi.length], crc32c(&changed[audi.offset], 24 + audi.length));
    writeBytesFile(path, changed);
    bothRefuse(audi, ErrorCode::ChunkHashMismatch, "chunk 'AUDI' uid 2 fails its DIRC BLAKE2b-128 content hash");

    // The file shrinks under the open kit.
    auto range = f->checkChunkHeader(audi);
    ASSERT_TRUE(range.ok());
    // Leaves the 24-byte header and 6 bytes of payload. The errors speak of a short read and not
    // of a range outside the file, because the bounds are checked against the size known when the
    // kit was opened.
    ASSERT_EQ(::truncate(path.c_str(), off_t(audi.offset + 30)), 0);
    Bytes buf(audi.length);
    auto n = readPayload(*range, 0, buf.data(), buf.size());
    EXPECT_EQ(n.code(), ErrorCode::ChunkTruncated);
    EXPECT_EQ(n.message(), "payload read came up short \xE2\x80\x94 the file shrank under us");
    bothRefuse(audi, ErrorCode::ChunkTruncated,
               "chunk 'AUDI' read came up short of its " + std::to_string(audi.length + 28) + "-byte span");
    // Ten bytes are less than a header, so even the header check fails.
    ASSERT_EQ(::truncate(path.c_str(), off_t(audi.offset + 10)), 0);
    EXPECT_EQ(f->checkChunkHeader(audi).message(),
              "chunk header read came up short at offset " + std::to_string(audi.offset));
}

TEST_F(KitReader, FramedReadsGiveEachChunkAsItLiesInOneKeptBuffer) {
    std::vector<PayloadBlob> blobs;
    Zem6Model m;
    addSample(m, blobs, 400);
    addSample(m, blobs, 20);
    addSample(m, blobs, 900);
    const Bytes file = writeZem6ToBytes(m, blobs).value();
    auto f = openBytes(file);
    ASSERT_TRUE(f.ok()) << f.message();
    ChunkBuffer kept;
    // Large, small, larger: a buffer grown once and then reused must never hand out the
    // bytes of the chunk before.
    for (const PayloadBlob& blob : blobs) {
        const DirEntry& e = *f->findChunk(chunk::AUDI, blob.uid);
        auto framed = f->readFramedChunk(e, kept);
        ASSERT_TRUE(framed.ok()) << framed.message();
        // The size is checked first because the comparison below runs over the framed range and
        // would accept one that is too short. It is header, payload and CRC, without the padding
        // that may follow in the file.
        ASSERT_EQ(framed->size(), e.length + kChunkFramingBytes);
        EXPECT_TRUE(std::equal(framed->begin(), framed->end(), file.begin() + std::ptrdiff_t(e.offset)));
        EXPECT_TRUE(std::equal(blob.bytes.begin(), blob.bytes.end(), framed->begin() + kChunkHeaderBytes));
    }
}

}  // namespace
