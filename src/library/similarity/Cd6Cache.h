#pragma once
// The stored fingerprints of indexed library articulations as a scoring worker
// reads them: each one checked against its index record on every request, read
// and parsed once, and kept in the worker's own cache, bounded by the bytes its
// fingerprints take. A cache belongs to one thread and is never shared.
#include "analysis/physical/Cd6.h"
#include "format/Bytes.h"
#include "format/Result.h"
#include "library/core/IndexRecord.h"

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kv6::physical {

struct Cd6Cache {
    struct Entry {
        std::shared_ptr<const Cd6> fingerprint;
        std::uint64_t lastUse = 0;
        std::uint64_t charge = 0;
    };
    static constexpr std::uint64_t kMaxCharge = 67108864;

    std::map<std::string, Entry> entries;
    std::uint64_t tick = 0;
    std::uint64_t totalCharge = 0;

    // A file as the file system shows it: while its device, inode, size and both
    // times stay the same it holds the same bytes (any write moves the change time,
    // which no caller can set back). Hard links and rows shared by many records
    // show one identity under many paths.
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeNs = 0, ctimeNs = 0;
        auto operator<=>(const FileIdentity&) const = default;
    };
    // The bytes a record was parsed from.
    struct RecordIdentity {
        FileIdentity container;
        std::uint64_t offset = 0;
        std::uint32_t length = 0, crc = 0;
        auto operator<=>(const RecordIdentity&) const = default;
    };
    // What a miss need not compute again: the quick digests of unchanged files, and
    // the parsed records still held by some entry, so keys that read the same bytes
    // share one parsed fingerprint. Each is emptied when it grows past kMaxRemembered.
    static constexpr std::size_t kMaxRemembered = 65536;
    std::map<FileIdentity, fmt::Hash16> digests;
    std::map<RecordIdentity, std::weak_ptr<const Cd6>> parsed;

    // Statistics for the benchmarks: requests served from the cache, requests that
    // were not, the file bytes read (digests and records), and the records parsed.
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t parses = 0;
};

// What a fingerprint costs in the cache: the fixed part plus its layers.
// Any thread; no allocation.
std::uint64_t cd6Charge(const Cd6& fp) noexcept;

// The cache key of an articulation's fingerprint; the two times are the
// nanosecond modification times just read of the record's file and its container.
// Any thread; allocates.
std::string cacheKey(const lib::IndexRecord& record, const lib::IndexArticulation& articulation,
                     std::int64_t fileMtimeNs, std::int64_t containerMtimeNs);

// The articulation's fingerprint, from the cache or read from its container after
// the record's files are checked: ReadIo or ModelInvalid with "E8260".."E8267", the
// parser's text, or the quick digest's own error. A failure leaves the cache as it was.
// The cache owner's thread only; allocates and reads files, takes no lock.
fmt::Result<std::shared_ptr<const Cd6>> loadCd6(Cd6Cache& cache, const lib::IndexRecord& record,
                                                const lib::IndexArticulation& articulation);

}  // namespace kv6::physical
