#pragma once
// A processor driven block by block from the test, with a play head, a model
// worker and a wait clock the test controls.
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kv6::test {

struct FakePlayHead : juce::AudioPlayHead {
    juce::AudioPlayHead::PositionInfo info;
    // When false, getPosition returns an empty Optional, which differs from a position whose
    // fields are unset.
    bool answers = true;

    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override
    {
        if (!answers)
            return {};
        return info;
    }
};

struct FakeModel : block::ModelCatchUp {
    std::atomic<bool> active{true};
    std::atomic<bool> inhibited{false};
    std::atomic<bool> caught{false};
    std::atomic<bool> enabled{true};
    std::atomic<bool> isRunning{true};
    // Counts only calls that pass true, so a repeated true counts again and a false just clears
    // waitingNow.
    std::atomic<int> waitingCalls{0};
    std::atomic<bool> waitingNow{false};
    std::int64_t latencySamples = 0;

    bool inputActive() const noexcept override { return active.load(); }
    bool waitInhibited() const noexcept override { return inhibited.load(); }
    bool caughtUp() const noexcept override { return caught.load(); }
    bool engineEnabled() const noexcept override { return enabled.load(); }
    bool running() const noexcept override { return isRunning.load(); }
    std::int64_t latency() const noexcept override { return latencySamples; }
    void setWaiting(bool w) noexcept override
    {
        waitingNow.store(w);
        if (w)
            waitingCalls.fetch_add(1);
    }
};

// A clock that moves only when the waiting code sleeps.
struct FakeClock {
    static inline std::atomic<std::uint64_t> now{0};
    static inline std::atomic<std::uint64_t> sleeps{0};
    static inline std::atomic<std::uint64_t> sleptMs{0};
    static std::uint64_t nowMs() noexcept { return now.load(); }
    static void sleepMs(std::uint32_t ms) noexcept
    {
        sleeps.fetch_add(1);
        sleptMs.fetch_add(ms);
        now.fetch_add(ms);
    }
    // Zeroes the counters on each call, so taking a second clock mid-test rewinds time. After
    // three sleeps of 5 ms, now and sleptMs read 15 and sleeps reads 3.
    static block::WaitClock clock() noexcept
    {
        now = 0;
        sleeps = 0;
        sleptMs = 0;
        return block::WaitClock{&FakeClock::nowMs, &FakeClock::sleepMs};
    }
};

class BlockTest : public kv6::test::ProcessorFixture {
protected:

    // Fills every channel with channel + 1 + i / 1000.
    static void fill(juce::AudioBuffer<float>& b)
    {
        // Samples differ across channels only below 1000 frames: channel 0 at frame 1000 equals
        // channel 1 at frame 0, both 2.0.
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(ch, i, static_cast<float>(ch + 1) + static_cast<float>(i) / 1000.0f);
    }

    static std::vector<std::string> lines(std::uint16_t code) { return eventLines(code); }
};

}  // namespace kv6::test
