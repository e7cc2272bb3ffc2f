#include "audio/chain/LaneChain.h"

#include "audio/chain/ChainKit.h"

#include "audio/synth/SynthVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

using Floats = std::vector<float>;

TEST(DelayRingTest, DelaysAcrossWrapsForEveryDelayUpToTheBlock) {
    for (std::int64_t delay : {0, 1, 5, 8}) {
        SCOPED_TRACE(delay);
        DelayRing ring;
        ring.prepare(8 + static_cast<std::uint64_t>(delay), delay);  // tight: blocks wrap
        std::vector<float> all;
        for (int block = 0; block < 5; ++block) {
            Floats in(8), out(8);
            for (int i = 0; i < 8; ++i) in[static_cast<std::size_t>(i)] = static_cast<float>(block * 8 + i + 1);
            delayRingProcess(ring, in.data(), out.data(), 8);
            all.insert(all.end(), out.begin(), out.end());
        }
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i], i < static_cast<std::size_t>(delay) ? 0.0f : static_cast<float>(i - static_cast<std::size_t>(delay) + 1)) << i;
    }
}

TEST(GainRampTest, RampsLinearlyLandsOnTargetAndResetJumps) {
    GainRamp ramp;
    ramp.length = 4;
    ramp.setTarget(0.0f);
    Floats l(6, 1.0f), r(6, 2.0f);
    ramp.apply(l.data(), r.data(), 6);
    EXPECT_EQ(l, (Floats{0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(r[1], 1.0f);
    EXPECT_FALSE(ramp.moving());
    ramp.reset = 1;
    ramp.setTarget(0.5f);
    EXPECT_EQ(ramp.current, 0.5f);
    EXPECT_FALSE(ramp.moving());
    ramp.setTarget(0.5f);  // same target: no ramp
    EXPECT_FALSE(ramp.moving());
}

detect::HitEntry hitAt(std::int32_t offset, std::uint8_t source, std::int64_t host, std::int64_t mapFrame, float level) {
    detect::HitEntry e;
    e.offset = offset;
    e.hit.sourceKind = source;
    e.hit.hostPosition = host;
    e.hit.hitPosition = 7777;
    e.hit.mapFrame = mapFrame;
    e.hit.levelClamped = level;
    return e;
}

TEST(SynthTriggerTest, PretriggeredHitsDoNotTriggerTwice) {
    auto synth = std::make_unique<synth::SynthVoice>();
    SynthTriggerFilter filter;
    const SynthPretrigger pre[] = {{-5, 1.5f, 1, 1000}, {10, 0.5f, 3, 42}};
    const detect::HitEntry hits[] = {
        hitAt(3, 0, 1000, -1, 0.9f),   // matches the first pre-trigger
        hitAt(4, 5, -1, 42, 0.9f),     // matches by map frame
        hitAt(6, 0, -1, -1, 0.4f),     // keyed by hitPosition, no entry
        hitAt(8, 1, 5000, -1, 2.0f),   // external: no key
    };
    queueSynthTriggers(filter, *synth, pre, 2, hits, 4, 0, 48000.0, 3);
    ASSERT_EQ(synth->eventCount, 4);
    EXPECT_EQ(synth->events[0].offset, 0);  // negative offsets clamp
    EXPECT_EQ(synth->events[0].velocity, 1.0f);
    EXPECT_EQ(synth->events[1].offset, 10);
    EXPECT_EQ(synth->events[2].offset, 9);  // hit offset plus the synth delay
    EXPECT_EQ(synth->events[3].velocity, 1.0f);
    EXPECT_EQ(filter.hitsMatched, 2u);
    EXPECT_EQ(filter.hitsQueued, 2u);
    EXPECT_EQ(filter.count, 0);
}

TEST(SynthTriggerTest, FilterForgetsOldEntriesAndDropsTheOldestWhenFull) {
    auto synth = std::make_unique<synth::SynthVoice>();
    SynthTriggerFilter filter;
    std::vector<SynthPretrigger> pre;
    for (int i = 0; i < SynthTriggerFilter::kCapacity + 1; ++i) pre.push_back({0, 0.5f, 1, 100 + i});
    queueSynthTriggers(filter, *synth, pre.data(), static_cast<std::int32_t>(pre.size()), nullptr, 0, 0, 1000.0, 0);
    EXPECT_EQ(filter.count, SynthTriggerFilter::kCapacity);
    EXPECT_EQ(filter.entries[0].identity, 101);
    EXPECT_EQ(filter.entriesDropped, 1u);
    EXPECT_EQ(synth->eventCount, synth::kSynthEvents);
    EXPECT_EQ(filter.pretriggersQueued, pre.size());  // counted even when the synth list is full

    // One second later (1000 samples) the entries up to identity 100+k expire.
    synth->eventCount = 0;
    queueSynthTriggers(filter, *synth, nullptr, 0, nullptr, 0, 1120, 1000.0, 0);
    EXPECT_EQ(filter.entries[0].identity, 120);
    const detect::HitEntry late = hitAt(0, 0, 101, -1, 0.5f);
    queueSynthTriggers(filter, *synth, nullptr, 0, &late, 1, 1120, 1000.0, 0);
    EXPECT_EQ(synth->eventCount, 1);  // its entry was forgotten, so it triggers
}

TEST(StealthCrossfadeTest, FadesToTheReplacementAndBackAfterQuiet) {
    StealthCrossfade f;
    f.on = 1;
    f.fadeLength = 4;
    f.quietLength = 2;
    f.threshold = 0.1f;
    f.position = 100;
    ASSERT_TRUE(scheduleStealthStart(f, 99));   // stale: dropped
    ASSERT_TRUE(scheduleStealthStart(f, 101));
    const int n = 14;
    Floats o(n, 1.0f), r(n, 0.0f), outL(n), outR(n);
    for (int i = 0; i < 7; ++i) r[static_cast<std::size_t>(i)] = 0.5f;  // loud, then quiet
    stealthCrossfade(f, o.data(), o.data(), r.data(), r.data(), outL.data(), outR.data(), n);
    const Floats expected = {1.0f, 0.75f + 0.5f, 0.5f + 0.5f, 0.25f + 0.5f, 0.5f, 0.5f, 0.5f,
                             0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(outL[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(f.state, 0);
    EXPECT_EQ(f.count, 0);
}

// A lane engine with the chain sized for 16-sample blocks: look-ahead 2,
// dry and history delays 3.
struct ChainFixture {
    std::unique_ptr<kv6::LaneEngine> lane = std::make_unique<kv6::LaneEngine>();
    Floats outL = Floats(16), outR = Floats(16);
    test::ChainKit kit{1, 64};
    std::unique_ptr<LayerEngine> player;

    // Gives the lane a primary layer engine with a kit: the instrument path.
    void loadKit() {
        player = test::playerFor(&kit, 16);
        lane->handover.inlineEngine = player.get();
    }

    ChainFixture() {
        prepareLaneChain(lane->chain, 16, 2, 3, 3);
        lane->chain.dormancy.silenceLimit = 16;
    }
    void run(const Floats& l, const Floats& r, std::int32_t frames = 16) {
        laneChain(*lane, 0, l.data(), r.data(), frames, outL.data(), outR.data(), frames);
    }
};

Floats ramp16(float scale) {
    Floats v(16);
    for (int i = 0; i < 16; ++i) v[static_cast<std::size_t>(i)] = scale * static_cast<float>(i + 1);
    return v;
}

TEST(LaneChainTest, PlainPathDelaysTheInputAndSilentLanesGoDormant) {
    const Floats zero(16, 0.0f);
    // A lane that never heard anything: the first block past the silence limit
    // stores a snapshot, the next finds it unchanged, the third is dormant.
    {
        ChainFixture s;
        const auto& d = s.lane->chain.dormancy;
        s.run(zero, zero);
        EXPECT_EQ(d.steady, 0);
        s.run(zero, zero);
        EXPECT_EQ(d.steady, 1);
        s.run(zero, zero);
        EXPECT_EQ(d.dormantBlocks, 1u);
    }

    ChainFixture f;
    const Floats in = ramp16(0.01f);
    f.run(in, in);
    EXPECT_EQ(f.outL[2], 0.0f);
    EXPECT_FLOAT_EQ(f.outL[3], in[0]);  // dry delay
    EXPECT_FLOAT_EQ(f.lane->chain.level.signalPeak, in[13]);  // aligned pair, look-ahead 2

    const auto& d = f.lane->chain.dormancy;
    // The strip's state is part of the snapshot: while its followers still
    // fall the lane stays awake, and it goes dormant once the slowest has
    // settled to 0 (its release flushes within 20 s at 44.1 kHz).
    int blocks = 0;
    for (; blocks < 8; ++blocks) f.run(zero, zero);
    EXPECT_EQ(d.steady, 0);
    for (; blocks < 20 * 44100 / 16 && d.steady == 0; ++blocks) f.run(zero, zero);
    ASSERT_EQ(d.steady, 1);
    EXPECT_GT(blocks, 44100 / 16);  // not before the envelopes fell
    f.run(zero, zero);
    EXPECT_EQ(d.dormantBlocks, 1u);
    f.run(zero, zero, 8);  // another block length ends it
    EXPECT_EQ(d.dormantBlocks, 1u);
    EXPECT_EQ(d.steady, 0);

    // -0.0 is sound: never dormant on it.
    ChainFixture g;
    const Floats negZero(16, -0.0f);
    for (int block = 0; block < 6; ++block) g.run(negZero, negZero);
    EXPECT_EQ(g.lane->chain.dormancy.dormantBlocks, 0u);
}

TEST(LaneChainTest, BlendChoosesBetweenAlignedInputAndReplacement) {
    struct Case {
        float blend;
        float expectedAt5;  // input 0.01 x (i + 1), look-ahead 2; no voices sound
    };
    for (const Case c : {Case{0.0f, 0.04f}, Case{1.0f, 0.0f}, Case{0.25f, 0.03f}}) {
        SCOPED_TRACE(c.blend);
        ChainFixture f;
        f.loadKit();
        f.lane->render.blendGain = c.blend;
        const Floats in = ramp16(0.01f);
        f.run(in, in);
        EXPECT_NEAR(f.outL[5], c.expectedAt5, 1e-6f);
        EXPECT_NEAR(f.outR[5], c.expectedAt5, 1e-6f);
    }
}

TEST(LaneChainTest, SynthSoloIgnoresTheInputAndBlend) {
    Floats outs[2];
    const Floats inputs[2] = {Floats(16, 0.0f), ramp16(0.05f)};
    for (int k = 0; k < 2; ++k) {
        ChainFixture f;
        f.loadKit();
        f.lane->render.blendGain = 0.5f;
        f.lane->synth.setRateAndSeed(7, 44100.0);
        f.lane->appliedSettings.voice.synthOn = 1;
        f.lane->appliedSettings.voice.synth.solo = 1;
        f.lane->synth.prepare(f.lane->appliedSettings.voice.synth);
        detect::HitEntry hit = hitAt(1, 1, 0, -1, 1.0f);
        f.lane->chain.blockHits = &hit;
        f.lane->chain.blockHitCount = 1;
        f.run(inputs[k], inputs[k]);
        outs[k] = f.outL;
    }
    EXPECT_EQ(outs[0], outs[1]);
    float peak = 0.0f;
    for (float v : outs[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);  // the synth sounds
}

TEST(LaneChainTest, AuditionRecirculatesTheDelayedOriginalAndFadesBack) {
    ChainFixture f;
    f.loadKit();
    f.lane->render.blendGain = 1.0f;  // the replacement is silent
    const Floats in = ramp16(0.01f);
    f.run(in, in);
    EXPECT_EQ(f.outL, Floats(16, 0.0f));
    // Auditioning loops what the history holds: the last three source samples first.
    f.lane->chain.auditionOriginal = 1;
    f.lane->chain.audition.reset = 1;
    f.run(in, in);
    EXPECT_FLOAT_EQ(f.outL[0], in[13]);
    EXPECT_FLOAT_EQ(f.outR[2], in[15]);
    EXPECT_EQ(f.outL[3], 0.0f);
    f.lane->chain.auditionOriginal = 0;
    f.lane->chain.audition.length = 4;
    f.run(in, in);
    // The history held the looped original (source sample 10) as the last written.
    EXPECT_FLOAT_EQ(f.outL[0], 0.75f * in[10]);  // fading out over the ramp
    EXPECT_EQ(f.outL[8], 0.0f);
}

}  // namespace
}  // namespace kv6::render
