/*
 * Carries blocks between the block render and the model worker: input goes in, stems come out.
 * Both waits share one polling loop that gives up when the limit passes or the worker stops
 * running. Fetching has no wait loop of its own, so a caller that needs a whole block first waits
 * until the rings hold it. Time comes through ModelClock, whose hooks can replace the real clock
 * and the real sleep.
 */
#include "audio/fullkit/ModelBlockLink.h"

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kv6::render {
namespace {

// The shared road of both waits: wake the worker, then test every 0.2 ms while
// it runs, not while a restart is pending, until the limit.
template <class Test>
bool waitForWorker(Rsc6& worker, const ModelWait& wait, Test&& test) noexcept
{
    if (wait.realtime)
        return false;
    worker.wake();
    const ModelClock& clock = wait.clock;
    const std::uint64_t deadline = clock.now() + wait.limitNanos;
    while (worker.state.load(std::memory_order_acquire) == Rsc6::Running) {
        // The test comes before the deadline check, so even a limit of 0 tries once if the worker
        // runs and no restart is pending.
        if (worker.restartPending.load(std::memory_order_acquire) == 0 && test())
            return true;
        const std::uint64_t now = clock.now();
        if (now >= deadline)
            break;
        // The last sleep is cut to the time left, so the wait does not ask to sleep past its
        // deadline.
        clock.sleep(std::min(kModelWaitStepNanos, deadline - now));
    }
    return false;
}

}  // namespace

std::uint64_t ModelClock::now() const noexcept
{
    return nowNanos != nullptr ? nowNanos(context) : platform::monotonicNanos();
}

void ModelClock::sleep(std::uint64_t nanos) const noexcept
{
    if (sleepNanos != nullptr)
        sleepNanos(context, nanos);
    else
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

ModelClock systemModelClock() noexcept { return {}; }

bool pushModelInputWaiting(Rsc6& worker, const juce::AudioBuffer<float>& input, std::int32_t frames, const ModelWait& wait) noexcept
{
    return waitForWorker(worker, wait, [&] { return kitsense::feedMainRing(worker, input, frames, false); });
}

bool awaitModelOutput(Rsc6& worker, std::int32_t frames, const ModelWait& wait) noexcept
{
    return waitForWorker(worker, wait, [&] { return kitsense::ringsReady(worker) >= frames; });
}

// Returns how many leading rows were delivered: a failure at row 3 gives 3, and the rows after it
// are not tried.
std::int32_t fetchModelStems(Rsc6& worker, const StemBuffers& stems, std::int32_t frames) noexcept
{
    const double rate = worker.rate.load(std::memory_order_relaxed);
    if (kitsense::atModelRate(rate)) {
        for (int k = 0; k < Rsc6::kStemRows; ++k) {
            juce::AudioBuffer<float>* stem = stems[static_cast<std::size_t>(k)];
            if (stem == nullptr || !kitsense::readStemRing(worker, k, *stem, frames))
                return k;
        }
        return Rsc6::kStemRows;
    }

    // Other rates: test every row first, then resample the rows that pass in one read.
    int passed = 0;
    for (; passed < Rsc6::kStemRows; ++passed) {
        juce::AudioBuffer<float>* stem = stems[static_cast<std::size_t>(passed)];
        if (stem == nullptr)
            break;
        worker.stemReadCalls.fetch_add(1, std::memory_order_relaxed);
        // Cleared before the test, so the row that ends the loop is left silent.
        stem->clear();
        if (!kitsense::stemRowCanDeliver(worker, passed, *stem, frames))
            break;
    }
    if (passed > 0) {
        worker.resampleStemRows(0, passed, stems.data(), frames);
        // clear() marked these buffers as silent, and JUCE may skip such buffers in later mixing,
        // so the mark is lifted once they are filled.
        for (int k = 0; k < passed; ++k)
            stems[static_cast<std::size_t>(k)]->setNotClear();
    }
    return passed;
}

}  // namespace kv6::render
