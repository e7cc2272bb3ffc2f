#include "audio/archive/AuditionArchive.h"

#include "audio/Diag.h"
#include "platform/Folders.h"
#include "platform/Threads.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace kv6 {

namespace {

constexpr std::uint16_t kArchiveStoppedEvent = 0x0240;  // reason (1 no file, 2 write, 3 read), errno | why

// Values of kArchiveStoppedEvent's first field.
enum class StopReason : int { noFile = 1, writeFailed = 2, readFailed = 3 };

void logStopped(StopReason why, int error) noexcept
{
    try {
        audio::logEvent(kArchiveStoppedEvent, {static_cast<int>(why), error},
                        error != 0 ? std::strerror(error) : "short transfer");
    } catch (...) {
    }
}

// A write or read failed: the file may no longer hold what the spans say.
void markFailed(OriginalAuditionCache::Archive& a, StopReason why, int error) noexcept
{
    if (a.failed != 0)
        return;
    a.failed = 1;
    a.error = error;
    logStopped(why, error);
}

// An anonymous file in the folder: O_TMPFILE, or a named file removed at once
// where the file system has no O_TMPFILE. -1 with errno set on failure.
int openAnonymousFile(const std::string& folder) noexcept
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    std::string name = folder + "/kv6-audition-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

using Archive = OriginalAuditionCache::Archive;

// Writes the pieces at `at`, however the system splits the write.
bool writeAll(Archive& a, iovec* pieces, int count, std::int64_t at) noexcept
{
    while (count > 0) {
        const ssize_t n = ::pwritev(a.fd, pieces, count, static_cast<off_t>(at));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            markFailed(a, StopReason::writeFailed, n < 0 ? errno : ENOSPC);
            return false;
        }
        at += n;
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

iovec piece(std::vector<float>& frames, std::size_t first, std::int64_t bytes) noexcept
{
    return {frames.data() + first, static_cast<std::size_t>(bytes)};
}

bool writeHeldPage(Archive& a) noexcept
{
    if (a.held.bytes == 0)
        return true;
    iovec v = piece(a.held.frames, a.held.first, a.held.bytes);
    a.held.bytes = 0;
    return writeAll(a, &v, 1, a.held.offset);
}

// Closes an open page. Its frames go into the file together with the held
// page when the two touch there (pages are placed in the order streams reach
// them, so a stream going on closes its pages in file order); otherwise the
// held page goes alone and this one is held in its place.
bool closeOpenPage(Archive& a, Archive::OpenPage& open) noexcept
{
    const std::int64_t page = open.page;
    open.page = -1;
    if (page < 0 || open.to <= open.from)
        return true;
    if (a.failed != 0 || a.fd < 0)
        return false;
    const std::int64_t offset = open.fileOffset + open.from * 8;
    const std::int64_t bytes = 8 * (open.to - open.from);
    const auto first = static_cast<std::size_t>(2 * open.from);
    if (a.held.bytes > 0 && a.held.offset + a.held.bytes == offset &&
        a.held.bytes + bytes <= static_cast<std::int64_t>(OriginalAuditionCache::kWriteBytes)) {
        iovec v[2] = {piece(a.held.frames, a.held.first, a.held.bytes), piece(open.frames, first, bytes)};
        const std::int64_t at = a.held.offset;
        a.held.bytes = 0;
        return writeAll(a, v, 2, at);
    }
    if (!writeHeldPage(a))
        return false;
    std::swap(a.held.frames, open.frames);  // the open page takes the written buffer
    a.held.offset = offset;
    a.held.bytes = bytes;
    a.held.first = first;
    return true;
}

// Every open page and the held one into the file, so that reads see them.
bool writeOpenPages(Archive& a) noexcept
{
    bool ok = true;
    for (auto& open : a.openPages)
        ok = closeOpenPage(a, open) && ok;
    return writeHeldPage(a) && ok;
}

bool readAll(Archive& a, float* to, std::int64_t bytes, std::int64_t at) noexcept
{
    char* dst = reinterpret_cast<char*>(to);
    while (bytes > 0) {
        const ssize_t n = ::pread(a.fd, dst, static_cast<std::size_t>(bytes), static_cast<off_t>(at));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                markFailed(a, StopReason::readFailed, errno);
            return false;  // a short read: a page the file does not hold
        }
        dst += n;
        bytes -= n;
        at += n;
    }
    return true;
}

// Step 4 of the writer loop, with the lock held: an archive of an older
// generation goes.
void retireStale(OriginalAuditionCache& cache) noexcept
{
    const std::uint64_t g = cache.generation();
    if (cache.archiveGeneration != g) {
        cache.archive.reset();
        cache.archiveGeneration = g;
    }
}

bool ringEmpty(const render::ArchiveRing& ring) noexcept
{
    return ring.read.load(std::memory_order_relaxed) == ring.write.load(std::memory_order_acquire);
}

// Empty 50 ms waits before the writer sleeps until the producer's next packet: a
// second without input. While packets flow it drains every 32 of them or 50 ms.
constexpr int kEmptyWaitsBeforeIdle = 20;

// Waits for the producer's next packet, a stop or an invalidation, with no time-out;
// returns at once when a packet came meanwhile.
void waitWhileIdle(render::InputArchiveFeed& feed) noexcept
{
    feed.writerIdle.store(1, std::memory_order_seq_cst);
    const bool empty = !feed.ring || feed.ring->write.load(std::memory_order_seq_cst)
                                         == feed.ring->read.load(std::memory_order_relaxed);
    if (empty && feed.stopping.load(std::memory_order_acquire) == 0)
        feed.wake.wait();
    feed.writerIdle.store(0, std::memory_order_seq_cst);
}

void writerLoop(OriginalAuditionCache& cache) noexcept
{
    platform::setCurrentThreadName("kv6-t03");
    render::InputArchiveFeed& feed = cache.feed;
    int emptyWaits = 0;
    for (;;) {
        if (cache.stopping())
            return;
        cache.heartbeat.fetch_add(1, std::memory_order_relaxed);
        if (cache.paused.load(std::memory_order_acquire) != 0) {
            feed.wake.waitFor(5);
            continue;
        }
        try {
            {
                const std::lock_guard<std::mutex> held(cache.lock);
                retireStale(cache);
            }
            if (!feed.ring || ringEmpty(*feed.ring)) {
                if (emptyWaits < kEmptyWaitsBeforeIdle) {
                    ++emptyWaits;
                    feed.wake.waitFor(50);
                } else {
                    waitWhileIdle(feed);
                }
                continue;
            }
            emptyWaits = 0;
            audition::serviceAuditionRing(cache);
        } catch (...) {
            // A lock that could not be taken: the loop goes on, the stop flag still ends it.
            feed.wake.waitFor(5);
        }
    }
}

// The recorded span holding `frame`, or end().
std::map<std::int64_t, OriginalAuditionCache::Span>::const_iterator
spanHolding(const std::map<std::int64_t, OriginalAuditionCache::Span>& spans, std::int64_t frame)
{
    auto it = spans.upper_bound(frame);
    if (it == spans.begin())
        return spans.end();
    --it;
    return it->second.end > frame ? it : spans.end();
}

}  // namespace

OriginalAuditionCache::Archive::~Archive()
{
    if (fd >= 0)
        ::close(fd);
}

OriginalAuditionCache::OriginalAuditionCache(render::InputArchiveFeed& archiveFeed) noexcept : feed(archiveFeed) {}

OriginalAuditionCache::~OriginalAuditionCache()
{
    audition::stopAuditionWriter(*this);
}

namespace audition {

ArchivePtr makeArchive()
{
    auto a = std::make_shared<Archive>();
    a->fd = openAnonymousFile(platform::tempFolder());
    if (a->fd < 0) {
        a->error = errno;
        logStopped(StopReason::noFile, a->error);
    }
    return a;
}

bool writeFrames(Archive& a, std::int32_t stream, std::int64_t start, const float* frames, std::int32_t n,
                 std::uint64_t tag)
{
    using C = OriginalAuditionCache;
    if (stream < 0 || stream >= C::kStreams || start < 0 || n <= 0 || frames == nullptr ||
        start > std::numeric_limits<std::int64_t>::max() - n || a.fd < 0 || a.failed != 0)
        return false;
    const std::int64_t end = start + n;
    // A stream going on appends to its last span: nothing lies at or after the
    // start, so there is nothing to erase and the span only grows.
    auto& spans = a.spans[static_cast<std::size_t>(stream)];
    const auto last = spans.empty() ? spans.end() : std::prev(spans.end());
    const bool appends = last != spans.end() && last->second.end == start && last->second.tag == tag;
    if (!appends)
        eraseRange(a, static_cast<std::uint32_t>(stream), start, end);

    for (std::int64_t d = 0; d < n;) {
        const std::int64_t p = start + d;
        const std::int64_t page = p / C::kPageFrames;
        const std::int64_t offset = p % C::kPageFrames;
        const std::int64_t piece = std::min(C::kPageFrames - offset, n - d);
        Archive::OpenPage& open = a.openPages[static_cast<std::size_t>(stream)];
        if (open.page != page || offset > open.to || offset + piece < open.from) {
            const std::pair<std::int32_t, std::int64_t> key{stream, page};
            // A stream going on asks for the page after its last one: found, or
            // placed, right after that page's entry without a search.
            auto it = a.pages.end();
            auto hint = a.pages.end();
            if (open.hasLastPage) {
                const auto next = std::next(open.lastPage);
                if (open.lastPage->first < key && (next == a.pages.end() || key < next->first))
                    hint = next;
                else if (next != a.pages.end() && next->first == key)
                    it = next;
                else
                    it = a.pages.find(key);
            } else {
                it = a.pages.find(key);
            }
            if (it == a.pages.end()) {
                if (a.pages.size() >= a.pageLimit) {
                    a.exhausted = 1;
                    return false;
                }
                const auto placed = static_cast<std::int64_t>(a.pages.size()) * C::kPageBytes;
                it = a.pages.emplace_hint(hint, key, placed);
            }
            open.lastPage = it;
            open.hasLastPage = true;
            if (!closeOpenPage(a, open))
                return false;
            if (open.frames.empty())
                open.frames.resize(static_cast<std::size_t>(2 * C::kPageFrames));
            open.page = page;
            open.fileOffset = it->second;
            open.from = open.to = offset;
        }
        std::copy(frames + 2 * d, frames + 2 * (d + piece), open.frames.begin() + 2 * offset);
        open.from = std::min(open.from, offset);
        open.to = std::max(open.to, offset + piece);
        d += piece;
    }

    if (appends) {
        last->second.end = end;
        if (stream == C::kLiveStream)
            a.newestEnds[static_cast<std::size_t>(stream)] = end;
        return true;
    }
    // The range was erased: the first span at or after its start is the one
    // that may start at its end.
    std::int64_t c = end;
    auto after = spans.lower_bound(start);
    if (after != spans.end() && after->first == c && after->second.tag == tag) {
        c = after->second.end;
        after = spans.erase(after);
    }
    const auto before = after != spans.begin() ? std::prev(after) : spans.end();
    if (before != spans.end() && before->second.end == start && before->second.tag == tag) {
        before->second.end = c;  // the span ending at the start grows: the common case of a stream going on
    } else {
        if (spans.size() >= C::kSpanLimit) {
            a.exhausted = 1;
            return true;
        }
        spans.emplace(start, C::Span{c, tag});
    }
    // The live input's tail: a read running past it is padded, not cut.
    if (stream == C::kLiveStream)
        a.newestEnds[static_cast<std::size_t>(stream)] = c;
    return true;
}

bool flushArchive(Archive& a)
{
    return a.fd >= 0 && a.failed == 0 && writeOpenPages(a);
}

void eraseRange(Archive& a, std::uint32_t stream, std::int64_t s, std::int64_t e)
{
    if (stream >= static_cast<std::uint32_t>(OriginalAuditionCache::kStreams) || s >= e)
        return;
    auto& spans = a.spans[stream];
    auto it = spans.lower_bound(s);
    if (it != spans.begin()) {
        const auto before = std::prev(it);
        if (before->second.end > s)
            it = before;
    }
    // Spans never overlap: at most the first keeps a head and the last a tail.
    bool head = false;
    bool tail = false;
    std::pair<std::int64_t, OriginalAuditionCache::Span> headPart;
    std::pair<std::int64_t, OriginalAuditionCache::Span> tailPart;
    while (it != spans.end() && it->first < e) {
        const std::int64_t x = it->first;
        const OriginalAuditionCache::Span span = it->second;
        if (x < s) {
            head = true;
            headPart = {x, {s, span.tag}};
        }
        if (e < span.end) {
            tail = true;
            tailPart = {e, {span.end, span.tag}};
        }
        it = spans.erase(it);
    }
    if (head)
        spans.insert(headPart);
    if (tail)
        spans.insert(tailPart);
}

bool archiveLaneStem(Archive& a, std::int32_t stream, const float* left, const float* right, std::int64_t n,
                     const std::atomic<bool>* cancel)
{
    using C = OriginalAuditionCache;
    if (n < 1 || left == nullptr || right == nullptr || (cancel != nullptr && cancel->load()))
        return false;
    std::vector<float> piece(static_cast<std::size_t>(2 * C::kPageFrames));
    const auto finite = [](float x) { return std::isfinite(x) ? x : 0.0f; };
    for (std::int64_t at = 0; at < n; at += C::kPageFrames) {
        if (at > 0 && cancel != nullptr && cancel->load())
            return false;
        const std::int64_t k = std::min(C::kPageFrames, n - at);
        for (std::int64_t i = 0; i < k; ++i) {
            piece[static_cast<std::size_t>(2 * i)] = finite(left[at + i]);
            piece[static_cast<std::size_t>(2 * i + 1)] = finite(right[at + i]);
        }
        if (!writeFrames(a, stream, at, piece.data(), static_cast<std::int32_t>(k), 1))
            return false;
    }
    // The stem's last pages would otherwise wait in memory: a full folder
    // shows here, not on the first read after the stems were taken as stored.
    if (!flushArchive(a))
        return false;
    a.newestEnds[static_cast<std::size_t>(stream)] = n;
    return true;
}

void dropArchive(ArchivePtr& archive) noexcept
{
    archive.reset();
}

void startAuditionWriter(OriginalAuditionCache& cache)
{
    render::InputArchiveFeed& feed = cache.feed;
    if (cache.writer.joinable())
        cache.writer.join();  // a writer stopped earlier
    // The producer is off while the writer does not run, so a reset ring is a new one.
    if (!feed.ring) {
        feed.ring = std::make_unique<render::ArchiveRing>();
    } else {
        feed.ring->write.store(0, std::memory_order_relaxed);
        feed.ring->read.store(0, std::memory_order_relaxed);
    }
    feed.stopping.store(0, std::memory_order_release);
    try {
        cache.writer = std::thread([&cache] { writerLoop(cache); });
    } catch (...) {
        feed.ring.reset();
        throw;
    }
    feed.enabled.store(1, std::memory_order_release);
}

bool ensureAuditionWriter(OriginalAuditionCache& cache) noexcept
{
    try {
        if (cache.writerRunning())
            return true;
        const std::lock_guard<std::mutex> start(cache.startLock);
        if (!cache.writerRunning())
            startAuditionWriter(cache);
        return true;
    } catch (...) {
        return false;
    }
}

void adoptArchive(OriginalAuditionCache& cache, ArchivePtr adopted)
{
    ensureAuditionWriter(cache);
    ArchivePtr previous;
    {
        const std::lock_guard<std::mutex> held(cache.lock);
        const std::uint64_t g = cache.feed.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
        cache.archiveGeneration = g;
        previous = std::move(cache.archive);
        cache.archive = std::move(adopted);
    }
    cache.written.notify_all();  // readers of the old generation give up
}

void stopAuditionWriter(OriginalAuditionCache& cache)
{
    render::InputArchiveFeed& feed = cache.feed;
    feed.enabled.store(0, std::memory_order_release);
    feed.stopping.store(1, std::memory_order_release);
    feed.wake.signal();
    if (cache.writer.joinable())
        cache.writer.join();
    ArchivePtr last;
    {
        const std::lock_guard<std::mutex> held(cache.lock);
        last = std::move(cache.archive);
    }
    cache.written.notify_all();
}

std::uint64_t serviceAuditionRing(OriginalAuditionCache& cache)
{
    render::InputArchiveFeed& feed = cache.feed;
    if (!feed.ring)
        return 0;
    {
        const std::lock_guard<std::mutex> held(cache.lock);
        retireStale(cache);
    }
    render::ArchiveRing& ring = *feed.ring;
    std::uint64_t taken = 0;
    while (!ringEmpty(ring)) {
        // The slot is handled where it lies: the producer reuses it only once
        // the read index has passed it.
        const std::uint32_t r = ring.read.load(std::memory_order_relaxed);
        const render::ArchivePacket& entry = ring.slots[r % render::kArchiveRingSlots];
        ++taken;
        {
            const std::lock_guard<std::mutex> held(cache.lock);
            retireStale(cache);
            const bool usable = entry.frames >= 1 && entry.frames <= render::kArchivePacketFrames &&
                                entry.position >= 0 &&
                                entry.position <= std::numeric_limits<std::int64_t>::max() - entry.frames;
            if (usable && entry.generation == cache.generation()) {
                try {
                    if (!cache.archive)
                        cache.archive = makeArchive();
                    Archive& a = *cache.archive;
                    if (entry.hasSamples == 1) {
                        if (!writeFrames(a, entry.channel, entry.position, entry.samples.data(), entry.frames,
                                         entry.discontinuities))
                            cache.writeFailures[a.exhausted != 0 ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
                    } else {
                        eraseRange(a, static_cast<std::uint32_t>(entry.channel), entry.position,
                                   entry.position + entry.frames);
                    }
                } catch (const std::bad_alloc&) {
                    cache.writeFailures[0].fetch_add(1, std::memory_order_relaxed);
                    cache.archive.reset();
                    cache.invalidate();
                }
            }
            feed.consumerProgress.store(entry.sequence, std::memory_order_release);
        }
        ring.read.store(r + 1, std::memory_order_release);
        cache.written.notify_all();
        if (cache.stopping())
            break;
    }
    return taken;
}

int waitForCaptureWriter(OriginalAuditionCache& cache, std::unique_lock<std::mutex>& held, std::uint64_t generation,
                         std::uint64_t target, const std::atomic<bool>* cancel)
{
    const std::function<bool()> done = [&cache, generation, target] {
        return cache.writtenSequence() >= target || cache.generation() != generation || cache.stopping();
    };
    for (;;) {
        cache.feed.wake.signal();  // the writer drains its queue
        const bool reached = cache.waitSlice
                                 ? cache.waitSlice(held, OriginalAuditionCache::kWaitSlice, done)
                                 : cache.written.wait_until(
                                       held, std::chrono::steady_clock::now() + OriginalAuditionCache::kWaitSlice, done);
        if (cache.generation() != generation)
            return 1;
        if (reached || cache.stopping())
            return cache.stopping() ? 1 : 0;
        if (cancel == nullptr || cancel->load())
            return 2;
    }
}

int readCachedAudio(OriginalAuditionCache& cache, int stream, std::int64_t start, std::int64_t count,
                    std::vector<float>& out, const std::atomic<bool>* cancel)
{
    using C = OriginalAuditionCache;
    out.clear();
    const std::uint64_t g = cache.generation();
    const std::uint64_t s = cache.submittedSequence();
    std::unique_lock<std::mutex> held(cache.lock);
    const int waited = waitForCaptureWriter(cache, held, g, s, cancel);
    if (waited != 0)
        return waited;
    if (!cache.archive || cache.archiveGeneration != g)
        return 1;
    Archive& a = *cache.archive;
    if (stream < 0 || stream >= C::kStreams || start < 0 || count <= 0 || count > C::kMaxReadFrames ||
        start > std::numeric_limits<std::int64_t>::max() - count || a.fd < 0 || a.failed != 0)
        return 1;
    const auto& spans = a.spans[static_cast<std::size_t>(stream)];
    const auto span = spanHolding(spans, start);
    if (span == spans.end())
        return 1;
    const std::int64_t n = std::min(count, span->second.end - start);
    const auto fail = [&out] {
        out.clear();
        return 1;
    };
    try {
        out.resize(static_cast<std::size_t>(2 * n));
    } catch (const std::bad_alloc&) {
        return fail();
    }
    if (!writeOpenPages(a))
        return fail();
    for (std::int64_t d = 0; d < n;) {
        const std::int64_t pos = start + d;
        const std::int64_t offset = pos % C::kPageFrames;
        const std::int64_t piece = std::min(C::kPageFrames - offset, n - d);
        const auto page = a.pages.find({stream, pos / C::kPageFrames});
        if (page == a.pages.end() || !readAll(a, out.data() + 2 * d, 8 * piece, page->second + offset * 8))
            return fail();
        d += piece;
    }
    // A read may run past the live tail; a span that ends in a gap gives only its own frames.
    if (n < count && span->second.end == a.newestEnds[static_cast<std::size_t>(stream)]) {
        try {
            out.resize(static_cast<std::size_t>(2 * count), 0.0f);
        } catch (const std::bad_alloc&) {
            return fail();
        }
    }
    if (out.empty() || cache.generation() != g)
        return fail();
    return 0;
}

int readCapturedFrames(OriginalAuditionCache& cache, int stream, std::int64_t start, std::int64_t count,
                       std::vector<float>& out, const std::atomic<bool>* cancel)
{
    switch (readCachedAudio(cache, stream, start, count, out, cancel)) {
    case 0:
        return 1;
    case 2:
        return 2;
    default:
        return 0;
    }
}

bool listCapturedSpans(OriginalAuditionCache& cache, int stream, const map::FrameSpan& range,
                       std::vector<map::finish::KeyedSpan>& out, const std::atomic<bool>* cancel)
{
    const std::uint64_t g = cache.generation();
    const std::uint64_t s = cache.submittedSequence();
    std::vector<map::finish::KeyedSpan> found;
    {
        std::unique_lock<std::mutex> held(cache.lock);
        if (waitForCaptureWriter(cache, held, g, s, cancel) != 0 || cache.generation() != g || !cache.archive ||
            cache.archiveGeneration != g)
            return false;
        if (stream < 0 || stream >= OriginalAuditionCache::kStreams || range.start >= range.end)
            return false;
        const auto& spans = cache.archive->spans[static_cast<std::size_t>(stream)];
        auto it = spans.upper_bound(range.start);
        if (it != spans.begin())
            --it;
        for (; it != spans.end() && it->first < range.end; ++it)
            if (it->second.end > range.start)
                found.push_back({it->first, it->second.end, it->second.tag});
    }
    out.insert(out.end(), found.begin(), found.end());
    return !found.empty();
}

}  // namespace audition
}  // namespace kv6
