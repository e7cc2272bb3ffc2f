// The poll's worker steps on a prepared processor, ticked with a stepped clock:
// the model hand-over to the kit classifier, kit activity, kit routing with the
// start and stop of "kv6-t06", and a poll without a worker.
#include "analysis/kitsense/KitClassifier.h"
#include "support/KitModelWriter.h"

#include <chrono>
#include "processor/poll/PollCalls.h"
#include "processor/poll/PollClock.h"
#include "processor/poll/PollRoom.h"

#include "processor/poll/SpyCalls.h"
#include "processor/ProcessorFixture.h"
#include "audio/LogLines.h"
#include "audio/pass/LanePass.h"

#include <future>
#include <thread>

namespace {

using kv6::kitsense::KitClassifier;


class SteppedClock final : public kv6::poll::PollClock {
public:
    double ms = 1000.0;
    double nowMs() override { return ms; }
    std::int64_t steadyMicros() override { return static_cast<std::int64_t>(ms * 1000.0); }
};

std::size_t eventCount(std::uint16_t code) { return kv6::test::eventLines(code).size(); }

void waitForLoadEnd(const KitClassifier& c)
{
    while (c.modelState.load() == KitClassifier::Loading)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// A kit model container the classifier loads: the designed click model, no model 2.
std::vector<std::uint8_t> kitModel() { return kv6::test::kitmodel::bytes(kv6::test::kitmodel::designedClickModel()); }

// Loads started since set-up.
std::uint64_t loads(const KitClassifier& c) { return c.generation.load() - 1; }

class PollWorkerSteps : public kv6::test::ProcessorFixture {
protected:
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> p;
    kv6::poll::spy::SpyCalls calls;  // the other steps' calls, recorded
    SteppedClock clock;
    std::unique_ptr<kv6::poll::PollRoom> room;

    // A processor in kit mode; prepared (which makes the model worker) unless told otherwise.
    void start(bool prepare = true)
    {
        p = make();
        p->stopTimer();  // only this test's room ticks
        setParameter(*p, "input.mode", 2.0f);
        if (prepare)
            p->prepareToPlay(44100.0, 512);
        room = std::make_unique<kv6::poll::PollRoom>(
            kv6::poll::PollRooms{Access::engine(*p), Access::params(*p), Access::host(*p), Access::services(*p), Access::blocks(*p),
                                 Access::preparation(*p)},
            calls, clock);
    }
    void TearDown() override
    {
        if (p != nullptr && prep().rtWorker != nullptr)
            worker().state.store(Rsc6::Idle);  // no worker thread ever ran
        room.reset();
        p.reset();
    }

    kv6::prepare::Preparation& prep() { return Access::preparation(*p); }
    Rsc6& worker() { return *prep().rtWorker; }
    KitClassifier& classifier() { return prep().kitClassifier; }

    void tickAt(double ms)
    {
        clock.ms = ms;
        room->tick();
    }
    // The worker running with an in-memory model.
    void runWorkerWithModel(std::uint64_t id, std::vector<std::uint8_t> bytes)
    {
        {
            const std::lock_guard<std::mutex> model(worker().modelLock);
            worker().model.bytes = std::move(bytes);
        }
        worker().modelGeneration.store(id);
        worker().state.store(Rsc6::Running);
    }
};

TEST_F(PollWorkerSteps, TheWorkersModelGoesToTheClassifierOncePerModelId)
{
    start();
    const std::size_t loadedEvents = eventCount(0x0532);

    tickAt(1000);  // idle worker: nothing to hand over
    EXPECT_EQ(loads(classifier()), 0u);

    runWorkerWithModel(42, kitModel());
    tickAt(1033);
    waitForLoadEnd(classifier());
    EXPECT_EQ(classifier().loadedModel, "mem-42");
    EXPECT_TRUE(worker().model.bytes.empty());
    EXPECT_EQ(room->lastTakenModel(), 42u);
    EXPECT_EQ(prep().kitModelEpoch.load(), worker().epoch.load()) << "installed for this worker run";
    tickAt(1066);  // the load ended: reported once
    tickAt(1099);
    EXPECT_EQ(eventCount(0x0532), loadedEvents + 1);
    EXPECT_EQ(loads(classifier()), 1u);

    // The worker stops and runs again with the same id and no bytes left:
    // handed over again, nothing taken, the last taken id stays.
    worker().state.store(Rsc6::Idle);
    tickAt(1132);
    EXPECT_FALSE(prep().modelHandedOver.load());
    worker().epoch.fetch_add(1);
    worker().state.store(Rsc6::Running);
    tickAt(1165);
    EXPECT_TRUE(prep().modelHandedOver.load());
    EXPECT_EQ(room->lastTakenModel(), 42u);
    EXPECT_EQ(prep().kitModelEpoch.load(), worker().epoch.load()) << "the model it holds serves the new run too";
    EXPECT_EQ(loads(classifier()), 1u);

    // A new id without bytes: nothing taken, and the last taken id is cleared.
    worker().modelGeneration.store(43);
    tickAt(1198);
    EXPECT_EQ(room->lastTakenModel(), 0u);
    EXPECT_EQ(loads(classifier()), 1u);
    EXPECT_EQ(prep().kitModelEpoch.load(), 0u) << "this worker's model brought no kit model";

    // A new model with bytes is loaded under its own key.
    runWorkerWithModel(44, kitModel());
    tickAt(1231);
    waitForLoadEnd(classifier());
    EXPECT_EQ(classifier().loadedModel, "mem-44");
    EXPECT_EQ(room->lastTakenModel(), 44u);
    EXPECT_EQ(prep().kitModelEpoch.load(), worker().epoch.load());
    tickAt(1264);
    // Reported once per hand-over that finds the classifier's load ended: the
    // loads of 42 and 44, and the hand-overs of 42 again and of 43, which found
    // the loaded model.
    EXPECT_EQ(eventCount(0x0532), loadedEvents + 4);
}

// A kit model that carries model 2 gives every lane its streaming onset network once the
// classifier has loaded it: built by the poll, taken by the next block, each lane watching
// its own class, the lanes' previous streams freed by the tick after. One without model 2
// installs nothing.
TEST_F(PollWorkerSteps, AKitModelWithModelTwoGivesEveryLaneItsOnsetStream)
{
    namespace km = kv6::test::kitmodel;
    for (const bool withModel2 : {true, false}) {
        SCOPED_TRACE(withModel2 ? "model 2" : "model 1 only");
        start();
        const std::vector<std::uint8_t> model1 = km::bytes(km::designedClickModel());
        runWorkerWithModel(7, withModel2 ? km::container(model1, km::bytes(km::model2(km::Model2Config{}, 11))) : kitModel());
        tickAt(1000);
        waitForLoadEnd(classifier());
        ASSERT_EQ(classifier().modelState.load(), KitClassifier::Ready);
        tickAt(1033);  // finds the load ended: builds and offers
        const kv6::render::EngineRecord& pass = *Access::engine(*p).renderEngine.engineRecord;
        EXPECT_EQ(pass.laneStreams.offered.load() != nullptr, withModel2);

        juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 2; ++b) {
            buffer.clear();
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
        EXPECT_EQ(pass.laneStreams.offered.load(), nullptr);
        EXPECT_EQ(pass.laneStreams.installs, withModel2 ? 1u : 0u);
        EXPECT_EQ(pass.laneStreams.retired.load() != nullptr, withModel2) << "the lanes' previous streams";
        for (std::size_t l = 0; l < 6; ++l) {
            const kv6::map::LiveClassifier& live = pass.fronts[l].live;
            EXPECT_EQ(live.onset.ready, withModel2 ? 1 : 0) << l;
            EXPECT_EQ(live.state & 1u, withModel2 ? 1u : 0u) << l;
            if (!withModel2)
                continue;
            EXPECT_EQ(live.onset.laneSlot, static_cast<std::int32_t>(l));
            EXPECT_EQ(live.onset.model, pass.laneStreams.current.get()) << l;
            EXPECT_EQ(live.modelGeneration, static_cast<std::int64_t>(classifier().generation.load())) << l;
            EXPECT_GE(live.onset.mono.size(), 512u) << "sized for the pass's blocks";
        }
        tickAt(1066);
        EXPECT_EQ(pass.laneStreams.retired.load(), nullptr) << "freed on the message thread";
        tickAt(1099);  // the same load on the same pass: nothing offered again
        EXPECT_EQ(pass.laneStreams.offered.load(), nullptr);

        // A kit model without model 2 takes the streams away again (and offers nothing
        // where there were none).
        runWorkerWithModel(8, kitModel());
        tickAt(1132);
        waitForLoadEnd(classifier());
        tickAt(1165);
        EXPECT_EQ(pass.laneStreams.offered.load() != nullptr, withModel2);
        {
            buffer.clear();
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
        for (std::size_t l = 0; l < 6; ++l) {
            EXPECT_EQ(pass.fronts[l].live.onset.ready, 0) << l;
            EXPECT_EQ(pass.fronts[l].live.state & 1u, 0u) << l;
        }
        EXPECT_EQ(pass.laneStreams.current, nullptr);
        tickAt(1198);
        EXPECT_EQ(pass.laneStreams.retired.load(), nullptr);
        TearDown();
    }
}

TEST_F(PollWorkerSteps, WithoutAWorkerNothingHappens)
{
    start(false);
    ASSERT_EQ(prep().rtWorker, nullptr);
    const std::size_t loadedEvents = eventCount(0x0532);
    for (int i = 0; i < 100; ++i)
        tickAt(1000.0 + 33.0 * i);
    EXPECT_EQ(loads(classifier()), 0u);
    EXPECT_FALSE(prep().kitActive.load());
    EXPECT_FALSE(prep().inputMode.kitRoutingEngaged);
    EXPECT_EQ(prep().renderWorkerFailed.load(), 1);  // absent counts as failed for the render
    EXPECT_EQ(prep().renderWorkerRunning.load(), 0);
    EXPECT_EQ(eventCount(0x0532), loadedEvents);
    EXPECT_FALSE(room->mirroredKitProgress().progressing);
}

// Kit mode whose worker cannot run (no model is installed) says so once per
// entry into Kit mode: not every tick, again after a stay in another mode, and
// also when the worker fails only after Kit mode was entered.
TEST_F(PollWorkerSteps, KitModeWithoutAModelSaysSoOncePerEntry)
{
    const auto silentLines = [] { return kv6::test::eventLines(kv6::kitsense::event::kitModeSilent); };
    start(false);  // Kit mode, no worker yet: nothing to say
    const std::size_t before = silentLines().size();
    tickAt(1000);
    EXPECT_EQ(silentLines().size(), before);

    p->prepareToPlay(44100.0, 512);  // the worker fails: no model
    ASSERT_EQ(worker().state.load(), Rsc6::Failed);
    double ms = 1033;
    for (int i = 0; i < 30; ++i, ms += 33)
        tickAt(ms);
    auto lines = silentLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "D 0x0265 3 | model not installed");

    struct Step {
        float mode;
        std::size_t said;
    };
    // Drum, Live, Kit again (said), a second Kit tick (not said), Kit after Drum (said).
    const Step steps[] = {{1.0f, 1}, {0.0f, 1}, {2.0f, 2}, {2.0f, 2}, {1.0f, 2}, {2.0f, 3}};
    for (const Step& step : steps) {
        setParameter(*p, "input.mode", step.mode);
        tickAt(ms += 33);
        tickAt(ms += 33);
        EXPECT_EQ(silentLines().size(), before + step.said) << "mode " << step.mode;
    }
}

TEST_F(PollWorkerSteps, TheKeepAliveTakesTheOverrunsOnceMoreThan2000msPassed)
{
    start();
    // The overrun count is taken (and cleared) only by the keep-alive.
    const auto takenAt = [&](double ms) {
        worker().xrunsSinceCheck.store(3);
        tickAt(ms);
        return worker().xrunsSinceCheck.load() == 0;
    };
    EXPECT_FALSE(takenAt(2000.0));  // 2000 ms after the start stamp: not more
    EXPECT_TRUE(takenAt(2001.0));
    EXPECT_FALSE(takenAt(2034.0));
    EXPECT_FALSE(takenAt(4001.0));
    EXPECT_TRUE(takenAt(4002.0));
}

// ---- Kit activity ---------------------------------------------------------------------------

TEST_F(PollWorkerSteps, KitActivityFollowsTheFramesTheModelCoveredWithItsDebounce)
{
    // 1.5 s of input at 44.1 kHz, and whether the model covered at least half of it.
    struct Case {
        std::int64_t input;
        std::int64_t modelled;
        bool active;
    } cases[] = {
        {66150, 33075, true},
        {66149, 66149, false},  // less than 1.5 x the rate
        {66150, 33074, false},  // the model fell behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modelled);
        start();
        tickAt(1000);
        prep().kitProgress.kitInputFrames.store(c.input);
        prep().kitProgress.modelledFrames.store(c.modelled);
        tickAt(1500);   // wanted from here
        tickAt(2499);
        EXPECT_FALSE(prep().kitActive.load());
        tickAt(2500);   // 1000 ms later
        EXPECT_EQ(prep().kitActive.load(), c.active);
    }
}

TEST_F(PollWorkerSteps, KitActivityHistoryKeeps128EntriesAndTurnsOffAfter2000ms)
{
    start();
    auto& progress = prep().kitProgress;
    tickAt(0.0 + 1000);  // the first entry: nothing yet
    progress.kitInputFrames.store(66150);
    progress.modelledFrames.store(66150);
    // Ticks 10 ms apart: every later entry is 66,150 frames past the first.
    double t = 1000;
    for (int i = 1; i <= 127; ++i) {
        t = 1000 + 10.0 * i;
        tickAt(t);
    }
    EXPECT_TRUE(prep().kitActive.load());  // on since 1010 + 1000 ms
    // The 129th entry pushes the first one out: no growth left, off 2000 ms later.
    tickAt(t = 1000 + 10.0 * 128);
    const double offFrom = t;
    while (t + 10 < offFrom + 2000) {
        t += 10;
        tickAt(t);
    }
    EXPECT_TRUE(prep().kitActive.load());
    tickAt(offFrom + 2000);
    EXPECT_FALSE(prep().kitActive.load());
}

TEST_F(PollWorkerSteps, KitActivityFromLoadOrEightSecondsOfKitTime)
{
    start();
    // A worker under full load counts as active, unless a kit pass runs.
    worker().rtfAveragePermille.store(1000);
    prep().kitPassActive = true;
    tickAt(1000);
    tickAt(3000);
    EXPECT_FALSE(prep().kitActive.load());
    prep().kitPassActive = false;
    tickAt(3001);
    tickAt(4001);
    EXPECT_TRUE(prep().kitActive.load());
    worker().rtfAveragePermille.store(999);
    tickAt(4002);
    tickAt(6001);
    EXPECT_TRUE(prep().kitActive.load());  // 1999 ms
    tickAt(6002);
    EXPECT_FALSE(prep().kitActive.load());

    // Kit time only grows while the render counts blocks with the worker in kit state 2.
    prep().kitFeed.state = 2;
    double t = 7000;
    tickAt(t);
    for (int i = 1; i <= 80; ++i) {  // 8 s in 100 ms ticks
        prep().kitProgress.workerBlocks.fetch_add(1);
        tickAt(t += 100);
    }
    tickAt(t += 999);  // no blocks: no kit time added, and the debounce runs
    EXPECT_FALSE(prep().kitActive.load());
    tickAt(t += 1);
    EXPECT_TRUE(prep().kitActive.load());
    prep().kitFeed.state = 0;
}

TEST_F(PollWorkerSteps, OutsideKitModeKitActivityDropsAtOnce)
{
    start();
    worker().rtfAveragePermille.store(1000);
    tickAt(1000);
    tickAt(2000);
    ASSERT_TRUE(prep().kitActive.load());
    setParameter(*p, "input.mode", 1.0f);
    tickAt(2033);
    EXPECT_FALSE(prep().kitActive.load());
}

// ---- Kit routing ------------------------------------------------------------------------------

class KitRouting : public PollWorkerSteps {
protected:
    // A worker running in the ahead-of-playback role with a model the classifier can load.
    void startRouting()
    {
        start();
        Access::host(*p).araRole = 3;
            runWorkerWithModel(7, kitModel());
    }
    std::int32_t reported() { return Access::host(*p).reportedLatency; }
    // The latency the poll reports with a routing part.
    std::int32_t expectedLatency(std::int32_t routing)
    {
        const std::int64_t l = std::max<std::int64_t>(Access::services(*p).trackMap.mapLookAhead, 0) + routing;
        return l < 1 ? 0 : static_cast<std::int32_t>(l);
    }
};

TEST_F(KitRouting, EngagesWithTheRealtimeThreadAndDisengagesWhenTheModeLeavesKit)
{
    startRouting();
    const std::int32_t modelLatency = prep().kitModelLatency;
    ASSERT_GT(modelLatency, 0);

    tickAt(1000);  // hands the model over and engages
    EXPECT_TRUE(prep().inputMode.kitRoutingEngaged);
    EXPECT_EQ(prep().renderWorkerRunning.load(), 1);
    EXPECT_EQ(prep().kitRoutingLatency, modelLatency);
    EXPECT_EQ(reported(), expectedLatency(modelLatency));
    waitForLoadEnd(classifier());
    tickAt(1033);  // the model is loaded: "kv6-t06" follows kit mode
    EXPECT_TRUE(classifier().thread.joinable());
    EXPECT_TRUE(classifier().running.load());
    EXPECT_EQ(classifier().threadsStarted.load(), 1u);
    tickAt(1066);
    EXPECT_EQ(classifier().threadsStarted.load(), 1u);

    // Mode 2 to 0 while the render still asks for kit routing: "kv6-t06" stops at once.
    setParameter(*p, "input.mode", 0.0f);
    prep().kitProgress.kitRequests[1].store(1);
    calls.log.clear();
    tickAt(1099);
    EXPECT_EQ(calls.matching("logSingleLaneOff").size(), 1u);  // event 0x0133 at this tick
    EXPECT_FALSE(classifier().thread.joinable());
    EXPECT_FALSE(classifier().running.load());
    EXPECT_EQ(classifier().threadsJoined.load(), 1u);
    EXPECT_TRUE(prep().inputMode.kitRoutingEngaged);
    tickAt(1132);
    EXPECT_TRUE(prep().inputMode.kitRoutingEngaged);

    // Both request flags clear: routing disengages and the latency drops its routing part.
    prep().kitProgress.kitRequests[1].store(0);
    tickAt(1165);
    EXPECT_FALSE(prep().inputMode.kitRoutingEngaged);
    EXPECT_EQ(prep().kitRoutingLatency, 0);
    EXPECT_EQ(reported(), expectedLatency(0));
    EXPECT_EQ(classifier().threadsJoined.load(), 1u);
}

TEST_F(KitRouting, AFailedWorkerDisengagesAndABusyCallbackLockDefersTheSwitch)
{
    startRouting();
    // The audio thread holds the callback lock: no switch this tick.
    std::promise<void> locked, unlock;
    std::thread audio([&] {
        const juce::ScopedLock hold(Access::host(*p).callbackLock());
        locked.set_value();
        unlock.get_future().wait();
    });
    locked.get_future().wait();
    tickAt(1000);
    EXPECT_FALSE(prep().inputMode.kitRoutingEngaged);
    unlock.set_value();
    audio.join();
    tickAt(1033);
    EXPECT_TRUE(prep().inputMode.kitRoutingEngaged);
    waitForLoadEnd(classifier());
    tickAt(1066);
    EXPECT_TRUE(classifier().thread.joinable());

    worker().state.store(Rsc6::Failed);
    tickAt(1099);
    EXPECT_FALSE(prep().inputMode.kitRoutingEngaged);
    EXPECT_EQ(prep().renderWorkerFailed.load(), 1);
    EXPECT_EQ(prep().renderWorkerRunning.load(), 0);
    EXPECT_FALSE(classifier().thread.joinable());  // routing off: the thread stops
    EXPECT_FALSE(prep().modelHandedOver.load());
}

}  // namespace
