#include "runtime/DetachableWorker.h"

#include "platform/ModulePin.h"
#include "platform/Threads.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace kv6::worker {
namespace {
std::atomic<bool> pinned { false };

// A detached thread may still execute this code after its owner let go; keep
// the image that holds it loaded for the rest of the process.
void pinThisModule() noexcept
{
    if (pinned.load(std::memory_order_acquire))
        return;
    if (platform::pinModuleContaining(reinterpret_cast<const void*>(&DetachableWorker::threadBody)))
        pinned.store(true, std::memory_order_release);
}
}  // namespace

DetachableWorker::DetachableWorker() : liveCount_(std::make_shared<std::atomic<std::int32_t>>(0)) {}

DetachableWorker::~DetachableWorker()
{
    stop(0);
}

bool DetachableWorker::modulePinned() noexcept
{
    return pinned.load(std::memory_order_acquire);
}

bool DetachableWorker::start(const char* name, bool background, Body&& body, std::int32_t limit)
{
    if (run_ || liveCount_->load() >= limit)
        return false;

    auto run = std::make_shared<Run>();
    run->name = name != nullptr ? name : "";
    run->background = background;
    run->liveCount = liveCount_;
    run->body = std::move(body);
    liveCount_->fetch_add(1);
    try {
        std::thread(&DetachableWorker::threadBody, run).detach();
    } catch (const std::system_error&) {
        liveCount_->fetch_sub(1);
        body = std::move(run->body);  // the body stays with the caller
        return false;
    }
    run_ = std::move(run);
    return true;
}

void DetachableWorker::threadBody(std::shared_ptr<Run> run) noexcept
{
    platform::setCurrentThreadName(run->name);
    if (run->background)
        platform::setCurrentThreadBackground();
    try {
        if (run->body)
            run->body(run->signal);
    } catch (...) {
        // Nothing may leave the thread; the owner learns of the end through done.
    }
    try {
        run->body = nullptr;  // what the body captured is freed on this thread
    } catch (...) {
    }
    run->done.signal();
    auto live = run->liveCount;
    run.reset();
    live->fetch_sub(1);
}

int DetachableWorker::stop(int timeoutMs)
{
    if (!run_)
        return 0;
    std::shared_ptr<Run> run = std::move(run_);
    run_.reset();
    run->signal.stopRequested.store(true, std::memory_order_release);
    run->signal.wake.signal();
    const bool finished = run->done.waitFor(std::max(timeoutMs, 0));
    // Also after a successful wait: the thread still runs its last steps.
    pinThisModule();
    return finished ? 1 : 2;
}

}  // namespace kv6::worker
