// Kit-mode blocks on the audio thread allocate nothing, free nothing and take
// no lock: counted by the real-time probe over the whole road with the fake
// model worker (a test double): the mute, the warm-up, the stems heard, a
// scripted underrun and its recovery, a transport jump, leaving Kit mode while
// playing, and the plain path after it; then Kit mode with the worker failed.
#include "processor/block/KitModeRig.h"
#include "support/RealtimeProbe.h"

namespace kv6 {
namespace {

struct KitBlockCounts {
    test::RtCounts total;
    std::array<int, 6> statesSeen{};
};

// Plays the rig's kit track; `between(i)` runs before block i, outside the
// counted span (the worker's restarts, the play head, mode switches).
template <class Between>
KitBlockCounts countKitBlocks(kitrig::KitModeRig& rig, int blocks, Between&& between)
{
    Kolvaren6AudioProcessor& p = *rig.processor;
    const render::FullKitRoom& room = test::ProcessorAccess::blockState(p).fullKit;
    const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kitrig::kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    KitBlockCounts out;
    for (int i = 0; i < blocks; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * kitrig::kBlock % (rig.kit.size() - kitrig::kBlock);
        if (rig.worker != nullptr) {
            rig.worker->serviceRestart();
            rig.worker->feedTime = static_cast<std::int64_t>(i) * kitrig::kBlock;
        }
        rig.playHead.position = static_cast<std::int64_t>(i) * kitrig::kBlock;
        between(i);
        buffer.clear();
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, rig.kit.data() + at, kitrig::kBlock);
        const juce::ScopedLock lock(p.getCallbackLock());
        const test::RealtimeScope scope;
        p.processBlock(buffer, midi);
        if (i >= 4)  // the first blocks after preparation may still size JUCE's own buffers
            out.total += scope.counts();
        out.statesSeen[static_cast<std::size_t>(room.transition.state)] += 1;
    }
    return out;
}

class KitModeRealtime : public test::ProcessorFixture {};

TEST_F(KitModeRealtime, EveryKitModeBlockIsRealtimeSafeOnEveryRoad)
{
    kitrig::KitModeRig rig;
    rig.build(true, static_cast<std::size_t>(400 * kitrig::kBlock));
    ASSERT_NE(rig.worker, nullptr);
    for (std::int64_t f = 150; f < 153; ++f)
        rig.worker->stalledFeeds.insert(f);  // the model falls behind for three blocks
    const KitBlockCounts seen = countKitBlocks(rig, 330, [&](int i) {
        if (i == 200)
            rig.playHead.position += 48000;  // a jump
        if (i == 260)
            rig.setMode(1.0f);  // leave Kit mode while playing
    });
    EXPECT_TRUE(seen.total.clean()) << seen.total.describe();
    for (const int state : {render::kitstate::muting, render::kitstate::warming, render::kitstate::active,
                            render::kitstate::leaving, render::kitstate::off})
        EXPECT_GT(seen.statesSeen[static_cast<std::size_t>(state)], 0) << "state " << state << " was run";
    const render::FullKitRoom& room = test::ProcessorAccess::blockState(*rig.processor).fullKit;
    EXPECT_GE(room.transition.counters.underrunEpisodes, 1u);
}

TEST_F(KitModeRealtime, KitModeWithTheWorkerFailedIsRealtimeSafe)
{
    kitrig::KitModeRig rig;
    rig.build(false, static_cast<std::size_t>(64 * kitrig::kBlock));
    const KitBlockCounts seen = countKitBlocks(rig, 60, [](int) {});
    EXPECT_TRUE(seen.total.clean()) << seen.total.describe();
}

}  // namespace
}  // namespace kv6
