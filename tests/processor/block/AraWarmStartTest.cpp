// The role-3 road and the processor's warm-ups together: a stopped-start
// warm-up publishes, the first block at the playhead plays on from it without
// a pre-roll of its own, and the audio thread, running beside every warm job,
// never waits for more than one chunk nor on the model gate.
#include "processor/ara/AraPlanner.h"
#include "processor/block/BlockFixture.h"

#include <thread>

using Access = kv6::test::ProcessorAccess;

using kv6::Kolvaren6AudioProcessor;
using kv6::test::BlockTest;
using kv6::test::FakeModel;
using kv6::test::FakePlayHead;
namespace ara = kv6::ara;
using kv6::araside::AraWarmUp;

namespace {

class AraWarmStartTest : public BlockTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    FakePlayHead head;
    ara::AraDocumentController6 controller;
    ara::AraRenderer6 renderer;
    ara::AraPlaybackRegion6 region{0.0, 20.0, 0.0, 20.0, nullptr, nullptr};
    FakeModel model;
    std::atomic<double> clock{1.0e6};
    int rendersInHold = 0;
    int mostRendersInHold = 0;
    int longestChunk = 0;
    std::vector<std::function<void()>> posted;

    void SetUp() override
    {
        BlockTest::SetUp();
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->prepareToPlay(48000.0, 512);
        p->setPlayHead(&head);
        Access::host(*p).araBound = true;
        auto& s = Access::blockState(*p);
        s.araController = &controller;
        s.araRole = 3;
        s.editorPair = true;
        s.playbackRenderer = &renderer;
        renderer.regions = {&region};
        renderer.active = true;
        setParameter(*p, "input.mode", 2.0f);
        model.latencySamples = 1000;
        s.model = &model;
        Access::host(*p).warmUpAllowed = true;
        // The processor's own wiring, with the controller this test binds, a
        // clock that moves as the job sleeps, and the chunk count per lock hold.
        AraWarmUp::Host& h = warm().host;
        h.controller = [this] { return &controller; };
        h.nowMs = [this] { return clock.load(); };
        h.sleepMs = [this](int ms) { clock.store(clock.load() + ms); };
        h.yield = [this] { rendersInHold = 0; };
        h.post = [this](std::function<void()> job) { posted.push_back(std::move(job)); };
        auto real = h.renderAhead;
        h.renderAhead = [this, real](std::int64_t at, int n, std::int64_t ls, std::int64_t le, bool linear) {
            mostRendersInHold = std::max(mostRendersInHold, ++rendersInHold);
            longestChunk = std::max(longestChunk, n);
            real(at, n, ls, le, linear);
        };
    }
    void TearDown() override
    {
        p->setPlayHead(nullptr);
        Access::blockState(*p).model = nullptr;
    }
    AraWarmUp& warm() { return Access::araSide(*p).planner->warmUp; }
    std::int64_t lead() { return kv6::block::aheadLeadOf(Access::engine(*p), Access::blockState(*p)); }
    void block(juce::AudioBuffer<float>& b)
    {
        juce::MidiBuffer midi;
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(b, midi);
    }
    void at(std::int64_t position, bool playing)
    {
        head.info.setTimeInSamples(position);
        head.info.setIsPlaying(playing);
    }
    kv6::araside::WarmFacts facts(std::int64_t position)
    {
        kv6::araside::WarmFacts f;
        f.classifierLatencyActive = f.modelWorkerRunning = f.modelStatusReady = f.bound = true;
        f.stateHash = 5;
        f.rendererPrepared = true;
        f.transportPosition = position;
        f.rate = 48000.0;
        controller.transportPosition = position;
        controller.transportPlaying = 0;
        return f;
    }
    // Runs the posted job on a thread of its own, as the warm pool would.
    void runPosted()
    {
        ASSERT_EQ(posted.size(), 1u);
        std::thread job(posted.back());
        job.join();
        posted.clear();
    }
};

TEST_F(AraWarmStartTest, AStoppedWarmUpPublishesAndTheFirstBlockAtThePlayheadPlaysOnWithoutAPreRoll)
{
    auto& s = Access::blockState(*p);
    at(30000, false);
    ASSERT_TRUE(warm().decide(facts(30000), renderer));
    runPosted();
    EXPECT_EQ(warm().araWarmCompleted.load(), 1);
    EXPECT_EQ(s.warmUp.araWarmStartReady.load(), 1);
    EXPECT_EQ(s.warmUp.araWarmStartPosition.load(), 30000);
    EXPECT_EQ(s.warmUp.araWarmStartLatency.load(), lead());
    EXPECT_EQ(s.warmUp.aheadNextPosition.load(), 30000);
    EXPECT_EQ(mostRendersInHold, 1);
    EXPECT_LE(longestChunk, 512);

    // The lane map runs wait for the state rendered ahead.
    EXPECT_EQ(s.warmUp.aheadHold.load(), 1);
    const auto plans = s.aheadRender.plans.load();
    const auto handoffs = s.warmUp.araWarmHandoffs.load();
    juce::AudioBuffer<float> b(2, 512);
    at(30000, true);
    block(b);
    EXPECT_EQ(s.araStats.aheadHits.load(), 1);
    EXPECT_EQ(s.aheadRender.plans.load(), plans);  // no jump, no pre-roll
    EXPECT_EQ(s.warmUp.araWarmHandoffs.load(), handoffs);
    EXPECT_EQ(s.warmUp.araWarmStartReady.load(), 0);
    EXPECT_EQ(s.warmUp.aheadHold.load(), 0);
    // The road keeps the continuation for the next block.
    EXPECT_EQ(s.warmUp.aheadNextPosition.load(), 30512);
    EXPECT_EQ(s.warmUp.aheadLastBlock.load(), 512);
    at(30512, true);
    block(b);
    EXPECT_EQ(s.araStats.aheadHits.load(), 1);
    EXPECT_EQ(s.aheadRender.plans.load(), plans);

    // Back-to-back blocks stamp distinct times: the warm jobs see each one.
    const double stamp = s.warmUp.lastBlockMs.load();
    at(31024, true);
    block(b);
    EXPECT_NE(s.warmUp.lastBlockMs.load(), stamp);

    // A start elsewhere is the road's own jump.
    at(90000, true);
    block(b);
    EXPECT_EQ(s.araStats.aheadHits.load(), 1);
    EXPECT_GT(s.aheadRender.plans.load(), plans);
    EXPECT_EQ(s.warmUp.araWarmHandoffs.load(), handoffs + 1);
}

TEST_F(AraWarmStartTest, AStoppedWarmUpIsTakenUpByTheStoppedRoadAfterItsReArmBlock)
{
    auto& s = Access::blockState(*p);
    at(30000, false);
    ASSERT_TRUE(warm().decide(facts(30000), renderer));
    runPosted();
    const auto plans = s.aheadRender.plans.load();
    juce::AudioBuffer<float> b(2, 512);
    block(b);
    EXPECT_EQ(s.araStats.rearmBlocks.load(), 1);
    block(b);
    EXPECT_EQ(s.araStats.aheadHits.load(), 1);
    EXPECT_EQ(s.aheadRender.plans.load(), plans);
}

TEST_F(AraWarmStartTest, TheAudioThreadNeverWaitsForMoreThanAChunkBesideEveryWarmJob)
{
    auto& s = Access::blockState(*p);
    const kv6::araside::WarmLoop loop{0, 480000};
    const std::vector<std::pair<const char*, std::function<void()>>> jobs{
        {"stopped start", [&] { warm().runStoppedStart({30000, lead(), 5, 30000}); }},
        {"loop bridge", [&] { warm().runBridge({40000, lead(), loop, 30000, 5}); }},
        {"AAX", [&] { warm().runAax({30000, lead(), 5, loop, true}); }},
    };
    at(30000, false);
    for (const auto& [what, job] : jobs) {
        controller.transportPosition = 30000;
        s.warmUp.aheadValid = 1;
        s.warmUp.aheadNextPosition = 30000;
        s.warmUp.aheadLatency = lead();
        s.warmUp.aheadLoopStart = loop.start;
        s.warmUp.aheadLoopEnd = loop.end;
        mostRendersInHold = 0;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            job();
            done = true;
        });
        // The host's audio thread: blocks at the stopped playhead while the job runs.
        int blocks = 0;
        std::thread audio([&] {
            juce::AudioBuffer<float> b(2, 512);
            while (!done.load() || blocks < 8) {
                block(b);
                ++blocks;
            }
        });
        worker.join();
        audio.join();
        EXPECT_LE(mostRendersInHold, 1) << what;
        EXPECT_LE(longestChunk, 512) << what;
        EXPECT_GE(blocks, 8) << what;
        EXPECT_FALSE(warm().araWarmPending.load()) << what;
    }
    // A writer holding the model gate stops nobody on the audio thread.
    controller.modelGate.enterWrite();
    std::thread audio([&] {
        juce::AudioBuffer<float> b(2, 512);
        at(30000, true);
        for (int i = 0; i < 16; ++i)
            block(b);
    });
    audio.join();
    controller.modelGate.exitWrite();
    EXPECT_EQ(controller.modelGate.readerCount.load(), 0);
}

}  // namespace
