/*
 * Serves sample reads from buffers generated in the constructor, with switches that make a read
 * throw, report failure or block until the gate opens. A test adds items first, hands the source
 * to the code that reads it, and steers those reads from its own thread through the public
 * atomics.
 */
#pragma once
// An in-memory sample source for the render worker's tests: items are slices of
// one long buffer per channel, so a read before an item's start sees the audio
// that precedes it, as in a real kit source.
#include "audio/render/StreamSource.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kv6::render::test {

class MemorySource : public StreamSource {
public:
    // Channels must not exceed 2, the size of audio_. Each channel gets its own frequency and
    // offset, so swapped channels show up in a comparison.
    MemorySource(std::int32_t rate, std::uint32_t channels, std::int64_t frames) : rate_(rate), channels_(channels)
    {
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            audio_[ch].resize(static_cast<std::size_t>(frames));
            for (std::int64_t i = 0; i < frames; ++i)
                audio_[ch][static_cast<std::size_t>(i)] =
                    static_cast<float>(std::sin(0.013 * static_cast<double>(i) * (ch + 1)) * 0.5 + 0.001 * (ch + 1));
        }
    }

    // Adds an item over [start, start + frames); its lead-in is what precedes it.
    std::uint32_t addItem(std::int64_t start, std::int64_t frames)
    {
        items_.push_back({start, frames});
        return static_cast<std::uint32_t>(items_.size() - 1);
    }

    // start is a position in the whole buffer, not within the item, whose number is only checked
    // for existence. A read that reaches the end is shortened: with 1000 frames, start 990 and
    // count 64 return 10 frames with status 0.
    StreamReadResult read(std::uint32_t item, std::int64_t start, std::int64_t count, float* const* channels,
                          std::uint32_t channelCount) override
    {
        // Counted before the switches are looked at, so reads that throw, fail or block are
        // included.
        reads.fetch_add(1);
        if (throwOnRead.load())
            throw std::runtime_error("source read failed");
        if (failReads.load())
            return {3, 0};
        if (gate.load()) {
            std::unique_lock lock(gateMutex);
            // Tells the test that a reader has reached the gate. It is not reset here, so a test
            // that blocks reads twice has to clear it in between.
            insideRead.store(true);
            // The condition is tested before sleeping, so a gate opened just before this point
            // lets the read straight through.
            gateCv.wait(lock, [&] { return !gate.load(); });
        }
        if (item >= items_.size() || start < 0)
            return {1, 0};
        const auto total = static_cast<std::int64_t>(audio_[0].size());
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, total - start));
        for (std::uint32_t ch = 0; ch < channelCount && ch < channels_; ++ch)
            std::memcpy(channels[ch], audio_[ch].data() + start, static_cast<std::size_t>(n) * sizeof(float));
        return {0, n};
    }

    bool itemInfo(std::uint32_t item, StreamItemInfo& out) const override
    {
        if (item >= items_.size())
            return false;
        out.sourceStart = items_[item].start;
        out.frames = items_[item].frames;
        out.channels = channels_;
        // The lead-in pointers refer to the start of the buffer, so an item at 500 has 500 frames
        // before it.
        out.leadInFrames = items_[item].start;
        for (std::uint32_t ch = 0; ch < channels_ && ch < 2; ++ch)
            out.leadIn[ch] = audio_[ch].data();
        return true;
    }

    std::int32_t sampleRate() const override { return rate_; }

    const std::vector<float>& channel(std::uint32_t ch) const { return audio_[ch]; }

    void openGate()
    {
        {
            // Clearing the gate under the mutex keeps the change from falling between a reader's
            // test of the condition and its sleep, where the notification would be lost.
            std::lock_guard lock(gateMutex);
            gate.store(false);
        }
        gateCv.notify_all();
    }

    std::atomic<int> reads{0};
    std::atomic<bool> throwOnRead{false};
    std::atomic<bool> failReads{false};
    std::atomic<bool> gate{false};
    std::atomic<bool> insideRead{false};

private:
    struct Item {
        std::int64_t start;
        std::int64_t frames;
    };
    std::int32_t rate_;
    std::uint32_t channels_;
    std::vector<float> audio_[2];
    std::vector<Item> items_;
    std::mutex gateMutex;
    std::condition_variable gateCv;
};

}  // namespace kv6::render::test
