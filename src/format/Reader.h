#pragma once
// An open Zem6 kit: superblock, directory (found by pointer, footer or linear
// scan), the validated model and the publisher verdict; chunk reads that prove
// each chunk against its directory entry.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/Container.h"
#include "format/Directory.h"
#include "format/Model.h"
#include "format/ReaderPolicy.h"
#include "format/Result.h"
#include "format/Signature.h"

namespace kv6::fmt {

// Where a chunk's payload lies in an open file; borrows the file's descriptor.
struct PayloadRange {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Storage for whole-chunk reads, kept from one read to the next: it grows when a chunk needs
// more room and is never zero-filled, since a read hands out only bytes it has read.
class ChunkBuffer {
public:
    // At least bytes of room (the old contents are not kept). Any thread; allocates when
    // it grows (may throw std::bad_alloc).
    std::uint8_t* room(std::uint64_t bytes);

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint64_t capacity_ = 0;
};

class Zem6File {
public:
    int fd = -1;
    std::uint64_t size = 0;
    Superblock superblock;
    std::uint32_t directory_source = 0;  // 0 superblock pointer, 1 footer pointer, 2 linear scan
    std::vector<DirEntry> directory;     // file order
    std::vector<std::uint32_t> index;    // positions sorted by (type, uid)
    Zem6Model model;
    std::vector<std::string> warnings;
    PublisherVerdict publisher;
    Zem6ReaderPolicy policy;

    static Result<Zem6File> open(const std::string& path, const Zem6ReaderPolicy& policy = {});

    Zem6File() = default;
    ~Zem6File() { close(); }
    Zem6File(Zem6File&& other) noexcept;
    Zem6File& operator=(Zem6File&& other) noexcept;
    Zem6File(const Zem6File&) = delete;
    Zem6File& operator=(const Zem6File&) = delete;

    void close();

    // The entry of that type and uid, or null.
    const DirEntry* findChunk(std::uint32_t type, std::uint64_t uid) const;
    // The payload of one entry, proven against header, CRC-32C, content hash and the entry's CRC.
    Result<Bytes> readChunk(const DirEntry& entry) const;
    // The whole chunk of one entry as it lies in the file (header, payload, CRC trailer),
    // read into buffer in one read and proven as readChunk proves it; the view lives until
    // the buffer's next use. Any thread but the audio thread; allocates when the buffer
    // grows, blocks on the disk.
    Result<ByteView> readFramedChunk(const DirEntry& entry, ChunkBuffer& buffer) const;
    // Checks only the header; the payload is then read piece by piece.
    Result<PayloadRange> checkChunkHeader(const DirEntry& entry) const;

private:
    Result<Unit> loadModel();
};

// Bytes of a payload from position on, at most count of them.
Result<std::uint32_t> readPayload(const PayloadRange& range, std::uint64_t position, std::uint8_t* buffer,
                                  std::uint64_t count);

// Fills the buffer from offset; false when the file ended first.
Result<bool> readFully(int fd, std::uint8_t* buffer, std::uint64_t count, std::uint64_t offset);

}  // namespace kv6::fmt
