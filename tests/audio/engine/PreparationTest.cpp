/*
 * Takes a processor through two calls of prepareToPlay and checks, through the test access class,
 * that the render engine's sizes follow the host's rate and block size and that its worker runs
 * after each.
 */
#include "processor/Kolvaren6AudioProcessor.h"

#include <gtest/gtest.h>

#include "support/ProcessorAccess.h"

#include <memory>

using Access = kv6::test::ProcessorAccess;

namespace {

class Preparation : public ::testing::Test {
protected:
    // As a fixture member it outlives the processor, which is a local of the test body.
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(Preparation, RebuildsTheEngineAtTheHostRate)
{
    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    EXPECT_EQ(Access::engine(*p).renderEngine.prepared.load(), 0);
    p->prepareToPlay(48000.0, 8);
    const kv6::render::RenderEngine& e = Access::engine(*p).renderEngine;
    EXPECT_EQ(e.prepared.load(), 1);
    EXPECT_EQ(e.lanesReady.load(), 1);
    EXPECT_EQ(e.derived.maxBlock, 16);  // at least 16
    // 80 ms: 48000 * 0.08 = 3840, and 7680 at 96 kHz below.
    EXPECT_EQ(e.derived.lookAhead, 3840);
    EXPECT_EQ(e.worker.running.load(), 1);
    EXPECT_EQ(e.worker.entries.size(), 1536u);
    EXPECT_EQ(e.lanes[5].laneReverb.maxIrLength, 576000);
    EXPECT_GT(e.givenConfig.installedMemoryMiB, 0u);

    p->prepareToPlay(96000.0, 1024);  // a second preparation rebuilds in full
    EXPECT_EQ(e.derived.lookAhead, 7680);
    EXPECT_EQ(e.lanes[0].scratch[0].size(), 1024u);
    EXPECT_EQ(e.worker.running.load(), 1);
}

}  // namespace
