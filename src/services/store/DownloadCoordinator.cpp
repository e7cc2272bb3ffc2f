/*
 * Downloads and installs packs one at a time on a single worker thread, started by the first
 * accepted request. A request puts an id in the queue and its folders in a job; the worker takes
 * both, fetches the manifest, runs the install and retries with growing pauses. Other threads see
 * its work only through copies of the progress records. One mutex guards queue, jobs, records and
 * waiting callbacks, and it is released for network work, installs and callback calls. Callbacks
 * report success or final failure; a cancelled or stopped pack drops them uncalled.
 */
#include "services/store/DownloadCoordinator.h"

#include "platform/Threads.h"

#include <algorithm>
#include <chrono>

namespace kv6::core::store {
namespace {

constexpr const char* kRetryDash = " \xE2\x80\x94 ";

// Both methods count milliseconds from the steady clock's own epoch, so a deadline made from
// nowMs() converts straight back to a time point, and changes to the system time do not move it.
class SteadyClock final : public WaitClock {
public:
    std::int64_t nowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                   const std::function<bool()>& done) override
    {
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs));
        (void) cv.wait_until(lock, deadline, done);
    }
};

}  // namespace

WaitClock& steadyWaitClock()
{
    // Built on first use, which C++ makes thread-safe, and shared by every caller that takes the
    // default clock.
    static SteadyClock clock;
    return clock;
}

DownloadCoordinator::DownloadCoordinator(WaitClock& waitClock, std::int32_t firstDelayMs, std::int32_t delayCapMs)
    : clock(waitClock), retryDelayMs(firstDelayMs), retryDelayCapMs(delayCapMs)
{
}

// The worker uses this object's members, so it must be joined before they are destroyed.
DownloadCoordinator::~DownloadCoordinator() { stop(); }

// Queued jobs keep the folders copied when they were enqueued, while the backend and the index are
// read when a job starts. A new call therefore changes those two for waiting jobs, but not their
// folders.
void DownloadCoordinator::attach(StoreBackend* storeBackend, DownloadDirs dirs, lib::IndexStore* index)
{
    const std::lock_guard<std::mutex> lock(mutex);
    backend = storeBackend;
    defaultDirs = std::move(dirs);
    library = index;
}

bool DownloadCoordinator::enqueue(const std::string& packId, const std::string& libraryOverride, Callback done)
{
    if (packId.empty())
        return false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (backend == nullptr || stopping.load())
            return false;
        // Registered before the duplicate test, so a second request for a pack already queued or
        // running still hears its result. The job itself keeps the folders of the first request.
        if (done)
            waiting[packId].push_back(std::move(done));
        if (packId == current || std::find(queue.begin(), queue.end(), packId) != queue.end())
            return true;
        DownloadDirs& job = jobs[packId] = defaultDirs;
        if (!libraryOverride.empty())
            job.libraryDir = libraryOverride;
        queue.push_back(packId);
        PackProgress fresh;
        fresh.state = PackProgress::Queued;
        fresh.packId = packId;
        fresh.message = "Waiting to start";
        fresh.libraryDir = job.libraryDir;
        progress[packId] = std::move(fresh);
        // Started under the mutex, so two simultaneous first requests cannot create two threads.
        if (!worker.joinable())
            worker = std::thread([this] { run(); });
    }
    wake.notify_all();
    return true;
}

// A queued pack disappears with its record, as if never asked for. For the running one only a flag
// is raised: the worker notices it, sets the record to "Stopped" and drops the callbacks itself.
// An unknown id changes nothing.
void DownloadCoordinator::cancel(const std::string& packId)
{
    // Declared outside the locked block so that the callbacks, and whatever they captured, are
    // destroyed after the mutex is released.
    std::vector<Callback> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto at = std::find(queue.begin(), queue.end(), packId);
        if (at != queue.end()) {
            queue.erase(at);
            progress.erase(packId);
            jobs.erase(packId);
            if (auto w = waiting.find(packId); w != waiting.end()) {
                dropped.swap(w->second);
                waiting.erase(w);
            }
        } else if (!current.empty() && packId == current) {
            cancelCurrent = true;
            if (auto it = progress.find(packId); it != progress.end())
                it->second.message = "Stopping";
        } else {
            return;
        }
    }
    wake.notify_all();
}

PackProgress DownloadCoordinator::snapshot(const std::string& packId)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = progress.find(packId); it != progress.end())
        return it->second;
    // An unknown pack gets a default record carrying its id, so callers need no separate "not
    // found" case.
    PackProgress none;
    none.packId = packId;
    return none;
}

void DownloadCoordinator::stop()
{
    std::map<std::string, std::vector<Callback>> dropped;
    std::thread joining;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so that the worker cannot test the flag, miss the change and then
        // sleep through the notification below.
        stopping = true;
        cancelCurrent = true;
        queue.clear();
        jobs.clear();
        // The callbacks die after the mutex, never called.
        dropped.swap(waiting);
        // A callback may call this on the worker itself, and a thread cannot join itself. The
        // handle then stays in `worker` for a later stop from another thread. Moving it out
        // otherwise makes a repeated stop find nothing to join.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
            joining = std::move(worker);
    }
    wake.notify_all();
    dropped.clear();
    // Joined without the mutex, because the worker needs it to write its last record and leave.
    if (joining.joinable())
        joining.join();
}

std::size_t DownloadCoordinator::queuedCount()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

std::size_t DownloadCoordinator::waitingCount()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return waiting.size();
}

DownloadDirs DownloadCoordinator::dirs()
{
    std::lock_guard<std::mutex> lock(mutex);
    return defaultDirs;
}

std::string DownloadCoordinator::currentPack()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void DownloadCoordinator::setStep(const std::string& id, std::uint8_t state, std::int32_t percent,
                                  const std::string& message, std::int32_t attempt)
{
    const std::lock_guard<std::mutex> lock(mutex);
    PackProgress& r = progress[id];
    r.packId = id;
    r.state = state;
    // A new attempt begins with Downloading at 0, but the bar keeps its earlier value, so a retry
    // after a lost connection does not jump back. Other states take the percentage as given.
    if (!(state == PackProgress::Downloading && percent == 0))
        r.percent = percent;
    // Zero means "leave the attempt number alone", as the stop path does.
    if (attempt > 0)
        r.attempt = attempt;
    r.retryInSeconds = 0;
    r.message = message;
}

// With resetBytes false, the percentage and byte count stay where the download got to.
void DownloadCoordinator::setFailed(const std::string& id, const std::string& message, bool resetBytes)
{
    const std::lock_guard<std::mutex> lock(mutex);
    PackProgress& r = progress[id];
    r.packId = id;
    r.state = PackProgress::Failed;
    r.retryInSeconds = 0;
    r.message = message;
    if (resetBytes) {
        r.percent = 0;
        r.bytesDone = 0;
    }
}

// Empties the outcome into the record, so its paths, manifest and report must not be read
// afterwards.
void DownloadCoordinator::setInstalled(const std::string& id, InstallOutcome& outcome)
{
    const std::lock_guard<std::mutex> lock(mutex);
    PackProgress& r = progress[id];
    r.packId = id;
    r.state = PackProgress::Installed;
    r.percent = 100;
    r.retryInSeconds = 0;
    r.message = "Installed";
    r.installedPaths = std::move(outcome.installedPaths);
    r.manifest = std::move(outcome.manifest);
    r.version = std::move(outcome.version);
    r.preservedFiles = std::move(outcome.report.preservedFiles);
    r.completedUpdates = std::move(outcome.report.completedUpdates);
}

void DownloadCoordinator::onProgress(const std::string& id, const DownloadProgress& p)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // A report for a pack without a record is ignored; operator[] would create one here.
    auto it = progress.find(id);
    if (it == progress.end())
        return;
    PackProgress& r = it->second;
    if (p.phase == 2) {
        r.bytesDone = p.done;
        r.bytesTotal = p.total;
        r.state = PackProgress::Installing;
        r.message = "Verifying and installing";
        r.percent = 100;
    } else if (p.phase == 1) {
        r.state = PackProgress::Waiting;
        r.message = "Waiting for another Kolvaren instance";
        r.retryInSeconds = 0;
    } else {
        r.state = PackProgress::Downloading;
        r.bytesDone = p.done;
        r.bytesTotal = p.total;
        r.message = "Downloading";
        std::int32_t now = 0;
        // A total of zero leaves the figure at 0 and avoids the division. Multiplying as long
        // double keeps a huge byte count from wrapping: 50 of 200 gives 25.
        if (p.total != 0)
            now = p.done >= p.total ? 100 : static_cast<std::int32_t>((static_cast<long double>(p.done) * 100) / p.total);
        // The bar never moves back during a download: a record at 40 stays at 40 when a report
        // works out to 25.
        r.percent = std::min(100, std::max(r.percent, now));
    }
}

// The callbacks are taken out under the mutex and called after it is released, because a callback
// may use this object again and its methods lock the same mutex. Taking them out also means each
// is called once.
void DownloadCoordinator::finish(const std::string& id, bool installed)
{
    std::vector<Callback> callbacks;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto w = waiting.find(id); w != waiting.end()) {
            callbacks.swap(w->second);
            waiting.erase(w);
        }
    }
    for (const Callback& done : callbacks)
        done(id, installed);
}

void DownloadCoordinator::run()
{
    platform::setCurrentThreadName(kThreadDownloads);
    for (;;) {
        std::string id;
        DownloadDirs dirs;
        StoreBackend* storeBackend = nullptr;
        lib::IndexStore* index = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping.load() || !queue.empty(); });
            if (stopping.load())
                return;
            id = queue.front();
            queue.pop_front();
            current = id;
            // Cleared in the same locked step that makes the pack current, so a cancel aimed at
            // the previous pack cannot end this one, and a cancel for this one cannot be wiped
            // out.
            cancelCurrent = false;
            storeBackend = backend;
            if (auto job = jobs.find(id); job != jobs.end()) {
                dirs = std::move(job->second);
                jobs.erase(job);
            } else {
                dirs = defaultDirs;
            }
            index = library;
        }
        runOne(id, storeBackend, dirs, index);
        const std::lock_guard<std::mutex> lock(mutex);
        current.clear();
    }
}

// Runs one pack to its end: installed, failed for good or stopped. Refusals end it at once, bad
// checksums and malformed answers after a limit, and other errors such as a lost connection are
// retried for as long as nobody stops it.
void DownloadCoordinator::runOne(const std::string& id, StoreBackend* storeBackend, const DownloadDirs& dirs,
                                 lib::IndexStore* index)
{
    if (storeBackend == nullptr) {
        setFailed(id, "the store is not connected", false);
        finish(id, false);
        return;
    }
    // setStep locks the mutex itself, so it must come before the lock taken here. `dropped` is
    // declared ahead of that lock and so is destroyed after the unlock.
    const auto stopped = [this, &id] {
        setStep(id, PackProgress::Idle, 0, "Stopped", 0);
        std::vector<Callback> dropped;
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto w = waiting.find(id); w != waiting.end()) {
            dropped.swap(w->second);
            waiting.erase(w);
        }
    };
    std::int32_t delay = retryDelayMs;
    const std::int32_t cap = retryDelayCapMs;
    int checksumFailures = 0, malformedAnswers = 0;
    std::int32_t attempt = 0;
    bool resetBytes = false;
    const auto report = [this, &id](const DownloadProgress& p) { onProgress(id, p); };
    for (;;) {
        if (halted())
            return stopped();
        // setStep below keeps the old percentage for a new attempt, so after a checksum mismatch,
        // where the bytes proved useless, the bar has to be set back here.
        if (resetBytes) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (auto it = progress.find(id); it != progress.end()) {
                it->second.percent = 0;
                it->second.bytesDone = 0;
            }
        }
        ++attempt;
        setStep(id, PackProgress::Downloading, 0,
                attempt == 1 ? std::string("Starting") : "Retrying (attempt " + std::to_string(attempt) + ")", attempt);
        PackManifest manifest;
        StoreStatus status = storeBackend->fetchManifest(id, manifest, &cancelCurrent);
        // An empty manifest is turned into a refusal, which ends the job with this message instead
        // of retrying.
        if (status.ok() && manifest.files.empty())
            status = StoreStatus::make(StoreStatus::Refused, "this library has no files to download yet");
        if (status.ok()) {
            InstallOutcome outcome =
                DownloadManager::downloadAndInstall(*storeBackend, manifest, dirs, index, report, &cancelCurrent);
            status = outcome.status;
            // Updates may have been completed before an attempt failed. They are recorded whatever
            // the status, together with the manifest they belong to, so that they are not lost if
            // the pack never finishes.
            if (!outcome.report.completedUpdates.empty()) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (auto it = progress.find(id); it != progress.end()) {
                    it->second.preservedFiles = outcome.report.preservedFiles;
                    it->second.completedUpdates = outcome.report.completedUpdates;
                    it->second.manifest = outcome.manifest;
                }
            }
            if (status.ok()) {
                setStep(id, PackProgress::Installing, 100, "Installing", attempt);
                setInstalled(id, outcome);
                finish(id, true);
                return;
            }
            if (!outcome.installedPaths.empty()) {
                // What a failed attempt did install stays known, so the page lists it too.
                const std::lock_guard<std::mutex> lock(mutex);
                if (auto it = progress.find(id); it != progress.end())
                    it->second.installedPaths = std::move(outcome.installedPaths);
            }
        }
        const std::string text = status.text();
        std::string waitText;
        // Tested before the error kinds, so a request that broke off because of a cancel is shown
        // as stopped and not as failed.
        if (status.kind == StoreStatus::Canceled || halted())
            return stopped();
        if (status.kind == StoreStatus::Refused) {
            setFailed(id, status.message.empty() ? std::string("store refused the request") : status.message, false);
            finish(id, false);
            return;
        }
        resetBytes = status.kind == StoreStatus::ChecksumMismatch;
        if (status.kind == StoreStatus::ChecksumMismatch) {
            // Tested before counting: four mismatches are retried and the fifth is final. Both
            // counters run over the whole job, so other errors in between do not reset them.
            if (checksumFailures >= 4) {
                setFailed(id, "the download kept failing its checksum \xE2\x80\x94 please contact support", true);
                finish(id, false);
                return;
            }
            ++checksumFailures;
            waitText = text;
        } else if (status.kind == StoreStatus::Malformed) {
            if (malformedAnswers >= 4) {
                setFailed(id, "the store kept answering with something unexpected", false);
                finish(id, false);
                return;
            }
            ++malformedAnswers;
            waitText = text;
        } else if (status.kind == StoreStatus::Unreachable) {
            waitText = "No connection";
        } else {
            waitText = text;
        }
        // Waits in slices of at most one second to keep the countdown current. A delay of 2500 ms
        // shows 3, 2 and 1 seconds, since the seconds are rounded up, with slices of 1000, 1000
        // and 500 ms.
        for (std::int32_t remaining = delay; remaining > 0;) {
            if (halted())
                break;
            std::unique_lock<std::mutex> lock(mutex);
            if (auto it = progress.find(id); it != progress.end()) {
                PackProgress& r = it->second;
                r.state = PackProgress::Waiting;
                r.attempt = attempt;
                r.retryInSeconds = (remaining + 999) / 1000;
                r.message = waitText + kRetryDash + "retrying in " + std::to_string(r.retryInSeconds) + "s";
            }
            const std::int32_t step = std::min<std::int32_t>(remaining, 1000);
            // New requests notify the same condition variable; the predicate keeps them from
            // cutting the pause short, while a cancel or stop ends it at once. The mutex is
            // released during the wait, so snapshots can read the countdown.
            clock.waitUntil(wake, lock, clock.nowMs() + step, [this] { return halted(); });
            remaining -= step;
        }
        if (halted())
            return stopped();
        // Doubled in 64 bits so the product cannot overflow before the cap applies. A first delay
        // of 1000 with a cap of 5000 would give 1000, 2000, 4000, 5000 and then 5000 each time.
        delay = static_cast<std::int32_t>(std::min<std::int64_t>(2LL * delay, cap));
    }
}

}  // namespace kv6::core::store
