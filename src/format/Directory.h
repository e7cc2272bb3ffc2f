#pragma once
// The DIRC chunk: every chunk of the file (but DIRC and SIGN) with its place,
// flags, CRC-32C and BLAKE2b-128; its checks, the (type, uid) index, and the
// linear scan that rebuilds a lost directory from the chunk framing alone.
#include <cstdint>
#include <vector>

#include "format/Bytes.h"
#include "format/ReaderPolicy.h"
#include "format/Result.h"

namespace kv6::fmt {

struct DirEntry {
    std::uint32_t type = 0;
    std::uint64_t uid = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // payload length, not the framed span
    std::uint32_t flags = 0;
    std::uint32_t crc32c = 0;
    Hash16 hash{};             // BLAKE2b-128 of header and payload

    friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

struct Directory {
    std::vector<DirEntry> entries;    // file order
    std::vector<std::uint32_t> index; // positions sorted by (type, uid)

    // The entry of that type and uid, or null.
    const DirEntry* find(std::uint32_t type, std::uint64_t uid) const;
};

struct ScanRecord {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint64_t length = 0;
    std::uint64_t uid = 0;
    std::uint64_t offset = 0;
    std::uint32_t crc32c = 0;

    friend bool operator==(const ScanRecord&, const ScanRecord&) = default;
};

// Lower-bound search of an index sorted by (type, uid); null when absent.
const DirEntry* findEntry(const std::vector<DirEntry>& entries, const std::vector<std::uint32_t>& index,
                          std::uint32_t type, std::uint64_t uid);

Bytes encodeDirectory(const DirEntry* entries, std::size_t count);
inline Bytes encodeDirectory(const std::vector<DirEntry>& entries) {
    return encodeDirectory(entries.data(), entries.size());
}

Result<Directory> decodeDirectory(ByteView payload, std::uint64_t fileLength, const Zem6ReaderPolicy& policy);
Result<Directory> checkDirectory(Directory directory, std::uint64_t fileLength);
Result<Directory> directoryFromEntries(std::vector<DirEntry> entries, std::uint64_t fileLength,
                                       const Zem6ReaderPolicy& policy);

// Walks the chunk region of a whole file image chunk by chunk; every chunk
// found is listed, DIRC and SIGN included.
Result<std::vector<ScanRecord>> scanChunks(ByteView file, std::uint64_t fileLength, std::uint64_t chunkLimit);

}  // namespace kv6::fmt
