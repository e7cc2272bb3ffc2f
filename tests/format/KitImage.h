#pragma once
// Lays chunks out as a file image: a placeholder superblock, the framed chunks
// and a footer, with the directory entries a writer would record.
#include <vector>

#include "format/Container.h"
#include "format/Directory.h"
#include "runtime/Checksums.h"

namespace kv6::fmt::testing {

struct ImageChunk {
    std::uint32_t type;
    std::uint32_t flags;
    std::uint64_t uid;
    Bytes payload;
};

struct Image {
    Bytes bytes;
    std::vector<DirEntry> entries;
};

inline Image layOut(const std::vector<ImageChunk>& chunks) {
    Image img;
    img.bytes.assign(kSuperblockBytes, 0);
    for (const auto& c : chunks) {
        DirEntry e;
        e.type = c.type;
        e.uid = c.uid;
        e.offset = img.bytes.size();
        e.length = c.payload.size();
        e.flags = c.flags;
        e.crc32c = writeChunk(img.bytes, c.type, c.flags, c.uid, c.payload);
        e.hash = blake2b128(img.bytes.data() + e.offset, kChunkHeaderBytes + c.payload.size());
        img.entries.push_back(e);
    }
    const auto footer = Footer::write(Footer{0, 0, img.bytes.size() + kFooterBytes});
    img.bytes.insert(img.bytes.end(), footer.begin(), footer.end());
    return img;
}

}  // namespace kv6::fmt::testing
