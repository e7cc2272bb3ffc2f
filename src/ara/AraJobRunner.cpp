#include "ara/AraJobRunner.h"

#include "runtime/Pending.h"

#include <utility>
#include <vector>

namespace kv6::ara {

AraJobRunner::AraJobRunner(AraDocumentController6* c) : juce::Thread("Kolvaren6 ARA Analysis"), controller(c)
{
    startThread(juce::Thread::Priority::normal);
}

AraJobRunner::~AraJobRunner()
{
    abort.store(true);
    signalThreadShouldExit();
    notify();
    stopThread(5000);
    const juce::ScopedLock lock(mutex);
    queue.clear();
}

void AraJobRunner::submit(std::unique_ptr<AraAnalysisJob6> job, std::function<void()> done, bool keep)
{
    if (job == nullptr)
        return;
    {
        const juce::ScopedLock lock(mutex);
        Item item{std::move(job), std::move(done), keep};
        if (keep)
            queue.push_front(std::move(item));
        else
            queue.push_back(std::move(item));
    }
    notify();
}

void AraJobRunner::cancelPending()
{
    std::vector<Item> dropped;
    {
        const juce::ScopedLock lock(mutex);
        std::deque<Item> kept;
        for (Item& item : queue) {
            if (item.keep)
                kept.push_back(std::move(item));
            else
                dropped.push_back(std::move(item));
        }
        queue.swap(kept);
    }
    generation.fetch_add(1);
    abort.store(true);
    dropped.clear();  // their jobs and completions go outside the mutex
}

std::size_t AraJobRunner::queued() const
{
    const juce::ScopedLock lock(mutex);
    return queue.size();
}

void AraJobRunner::run()
{
    // Taking and running the queued analysis jobs comes with the document
    // analysis; until then the thread only waits to be stopped.
    KV6_PENDING("ara");
    while (!threadShouldExit())
        wait(-1);
}

}  // namespace kv6::ara
