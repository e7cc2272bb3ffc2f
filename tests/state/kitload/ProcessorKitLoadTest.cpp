// A kit file on disk loads into a lane of a real processor through its own
// kit-load road and pool, while another thread keeps processing blocks that
// neither allocate, free nor lock.
#include "../../audio/ProcessorFixture.h"
#include "KitApplySupport.h"
#include "audio/voices/LaneInstruments.h"
#include "support/RealtimeProbe.h"

#include <atomic>
#include <optional>
#include <thread>

namespace kv6::state {
namespace {

using ProcessorKitLoad = kv6::test::ProcessorFixture;

TEST_F(ProcessorKitLoad, KitOnDiskReachesLaneOneWhileBlocksRun)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = test::writeFixtureKit(kv6::test::makeTempDir("prockit"), "snare.zem", 3);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    ASSERT_NE(engine.kitLoads, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    kv6::test::RtCounts seen;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(p->getTotalNumInputChannels() > p->getTotalNumOutputChannels()
                                            ? p->getTotalNumInputChannels()
                                            : p->getTotalNumOutputChannels(),
                                        256);
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        for (int i = 0; !stop.load(); ++i) {
            buffer.clear();
            const juce::ScopedLock lock(p->getCallbackLock());
            const kv6::test::RealtimeScope scope;
            p->processBlock(buffer, midi);
            if (i >= 20)  // after the warm-up blocks
                seen += scope.counts();
            blocks.fetch_add(1);
        }
    });
    ASSERT_TRUE(test::pumpUntil([&] { return blocks.load() >= 20; }));

    std::optional<ZemLoadOutcome> outcome;
    engine.kitLoads->loadZemAsync(1, kit, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { outcome = std::move(o); });
    const bool finished = test::pumpUntil([&] { return outcome.has_value(); });
    test::pumpFor(50);
    stop.store(true);
    audio.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome->ok()) << outcome->message;

    const Instrument* inst = engine.renderEngine.kitCells->lanes[1].load();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->sampleCount, 3);
    EXPECT_TRUE(inst->builtFor(48000));
    EXPECT_NE(engine.renderEngine.kitCells->detectors[1].primary, nullptr);
    EXPECT_EQ(engine.kitLoads->laneKit(1).path, kit);
    EXPECT_GT(blocks.load(), 20);
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

}  // namespace
}  // namespace kv6::state
