#include "library/similarity/Cd6Cache.h"

#include "analysis/physical/Kvpf.h"
#include "format/ErrorCode.h"
#include "format/instruments/DrumType.h"
#include "library/FileDigests.h"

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
};

bool statFile(const std::string& path, FileState& out)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

fmt::Error failure(fmt::ErrorCode code, int number) { return fmt::makeError(code, fmt::formatErrorCode(number)); }

}  // namespace cd6cache

std::uint64_t cd6Charge(const Cd6& fp) noexcept
{
    return sizeof(Cd6) + fp.layers.size() * sizeof(Cd6::Layer);
}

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

fmt::Result<std::shared_ptr<const Cd6>> loadCd6(Cd6Cache& cache, const lib::IndexRecord& record,
                                                const lib::IndexArticulation& articulation)
{
    using cd6cache::failure;
    using fmt::ErrorCode;
    cd6cache::FileState file, container;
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
    if (auto hit = cache.entries.find(key); hit != cache.entries.end()) {
        hit->second.lastUse = ++cache.tick;
        ++cache.hits;
        return hit->second.fingerprint;
    }

    const std::uint64_t offset = articulation.fingerprintOffset;
    const std::uint32_t length = articulation.fingerprintLength;
    if (articulation.status != 0 || length < 16 || length > kKvpfMaxBytes || offset > container.size ||
        container.size - offset < length)
        return failure(ErrorCode::ModelInvalid, 8262);

    ++cache.misses;
    constexpr std::uint64_t kDigestSpan = 65536;
    cache.bytesRead += std::min(file.size, kDigestSpan) + (separate ? std::min(container.size, kDigestSpan) : 0) + length;
    auto digest = lib::quickFileDigest(record.path);
    if (!digest.ok())
        return std::move(digest).error();
    if (digest.value() != record.digest)
        return failure(ErrorCode::ReadIo, 8263);
    if (separate) {
        auto measured = lib::quickFileDigest(record.measurementPath);
        if (!measured.ok())
            return std::move(measured).error();
        if (measured.value() != record.measurementDigest)
            return failure(ErrorCode::ReadIo, 8264);
    }

    const std::string& containerPath = separate ? record.measurementPath : record.path;
    const int fd = ::open(containerPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure(ErrorCode::ReadIo, 8265);
    std::vector<std::uint8_t> bytes(length);
    const ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
    ::close(fd);
    if (got < 0 || static_cast<std::uint64_t>(got) < length)
        return failure(ErrorCode::ReadIo, 8266);

    auto fp = std::make_shared<Cd6>();
    try {
        parseKvpf(*fp, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        return fmt::makeError(ErrorCode::ModelInvalid, e.what());
    }
    const std::uint32_t headCrc = std::uint32_t(bytes[12]) | std::uint32_t(bytes[13]) << 8 |
                                  std::uint32_t(bytes[14]) << 16 | std::uint32_t(bytes[15]) << 24;
    if (headCrc != articulation.fingerprintCrc || fp->fingerprintClass != lib::fingerprintClassOf(record.drumType))
        return failure(ErrorCode::ModelInvalid, 8267);

    const std::uint64_t charge = cd6Charge(*fp);
    while (cache.totalCharge + charge > Cd6Cache::kMaxCharge && !cache.entries.empty()) {
        auto oldest = cache.entries.begin();
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        cache.totalCharge -= oldest->second.charge;
        cache.entries.erase(oldest);
    }
    std::shared_ptr<const Cd6> shared = std::move(fp);
    cache.entries.emplace(std::move(key), Cd6Cache::Entry{shared, ++cache.tick, charge});
    cache.totalCharge += charge;
    return shared;
}

}  // namespace kv6::physical
