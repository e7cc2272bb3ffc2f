/*
 * Checks which hits become voices in a lane, on which layer engine, and what those voices add to
 * the output. Several tests feed hits to laneChain through a KitLane whose input is silent, so the
 * output can be compared with the generated kit's own frames; one goes in through processLanes,
 * and others call insertChoke, stackLayerTakes, splitQueuedStarts or buildStackTriggers directly.
 * Hits are lent to the chain as a raw pointer and a count for one block, while voices, fade tails
 * and the remembered kit live on in the engines between blocks.
 */
#include "audio/chain/LaneVoices.h"

#include "audio/chain/ChainKit.h"
#include "audio/chain/LaneChain.h"
#include "audio/pass/LanePass.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

using test::ChainKit;
using test::playerFor;
using Floats = std::vector<float>;

constexpr std::int32_t kBlock = 256;

// Builds a hit at full level whose scheduledPosition equals its hitPosition, so nothing shifts or
// scales the voice and the output can match the kit's frames exactly. The default source 2 is
// neither detected (0) nor external (1), the two kinds the stack layer tests tell apart.
detect::HitEntry kitHit(std::int32_t offset, std::int32_t sample, std::uint8_t source = 2) {
    detect::HitEntry e;
    e.offset = offset;
    e.hit.sourceKind = source;
    e.hit.level = 1.0f;
    e.hit.levelClamped = 1.0f;
    e.hit.sampleChoice.sample = sample;
    e.hit.hitPosition = offset;
    e.hit.scheduledPosition = offset;
    return e;
}

// End to end: a committed-map hit through the six-lane pass plays its kit
// sample into the lane output from the hit's offset on, exactly, and carries
// on into the next block. The chain adds no delay of its own to the voices.
TEST(LaneChainKit, MapHitPlaysItsSampleFromItsOffsetThroughThePass) {
    ChainKit kit(2, 600);
    auto player = playerFor(&kit);
    auto lane = std::make_unique<kv6::LaneEngine>();
    prepareLaneChain(lane->chain, kBlock, 64, 32, 32);
    lane->handover.inlineEngine = player.get();

    auto pass = std::make_unique<EngineRecord>();
    pass->engineActive = 1;
    // The lane outputs start at 9, so the zeros expected before the hit must have been written by
    // the pass.
    Floats silence(kBlock, 0.0f), mainL(kBlock), mainR(kBlock), laneL(kBlock, 9.0f), laneR(kBlock, 9.0f);
    BlockIoRecord io{};
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        pass->lanes[k].lane = static_cast<std::uint32_t>(k);
        pass->lanes[k].prepareHistory(8192, 1, 0);
        io.lanes[k] = LaneInputPair{silence.data(), silence.data(), kBlock};
    }
    io.mainLeft = silence.data();
    io.mainRight = silence.data();
    io.mainLength = kBlock;
    io.length = kBlock;
    pass->laneEngines[1] = lane.get();
    pass->laneOutputs[1] = {laneL.data(), laneR.data()};
    const OutputPair out{mainL.data(), mainR.data(), kBlock, 0};

    map::CommittedHit hit;
    hit.lane = 1;
    hit.sample = 2;
    hit.level = 1.0f;
    hit.levelClamped = 1.0f;
    // At 200 in a 256-frame block the voice sounds for 56 frames here, and the next block must
    // continue with kit frame 56.
    constexpr std::int32_t o = 200;
    const MapEventRef events[] = {{o, &hit}};
    processLanes(*pass, io, 0, nullptr, events, 1, out);
    for (std::int32_t i = 0; i < o; ++i) ASSERT_EQ(laneL[static_cast<std::size_t>(i)], 0.0f) << i;
    for (std::int32_t i = o; i < kBlock; ++i) {
        ASSERT_EQ(laneL[static_cast<std::size_t>(i)], kit.at(2, i - o)) << i;
        ASSERT_EQ(laneR[static_cast<std::size_t>(i)], kit.at(2, i - o)) << i;
    }
    // No events this time: the sound can only come from the voice the first block left running.
    processLanes(*pass, io, kBlock, nullptr, nullptr, 0, out);
    for (std::int32_t i = 0; i < kBlock; ++i)
        ASSERT_EQ(laneL[static_cast<std::size_t>(i)], kit.at(2, kBlock - o + i)) << i;
    EXPECT_EQ(player->hitsTriggered, 1u);
}

// A lane engine whose primary layer engine plays a generated kit; the input
// is silent, so the output is the voices alone.
struct KitLane {
    // Members are built in this order and destroyed in reverse. The player is made from the kit's
    // address and the lane holds a raw pointer to the player, so the kit must come first and the
    // lane after the player.
    ChainKit kit;
    std::unique_ptr<LayerEngine> player;
    std::unique_ptr<kv6::LaneEngine> lane = std::make_unique<kv6::LaneEngine>();
    Floats in = Floats(kBlock, 0.0f), outL = Floats(kBlock), outR = Floats(kBlock);
    std::int64_t position = 0;

    explicit KitLane(std::int64_t frames = 100000) : kit(2, frames), player(playerFor(&kit)) {
        prepareLaneChain(lane->chain, kBlock, 0, 0, 0);
        lane->handover.inlineEngine = player.get();
    }
    // Runs one block and moves the position on, so consecutive calls form a continuous stream. The
    // hits are a copy that dies on return, which is why the chain's pointer to them is cleared; a
    // test that wants to read back what the chain wrote into its hits has to call laneChain
    // itself.
    void run(std::vector<detect::HitEntry> hits = {}) {
        lane->chain.blockHits = hits.data();
        lane->chain.blockHitCount = static_cast<std::int32_t>(hits.size());
        laneChain(*lane, position, in.data(), in.data(), kBlock, outL.data(), outR.data(), kBlock);
        lane->chain.blockHits = nullptr;
        lane->chain.blockHitCount = 0;
        position += kBlock;
    }
};

TEST(LaneChainKit, UnloadingStopsTheVoicesAndCancelsTheFadeTail) {
    struct Case {
        std::uint8_t clearOnUnload;
        bool voiceStillActive;  // after the unloaded block
        bool tailOnReload;      // a new kit fades the old output in
    };
    // Both cases fall silent without a kit. With clearOnUnload the voice is gone and the new kit
    // starts from silence; without it the voice slot stays active and the first frame after the
    // reload repeats the last level heard.
    for (const Case c : {Case{1, false, false}, Case{0, true, true}}) {
        SCOPED_TRACE(static_cast<int>(c.clearOnUnload));
        KitLane f;
        f.lane->chain.clearOnUnload = c.clearOnUnload;
        f.run({kitHit(0, 1)});
        const float last = f.outL[kBlock - 1];
        ASSERT_GT(last, 0.0f);

        f.player->setInstrument(nullptr);
        f.run();
        EXPECT_EQ(f.outL, Floats(kBlock, 0.0f));
        EXPECT_EQ(f.player->voices[0].active != 0, c.voiceStillActive);
        EXPECT_EQ(f.player->tailLeft, 0);

        ChainKit other(1, 1000);
        f.player->setInstrument(&other.instrument);
        f.run();
        EXPECT_FLOAT_EQ(f.outL[0], c.tailOnReload ? last : 0.0f);
        EXPECT_EQ(f.outL[kBlock - 1], 0.0f);  // 220 frames of tail at 44.1 kHz, no voice
    }
}

// Hit A (layer 2 by its measured level) then hit B (layer 0): B's choke fades
// A's voice over 4 frames; B's own voice is untouched. Without a choke time
// no layers are given and both ring on.
TEST(LaneChainKit, VoiceLayersAndChokes) {
    struct Case {
        float chokeSeconds;
        std::uint8_t layerA, layerB;
        std::uint64_t issued, choked;
    };
    // 4 / 44100 s is four frames at 44.1 kHz. Both hits issue a choke, yet only one voice is
    // choked, as nothing sounds before A. A layer of 255 means none was given.
    for (const Case c : {Case{4.0f / 44100.0f, 2, 0, 2, 1}, Case{0.0f, 255, 255, 0, 0}}) {
        SCOPED_TRACE(c.chokeSeconds);
        KitLane f;
        f.lane->chain.voiceLayersOn = 1;
        f.lane->chain.chokeSeconds = c.chokeSeconds;
        auto& choice = f.player->choiceSettings.layerChoice;
        choice.positionMode = 1;
        choice.threshold1 = 0.3f;
        choice.threshold2 = 0.7f;
        std::vector<detect::HitEntry> hits{kitHit(0, 1), kitHit(100, 2)};
        // Both hits keep levelClamped at 1, so the layers must come from articulationLevel: 0.9 is
        // above threshold2 (0.7) and gives layer 2, 0.1 is below threshold1 (0.3) and gives layer
        // 0.
        hits[0].hit.articulationLevel = 0.9f;
        hits[1].hit.articulationLevel = 0.1f;
        f.lane->chain.blockHits = hits.data();
        f.lane->chain.blockHitCount = 2;
        // Called directly because run() would hand the chain a copy, and voiceLayer is read back
        // from these hits.
        laneChain(*f.lane, 0, f.in.data(), f.in.data(), kBlock, f.outL.data(), f.outR.data(), kBlock);
        EXPECT_EQ(hits[0].hit.voiceLayer, c.layerA);
        EXPECT_EQ(hits[1].hit.voiceLayer, c.layerB);
        EXPECT_EQ(f.lane->chain.chokesIssued, c.issued);
        EXPECT_EQ(f.player->chokedVoices, c.choked);
        EXPECT_FLOAT_EQ(f.outL[99], f.kit.at(1, 99));
        // The choke starts at 100, so by 104 its four frames are over and only B's voice, four
        // frames in, is left; unchoked, both voices add up.
        const float a104 = c.choked != 0 ? 0.0f : f.kit.at(1, 104);
        EXPECT_FLOAT_EQ(f.outL[104], a104 + f.kit.at(2, 4));
    }
}

// The strip's post equaliser shapes the instrument path's output; its gate
// and pre stages keep only the plain path's state.
TEST(LaneChainKit, PostStripShapesTheKitAndTheGateStaysOut) {
    struct Case {
        const char* name;
        std::uint8_t gate, eq;
        bool exact;
    };
    // The silent input stays under the 0 dB threshold, so the gate is closed, and the kit must
    // still come out bit for bit. The equaliser's boost has to change at least one sample.
    for (const Case c : {Case{"strip off", 0, 0, true}, Case{"gate on, closed", 1, 0, true}, Case{"post EQ +12 dB", 0, 1, false}}) {
        KitLane f;
        auto& fx = f.lane->appliedSettings.effects;
        fx.gateOn = c.gate;
        fx.gateThresholdDb = 0.0f;
        fx.eqOn = c.eq;
        fx.postBands[1].gain = 12.0f;
        f.run({kitHit(0, 1)});
        bool exact = true;
        for (std::int32_t i = 0; i < kBlock; ++i) exact = exact && f.outL[static_cast<std::size_t>(i)] == f.kit.at(1, i);
        EXPECT_EQ(exact, c.exact) << c.name;
    }
}

// The block's last hit designs the morph send's colour; a block without
// hits keeps it.
TEST(LaneChainKit, HitsDesignTheMorphTone) {
    KitLane f;
    f.lane->morphTone.applySettings(1, 0.0f, 0.42f);
    struct Step {
        std::vector<float> levels;
        float wet;
    };
    // The steps share one lane, so the empty one shows that wet is kept. The last hit's level sets
    // it as 0.707 + 1.206 x level, capped at 1: level 1 would give 1.913 and yields 1.0, while 0.1
    // gives 0.8276.
    const Step steps[] = {{{0.0f, 1.0f}, 1.0f}, {{}, 1.0f}, {{1.0f, 0.0f}, 0.707f}, {{0.1f}, 0.707f + 0.1f * 1.206f}};
    for (const Step& s : steps) {
        std::vector<detect::HitEntry> hits;
        for (std::size_t i = 0; i < s.levels.size(); ++i) {
            hits.push_back(kitHit(static_cast<std::int32_t>(i), 1));
            hits.back().hit.levelClamped = s.levels[i];
        }
        f.run(hits);
        EXPECT_NEAR(f.lane->morphTone.wet, s.wet, 1e-6f);
    }
}

// A stack layer that takes up a new kit in this block still gets the block's
// chokes: the lower-layer hit at 100 fades the voice the hit at 0 started.
TEST(StackLayers, ANewKitKeepsTheBlocksChokes) {
    KitLane f;
    ChainKit first(1, 100000), second(1, 100000, 2.0f);
    auto stack = playerFor(&first);
    f.lane->handover.slots[0].engine.store(stack.get());
    f.lane->chain.stackOn = 1;
    f.lane->chain.voiceLayersOn = 1;
    f.lane->chain.chokeSeconds = 4.0f / 44100.0f;
    auto& choice = f.player->choiceSettings.layerChoice;
    choice.positionMode = 1;
    choice.threshold1 = 0.3f;
    choice.threshold2 = 0.7f;
    f.run();
    stack->setInstrument(&second.instrument);
    // Source 1 makes the hits external, so the stack layer takes them as well as the primary
    // engine, and each engine ends up with one choked voice.
    std::vector<detect::HitEntry> hits{kitHit(0, 1, 1), kitHit(100, 1, 1)};
    hits[0].hit.articulationLevel = 0.9f;
    hits[1].hit.articulationLevel = 0.1f;
    f.run(hits);
    EXPECT_EQ(stack->rememberedInstrument, &second.instrument);
    EXPECT_EQ(stack->chokedVoices, 1u);
    EXPECT_EQ(f.player->chokedVoices, 1u);
}

TEST(ChokeList, OrderedInsertAfterEqualOffsetsAndAFullListDrops) {
    LayerEngine engine;
    struct Step {
        std::int32_t offset, layer;
        bool kept;
    };
    const Step steps[] = {{50, 1, true}, {10, 2, true}, {50, 3, true}, {30, 4, true}, {10, 5, true}};
    // By layer, the list grows from 1 to 2 1, then 2 1 3, 2 4 1 3 and 2 5 4 1 3.
    for (const Step& s : steps) EXPECT_EQ(insertChoke(engine, {s.offset, s.layer, 8}), s.kept);
    const std::vector<std::int32_t> layers{2, 5, 4, 1, 3};  // equal offsets keep their arrival order
    for (std::size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(engine.chokes[i].voiceLayer, layers[i]) << i;

    while (engine.chokeCount < kMaxChokes) ASSERT_TRUE(insertChoke(engine, {0, 9, 8}));
    // Offset 0 would sort ahead of the entries at 50, but a full list refuses the newcomer and
    // pushes nothing out, so a 50 is still last.
    EXPECT_FALSE(insertChoke(engine, {0, 7, 8}));  // the 65th
    EXPECT_EQ(engine.chokeCount, kMaxChokes);
    EXPECT_EQ(engine.chokes[kMaxChokes - 1].offset, 50);
}

TEST(StackLayerSelect, WhichBlockHitsALayerTakes) {
    struct Case {
        const char* name;
        std::uint8_t source;
        float level;
        std::int8_t articulation;
        // In order: the level window on a 0 to 127 scale, a class mask where 0 sets no limit, and
        // the mode. The hit's level is scaled by 127 and rounded, so 0.8 gives 102 and misses a
        // window ending at 63, while 63.4 / 127 gives 63 and fits.
        StackLayerSelect select;
        std::uint8_t queued;
        std::uint8_t choiceMode;
        bool taken;
    };
    // A class is a bit number in both masks, so 0x04 stands for class 2, and class 9 lies beyond
    // the eight bits of the queue mask. Mode 0 passes over queued classes; mode 1 wants a queued
    // class and takes it in choice mode 2 but not 1; mode 2 takes one in choice mode 1.
    const Case cases[] = {
        {"detected hits come through the queue", 0, 0.5f, -1, {}, 0, 0, false},
        {"external, no class", 1, 0.5f, -1, {}, 0, 0, true},
        {"class not queued", 1, 0.5f, 2, {}, 0x00, 0, true},
        {"class queued", 1, 0.5f, 2, {}, 0x04, 0, false},
        {"class 9 passes mode 0", 1, 0.5f, 9, {}, 0xff, 0, true},
        {"above the window", 1, 0.8f, -1, {0, 63, 0, 0}, 0, 0, false},
        {"inside the window", 1, 0.4f, -1, {0, 63, 0, 0}, 0, 0, true},
        {"window edge rounds", 1, 63.4f / 127.0f, -1, {0, 63, 0, 0}, 0, 0, true},
        {"masked class", 1, 0.5f, 2, {0, 127, 0x04, 0}, 0, 0, true},
        {"class outside the mask", 1, 0.5f, 1, {0, 127, 0x04, 0}, 0, 0, false},
        {"masked but queued", 1, 0.5f, 2, {0, 127, 0x04, 0}, 0x04, 0, false},
        {"mode 1 takes queued classes in choice mode 2", 1, 0.5f, 2, {0, 127, 0, 1}, 0x04, 2, true},
        {"mode 1 in choice mode 1", 1, 0.5f, 2, {0, 127, 0, 1}, 0x04, 1, false},
        {"mode 2 in choice mode 1", 1, 0.5f, 2, {0, 127, 0, 2}, 0x04, 1, true},
        {"mode 1, class not queued", 1, 0.5f, 2, {0, 127, 0, 1}, 0x00, 2, false},
        {"mode 1, outside its mask", 1, 0.5f, 2, {0, 127, 0x01, 1}, 0x04, 2, false},
        {"mode 1, no class", 1, 0.5f, -1, {0, 127, 0, 1}, 0xff, 2, false},
    };
    for (const Case& c : cases) {
        detect::HitRecord hit;
        hit.sourceKind = c.source;
        hit.levelClamped = c.level;
        hit.articulationClass = c.articulation;
        EXPECT_EQ(stackLayerTakes(hit, c.select, c.queued, c.choiceMode), c.taken) << c.name;
    }
}

TEST(QueuedStarts, SplitTheBlockBetweenThePrimaryEngineAndTheStartRing) {
    struct Case {
        const char* name;
        std::uint8_t mask;
        std::uint8_t all;
        std::vector<std::int32_t> primary;  // offsets the primary engine plays
        std::vector<std::int32_t> queued;   // offsets that became queued starts
    };
    // Offsets 0..4: classes 0, 1, none, 9, 1 (the last without a host position).
    const Case cases[] = {
        {"nothing queued", 0x00, 0, {0, 1, 2, 3, 4}, {}},
        {"class 1 queued", 0x02, 0, {0, 2, 3}, {1}},
        {"queued class absent", 0x10, 0, {0, 1, 2, 3, 4}, {}},
        {"every hit queued", 0x00, 1, {}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        auto chain = std::make_unique<LaneChainState>();
        std::vector<detect::HitEntry> hits;
        const std::int8_t classes[] = {0, 1, -1, 9, 1};
        for (std::int32_t i = 0; i < 5; ++i) {
            detect::HitEntry e = kitHit(i, 1);
            e.hit.articulationClass = classes[i];
            e.hit.hitPosition = 1000 + i;
            e.hit.scheduledPosition = 1500 + i;
            // Hit 4 has class 1 but no host position: when its class is queued it leaves the
            // primary list without becoming a queued start.
            e.hit.hostPosition = i == 4 ? -1 : 7000 + i;
            e.hit.mapFrame = 40 + i;
            hits.push_back(e);
        }
        chain->blockHits = hits.data();
        chain->blockHitCount = 5;
        chain->queuedArticulations = c.mask;
        chain->queueAllHits = c.all;
        const PrimaryList list = splitQueuedStarts(*chain, 77);
        std::vector<std::int32_t> primary;
        for (std::int32_t i = 0; i < list.count; ++i) primary.push_back(list.entries[i].offset);
        EXPECT_EQ(primary, c.primary) << c.name;
        std::vector<std::int32_t> queued;
        for (std::uint64_t i = 0; i < chain->queuedStartCount; ++i) {
            const QueuedVoiceStart& q = chain->queuedStarts[i];
            const auto at = static_cast<std::int32_t>(q.hostPosition - 7000);
            queued.push_back(at);
            // For hit 1: 1501 - 1001 + 7001 = 7501.
            EXPECT_EQ(q.startHostPosition, 7500 + at) << c.name;  // scheduled - hit + host
            EXPECT_EQ(q.instrumentIdentity, 77u) << c.name;
            EXPECT_EQ(q.mapFrame, 40 + at) << c.name;
        }
        EXPECT_EQ(queued, c.queued) << c.name;
    }
}

// A stack layer's triggers: its queue's due hits and the external hits it
// takes, merged by offset (a queued hit goes before a taken one at the same
// offset).
TEST(StackLayers, DueTriggersAndTakenHitsMergeInOffsetOrder) {
    ChainKit kit(2, 1000);
    auto engine = playerFor(&kit);
    auto chain = std::make_unique<LaneChainState>();
    HitQueue& q = engine->hitQueue;
    q.beginBlock(0);
    detect::HitRecord a;
    a.soundPosition = 0;
    a.scheduledPosition = 5;
    a.sampleChoice.sample = 2;
    q.post(a);
    q.advance(1);
    detect::HitRecord b = a;
    b.soundPosition = 1;
    b.scheduledPosition = 20;
    q.post(b);
    q.advance(2);

    // The external hit ties with the queued one at 5 and is told apart by its sample, 1 against 2;
    // the detected hit at 6 is left out, as such hits come through the queue.
    std::vector<detect::HitEntry> hits{kitHit(5, 1, 1), kitHit(6, 1, 0)};  // external, detected
    chain->blockHits = hits.data();
    chain->blockHitCount = 2;
    buildStackTriggers(*chain, *engine, StackLayerSelect{}, 0, 0, kBlock);
    ASSERT_EQ(chain->layerTriggerCount, 3);
    const std::int32_t offsets[] = {5, 5, 20};
    const std::int32_t samples[] = {2, 1, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chain->layerTriggers[i].offset, offsets[i]) << i;
        EXPECT_EQ(chain->layerTriggers[i].sample, samples[i]) << i;
    }
    EXPECT_EQ(q.blockStart, kBlock);  // ready for the next block's hand-overs

    // A hit queued for the old kit does not play on a new one.
    detect::HitRecord c = a;
    // Due at offset 3 of the second block, so only the change of kit keeps it from playing there.
    c.soundPosition = kBlock;
    c.scheduledPosition = kBlock + 3;
    q.post(c);
    q.advance(kBlock + 1);
    ChainKit other(1, 1000);
    engine->setInstrument(&other.instrument);
    chain->blockHitCount = 0;
    buildStackTriggers(*chain, *engine, StackLayerSelect{}, 0, kBlock, kBlock);
    EXPECT_EQ(chain->layerTriggerCount, 0);
    EXPECT_EQ(engine->rememberedInstrument, &other.instrument);
    // The kit change also starts a fade tail of 220 frames, about 5 ms at 44.1 kHz.
    EXPECT_EQ(engine->tailLeft, 220);
}

// An external hit sounds on the primary engine and, with the stack switch on,
// on a stack layer added through its gain ramp.
TEST(StackLayers, AddIntoTheVoicesThroughTheirGain) {
    struct Case {
        std::uint8_t stackOn;
        float gain;
        float stackShare;  // of the stack kit in the output
    };
    for (const Case c : {Case{1, 1.0f, 1.0f}, Case{1, 0.0f, 0.0f}, Case{1, 0.5f, 0.5f}, Case{0, 1.0f, 0.0f}}) {
        SCOPED_TRACE(c.gain);
        KitLane f;
        ChainKit stackKit(1, 1000, 10.0f);
        auto stack = playerFor(&stackKit);
        // Index 3 ties the engine slot, its target gain and its ramp together; all three must
        // match.
        f.lane->handover.slots[3].engine.store(stack.get());
        f.lane->chain.stackOn = c.stackOn;
        f.lane->layerRamps[3].target = c.gain;
        // With reset set the ramp jumps to its target, so the frames right after the hit already
        // carry the full share.
        f.lane->chain.layerGains[3].reset = 1;
        f.run({kitHit(10, 1, 1)});
        for (std::int32_t k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ(f.outL[static_cast<std::size_t>(10 + k)], f.kit.at(1, k) + c.stackShare * stackKit.at(1, k)) << k;
        EXPECT_EQ(f.outL[9], 0.0f);
    }
}

}  // namespace
}  // namespace kv6::render
