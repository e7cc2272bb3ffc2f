#pragma once
// The Zem6 container: 64-byte superblock, self-checking chunks on 16-byte
// boundaries, 32-byte footer.
#include <array>
#include <cstdint>
#include <string>

#include "format/Bytes.h"
#include "format/Result.h"

namespace kv6::fmt {

// A chunk type: four characters in file order, read as a little-endian u32.
constexpr std::uint32_t fourcc(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) | (std::uint32_t(std::uint8_t(t[1])) << 8) |
           (std::uint32_t(std::uint8_t(t[2])) << 16) | (std::uint32_t(std::uint8_t(t[3])) << 24);
}

namespace chunk {
inline constexpr std::uint32_t MTAD = fourcc("MTAD");
inline constexpr std::uint32_t SUMM = fourcc("SUMM");
inline constexpr std::uint32_t SMPL = fourcc("SMPL");
inline constexpr std::uint32_t PEAK = fourcc("PEAK");
inline constexpr std::uint32_t LGCY = fourcc("LGCY");
inline constexpr std::uint32_t AUDI = fourcc("AUDI");
inline constexpr std::uint32_t AUDT = fourcc("AUDT");
inline constexpr std::uint32_t DIRC = fourcc("DIRC");
inline constexpr std::uint32_t SIGN = fourcc("SIGN");
inline constexpr std::uint32_t PHDM = fourcc("PHDM");
inline constexpr std::uint32_t DESC = fourcc("DESC");
inline constexpr std::uint32_t XTRA = fourcc("XTRA");
inline constexpr std::uint32_t ARTW = fourcc("ARTW");
inline constexpr std::uint32_t PRVW = fourcc("PRVW");
}  // namespace chunk

// True for the types this format defines (an unknown CRITICAL chunk is refused).
bool isDefinedChunkType(std::uint32_t type);

inline constexpr std::uint32_t kChunkCritical = 1;      // unknown type must refuse the file
inline constexpr std::uint32_t kChunkKnownFlags = 7;    // bits 1-2 reserved but accepted

inline constexpr std::uint32_t kSuperblockSigned = 1;
inline constexpr std::uint32_t kSuperblockReserved = 2;
inline constexpr std::uint32_t kSuperblockHasTail = 4;
inline constexpr std::uint32_t kSuperblockLegacyMark = 8;
inline constexpr std::uint32_t kSuperblockKnownFlags = 0xF;

inline constexpr std::uint64_t kSuperblockBytes = 64;
inline constexpr std::uint64_t kFooterBytes = 32;
inline constexpr std::uint64_t kMinFileBytes = kSuperblockBytes + kFooterBytes;
inline constexpr std::uint64_t kChunkHeaderBytes = 24;
inline constexpr std::uint64_t kChunkFramingBytes = 28;  // header + CRC trailer
inline constexpr std::uint64_t kChunkAlignment = 16;

inline constexpr std::array<std::uint8_t, 8> kSuperblockMagic = {'Z', 'E', 'M', '6', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::array<std::uint8_t, 8> kFooterMagic = {'Z', 'E', 'M', 'E', 'N', 'D', 0x1A, 0x0A};

// The name of a chunk type in messages: printable bytes as themselves, others as \xHH.
std::string fourccText(std::uint32_t type);

// Bytes a chunk of this payload length takes in the file, padding included
// (callers have checked that length + 28 does not wrap).
constexpr std::uint64_t paddedChunkBytes(std::uint64_t payloadLength) {
    return (payloadLength + kChunkFramingBytes + kChunkAlignment - 1) & ~(kChunkAlignment - 1);
}

struct Superblock {
    std::uint16_t format_major = 1;
    std::uint16_t format_minor = 0;
    std::uint32_t flags = 0;
    std::uint64_t dir_offset = 0;
    std::uint64_t dir_length = 0;
    Hash16 dir_hash{};
    std::uint64_t file_bytes = 0;

    static Result<Superblock> parse(const std::uint8_t* bytes64);
    static Result<Superblock> parse(ByteView bytes64) { return parse(bytes64.data()); }
    static std::array<std::uint8_t, 64> write(const Superblock& sb);

    friend bool operator==(const Superblock&, const Superblock&) = default;
};

struct Footer {
    std::uint64_t dir_offset = 0;
    std::uint64_t dir_length = 0;
    std::uint64_t file_bytes = 0;

    // The footer has no checksum: it is recognised by its magic alone.
    static Result<Footer> parse(const std::uint8_t* bytes32);
    static std::array<std::uint8_t, 32> write(const Footer& f);

    friend bool operator==(const Footer&, const Footer&) = default;
};

struct ChunkHeader {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint64_t length = 0;
    std::uint64_t uid = 0;

    // Refuses unknown flag bits and nothing else.
    static Result<ChunkHeader> parse(const std::uint8_t* bytes24);
    static std::array<std::uint8_t, 24> write(const ChunkHeader& h);

    friend bool operator==(const ChunkHeader&, const ChunkHeader&) = default;
};

// A framed chunk inside its caller's buffer (valid while the buffer lives).
struct ChunkView {
    ChunkHeader header;
    const std::uint8_t* crcData = nullptr;  // header and payload
    std::uint64_t crcSize = 0;              // 24 + length
    const std::uint8_t* payload = nullptr;
    std::uint64_t payloadSize = 0;
    std::uint64_t framedSpan = 0;           // length + 28
    std::uint32_t storedCrc = 0;

    bool crcMatches() const;
    ByteView payloadView() const { return ByteView(payload, payloadSize); }
};

// The header at offset, with its framed span through framedSpan on success.
Result<ChunkHeader> chunkHeaderAt(ByteView buffer, std::uint64_t offset, std::uint64_t& framedSpan);

// The whole framed chunk at offset; a payload above payloadLimit fails with
// limitCode. The CRC is not checked.
Result<ChunkView> chunkAt(ByteView buffer, std::uint64_t offset, std::uint64_t payloadLimit, ErrorCode limitCode);

// Appends header, payload, CRC trailer and zero padding up to a multiple of 16;
// returns the CRC it stored.
std::uint32_t writeChunk(Bytes& out, std::uint32_t type, std::uint32_t flags, std::uint64_t uid, ByteView payload);

}  // namespace kv6::fmt
