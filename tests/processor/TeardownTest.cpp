// The processor's teardown: its steps in their order (never prepared, and prepared and
// bound with every member), the telemetry teardown count, the
// virtual MIDI output shared by two instances, and a completion posted just before a
// teardown that runs after it and finds the processor gone.
#include "ProcessorFixture.h"
#include "processor/ara/AraFakes.h"

#include "ara/AraJobRunner.h"
#include "midi/VirtualMidiOutputPort.h"
#include "services/telemetry/TelemetryService6.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace kv6::test {
namespace {

class Teardown : public ProcessorFixture {
protected:
    void TearDown() override { Kolvaren6AudioProcessor::setTeardownTrace(nullptr); }
};

// A processor destroyed right after construction, never prepared nor bound: the steps
// of the absent pools, runner and controller are skipped; the standalone application
// alone closes crash reporting. Telemetry counts this teardown while it runs and carries
// its start time only meanwhile.
TEST_F(Teardown, NeverPreparedRunsOnlyTheStepsWithTheirMembers)
{
    const struct {
        juce::AudioProcessor::WrapperType type;
        std::vector<int> steps;
    } cases[] = {
        {juce::AudioProcessor::wrapperType_Standalone, {1, 2, 6, 12, 13, 14, 15, 16, 17, 18}},
        {juce::AudioProcessor::wrapperType_VST3, {1, 2, 6, 12, 13, 15, 16, 17, 18}},
    };
    for (const auto& c : cases) {
        auto p = make(c.type);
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
            seen.push_back({step, telemetry->teardownCount.load(), telemetry->teardownMs.load()});
        });
        const std::int64_t before = juce::Time::currentTimeMillis();
        p.reset();
        std::vector<int> steps;
        for (const Seen& s : seen)
            steps.push_back(s.step);
        EXPECT_EQ(steps, c.steps) << c.type;
        // Step 1 marks the start: the count is 1 with a start time until step 17 ends it.
        for (const Seen& s : seen) {
            if (s.step == 1 || s.step == 18)
                continue;
            EXPECT_EQ(s.count, 1) << "step " << s.step;
            EXPECT_GE(s.startMs, before) << "step " << s.step;
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().count, 0) << "the bases go after the end was marked";
        EXPECT_EQ(telemetry->teardownCount.load(), 0);
        EXPECT_EQ(telemetry->teardownMs.load(), 0);
        EXPECT_TRUE(telemetry->markerDirty.load());
        telemetry->markerDirty.store(false);
    }
}

// A track window of the host: it hears each instance that leaves.
struct FakeTrackWindow : ara::AraDocumentController6::TrackWindow {
    std::vector<ara::AraInstanceLink*> ownersGone;
    void trackOwnerGoingAway(ara::AraInstanceLink* link) override { ownersGone.push_back(link); }
    std::int64_t trackShownElsewhere() override { return -1; }
};

// A prepared standalone processor bound to a controller, with every pool, its job runner
// and the MIDI output: every step runs, in order. The controller keeps the other
// instance's registration, its window entry and its place; the peer hears the departure
// once, the window once, and the departing instance's own window entry goes.
TEST_F(Teardown, APreparedBoundInstanceRunsEveryStepInOrder)
{
    ScriptedController controller;
    ara::AraRegionSequence6 drums;
    drums.name = "Drums";
    controller.regionSequences = {&drums};
    ara::AraRenderer editor;
    FakeLink before, after;
    controller.registerInstance(&before);

    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    p->prepareToPlay(48000.0, 512);
    p->bindToARA(&controller, nullptr, &editor, false);
    Access::araSide(*p).boundTrack = &drums;
    controller.registerInstance(&after);
    ara::AraInstanceLink* const self = p.get();
    ASSERT_EQ(controller.instances, (std::vector<ara::AraInstanceLink*>{&before, self, &after}));

    SharedServices& services = Access::services(*p);
    services.zemLoadPool();
    services.finishingPool();
    services.standalonePool();
    Access::host(*p).araWarmPool = std::make_unique<juce::ThreadPool>(1);
    auto& side = Access::araSide(*p);
    if (side.araJobRunner == nullptr)
        side.araJobRunner = std::make_unique<ara::AraJobRunner>(&controller);
    ASSERT_NE(services.midiPort, nullptr);

    FakeTrackWindow window, otherWindow;
    controller.trackWindows = {&window, &otherWindow};
    controller.windowOwners = {{&window, self}, {&otherWindow, &before}};

    std::vector<int> steps;
    Kolvaren6AudioProcessor::setTeardownTrace([&](int step) { steps.push_back(step); });
    p.reset();
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));

    EXPECT_EQ(controller.instances, (std::vector<ara::AraInstanceLink*>{&before, &after}));
    EXPECT_EQ(controller.registrationNumbers.count(self), 0u);
    EXPECT_EQ(controller.registrationNumbers.count(&before), 1u);
    EXPECT_EQ(controller.registrationNumbers.count(&after), 1u);
    EXPECT_EQ(before.goneAway, (std::vector<ara::AraInstanceLink*>{self}));
    EXPECT_EQ(after.goneAway, (std::vector<ara::AraInstanceLink*>{self}));
    EXPECT_EQ(window.ownersGone, (std::vector<ara::AraInstanceLink*>{self}));
    EXPECT_EQ(otherWindow.ownersGone, (std::vector<ara::AraInstanceLink*>{self}));
    EXPECT_EQ(controller.windowOwners, (std::map<ara::AraDocumentController6::TrackWindow*, ara::AraInstanceLink*>{
                                           {&otherWindow, &before}}));
    controller.unregisterInstance(&before);
    controller.unregisterInstance(&after);
}

// The count is shared: overlapping teardowns keep the first one's start time until both
// have ended.
TEST(TeardownCount, OverlappingTeardownsKeepTheFirstStart)
{
    telem::TelemetryService6 service;
    service.beginTeardown();
    const std::int64_t first = service.teardownMs.load();
    EXPECT_GT(first, 0);
    service.beginTeardown();
    EXPECT_EQ(service.teardownMs.load(), first);
    service.endTeardown();
    EXPECT_EQ(service.teardownCount.load(), 1);
    EXPECT_EQ(service.teardownMs.load(), first);
    service.endTeardown();
    EXPECT_EQ(service.teardownCount.load(), 0);
    EXPECT_EQ(service.teardownMs.load(), 0);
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
