// The processor's teardown: its steps in their order, the telemetry teardown count, the
// virtual MIDI output shared by two instances, and a completion posted just before a
// teardown that runs after it and finds the processor gone.
#include "ProcessorFixture.h"

#include "midi/VirtualMidiOutputPort.h"
#include "services/telemetry/TelemetryService6.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv6::test {
namespace {

class Teardown : public ProcessorFixture {
protected:
    void TearDown() override { Kolvaren6AudioProcessor::setTeardownTrace(nullptr); }
};

// A processor destroyed right after construction runs every step in order (the missing
// pools, runner and controller are skipped inside their steps). Telemetry counts this
// teardown while it runs and carries its start time only meanwhile.
TEST_F(Teardown, StepsInOrderAndTheTelemetryCountGoesUpAndDown)
{
    for (const auto type : {juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone}) {
        auto p = make(type);
        std::shared_ptr<telem::TelemetryService6> telemetry = Access::services(*p).telemetry;
        ASSERT_NE(telemetry, nullptr);
        ASSERT_EQ(telemetry->teardownCount.load(), 0);
        struct Seen {
            int step;
            int count;
            std::int64_t startMs;
        };
        std::vector<Seen> seen;
        Kolvaren6AudioProcessor::setTeardownTrace([&](int step) {
            seen.push_back({step, telemetry->teardownCount.load(), telemetry->teardownStartMs.load()});
        });
        const std::int64_t before = juce::Time::currentTimeMillis();
        p.reset();
        std::vector<int> steps;
        for (const Seen& s : seen)
            steps.push_back(s.step);
        EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 8, 9, 10, 12, 13, 14, 15, 16, 17})) << type;
        // Step 1 marks the start: from step 2 on the count is 1 with a start time.
        for (const Seen& s : seen) {
            if (s.step == 1)
                continue;
            EXPECT_EQ(s.count, 1) << "step " << s.step;
            EXPECT_GE(s.startMs, before) << "step " << s.step;
        }
        EXPECT_EQ(telemetry->teardownCount.load(), 0);
        EXPECT_EQ(telemetry->teardownStartMs.load(), 0);
        EXPECT_EQ(telemetry->markerDirty.load(), 1);
        telemetry->markerDirty.store(0);
    }
}

// The count is shared: overlapping teardowns keep the first one's start time until both
// have ended.
TEST(TeardownCount, OverlappingTeardownsKeepTheFirstStart)
{
    telem::TelemetryService6 service;
    service.markTeardownStart();
    const std::int64_t first = service.teardownStartMs.load();
    EXPECT_GT(first, 0);
    service.markTeardownStart();
    EXPECT_EQ(service.teardownStartMs.load(), first);
    service.markTeardownEnd();
    EXPECT_EQ(service.teardownCount.load(), 1);
    EXPECT_EQ(service.teardownStartMs.load(), first);
    service.markTeardownEnd();
    EXPECT_EQ(service.teardownCount.load(), 0);
    EXPECT_EQ(service.teardownStartMs.load(), 0);
}

// Two instances use the process's virtual MIDI output: the first teardown leaves the
// other's use in place, the second takes the last one away.
TEST_F(Teardown, TheVirtualMidiOutputKeepsItsOtherUser)
{
    auto a = make(juce::AudioProcessor::wrapperType_Standalone);
    auto b = make(juce::AudioProcessor::wrapperType_Standalone);
    std::shared_ptr<VirtualMidiOutputPort> port = Access::services(*a).midiPort;
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port, Access::services(*b).midiPort) << "one port per process";
    const auto users = [&] {
        const std::lock_guard<PiRecursiveMutex> lock(port->openMutex);
        return port->users;
    };
    const std::int32_t both = users();
    ASSERT_GE(both, 2);
    a.reset();
    EXPECT_EQ(users(), both - 1);
    b.reset();
    EXPECT_EQ(users(), both - 2);
}

// A completion posted just before the teardown runs after it and sees no processor.
TEST_F(Teardown, AQueuedCompletionFindsTheProcessorGone)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    const juce::WeakReference<Kolvaren6AudioProcessor> weak(p.get());
    int ran = 0;
    bool found = true;
    juce::MessageManager::callAsync([weak, &ran, &found] {
        ++ran;
        found = weak.get() != nullptr;
    });
    p.reset();
    ASSERT_TRUE(pumpUntil([&] { return ran == 1; }, 5000));
    EXPECT_FALSE(found);
}

}  // namespace
}  // namespace kv6::test
