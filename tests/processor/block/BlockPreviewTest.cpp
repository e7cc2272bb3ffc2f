#include "processor/ProcessorFixture.h"
#include "processor/block/BlockRender.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv6::test {
namespace {

using BlockPreviewTest = ProcessorFixture;

// The block's preview step reaches the processor's own player, and adds
// nothing while the host renders offline.
TEST_F(BlockPreviewTest, TheBlockMixesTheProcessorsPreviewClipsInRealtimeOnly)
{
    auto p = make();
    p->prepareToPlay(48000.0, 64);
    block::BlockEngine& blocks = Access::blocks(*p);
    lib::PreviewPlayer& player = Access::services(*p).previewPlayer;
    juce::AudioBuffer<float> b(2, 64);
    b.clear();
    render::mixPreviewIntoOutput(blocks, b);  // the audio runs before the clip is posted
    const std::vector<float> clip(32, 0.25f);

    for (const bool offline : {false, true}) {
        p->setNonRealtime(offline);
        ASSERT_TRUE(player.playBuffer(clip.data(), clip.size(), 1, 48000));
        b.clear();
        render::mixPreviewIntoOutput(blocks, b);
        for (int i = 0; i < 64; ++i) {
            const float expected = !offline && i < 32 ? 0.25f : 0.0f;
            ASSERT_EQ(b.getSample(0, i), expected) << (offline ? "offline " : "realtime ") << i;
            ASSERT_EQ(b.getSample(1, i), expected) << (offline ? "offline " : "realtime ") << i;
        }
    }
}

}  // namespace
}  // namespace kv6::test
