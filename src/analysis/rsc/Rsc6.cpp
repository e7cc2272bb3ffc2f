#include "analysis/rsc/Rsc6.h"

#include "runtime/Pending.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace kv6::kitsense {

void RingMemory::reset(std::size_t count)
{
    release();
    if (count == 0)
        return;
    if (count >= kMappedFrom) {
        void* p = ::mmap(nullptr, count * sizeof(float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<float*>(p);
        mapped_ = true;
    } else {
        data_ = static_cast<float*>(std::calloc(count, sizeof(float)));
        if (data_ == nullptr)
            throw std::bad_alloc();
        mapped_ = false;
    }
    size_ = count;
}

void RingMemory::release() noexcept
{
    if (data_ != nullptr) {
        if (mapped_)
            ::munmap(data_, size_ * sizeof(float));
        else
            std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

double besselI0(double x) noexcept
{
    const double quarterSquare = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 31; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        if (term < 1e-15 * sum)
            break;
        sum += term;
    }
    return sum;
}

AntiAliasFilter designAntiAliasFilter(double rate)
{
    AntiAliasFilter out;
    if (!(rate > 44101.0))
        return out;
    constexpr double kI0OfBeta = 268.16131151518937;  // I0(7.5)
    constexpr double kBeta = 7.5;
    const std::int32_t order = std::max<std::int32_t>(31, static_cast<std::int32_t>(std::ceil(rate / 500.0)));
    const std::int32_t count = order | 1;
    const std::int32_t half = order / 2;
    const double f = 20000.0 / rate;
    out.order = order;
    out.taps.resize(static_cast<std::size_t>(count));
    double sum = 0.0;
    std::vector<double> exact(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t m = i - half;
        const double h = m == 0 ? 2.0 * f
                                : std::sin(2.0 * juce::MathConstants<double>::pi * f * m) / (juce::MathConstants<double>::pi * m);
        const double r = static_cast<double>(m) / static_cast<double>(half);
        const double w = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / kI0OfBeta;
        exact[static_cast<std::size_t>(i)] = h * w;
        sum += h * w;
    }
    const bool normalise = std::abs(sum) > 1e-12;
    for (std::size_t i = 0; i < exact.size(); ++i)
        out.taps[i] = static_cast<float>(normalise ? exact[i] / sum : exact[i]);
    return out;
}

}  // namespace kv6::kitsense

Rsc6::Rsc6() : juce::Thread("Kolvaren 6 Worker"), millisecondClock([] { return juce::Time::getMillisecondCounter(); }) {}

Rsc6::~Rsc6()
{
    signalThreadShouldExit();
    wake();
    waitForThreadToExit(-1);
    // The model bytes never outlive the worker in freed memory.
    if (!modelBytes.empty())
        ::explicit_bzero(modelBytes.data(), modelBytes.size());
}

void Rsc6::allocateRings(std::int32_t capacity)
{
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(capacity, 0));
    for (auto& ring : rings)
        ring.reset(2 * n);
    staging.reset(n);
    ringCapacity = capacity;
}

void Rsc6::configure(std::int32_t newBlock, double newRate)
{
    const std::int32_t b = std::max<std::int32_t>(newBlock, 1);
    configuredBlock = b;
    // A rate that is not above 1 Hz counts as the model rate, as for the ring
    // capacity: dividing by 1 Hz would size the vectors for 44,100 x the block.
    const double r = newRate > 1.0 ? newRate : kModelRate;
    const auto c = static_cast<std::size_t>(std::ceil(static_cast<double>(b) * kModelRate / r));
    const auto bs = static_cast<std::size_t>(b);

    std::vector<std::size_t> sizes;
    sizes.reserve(33);
    sizes.push_back(bs + 16);
    sizes.push_back(bs + 16);
    sizes.push_back(c + 16);
    sizes.push_back(c + 16);
    sizes.push_back(2 * c + 32);
    sizes.insert(sizes.end(), 14, c + 16);
    sizes.insert(sizes.end(), 14, bs);
    scratch.resize(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        scratch[i].assign(sizes[i], 0.0f);

    kv6::kitsense::AntiAliasFilter filter = kv6::kitsense::designAntiAliasFilter(newRate);
    taps = std::move(filter.taps);
    for (auto& s : filterStates) {
        s = taps;
        s.resize(taps.size() + bs, 0.0f);
    }
    filterOrder = filter.order;
    configPending = 0;
    configCounter.fetch_add(1);
}

std::int64_t Rsc6::latency(double atRate, std::int32_t atBlock, std::int32_t order, std::int32_t hop) noexcept
{
    const double inModel = std::ceil(static_cast<double>(atBlock) * kModelRate / std::max(atRate, 1.0));
    const std::int64_t base = std::max<std::int64_t>(2LL * hop, static_cast<std::int64_t>(inModel) + hop) + 8192;
    if (std::abs(atRate - kModelRate) <= 1.0)
        return base;
    const double q = atRate / kModelRate;
    return std::max<std::int64_t>(1, std::llround(order + 100.0 + 100.0 * q + static_cast<double>(base) * q));
}

std::int32_t Rsc6::ringCapacityFor(double atRate, std::int32_t atBlock) noexcept
{
    const double r = atRate > 1.0 ? atRate : kModelRate;
    const double inModel = std::ceil(static_cast<double>(atBlock) * kModelRate / r);
    const double needed = inModel * 64.0 + 512.0;
    if (!(needed > kInitialCapacity))
        return kInitialCapacity;
    return needed >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(needed);
}

void Rsc6::wake()
{
    const std::lock_guard<std::mutex> lock(wakeMutex);
    wakeFlag.exchange(true);
    wakeCondition.notify_all();
}

bool Rsc6::stopWithin(int timeoutMs)
{
    signalThreadShouldExit();
    wake();
    const bool stopped = waitForThreadToExit(std::max(timeoutMs, 0));
    if (stopped && state.load() != Failed)
        state.store(Idle);
    return stopped;
}

int Rsc6::takeOverruns()
{
    constexpr std::uint32_t kWindowMs = 5000;
    constexpr std::uint32_t kStreakGapMs = 12000;
    constexpr float kHighLoad = 1000.0f;

    const std::int32_t taken = overruns.exchange(0);
    if (taken <= 0)
        return taken;
    overrunWindowSum += taken;
    const std::uint32_t t = millisecondClock();
    // Unsigned differences stay right across the counter's wrap.
    if (t - overrunWindowStart >= kWindowMs) {
        overrunWindowSum = 0;
        overrunWindowStart = t;
        if (smoothedLoad.load() < kHighLoad || loadMeasurements.load() <= 0) {
            overrunStreak = 0;
        } else if (t - lastStreakMs <= kStreakGapMs) {
            lastStreakMs = t;
            const std::int32_t old = overrunStreak++;
            if (old > 0 && !escalation.load()) {
                escalation.store(true);
                escalationCounter.fetch_add(1);
            }
        } else {
            lastStreakMs = t;
            overrunStreak = 1;
        }
    }
    return taken;
}

bool Rsc6::takeModelBytes(std::vector<std::uint8_t>& out)
{
    const std::lock_guard<std::recursive_mutex> config(configMutex);
    const std::lock_guard<std::mutex> guard(stateMutex);
    if (state.load() != Running || modelBytes.empty())
        return false;
    out = std::move(modelBytes);
    modelBytes = {};
    return true;
}

void Rsc6::run()
{
    // The inference loop comes with the neural inference work; until then the
    // thread only waits to be woken or stopped and produces nothing.
    KV6_PENDING("analysis");
    while (!threadShouldExit()) {
        std::unique_lock<std::mutex> lock(wakeMutex);
        wakeCondition.wait_for(lock, std::chrono::milliseconds(100), [this] { return wakeFlag.load() || threadShouldExit(); });
        wakeFlag.store(false);
    }
}

// The ring code of the model's run loop comes with the neural inference work:
// until then no ring exists, nothing is written and no row delivers.
bool Rsc6::writeInputRing(const float*, const float*, std::int32_t) noexcept
{
    KV6_PENDING("analysis");
    return false;
}

std::int32_t Rsc6::stemRowFill(int) const noexcept
{
    KV6_PENDING("analysis");
    return -1;
}

bool Rsc6::moveStemRow(int, float*, float*, std::int32_t) noexcept
{
    KV6_PENDING("analysis");
    return false;
}

void Rsc6::syncResamplers() noexcept { KV6_PENDING("analysis"); }

std::int32_t Rsc6::resamplerBlockCapacity() const noexcept
{
    KV6_PENDING("analysis");
    return 0;
}

std::size_t Rsc6::resamplerScratchFloats() const noexcept
{
    KV6_PENDING("analysis");
    return 0;
}

void Rsc6::resampleStemRows(int, int, juce::AudioBuffer<float>* const*, std::int32_t) noexcept { KV6_PENDING("analysis"); }

std::string Rsc6::statusText() const
{
    const std::lock_guard<std::mutex> guard(stateMutex);
    return status;
}

void Rsc6::setStatusText(std::string text)
{
    const std::lock_guard<std::mutex> guard(stateMutex);
    status = std::move(text);
}

namespace kv6::kitsense {

bool passesData(const Rsc6& worker) noexcept
{
    return worker.state.load(std::memory_order_acquire) == Rsc6::Running
        && worker.restartPending.load(std::memory_order_acquire) == 0;
}

bool atModelRate(double rate) noexcept { return std::abs(rate - Rsc6::kModelRate) <= 1.0; }

bool feedMainRing(Rsc6& worker, const juce::AudioBuffer<float>& block, std::int32_t frames, bool countRefusals) noexcept
{
    if (frames <= 0)
        return true;
    if (!passesData(worker) || block.getNumChannels() < 1 || frames > block.getNumSamples())
        return false;
    const float* left = block.getReadPointer(0);
    const float* right = block.getNumChannels() > 1 ? block.getReadPointer(1) : left;
    if (worker.writeInputRing(left, right, frames))
        return true;
    if (countRefusals) {
        worker.underruns[0].fetch_add(1, std::memory_order_relaxed);
        worker.underruns[1].fetch_add(1, std::memory_order_relaxed);
    }
    return false;
}

std::int32_t ringsReady(const Rsc6& worker) noexcept
{
    if (!passesData(worker))
        return 0;
    std::int32_t smallest = std::numeric_limits<std::int32_t>::max();
    for (int row = 0; row < Rsc6::kStemRows; ++row) {
        const std::int32_t fill = worker.stemRowFill(row);
        if (fill < 0)
            return 0;
        smallest = std::min(smallest, fill);
    }
    const double rate = worker.rate.load(std::memory_order_relaxed);
    if (atModelRate(rate))
        return smallest;
    if (smallest < 3)
        return 0;
    return static_cast<std::int32_t>(std::floor(static_cast<double>(smallest - 2) * rate / Rsc6::kModelRate));
}

std::int64_t modelFramesFor(double rate, std::int32_t frames) noexcept
{
    if (atModelRate(rate))
        return frames;
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * Rsc6::kModelRate / std::max(1.0, rate))) + 2;
}

bool stemRowCanDeliver(Rsc6& worker, int row, const juce::AudioBuffer<float>& stem, std::int32_t frames) noexcept
{
    if (!passesData(worker) || row < 0 || row >= Rsc6::kStemRows || stem.getNumChannels() < 2 || frames < 0
        || frames > stem.getNumSamples())
        return false;
    const std::int32_t fill = worker.stemRowFill(row);
    if (fill < 0)
        return false;
    const double rate = worker.rate.load(std::memory_order_relaxed);
    if (atModelRate(rate))
        return fill >= frames;
    worker.syncResamplers();
    const std::int64_t needed = modelFramesFor(rate, frames);
    return worker.resamplerBlockCapacity() >= frames && worker.resamplerScratchFloats() >= static_cast<std::size_t>(needed)
        && fill >= needed;
}

bool readStemRow(Rsc6& worker, int row, juce::AudioBuffer<float>& stem, std::int32_t frames) noexcept
{
    stem.clear();
    if (!stemRowCanDeliver(worker, row, stem, frames))
        return false;
    if (atModelRate(worker.rate.load(std::memory_order_relaxed))) {
        if (!worker.moveStemRow(row, stem.getWritePointer(0), stem.getWritePointer(1), frames))
            return false;
    } else {
        juce::AudioBuffer<float>* one[] = {&stem};
        worker.resampleStemRows(row, 1, one, frames);
    }
    stem.setNotClear();
    return true;
}

bool readStemRing(Rsc6& worker, int row, juce::AudioBuffer<float>& stem, std::int32_t frames) noexcept
{
    worker.stemReadCalls.fetch_add(1, std::memory_order_relaxed);
    return readStemRow(worker, row, stem, frames);
}

void requestWorkerRestart(Rsc6& worker, bool clearRings) noexcept
{
    if (clearRings)
        worker.clearOnRestart.store(1, std::memory_order_relaxed);
    worker.restartPending.exchange(1);
    worker.restartGeneration.fetch_add(1);
    worker.restartRequested.exchange(true);
}

}  // namespace kv6::kitsense
