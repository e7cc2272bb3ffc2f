// A lane's stacked samples on the real processor: a second kit written by the
// kit writer is stacked on the input lane through the kit loading's own stack
// records, and a click track is played twice, by a processor with the stack and
// by one without it. What the stacked one adds is the stacked kit's sample at
// every hit; taking the record off (what a removal and its undo do) takes it
// out of the render, putting it back makes it heard again.
#include "processor/block/ClickKit.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LaneInstruments.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/StackRecordMoves.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kv6 {
namespace {

using namespace clickkit;

constexpr std::uint64_t kStackFrames = 1800;

// The stacked kit's one sample: a tone a fifth above the lane's, shorter.
fmt::SampleAudio stackSample()
{
    return toneSample(660.0, 350.0, kStackFrames, 0.6);
}

// One processor in Drum mode with a kit on one lane, the input lane.
struct Player {
    std::unique_ptr<Kolvaren6AudioProcessor> p;

    // Plays `in` on from where the last call stopped; lane `lane`'s left output.
    std::vector<float> play(const std::vector<float>& in, int lane = 0)
    {
        return clickkit::playLane(*p, in, lane, [](std::size_t, const juce::AudioBuffer<float>&) {});
    }
};

class StackedLayers : public kv6::test::ProcessorFixture {
protected:
    std::string dir;
    std::string laneKit;
    std::string stackKit;
    std::int64_t latency = 0;

    void SetUp() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        dir = kv6::test::makeTempDir("stacked");
        laneKit = clickkit::writeKit(dir);
        kv6::test::KitSpec spec;
        spec.rows.push_back(kv6::test::KitRow{1, 1, 1, stackSample()});
        stackKit = kv6::test::writeKit(spec, dir + "/stack.zem");
    }

    // The click kit on lane 0 unless another kit and lane are named.
    Player player(int lane = 0, const std::string& kit = {})
    {
        Player pl;
        pl.p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*pl.p, "input.mode", 1.0f);  // Drum
        pl.p->prepareToPlay(kRate, kBlock);
        clickkit::loadIntoLane(*pl.p, lane, kit.empty() ? laneKit : kit);
        latency = Access::engine(*pl.p).renderEngine.passWiring->laneLatency;
        return pl;
    }

    // A click track of `clicks`, long enough for the last voice to end.
    static std::vector<float> clickTrack(const std::vector<std::size_t>& clicks, std::size_t length)
    {
        std::vector<float> in(length, 0.0f);
        for (const std::size_t at : clicks)
            addClick(in, at);
        return in;
    }
};

TEST_F(StackedLayers, AStackedSampleIsHeardAtEachHitAndGoesWithItsRecord)
{
    const std::vector<double> stacked = sampleValues(stackSample());
    // The hi-hat and toms lanes articulate automatically: their hits reach the
    // stacked engines through the articulation steps, the others' through the hit log.
    for (const int lane : {0, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        const auto l = static_cast<std::size_t>(lane);
        Player with = player(lane);
        Player without = player(lane);
        state::kit::LaneStackRoom& room = Access::laneStacks(*with.p);
        ASSERT_EQ(state::kit::loadStackRecord(room, lane, 0, stackKit, state::kit::StackEntryData{}), "");
        ASSERT_NE(room.site.instruments.stacks[l][0].load(), nullptr);
        // The record's engine sits in the lane's hand-over slot, bound to the record's kit.
        const render::RenderEngine& engine = Access::engine(*with.p).renderEngine;
        const render::LayerEngine* slotEngine = engine.lanes[l].handover.slots[0].engine.load();
        ASSERT_NE(slotEngine, nullptr);
        ASSERT_NE(slotEngine->instrument, nullptr);
        EXPECT_EQ(slotEngine->isStackLayer, 1);
        EXPECT_EQ(engine.lanes[l].chain.stackOn, 1);

        const std::size_t span = 12000;
        const std::vector<std::size_t> clicks{6000, 18000, 30000};
        const std::vector<float> in = clickTrack(clicks, 3 * span + static_cast<std::size_t>(latency) + 4096);

        // Each click: the lane's own sample in both renders, the stacked one's in
        // the stacked render only, as it is, once.
        const std::vector<float> a = with.play(in, lane);
        const std::vector<float> b = without.play(in, lane);
        std::vector<float> added(a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            added[i] = a[i] - b[i];
        std::int64_t lag = -1;
        for (const std::size_t click : clicks) {
            SCOPED_TRACE(testing::Message() << "click at " << click);
            const auto c = static_cast<std::int64_t>(click);
            const Fit fit = fitSample(added, stacked, c - 64, c + latency + 512);
            ASSERT_GE(fit.at, 0);
            EXPECT_NEAR(fit.gain, 1.0, 1e-3) << "at " << fit.at;
            EXPECT_LT(fit.worst, 1e-4) << "at " << fit.at;
            // Frame 0 of the stacked sample sits with the lane's own sample: the
            // stacked engine schedules from the hit's window, which ends a sample
            // after the hit, and has no window analysis to align it further.
            EXPECT_LE(std::llabs(fit.at - (c + latency)), 1) << "lane latency " << latency;
            if (lag < 0)
                lag = fit.at - c;
            EXPECT_EQ(fit.at - c, lag) << "every hit at the same place";
            // Nothing else was added between this hit's sample and the next click.
            for (std::int64_t i = fit.at + static_cast<std::int64_t>(stacked.size());
                 i < std::min<std::int64_t>(c + static_cast<std::int64_t>(span), static_cast<std::int64_t>(added.size())); ++i)
                ASSERT_NEAR(added[static_cast<std::size_t>(i)], 0.0f, 1e-6) << "output sample " << i;
        }

        // Taken off the stack (what a removal holds for its undo): the render is the
        // unstacked one again.
        state::kit::TakenStackRecord taken = state::kit::takeStackRecord(room, lane, 0);
        ASSERT_NE(taken.instrument, nullptr);
        EXPECT_EQ(slotEngine->instrument, nullptr);
        EXPECT_EQ(engine.lanes[l].chain.stackOn, 0);
        const std::vector<float> a2 = with.play(in, lane);
        const std::vector<float> b2 = without.play(in, lane);
        double worst = 0.0;
        for (std::size_t i = 0; i < a2.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(a2[i] - b2[i])));
        EXPECT_LT(worst, 1e-6);
        EXPECT_GT(peakOf(b2, 0, b2.size()), 0.05);

        // Put back (the undo): heard at each hit again, with the same instrument.
        const Instrument* back = taken.instrument.get();
        ASSERT_TRUE(state::kit::insertStackRecord(room, lane, 0, taken));
        EXPECT_EQ(room.site.instruments.stacks[l][0].load(), back);
        const std::vector<float> a3 = with.play(in, lane);
        const std::vector<float> b3 = without.play(in, lane);
        for (std::size_t i = 0; i < a3.size(); ++i)
            added[i] = a3[i] - b3[i];
        for (const std::size_t click : clicks) {
            SCOPED_TRACE(testing::Message() << "after the undo, click at " << click);
            const auto c = static_cast<std::int64_t>(click);
            const Fit fit = fitSample(added, stacked, c - 64, c + latency + 512);
            EXPECT_NEAR(fit.gain, 1.0, 1e-3);
            EXPECT_LT(fit.worst, 1e-4);
            EXPECT_EQ(fit.at - c, lag);
        }
        if (lane == 2 || lane == 3) {
            EXPECT_EQ(engine.engineRecord->articulation[l - 2].settings.automatic, 1);
        }
    }
}

TEST_F(StackedLayers, TheRecordsLevelAndVelocityWindowReachTheRender)
{
    const std::vector<double> stacked = sampleValues(stackSample());
    struct Case {
        const char* what;
        std::uint8_t level, velLo, velHi;
        double gain;  // the stacked sample's gain in the render
    };
    const Case cases[] = {
        {"level 50", 50, 0, 127, 0.5},
        {"a window no click reaches", 100, 127, 127, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Player with = player();
        Player without = player();
        state::kit::LaneStackRoom& room = Access::laneStacks(*with.p);
        // Record 2 and up have no host parameters: their packed words carry them.
        state::kit::StackEntryData settings;
        settings.level = k.level;
        settings.velLo = k.velLo;
        settings.velHi = k.velHi;
        ASSERT_EQ(state::kit::loadStackRecord(room, 0, 2, stackKit, settings), "");
        const std::vector<std::size_t> clicks{6000, 18000};
        const std::vector<float> in = clickTrack(clicks, 24000 + static_cast<std::size_t>(latency) + 4096);
        const std::vector<float> a = with.play(in);
        const std::vector<float> b = without.play(in);
        std::vector<float> added(a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            added[i] = a[i] - b[i];
        for (const std::size_t click : clicks) {
            const auto c = static_cast<std::int64_t>(click);
            if (k.gain == 0.0) {
                EXPECT_LT(peakOf(added, click, click + 6000), 1e-6);
                continue;
            }
            const Fit fit = fitSample(added, stacked, c - 64, c + latency + 512);
            EXPECT_NEAR(fit.gain, k.gain, 1e-3);
            EXPECT_LT(fit.worst, 1e-4);
        }
    }
}

}  // namespace
}  // namespace kv6
