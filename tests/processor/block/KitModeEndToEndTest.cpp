// Kit mode end to end at 48 kHz. With the fake model worker (a test double:
// its stems are the per-lane tracks the kit track was mixed from, delayed by
// the model latency): after the warm-up every lane plays its kit sample at its
// hits, at the placed frame plus the latency the processor reports; each
// lane's direct-out pair carries that lane; leaving Kit mode fades the pairs
// out. Without a model: the worker says "model not installed", the output is
// the plain input once the crossfade is through, the lanes are silent.
#include "processor/block/KitModeRig.h"
#include "audio/LogLines.h"

namespace kv6 {
namespace {

class KitModeEndToEnd : public kv6::test::ProcessorFixture {
protected:
    kitrig::KitModeRig rig;

    void build(bool withModel, std::size_t frames) { rig.build(withModel, frames); }
    void mix(std::size_t frames, const std::array<std::vector<std::int64_t>, kitrig::kLanes>& hits) { rig.mix(frames, hits); }
    std::size_t trackFrames() const
    {
        std::int64_t last = 0;
        for (int k = 0; k < kitrig::kLanes; ++k)
            last = std::max(last, kitrig::laneHits(k).back());
        return static_cast<std::size_t>(last + 40000) / kitrig::kBlock * kitrig::kBlock;
    }
};

TEST_F(KitModeEndToEnd, AfterTheWarmUpEachLanePlaysItsSampleAtItsHitsOnItsOwnPair)
{
    build(true, trackFrames());
    ASSERT_GT(rig.modelLatency, 0);
    EXPECT_GE(rig.latency, rig.modelLatency) << "the model latency is part of what the host is told";
    const kitrig::KitPlayed out = rig.play(rig.kit);
    const render::FullKitRoom& room = Access::blockState(*rig.processor).fullKit;
    EXPECT_EQ(room.transition.state, render::kitstate::active);
    EXPECT_EQ(room.transition.modelLive, 1);
    EXPECT_EQ(room.transition.counters.warmUpsCompleted, 1u);
    for (int k = 0; k < kitrig::kLanes; ++k) {
        SCOPED_TRACE(testing::Message() << "lane " << k);
        const std::vector<float> sample = kitrig::laneSample(k);
        const std::vector<float>& direct = out.direct[static_cast<std::size_t>(k)];
        std::vector<std::int64_t> expected;
        for (const std::int64_t h : kitrig::laneHits(k)) {
            const std::int64_t e = h + rig.latency;
            expected.push_back(e);
            const kitrig::Fit onPair = kitrig::bestFitNear(direct, sample, e);
            EXPECT_GT(onPair.correlation, 0.99) << "the lane's sample on its pair at " << e;
            EXPECT_NEAR(static_cast<double>(onPair.at), static_cast<double>(e), 1.0);
            const kitrig::Fit onMain = kitrig::bestFitNear(out.main, sample, e);
            EXPECT_GT(onMain.correlation, 0.99) << "and in the main pair";
            EXPECT_NEAR(static_cast<double>(onMain.at), static_cast<double>(e), 1.0);
            // At the pair's level: the main pair is the lanes' sum, never louder (it was
            // doubled, and a full kit's mix clipped where Drum mode's did not).
            const auto peakAt = [&](const std::vector<float>& v) {
                float p = 0.0f;
                for (std::size_t i = static_cast<std::size_t>(e); i < static_cast<std::size_t>(e) + sample.size() && i < v.size(); ++i)
                    p = std::max(p, std::abs(v[i]));
                return p;
            };
            EXPECT_NEAR(peakAt(out.main), peakAt(direct), 1e-3f * peakAt(direct));
        }
        // Nothing else on the pair: the lane plays its own hits only, once each.
        double inside = 0.0;
        for (const float v : direct)
            inside += static_cast<double>(v) * v;
        EXPECT_LT(kitrig::energyOutside(direct, expected, sample.size()), 1e-6 * inside) << "extra sound on the pair";
    }
}

TEST_F(KitModeEndToEnd, LeavingKitModeWhilePlayingCrossfadesAndFadesTheDirectOutPairsOut)
{
    const std::size_t frames = 100 * kitrig::kBlock;
    build(true, frames);
    // One snare hit whose sample sounds across the lane fade: it starts 3,700
    // samples after the block that leaves Kit mode (the lane found it on its
    // stem just before), the fade runs from 10 + 80 ms to 10 + 80 + 25 ms.
    const std::int64_t leaveAt = 120 * kitrig::kBlock;
    const std::int64_t sounds = leaveAt + 3700;
    std::array<std::vector<std::int64_t>, kitrig::kLanes> hits{};
    hits[1] = {sounds - rig.latency};
    mix(static_cast<std::size_t>(160 * kitrig::kBlock), hits);
    const render::FullKitRoom& room = Access::blockState(*rig.processor).fullKit;
    std::vector<int> states;
    const kitrig::KitPlayed out = rig.play(rig.kit, [&](int i) {
        if (i == static_cast<int>(leaveAt / kitrig::kBlock))
            setParameter(*rig.processor, "input.mode", 1.0f);  // Drum
        states.push_back(room.transition.state);
    });
    ASSERT_EQ(states[static_cast<std::size_t>(leaveAt / kitrig::kBlock)], render::kitstate::active) << "live before leaving";
    EXPECT_EQ(room.transition.state, render::kitstate::off);
    EXPECT_EQ(room.transition.counters.leaves, 1u);

    const render::FullKitTransition& t = room.transition;
    const std::vector<float>& pair = out.direct[1];
    const std::vector<float> sample = kitrig::laneSample(1);
    const kitrig::Fit fit = kitrig::bestFitNear(pair, sample, sounds);
    ASSERT_NEAR(static_cast<double>(fit.at), static_cast<double>(sounds), 1.0) << "the lane played its hit on its pair";
    // Its gain, from the part before the fade.
    const std::int64_t fadeFrom = leaveAt + t.crossLen + t.settleLen;
    const std::int64_t fadeTo = fadeFrom + t.laneFadeLen;
    double num = 0.0, den = 0.0;
    for (std::int64_t i = fit.at; i < fadeFrom; ++i) {
        num += static_cast<double>(pair[static_cast<std::size_t>(i)]) * sample[static_cast<std::size_t>(i - fit.at)];
        den += static_cast<double>(sample[static_cast<std::size_t>(i - fit.at)]) * sample[static_cast<std::size_t>(i - fit.at)];
    }
    const double gain = num / den;
    ASSERT_GT(gain, 0.1);
    for (std::int64_t i = fadeFrom; i < fit.at + static_cast<std::int64_t>(sample.size()); ++i) {
        const double g = std::clamp(1.0 - static_cast<double>(i - fadeFrom) / t.laneFadeLen, 0.0, 1.0);
        ASSERT_NEAR(pair[static_cast<std::size_t>(i)], gain * g * sample[static_cast<std::size_t>(i - fit.at)], 2e-3) << i;
    }
    // Past the fade, and once the path is plain again, every pair is silent.
    for (int k = 0; k < kitrig::kLanes; ++k)
        for (std::int64_t i = fadeTo; i < static_cast<std::int64_t>(pair.size()); ++i)
            ASSERT_EQ(out.direct[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)], 0.0f) << "lane " << k << " at " << i;
}

TEST_F(KitModeEndToEnd, WithoutAModelKitModeSaysSoAndPlaysThePlainInput)
{
    const std::size_t frames = 120 * kitrig::kBlock;
    const std::size_t eventsBefore = kv6::test::eventLines(kitsense::event::workerStartFailed).size();
    build(false, frames);
    Kolvaren6AudioProcessor& p = *rig.processor;
    prepare::Preparation& prep = Access::preparation(p);
    ASSERT_NE(prep.rtWorker, nullptr);
    EXPECT_EQ(prep.rtWorker->state.load(), Rsc6::Failed);
    EXPECT_EQ(prep.rtWorker->copyStatusText().toStdString(), "model not installed");
    EXPECT_FALSE(prep.rtWorker->isThreadRunning()) << "no thread was started, none spins";
    EXPECT_NE(prep.workerStatusWord().first & prepare::statusbit::failed, 0u) << "the status word shows the failure";
    // The poll and a second preparation never start it again, nor log it again.
    Access::pollRoom(p).tick();
    p.prepareToPlay(kitrig::kRate, kitrig::kBlock);
    Access::pollRoom(p).tick();
    EXPECT_EQ(prep.rtWorker->state.load(), Rsc6::Failed);
    EXPECT_EQ(kv6::test::eventLines(kitsense::event::workerStartFailed).size(), eventsBefore + 1);

    const kitrig::KitPlayed out = rig.play(rig.kit);
    const render::FullKitRoom& room = Access::blockState(p).fullKit;
    EXPECT_EQ(room.pathActive.load(), 0) << "no model latency to align to";
    EXPECT_EQ(Access::engine(p).renderEngine.stage.fullKitModelFailed, 1);
    EXPECT_EQ(room.outputMute.load(), 0);
    EXPECT_EQ(p.getLatencySamples(), rig.latency);
    // After the output gain's crossfade (none is needed: it rests at 1) the output is the input.
    const std::size_t settled = static_cast<std::size_t>(room.transition.fadeLen);
    for (std::size_t i = settled; i < frames; ++i)
        ASSERT_EQ(out.main[i], rig.kit[i]) << i;
    for (int k = 0; k < kitrig::kLanes; ++k) {
        double e = 0.0;
        for (const float v : out.direct[static_cast<std::size_t>(k)])
            e += static_cast<double>(v) * v;
        EXPECT_EQ(e, 0.0) << "lane " << k << " is silent";
    }
    EXPECT_FALSE(prep.rtWorker->isThreadRunning());
    EXPECT_EQ(prep.rtWorker->state.load(), Rsc6::Failed);
}

TEST_F(KitModeEndToEnd, AWorkerThatFailsWhileKitModeWarmsUpCrossfadesBackToThePlainInput)
{
    const std::size_t frames = 60 * kitrig::kBlock;
    build(false, frames);
    Kolvaren6AudioProcessor& p = *rig.processor;
    Rsc6& worker = *Access::preparation(p).rtWorker;
    worker.state.store(Rsc6::Starting);  // as if a model were starting
    Access::pollRoom(p).tick();
    const render::FullKitRoom& room = Access::blockState(p).fullKit;
    ASSERT_EQ(room.pathActive.load(), 1) << "aligned to the model latency while it starts";
    const std::int64_t failAt = 30 * kitrig::kBlock;
    const kitrig::KitPlayed out = rig.play(rig.kit, [&](int i) {
        if (i == static_cast<int>(failAt / kitrig::kBlock)) {
            worker.state.store(Rsc6::Failed);
            Access::pollRoom(p).tick();
        }
    });
    EXPECT_EQ(room.pathActive.load(), 0);
    // Muted while it warmed up on no stems; after the failure a 5 ms fade back
    // to the input, which then passes untouched.
    for (std::int64_t i = 2 * kitrig::kBlock; i < failAt; ++i)
        ASSERT_EQ(out.main[static_cast<std::size_t>(i)], 0.0f) << i;
    const std::int32_t fade = room.transition.fadeLen;
    double previous = 0.0;
    for (std::int64_t i = failAt; i < failAt + fade; ++i) {
        const double in = rig.kit[static_cast<std::size_t>(i)];
        if (std::abs(in) > 1e-3) {
            const double g = out.main[static_cast<std::size_t>(i)] / in;
            EXPECT_GE(g, previous - 1e-6);
            EXPECT_LE(g, 1.0 + 1e-6);
            previous = g;
        }
    }
    for (std::size_t i = static_cast<std::size_t>(failAt + fade); i < frames; ++i)
        ASSERT_EQ(out.main[i], rig.kit[i]) << i;
    for (const auto& pair : out.direct)
        for (std::size_t i = static_cast<std::size_t>(failAt); i < frames; ++i)
            ASSERT_EQ(pair[i], 0.0f);
}

}  // namespace
}  // namespace kv6
