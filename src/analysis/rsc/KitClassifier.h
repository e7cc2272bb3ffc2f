#pragma once
// The real-time kit classifier front end and its two threads: the model loader
// "kv6-t05", which reads a kit model handed over by the real-time model worker,
// and the real-time classifier "kv6-t06". The message-thread poll starts and
// stops them; teardown (the destructor) stops both.
//
// The classifier's model format and inference come with the neural inference
// work: until then no model can be read, so a load ends failed (state 3) and
// "kv6-t06" only waits to be stopped.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv6::kitsense {

// Diagnostic events of the classifier's threads.
namespace event {
// A classifier thread could not be created: values thread (5 loader, 6 real-time); text the error.
inline constexpr std::uint16_t classifierThreadFailed = 0x0534;
// A real-time thread handle was still set when a new one was stored: the old
// thread was stopped and joined first. Value: the start counter.
inline constexpr std::uint16_t classifierHandleReplaced = 0x0535;
}  // namespace event

// What the front end's reader keeps of a model: its data block and tensor buffers (the
// model-1 reader's own ModelBank is analysis/kitsense/ModelBank.h).
struct RawModelBank {
    std::vector<std::uint8_t> data;
    std::vector<std::vector<float>> tensors;
};

// What a model read ended with: whether the bank now holds the model, and two
// integers about the result (reported by event 0x0532).
struct ModelLoadOutcome {
    bool loaded = false;
    std::int32_t result = 0;
    std::int32_t detail = 0;
};

// Reads model bytes into a bank. Runs on "kv6-t05".
using ModelReader = std::function<ModelLoadOutcome(const std::vector<std::uint8_t>& bytes, RawModelBank& bank)>;
// The reader the classifier uses unless given another: no model format can be
// read yet, so it never reports a loaded model.
ModelLoadOutcome readKitModel(const std::vector<std::uint8_t>& bytes, RawModelBank& bank);

// Creates a thread running body; throws std::system_error when it cannot.
using ThreadFactory = std::function<std::thread(std::function<void()> body)>;

class KitClassifier {
public:
    enum LoadState : std::int32_t { NotLoaded = 0, Loading = 1, Loaded = 2, LoadFailed = 3 };

    // reader and threads are seams for tests; empty ones take the defaults.
    // Any thread; allocates.
    explicit KitClassifier(ModelReader reader = {}, ThreadFactory threads = {});
    // Stops "kv6-t06" and waits for "kv6-t05" to end. Message thread; blocks.
    ~KitClassifier();
    KitClassifier(const KitClassifier&) = delete;
    KitClassifier& operator=(const KitClassifier&) = delete;

    // Replaces the model reader (empty: the default). Message thread, while no
    // load runs; no lock.
    void setModelReader(ModelReader reader);
    // Replaces the thread maker (empty: the default). Message thread, while no
    // classifier thread runs; no lock.
    void setThreadFactory(ThreadFactory threads);

    // Starts "kv6-t05" on bytes (moved in) unless a load runs or the model of
    // the same key is loaded. While "kv6-t06" is inside a job it is paused and
    // waited for in 50 microsecond steps. Message thread; takes the loader
    // mutex; allocates; blocks only while "kv6-t06" finishes a job. Throws
    // std::system_error "thread constructor failed" (load state 3 then).
    void startModelLoad(std::vector<std::uint8_t> bytes, const std::string& key);

    // Creates "kv6-t06" and returns its handle; the caller stores it with
    // storeRealtimeThread. Message thread; allocates. Throws std::system_error
    // "thread constructor failed".
    std::thread spawnRealtimeThread();
    // Keeps handle as the "kv6-t06" handle. An old handle still set is stopped
    // and joined first (event 0x0535). Message thread; may block on that join.
    void storeRealtimeThread(std::thread handle);

    // on: starts "kv6-t06" when a model is loaded, no thread exists and the
    // active count is above 0 (the start sequence). off: stops it when a handle
    // exists (the stop sequence). Message thread; blocks on the join; allocates
    // when starting; throws std::system_error "thread constructor failed".
    void setRealtimeThreadRunning(bool on);

    // Any thread; no lock.
    std::int32_t loadState() const noexcept { return loadState_.load(); }
    bool hasLoadedModel() const noexcept { return modelLoaded_.load(); }
    // Whether a "kv6-t06" handle is held. Message thread.
    bool hasRealtimeThread() const noexcept { return realtimeThread_.joinable(); }
    // The key of the loaded model, and the two result integers of the last
    // load. Message thread, once loadState() is 2 or 3.
    const std::string& loadedKey() const noexcept { return loadedKey_; }
    std::array<std::int32_t, 2> loadResult() const noexcept { return {loadResult_[0], loadResult_[1]}; }

    // "kv6-t06"'s job gate: a job may run only while no load is under way and
    // the thread is not paused. tryEnterJob raises the in-job flag and returns
    // true when the job may run; leaveJob lowers it. "kv6-t06" only; no lock.
    bool tryEnterJob() noexcept;
    void leaveJob() noexcept { inJob.store(false); }

    // ---- Flags and counters the poll reads, and the threads' hand-shake ----
    std::atomic<bool> realtimeFlag{false};   // "kv6-t06" is meant to classify
    std::atomic<bool> starting{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> pause{false};
    std::atomic<bool> inJob{false};
    std::atomic<bool> running{false};        // set by "kv6-t06" while its body runs
    std::atomic<bool> threadEnded{false};    // set by "kv6-t06" when its body returns
    std::atomic<std::int32_t> activeCount{0};
    std::atomic<std::uint64_t> startCounter{0};
    std::atomic<std::uint64_t> stopCounter{0};
    std::atomic<std::uint64_t> loadCounter{0};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::int64_t> position{0};
    std::int64_t keptPosition = 0;  // position when "kv6-t06" was last stopped

    // Progress the editor shows through the poll's mirror: four counters and
    // a record of three values, written by "kv6-t06".
    std::array<std::atomic<std::uint64_t>, 4> progressCounters{};
    std::array<std::atomic<std::int32_t>, 3> progressRecord{};

private:
    void loaderBody();
    void realtimeBody();
    void startRealtimeSequence();
    void stopRealtimeSequence();
    void stopAndJoin(std::thread& handle);
    std::thread createThread(std::function<void()> body);

    ModelReader reader_;
    ThreadFactory threads_;

    std::mutex loaderMutex_;
    std::thread loaderThread_;
    std::atomic<std::int32_t> loadState_{NotLoaded};
    std::atomic<bool> modelLoaded_{false};
    std::vector<std::uint8_t> pendingModel_;
    std::string pendingKey_;
    std::string loadedKey_;
    std::int32_t loadResult_[2] = {0, 0};
    RawModelBank bank_;

    std::thread realtimeThread_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
};

}  // namespace kv6::kitsense
