/*
 * Converts the container's fixed-layout records to and from little-endian bytes: superblock,
 * footer and checksummed chunks. The parse functions take a bare pointer, so their caller must
 * supply enough readable bytes: 64, 32 and 24 respectively. Chunk access is layered: chunkHeaderAt
 * bounds the header and computes the framed span, chunkAt builds on it to return a view of the
 * payload, and comparing the checksum is a separate call to crcMatches. writeChunk produces the
 * same framing, appended to a growing buffer.
 */
#include "format/Container.h"

#include <algorithm>
#include <cstdio>

#include "runtime/Checksums.h"

namespace kv6::fmt {

namespace {

std::string hexBits(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

using detail::dec;

}  // namespace

bool isDefinedChunkType(std::uint32_t type) {
    static constexpr std::uint32_t kDefined[] = {chunk::MTAD, chunk::SMPL, chunk::PEAK, chunk::SUMM, chunk::LGCY,
                                                 chunk::AUDI, chunk::AUDT, chunk::DIRC, chunk::SIGN, chunk::DESC,
                                                 chunk::XTRA, chunk::ARTW, chunk::PRVW};
    return std::find(std::begin(kDefined), std::end(kDefined), type) != std::end(kDefined);
}

// Takes the lowest byte first, matching the stored order: 0x4441544D reads "MTAD". Bytes outside
// printable ASCII become escapes such as \x00, which keeps error messages readable.
std::string fourccText(std::uint32_t type) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t b = std::uint8_t(type >> (8 * i));
        if (b >= 0x20 && b <= 0x7E) {
            s.push_back(char(b));
        } else {
            s += "\\x";
            s.push_back(digits[b >> 4]);
            s.push_back(digits[b & 15]);
        }
    }
    return s;
}

Result<Superblock> Superblock::parse(const std::uint8_t* b) {
    if (!std::equal(kSuperblockMagic.begin(), kSuperblockMagic.end(), b))
        return Error(ErrorCode::BadMagic, "not a zem 6 file (magic mismatch at offset 0)");
    Superblock sb;
    // The major version is tested before the checksum, so a file of another major is reported as
    // unsupported rather than as damaged.
    sb.format_major = readLe16(b + 8);
    if (sb.format_major != 1)
        return Error(ErrorCode::BadMagic,
                     "unsupported format_major " + dec(sb.format_major) + " (this reader supports 1)");
    // Confirmed before the flags are looked at, so a damaged flag word is reported as a checksum
    // failure and not as an unknown flag.
    if (crc32c(b, 60) != readLe32(b + 60))
        return Error(ErrorCode::BadSuperblockCrc, "superblock crc32c mismatch over bytes [0,60)");
    sb.format_minor = readLe16(b + 10);
    sb.flags = readLe32(b + 12);
    if (sb.flags & ~kSuperblockKnownFlags)
        return Error(ErrorCode::UnknownSuperblockFlag,
                     "superblock carries unknown flag bits 0x" + hexBits(sb.flags & ~kSuperblockKnownFlags));
    if (readLe32(b + 56) != 0) return Error(ErrorCode::ModelInvalid, "superblock reserved field must be 0");
    sb.dir_offset = readLe64(b + 16);
    sb.dir_length = readLe64(b + 24);
    std::copy(b + 32, b + 48, sb.dir_hash.begin());
    sb.file_bytes = readLe64(b + 48);
    return sb;
}

std::array<std::uint8_t, 64> Superblock::write(const Superblock& sb) {
    // The zero fill matters: bytes 56 to 59 are not written below, and parse requires them to be
    // 0.
    std::array<std::uint8_t, 64> b{};
    std::copy(kSuperblockMagic.begin(), kSuperblockMagic.end(), b.begin());
    writeLe16(&b[8], sb.format_major);
    writeLe16(&b[10], sb.format_minor);
    writeLe32(&b[12], sb.flags);
    writeLe64(&b[16], sb.dir_offset);
    writeLe64(&b[24], sb.dir_length);
    std::copy(sb.dir_hash.begin(), sb.dir_hash.end(), b.begin() + 32);
    writeLe64(&b[48], sb.file_bytes);
    // Has to come last, because it covers the 60 bytes before it.
    writeLe32(&b[60], crc32c(b.data(), 60));
    return b;
}

Result<Footer> Footer::parse(const std::uint8_t* b) {
    if (!std::equal(kFooterMagic.begin(), kFooterMagic.end(), b + 24))
        return Error(ErrorCode::BadFooter, "footer magic mismatch");
    return Footer{readLe64(b), readLe64(b + 8), readLe64(b + 16)};
}

std::array<std::uint8_t, 32> Footer::write(const Footer& f) {
    std::array<std::uint8_t, 32> b{};
    writeLe64(&b[0], f.dir_offset);
    writeLe64(&b[8], f.dir_length);
    writeLe64(&b[16], f.file_bytes);
    std::copy(kFooterMagic.begin(), kFooterMagic.end(), b.begin() + 24);
    return b;
}

Result<ChunkHeader> ChunkHeader::parse(const std::uint8_t* b) {
    ChunkHeader h{readLe32(b), readLe32(b + 4), readLe64(b + 8), readLe64(b + 16)};
    if (h.flags > kChunkKnownFlags)
        return Error(ErrorCode::UnknownChunkFlag, "chunk '" + fourccText(h.type) + "' carries unknown flag bits 0x" +
                                                      hexBits(h.flags & ~kChunkKnownFlags));
    return h;
}

std::array<std::uint8_t, 24> ChunkHeader::write(const ChunkHeader& h) {
    std::array<std::uint8_t, 24> b{};
    writeLe32(&b[0], h.type);
    writeLe32(&b[4], h.flags);
    writeLe64(&b[8], h.length);
    writeLe64(&b[16], h.uid);
    return b;
}

bool ChunkView::crcMatches() const { return crc32c(crcData, crcSize) == storedCrc; }

Result<ChunkHeader> chunkHeaderAt(ByteView buffer, std::uint64_t offset, std::uint64_t& framedSpan) {
    const std::uint64_t size = buffer.size();
    // Testing offset first keeps the subtraction from wrapping. In a buffer of 100 bytes, offset
    // 76 is the last that leaves room for 24; at 80 only 20 remain.
    if (offset > size || size - offset < kChunkHeaderBytes)
        return Error(ErrorCode::ChunkTruncated, "no room for a 24-byte chunk header at offset " + dec(offset) +
                                                    " of " + dec(size) + " bytes");
    auto h = ChunkHeader::parse(buffer.data() + offset);
    if (!h) return h;
    const std::uint64_t length = h->length;
    // The largest accepted length is UINT64_MAX - kChunkFramingBytes, giving a span of exactly
    // UINT64_MAX; one more would wrap the span to 0.
    if (length >= UINT64_MAX - kChunkFramingBytes + 1)
        return Error(ErrorCode::LengthOverflow, "chunk '" + fourccText(h->type) + "' declares length " + dec(length) +
                                                    "; its framed span would exceed 2^64 bytes");
    const std::uint64_t span = length + kChunkFramingBytes;
    // Keeps offset + span from wrapping, which lets chunkAt add them directly. The payload need
    // not be present at this point, as only room for the header has been tested.
    if (offset > UINT64_MAX - span)
        return Error(ErrorCode::LengthOverflow, "chunk '" + fourccText(h->type) + "' spans " + dec(span) +
                                                    " bytes at offset " + dec(offset) +
                                                    "; the end would exceed 2^64");
    framedSpan = span;
    return h;
}

Result<ChunkView> chunkAt(ByteView buffer, std::uint64_t offset, std::uint64_t payloadLimit, ErrorCode limitCode) {
    std::uint64_t span = 0;
    auto h = chunkHeaderAt(buffer, offset, span);
    if (!h) return std::move(h).error();
    const std::string type = fourccText(h->type);
    // Tested before the payload's presence, so an oversized declaration yields the caller's
    // limitCode even when the buffer is cut short.
    if (h->length > payloadLimit)
        return Error(limitCode, "chunk '" + type + "' declares a " + dec(h->length) +
                                    "-byte payload; the current limit is " + dec(payloadLimit) + " bytes");
    if (offset + span > buffer.size())
        return Error(ErrorCode::ChunkTruncated, "chunk '" + type + "' spans " + dec(span) + " bytes at offset " +
                                                    dec(offset) + "; only " + dec(buffer.size()) +
                                                    " bytes are present");
    ChunkView v;
    v.header = *h;
    v.crcData = buffer.data() + offset;
    // The checksum covers header and payload: with a 10-byte payload crcSize is 34, and the stored
    // value is read 34 bytes into the chunk. The view copies nothing, so the buffer must outlive
    // it.
    v.crcSize = kChunkHeaderBytes + h->length;
    v.payload = v.crcData + kChunkHeaderBytes;
    v.payloadSize = h->length;
    v.framedSpan = span;
    v.storedCrc = readLe32(v.crcData + v.crcSize);
    return v;
}

std::uint32_t writeChunk(Bytes& out, std::uint32_t type, std::uint32_t flags, std::uint64_t uid, ByteView payload) {
    const auto header = ChunkHeader::write(ChunkHeader{type, flags, payload.size(), uid});
    // Carries one checksum across two separate buffers. Inverting the running value at the end
    // gives what crcMatches computes over the joined bytes.
    std::uint32_t running = crc32cUpdate(0xFFFFFFFFu, header.data(), header.size());
    running = crc32cUpdate(running, payload.data(), payload.size());
    const std::uint32_t crc = ~running;
    // payload must not view out itself, since growing the buffer here can move its storage before
    // the payload is copied.
    out.reserve(out.size() + paddedChunkBytes(payload.size()));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    // The zero padding that follows lies outside the checksum. It is counted from the start of
    // out, so chunks are aligned in the file only if out begins at an aligned file position.
    core::appendLe(out, crc);
    while (out.size() % kChunkAlignment != 0) out.push_back(0);
    return crc;
}

}  // namespace kv6::fmt
