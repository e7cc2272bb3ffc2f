// A kit file on disk loads into a lane of a real processor through its own
// kit-load road and pool, while another thread keeps processing blocks that
// neither allocate, free nor lock.
#include "../../audio/ProcessorFixture.h"
#include "KitApplySupport.h"
#include "analysis/map/MapSession.h"
#include "audio/prepare/Preparation.h"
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

// The apply stores the lane's detection settings as its parameters give them;
// a changed setting drops the lane's live captures, an unchanged one keeps them.
TEST_F(ProcessorKitLoad, TheApplyStoresTheLanesDetectionSettingsOnlyWhenTheyChanged)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = test::writeFixtureKit(kv6::test::makeTempDir("prockitset"), "kick.zem", 2);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    ASSERT_NE(engine.kitLoads, nullptr);
    map::MapSession& session = Access::services(*p).trackMap;
    prepare::Preparation& prep = Access::preparation(*p);
    const auto load = [&] {
        std::optional<ZemLoadOutcome> outcome;
        engine.kitLoads->loadZemAsync(0, kit, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(test::pumpUntil([&] { return outcome.has_value(); }));
        EXPECT_TRUE(outcome->ok()) << outcome->message;
    };

    load();
    EXPECT_TRUE(map::sameLaneDetectionSettings(session.laneSettings[0], prep.laneDetectionSettings(0)));
    EXPECT_EQ(session.laneSettings[0].detectPhaseFlip, 0);

    // Nothing changed: the lane's captures stay.
    session.captures[0].resize(1);
    const std::uint64_t revision = session.captureRevision;
    load();
    EXPECT_EQ(session.captures[0].size(), 1u);
    EXPECT_EQ(session.captureRevision, revision);

    // The lane's polarity changed: the new record is stored and the captures go.
    setParameter(*p, "kick.phase", 1.0f);
    session.captures[1].resize(1);
    load();
    EXPECT_EQ(session.laneSettings[0].detectPhaseFlip, 1);
    EXPECT_TRUE(map::sameLaneDetectionSettings(session.laneSettings[0], prep.laneDetectionSettings(0)));
    EXPECT_TRUE(session.captures[0].empty());
    EXPECT_EQ(session.captureRevision, revision + 1);
    EXPECT_EQ(session.captures[1].size(), 1u);  // other lanes keep theirs
}

}  // namespace
}  // namespace kv6::state
