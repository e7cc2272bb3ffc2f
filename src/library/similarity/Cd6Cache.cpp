/*
 * Hands out parsed fingerprints from a cache that the caller owns. loadCd6 first compares the
 * files on disk with the index record, then looks for an entry under a key of paths, fingerprint
 * location and times. On a miss it checks the content digests, then reuses a live record parsed
 * from the same bytes or reads and parses them. The entries own the records and are evicted by
 * charge, while the parsed map only observes them. Nothing here takes a lock, so calls that share
 * a cache must not overlap.
 */
#include "library/similarity/Cd6Cache.h"

#include "analysis/physical/Kvpf.h"
#include "format/ErrorCode.h"
#include "format/instruments/DrumType.h"
#include "library/core/FileDigests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace kv6::physical {

namespace cd6cache {

struct FileState {
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;  // seconds × 1e9 + nanoseconds
    Cd6Cache::FileIdentity identity;
};

// Follows links, so two paths to one file give the same identity. On false, out is left as it was.
bool statFile(const std::string& path, FileState& out)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The change time is included because a rewrite that keeps the size and puts the modification
    // time back still moves it.
    out.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), out.size,
                    out.nanoseconds, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    return true;
}

// Used only for the bytesRead tally: a file of 1000 bytes adds 1000, one of 1 MiB adds 65536.
constexpr std::uint64_t kDigestSpan = 65536;

// The quick digest of a file just stat'ed, computed once per identity.
fmt::Result<fmt::Hash16> digestOf(Cd6Cache& cache, const std::string& path, const FileState& state)
{
    if (auto known = cache.digests.find(state.identity); known != cache.digests.end())
        return known->second;
    cache.bytesRead += std::min(state.size, kDigestSpan);
    auto digest = lib::quickFileDigest(path);
    // A failed digest is not remembered, so the next call tries again. A full map is emptied
    // completely, which costs only repeated digests.
    if (digest.ok()) {
        if (cache.digests.size() >= Cd6Cache::kMaxRemembered)
            cache.digests.clear();
        cache.digests.emplace(state.identity, digest.value());
    }
    return digest;
}

// The record parsed from these bytes before, while an entry still holds it.
std::shared_ptr<const Cd6> parsedBefore(Cd6Cache& cache, const Cd6Cache::RecordIdentity& bytes)
{
    // The map holds weak pointers. Once the last owner of a record is gone, lock gives null and
    // the caller parses again.
    const auto known = cache.parsed.find(bytes);
    return known == cache.parsed.end() ? nullptr : known->second.lock();
}

// Makes room in two steps: first the records nobody holds any more, then, if the map is still
// full, everything. Clearing it frees no live record, since the cache entries hold their own
// pointers.
void rememberParsed(Cd6Cache& cache, const Cd6Cache::RecordIdentity& bytes, const std::shared_ptr<const Cd6>& fp)
{
    if (cache.parsed.size() >= Cd6Cache::kMaxRemembered)
        std::erase_if(cache.parsed, [](const auto& kv) { return kv.second.expired(); });
    if (cache.parsed.size() >= Cd6Cache::kMaxRemembered)
        cache.parsed.clear();
    cache.parsed.insert_or_assign(bytes, fp);
}

fmt::Error failure(fmt::ErrorCode code, int number) { return fmt::makeError(code, fmt::formatErrorCode(number)); }

}  // namespace cd6cache

std::uint64_t cd6Charge(const Cd6& fp) noexcept
{
    return sizeof(Cd6) + fp.layers.size() * sizeof(Cd6::Layer);
}

// Both times are part of the key, so a touched file misses and its old entry ages out. Without a
// separate measurement file, the record's own path and time fill both places.
std::string cacheKey(const lib::IndexRecord& record, const lib::IndexArticulation& articulation,
                     std::int64_t fileMtimeNs, std::int64_t containerMtimeNs)
{
    const bool separate = !record.measurementPath.empty();
    std::string key = record.path;
    key += '\n';
    key += separate ? record.measurementPath : record.path;
    key += '\n';
    key += std::to_string(articulation.fingerprintOffset) + "/" + std::to_string(articulation.fingerprintLength) + "/" +
           std::to_string(articulation.fingerprintCrc) + "/" + std::to_string(fileMtimeNs) + "/" +
           std::to_string(separate ? containerMtimeNs : fileMtimeNs);
    return key;
}

// The returned pointer shares ownership, so a caller may keep using the record after its entry is
// evicted.
fmt::Result<std::shared_ptr<const Cd6>> loadCd6(Cd6Cache& cache, const lib::IndexRecord& record,
                                                const lib::IndexArticulation& articulation)
{
    using cd6cache::failure;
    using fmt::ErrorCode;
    // file is what the record describes; container is the file that holds the fingerprint bytes.
    // They are the same unless the record names a measurement path.
    cd6cache::FileState file, container;
    // Full-precision time is compared only when the record has one; a stored 0 leaves the
    // comparison to whole seconds.
    if (!cd6cache::statFile(record.path, file) || file.size != record.fileSize || file.seconds != record.mtimeSeconds ||
        (record.mtimeNanoseconds != 0 && record.mtimeNanoseconds != file.nanoseconds))
        return failure(ErrorCode::ReadIo, 8260);
    const bool separate = !record.measurementPath.empty();
    if (separate) {
        if (!cd6cache::statFile(record.measurementPath, container) || container.size != record.measurementSize ||
            container.seconds != record.measurementMtimeSeconds)
            return failure(ErrorCode::ReadIo, 8261);
    } else {
        container = file;
    }

    std::string key = cacheKey(record, articulation, file.nanoseconds, container.nanoseconds);
    // A hit costs the stat calls above but no digest and no read. The new tick marks the entry as
    // the most recently used.
    if (auto hit = cache.entries.find(key); hit != cache.entries.end()) {
        hit->second.lastUse = ++cache.tick;
        ++cache.hits;
        return hit->second.fingerprint;
    }

    const std::uint64_t offset = articulation.fingerprintOffset;
    const std::uint32_t length = articulation.fingerprintLength;
    // The minimum of 16 makes bytes 12 to 15 readable below. Testing the offset first keeps the
    // subtraction from wrapping: size 1000 and offset 990 leave 10 bytes, too few for a length of
    // 16.
    if (articulation.status != 0 || length < 16 || length > kKvpfMaxBytes || offset > container.size ||
        container.size - offset < length)
        return failure(ErrorCode::ModelInvalid, 8262);

    // Counted before the remaining checks, so a call that fails after this point is a miss too.
    ++cache.misses;
    auto digest = cd6cache::digestOf(cache, record.path, file);
    if (!digest.ok())
        return std::move(digest).error();
    if (digest.value() != record.digest)
        return failure(ErrorCode::ReadIo, 8263);
    if (separate) {
        auto measured = cd6cache::digestOf(cache, record.measurementPath, container);
        if (!measured.ok())
            return std::move(measured).error();
        if (measured.value() != record.measurementDigest)
            return failure(ErrorCode::ReadIo, 8264);
    }

    // The same bytes of the same unchanged container parse to the same record, whose
    // head CRC was checked against this same value when it was parsed.
    const Cd6Cache::RecordIdentity bytesAt{container.identity, offset, length, articulation.fingerprintCrc};
    // Can succeed although the entry lookup missed, for example when two indexed paths are links
    // to the same file.
    std::shared_ptr<const Cd6> fp = cd6cache::parsedBefore(cache, bytesAt);
    const bool fresh = fp == nullptr;
    if (fresh) {
        const std::string& containerPath = separate ? record.measurementPath : record.path;
        const int fd = ::open(containerPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return failure(ErrorCode::ReadIo, 8265);
        std::vector<std::uint8_t> bytes(length);
        const ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
        ::close(fd);
        cache.bytesRead += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        if (got < 0 || static_cast<std::uint64_t>(got) < length)
            return failure(ErrorCode::ReadIo, 8266);

        auto parsed = std::make_shared<Cd6>();
        ++cache.parses;
        try {
            parseKvpf(*parsed, bytes.data(), bytes.size());
        } catch (const std::exception& e) {
            return fmt::makeError(ErrorCode::ModelInvalid, e.what());
        }
        // Little-endian: bytes 78 56 34 12 (hex) give 0x12345678. A mismatch means the index row
        // describes another fingerprint than the one at this offset.
        const std::uint32_t headCrc = std::uint32_t(bytes[12]) | std::uint32_t(bytes[13]) << 8 |
                                      std::uint32_t(bytes[14]) << 16 | std::uint32_t(bytes[15]) << 24;
        if (headCrc != articulation.fingerprintCrc)
            return failure(ErrorCode::ModelInvalid, 8267);
        fp = std::move(parsed);
    }
    // Runs for reused records as well, because the drum type belongs to the index record and is
    // not part of RecordIdentity.
    if (fp->fingerprintClass != lib::fingerprintClassOf(record.drumType))
        return failure(ErrorCode::ModelInvalid, 8267);
    if (fresh)
        cd6cache::rememberParsed(cache, bytesAt, fp);

    // Evicts the least recently used entries until the new one fits. The loop also ends when the
    // cache is empty, so a record larger than kMaxCharge is still stored, on its own.
    const std::uint64_t charge = cd6Charge(*fp);
    while (cache.totalCharge + charge > Cd6Cache::kMaxCharge && !cache.entries.empty()) {
        auto oldest = cache.entries.begin();
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        cache.totalCharge -= oldest->second.charge;
        cache.entries.erase(oldest);
    }
    // The key cannot be present, since the lookup above missed and nothing has been inserted
    // since. That keeps totalCharge equal to the sum of the entries' charges.
    cache.entries.emplace(std::move(key), Cd6Cache::Entry{fp, ++cache.tick, charge});
    cache.totalCharge += charge;
    return fp;
}

}  // namespace kv6::physical
