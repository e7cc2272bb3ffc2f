// Sample voices run on the audio thread: once the kernel tables, the window buffers and the
// stream pool are prepared, reads, voice blocks (plain and stretch) and source windows built
// from head and stream entry allocate, free and lock nothing. A program of its own: the
// probe interposes the allocation and lock functions.
#include "audio/stream/RenderWorker.h"
#include "audio/voices/LayerChoice.h"
#include "audio/voices/LayerEngine.h"
#include "../detect/TableSynth.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

using kv6::test::RealtimeScope;
using kv6::test::RtCounts;

std::vector<float> tone(std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(std::sin(0.03 * static_cast<double>(i)));
    return v;
}

TEST(VoiceAllocation, ReadsAndVoiceBlocksAllocateNothing)
{
    // Everything that may allocate, from the tables to the output vectors, is set up before the
    // scope below opens, because the probe counts from there on.
    prepareKernelTables();
    const std::vector<float> data = tone(48000);
    VoiceStretcher st;
    st.engine = std::make_unique<dsp::StretchEngine>();
    ASSERT_EQ(st.engine->setUpForRate(48000.0), dsp::StretchSetUpResult::ok);
    st.engine->prepareVoiceBuffers(512);
    std::vector<float> l(512, 0.0f);
    std::vector<float> r(512, 0.0f);
    double positions[64];
    float a[64];
    float b[64];

    const RealtimeScope scope;
    // A unit step, a slightly slower one and one that skips frames, each at both quality values,
    // so that six combinations of read are measured.
    for (const double step : {1.0, 0.93, 2.5}) {
        for (const std::uint8_t quality : {std::uint8_t{0}, std::uint8_t{1}}) {
            for (int i = 0; i < 64; ++i)
                positions[i] = 10.37 + step * i;
            interpolatedReadBlock({0.0, step, quality}, data.data(), 48000, data.data(), 48000, positions, a, b, 64);
            // A fresh voice for each combination, built inside the scope, so its construction has
            // to be free of allocation as well.
            SampleVoice v;
            v.active = 1;
            v.lengthLimit = 1 << 30;
            v.cursor = {100.25, step, quality};
            // A fade of 32 frames in a block of 512 measures both the frames with a changing gain
            // and the ones after it.
            v.fadeInLength = 32;
            v.fadeInLeft = 32;
            renderVoiceBlock(v, data.data(), 48000, data.data(), 48000, 0, 48000, l.data(), r.data(), 512);
        }
    }
    SampleVoice s;
    s.active = 1;
    s.lengthLimit = 1 << 30;
    s.stretchMode = 1;
    s.stretcher = &st;
    // The lead-in of 100 and the hand-over of 64 both end in the first block, so that block also
    // primes the engine, and the later ones run on the engine alone.
    s.leadInLeft = 100;
    s.crossfadeLength = 64;
    s.crossfadeLeft = 64;
    s.stretchRate = 0.8;
    s.cursor = {200.0, 1.0, 0};
    s.engineReadPosition = 200.0;
    // 20 blocks at rate 0.8 take roughly 8100 input frames plus the seek, well inside the 48000,
    // so the voice is still playing when the grouped preparation runs.
    for (int block = 0; block < 20; ++block)
        renderVoiceBlock(s, data.data(), 48000, data.data(), 48000, 0, 48000, l.data(), r.data(), 512);
    prepareGroupedVoiceBlock(s, data.data(), 48000, data.data(), 48000, 0, 48000, 512);
    // The counts are taken before the checks, since reporting a failure would itself allocate.
    const RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

TEST(VoiceAllocation, AssembledWindowsFromHeadAndStreamAllocateNothing)
{
    prepareKernelTables();
    auto ctx = std::make_unique<RenderWorkerContext>();
    StreamPoolSettings settings;
    settings.poolSize = 4;
    settings.enabled = 1;
    resetWorkerContext(*ctx, settings);
    sizeActiveStreamEntries(*ctx, 1);
    const std::int32_t entry = acquireStreamEntry(*ctx);
    ASSERT_GE(entry, 0);
    StreamEntry& e = *ctx->entries[static_cast<std::size_t>(entry)];
    // The test fills the stream's rings by hand in place of a worker. 2000 head frames and these
    // 20000 make up the sample's outputLength of 22000.
    for (std::size_t i = 0; i < 20000; ++i)
        e.rings[0][i] = e.rings[1][i] = 0.5f;
    // The write position is published after the frames are in the rings, the order a reader relies
    // on.
    e.writePos.store(20000);

    const std::vector<float> head = tone(2000);
    VoiceInstrument instrument;
    instrument.sampleCount = 1;
    VoiceSampleData d;
    d.outputLength = 22000;
    d.headLength = 2000;
    d.channels = 2;
    d.head[0] = head.data();
    d.head[1] = head.data();
    instrument.samples = {d};
    auto engine = std::make_unique<LayerEngine>();
    // The window buffers have to be prepared for the longest block rendered below, otherwise
    // building a window would have no room without allocating.
    engine->prepareWindows(512);
    engine->streamPool = ctx.get();
    engine->setInstrument(&instrument);
    engine->voiceSlotCount = 1;
    // Ties the acquired stream entry to voice slot 0. The voice is set up by hand here, so no
    // trigger has done this.
    engine->streamHandleBySlot[0] = {entry, 0};
    SampleVoice& v = engine->voices[0];
    // Sample numbers start at 1; 1 is the first element of instrument.samples.
    v.sample = 1;
    v.active = 1;
    v.lengthLimit = 1 << 30;
    // Starting at 1500.5 makes the first block cross frame 2000, where the head ends, so one
    // window has to be joined from head and stream.
    v.cursor = {1500.5, 1.0, 0};
    std::vector<float> l(512, 0.0f);
    std::vector<float> r(512, 0.0f);

    const RealtimeScope scope;
    // 30 blocks bring the position to about 16860, short of the sample's end, so the choke below
    // meets a voice that is still sounding.
    for (int block = 0; block < 30 && v.active != 0; ++block)
        renderVoiceSegment(*engine, 0, 512, l.data(), r.data());
    applyChoke(*engine, {0, 0, 100});
    const RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    // Shows that the voice really read from the stream; a run that stayed in the head would prove
    // little about it.
    EXPECT_GT(e.readPos.load(), 0);
}

TEST(VoiceAllocation, HundredTwentyEightHitsOfEightStartsInOneBlockAllocateNothing)
{
    auto ctx = std::make_unique<RenderWorkerContext>();
    StreamPoolSettings settings;
    settings.poolSize = 512;
    settings.enabled = 1;
    resetWorkerContext(*ctx, settings);
    sizeActiveStreamEntries(*ctx, 2);

    // Nine samples with streamed tails; sample 1 links to the eight others.
    const std::vector<float> head = tone(4000);
    TailSource tails;
    VoiceInstrument instrument;
    instrument.sampleCount = 9;
    instrument.tailSource = &tails;
    // With 4000 of 40000 frames in the head, each voice that starts needs a stream for the rest.
    for (int s = 0; s < 9; ++s) {
        VoiceSampleData d;
        d.outputLength = 40000;
        d.headLength = 4000;
        d.channels = 1;
        d.head[0] = head.data();
        instrument.samples.push_back(d);
    }
    instrument.slotRows = 1;
    instrument.slotColumns = 8;
    // One row of eight columns, holding sample numbers that count from 1.
    instrument.slotCells = {2, 3, 4, 5, 6, 7, 8, 9};
    auto engine = std::make_unique<LayerEngine>();
    engine->streamPool = ctx.get();
    engine->settings.slotGains.fill(1.0f);
    engine->settings.slotMix.fill(1.0f);
    engine->settings.slotMix[7] = 0.0f;  // one silent linked voice per hit
    engine->settings.timeRate = 0.75;      // stretch mode while stretchers last
    // The third value is the number of stretchers. 24 are far fewer than the 1024 starts of a
    // block, so the run covers both voices that get one and voices that go without.
    engine->setUpRenderState({48000.0f, 512, 24, 0.12f, 0.03f});
    engine->setInstrument(&instrument);
    // The trace and the logs are switched on so that their writes are measured too.
    engine->trace.enabled = 1;
    engine->levelMonitor.enabled = 1;
    engine->sampleLog.enabled = 1;
    std::vector<VoiceHit> hits(128);
    // Hits every 4 frames put the last one at 508, still inside the block of 512.
    for (std::size_t i = 0; i < hits.size(); ++i) {
        hits[i].offset = static_cast<std::int32_t>(i * 4);
        hits[i].sample = 1;
        hits[i].level = 0.5f;
        hits[i].levelClamped = 0.5f;
        hits[i].subSampleOffset = 0.3f;
        hits[i].voiceLayer = static_cast<std::uint8_t>(i % 3);
    }
    std::vector<float> l(512);
    std::vector<float> r(512);
    engine->chokes[0] = {100, 1, 32};
    engine->chokeCount = 1;

    const RealtimeScope scope;
    // The same hits are played in two blocks. The second one starts with the slots already taken,
    // so it has to replace voices that are sounding.
    sampleVoices(*engine, hits.data(), hits.size(), 0, l.data(), r.data(), 512);
    sampleVoices(*engine, hits.data(), hits.size(), 512, l.data(), r.data(), 512);
    const RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    // These checks make sure that the measured blocks went through the demanding paths: without
    // stolen voices, missing stretchers and stream requests, a zero count would say little.
    EXPECT_EQ(engine->hitsTriggered, 256u);
    EXPECT_GT(engine->voicesStolen, 0u);
    EXPECT_GT(engine->stretcherShortages, 0u);
    EXPECT_GT(engine->streamRequests, 0u);
    // 128 hits of eight starts. Two blocks make 2048 starts, so 1024 with none dropped also shows
    // that the list begins anew with each block.
    EXPECT_EQ(engine->startList.count, 1024u);
    EXPECT_EQ(engine->startList.dropped, 0u);
    // Stretch voices of one hit ran through the grouped pass.
    EXPECT_TRUE(std::any_of(engine->groups.begin(), engine->groups.end(),
                            [](const VoiceGroup& g) { return g.memberCount >= 2; }));
}

TEST(VoiceAllocation, LinkedLayerAndSampleChoicesAllocateNothing)
{
    prepareKernelTables();
    const std::vector<float> head = tone(256);
    // Two rows of three layers, four samples per cell, shared by two linked layer engines.
    std::map<std::pair<int, int>, std::vector<std::int32_t>> cells;
    // Numbers the samples 1 to 24 across the 2 * 3 * 4 places and ends at 25, which is why the
    // sample count is next - 1.
    std::int32_t next = 1;
    for (int b = 1; b <= 2; ++b)
        for (int c = 1; c <= 3; ++c)
            for (int i = 0; i < 4; ++i)
                cells[{b, c}].push_back(next++);
    const SelectionTable table = test::makeTable({0.3f, 0.8f}, cells);
    VoiceInstrument instrument;
    instrument.sampleCount = next - 1;
    // The instrument keeps a pointer to the table, so the table has to outlive both engines.
    instrument.selection = &table;
    instrument.selectionRowMemory = 1;
    for (std::int32_t s = 1; s < next; ++s) {
        VoiceSampleData d;
        d.outputLength = 256;
        d.headLength = 256;
        d.channels = 1;
        d.head[0] = head.data();
        instrument.samples.push_back(d);
    }
    LinkedLayers lane;
    lane.fixedLink = 4;
    std::vector<std::unique_ptr<LayerEngine>> engines;
    for (int k = 0; k < 2; ++k) {
        auto e = std::make_unique<LayerEngine>();
        e->setUpRenderState({48000.0f, 512, 0, 0.12f, 0.03f});
        e->setInstrument(&instrument);
        e->choiceSettings.layerLimit = 16;
        e->choiceSettings.rowMemory = 1;
        e->choiceSettings.layerChoice.positionMode = 1;
        e->choiceSettings.layerChoice.enabled = 1;
        e->choiceSettings.layerChoice.threshold1 = 0.3f;
        e->choiceSettings.layerChoice.threshold2 = 0.7f;
        e->choiceSettings.layerChoice.positionColumns = {1, 2, 3, 0};
        e->linkEnabled = 1;
        e->linkId = 4;  // the fixed link: the preset sample first, then the other's choice
        e->linkCallback = findLinkedChoice;
        e->linkContext = &lane;
        // The lane stores the raw address before the unique_ptr is moved into the vector; moving
        // the pointer leaves the engine where it is.
        lane.engines[static_cast<std::size_t>(lane.count++)] = e.get();
        engines.push_back(std::move(e));
    }
    std::vector<VoiceHit> hits(128);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        hits[i].offset = static_cast<std::int32_t>(i * 4);
        hits[i].hitPosition = static_cast<std::int64_t>(i * 4);
        // Runs through all 24 sample numbers, while the levels below repeat every 10 and every 7
        // hits, so the choices see many different combinations.
        hits[i].sample = static_cast<std::int32_t>(i % 24) + 1;
        hits[i].level = hits[i].levelClamped = 0.5f;
        hits[i].layerLevel = static_cast<float>(i % 10) / 10.0f;
        hits[i].sampleLevel = static_cast<float>(i % 7) / 7.0f;
        // Every fifth hit forces its position, so both the forced and the computed choice are
        // measured.
        hits[i].forcedPositionOn = i % 5 == 0 ? 1 : 0;
        hits[i].forcedPosition = static_cast<std::int8_t>(i % 3);
    }
    std::vector<float> l(512);
    std::vector<float> r(512);

    const RealtimeScope scope;
    // Both engines finish a block before either begins the next. They are given the same hits, and
    // the second can follow what the first has just chosen.
    for (std::int64_t block = 0; block < 2; ++block)
        for (auto& e : engines)
            sampleVoices(*e, hits.data(), hits.size(), block * 512, l.data(), r.data(), 512);
    const RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(engines[0]->hitsTriggered, 256u);
    EXPECT_GT(engines[0]->linkedChoices, 0u);
    // The second engine runs after the first in each block, so it should find at least as many
    // choices to follow.
    EXPECT_GE(engines[1]->linkedChoices, engines[0]->linkedChoices);
}

}  // namespace
}  // namespace kv6::render
