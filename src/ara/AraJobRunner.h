#pragma once
// The analysis runner of an ARA-bound instance, the thread "Kolvaren6 ARA
// Analysis": a queue of analysis jobs run one at a time. Jobs marked keep (the
// urgent ones) survive a cancellation of the queue.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace kv6::ara {

class AraDocumentController6;

// One analysis job; its producers derive their jobs from it.
struct AraAnalysisJob6 {
    virtual ~AraAnalysisJob6() = default;
};

class AraJobRunner : public juce::Thread {
public:
    struct Item {
        std::unique_ptr<AraAnalysisJob6> job;
        std::function<void()> done;  // the completion, run on the message thread
        bool keep = false;
    };

    // Starts the thread. Message thread; allocates.
    explicit AraJobRunner(AraDocumentController6* controller);
    // Raises the abort flag, asks the thread to exit, wakes it, stops it
    // (5000 ms at most) and drops the queue. Message thread.
    ~AraJobRunner() override;

    // Queues the job, a keep job at the front, and wakes the thread; a null job
    // does nothing. Any thread; locks the runner's mutex, allocates.
    void submit(std::unique_ptr<AraAnalysisJob6> job, std::function<void()> done, bool keep);

    // Drops every queued item without the keep flag (the others stay in their
    // order), then moves the generation on and raises the abort flag for the
    // running job. The dropped items are destroyed after the mutex is released.
    // Message thread; locks the runner's mutex, allocates.
    void cancelPending();

    // Items waiting. Any thread; locks the runner's mutex.
    std::size_t queued() const;

    AraDocumentController6* const controller;
    std::atomic<bool> abort{false};
    std::atomic<std::int64_t> generation{0};

private:
    void run() override;

    juce::CriticalSection mutex;  // guards queue
    std::deque<Item> queue;
};

}  // namespace kv6::ara
