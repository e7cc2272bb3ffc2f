#pragma once
// The document controller's model gate: a re-entrant writer lock with a
// reader count. The message thread changes shared reader tables inside it as
// writer; the audio thread and the warm-up jobs read inside it and never wait:
// they back off while a writer holds or waits for it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kv6::ara {

class ModelGate {
public:
    // Waits on the writers' mutex, then yields until no reader is inside.
    // Re-entrant for the owning thread. Message thread; locks, never allocates.
    void enterWrite();
    // Leaves one write section; the last one opens the gate again. Message thread.
    void exitWrite();
    // Enters as reader unless a writer holds or waits for the gate (false).
    // Any thread; never waits, locks or allocates.
    bool enterRead() noexcept
    {
        // Sequentially consistent on both flags: with acquire/release only, this
        // reader and the writer's wait could each miss the other's store.
        if (writerWaiting.load())
            return false;
        readerCount.fetch_add(1);
        if (writerWaiting.load()) {
            readerCount.fetch_sub(1);
            return false;
        }
        return true;
    }
    void leaveRead() noexcept { readerCount.fetch_sub(1); }

    std::atomic<std::thread::id> owner{};
    std::atomic<bool> writerWaiting{false};
    std::atomic<std::int32_t> readerCount{0};
    std::mutex mutex;
    std::atomic<std::int32_t> depth{0};
    std::atomic<std::int32_t> writeCount{0};
    std::atomic<float> longestWriteMs{0.0f};

private:
    // Start times of the nested write sections, innermost last.
    static constexpr int kMaxDepth = 16;
    double startedMs[kMaxDepth] = {};
};

// Holds the gate as writer for a scope. Message thread.
class ScopedModelWrite {
public:
    explicit ScopedModelWrite(ModelGate& g) : gate(g) { gate.enterWrite(); }
    ~ScopedModelWrite() { gate.exitWrite(); }
    ScopedModelWrite(const ScopedModelWrite&) = delete;
    ScopedModelWrite& operator=(const ScopedModelWrite&) = delete;

private:
    ModelGate& gate;
};

}  // namespace kv6::ara
