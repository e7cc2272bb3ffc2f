/*
 * Turns the DIRC payload into a checked, searchable list of chunks and back again. decodeDirectory
 * reads the CBOR within the policy limits and passes the entries to checkDirectory;
 * directoryFromEntries ends there too, so both routes get the same layout checks and the same
 * (type, uid) index. Lookup through findEntry depends on that index being sorted by the order
 * entryLess defines. scanChunks needs no directory: it walks the chunk framing from the superblock
 * to the footer and returns records, which carry no hash.
 */
#include "format/Directory.h"

#include <algorithm>

#include "format/Cbor.h"
#include "format/Container.h"
#include "runtime/Checksums.h"

namespace kv6::fmt {

namespace {

using detail::dec;

// One past the largest u32. CBOR integers arrive as 64-bit values, so fields kept in 32 bits are
// compared with this before the narrowing cast, which would drop the high bits silently.
constexpr std::uint64_t kU32Limit = 0x100000000ull;
// The smallest encoded entry: array head, six one-byte integers, 0x50 and 16 bytes.
constexpr std::uint64_t kMinEncodedEntry = 1 + 6 + 1 + 16;

// Reads the seven fields in the order encodeDirectory writes them. On failure e may be partly
// filled, so the caller must drop it.
Result<Unit> decodeEntry(CborReader& r, DirEntry& e) {
    auto n = r.enterArray();
    if (!n) return std::move(n).error();
    if (*n != 7) return Error(ErrorCode::ModelInvalid, "DIRC entry must be a 7-element array (got " + dec(*n) + ")");
    auto type = r.readUnsigned();
    if (!type) return std::move(type).error();
    if (*type >= kU32Limit) return Error(ErrorCode::ModelInvalid, "DIRC entry type exceeds u32");
    e.type = std::uint32_t(*type);
    for (std::uint64_t* field : {&e.uid, &e.offset, &e.length}) {
        auto v = r.readUnsigned();
        if (!v) return std::move(v).error();
        *field = *v;
    }
    auto flags = r.readUnsigned();
    if (!flags) return std::move(flags).error();
    if (*flags >= kU32Limit) return Error(ErrorCode::ModelInvalid, "DIRC entry flags exceed u32");
    // The u32 range is tested first so that an oversized value reports ModelInvalid. The known
    // flags are the low three bits, so a value above 7 must have some other bit set: 5 passes, 8
    // is refused.
    if (*flags > kChunkKnownFlags)
        return Error(ErrorCode::UnknownChunkFlag,
                     "DIRC entry for '" + fourccText(e.type) + "' carries unknown flag bits");
    e.flags = std::uint32_t(*flags);
    auto crc = r.readUnsigned();
    if (!crc) return std::move(crc).error();
    if (*crc >= kU32Limit) return Error(ErrorCode::ModelInvalid, "DIRC entry crc32c exceeds u32");
    e.crc32c = std::uint32_t(*crc);
    auto hash = r.readBytes();
    if (!hash) return std::move(hash).error();
    // The copy below fills a fixed 16-byte array, so the size must be settled before it.
    if (hash->size() != 16)
        return Error(ErrorCode::ModelInvalid, "DIRC entry hash must be 16 bytes (got " + dec(hash->size()) + ")");
    std::copy(hash->begin(), hash->end(), e.hash.begin());
    return Unit{};
}

bool entryLess(const DirEntry& a, const DirEntry& b) {
    return a.type != b.type ? a.type < b.type : a.uid < b.uid;
}

}  // namespace

// The index must hold valid positions in entries. The result points into entries and lasts only
// until that vector changes.
const DirEntry* findEntry(const std::vector<DirEntry>& entries, const std::vector<std::uint32_t>& index,
                          std::uint32_t type, std::uint64_t uid) {
    const DirEntry key{type, uid};
    // lower_bound stops at the first entry not less than the key, which may be a different one,
    // hence the equality test below. If a type has uids 3 and 7, a search for 5 lands on 7 and
    // gives null.
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [&](std::uint32_t pos, const DirEntry& k) { return entryLess(entries[pos], k); });
    if (it == index.end()) return nullptr;
    const DirEntry& e = entries[*it];
    return e.type == type && e.uid == uid ? &e : nullptr;
}

const DirEntry* Directory::find(std::uint32_t type, std::uint64_t uid) const {
    return findEntry(entries, index, type, uid);
}

// Writes the entries in the order given, without sorting or checking them; checkDirectory later
// accepts them only in ascending offset order. A count of 0 gives an empty array.
Bytes encodeDirectory(const DirEntry* entries, std::size_t count) {
    CborWriter w;
    w.beginArray(count);
    for (std::size_t i = 0; i < count; ++i) {
        const DirEntry& e = entries[i];
        w.beginArray(7);
        w.writeUnsigned(e.type);
        w.writeUnsigned(e.uid);
        w.writeUnsigned(e.offset);
        w.writeUnsigned(e.length);
        w.writeUnsigned(e.flags);
        w.writeUnsigned(e.crc32c);
        w.writeBytes(e.hash);
    }
    return w.takeBytes();
}

Result<Directory> decodeDirectory(ByteView payload, std::uint64_t fileLength, const Zem6ReaderPolicy& policy) {
    const std::uint64_t length = payload.size();
    // The limit covers the framed chunk, so the 28 framing bytes come off first, and the test
    // before the subtraction keeps it from wrapping. With a limit of 1024, a payload of 996 bytes
    // passes and one of 997 fails.
    if (policy.max_dir_bytes < kChunkFramingBytes || length > policy.max_dir_bytes - kChunkFramingBytes)
        return Error(ErrorCode::DirPolicyBytes, "directory payload requires " + dec(length) + " bytes plus 28"
                                                " framing bytes; the current limit is " +
                                                    dec(policy.max_dir_bytes) + " bytes");
    return guardAllocation("decode zem directory", "zem directory", [&]() -> Result<Directory> {
        CborReader r(payload);
        auto count = r.enterArray();
        if (!count) return std::move(count).error();
        if (*count > policy.max_dir_entries)
            return Error(ErrorCode::DirPolicyEntries, "this file declares " + dec(*count) +
                                                          " directory entries; the current limit is " +
                                                          dec(policy.max_dir_entries));
        // For a 2,400-byte payload at most 100 entries are reserved, whatever count it declares.
        // The index stays empty until checkDirectory fills it.
        Directory dir;
        // A hostile count cannot reserve more than the payload could hold.
        dir.entries.reserve(std::min<std::uint64_t>(*count, length / kMinEncodedEntry));
        for (std::uint64_t i = 0; i < *count; ++i) {
            DirEntry e;
            auto ok = decodeEntry(r, e);
            if (!ok) return std::move(ok).error();
            dir.entries.push_back(e);
        }
        auto fin = r.finish();
        if (!fin) return std::move(fin).error();
        return checkDirectory(std::move(dir), fileLength);
    });
}

// F is the length of the whole file. Entries are checked in stored order and the first broken rule
// decides the error; the directory comes back with its index built.
Result<Directory> checkDirectory(Directory dir, std::uint64_t F) {
    // Keeps the subtraction below from wrapping. At F = 96 the chunk region is empty, so only a
    // directory without entries passes.
    if (F <= 95) return Error(ErrorCode::DirEntryOutOfBounds, "file too small for any chunk");
    const std::uint64_t regionEnd = F - kFooterBytes;
    std::uint64_t prevEnd = 0;
    std::uint64_t prevOffset = 0;
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
        const DirEntry& e = dir.entries[i];
        // Both tests subtract from the maximum instead of adding, and the first protects the
        // subtraction in the second. Once they pass, the sum in end is exact.
        if (e.length > UINT64_MAX - 28 || e.offset > UINT64_MAX - 28 - e.length)
            return Error(ErrorCode::LengthOverflow, "DIRC entry '" + fourccText(e.type) + "' uid " + dec(e.uid) +
                                                        ": offset " + dec(e.offset) + " + length " + dec(e.length) +
                                                        " overflows 64-bit arithmetic");
        const std::uint64_t end = e.offset + e.length + kChunkFramingBytes;
        if (e.offset < kSuperblockBytes || end > regionEnd)
            return Error(ErrorCode::DirEntryOutOfBounds, "DIRC entry '" + fourccText(e.type) + "' uid " +
                                                             dec(e.uid) + " spans [" + dec(e.offset) + "," +
                                                             dec(end) + ") outside the chunk region [64," +
                                                             dec(regionEnd) + ")");
        // Tells overlap from wrong order. After a chunk at 112 with length 10, which ends at 150,
        // an entry at 128 overlaps and an entry at 64 is unsorted; a repeated offset counts as
        // overlap.
        if (i > 0 && e.offset < prevEnd) {
            if (e.offset >= prevOffset)
                return Error(ErrorCode::DirEntryOverlap, "DIRC entry at offset " + dec(e.offset) +
                                                             " overlaps the previous chunk ending at " + dec(prevEnd));
            return Error(ErrorCode::DirEntryUnsorted, "DIRC entries not sorted by ascending offset (offset " +
                                                          dec(e.offset) + " after " + dec(prevOffset) + ")");
        }
        if (e.type == chunk::SIGN || e.type == chunk::DIRC)
            return Error(ErrorCode::ModelInvalid, "DIRC must not list '" + fourccText(e.type) +
                                                      "' (SIGN and DIRC itself are excluded)");
        prevEnd = end;
        prevOffset = e.offset;
    }
    return guardAllocation("index zem directory", "zem directory index", [&]() -> Result<Directory> {
        dir.index.resize(dir.entries.size());
        for (std::size_t i = 0; i < dir.index.size(); ++i) dir.index[i] = std::uint32_t(i);
        // std::sort is not stable, so equal keys fall back to their position, which keeps them in
        // file order and makes the result the same on every run.
        std::sort(dir.index.begin(), dir.index.end(), [&](std::uint32_t a, std::uint32_t b) {
            return entryLess(dir.entries[a], dir.entries[b]) || (!entryLess(dir.entries[b], dir.entries[a]) && a < b);
        });
        // Sorting has put equal keys side by side, so comparing neighbours finds every duplicate.
        for (std::size_t i = 1; i < dir.index.size(); ++i) {
            const DirEntry& a = dir.entries[dir.index[i - 1]];
            const DirEntry& b = dir.entries[dir.index[i]];
            if (a.type == b.type && a.uid == b.uid)
                return Error(ErrorCode::DirUidDuplicate,
                             "duplicate (type, uid) in DIRC: '" + fourccText(a.type) + "' uid " + dec(a.uid));
        }
        // dir is captured by reference and is not a local of the lambda, so without the move it
        // would be copied.
        return std::move(dir);
    });
}

// For entries that did not come through decodeDirectory. The count limit applies but not the byte
// limit, and the entries must already be in offset order, since only the index gets sorted.
Result<Directory> directoryFromEntries(std::vector<DirEntry> entries, std::uint64_t fileLength,
                                       const Zem6ReaderPolicy& policy) {
    if (entries.size() > policy.max_dir_entries)
        return Error(ErrorCode::DirPolicyEntries, "this file holds " + dec(entries.size()) +
                                                      " directory entries; the current limit is " +
                                                      dec(policy.max_dir_entries));
    Directory dir;
    dir.entries = std::move(entries);
    return checkDirectory(std::move(dir), fileLength);
}

// F is the file length and L the most chunks accepted. The first error ends the walk and no
// partial list is returned.
Result<std::vector<ScanRecord>> scanChunks(ByteView file, std::uint64_t F, std::uint64_t L) {
    if (F < kMinFileBytes || file.size() < F) return Error(ErrorCode::DirectoryUnrecoverable, "file too small to scan");
    return guardAllocation("scan zem", "zem scan", [&]() -> Result<std::vector<ScanRecord>> {
        const std::uint64_t E = F - kFooterBytes;
        std::uint64_t p = kSuperblockBytes;
        std::vector<ScanRecord> records;
        while (true) {
            // Landing exactly on the footer is the only good end. A 96-byte file starts there and
            // gives an empty list.
            if (p >= E) {
                if (p == E) return records;
                return Error(ErrorCode::ChunkTruncated, "scan: chunk walk did not land on the footer");
            }
            // Comes after the end test, so a file with exactly L chunks still passes.
            if (records.size() >= L)
                return Error(ErrorCode::DirPolicyEntries, "scan requires at least " + dec(records.size() + 1) +
                                                              " chunks; the current limit is " + dec(L));
            const std::uint64_t R = E - p;
            // With 28 bytes left, the 24-byte header read stays in front of the footer and R - 28
            // below cannot wrap.
            if (R < kChunkFramingBytes)
                return Error(ErrorCode::ChunkTruncated,
                             "scan: " + dec(R) + " stray bytes before the footer (need >= 28 for a chunk)");
            auto h = ChunkHeader::parse(file.data() + p);
            if (!h) return std::move(h).error();
            const std::string type = fourccText(h->type);
            // The declared length can be any 64-bit value, so it is compared with the room left
            // instead of being added to p. After this test the payload and its CRC trailer are
            // known to end by E.
            if (h->length > R - kChunkFramingBytes)
                return Error(ErrorCode::ChunkTruncated, "scan: chunk '" + type + "' at offset " + dec(p) +
                                                            " declares " + dec(h->length) +
                                                            " payload bytes but only " +
                                                            dec(R - kChunkFramingBytes) + " remain");
            const std::uint64_t covered = kChunkHeaderBytes + h->length;
            const std::uint32_t stored = readLe32(file.data() + p + covered);
            if (crc32c(file.data() + p, covered) != stored)
                return Error(ErrorCode::ChunkCrcMismatch,
                             "scan: chunk '" + type + "' at offset " + dec(p) + " fails its crc32c");
            records.push_back(ScanRecord{h->type, h->flags, h->length, h->uid, p, stored});
            // A chunk at 64 with 10 payload bytes ends at 102 and the next starts at 112, so bytes
            // 102 to 111 must be zero.
            const std::uint64_t unpadded = p + h->length + kChunkFramingBytes;
            const std::uint64_t q = (unpadded + kChunkAlignment - 1) & ~(kChunkAlignment - 1);
            // Makes sure each turn moves forward, even if the rounding were to wrap.
            if (q <= p) return Error(ErrorCode::LengthOverflow, "scan: chunk advance overflowed");
            // Padding that would reach into the footer is checked up to E only; the next turn then
            // finds p beyond E and fails.
            const std::uint64_t padEnd = std::min(q, E);
            for (std::uint64_t i = unpadded; i < padEnd; ++i)
                if (file[i] != 0)
                    return Error(ErrorCode::ChunkTruncated, "scan: nonzero padding byte at offset " + dec(i));
            p = q;
        }
    });
}

}  // namespace kv6::fmt
