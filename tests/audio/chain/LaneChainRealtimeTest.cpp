/*
 * Runs a lane chain with its voices, stack layer, synth and effects switched on inside a
 * RealtimeScope and expects the scope's counts to be clean. The setup, along with one warm-up
 * block at position -n, comes before the scope, so only the block loop and the unloading are
 * measured. The closing checks on chokes, queued starts and stack triggers prove that the chain
 * was busy, since an idle one could pass too.
 */
#include "audio/chain/LaneChain.h"
#include "audio/pass/LaneGainOps.h"
#include "audio/synth/SynthVoice.h"
#include "audio/chain/ChainKit.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Five blocks of 64 hits fill the primary engine's 256 voices (and feed a
// stack layer), each hit issuing a choke; a sixth block of low-layer hits chokes
// them all and steals slots; then the kit is unloaded.
TEST(LaneChainRealtimeTest, ChainWithFullVoicesChokesAndGainOpsNeitherAllocatesNorLocks) {
    constexpr std::int32_t n = 256;
    test::ChainKit kit(2, 200000);
    test::ChainKit stackKit(1, 200000, 0.5f);
    auto primary = test::playerFor(&kit, n);
    auto stack = test::playerFor(&stackKit, n);
    auto lane = std::make_unique<kv6::LaneEngine>();
    prepareLaneChain(lane->chain, n, 64, 32, 32);
    lane->handover.inlineEngine = primary.get();
    lane->handover.slots[5].engine.store(stack.get());
    lane->render.blendGain = 0.5f;
    lane->appliedSettings.voice.synthOn = 1;
    lane->synth.setRateAndSeed(3, 48000.0);
    lane->synth.prepare(lane->appliedSettings.voice.synth);
    lane->chain.stealth.on = 1;
    lane->chain.stackOn = 1;
    lane->chain.voiceLayersOn = 1;
    lane->chain.chokeSeconds = 0.002f;
    // Bit 3 queues class 3: of the 64 hits in a block, i = 3, 8, ... 63 become queued starts, 13
    // in all, instead of going to the primary engine.
    lane->chain.queuedArticulations = 0x08;
    lane->appliedSettings.effects.eqOn = 1;
    lane->appliedSettings.effects.shaperOn = 1;
    lane->appliedSettings.effects.shaperAttack = 40.0f;
    primary->choiceSettings.layerChoice.positionMode = 1;
    primary->choiceSettings.layerChoice.threshold1 = 0.3f;
    primary->choiceSettings.layerChoice.threshold2 = 0.7f;
    std::vector<float> in(n, 0.25f), outL(n), outR(n);
    std::vector<detect::HitEntry> hits(64);
    DuckEnvelope duck;
    duck.fadeLength = 32;
    duck.holdLength = 16;
    duck.startOffset = 5;
    laneChain(*lane, -n, in.data(), in.data(), n, outL.data(), outR.data(), n);  // the strip prepares

    const kv6::test::RealtimeScope scope;
    for (int block = 0; block < 6; ++block) {
        for (std::int32_t i = 0; i < 64; ++i) {
            detect::HitEntry& e = hits[static_cast<std::size_t>(i)];
            // The chain writes results such as voiceLayer into the entries, so each block starts
            // from fresh ones.
            e = detect::HitEntry{};
            e.offset = i * 4;
            e.hit.sourceKind = i % 2 == 0 ? 1 : 2;
            e.hit.level = e.hit.levelClamped = 0.8f;
            e.hit.sampleChoice.sample = 1 + i % 2;
            e.hit.articulationLevel = block < 5 ? 0.9f : 0.1f;
            e.hit.articulationClass = static_cast<std::int8_t>(i % 5);
            e.hit.hostPosition = block * n + e.offset;
        }
        lane->chain.blockHits = hits.data();
        lane->chain.blockHitCount = 64;
        laneChain(*lane, block * n, in.data(), in.data(), n, outL.data(), outR.data(), n);
        duck.apply(outL.data(), outR.data(), n);
    }
    // Still inside the scope: dropping the kit, and the block after it, must not allocate or lock
    // either.
    primary->setInstrument(nullptr);
    lane->chain.blockHits = nullptr;
    lane->chain.blockHitCount = 0;
    laneChain(*lane, 6 * n, in.data(), in.data(), n, outL.data(), outR.data(), n);
    // Copied out before the expectations, because building a failure message may allocate while
    // the scope is still open.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GE(primary->chokedVoices, 200u);
    EXPECT_GT(lane->chain.queuedStartCount, 0u);
    EXPECT_GT(stack->hitsTriggered, 0u);
}

}  // namespace
}  // namespace kv6::render
