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

namespace kv6::fmt::testing {

// Completes an image from layOut into a sound kit: DIRC over its entries,
// footer and superblock (with any extra superblock flags).
inline Bytes finishKit(Image img, std::uint32_t flags = 0) {
    img.bytes.resize(img.bytes.size() - kFooterBytes);
    const std::uint64_t dirOffset = img.bytes.size();
    const Bytes payload = encodeDirectory(img.entries);
    writeChunk(img.bytes, chunk::DIRC, kChunkCritical, 0, payload);
    Superblock sb;
    sb.flags = flags;
    sb.dir_offset = dirOffset;
    sb.dir_length = payload.size() + kChunkFramingBytes;
    sb.dir_hash = blake2b128(img.bytes.data() + dirOffset, kChunkHeaderBytes + payload.size());
    sb.file_bytes = img.bytes.size() + kFooterBytes;
    const auto footer = Footer::write(Footer{sb.dir_offset, sb.dir_length, sb.file_bytes});
    img.bytes.insert(img.bytes.end(), footer.begin(), footer.end());
    const auto head = Superblock::write(sb);
    std::copy(head.begin(), head.end(), img.bytes.begin());
    return img.bytes;
}

// Rewrites a superblock field in place and refreshes its CRC.
template <typename Edit>
void editSuperblock(Bytes& file, Edit edit) {
    Superblock sb = Superblock::parse(file.data()).value();
    edit(sb);
    const auto head = Superblock::write(sb);
    std::copy(head.begin(), head.end(), file.begin());
}

}  // namespace kv6::fmt::testing
