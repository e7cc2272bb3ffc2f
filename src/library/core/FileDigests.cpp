/*
 * Reads files by position and hashes either their beginning or a list of block digests. Both
 * public digests use the same helper for the beginning, so a kit gets the same value from either.
 * The fingerprint goes through a process-wide cache guarded by a mutex: look up by path, compute
 * without the lock, then store. Its computation reads the first block once, uses it to tell kits
 * from other files, and reuses it as block 0 of the list.
 */
#include "library/core/FileDigests.h"

#include "runtime/Bytes.h"
#include "runtime/Checksums.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace kv6::lib {
namespace {

// The block size, the whole-file limit and the block count decide which bytes are hashed, so
// changing one can give existing files other fingerprints. The block size affects quick digests
// too.
constexpr std::size_t kBlockBytes = 65536;
constexpr std::uint64_t kWholeFileLimit = 8u * 1024u * 1024u;
constexpr std::uint64_t kSpreadBlocks = 64;
constexpr std::size_t kCacheEntries = 256;
constexpr std::uint8_t kKitMagic[8] = {'Z', 'E', 'M', '6', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr char kBlockListTag[8] = {'K', 'V', '6', 'C', 'O', 'P', 'Y', '1'};

std::atomic<std::uint64_t> opens {0};

// A read-only descriptor, closed on every path.
class ReadFile {
public:
    explicit ReadFile(const std::string& path) noexcept : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool isOpen() const noexcept { return fd_ >= 0; }
    // The position of the end; negative on failure.
    off_t size() const noexcept { return ::lseek(fd_, 0, SEEK_END); }
    // Reads n bytes at offset; false when fewer arrive.
    bool readAt(std::uint8_t* out, std::size_t n, std::uint64_t offset) const noexcept
    {
        std::size_t done = 0;
        // pread may return less than asked, so the loop goes on from done. End of file before n
        // bytes counts as failure, which catches a file that shrank after its size was taken. With
        // n = 0 nothing is read and the result is true.
        while (done < n) {
            const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

// The quick digest of a buffer that holds the first n bytes and 8 spare ones.
fmt::Hash16 quickForm(std::uint8_t* bufferWithSpare, std::size_t n, std::uint64_t size) noexcept
{
    // Writes the size right after the content, so the buffer must have room for n + 8 bytes. A
    // 5-byte file is hashed as 13 bytes.
    core::writeLe64(bufferWithSpare + n, size);
    return fmt::blake2b128(bufferWithSpare, n + 8);
}

std::optional<fmt::Hash16> computeFingerprint(const std::string& path)
{
    const ReadFile file(path);
    // Counted before the check, so a failed open adds one as well.
    opens.fetch_add(1, std::memory_order_relaxed);
    if (!file.isOpen())
        return std::nullopt;
    const off_t end = file.size();
    if (end < 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(end);
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlockBytes));
    std::vector<std::uint8_t> block(kBlockBytes + 8);
    if (!file.readAt(block.data(), first, 0))
        return std::nullopt;
    // The size test keeps the buffer's zero fill from being compared as if it were file content.
    if (size >= sizeof kKitMagic && std::memcmp(block.data(), kKitMagic, sizeof kKitMagic) == 0)
        return quickForm(block.data(), first, size);

    // Rounds up: 65,537 bytes make two blocks, the second 1 byte long. An empty file has no
    // blocks, and just the 16-byte head is hashed.
    const std::uint64_t blocks = size <= kWholeFileLimit ? (size + kBlockBytes - 1) / kBlockBytes : kSpreadBlocks;
    std::vector<std::uint8_t> list(16 + 16 * blocks);
    std::memcpy(list.data(), kBlockListTag, sizeof kBlockListTag);
    core::writeLe64(list.data() + 8, size);
    for (std::uint64_t i = 0; i < blocks; ++i) {
        std::uint64_t start = i * kBlockBytes;
        std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - std::min(size, start)));
        if (size > kWholeFileLimit) {
            // Block j starts at floor(j (S − 64 KiB) / 63), so the last one ends at the end.
            // Split as j·q + j·r/63 with span = 63q + r, which cannot overflow.
            const std::uint64_t span = size - kBlockBytes;
            // For 10,000,000 bytes span is 9,934,464, q = 157,689 and r = 57: block 1 starts at
            // 157,689, block 2 at 315,379 and block 63 at 9,934,464, exactly 64 KiB before the
            // end.
            start = i * (span / (kSpreadBlocks - 1)) + i * (span % (kSpreadBlocks - 1)) / (kSpreadBlocks - 1);
            length = kBlockBytes;
        }
        if (i != 0 && !file.readAt(block.data(), length, start))
            return std::nullopt;
        const fmt::Hash16 digest = fmt::blake2b128(block.data(), length);
        std::memcpy(list.data() + 16 + 16 * i, digest.data(), digest.size());
    }
    return fmt::blake2b128(list.data(), list.size());
}

struct CacheEntry {
    std::uint64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    fmt::Hash16 digest {};
};

struct Cache {
    std::mutex mutex;
    std::map<std::string, CacheEntry> entries;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

}  // namespace

fmt::Result<fmt::Hash16> quickFileDigest(const std::string& path)
{
    const ReadFile file(path);
    if (!file.isOpen())
        return fmt::Error(fmt::ErrorCode::ReadIo, "cannot open '" + path + "'");
    const off_t end = file.size();
    const std::uint64_t size = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlockBytes));
    std::vector<std::uint8_t> buffer(n + 8, 0);
    if (!file.readAt(buffer.data(), n, 0))
        return fmt::Error(fmt::ErrorCode::ReadIo, "read failed on '" + path + "'");
    return quickForm(buffer.data(), n, size);
}

std::optional<fmt::Hash16> contentFingerprint(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    // Size and time are taken before the content is read. If the file is modified meanwhile, the
    // entry carries the old time, so a later call that sees a new time misses it and computes
    // again.
    CacheEntry key;
    key.size = static_cast<std::uint64_t>(st.st_size);
    key.mtimeSeconds = st.st_mtim.tv_sec;
    key.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    Cache& c = cache();
    {
        const std::lock_guard<std::mutex> lock(c.mutex);
        const auto hit = c.entries.find(path);
        if (hit != c.entries.end() && hit->second.size == key.size && hit->second.mtimeSeconds == key.mtimeSeconds
            && hit->second.mtimeNanoseconds == key.mtimeNanoseconds)
            return hit->second.digest;
    }
    // No lock is held here, so slow reads do not hold up other threads. Two threads asking for the
    // same path may both compute, and the later store replaces the earlier.
    const std::optional<fmt::Hash16> result = computeFingerprint(path);
    if (!result)
        return std::nullopt;
    key.digest = *result;
    const std::lock_guard<std::mutex> lock(c.mutex);
    if (c.entries.size() >= kCacheEntries)
        c.entries.clear();
    c.entries.insert_or_assign(path, key);
    return result;
}

namespace testhooks {

std::uint64_t contentFingerprintOpens() noexcept { return opens.load(std::memory_order_relaxed); }

void clearContentFingerprintCache()
{
    Cache& c = cache();
    const std::lock_guard<std::mutex> lock(c.mutex);
    c.entries.clear();
}

}  // namespace testhooks

}  // namespace kv6::lib
