/*
 * Checks how assembled lane pairs are copied into the host's output buffer, and that completing a
 * block does not write them a second time. The fixture sets the lane routing, prepares the output
 * assembly and fills lane 1's pair by hand, so no audio has to be rendered. The tests then set the
 * written flags themselves before calling the render functions.
 */
#include "audio/ProcessorFixture.h"
#include "audio/block/BlockRender.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

class DirectOutsTest : public ProcessorFixture {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p = make();
    juce::AudioBuffer<float> buffer{8, 16};

    render::OutputAssembly& outputs() { return Access::engine(*p).renderEngine.outputs; }
    block::BlockEngine& blocks() { return Access::blocks(*p); }

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        auto& outs = Access::host(*p).laneDirectOuts;
        for (auto& o : outs)
            o = {};
        // Lane 1 goes to channels 2 and 3. Lane 4 would need channels 7 and 8, but the buffer's
        // last channel is 7.
        outs[1] = {true, 2};
        outs[4] = {true, 7};  // no room for the pair: not mapped
        std::array<std::int64_t, render::kPassLanes> delays{};
        outputs().prepare(16, delays, 0);
        outputs().directLeft[1].assign(16, 0.25f);
        outputs().directRight[1].assign(16, -0.25f);
        // 9.0 is neither silence nor a lane value, so a sample that still holds it was not
        // written.
        for (int ch = 0; ch < 8; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 9.0f, 16);
    }
};

TEST_F(DirectOutsTest, CopiesAssembledPairsAndSilencesUnrenderedOnes)
{
    render::DirectOutMap map{};
    ASSERT_TRUE(render::mapLaneDirectOuts(map, Access::host(*p).laneDirectOuts, buffer.getNumChannels()));
    // Not assembled this block: the pair is silent, never stale.
    render::writeLaneDirectOuts(map, blocks(), buffer, 16);
    EXPECT_EQ(buffer.getSample(2, 5), 0.0f);
    EXPECT_EQ(buffer.getSample(4, 5), 9.0f);

    // With directWritten set, the lane's audio is copied instead of silence. The copy resets the
    // flag to 0, so the same audio is not sent again in a later block unless it is assembled anew.
    outputs().directWritten = 1;
    render::writeLaneDirectOuts(map, blocks(), buffer, 16);
    EXPECT_EQ(buffer.getSample(2, 5), 0.25f);
    EXPECT_EQ(buffer.getSample(3, 15), -0.25f);
    EXPECT_EQ(buffer.getSample(7, 0), 9.0f);
    EXPECT_EQ(outputs().directWritten, 0);
}

TEST_F(DirectOutsTest, CompletionWritesOnlyWhenTheBlockDidNot)
{
    // The block has assembled its pair but not yet copied it out, so completion does the copy and
    // leaves directOutsWritten at 1. The second call finds that 1 and skips the copy.
    outputs().directWritten = 1;
    outputs().directOutsWritten = 0;
    render::completeDirectOuts(blocks(), buffer);
    EXPECT_EQ(buffer.getSample(2, 3), 0.25f);
    EXPECT_EQ(outputs().directOutsWritten, 1);  // left for this block

    // Already written: nothing touched, the flag cleared for the next block.
    juce::FloatVectorOperations::fill(buffer.getWritePointer(2), 9.0f, 16);
    render::completeDirectOuts(blocks(), buffer);
    EXPECT_EQ(buffer.getSample(2, 3), 9.0f);
    EXPECT_EQ(outputs().directOutsWritten, 0);
}

}  // namespace
}  // namespace kv6::test
