/*
 * Runs a prepared lane through several blocks inside a realtime probe and expects no allocation or
 * lock. Synth, hit and ducking are set up beforehand, so the blocks exercise more than an idle
 * chain.
 */
#include "audio/render/LaneChain.h"
#include "audio/render/LaneGainOps.h"
#include "audio/synth/SynthVoice.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

TEST(LaneChainRealtimeTest, ChainAndGainOpsNeitherAllocateNorLock) {
    auto lane = std::make_unique<kv6::LaneEngine>();
    prepareLaneChain(lane->chain, 256, 64, 32, 32);
    lane->render.loaded = 1;
    lane->render.blendGain = 0.5f;
    lane->appliedSettings.voice.synthOn = 1;
    lane->synth.setRateAndSeed(3, 48000.0);
    lane->synth.prepare(lane->appliedSettings.voice.synth);
    lane->chain.stealth.on = 1;
    std::vector<float> in(256, 0.25f), outL(256), outR(256);
    detect::HitEntry hit;
    hit.offset = 10;
    hit.hit.levelClamped = 0.8f;
    lane->chain.blockHits = &hit;
    lane->chain.blockHitCount = 1;
    DuckEnvelope duck;
    duck.fadeLength = 32;
    duck.holdLength = 16;
    duck.startOffset = 5;

    // Opened only after all vectors and buffers exist, so that setup is not counted.
    const kv6::test::RealtimeScope scope;
    for (int block = 0; block < 4; ++block) {
        laneChain(*lane, block * 256, in.data(), in.data(), 256, outL.data(), outR.data(), 256);
        duck.apply(outL.data(), outR.data(), 256);
    }
    // The fifth block starts at 1024 = 4 * 256 and covers the path with nothing loaded.
    lane->render.loaded = 0;
    laneChain(*lane, 1024, in.data(), in.data(), 256, outL.data(), outR.data(), 256);
    // Counts are copied before the assertion, since building its message may allocate.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

}  // namespace
}  // namespace kv6::render
