/*
 * Generates sine audio in memory and serves it through read(), with switches that make a read
 * throw, fail, come back empty or block. addSample() fills audio_ and the matching entries of
 * source, whose reader points back at this object, so the object must stay in place and outlive
 * its streams. Samples are added before streaming starts, since only the gate is locked. The
 * switches and counters are atomics because a test may set them while a worker thread reads.
 */
#pragma once
// An in-memory tail source for the render worker's tests: samples of generated
// audio read through the tail reader interface, each with a resident head before
// its tail start, as an instrument builder leaves them.
#include "format/TailReader.h"
#include "format/TailSource.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kv6::render::test {

class MemorySource : public stream::TailReader {
public:
    MemorySource(std::uint32_t sourceRate, std::uint32_t channels, std::uint32_t outputRate = 44100,
                 std::int32_t taps = 32)
        : channels_(channels)
    {
        source.reader = this;
        source.sourceRate = sourceRate;
        source.outputRate = outputRate;
        source.taps = taps;
    }

    // A sample of `frames` source frames whose tail starts at `tailStart`; the
    // frames before it are its resident head.
    std::uint32_t addSample(std::int64_t frames, std::int64_t tailStart)
    {
        const auto index = static_cast<std::uint32_t>(audio_.size());
        // Two channels is the most this array holds. Frequency varies with the channel and phase
        // with the index, so a mixed-up channel or sample shows in a comparison.
        std::array<std::vector<float>, 2> a;
        for (std::uint32_t ch = 0; ch < channels_; ++ch) {
            a[ch].resize(static_cast<std::size_t>(frames));
            for (std::int64_t i = 0; i < frames; ++i)
                a[ch][static_cast<std::size_t>(i)] = static_cast<float>(
                    std::sin(0.013 * static_cast<double>(i) * (ch + 1) + index) * 0.5 + 0.001 * (ch + 1));
        }
        std::array<std::vector<float>, 2> head;
        for (std::uint32_t ch = 0; ch < channels_; ++ch)
            head[ch].assign(a[ch].begin(), a[ch].begin() + tailStart);
        audio_.push_back(std::move(a));
        TailSourceSample s;
        s.nativeLength = static_cast<std::uint64_t>(frames);
        s.tailStart = static_cast<std::uint64_t>(tailStart);
        s.channels = static_cast<std::uint16_t>(channels_);
        source.samples.push_back(s);
        source.heads.push_back(std::move(head));
        return index;
    }

    stream::TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count, float* const* channels,
                                int channelCount) override
    {
        // Counted before the switches are looked at, so throwing, failed and empty reads count
        // too.
        reads.fetch_add(1);
        if (throwOnRead.load())
            throw std::runtime_error("source read failed");
        if (failReads.load())
            return stream::TailReadResult::failed();
        if (emptyReads.load())
            return stream::TailReadResult::ok(0);
        if (gate.load()) {
            std::unique_lock lock(gateMutex_);
            // Set once a read has reached the gate and never cleared. If the gate opened just
            // before the lock, the predicate is already true and the wait returns at once.
            insideRead.store(true);
            gateCv_.wait(lock, [&] { return !gate.load(); });
        }
        // Frames count from the start of the sample, head included. This check also keeps the
        // subtraction below from wrapping.
        if (sample >= audio_.size() || frame >= frames(sample))
            return stream::TailReadResult::outOfRange();
        // A read near the end is cut short: 256 frames asked at 4900 of 5000 gives 100.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, frames(sample) - frame));
        for (int ch = 0; ch < channelCount && ch < static_cast<int>(channels_); ++ch)
            std::memcpy(channels[ch], audio_[sample][static_cast<std::size_t>(ch)].data() + frame, n * sizeof(float));
        return stream::TailReadResult::ok(n);
    }
    std::uint64_t frames(std::uint32_t sample) const override
    {
        return sample < audio_.size() ? audio_[sample][0].size() : 0;
    }
    std::uint32_t channels(std::uint32_t sample) const override { return sample < audio_.size() ? channels_ : 0; }

    const std::vector<float>& channel(std::uint32_t sample, std::uint32_t ch) const { return audio_[sample][ch]; }

    void openGate()
    {
        {
            // Changing the gate under the mutex keeps the notify from falling between a reader's
            // predicate check and its sleep.
            std::lock_guard lock(gateMutex_);
            gate.store(false);
        }
        gateCv_.notify_all();
    }

    TailSource source;
    std::atomic<int> reads{0};
    std::atomic<bool> throwOnRead{false};
    std::atomic<bool> failReads{false};   // status 2
    std::atomic<bool> emptyReads{false};  // status 0 with no frames: nothing for now
    std::atomic<bool> gate{false};
    std::atomic<bool> insideRead{false};

private:
    std::uint32_t channels_;
    std::vector<std::array<std::vector<float>, 2>> audio_;
    std::mutex gateMutex_;
    std::condition_variable gateCv_;
};

}  // namespace kv6::render::test
