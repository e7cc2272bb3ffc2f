/*
 * Pins down how a chunk directory is encoded, decoded and checked, and how a linear scan recovers
 * the same records from the chunks themselves. Codec tests feed decodeDirectory with output of
 * encodeDirectory, with CBOR from rawEntries or with hex; bounds tests skip the bytes and hand
 * entries to checkDirectory through check; scan tests lay out whole images and damage copies of
 * them. The expected numbers rest on one layout: chunks start at 64, take 28 bytes besides their
 * payload and stop before a 32-byte footer. Refusals are compared by code and full message, so
 * rewording an error breaks a test.
 */
#include <gtest/gtest.h>

#include "Hex.h"
#include "KitImage.h"
#include "format/Cbor.h"
#include "format/Directory.h"

using namespace kv6::fmt;
using kv6::fmt::testing::hex;
using kv6::fmt::testing::ImageChunk;
using kv6::fmt::testing::layOut;
using kv6::fmt::testing::toHex;

namespace {

// Flags, crc32c and hash are fixed filler and no chunk bytes stand behind the entry, so it suits
// tests that judge a directory by its own fields.
DirEntry entry(std::uint32_t type, std::uint64_t uid, std::uint64_t offset, std::uint64_t length) {
    DirEntry e;
    e.type = type;
    e.uid = uid;
    e.offset = offset;
    e.length = length;
    e.flags = 1;
    e.crc32c = 0xDEADBEEF;
    for (int i = 0; i < 16; ++i) e.hash[i] = std::uint8_t(i);
    return e;
}

// An entry array written item by item, for shapes the encoder never makes.
Bytes rawEntries(std::initializer_list<std::initializer_list<std::uint64_t>> rows, std::size_t hashLength = 16) {
    CborWriter w;
    w.beginArray(rows.size());
    for (const auto& row : rows) {
        // The extra element is the hash written below. A row of six numbers therefore makes the
        // regular 7-element entry, while rows of five and seven make the arrays of 6 and 8 that
        // must be refused.
        w.beginArray(row.size() + 1);
        for (auto v : row) w.writeUnsigned(v);
        w.writeBytes(Bytes(hashLength, 0x11));
    }
    return w.takeBytes();
}

// Skips the CBOR step, so the entries reach checkDirectory in the order and with the values the
// caller gave, including ones that could never lie in a real file.
Result<Directory> check(std::vector<DirEntry> entries, std::uint64_t fileLength) {
    Directory d;
    d.entries = std::move(entries);
    return checkDirectory(std::move(d), fileLength);
}

}  // namespace

TEST(DirectoryCodec, EncoderBytes) {
    const DirEntry e = entry(chunk::MTAD, 0, 64, 8);
    // 81 opens an array of one entry and 87 the seven fields. The type is the number 0x4441544D,
    // the letters MTAD read as little-endian; 1840 is offset 64 in the shortest form that holds
    // it, and 50 opens a 16-byte string for the hash.
    EXPECT_EQ(toHex(encodeDirectory({e})),
              "81" "87" "1a4441544d" "00" "1840" "08" "01" "1adeadbeef" "50000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(toHex(encodeDirectory({})), "80");
}

TEST(DirectoryCodec, RoundTripAndLookup) {
    // AUDI 7 stands before AUDI 3 so that file order and lookup order differ. With 28 bytes of
    // framing the chunks end at 100, 240, 288 and 317, so none runs into the next.
    std::vector<DirEntry> entries = {entry(chunk::MTAD, 0, 64, 8), entry(chunk::AUDI, 7, 112, 100),
                                     entry(chunk::AUDI, 3, 256, 4), entry(chunk::SMPL, 0, 288, 1)};
    const Bytes payload = encodeDirectory(entries);
    auto d = decodeDirectory(payload, 1000, Zem6ReaderPolicy{});
    ASSERT_TRUE(d.ok()) << d.message();
    EXPECT_EQ(d->entries, entries);
    // The index holds positions in entries, ordered by type and then uid. Types compare as
    // numbers, which puts MTAD (0x4441544D) before AUDI (0x49445541), and uid 3 at position 2
    // comes before uid 7 at position 1.
    EXPECT_EQ(d->index, (std::vector<std::uint32_t>{0, 2, 1, 3}));
    ASSERT_NE(d->find(chunk::AUDI, 3), nullptr);
    EXPECT_EQ(d->find(chunk::AUDI, 3)->offset, 256u);
    // Two near misses: a known type with an unused uid, then a used uid under another type. Both
    // parts of the key have to match.
    EXPECT_EQ(d->find(chunk::AUDI, 4), nullptr);
    EXPECT_EQ(d->find(chunk::AUDT, 3), nullptr);
    EXPECT_EQ(encodeDirectory(d->entries), payload);
}

TEST(DirectoryCodec, PolicyLimits) {
    Zem6ReaderPolicy policy;
    // Room for a 5-byte payload exactly, since the limit also counts the 28 framing bytes: 5 + 28
    // = 33 passes and 6 + 28 = 34 does not.
    policy.max_dir_bytes = 28 + 5;
    const Bytes fits = hex("80 00 00 00 00");  // the byte count alone is checked first
    auto r = decodeDirectory(fits, 1000, policy);
    // The four bytes after the empty array still make this payload invalid, so the test can only
    // ask that the refusal is not the one about size.
    EXPECT_NE(r.code(), ErrorCode::DirPolicyBytes);
    const Bytes tooMany(6, 0x80);
    r = decodeDirectory(tooMany, 1000, policy);
    EXPECT_EQ(r.code(), ErrorCode::DirPolicyBytes);
    EXPECT_EQ(r.message(), "directory payload requires 6 bytes plus 28 framing bytes; the current limit is 33 bytes");

    // 1,000,001 declared entries are refused before any entry is read.
    r = decodeDirectory(hex("9A 000F4241"), 1000, Zem6ReaderPolicy{});
    // 9A announces a count in the next four bytes, and 0x000F4241 is 1,000,001. No entry follows,
    // so a decoder that began reading entries would report a truncated item instead.
    EXPECT_EQ(r.code(), ErrorCode::DirPolicyEntries);
    EXPECT_EQ(r.message(), "this file declares 1000001 directory entries; the current limit is 1000000");

    // Entries that did not come from a payload pass the same limit, but the message says "holds"
    // where the decoder says "declares".
    Zem6ReaderPolicy two;
    two.max_dir_entries = 2;
    auto rebuilt = directoryFromEntries({entry(chunk::MTAD, 0, 64, 0), entry(chunk::SMPL, 0, 96, 0),
                                         entry(chunk::PEAK, 0, 128, 0)},
                                        1000, two);
    EXPECT_EQ(rebuilt.code(), ErrorCode::DirPolicyEntries);
    EXPECT_EQ(rebuilt.message(), "this file holds 3 directory entries; the current limit is 2");
}

TEST(DirectoryCodec, EntryShapeRefusals) {
    struct Case {
        Bytes payload;
        ErrorCode code;
        std::string message;
    };
    const std::uint64_t M = chunk::MTAD;
    // Each payload is meant to break one rule. The rows go through the fields in order, with 1 <<
    // 32 as the first value too large for u32; the hex cases cover a hash cut after 2 of 16 bytes,
    // a second entry that is announced but absent, a map in place of the array, a byte left over
    // and a text string where the type belongs.
    const Case cases[] = {
        {rawEntries({{M, 0, 64, 0, 1}}), ErrorCode::ModelInvalid, "DIRC entry must be a 7-element array (got 6)"},
        {rawEntries({{M, 0, 64, 0, 1, 5, 6}}), ErrorCode::ModelInvalid, "DIRC entry must be a 7-element array (got 8)"},
        {rawEntries({{1ull << 32, 0, 64, 0, 1, 5}}), ErrorCode::ModelInvalid, "DIRC entry type exceeds u32"},
        {rawEntries({{M, 0, 64, 0, 8, 5}}), ErrorCode::UnknownChunkFlag, "DIRC entry for 'MTAD' carries unknown flag bits"},
        {rawEntries({{M, 0, 64, 0, 1ull << 32, 5}}), ErrorCode::ModelInvalid, "DIRC entry flags exceed u32"},
        {rawEntries({{M, 0, 64, 0, 1, 1ull << 32}}), ErrorCode::ModelInvalid, "DIRC entry crc32c exceeds u32"},
        {rawEntries({{M, 0, 64, 0, 1, 5}}, 15), ErrorCode::ModelInvalid, "DIRC entry hash must be 16 bytes (got 15)"},
        {rawEntries({{M, 0, 64, 0, 1, 5}}, 17), ErrorCode::ModelInvalid, "DIRC entry hash must be 16 bytes (got 17)"},
        {hex("81 87 00 00 00 00 00 00 50 0102"), ErrorCode::CborNonCanonical, "truncated CBOR item"},
        {hex("82 87 00 00 1840 00 00 00 50 00000000000000000000000000000000"), ErrorCode::CborNonCanonical,
         "truncated CBOR item"},
        {hex("A0"), ErrorCode::CborType, "expected array"},
        {hex("80 00"), ErrorCode::CborNonCanonical, "trailing bytes after CBOR value"},
        {hex("81 87 61 41 00 1840 00 00 00 50 00000000000000000000000000000000"), ErrorCode::CborType,
         "expected unsigned integer"},
    };
    for (const auto& c : cases) {
        auto r = decodeDirectory(c.payload, 1000, Zem6ReaderPolicy{});
        EXPECT_EQ(r.code(), c.code) << toHex(c.payload);
        EXPECT_EQ(r.message(), c.message) << toHex(c.payload);
    }
}

TEST(DirectoryChecks, BoundsOrderAndExclusions) {
    // The region ends at 1000 - 32, where the footer begins.
    const std::uint64_t F = 1000;  // chunk region [64, 968)
    struct Case {
        std::vector<DirEntry> entries;
        ErrorCode code;
        const char* message;  // null: accepted
    };
    // An entry spans offset to offset + 28 + length. Hence 900 + 28 + 40 = 968 still fits and 41
    // does not, and a chunk at 64 with 4 payload bytes ends at 96, just where the next may start.
    // In the duplicate case an SMPL entry separates the two AUDI 9 entries, so comparing
    // neighbours in file order would miss them. In the last case offset + length still fits 64
    // bits; adding the framing gives exactly 2^64.
    const Case cases[] = {
        {{}, ErrorCode::ReadIo, nullptr},
        {{entry(chunk::MTAD, 0, 63, 0)}, ErrorCode::DirEntryOutOfBounds,
         "DIRC entry 'MTAD' uid 0 spans [63,91) outside the chunk region [64,968)"},
        {{entry(chunk::AUDI, 4, 900, 40)}, ErrorCode::ReadIo, nullptr},  // ends at 968 = F - 32
        {{entry(chunk::AUDI, 4, 900, 41)}, ErrorCode::DirEntryOutOfBounds,
         "DIRC entry 'AUDI' uid 4 spans [900,969) outside the chunk region [64,968)"},
        {{entry(chunk::MTAD, 0, 64, 4), entry(chunk::SMPL, 0, 96, 0)}, ErrorCode::ReadIo, nullptr},
        {{entry(chunk::MTAD, 0, 64, 5), entry(chunk::SMPL, 0, 96, 0)}, ErrorCode::DirEntryOverlap,
         "DIRC entry at offset 96 overlaps the previous chunk ending at 97"},
        // Two entries at one offset overlap; they are not out of order.
        {{entry(chunk::MTAD, 0, 64, 4), entry(chunk::SMPL, 0, 64, 0)}, ErrorCode::DirEntryOverlap,
         "DIRC entry at offset 64 overlaps the previous chunk ending at 96"},
        {{entry(chunk::MTAD, 0, 80, 4), entry(chunk::SMPL, 0, 64, 0)}, ErrorCode::DirEntryUnsorted,
         "DIRC entries not sorted by ascending offset (offset 64 after 80)"},
        {{entry(chunk::SIGN, 0, 64, 4)}, ErrorCode::ModelInvalid,
         "DIRC must not list 'SIGN' (SIGN and DIRC itself are excluded)"},
        {{entry(chunk::DIRC, 0, 64, 4)}, ErrorCode::ModelInvalid,
         "DIRC must not list 'DIRC' (SIGN and DIRC itself are excluded)"},
        {{entry(chunk::AUDI, 9, 64, 4), entry(chunk::SMPL, 0, 96, 0), entry(chunk::AUDI, 9, 128, 4)},
         ErrorCode::DirUidDuplicate, "duplicate (type, uid) in DIRC: 'AUDI' uid 9"},
        {{entry(chunk::AUDI, 2, 64, UINT64_MAX - 28)}, ErrorCode::LengthOverflow,
         "DIRC entry 'AUDI' uid 2: offset 64 + length 18446744073709551587 overflows 64-bit arithmetic"},
        {{entry(chunk::AUDI, 2, UINT64_MAX - 28, 1)}, ErrorCode::LengthOverflow,
         "DIRC entry 'AUDI' uid 2: offset 18446744073709551587 + length 1 overflows 64-bit arithmetic"},
    };
    for (const auto& c : cases) {
        auto r = check(c.entries, F);
        // Accepted cases carry ReadIo merely to fill the field. The loop has to move on here
        // because there is neither an error code nor a message to compare.
        if (!c.message) {
            EXPECT_TRUE(r.ok()) << r.message();
            continue;
        }
        EXPECT_EQ(r.code(), c.code) << c.message;
        EXPECT_EQ(r.message(), c.message);
    }
    // A file needs 64 bytes before the chunk region and 32 after it. At 96 the region is empty and
    // an empty directory is valid; at 95 even that is refused.
    auto small = check({}, 95);
    EXPECT_EQ(small.code(), ErrorCode::DirEntryOutOfBounds);
    EXPECT_EQ(small.message(), "file too small for any chunk");
    EXPECT_TRUE(check({}, 96).ok());
}

TEST(LinearScan, WalksChunksOfAWholeFile) {
    // The chunks differ in payload size, flags and uid, and the DIRC chunk is among them: the scan
    // reports it like the others, although a directory may not list it.
    const auto img = layOut({{chunk::MTAD, 1, 0, hex("A0")},
                             {chunk::AUDI, 1, 5, Bytes(100, 7)},
                             {fourcc("PHDM"), 0, 0, Bytes(16, 1)},
                             {chunk::DIRC, 1, 0, hex("80")}});
    auto records = scanChunks(img.bytes, img.bytes.size(), 6);
    ASSERT_TRUE(records.ok()) << records.message();
    // Must stop the test on a mismatch, because the loop below indexes four records.
    ASSERT_EQ(records->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& e = img.entries[i];
        EXPECT_EQ((*records)[i], (ScanRecord{e.type, e.flags, e.length, e.uid, e.offset, e.crc32c}));
    }
    // An empty chunk region scans to nothing.
    const auto empty = layOut({});
    ASSERT_EQ(empty.bytes.size(), 96u);
    auto none = scanChunks(empty.bytes, 96, 2);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST(LinearScan, Refusals) {
    // Every case below that alters bytes works on its own copy, so damage from one does not leak
    // into the next.
    const auto base = layOut({{chunk::MTAD, 1, 0, hex("A0")}, {chunk::SMPL, 1, 0, hex("80")}});
    // MTAD at 64 (payload 1, CRC at 89, padding 92..96), SMPL at 96, footer at 128.
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t fileLength;
        std::uint64_t limit;
        ErrorCode code;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"short", Bytes(95, 0), 95, 10, ErrorCode::DirectoryUnrecoverable, "file too small to scan"});
    cases.push_back({"image shorter than length", base.bytes, base.bytes.size() + 1, 10,
                     ErrorCode::DirectoryUnrecoverable, "file too small to scan"});
    // The same image is valid with a limit of 2. With 1, the scan gives up at the second chunk,
    // which is why the message says "at least".
    cases.push_back({"limit", base.bytes, base.bytes.size(), 1, ErrorCode::DirPolicyEntries,
                     "scan requires at least 2 chunks; the current limit is 1"});
    {
        Bytes b = base.bytes;
        // 64 + 24 header bytes + 1 payload byte + 4 CRC bytes = 93, the first byte of padding. The
        // chunk's own content stays intact.
        b[93] = 1;
        cases.push_back({"padding", b, b.size(), 10, ErrorCode::ChunkTruncated, "scan: nonzero padding byte at offset 93"});
    }
    {
        Bytes b = base.bytes;
        // The payload begins 24 bytes into the chunk. Flipping its single byte leaves the length
        // and the stored CRC as they were, so the checksum is what disagrees.
        b[64 + 24] ^= 0xFF;
        cases.push_back({"crc", b, b.size(), 10, ErrorCode::ChunkCrcMismatch, "scan: chunk 'MTAD' at offset 64 fails its crc32c"});
    }
    {
        Bytes b = base.bytes;
        // The length field sits 8 bytes into the chunk. From 96 to the footer at 128 there are 32
        // bytes; less 28 of framing, 4 remain.
        writeLe64(&b[96 + 8], 5);  // SMPL claims more than the 4 payload bytes that fit before the footer
        cases.push_back({"length", b, b.size(), 10, ErrorCode::ChunkTruncated,
                         "scan: chunk 'SMPL' at offset 96 declares 5 payload bytes but only 4 remain"});
    }
    {
        Bytes b(base.bytes.begin(), base.bytes.begin() + 96);
        // The MTAD chunk ends at 96 and the last 32 bytes take the footer's place, which leaves 20
        // bytes between them, too few for even an empty chunk.
        b.insert(b.end(), 20, 0);
        b.insert(b.end(), 32, 0);
        cases.push_back({"stray", b, b.size(), 10, ErrorCode::ChunkTruncated,
                         "scan: 20 stray bytes before the footer (need >= 28 for a chunk)"});
    }
    {
        // A 5-byte chunk ends unpadded at 97, where the footer starts: the walk overshoots it.
        Bytes b(64, 0);
        writeChunk(b, chunk::MTAD, 1, 0, Bytes(5, 2));
        // 64 + 28 + 5 = 97, so the cut keeps the chunk whole and drops whatever padding follows
        // it.
        b.resize(97);
        b.insert(b.end(), 32, 0);
        cases.push_back({"overshoot", b, b.size(), 10, ErrorCode::ChunkTruncated,
                         "scan: chunk walk did not land on the footer"});
    }
    {
        Bytes b = base.bytes;
        // Overwrites the low byte of the little-endian flags, 4 bytes into the chunk, replacing
        // the valid 1 with an unknown bit.
        b[64 + 4] = 8;
        cases.push_back({"flags", b, b.size(), 10, ErrorCode::UnknownChunkFlag,
                         "chunk 'MTAD' carries unknown flag bits 0x8"});
    }
    for (const auto& c : cases) {
        auto r = scanChunks(c.bytes, c.fileLength, c.limit);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
}
