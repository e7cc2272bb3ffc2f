#include "analysis/rsc/Rsc6.h"

#include "runtime/Pending.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
