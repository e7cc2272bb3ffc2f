// The ring functions the render and the kit pass call on the audio thread (or an
// offline render's thread), and the offline waits.
#include "analysis/rtworker/Rsc6.h"

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace kv6::kitsense {

namespace {

// One audio-side ring operation: counted in flight before `blocked` is read, so a
// position reset that raises `blocked` waits for it to end.
class AudioOp {
public:
    explicit AudioOp(const Rsc6& w) noexcept : worker_(w) { worker_.audioOps.fetch_add(1); }
    ~AudioOp() { worker_.audioOps.fetch_sub(1); }
    AudioOp(const AudioOp&) = delete;
    AudioOp& operator=(const AudioOp&) = delete;

private:
    const Rsc6& worker_;
};

inline double rateOf(const Rsc6& w) noexcept { return w.sampleRate.load(std::memory_order_relaxed); }

inline void countXrun(Rsc6& w) noexcept
{
    w.xrunsSinceCheck.fetch_add(1);
    w.xrunTotal.fetch_add(1);
}

inline void silence(juce::AudioBuffer<float>& b) noexcept
{
    if (!b.hasBeenCleared())
        b.clear();
}

// Copies channel 1 (the right values) to every channel past it.
inline void spreadRight(juce::AudioBuffer<float>& b, std::int32_t n) noexcept
{
    for (int ch = 2; ch < b.getNumChannels(); ++ch)
        b.copyFrom(ch, 0, b, 1, 0, n);
}

// Whether row r can deliver n session samples now: the row exists, the buffer takes them
// and the row holds them (converting: the conversion's block and scratch hold one read).
// shortOfData tells a row that held too little from any other refusal.
bool rowCanDeliver(Rsc6& w, int r, const juce::AudioBuffer<float>* b, std::int32_t n, bool& shortOfData) noexcept
{
    shortOfData = false;
    if (b == nullptr || b->getNumChannels() < 1 || n < 0 || n > b->getNumSamples())
        return false;
    const std::int32_t fill = w.stemRowFill(r);
    if (fill < 0)
        return false;
    const double rate = rateOf(w);
    if (atModelRate(rate)) {
        shortOfData = fill < n;
        return !shortOfData;
    }
    const std::int64_t need = modelFramesFor(rate, n);
    if (n <= 0 || w.resamplerBlockCapacity() < n || w.resamplerScratchFloats() < static_cast<std::size_t>(need))
        return false;
    shortOfData = fill < need;
    return !shortOfData;
}

// The model-rate copy of one row into a buffer (two channels, or one).
bool moveRowInto(Rsc6& w, int r, juce::AudioBuffer<float>& b, std::int32_t n) noexcept
{
    float* left = b.getWritePointer(0);
    if (b.getNumChannels() >= 2) {
        if (!w.moveStemRow(r, left, b.getWritePointer(1), n))
            return false;
        spreadRight(b, n);
        return true;
    }
    // A mono buffer takes the left values; the right ones go to the conversion's spare.
    auto& spare = w.conversion.rowOutput[1];
    if (spare.size() < static_cast<std::size_t>(n))
        return false;
    return w.moveStemRow(r, left, spare.data(), n);
}

}  // namespace

bool passesData(const Rsc6& worker) noexcept
{
    return worker.state.load() == Rsc6::Running && !worker.blocked.load();
}

bool atModelRate(double rate) noexcept { return !(rate > 1.0) || std::abs(rate - Rsc6::kModelRate) <= 1.0; }

bool feedMainRing(Rsc6& worker, const juce::AudioBuffer<float>& block, std::int32_t frames, bool countXruns) noexcept
{
    const AudioOp op(worker);
    if (!passesData(worker) || worker.inputCursor == nullptr)
        return false;
    if (frames < 1)
        return true;
    if (frames > block.getNumSamples())
        frames = block.getNumSamples();
    const int channels = block.getNumChannels();
    const float* left = channels >= 1 ? block.getReadPointer(0) : nullptr;
    const float* right = channels >= 2 ? block.getReadPointer(1) : left;
    if (worker.writeInputRing(left, right, frames)) {
        worker.advanceStreamPlace(frames);
        return true;
    }
    if (countXruns)
        countXrun(worker);
    return false;
}

bool feedMainRing(Rsc6& worker, const juce::AudioBuffer<float>& block, bool countXruns) noexcept
{
    return feedMainRing(worker, block, block.getNumSamples(), countXruns);
}

std::int32_t ringsReady(const Rsc6& worker) noexcept
{
    const AudioOp op(worker);
    if (!passesData(worker))
        return 0;
    std::int32_t smallest = std::numeric_limits<std::int32_t>::max();
    for (int row = 0; row < Rsc6::kStemRows; ++row) {
        const std::int32_t fill = worker.stemRowFill(row);
        if (fill < 0)
            return 0;
        smallest = std::min(smallest, fill);
    }
    const double rate = rateOf(worker);
    if (atModelRate(rate))
        return smallest;
    return static_cast<std::int32_t>(std::floor(static_cast<double>(std::max(smallest - 2, 0)) * rate / Rsc6::kModelRate));
}

std::int64_t modelFramesFor(double rate, std::int32_t frames) noexcept
{
    if (atModelRate(rate))
        return frames;
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * Rsc6::kModelRate / std::max(1.0, rate))) + 2;
}

void syncResamplers(Rsc6& worker) noexcept { worker.syncResamplers(); }

void readRowsResampled(Rsc6& worker, int first, int count, juce::AudioBuffer<float>* const* buffers, std::int32_t n) noexcept
{
    worker.resampleStemRows(first, count, buffers, n);
    for (int k = 0; k < count; ++k)
        if (buffers[k] != nullptr) {
            buffers[k]->setNotClear();
            spreadRight(*buffers[k], std::min(n, buffers[k]->getNumSamples()));
        }
}

bool readStemRow(Rsc6& worker, int row, juce::AudioBuffer<float>& out, std::int32_t numSamples) noexcept
{
    worker.readCalls.fetch_add(1, std::memory_order_relaxed);
    silence(out);
    const AudioOp op(worker);
    if (!passesData(worker) || row < 0 || row >= Rsc6::kStemRows)
        return false;
    worker.syncResamplers();
    bool shortOfData = false;
    if (!rowCanDeliver(worker, row, &out, numSamples, shortOfData))
        return false;
    if (atModelRate(rateOf(worker))) {
        if (!moveRowInto(worker, row, out, numSamples))
            return false;
    } else {
        juce::AudioBuffer<float>* one[] = {&out};
        readRowsResampled(worker, row, 1, one, numSamples);
    }
    out.setNotClear();
    return true;
}

std::int32_t readAllRows(Rsc6& worker, const StemBuffers& stems, std::int32_t n) noexcept
{
    for (juce::AudioBuffer<float>* b : stems) {
        worker.readCalls.fetch_add(1, std::memory_order_relaxed);
        if (b != nullptr)
            silence(*b);
    }
    const AudioOp op(worker);
    if (!passesData(worker))
        return 0;
    worker.syncResamplers();
    // Every row first: a read that took some rows and left others would put the lanes'
    // stems a block apart until the next resync.
    for (int r = 0; r < Rsc6::kStemRows; ++r) {
        bool shortOfData = false;
        if (!rowCanDeliver(worker, r, stems[static_cast<std::size_t>(r)], n, shortOfData)) {
            if (shortOfData)
                countXrun(worker);
            return 0;
        }
    }
    if (atModelRate(rateOf(worker))) {
        for (int r = 0; r < Rsc6::kStemRows; ++r) {
            juce::AudioBuffer<float>& b = *stems[static_cast<std::size_t>(r)];
            moveRowInto(worker, r, b, n);  // cannot fail: the row was checked above
            b.setNotClear();
        }
    } else {
        readRowsResampled(worker, 0, Rsc6::kStemRows, stems.data(), n);
    }
    return Rsc6::kStemRows;
}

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

namespace {

// The shared road of both waits: wake the worker, then test every 0.2 ms while it runs
// and is not blocked, until the limit.
template <class Test>
bool waitForWorker(Rsc6& worker, const ModelWait& wait, Test&& test) noexcept
{
    if (wait.realtime)
        return false;
    worker.notify();
    const ModelClock& clock = wait.clock;
    const std::uint64_t deadline = clock.now() + wait.limitNanos;
    while (worker.state.load() == Rsc6::Running) {
        if (!worker.blocked.load() && test())
            return true;
        const std::uint64_t now = clock.now();
        if (now >= deadline)
            break;
        clock.sleep(std::min(kModelWaitStepNanos, deadline - now));
    }
    return false;
}

}  // namespace

bool blockingFeed(Rsc6& worker, const juce::AudioBuffer<float>& block, std::int32_t frames, const ModelWait& wait) noexcept
{
    return waitForWorker(worker, wait, [&] { return feedMainRing(worker, block, frames, false); });
}

bool waitForReady(Rsc6& worker, std::int32_t count, const ModelWait& wait) noexcept
{
    return waitForWorker(worker, wait, [&] { return ringsReady(worker) >= count; });
}

}  // namespace kv6::kitsense
