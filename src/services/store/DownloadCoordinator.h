#pragma once
// The store's download coordinator as the editor's teardown and poll use it: its
// queue of pack ids, the requests waiting on them, their progress records, and the
// shutdown. The downloads themselves come with the store.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv6::core::store {

class DownloadCoordinator {
public:
    using Callback = std::function<void(const std::string& key, bool installed)>;
    struct Progress {
        int state = 0;  // 5: installed
        std::string message, manifest;
        std::vector<std::string> files;
    };

    // Starts the worker ("kv6-t13"). Message thread; allocates.
    DownloadCoordinator();
    // stop, then the members go. Message thread; blocks for the worker.
    ~DownloadCoordinator();
    DownloadCoordinator(const DownloadCoordinator&) = delete;
    DownloadCoordinator& operator=(const DownloadCoordinator&) = delete;

    // Queues a pack id with its completion; false once stopping. Any thread; takes
    // the mutex; allocates.
    bool enqueue(const std::string& packId, Callback done);
    // A copy of the key's progress record; an empty record when unknown. Any thread;
    // takes the mutex.
    Progress snapshot(const std::string& key);
    // Raises the three stop flags, drops the queue and every waiting request without
    // calling its callbacks, wakes the waiters and joins the worker after the mutex
    // is released. Idempotent. Message thread; blocks for the worker.
    void stop();

    // Any thread; takes the mutex.
    std::size_t queuedCount();
    std::size_t waitingCount();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    // stopping: enqueue refuses; cancelling and quitting: the worker's polls.
    std::atomic<bool> stopping{false}, cancelling{false}, quitting{false};
    std::deque<std::string> queue;                        // under mutex
    std::map<std::string, std::vector<Callback>> waiting;  // under mutex
    std::map<std::string, Progress> progress;              // under mutex
    std::thread worker;
};

}  // namespace kv6::core::store
