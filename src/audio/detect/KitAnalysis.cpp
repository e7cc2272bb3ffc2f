#include "audio/detect/KitAnalysis.h"

#include "analysis/map/signal/OnsetRefine.h"
#include "analysis/nnrt/WorkerPool.h"
#include "audio/detect/OnsetEstimators.h"
#include "audio/sources/SincResampler.h"
#include "format/TailReader.h"
#include "platform/Threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sched.h>

namespace kv6::detect {

namespace {

constexpr std::uint32_t kMaxRead = 1u << 20;  // frames per reader call

const char* const kNoMatching = " The lane plays without matching hits to the kit's samples.";

// 64 taps, or for a reduction ceil(64 x from / to) rounded up to even, within 64..512.
std::int32_t tapsFor(double from, double to) noexcept
{
    if (!(to > 0.0) || !(to < from))
        return 64;
    const double t = std::min(std::ceil(64.0 * from / to), 512.0);
    auto taps = static_cast<std::int32_t>(t);
    taps += taps & 1;
    return std::clamp(taps, 64, 512);
}

// The rate of sample k's own data: the kit's per-sample rate when known, else the
// stream's source rate, else the rate of the resident data.
std::int64_t nativeRateOf(const Instrument& inst, std::int32_t k)
{
    if (inst.kitSource && static_cast<std::size_t>(k) < inst.kitSource->sampleRates.size())
        return inst.kitSource->sampleRates[static_cast<std::size_t>(k)];
    if (inst.tailSource.sourceRate > 0)
        return inst.tailSource.sourceRate;
    return inst.dataRate;
}

float finite(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

void sanitize(std::vector<float>& v) noexcept
{
    for (float& x : v)
        x = finite(x);
}

// Unpins the reader however the analysis ends.
struct PinGuard {
    stream::TailReader* reader = nullptr;
    explicit PinGuard(stream::TailReader* r) : reader(r)
    {
        if (reader != nullptr)
            reader->pin();
    }
    ~PinGuard()
    {
        if (reader != nullptr)
            reader->unpin();
    }
    PinGuard(const PinGuard&) = delete;
    PinGuard& operator=(const PinGuard&) = delete;
};

struct Channels {
    std::vector<float> left, right;
    std::size_t frames = 0;
};

// Up to 6000 frames of sample k at the analysis rate, read through the stream reader.
void readThrough(stream::TailReader& reader, std::int32_t k, std::int64_t nativeRate, std::int64_t targetRate,
                 Channels& out)
{
    const auto sample = static_cast<std::uint32_t>(k);
    const std::int32_t taps = tapsFor(static_cast<double>(nativeRate), static_cast<double>(targetRate));
    const auto wanted = static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(kHeadLength) * static_cast<double>(nativeRate) / static_cast<double>(targetRate)));
    const std::uint64_t total = std::min<std::uint64_t>(reader.frames(sample), wanted + taps + 1);
    const int channels = static_cast<int>(std::clamp<std::uint32_t>(reader.channels(sample), 1, 2));
    std::vector<float> a(total, 0.0f), b(channels > 1 ? total : 0, 0.0f);
    std::uint64_t got = 0;
    while (got < total) {
        const auto ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - got, kMaxRead));
        float* ptrs[2] = {a.data() + got, channels > 1 ? b.data() + got : nullptr};
        const stream::TailReadResult r = reader.read(sample, got, ask, ptrs, channels);
        if (r.status != stream::TailReadStatus::Ok || r.frames == 0)
            break;
        got += std::min<std::uint64_t>(r.frames, ask);
    }
    a.resize(got);
    sanitize(a);
    core::resampleSamples(out.left, a.data(), a.size(), static_cast<std::int32_t>(nativeRate),
                          static_cast<std::int32_t>(targetRate), taps);
    if (channels > 1) {
        b.resize(got);
        sanitize(b);
        core::resampleSamples(out.right, b.data(), b.size(), static_cast<std::int32_t>(nativeRate),
                              static_cast<std::int32_t>(targetRate), taps);
    } else {
        out.right = out.left;
    }
    out.frames = std::min({out.left.size(), out.right.size(), static_cast<std::size_t>(kHeadLength)});
}

// Up to decimation x 6000 frames of sample k's resident data, brought down by the decimation.
void readResident(const Instrument& inst, Al6& config, std::int32_t k, Channels& out)
{
    const float* l = inst.residentChannel(k, 0);
    if (l == nullptr) {
        out.frames = 0;
        return;
    }
    const float* r = inst.residentChannel(k, 1);
    const auto& s = inst.samples[static_cast<std::size_t>(k)];
    std::size_t frames = s.resident[0].size();
    if (r != nullptr)
        frames = std::min(frames, s.resident[1].size());
    else
        r = l;
    const auto dec = static_cast<std::size_t>(std::max(config.decimation, 1));
    frames = std::min(frames, dec * kHeadLength);
    config.channelA.assign(l, l + frames);
    config.channelB.assign(r, r + frames);
    sanitize(config.channelA);
    sanitize(config.channelB);
    if (dec < 2) {
        out.left.swap(config.channelA);
        out.right.swap(config.channelB);
        out.frames = frames;
        return;
    }
    const auto rate = static_cast<std::int32_t>(config.key.inputRate);
    const std::int32_t reduced = rate / static_cast<std::int32_t>(dec);
    const std::int32_t taps = reduced > 0 && reduced < rate ? tapsFor(rate, reduced) : 64;
    core::resampleSamples(out.left, config.channelA.data(), frames, rate, reduced, taps);
    core::resampleSamples(out.right, config.channelB.data(), frames, rate, reduced, taps);
    out.frames = std::min(out.left.size(), out.right.size());
}

// Row k of the output's sample store from row `from` of a helper's store.
void copyStoreRow(const Al6SampleStore& from, std::uint32_t fromRow, Al6SampleStore& to, std::uint32_t row) noexcept
{
    std::memcpy(to.body(row), from.body(fromRow), std::size_t{kHeadLength} * sizeof(float));
    to.onsets[row] = from.onsets[fromRow];
    to.peakPositions[row] = from.peakPositions[fromRow];
    to.lengths[row] = from.lengths[fromRow];
}

// Measures sample k into row k of `out`. The measures run in `work`'s buffers,
// row `workRow` of its store: `out` itself (row k) on the calling thread, a
// helper's one-row record on a helper, which then touches only row k of `out`.
void analyseOne(const Instrument& inst, Al6& work, std::uint32_t workRow, Al6& out, std::int32_t k,
                stream::TailReader* reader, std::int64_t nativeRate, std::int64_t targetRate, Channels& ch)
{
    ch.left.clear();
    ch.right.clear();
    ch.frames = 0;
    if (reader != nullptr && nativeRate > 0 && targetRate > 0)
        readThrough(*reader, k, nativeRate, targetRate, ch);
    else
        readResident(inst, work, k, ch);

    work.fresh = 0;
    float* mix = work.mix.data();
    std::fill(mix, mix + kStoreCapacity, 0.0f);
    std::uint32_t i = kLeadZeros;
    for (std::size_t f = 0; f < ch.frames && i < kStoreCapacity; ++f, ++i)
        mix[i] = 0.5f * finite(ch.left[f]) + 0.5f * finite(ch.right[f]);

    const std::int64_t e0 = combinedOnset(work.analysis, mix, i);
    const std::int64_t fallbackOnset = e0 < kLeadZeros ? 0 : e0 - kLeadZeros;
    const std::uint32_t length = i - kLeadZeros;
    const auto row = static_cast<std::uint32_t>(k);

    std::int64_t measured = -1;
    storeSample(work.store, workRow, mix, i);  // also fills the head: heads and bodies share their rows
    if (&work != &out)
        copyStoreRow(work.store, workRow, out.store, row);
    if (length > 0)
        measured = quarterLineOnset(out.head(row), length, 0);

    Al6SampleRecord rec;
    rec.length = length;
    if (out.key.useStoredOnsets == 1) {
        rec.onset = static_cast<std::uint32_t>(std::max(out.store.onsets[row], 0));
        rec.fallback = measured < 0 ? 1 : 0;
    } else if (measured < 0) {
        rec.onset = static_cast<std::uint32_t>(fallbackOnset);
        rec.fallback = 1;
    } else {
        rec.onset = static_cast<std::uint32_t>(measured);
        out.store.onsets[row] = static_cast<std::int32_t>(measured);
        rec.fallback = 0;
    }
    out.records[row] = rec;
}

// One kit analysis' samples, shared out between its caller and the helpers.
// Samples are claimed one at a time; a helper measures in its own record and
// writes only the rows of the samples it claimed, under the caller's
// floating-point control word: flush-to-zero and denormals-are-zero change
// what the measures give for quiet tails, so a sample must not depend on the
// thread that measured it.
struct SampleBatch {
    const Instrument* instrument = nullptr;
    Al6* out = nullptr;
    stream::TailReader* reader = nullptr;
    std::int64_t targetRate = 0;
    const std::int32_t* samples = nullptr;  // sample indices, ascending
    const std::int64_t* rates = nullptr;    // their native rates
    std::size_t count = 0;
    std::uint32_t controlWord = 0;  // the caller's MXCSR
    std::atomic<std::size_t> next {0};
    std::atomic<bool> failed {false};
    // Guarded by the pool's mutex.
    int helpers = 0;  // helpers working on the batch now
    std::exception_ptr error;

    // Claims and measures samples until none is left (or one failed); in `work`'s
    // row `workRow`, or in each sample's own row when `work` is the output.
    void drain(Al6& work, std::uint32_t workRow, Channels& ch)
    {
        for (;;) {
            if (failed.load(std::memory_order_relaxed))
                return;
            const std::size_t j = next.fetch_add(1, std::memory_order_relaxed);
            if (j >= count)
                return;
            const std::int32_t k = samples[j];
            const std::uint32_t r = &work == out ? static_cast<std::uint32_t>(k) : workRow;
            analyseOne(*instrument, work, r, *out, k, reader, rates[j], targetRate, ch);
        }
    }
    bool exhausted() const noexcept { return next.load(std::memory_order_relaxed) >= count || failed.load(); }
};

// A fixed set of helper threads ("kv6-t44"), started on first use and kept for
// the life of the process. A caller queues its batch, measures samples of it
// itself and then waits for the samples the helpers took, never for other
// callers' batches.
class SampleHelpers {
public:
    static SampleHelpers& instance()
    {
        static SampleHelpers helpers;
        return helpers;
    }

    int size() const noexcept { return static_cast<int>(threads_.size()); }

    // Offers the batch to the helpers. Any thread but a helper; locks.
    void offer(SampleBatch& batch)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(&batch);
        }
        work_.notify_all();
    }

    // Takes the batch back from the queue and waits until no helper works on it;
    // rethrows what a helper's measure threw. Any thread but a helper; locks, blocks.
    void finish(SampleBatch& batch)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        withdraw(batch);
        idle_.wait(lock, [&] { return batch.helpers == 0; });
        if (batch.error)
            std::rethrow_exception(batch.error);
    }

    SampleHelpers(const SampleHelpers&) = delete;
    SampleHelpers& operator=(const SampleHelpers&) = delete;

private:
    static constexpr unsigned kMaxHelpers = 3;  // with the caller, four samples at once

    // The processors this process may run on: a process pinned to one gets no helpers.
    static unsigned usableProcessors() noexcept
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0)
            return static_cast<unsigned>(CPU_COUNT(&set));
        return std::thread::hardware_concurrency();
    }

    SampleHelpers()
    {
        const unsigned cores = usableProcessors();
        const unsigned n = cores > 1 ? std::min(cores - 1, kMaxHelpers) : 0;
        try {
            for (unsigned i = 0; i < n; ++i)
                threads_.emplace_back([this] { run(); });
        } catch (const std::exception&) {
            // Fewer helpers (or none): the callers measure the rest themselves.
        }
    }

    ~SampleHelpers()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    void withdraw(SampleBatch& batch)
    {
        const auto at = std::find(queue_.begin(), queue_.end(), &batch);
        if (at != queue_.end())
            queue_.erase(at);
    }

    // A helper's one-row record for the key; empty when there is no memory for it.
    static std::unique_ptr<Al6> recordFor(const Al6Key& key) noexcept
    {
        try {
            auto work = std::make_unique<Al6>();
            if (work->init(key, 1).ok())
                return work;
        } catch (const std::exception&) {
        }
        return nullptr;
    }

    void run()
    {
        platform::setCurrentThreadName("kv6-t44");
        // The helper's own record, one row; made again only when the key changes.
        std::unique_ptr<Al6> work;
        Channels ch;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            SampleBatch& batch = *queue_.front();
            if (batch.exhausted()) {
                withdraw(batch);
                continue;
            }
            ++batch.helpers;
            lock.unlock();
            if (work == nullptr || work->ready == 0 || !(work->key == batch.out->key))
                work = recordFor(batch.out->key);
            const std::uint32_t ownWord = nnrt::readMxcsr();
            nnrt::writeMxcsr(batch.controlWord);
            std::exception_ptr error;
            try {
                if (work != nullptr)
                    batch.drain(*work, 0, ch);
            } catch (...) {  // a claimed sample is left unmeasured: the analysis fails
                error = std::current_exception();
                batch.failed.store(true);
            }
            nnrt::writeMxcsr(ownWord);
            lock.lock();
            if (error && !batch.error)
                batch.error = error;
            // Without a record of its own (no memory) the helper leaves the batch
            // to the caller rather than trying again.
            if (batch.exhausted() || work == nullptr)
                withdraw(batch);
            if (--batch.helpers == 0)
                idle_.notify_all();
        }
    }

    // Guards the queue, stopping_ and every queued batch's helpers and error.
    // Taken with no other lock held, and nothing else is locked under it.
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<SampleBatch*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

Al6BuildResult failure(Al6& config, Al6Error error, std::string message)
{
    config.ready = 0;
    Al6BuildResult r;
    r.error = error;
    r.message = std::move(message);
    return r;
}

// Copies a cached record into the config, keeping the config's simple-alignment choice.
void takeCached(Al6& config, const Al6& cached)
{
    const std::uint8_t simple = config.simpleAlign;
    config = cached;
    config.setSimpleAlign(simple);
}

std::shared_ptr<const Al6> lookUp(Al6Cache& cache, const Al6Key& key, std::uint32_t n, std::uint32_t& analysed)
{
    const std::lock_guard<std::mutex> lock(cache.mutex);
    for (const Al6CacheEntry& e : cache.entries)
        if (e.sampleCount == n && e.key == key && e.config) {
            analysed = e.analysed;
            return e.config;
        }
    return nullptr;
}

// A cached record for this key and sample count, copied into the config; empty when
// there is none. Copying may run out of memory, which is reported as such.
std::optional<Al6BuildResult> fromCache(Al6Cache& cache, Al6& config, const Al6Key& key, std::uint32_t n)
{
    try {
        std::uint32_t analysed = 0;
        if (const std::shared_ptr<const Al6> cached = lookUp(cache, key, n, analysed)) {
            takeCached(config, *cached);
            cache.hits.fetch_add(1, std::memory_order_relaxed);
            Al6BuildResult r;
            r.analysed = analysed;
            r.fromCache = true;
            return r;
        }
    } catch (const std::exception&) {
        return failure(config, Al6Error::outOfMemory,
                       std::string("The kit analysis ran out of memory while copying a cached result.") + kNoMatching);
    }
    return std::nullopt;
}

}  // namespace

Al6BuildResult analyseKitSamples(const Instrument& instrument, Al6& config, KitAnalysisThreads threads) noexcept
{
    if (config.ready == 0)
        return failure(config, Al6Error::notPrepared,
                       std::string("The kit analysis was asked to fill a detector configuration that was never "
                                   "prepared; nothing was analysed.")
                           + kNoMatching);
    if (!usableKey(config.key))
        return failure(config, Al6Error::badKey, badKeyMessage(config.key));
    try {
        Al6BuildResult result;
        stream::TailReader* reader = nullptr;
        std::shared_ptr<stream::TailReader> held;
        if (config.decimation >= 2) {
            held = instrument.streamReader();
            reader = held.get();
        }
        const PinGuard pin(reader);
        const std::int64_t targetRate = instrument.playbackRate / std::max(config.decimation, 1);
        const std::int32_t count =
            std::min<std::int32_t>(std::max(instrument.sampleCount, 0), static_cast<std::int32_t>(config.records.size()));
        std::vector<std::int32_t> samples;
        std::vector<std::int64_t> rates;
        for (std::int32_t k = 0; k < count; ++k) {
            if (static_cast<std::size_t>(k) < instrument.samples.size()
                && instrument.samples[static_cast<std::size_t>(k)].unusable != 0)
                continue;
            const std::int64_t native = nativeRateOf(instrument, k);
            if (native <= 0 || native > kMaxNativeRate) {
                result.badRateSamples.push_back(k);
                continue;
            }
            samples.push_back(k);
            rates.push_back(native);
        }
        if (!samples.empty()) {
            SampleBatch batch;
            batch.instrument = &instrument;
            batch.out = &config;
            batch.reader = reader;
            batch.targetRate = targetRate;
            batch.samples = samples.data();
            batch.rates = rates.data();
            batch.count = samples.size();
            batch.controlWord = nnrt::readMxcsr();
            SampleHelpers* helpers = nullptr;
            if (threads == KitAnalysisThreads::helpers && batch.count > 1) {
                helpers = &SampleHelpers::instance();
                if (helpers->size() > 0)
                    helpers->offer(batch);
                else
                    helpers = nullptr;
            }
            Channels ch;
            try {
                batch.drain(config, 0, ch);
            } catch (...) {
                batch.failed.store(true);
                if (helpers != nullptr)
                    helpers->finish(batch);
                throw;
            }
            if (helpers != nullptr)
                helpers->finish(batch);
            config.fresh = 0;  // the helpers may have measured every sample
            result.analysed = static_cast<std::uint32_t>(samples.size());
        }
        config.locked = 0;
        config.mismatchRun = 0;
        config.resetPolarity = 1;
        if (!result.badRateSamples.empty())
            result.message = std::to_string(result.badRateSamples.size())
                             + " kit samples were left out of the kit analysis: their sample rate is 0 or above "
                               "768,000 Hz. Hits matched with them are placed by their onsets.";
        return result;
    } catch (const std::bad_alloc&) {
        return failure(config, Al6Error::outOfMemory,
                       std::string("The kit analysis ran out of memory.") + kNoMatching);
    } catch (const std::length_error&) {
        return failure(config, Al6Error::outOfMemory,
                       std::string("The kit analysis needed a buffer larger than this machine allows.") + kNoMatching);
    } catch (const std::exception& e) {
        return failure(config, Al6Error::failed,
                       std::string("The kit analysis failed while reading the kit (") + e.what() + ")." + kNoMatching);
    } catch (...) {
        return failure(config, Al6Error::failed,
                       std::string("The kit analysis failed while reading the kit.") + kNoMatching);
    }
}

int kitAnalysisHelperCount()
{
    return SampleHelpers::instance().size();
}

Al6BuildResult buildAl6(const Instrument& instrument, Al6& config) noexcept
{
    if (config.ready == 0 || config.fresh == 0 || !usableKey(config.key))
        return analyseKitSamples(instrument, config);  // reports what is wrong, or measures a used record again

    Al6Cache& cache = instrument.al6Cache;
    const auto n = static_cast<std::uint32_t>(config.records.size());
    if (std::optional<Al6BuildResult> cached = fromCache(cache, config, config.key, n))
        return std::move(*cached);

    Al6BuildResult result = analyseKitSamples(instrument, config);
    if (!result.ok())
        return result;
    try {
        auto copy = std::make_shared<const Al6>(config);
        const std::lock_guard<std::mutex> lock(cache.mutex);
        const bool present = std::any_of(cache.entries.begin(), cache.entries.end(), [&](const Al6CacheEntry& e) {
            return e.sampleCount == n && e.key == config.key && e.config;
        });
        if (!present) {
            while (cache.entries.size() >= kAl6CacheEntries)
                cache.entries.erase(cache.entries.begin());
            cache.entries.push_back({config.key, n, result.analysed, instrument.detectorRevision, std::move(copy)});
        }
    } catch (const std::exception&) {
        // The record is complete; only keeping a copy for reuse failed.
    }
    cache.builds.fetch_add(1, std::memory_order_relaxed);
    return result;
}

Al6BuildResult acquireAl6(const Instrument& instrument, Al6& config, const Al6Key& key) noexcept
{
    if (!usableKey(key)) {
        config.key = key;
        return failure(config, Al6Error::badKey, badKeyMessage(key));
    }
    const auto n = static_cast<std::uint32_t>(std::max(instrument.sampleCount, 0));
    if (std::optional<Al6BuildResult> cached = fromCache(instrument.al6Cache, config, key, n))
        return std::move(*cached);
    Al6Outcome prepared = config.init(key, instrument.sampleCount);
    if (!prepared.ok())
        return failure(config, prepared.error, std::move(prepared.message));
    return buildAl6(instrument, config);
}

}  // namespace kv6::detect
