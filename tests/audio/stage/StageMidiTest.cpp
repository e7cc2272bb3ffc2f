// A MIDI trigger the block render collected for a lane with a kit sounds: the
// stage driver queues it into the lane and the lane's pass plays it, with the
// input silent throughout.
#include "processor/block/ClickKit.h"
#include "audio/pass/LanePass.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kv6 {
namespace {

using namespace clickkit;

class StageMidi : public kv6::test::ProcessorFixture {};

// Plays `blocks` silent blocks; before block `triggerBlock` (none when < 0)
// a trigger for lane 0 waits in the block's MIDI input. Returns lane 0's
// largest output sample and the count of MIDI hits lane 0 saw.
std::pair<float, int> playSilence(Kolvaren6AudioProcessor& p, int blocks, int triggerBlock, std::uint8_t lane)
{
    render::RenderEngine& engine = Access::engine(p).renderEngine;
    juce::AudioBuffer<float> buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), kBlock);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    int midiHits = 0;
    for (int b = 0; b < blocks; ++b) {
        buffer.clear();
        const juce::ScopedLock lock(p.getCallbackLock());
        if (b == triggerBlock) {
            engine.stage.midiInput.midiTriggers[0] = render::MidiTrigger{lane, 17, 1.0f, 36, 255};
            engine.stage.midiInput.midiTriggerCount = 1;
        }
        p.processBlock(buffer, midi);
        const float* out = engine.engineRecord->laneOutputs[0][0];
        for (int i = 0; i < kBlock; ++i)
            peak = std::max(peak, std::fabs(out[i]));
        const render::LaneHitList& hits = engine.engineRecord->lanes[0].hits;
        for (std::int32_t i = 0; i < hits.count; ++i)
            midiHits += hits.entries[static_cast<std::size_t>(i)].hit.sourceKind ==
                                static_cast<std::uint8_t>(detect::HitSource::External)
                            ? 1
                            : 0;
    }
    return {peak, midiHits};
}

TEST_F(StageMidi, QueuedTriggerSoundsTheLanesKit)
{
    struct Case {
        const char* what;
        int triggerBlock;
        std::uint8_t lane;
        bool sounds;
    };
    const Case cases[] = {{"trigger on lane 0", 4, 0, true}, {"no trigger", -1, 0, false}, {"trigger on lane 6", 4, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string kit = clickkit::writeKit(kv6::test::makeTempDir("midi"));
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        p->prepareToPlay(kRate, kBlock);
        clickkit::loadIntoLane(*p, 0, kit);
        const auto [peak, midiHits] = playSilence(*p, 40, c.triggerBlock, c.lane);
        if (c.sounds) {
            EXPECT_EQ(midiHits, 1);
            EXPECT_GT(peak, 0.05f);
        } else {
            EXPECT_EQ(midiHits, 0);
            EXPECT_LT(peak, 1e-4f);
        }
    }
}

}  // namespace
}  // namespace kv6
