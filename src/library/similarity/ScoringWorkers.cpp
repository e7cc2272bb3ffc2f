/*
 * Runs scoring on two background threads, one serving six lane slots and one serving a single
 * browse job, each with its own fingerprint cache. post stores a request under the mutex and wakes
 * run, which moves the job out, scores it unlocked, then locks again and publishes only if
 * superseded still finds it current. The same test serves as the cancel callback, so a newer post,
 * a reset or a shutdown also stops work under way. Results are replaced whole through shared
 * pointers, so a reader can keep an old one.
 */
#include "library/similarity/ScoringWorkers.h"

#include "format/instruments/DrumType.h"
#include "library/similarity/LibraryMap.h"
#include "library/similarity/ScoreClass.h"
#include "platform/Threads.h"

#include <algorithm>
#include <exception>

namespace kv6::lib {

namespace workers {

// The clock is steady and its zero arbitrary, so only differences between two readings mean
// anything.
double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void score(const ClassScorer& scorer, Psr6& out, physical::Cd6Cache& cache, const IndexSnapshot& snapshot,
           std::uint8_t drumClass, const std::optional<physical::QueryAudio>& query, const std::string& path,
           std::uint64_t id, const std::function<bool()>& cancel)
{
    // An exception leaving a thread function would end the process, so it becomes a result that
    // carries only the generation and the message.
    try {
        if (scorer)
            scorer(out, cache, snapshot, drumClass, query, path, id, cancel);
        else
            physical::scoreClass(out, cache, snapshot, drumClass, query, path, id, cancel);
    } catch (const std::exception& e) {
        out = Psr6{};
        out.generation = snapshot.generation;
        out.problems.emplace_back(e.what());
    }
}

}  // namespace workers

LaneScoringWorker::LaneScoringWorker(ClassScorer scorer) : scorer_(std::move(scorer))
{
    // Started in the constructor's body, when all members are initialised, because run uses them
    // at once.
    thread_ = std::thread([this] { run(); });
}

LaneScoringWorker::~LaneScoringWorker()
{
    {
        // Set under the mutex so that run cannot miss it between testing its condition and going
        // to sleep. The lock is released before the join because run needs it to finish.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LaneScoringWorker::post(int lane, std::uint64_t key, std::uint64_t tag, const IndexSnapshot& snapshot,
                             std::optional<physical::QueryAudio> query, const std::string& queryPath,
                             std::uint64_t querySampleId)
{
    if (lane < 0 || lane > 5)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[static_cast<std::size_t>(lane)];
    // Posting the same key again changes nothing, whether its job is waiting, running or done, so
    // callers may repeat a post freely.
    if (s.active && s.requestKey == key)
        return;
    s.active = true;
    s.requestKey = key;
    s.requestTag = tag;
    s.requestStartMs = workers::nowMs();
    if (query || !queryPath.empty()) {
        // Overwrites a job that has not started yet, so only the newest request of a lane is
        // scored.
        s.job = LaneRequest{lane, key, epoch_, snapshot, std::move(query), queryPath, querySampleId};
        s.pending = true;
        wake_.notify_one();
        return;
    }
    // With nothing to compare, an empty result is published right here without the worker. The new
    // key also outdates any job still running for this lane.
    s.pending = false;
    s.job = {};
    auto empty = std::make_shared<Psr6>();
    empty->generation = snapshot.generation;
    s.result = std::move(empty);
    s.resultKey = key;
    s.resultValid = true;
    // Placeholders in a row count as one publication: posting keys 7 and 8, both without a query,
    // raises the counters once.
    if (!s.resultIsPlaceholder) {
        ++publications_;
        ++s.resultCount;
        s.resultElapsedMs = 0.0;
        s.resultTag = s.requestTag;
    }
    s.resultIsPlaceholder = true;
}

// False while a newer request waits or runs, even though resultFor still returns the previous
// result in that time.
bool LaneScoringWorker::isCurrent(int lane, std::uint64_t key) const
{
    if (lane < 0 || lane > 5)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot& s = slots_[static_cast<std::size_t>(lane)];
    return s.active && s.requestKey == key && s.result != nullptr && s.resultValid && s.resultKey == key;
}

std::shared_ptr<const Psr6> LaneScoringWorker::resultFor(int lane) const
{
    if (lane < 0 || lane > 5)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[static_cast<std::size_t>(lane)].result;
}

void LaneScoringWorker::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the slots is not enough: if the same key were posted again while its old job ran,
    // the keys would match, and only the epoch tells the two apart.
    ++epoch_;
    for (Slot& s : slots_)
        s = Slot{};
    ++publications_;
    idle_.notify_all();
}

std::uint64_t LaneScoringWorker::publications() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return publications_;
}

LaneScoringWorker::SlotCounters LaneScoringWorker::counters(int lane) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (lane < 0 || lane > 5)
        return {};
    const Slot& s = slots_[static_cast<std::size_t>(lane)];
    return {s.resultCount, s.resultTag, s.resultElapsedMs, s.resultIsPlaceholder};
}

bool LaneScoringWorker::waitIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // running_ is needed beside the pending flags because a job stops being pending as soon as the
    // worker takes it.
    return idle_.wait_for(lock, timeout, [this] {
        return !running_ && std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.pending; });
    });
}

// The caller must hold the mutex.
bool LaneScoringWorker::superseded(const LaneRequest& job) const
{
    const Slot& s = slots_[static_cast<std::size_t>(job.lane)];
    return stop_ || job.epoch != epoch_ || !s.active || s.requestKey != job.key;
}

void LaneScoringWorker::run()
{
    platform::setCurrentThreadName("kv6-t20");
    physical::Cd6Cache cache;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] {
            return stop_ || std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.pending; });
        });
        if (stop_)
            break;
        // Lowest pending lane first; after a pass that stored nothing the search
        // starts past its lane, so a lane whose key keeps changing cannot starve
        // the lanes above it.
        const int start = resumeAfter_ < 0 ? 0 : resumeAfter_ + 1;
        // The search wraps around: after lane 2 was superseded it tries 3, 4, 5, 0, 1, 2, and
        // after lane 5 it starts at 0 again. The wait ended with some lane pending and the lock is
        // still held, so a lane is always found.
        int lane = -1;
        for (int k = 0; k < 6 && lane < 0; ++k)
            if (slots_[static_cast<std::size_t>((start + k) % 6)].pending)
                lane = (start + k) % 6;
        Slot& slot = slots_[static_cast<std::size_t>(lane)];
        // The slot is emptied before unlocking so that a post made during scoring can leave its
        // own job there.
        LaneRequest job = std::move(slot.job);
        slot.job = {};
        slot.pending = false;
        running_ = true;
        lock.unlock();

        // Takes the mutex itself, so it may only be called while this thread does not hold it.
        const std::function<bool()> cancel = [this, &job] {
            std::lock_guard<std::mutex> guard(mutex_);
            return superseded(job);
        };
        auto result = std::make_shared<Psr6>();
        workers::score(scorer_, *result, cache, job.snapshot, static_cast<std::uint8_t>(laneDrumType(job.lane)), job.query,
                       job.queryPath, job.querySampleId, cancel);

        lock.lock();
        running_ = false;
        // Tested under the same lock that stores the result, so no post or reset can slip in
        // between.
        if (!superseded(job)) {
            Slot& s = slots_[static_cast<std::size_t>(job.lane)];
            s.result = std::move(result);
            s.resultKey = job.key;
            s.resultValid = true;
            s.resultIsPlaceholder = false;
            ++publications_;
            ++s.resultCount;
            // Counted from the post, so the time spent waiting behind other lanes is included.
            s.resultElapsedMs = workers::nowMs() - s.requestStartMs;
            s.resultTag = s.requestTag;
            resumeAfter_ = -1;
        } else {
            resumeAfter_ = job.lane;
        }
        idle_.notify_all();
        if (stop_)
            break;
    }
    running_ = false;
    idle_.notify_all();
}

BrowseScoringWorker::BrowseScoringWorker(ClassScorer scorer) : scorer_(std::move(scorer))
{
    thread_ = std::thread([this] { run(); });
}

BrowseScoringWorker::~BrowseScoringWorker()
{
    {
        // A job not yet started is dropped, and one under way sees stop_ through its cancel
        // callback.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        pending_ = false;
        job_ = {};
    }
    wake_.notify_one();
    thread_.join();
}

void BrowseScoringWorker::post(std::uint64_t key, const IndexSnapshot& snapshot, std::optional<physical::QueryAudio> query,
                               int lane)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_ && currentKey_ == key)
            return;
        active_ = true;
        currentKey_ = key;
        // The sequence tells apart requests with equal keys: after posts of keys 1, 2 and 1, the
        // first job matches the current key again but is still outdated.
        ++sequence_;
        job_ = BrowseRequest{key, epoch_, sequence_, snapshot, std::move(query), std::clamp(lane, 0, 5)};
        pending_ = true;
    }
    wake_.notify_one();
}

void BrowseScoringWorker::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++epoch_;
    active_ = false;
    pending_ = false;
    job_ = {};
    result_.reset();
    // The version rises although the result is now null, so a reader watching the number notices
    // the removal.
    ++resultVersion_;
    idle_.notify_all();
}

std::shared_ptr<const Bpsr6> BrowseScoringWorker::latest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
}

std::uint64_t BrowseScoringWorker::resultVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resultVersion_;
}

bool BrowseScoringWorker::waitIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return !running_ && !pending_; });
}

bool BrowseScoringWorker::superseded(const BrowseRequest& job) const
{
    return stop_ || !active_ || job.key != currentKey_ || job.epoch != epoch_ || job.sequence != sequence_;
}

void BrowseScoringWorker::run()
{
    platform::setCurrentThreadName("kv6-t21");
    physical::Cd6Cache cache;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pending_; });
        if (stop_)
            break;
        BrowseRequest job = std::move(job_);
        job_ = {};
        pending_ = false;
        running_ = true;
        lock.unlock();

        const std::function<bool()> cancel = [this, &job] {
            std::lock_guard<std::mutex> guard(mutex_);
            return superseded(job);
        };
        auto browse = std::make_shared<Bpsr6>();
        browse->lane = job.lane;
        browse->requestKey = job.key;
        browse->generation = job.snapshot.generation;
        bool publish = true;
        // All five classes are scored whatever the lane, because the map shows them together.
        // Without a query each gets an empty result that carries only the generation.
        for (std::uint8_t type = 0; type < 5 && publish; ++type) {
            if (cancel()) {
                publish = false;
                break;
            }
            auto r = std::make_shared<Psr6>();
            r->generation = job.snapshot.generation;
            if (job.query)
                workers::score(scorer_, *r, cache, job.snapshot, type, job.query, std::string(), 1, cancel);
            browse->perLane[type] = std::move(r);
        }
        if (publish) {
            // The sixth lane shares the fifth one's result instead of scoring it twice.
            browse->perLane[5] = browse->perLane[4];
            // Must come before buildLibraryMap, which takes the presence of this descriptor as the
            // sign that there is a query.
            browse->queryDescriptor = browse->perLane[static_cast<std::size_t>(job.lane)]->queryDescriptor;
            try {
                // A cancelled, failed or throwing map stage drops the whole browse object, and the
                // result published before it stays in place.
                publish = !cancel() && buildLibraryMap(job.snapshot, *browse, job.lane, cancel);
            } catch (const std::exception&) {
                publish = false;
            }
        }

        lock.lock();
        running_ = false;
        if (stop_)
            break;
        if (publish && !superseded(job)) {
            result_ = std::move(browse);
            ++resultVersion_;
        }
        // Waiters are woken even when nothing was published, since the worker is idle either way.
        idle_.notify_all();
    }
    running_ = false;
    idle_.notify_all();
}

}  // namespace kv6::lib
