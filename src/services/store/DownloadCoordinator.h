#pragma once
// The download queue for packs: one worker ("kv6-t13") takes the queued ids in turn,
// fetches each manifest, installs it and retries transient failures after a countdown
// that doubles each time; a progress record per id is what the pages read.
#include "services/store/DownloadManager.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv6::lib {
class IndexStore;
}

namespace kv6::core::store {

// The time a countdown waits through: the product's steady clock, or a test's manual one.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::int64_t nowMs() = 0;
    // Waits on `cv` (with `lock` held on `mutex`) until `deadlineMs` or `done` holds;
    // other wake-ups do not end it. The waiting thread; blocks.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                           const std::function<bool()>& done) = 0;
};
// The process-wide steady clock.
WaitClock& steadyWaitClock();

struct PackProgress {
    enum State : std::uint8_t { Idle = 0, Queued = 1, Downloading = 2, Waiting = 3, Installing = 4, Installed = 5, Failed = 6 };
    std::uint8_t state = Idle;
    std::string packId;
    std::int32_t percent = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    std::int32_t attempt = 0;
    std::int32_t retryInSeconds = 0;
    std::string message;
    std::vector<std::string> installedPaths;
    PackManifest manifest;
    std::string libraryDir;
    std::string version;
    // No inventory of its own: the outcome's is a copy of manifest.installedFiles, and
    // holding it twice doubled the cost of every snapshot the page takes.
    std::vector<InstalledFile> preservedFiles;
    std::vector<CompletedUpdate> completedUpdates;
};

inline constexpr const char* kThreadDownloads = "kv6-t13";

class DownloadCoordinator {
public:
    // Called on the worker, without the mutex, once the pack ended installed or failed;
    // never for a stopped or cancelled pack.
    using Callback = std::function<void(const std::string& key, bool installed)>;

    // No worker until the first accepted enqueue. Any thread.
    explicit DownloadCoordinator(WaitClock& clock = steadyWaitClock(), std::int32_t firstDelayMs = 2000,
                                 std::int32_t delayCapMs = 60000);
    // stop. Message thread; blocks for the worker.
    ~DownloadCoordinator();
    DownloadCoordinator(const DownloadCoordinator&) = delete;
    DownloadCoordinator& operator=(const DownloadCoordinator&) = delete;

    // The backend (outliving the coordinator), the folders and the index every later
    // pack uses; ids already queued keep their folders. Any thread; takes the mutex.
    void attach(StoreBackend* backend, DownloadDirs dirs, lib::IndexStore* library);
    // Queues a pack id (the override, when not empty, replaces the library folder) with
    // an optional completion. False for an empty id, before attach, or once stopping;
    // true without a change when the id is queued or running. Any thread; takes the
    // mutex; allocates; starts the worker the first time.
    bool enqueue(const std::string& packId, const std::string& libraryOverride = {}, Callback done = {});
    // A queued id leaves the queue with its record and requests; the running one is asked
    // to stop ("Stopping"). Any thread; takes the mutex.
    void cancel(const std::string& packId);
    // A copy of the id's record; Idle with only the id for an unknown one. Any thread;
    // takes the mutex; allocates.
    PackProgress snapshot(const std::string& packId);
    // Raises the stop flags, drops the queue, the jobs and every waiting request without
    // calling it, wakes the worker and joins it after the mutex is released. Records stay.
    // Idempotent. Message thread; blocks for the worker's transfer to end.
    void stop();

    // Any thread; takes the mutex.
    std::size_t queuedCount();
    std::size_t waitingCount();
    std::string currentPack();
    // A copy of the folders attach gave. Any thread; takes the mutex.
    DownloadDirs dirs();

private:
    void run();
    void runOne(const std::string& id, StoreBackend* backend, const DownloadDirs& dirs, lib::IndexStore* library);
    void setStep(const std::string& id, std::uint8_t state, std::int32_t percent, const std::string& message,
                 std::int32_t attempt);
    void setFailed(const std::string& id, const std::string& message, bool resetBytes);
    void setInstalled(const std::string& id, InstallOutcome& outcome);
    void onProgress(const std::string& id, const DownloadProgress& p);
    void finish(const std::string& id, bool installed);
    bool halted() const { return stopping.load() || cancelCurrent.load(); }

    WaitClock& clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;                  // under mutex
    StoreBackend* backend = nullptr;     // under mutex
    DownloadDirs defaultDirs;            // under mutex
    lib::IndexStore* library = nullptr;  // under mutex
    std::deque<std::string> queue;       // under mutex
    std::map<std::string, DownloadDirs> jobs;              // under mutex
    std::string current;                                   // under mutex
    std::map<std::string, PackProgress> progress;          // under mutex
    std::map<std::string, std::vector<Callback>> waiting;  // under mutex
    std::atomic<bool> stopping{false}, cancelCurrent{false};
    const std::int32_t retryDelayMs;
    const std::int32_t retryDelayCapMs;
};

}  // namespace kv6::core::store
