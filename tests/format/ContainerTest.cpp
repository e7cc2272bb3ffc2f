/*
 * Fixes the byte layout of the container's superblock, footer and chunks, and the errors their
 * readers give. Most tests write a structure, compare its bytes or sizes, then parse it back or
 * damage it and expect an exact code and message. The chunk tests go from writeChunk through
 * ChunkHeader and chunkHeaderAt to chunkAt, which returns a view whose checksum the caller tests
 * separately. Numbers are little-endian throughout, and checksums are CRC32C.
 */
#include <gtest/gtest.h>

#include "Hex.h"
#include "format/Container.h"
#include "runtime/Checksums.h"

using namespace kv6::fmt;
using kv6::fmt::testing::hex;
using kv6::fmt::testing::toHex;

namespace {

// The fields hold distinct values, so a swapped or shifted field shows up in the layout test.
// Parsing sees only the 64 superblock bytes, so the offsets need not point at real data.
Superblock sampleSuperblock() {
    Superblock sb;
    sb.format_minor = 0;
    sb.flags = kSuperblockHasTail;
    sb.dir_offset = 0x1234;
    sb.dir_length = 95;
    for (int i = 0; i < 16; ++i) sb.dir_hash[i] = std::uint8_t(0xA0 + i);
    sb.file_bytes = 0x5678;
    return sb;
}

// Rewrites the CRC after a deliberate change to the superblock bytes.
void refreshCrc(std::array<std::uint8_t, 64>& b) { writeLe32(&b[60], crc32c(b.data(), 60)); }

}  // namespace

// The lowest byte of the code is the first character, so 0x4441544D reads as MTAD. Bytes 0x20 to
// 0x7E print as they are; others, such as 0x1F and 0x7F, become a \x escape with two uppercase
// digits.
TEST(FourccText, PrintableAndEscapedBytes) {
    EXPECT_EQ(fourccText(chunk::MTAD), "MTAD");
    EXPECT_EQ(chunk::MTAD, 0x4441544Du);
    // The literal is split because D is a hex digit and would otherwise be taken into the escape.
    EXPECT_EQ(fourccText(fourcc("AB\x01" "D")), "AB\\x01D");
    EXPECT_EQ(fourccText(0xFF004D53u), "SM\\x00\\xFF");
    EXPECT_EQ(fourccText(0x7F207E1Fu), "\\x1F~ \\x7F");
}

// The magic fills bytes 0 to 7, then come major and minor in two bytes each, flags at 12,
// directory offset at 16, its length at 24, the hash at 32, the file size at 48, a reserved zero
// at 56 and the CRC at 60.
TEST(SuperblockCodec, ExactLayoutAndRoundTrip) {
    const auto b = Superblock::write(sampleSuperblock());
    EXPECT_EQ(toHex(ByteView(b.data(), 32)),
              "5a454d360d0a1a0a" "0100" "0000" "04000000" "3412000000000000" "5f00000000000000");
    EXPECT_EQ(toHex(ByteView(b.data() + 32, 16)), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(toHex(ByteView(b.data() + 48, 12)), "7856000000000000" "00000000");
    // The checksum covers the 60 bytes before it and so leaves itself out.
    EXPECT_EQ(readLe32(&b[60]), crc32c(b.data(), 60));
    auto back = Superblock::parse(b.data());
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, sampleSuperblock());
}

// The major version is tested before the CRC, and unknown flags before the reserved field. Cases
// aimed at a check behind the CRC must refresh it, or they would stop at the checksum mismatch.
// Flag messages name just the unknown bits: 0x13 is reported as 0x10, as bits 0 and 1 are known.
TEST(SuperblockCodec, ChecksInOrder) {
    struct Case {
        const char* name;
        void (*damage)(std::array<std::uint8_t, 64>&);
        ErrorCode code;
        const char* message;
    };
    const Case cases[] = {
        {"magic", [](auto& b) { b[7] = 0x0B; refreshCrc(b); }, ErrorCode::BadMagic,
         "not a zem 6 file (magic mismatch at offset 0)"},
        {"major before crc", [](auto& b) { b[8] = 2; b[61] ^= 1; }, ErrorCode::BadMagic,
         "unsupported format_major 2 (this reader supports 1)"},
        {"major 0x0101", [](auto& b) { b[9] = 1; refreshCrc(b); }, ErrorCode::BadMagic,
         "unsupported format_major 257 (this reader supports 1)"},
        {"crc", [](auto& b) { b[20] ^= 0x40; }, ErrorCode::BadSuperblockCrc,
         "superblock crc32c mismatch over bytes [0,60)"},
        {"flag 0x10", [](auto& b) { b[12] = 0x10; refreshCrc(b); }, ErrorCode::UnknownSuperblockFlag,
         "superblock carries unknown flag bits 0x10"},
        {"flags 0x13", [](auto& b) { b[12] = 0x13; refreshCrc(b); }, ErrorCode::UnknownSuperblockFlag,
         "superblock carries unknown flag bits 0x10"},
        {"flags high", [](auto& b) { b[15] = 0x80; refreshCrc(b); }, ErrorCode::UnknownSuperblockFlag,
         "superblock carries unknown flag bits 0x80000000"},
        {"flag before reserved", [](auto& b) { b[12] = 0x20; b[57] = 1; refreshCrc(b); },
         ErrorCode::UnknownSuperblockFlag, "superblock carries unknown flag bits 0x20"},
        {"reserved", [](auto& b) { b[59] = 1; refreshCrc(b); }, ErrorCode::ModelInvalid,
         "superblock reserved field must be 0"},
    };
    for (const auto& c : cases) {
        auto b = Superblock::write(sampleSuperblock());
        c.damage(b);
        auto r = Superblock::parse(b.data());
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
}

// The low four flag bits are the known ones. A newer minor version is still readable, whereas
// another major version is refused.
TEST(SuperblockCodec, AcceptsAllKnownFlagsAndAnyMinor) {
    Superblock sb = sampleSuperblock();
    sb.flags = 0x0F;
    sb.format_minor = 7;
    auto r = Superblock::parse(Superblock::write(sb).data());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->flags, 0x0Fu);
    EXPECT_EQ(r->format_minor, 7);
}

// The three numbers take eight bytes each and the magic ends the 32-byte footer, so changing byte
// 31 breaks the magic: 272 is 0x110, stored as 10 01.
TEST(FooterCodec, LayoutAndMagic) {
    const auto b = Footer::write(Footer{144, 95, 272});
    EXPECT_EQ(toHex(b), "9000000000000000" "5f00000000000000" "1001000000000000" "5a454d454e441a0a");
    auto back = Footer::parse(b.data());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, (Footer{144, 95, 272}));
    auto damaged = b;
    damaged[31] = 0;
    auto r = Footer::parse(damaged.data());
    EXPECT_EQ(r.code(), ErrorCode::BadFooter);
    EXPECT_EQ(r.message(), "footer magic mismatch");
}

// A chunk is a 24-byte header, the payload and a 4-byte CRC, padded to a multiple of 16. A payload
// of 4 gives exactly 32 bytes, while 5 gives 33 and is padded to 48.
TEST(ChunkFraming, WrittenSizesAndPadding) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 32}, {4, 32}, {5, 48}, {20, 48}, {21, 64}};
    for (auto [payloadSize, framed] : cases) {
        Bytes payload(payloadSize, 0xAB);
        Bytes out;
        const std::uint32_t crc = writeChunk(out, chunk::SMPL, kChunkCritical, 0, payload);
        ASSERT_EQ(out.size(), framed) << payloadSize;
        // The CRC spans header and payload but not the padding, which must be zero.
        EXPECT_EQ(crc, crc32c(out.data(), 24 + payloadSize));
        EXPECT_EQ(readLe32(&out[24 + payloadSize]), crc);
        for (std::size_t i = 28 + payloadSize; i < framed; ++i) EXPECT_EQ(out[i], 0) << payloadSize;
    }
    Bytes out;
    const std::uint8_t payload[] = {1, 2, 3, 4};
    writeChunk(out, chunk::AUDI, 1, 0x0102030405060708ull, payload);
    EXPECT_EQ(toHex(ByteView(out.data(), 28)),
              "41554449" "01000000" "0400000000000000" "0807060504030201" "01020304");
}

// Flag bits 0 to 2 are accepted, and a null message marks that case. For 0x1F only the unknown
// part, 0x18, is reported.
TEST(ChunkFraming, HeaderFlags) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {7, nullptr},
        {8, "chunk 'DIRC' carries unknown flag bits 0x8"},
        {0x1F, "chunk 'DIRC' carries unknown flag bits 0x18"},
    };
    for (auto [flags, message] : cases) {
        const auto raw = ChunkHeader::write(ChunkHeader{chunk::DIRC, flags, 3, 9});
        auto h = ChunkHeader::parse(raw.data());
        if (!message) {
            ASSERT_TRUE(h.ok());
            EXPECT_EQ(*h, (ChunkHeader{chunk::DIRC, flags, 3, 9}));
        } else {
            EXPECT_EQ(h.code(), ErrorCode::UnknownChunkFlag);
            EXPECT_EQ(h.message(), message);
        }
    }
}

TEST(ChunkFraming, HeaderAtBoundsAndOverflow) {
    // Leaves 23 bytes after offset 10, one short of a header. Offset 40 lies past the end, where
    // an unsigned size minus offset would wrap round to a huge number.
    Bytes buf(10 + 23, 0);
    std::uint64_t span = 0;
    auto r = chunkHeaderAt(buf, 10, span);
    EXPECT_EQ(r.code(), ErrorCode::ChunkTruncated);
    EXPECT_EQ(r.message(), "no room for a 24-byte chunk header at offset 10 of 33 bytes");
    EXPECT_EQ(chunkHeaderAt(buf, 40, span).message(), "no room for a 24-byte chunk header at offset 40 of 33 bytes");

    Bytes big(1 + 24, 0);
    // The headers at offsets 0 and 1 overlap, so each call spoils the one before and must come
    // right before its check.
    auto put = [&](std::uint64_t offset, std::uint64_t length) {
        const auto h = ChunkHeader::write(ChunkHeader{chunk::AUDT, 1, length, 2});
        std::copy(h.begin(), h.end(), big.begin() + offset);
    };
    // Adding the 28 bytes of header and CRC gives exactly 2^64, which would wrap to 0.
    put(0, UINT64_MAX - 27);
    r = chunkHeaderAt(big, 0, span);
    EXPECT_EQ(r.code(), ErrorCode::LengthOverflow);
    EXPECT_EQ(r.message(), "chunk 'AUDT' declares length 18446744073709551588; its framed span would exceed 2^64 bytes");
    // Here the span itself still fits, at 2^64 - 1, but starting at offset 1 pushes the end to
    // 2^64.
    put(1, UINT64_MAX - 28);
    r = chunkHeaderAt(big, 1, span);
    EXPECT_EQ(r.code(), ErrorCode::LengthOverflow);
    EXPECT_EQ(r.message(), "chunk 'AUDT' spans 18446744073709551615 bytes at offset 1; the end would exceed 2^64");
    // At offset 0 the same length is accepted although the buffer holds just 25 bytes:
    // chunkHeaderAt guards the arithmetic, and chunkAt compares the span with the bytes present.
    put(0, UINT64_MAX - 28);
    ASSERT_TRUE(chunkHeaderAt(big, 0, span).ok());
    EXPECT_EQ(span, UINT64_MAX);
}

// framedSpan leaves out the padding: 24 + 8 + 4 is 36, though writeChunk appends 48 bytes. The
// payload limit is inclusive, and the caller chooses the error code for exceeding it.
TEST(ChunkFraming, ChunkAtLimitTruncationAndCrc) {
    Bytes file(16, 0);
    const Bytes payload = hex("0102030405060708");
    writeChunk(file, chunk::PEAK, 0, 0, payload);
    auto v = chunkAt(file, 16, 8, ErrorCode::ChunkReadPolicyBytes);
    ASSERT_TRUE(v.ok()) << v.message();
    EXPECT_EQ(v->framedSpan, 36u);
    EXPECT_EQ(v->crcSize, 32u);
    EXPECT_EQ(toHex(v->payloadView()), "0102030405060708");
    EXPECT_TRUE(v->crcMatches());

    auto limited = chunkAt(file, 16, 7, ErrorCode::ChunkReadPolicyBytes);
    EXPECT_EQ(limited.code(), ErrorCode::ChunkReadPolicyBytes);
    EXPECT_EQ(limited.message(), "chunk 'PEAK' declares a 8-byte payload; the current limit is 7 bytes");

    // Keeps 35 of the 36 bytes, so just the last CRC byte is lacking; the limit of 100 keeps the
    // size check out of the way.
    Bytes cut(file.begin(), file.begin() + 16 + 35);
    auto truncated = chunkAt(cut, 16, 100, ErrorCode::ChunkReadPolicyBytes);
    EXPECT_EQ(truncated.code(), ErrorCode::ChunkTruncated);
    EXPECT_EQ(truncated.message(), "chunk 'PEAK' spans 36 bytes at offset 16; only 51 bytes are present");

    // Flips a bit in the first payload byte. chunkAt still succeeds, so a caller that needs intact
    // data must ask crcMatches.
    file[16 + 24] ^= 1;
    auto damaged = chunkAt(file, 16, 8, ErrorCode::ChunkReadPolicyBytes);
    ASSERT_TRUE(damaged.ok());
    EXPECT_FALSE(damaged->crcMatches());
}

TEST(ChunkTypes, DefinedTypes) {
    for (auto t : {chunk::MTAD, chunk::SMPL, chunk::PEAK, chunk::SUMM, chunk::LGCY, chunk::AUDI, chunk::AUDT,
                   chunk::DIRC, chunk::SIGN, chunk::DESC, chunk::XTRA, chunk::ARTW, chunk::PRVW})
        EXPECT_TRUE(isDefinedChunkType(t)) << fourccText(t);
    // Having a constant does not make a type defined, and the codes are case-sensitive.
    EXPECT_FALSE(isDefinedChunkType(chunk::PHDM));
    EXPECT_FALSE(isDefinedChunkType(fourcc("mtad")));
}
