#include "analysis/rsc/KitClassifier.h"

#include "platform/Threads.h"
#include "runtime/DiagLog.h"
#include "runtime/Pending.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace kv6::kitsense {

namespace {

constexpr const char* kThreadFailedText = "thread constructor failed";

std::thread defaultThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

}  // namespace

ModelLoadOutcome readKitModel(const std::vector<std::uint8_t>&, RawModelBank&)
{
    // The kit model format comes with the neural inference work.
    KV6_PENDING("analysis");
    return {};
}

KitClassifier::KitClassifier(ModelReader reader, ThreadFactory threads)
    : reader_(reader ? std::move(reader) : ModelReader(&readKitModel)),
      threads_(threads ? std::move(threads) : ThreadFactory(&defaultThread))
{
}

void KitClassifier::setModelReader(ModelReader reader)
{
    const std::lock_guard<std::mutex> lock(loaderMutex_);
    if (loaderThread_.joinable())
        loaderThread_.join();
    reader_ = reader ? std::move(reader) : ModelReader(&readKitModel);
}

void KitClassifier::setThreadFactory(ThreadFactory threads)
{
    const std::lock_guard<std::mutex> lock(loaderMutex_);
    if (loaderThread_.joinable())
        loaderThread_.join();
    threads_ = threads ? std::move(threads) : ThreadFactory(&defaultThread);
}

KitClassifier::~KitClassifier()
{
    if (realtimeThread_.joinable()) {
        realtimeFlag.store(false);
        stopAndJoin(realtimeThread_);
        generation.fetch_add(1);
    }
    const std::lock_guard<std::mutex> lock(loaderMutex_);
    if (loaderThread_.joinable())
        loaderThread_.join();
}

std::thread KitClassifier::createThread(std::function<void()> body)
{
    try {
        return threads_(std::move(body));
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), kThreadFailedText);
    }
}

// ---- "kv6-t05" --------------------------------------------------------------------------------

void KitClassifier::startModelLoad(std::vector<std::uint8_t> bytes, const std::string& key)
{
    const std::lock_guard<std::mutex> lock(loaderMutex_);
    const std::int32_t state = loadState_.load();
    if (state == Loading || (state == Loaded && key == loadedKey_))
        return;  // the bytes are dropped with the argument

    if (loaderThread_.joinable())
        loaderThread_.join();
    loadCounter.fetch_add(1);
    loadState_.store(Loading);
    modelLoaded_.store(false);

    // The bank is about to be replaced: let a running job of "kv6-t06" finish
    // first. tryEnterJob sees the loading state, so no new job starts.
    if (realtimeThread_.joinable()) {
        pause.exchange(true);
        while (inJob.load())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        pause.exchange(false);
    }

    pendingModel_.swap(bytes);
    pendingKey_ = key;
    try {
        loaderThread_ = createThread([this] { loaderBody(); });
    } catch (const std::system_error&) {
        // No loader will end this load: mark it failed so the next hand-over can retry.
        loadState_.store(LoadFailed);
        throw;
    }
}

void KitClassifier::loaderBody()
{
    platform::setCurrentThreadName("kv6-t05");
    RawModelBank bank;
    ModelLoadOutcome outcome;
    try {
        outcome = reader_(pendingModel_, bank);
    } catch (...) {
        outcome = {};
    }
    if (outcome.loaded)
        bank_ = std::move(bank);
    else
        bank_ = {};
    loadedKey_ = outcome.loaded ? pendingKey_ : std::string();
    loadResult_[0] = outcome.result;
    loadResult_[1] = outcome.detail;
    modelLoaded_.store(outcome.loaded);
    loadState_.store(outcome.loaded ? Loaded : LoadFailed);
}

// ---- "kv6-t06" --------------------------------------------------------------------------------

std::thread KitClassifier::spawnRealtimeThread()
{
    threadEnded.store(false);
    return createThread([this] { realtimeBody(); });
}

void KitClassifier::storeRealtimeThread(std::thread handle)
{
    if (realtimeThread_.joinable()) {
        // Never expected; replacing a joinable std::thread would end the process.
        diag::EventValues v;
        v.add(static_cast<std::int64_t>(startCounter.load()));
        diag::dlog(event::classifierHandleReplaced, v);
        stopAndJoin(realtimeThread_);
    }
    realtimeThread_ = std::move(handle);
}

bool KitClassifier::tryEnterJob() noexcept
{
    inJob.store(true);
    if (pause.load() || loadState_.load() != Loaded) {
        inJob.store(false);
        return false;
    }
    return true;
}

void KitClassifier::realtimeBody()
{
    platform::setCurrentThreadName("kv6-t06");
    running.store(true);
    // Classifying comes with the neural inference work; until then the thread
    // runs no job and only waits to be stopped.
    KV6_PENDING("analysis");
    {
        std::unique_lock<std::mutex> lock(wakeMutex_);
        wakeCondition_.wait(lock, [this] { return stopFlag.load(); });
    }
    threadEnded.store(true);
}

void KitClassifier::stopAndJoin(std::thread& handle)
{
    {
        const std::lock_guard<std::mutex> lock(wakeMutex_);
        stopFlag.store(true);
    }
    wakeCondition_.notify_all();
    handle.join();
    stopFlag.store(false);
}

void KitClassifier::startRealtimeSequence()
{
    stopFlag.store(false);
    starting.exchange(true);
    std::thread handle;
    try {
        handle = spawnRealtimeThread();
    } catch (...) {
        starting.store(false);
        throw;
    }
    storeRealtimeThread(std::move(handle));
    realtimeFlag.store(true);
    startCounter.fetch_add(1);
    starting.store(false);
}

void KitClassifier::stopRealtimeSequence()
{
    keptPosition = position.load();
    stopping.store(true);
    starting.store(false);
    realtimeFlag.store(false);
    stopAndJoin(realtimeThread_);
    stopCounter.fetch_add(1);
    generation.fetch_add(1);
    if (threadEnded.load())
        running.store(false);
    stopping.store(false);
}

void KitClassifier::setRealtimeThreadRunning(bool on)
{
    if (on) {
        if (modelLoaded_.load() && !realtimeThread_.joinable() && activeCount.load() > 0)
            startRealtimeSequence();
        return;
    }
    if (realtimeThread_.joinable())
        stopRealtimeSequence();
}

}  // namespace kv6::kitsense
