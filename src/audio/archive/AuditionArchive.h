#pragma once
// The input audio as it arrived, before any replacement, kept so that later
// work reads exact samples back: the live map finishing and the hit editor read
// it, the standalone kit pass stores its six lane stems in it.
//
// The archive is an anonymous temporary file of up to seven streams (0..5 the
// lanes, 6 the full input) of interleaved stereo f32 frames, in pages of 4096
// frames placed in the order they are first written, with a page index and one
// span map per stream saying which frames were written.
//
// The cache owns the current archive and the writer thread "kv6-t03". The audio
// thread hands it the input through the block's archive feed (a 2048-slot ring,
// render::InputArchiveFeed); only the writer writes into the cache's archive and
// the audio thread never touches a file.
#include "analysis/map/session/FinishStage.h"
#include "audio/block/InputArchiveFeed.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kv6 {

class OriginalAuditionCache {
public:
    static constexpr int kStreams = render::kArchiveChannels;
    static constexpr int kLiveStream = kStreams - 1;
    static constexpr std::int64_t kPageFrames = 4096;
    static constexpr std::int64_t kPageBytes = kPageFrames * 2 * static_cast<std::int64_t>(sizeof(float));
    static constexpr std::uint64_t kPageLimit = 262144;  // 8 GiB of file
    static constexpr std::size_t kSpanLimit = 65536;     // per stream
    static constexpr std::size_t kWriteBytes = 65536;  // the largest write into the file
    static constexpr std::int64_t kMaxReadFrames = 6144000;
    static constexpr std::chrono::milliseconds kWaitSlice{250};

    struct Span {
        std::int64_t end = 0;  // exclusive
        std::uint64_t tag = 0;
        bool operator==(const Span&) const = default;
    };

    // Shared by the cache and a kit pass result; the last owner closes the file.
    struct Archive {
        Archive() = default;
        // Closes the file. Any thread.
        ~Archive();
        Archive(const Archive&) = delete;
        Archive& operator=(const Archive&) = delete;

        std::uint64_t pageLimit = kPageLimit;
        int fd = -1;  // the anonymous temporary file; -1 when none could be made: every write fails
        std::uint8_t exhausted = 0;  // the page or the span limit was hit
        using PageIndex = std::map<std::pair<std::int32_t, std::int64_t>, std::int64_t>;
        PageIndex pages;  // {stream, page} -> file offset
        std::array<std::map<std::int64_t, Span>, kStreams> spans;  // start -> {end, tag}
        std::array<std::int64_t, kStreams> newestEnds{};
        // Set by a failed write or read (a full or broken temporary folder):
        // bytes the span maps promise may be lost, so the archive takes no more
        // data and answers no read. `error` holds the errno.
        std::uint8_t failed = 0;
        int error = 0;

        // Per stream, the page its writes go into, held until the stream moves to
        // another page or a reader needs the file. Interleaved streams then reach
        // the file a page at a time, in file order.
        struct OpenPage {
            std::int64_t page = -1;  // -1: none
            PageIndex::iterator lastPage{};  // the stream's page entry written last, once hasLastPage
            bool hasLastPage = false;
            std::int64_t fileOffset = 0;
            std::int64_t from = 0;  // the frames written, [from, to) of the page
            std::int64_t to = 0;
            std::vector<float> frames;  // 2 x 4096, made on first use
        };
        std::array<OpenPage, kStreams> openPages;
        // The page closed last, kept back so that it and the next one, when they
        // touch in the file, go out in one write of up to 64 KiB.
        struct HeldPage {
            std::int64_t offset = 0;
            std::int64_t bytes = 0;  // 0: none
            std::size_t first = 0;   // the first float of the frames
            std::vector<float> frames;
        } held;
    };

    // One slice of a reader's wait for the writer: waits on `written` through
    // `held` for at most `slice` or until done() holds, and returns done().
    using WaitSlice = std::function<bool(std::unique_lock<std::mutex>& held, std::chrono::milliseconds slice,
                                         const std::function<bool()>& done)>;

    // The feed is the audio side of the cache: its ring, generation, submitted
    // and written sequence, drop and stall counters, stop flag and wake
    // semaphore. It must outlive the cache. Message thread; no lock.
    explicit OriginalAuditionCache(render::InputArchiveFeed& feed) noexcept;
    // Stops the writer. Message thread; joins "kv6-t03".
    ~OriginalAuditionCache();
    OriginalAuditionCache(const OriginalAuditionCache&) = delete;
    OriginalAuditionCache& operator=(const OriginalAuditionCache&) = delete;

    // Any thread, wait-free.
    std::uint64_t generation() const noexcept { return feed.generation.load(std::memory_order_acquire); }
    std::uint64_t submittedSequence() const noexcept { return feed.sequence.load(std::memory_order_acquire); }
    std::uint64_t writtenSequence() const noexcept { return feed.consumerProgress.load(std::memory_order_acquire); }
    bool stopping() const noexcept { return feed.stopping.load(std::memory_order_acquire) != 0; }
    bool writerRunning() const noexcept { return feed.enabled.load(std::memory_order_acquire) != 0; }
    // Retires everything recorded: the writer drops its archive (woken for it),
    // readers of the old generation fail. Any thread (the audio thread too), wait-free.
    void invalidate() noexcept
    {
        feed.generation.fetch_add(1, std::memory_order_acq_rel);
        feed.wake.signal();
    }

    render::InputArchiveFeed& feed;
    std::array<std::atomic<std::uint64_t>, 2> writeFailures{};  // [0] not exhausted (and no memory), [1] exhausted
    std::atomic<std::uint64_t> heartbeat{0};
    std::atomic<std::uint8_t> paused{0};

    std::mutex lock;  // guards archive, archiveGeneration and the archive's file and maps
    std::condition_variable written;  // notified after every handled entry
    std::shared_ptr<Archive> archive;
    std::uint64_t archiveGeneration = 0;

    std::mutex startLock;  // serialises starting the writer
    std::thread writer;

    // The reader's wait on `written` for one slice; tests replace it. Empty:
    // a timed wait on the condition variable.
    WaitSlice waitSlice;
};

namespace audition {

using Archive = OriginalAuditionCache::Archive;
using ArchivePtr = std::shared_ptr<Archive>;

// A new archive: page limit 262,144, a new anonymous temporary file in the
// user's temporary folder ($TMPDIR), written and read at explicit offsets
// (pwrite, pread: readers and the writer share no file position), empty maps.
// When no file can be made the archive has none (every write fails) and event
// 0x0240 is logged with the errno. Any thread; allocates, opens a file.
ArchivePtr makeArchive();

// Writes n interleaved stereo frames of a stream from frame `start` under run
// tag `tag`, replacing what the range held, and records the span (joined with
// touching spans of the same tag). False when refused (stream outside 0..6, a
// negative start, n < 1, start + n overflowing, no file), when the page limit
// is hit, or when the file write fails (the archive then takes no more data).
// The frames may wait in the stream's open page until the stream moves on.
// One writer at a time, under the owner's lock; allocates, writes the file.
bool writeFrames(Archive& archive, std::int32_t stream, std::int64_t start, const float* frames, std::int32_t n,
                 std::uint64_t tag);

// Writes every open and held page into the file; false (and the archive
// failed) when the file refused. Under the owner's lock; writes the file.
bool flushArchive(Archive& archive);

// Cuts [start, end) out of the stream's spans; their parts outside the range
// stay with their tags. File bytes and pages stay. Under the owner's lock; allocates.
void eraseRange(Archive& archive, std::uint32_t stream, std::int64_t start, std::int64_t end);

// Stores a whole stem (the kit pass): pieces of 4096 frames from frame 0,
// non-finite samples as 0, run tag 1, the cancel flag tested before every
// piece; then the stream's newest end is n. The stem is in the file when it
// returns: false when the file refused any of it. Any thread, on an archive
// no one else writes; allocates, writes the file.
bool archiveLaneStem(Archive& archive, std::int32_t stream, const float* left, const float* right, std::int64_t n,
                     const std::atomic<bool>* cancel);

// Lets go of the reference. Any thread.
void dropArchive(ArchivePtr& archive) noexcept;

// Resets the ring and starts "kv6-t03"; the producer is on from then. Throws
// (and leaves the cache without a ring) when the thread cannot be made.
// Message thread, under the cache's start lock, only while the writer does not run.
void startAuditionWriter(OriginalAuditionCache& cache);
// Starts the writer under the start lock unless it runs; a failure to start
// is reported as false. Message thread; locks.
bool ensureAuditionWriter(OriginalAuditionCache& cache) noexcept;

// Makes a kit pass's archive the cache's own under a new generation (starting
// the writer when it does not run): entries of older generations still in the
// ring are skipped. Message thread; locks.
void adoptArchive(OriginalAuditionCache& cache, ArchivePtr adopted);

// Stops "kv6-t03" (stop flag, wake, join) and lets go of the archive; the
// producer is off afterwards. Message thread; joins.
void stopAuditionWriter(OriginalAuditionCache& cache);

// The writer's work on what the ring holds now: drops a stale archive, then
// handles every entry in order (written sequence and waiters updated after
// each). Returns the number of entries taken. The writer thread, or a test
// that owns the consumer side; locks, allocates, writes the file.
std::uint64_t serviceAuditionRing(OriginalAuditionCache& cache);

// Readers. Each holds the cache's lock while it waits for the writer and reads.

// Called with the cache's lock held through `held`: signals the writer, then
// waits in slices of 250 ms until the writer has handled `target`, the
// generation is no longer `generation`, or the writer stops. 0 written,
// 1 generation changed or writer stopped, 2 cancelled or (without a cancel
// flag) one slice passed. Any thread but the audio thread; blocks.
int waitForCaptureWriter(OriginalAuditionCache& cache, std::unique_lock<std::mutex>& held, std::uint64_t generation,
                         std::uint64_t target, const std::atomic<bool>* cancel);

// Reads `count` frames of a stream from `start` into out (interleaved
// stereo), as far as the recorded span holding `start` goes; a span that ends
// at the stream's newest end is zero-padded to the full count. 0 read,
// 1 failed (nothing recorded there, refused arguments, a changed generation,
// no archive or file), 2 cancelled or timed out; out is empty unless 0.
// Any thread but the audio thread; locks, blocks, allocates, reads the file.
int readCachedAudio(OriginalAuditionCache& cache, int stream, std::int64_t start, std::int64_t count,
                    std::vector<float>& out, const std::atomic<bool>* cancel);

// readCachedAudio with the map session's answers: 1 read, 0 failed, 2 cancelled.
int readCapturedFrames(OriginalAuditionCache& cache, int stream, std::int64_t start, std::int64_t count,
                       std::vector<float>& out, const std::atomic<bool>* cancel);

// Appends the stream's recorded spans that overlap [range.start, range.end),
// unclipped, with their run tags; true when any was found. Any thread but the
// audio thread; locks, blocks, allocates.
bool listCapturedSpans(OriginalAuditionCache& cache, int stream, const map::FrameSpan& range,
                       std::vector<map::finish::KeyedSpan>& out, const std::atomic<bool>* cancel);

}  // namespace audition
}  // namespace kv6
