#include "services/store/DownloadCoordinator.h"

#include "platform/Threads.h"
#include "runtime/Pending.h"

namespace kv6::core::store {

DownloadCoordinator::DownloadCoordinator()
{
    worker = std::thread([this] { run(); });
}

DownloadCoordinator::~DownloadCoordinator() { stop(); }

bool DownloadCoordinator::enqueue(const std::string& packId, Callback done)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopping.load())
            return false;
        queue.push_back(packId);
        if (done)
            waiting[packId].push_back(std::move(done));
    }
    wake.notify_all();
    return true;
}

DownloadCoordinator::Progress DownloadCoordinator::snapshot(const std::string& key)
{
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = progress.find(key);
    return it != progress.end() ? it->second : Progress{};
}

void DownloadCoordinator::stop()
{
    std::map<std::string, std::vector<Callback>> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        cancelling = true;
        quitting = true;
        queue.clear();
        // The callbacks die after the mutex, never called.
        dropped.swap(waiting);
    }
    wake.notify_all();
    dropped.clear();
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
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

void DownloadCoordinator::run()
{
    platform::setCurrentThreadName("kv6-t13");
    std::unique_lock<std::mutex> lock(mutex);
    while (!quitting.load()) {
        // The downloads, their verification and the installs come with the store; a
        // queued pack stays queued and its request keeps waiting.
        KV6_PENDING("services/store");
        wake.wait(lock);
    }
}

}  // namespace kv6::core::store
