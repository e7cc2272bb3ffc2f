// The full-kit block steps on a prepared processor: the segments run the
// lanes on the delayed transport (the archive feed sees each segment's
// position), a split block's hits keep their block offsets, the pre-render
// primes the engine on its own buffer, and none of it allocates or locks.
#include "processor/block/BlockFixture.h"
#include "processor/block/ClickKit.h"
#include "processor/block/BlockRender.h"
#include "processor/block/FullKitSegments.h"
#include "processor/block/PreRender.h"
#include "audio/prepare/PassWiring.h"
#include "audio/fullkit/FullKitTestSupport.h"
#include "support/FakeModelWorker.h"
#include "support/RealtimeProbe.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kv6 {
namespace fullkit_block_test {

using test::BlockTest;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

render::TransportRecord hostAt(std::int64_t position, bool playing)
{
    render::TransportRecord t;
    t.playing = playing ? 1 : 0;
    t.positionValid = 1;
    t.position = position;
    return t;
}

// A block view off the model path (state 0) whose delayed dry signal is a
// ramp: frame i of the block reads (base + i) / 10,000.
struct DryView {
    std::vector<float> dry = std::vector<float>(kBlock, 0.0f);
    render::FullKitBlockView view;

    DryView(block::BlockEngine& e, std::int64_t latency)
    {
        const prepare::PassWiring* w = e.engine.renderEngine.passWiring.get();
        view.frames = kBlock;
        view.modelLatency = latency;
        view.delayedDry = {dry.data(), dry.data(), kBlock};
        view.silence = w != nullptr ? w->silence.data() : nullptr;
        view.inputLane = w != nullptr ? w->inputLane.load() : 0;
    }
    void ramp(int base)
    {
        for (int i = 0; i < kBlock; ++i)
            dry[static_cast<std::size_t>(i)] = static_cast<float>(base + i) / 10000.0f;
    }
};

class FullKitBlock : public BlockTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> prepared(float mode, bool midiTrigger = false)
    {
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", mode);
        if (midiTrigger)
            setParameter(*p, "input.midiTrigger", 1.0f);
        p->prepareToPlay(kRate, kBlock);
        return p;
    }

    // One block of the segment step under the callback lock, with the host transport given.
    static void segmentBlock(Kolvaren6AudioProcessor& p, const render::TransportRecord& host, const render::FullKitBlockView& view)
    {
        block::BlockEngine& e = Access::blocks(p);
        juce::AudioBuffer<float> out(2, kBlock);
        out.clear();
        const juce::ScopedLock lock(p.getCallbackLock());
        e.state.transport.block = host;
        render::runFullKitSegments(e, out, view);
    }
};

// Model latency 1,000 and play from block 10: the lanes' transport (what the
// input archive files the lanes' input under) starts playing 488 frames into
// block 11, at the host's play start position, with the dry audio of that frame.
TEST_F(FullKitBlock, SegmentsFeedTheDelayedTransport)
{
    auto p = prepared(2.0f);
    block::BlockEngine& e = Access::blocks(*p);
    render::InputArchiveFeed& feed = e.state.archiveFeed;
    feed.enabled = 1;
    DryView v(e, 1000);
    std::vector<std::uint32_t> writesAfter;
    for (int k = 0; k < 13; ++k) {
        v.ramp(k * kBlock);
        segmentBlock(*p, k >= 10 ? hostAt(kBlock * k, true) : hostAt(5120, false), v.view);
        writesAfter.push_back(feed.ring->write.load());
    }
    EXPECT_EQ(writesAfter[10], 0u) << "nothing plays for the lanes before block 11";
    ASSERT_EQ(writesAfter[11], 1u);
    const render::ArchivePacket& first = feed.ring->slots[0];
    EXPECT_EQ(first.channel, render::kArchiveChannels - 1);
    EXPECT_EQ(first.position, 5120);
    EXPECT_EQ(first.frames, 24);
    ASSERT_EQ(first.hasSamples, 1);
    EXPECT_FLOAT_EQ(first.samples[0], static_cast<float>(11 * kBlock + 488) / 10000.0f);
    // Block 12 plays on from 5,144 in two packets.
    ASSERT_EQ(writesAfter[12], 3u);
    EXPECT_EQ(feed.ring->slots[1].position, 5144);
    EXPECT_EQ(feed.ring->slots[2].position, 5144 + 256);

    const render::FullKitSegmentState& st = e.state.fullKitSegments;
    EXPECT_EQ(st.splitBlocks.load(), 1u);
    EXPECT_EQ(st.history.count, 13);
    EXPECT_EQ(st.history.time, 13 * kBlock);
    EXPECT_EQ(st.renderedFrames, 13 * kBlock);
}

// A host that moves by 1,000 frames per 512-frame block: every delayed window
// is cut at 488, and every block is a reposition. A MIDI trigger at offset 500
// is queued to play a block later, but the reposition of the block's second
// segment resets the lanes first: nothing queued before a jump plays after it,
// so the blocks hold no hit and write no marker.
TEST_F(FullKitBlock, SplitBlocksDropTheTriggersQueuedBeforeTheirJump)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = prepared(1.0f, true);
    clickkit::loadIntoLane(*p, 0, clickkit::writeKit(test::makeTempDir("segments")));
    block::BlockEngine& e = Access::blocks(*p);
    render::StageState& stage = e.engine.renderEngine.stage;
    DryView v(e, 1000);
    std::vector<std::pair<int, std::int32_t>> hits;  // block, offset
    for (int k = 0; k < 12; ++k) {
        if (k == 6) {
            stage.midiInput.midiTriggers[0] = render::MidiTrigger{0, 500, 1.0f, 36, 255};
            stage.midiInput.midiTriggerCount = 1;
            stage.midiBlockLength = kBlock;
        }
        const std::uint64_t resetsBefore = e.engine.renderEngine.laneResets;
        segmentBlock(*p, hostAt(1000 * k, true), v.view);
        if (k >= 2) {
            ASSERT_EQ(e.state.fullKitSegments.segments.count, 2) << k;
            EXPECT_GT(e.engine.renderEngine.laneResets, resetsBefore) << k;
        }
        for (std::int32_t h = 0; h < stage.hitCount; ++h)
            hits.emplace_back(k, stage.hitList[static_cast<std::size_t>(h)].offset);
    }
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(e.engine.renderEngine.lanes[0].render.midiQueueCount, 0);
    const render::BlockDiagnostics& d = e.state.diagnostics;
    EXPECT_EQ(d.laneHits[0].load(), 0);
    EXPECT_EQ(d.markerWrites.load(), 0u);
}

// The pre-render runs 79 silent sub-blocks of 512 frames at 44.1 kHz (latency
// 1,024, warm-up 35,840, settle 3,528) on its own buffer, with the transport
// stopped at the play head's position; the host block then renders itself.
TEST_F(FullKitBlock, PreRenderPrimesOnItsOwnBuffer)
{
    auto p = prepared(2.0f);
    block::BlockEngine& e = Access::blocks(*p);
    block::BlockState& s = e.state;
    render::FullKitRoom& room = s.fullKit;
    room.timing.latency = 1024;
    room.transition.warmLen = 35840;
    room.transition.settleLen = 3528;

    struct Seen {
        const float* channel;
        int frames;
        render::TransportRecord transport;
        std::int64_t timeline;
    };
    struct Probe {
        block::BlockState* s = nullptr;
        std::vector<Seen> seen;
        static bool call(void* context, juce::AudioBuffer<float>& b)
        {
            auto& self = *static_cast<Probe*>(context);
            self.seen.push_back(Seen{b.getReadPointer(0), b.getNumSamples(), self.s->transport.block,
                                     self.s->transport.subBlockTimeline});
            return true;
        }
    } probe;
    probe.s = &s;
    s.renderProbe = block::RenderProbe{&Probe::call, &probe};

    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying(true);
    info.setTimeInSamples(123456);
    const juce::Optional<juce::AudioPlayHead::PositionInfo> position{info};
    const std::uint64_t doneBefore = s.directOutsDone = 77;
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        render::preRenderSubBlocks(e, kBlock, false, 0, &position);
    }
    ASSERT_EQ(probe.seen.size(), 79u);
    // The priming silence lies just before the block it primes: the model's streams are
    // framed on the timeline from there, as a real-time stream begun at that block is. It
    // spans the latency, warm-up and settle time exactly (the first sub-block is the
    // shorter), so the streams start at the same place at every block size.
    constexpr std::int64_t kSpan = 1024 + 35840 + 3528;
    ASSERT_EQ(probe.seen[0].timeline, 123456 - kSpan);
    ASSERT_EQ(probe.seen[0].frames, static_cast<int>(kSpan - 78 * kBlock));
    for (std::size_t i = 1; i < probe.seen.size(); ++i)
        ASSERT_EQ(probe.seen[i].timeline, 123456 - static_cast<std::int64_t>(79 - i) * kBlock) << i;
    for (const Seen& x : probe.seen) {
        ASSERT_EQ(x.frames, &x == &probe.seen[0] ? static_cast<int>(kSpan - 78 * kBlock) : kBlock);
        ASSERT_EQ(x.channel, s.preRender.buffer.getReadPointer(0)) << "sub-blocks render into the pre-render buffer";
        ASSERT_EQ(x.transport.playing, 0);
        ASSERT_EQ(x.transport.positionValid, 1);
        ASSERT_EQ(x.transport.position, 123456);
        ASSERT_EQ(x.transport.loopValid, 0);
    }
    EXPECT_EQ(s.transport.subBlockRenderActive, 0);
    EXPECT_EQ(s.directOutsDone, doneBefore);
    EXPECT_EQ(s.preRender.runs.load(), 1u);
    EXPECT_TRUE(s.preRender.midi.isEmpty());

    // The standalone file's position instead of the play head's.
    probe.seen.clear();
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        render::preRenderSubBlocks(e, 256, true, 999, &position);
    }
    ASSERT_EQ(probe.seen.size(), 158u);
    EXPECT_EQ(probe.seen.back().transport.position, 999);

    // Nothing to prime: nothing runs.
    probe.seen.clear();
    room.timing.latency = 0;
    room.transition.warmLen = 0;
    room.transition.settleLen = 0;
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        render::preRenderSubBlocks(e, kBlock, false, 0, &position);
    }
    EXPECT_TRUE(probe.seen.empty());
    EXPECT_EQ(s.preRender.runs.load(), 2u) << "a pre-render with nothing to prime is not counted";
}

// A render that starts non-realtime in Kit mode with a running worker runs
// the pre-render first; an ahead pass or a realtime host never does. The
// host's buffer is rendered once, by its own block.
TEST_F(FullKitBlock, TheBlockRenderPreRendersWhenDue)
{
    auto p = prepared(2.0f);
    block::BlockEngine& e = Access::blocks(*p);
    block::BlockState& s = e.state;
    render::FullKitRoom& room = s.fullKit;
    Rsc6 worker;  // never started: only its state is read here
    worker.state.store(Rsc6::Running);
    worker.active.store(true);
    Rsc6* const before = room.worker;
    room.worker = &worker;
    room.pathActive.store(1);
    room.offlineLimitNanos = 0;  // a worker that never answers costs no waiting
    room.timing.latency = 100;
    room.transition.warmLen = 300;
    room.transition.settleLen = 112;

    struct Count {
        int calls = 0;
        static bool call(void* context, juce::AudioBuffer<float>&)
        {
            ++static_cast<Count*>(context)->calls;
            return true;
        }
    } count;
    s.renderProbe = block::RenderProbe{&Count::call, &count};
    struct Case {
        const char* name;
        bool nonRealtime, aheadPass, offlineHint;
        int calls;  // renders: the pre-render's four of 128 frames, then the block
    };
    for (const Case c : {Case{"non-realtime", true, false, false, 5}, Case{"realtime", false, false, false, 1},
                         Case{"ahead pass", true, true, false, 1}, Case{"offline hint", true, false, true, 1}}) {
        count.calls = 0;
        juce::AudioBuffer<float> b(2, 128);
        b.clear();
        juce::MidiBuffer midi;
        render::RenderInput in;
        in.aheadPass = c.aheadPass;
        in.offlineHint = c.offlineHint;
        in.preparation = s.preparation.load();
        const juce::ScopedLock lock(p->getCallbackLock());
        s.nonRealtimeMirror = c.nonRealtime ? 1 : 0;
        room.pathActive.store(1);
        render::renderBlock(e, b, midi, in);
        EXPECT_EQ(count.calls, c.calls) << c.name;
    }
    s.renderProbe = {};
    room.pathActive.store(0);
    room.worker = before;
}

// Kit mode on the full-kit path through processBlock: a host position jump
// starts the discontinuity trace, which follows the next 250 blocks.
TEST_F(FullKitBlock, AJumpInKitModeTraces250Blocks)
{
    auto p = prepared(2.0f);
    block::BlockState& s = Access::blockState(*p);
    s.fullKit.pathActive.store(1);
    test::FakePlayHead head;
    head.info.setIsPlaying(true);
    p->setPlayHead(&head);
    juce::AudioBuffer<float> b(2, kBlock);
    juce::MidiBuffer midi;
    const auto play = [&](std::int64_t position) {
        head.info.setTimeInSamples(position);
        b.clear();
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(b, midi);
    };
    std::int64_t position = 44100;
    for (int k = 0; k < 20; ++k, position += kBlock)
        play(position);
    const std::uint32_t before = s.diagnostics.discontinuityWrites.load();
    position = 10 * 44100;
    for (int k = 0; k < 300; ++k, position += kBlock)
        play(position);
    EXPECT_EQ(s.diagnostics.discontinuityWrites.load() - before, 250u);
    const render::DiscontinuityEntry& first = s.diagnostics.discontinuities[before % render::kDiscontinuityEntries];
    EXPECT_EQ(first.discontinuity, 1);
    EXPECT_EQ(first.livePosition, 10 * 44100);
    // The lanes' window lies the model latency back: before the jump, in the
    // first 20 blocks (or before time 0, stopped, for a longer latency). The
    // input stays silent, so the jump check's pending jump (the play start)
    // rides along.
    const std::int64_t latency = s.fullKit.timing.latency;
    EXPECT_EQ(first.delayedPosition, latency <= 20 * kBlock ? 44100 + 20 * kBlock - latency : -1) << latency;
    EXPECT_EQ(first.jumpPending, 1);
    EXPECT_EQ(s.fullKitSegments.history.count, 320);
}

// Every change of the kit path's state reaches the poll's detail ring once, with
// the transport position of the block that made it; steady blocks add nothing.
TEST_F(FullKitBlock, KitPathStateChangesGoToTheDetailRing)
{
    auto p = prepared(2.0f);
    block::BlockState& s = Access::blockState(*p);
    const poll::NewestRing<poll::DetailRecord, poll::kDetailRecords>& details = s.pollFeeds.details;
    test::FakePlayHead head;
    head.info.setIsPlaying(true);
    p->setPlayHead(&head);
    juce::AudioBuffer<float> b(2, kBlock);
    juce::MidiBuffer midi;
    std::vector<std::pair<std::int32_t, std::int64_t>> changes;  // state, position
    std::int32_t last = s.fullKit.published.state.load();
    std::int64_t position = 44100;
    const auto play = [&](int blocks) {
        for (int k = 0; k < blocks; ++k, position += kBlock) {
            head.info.setTimeInSamples(position);
            b.clear();
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(b, midi);
            }
            const std::int32_t now = s.fullKit.published.state.load();
            if (now != last)
                changes.emplace_back(now, position);
            last = now;
        }
    };
    const std::uint32_t before = details.written();
    s.fullKit.pathActive.store(1);
    play(40);
    s.fullKit.pathActive.store(0);
    play(10);
    p->setPlayHead(nullptr);

    ASSERT_FALSE(changes.empty()) << "the path moved";
    EXPECT_EQ(changes.back().first, 0) << "off again";
    ASSERT_EQ(details.written() - before, changes.size());
    for (std::size_t k = 0; k < changes.size(); ++k) {
        poll::DetailRecord r;
        ASSERT_TRUE(details.read(before + static_cast<std::uint32_t>(k), r));
        EXPECT_EQ(r.small, changes[k].first) << k;
        EXPECT_EQ(r.value, changes[k].second) << k;
    }
}

// An offline render that starts in Kit mode with the model worker running:
// the pre-render primes the model and the lanes first, and the transition
// goes straight to the stems at full gain, without a warm-up. A realtime
// start instead mutes and warms up. (The fake worker plays the model.)
TEST_F(FullKitBlock, AnOfflineRenderStartsAtFullGainAfterThePreRender)
{
    struct Case {
        const char* name;
        bool nonRealtime;
        std::uint64_t preRenders;
        int state;  // after the first host block
        float gainTo;
        bool stemsValid;
    };
    for (const Case c : {Case{"offline", true, 1, 3, 1.0f, true}, Case{"realtime", false, 0, 1, 0.0f, false}}) {
        auto p = prepared(2.0f);
        p->setNonRealtime(c.nonRealtime);
        block::BlockState& s = Access::blockState(*p);
        render::FullKitRoom& room = s.fullKit;
        ASSERT_TRUE(room.buffers.ready()) << c.name;
        test::FakeModelWorker worker(kRate, kBlock);
        worker.delay = room.timing.latency;
        std::vector<float> source(1 << 16, 0.25f);
        for (int k = 0; k < test::FakeModelWorker::kRows; ++k)
            worker.sources[static_cast<std::size_t>(k)] = &source;
        worker.active.store(true);
        worker.start();
        test::SteppedModelClock clock;
        clock.onSleep = [&] { worker.serviceRestart(); };
        Rsc6* const linked = room.worker;
        room.worker = &worker;
        room.clock = clock.clock();
        room.pathActive.store(1);

        test::FakePlayHead head;
        head.info.setIsPlaying(true);
        head.info.setTimeInSamples(44100);
        p->setPlayHead(&head);
        juce::AudioBuffer<float> b(2, kBlock);
        b.clear();
        juce::MidiBuffer midi;
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(b, midi);
        }
        EXPECT_EQ(s.preRender.runs.load(), c.preRenders) << c.name;
        EXPECT_EQ(room.transition.state, c.state) << c.name;
        EXPECT_EQ(s.output.fullKitGain.gainTo, c.gainTo) << c.name;
        if (c.nonRealtime) {
            EXPECT_EQ(s.output.fullKitGain.gainNow, 1.0f) << c.name;
            EXPECT_EQ(s.output.fullKitGain.rampLen, 0) << c.name;
            EXPECT_EQ(room.transition.counters.warmUpsStarted, 0u) << c.name;
            EXPECT_GE(room.transition.counters.offlineShortcuts, 1u) << c.name;
            EXPECT_GT(worker.feeds, 1) << "the sub-blocks fed the model";
        }
        EXPECT_EQ(room.stemsValid != 0, c.stemsValid) << c.name;
        p->setPlayHead(nullptr);
        room.pathActive.store(0);
        room.worker = linked;
    }
}

// The segment step with its cuts, the leave crossfade and the pre-render's
// sub-blocks: no allocation, no free, no lock on the calling thread.
TEST_F(FullKitBlock, SegmentsAndPreRenderNeitherAllocateNorLock)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = prepared(2.0f, true);
    clickkit::loadIntoLane(*p, 0, clickkit::writeKit(test::makeTempDir("rt-segments")));
    block::BlockEngine& e = Access::blocks(*p);
    e.state.archiveFeed.enabled = 1;
    DryView v(e, 1000);
    std::array<std::array<std::vector<float>, 2>, render::kCrossfadeBuffers> crossfade;
    std::vector<float> stem(kBlock, 0.25f);
    for (std::size_t k = 0; k < crossfade.size(); ++k) {
        v.view.stems[k] = {stem.data(), stem.data(), kBlock};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            crossfade[k][ch].assign(kBlock, 0.0f);
            v.view.crossfade[k][ch] = crossfade[k][ch].data();
        }
    }
    juce::AudioBuffer<float> out(2, kBlock);
    render::FullKitRoom& room = e.state.fullKit;
    room.timing.latency = 1024;
    room.transition.warmLen = 2048;
    const auto once = [&](int k) {
        v.ramp(k * kBlock);
        v.view.state = k % 12 < 4 ? 0 : (k % 12 < 8 ? 3 : 4);
        v.view.position = (k % 4) * kBlock;
        render::StageState& stage = e.engine.renderEngine.stage;
        stage.midiInput.midiTriggers[0] = render::MidiTrigger{0, 300, 1.0f, 36, 255};
        stage.midiInput.midiTriggerCount = 1;
        out.clear();
        const juce::ScopedLock lock(p->getCallbackLock());
        e.state.transport.block = hostAt(k % 3 == 0 ? 700 * k : 512 * k, k % 10 != 9);
        const test::RealtimeScope scope;
        render::runFullKitSegments(e, out, v.view);
        render::traceLaneFeeds(e.state.diagnostics, e.engine.renderEngine, 1.0);
        if (k % 8 == 7)
            render::preRenderSubBlocks(e, kBlock, false, 0, nullptr);
        return scope.counts();
    };
    for (int k = 0; k < 10; ++k)
        once(k);
    for (int k = 10; k < 40; ++k) {
        const test::RtCounts seen = once(k);
        EXPECT_TRUE(seen.clean()) << k << ": " << seen.describe();
    }
}

// Kit-mode blocks through processBlock in real time with the fake worker:
// muting, the warm-up, the stems, a jump and a stop; none allocates or locks.
TEST_F(FullKitBlock, KitModeBlocksNeitherAllocateNorLock)
{
    auto p = prepared(2.0f);
    block::BlockState& s = Access::blockState(*p);
    render::FullKitRoom& room = s.fullKit;
    test::FakeModelWorker worker(kRate, kBlock);
    worker.delay = room.timing.latency;
    std::vector<float> source(1 << 18);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = i % 4410 == 0 ? 0.9f : 0.0f;
    for (int k = 0; k < test::FakeModelWorker::kRows; ++k)
        worker.sources[static_cast<std::size_t>(k)] = &source;
    worker.active.store(true);
    worker.start();
    test::SteppedModelClock clock;
    clock.onSleep = [&] { worker.serviceRestart(); };
    Rsc6* const linked = room.worker;
    room.worker = &worker;
    room.clock = clock.clock();
    room.pathActive.store(1);
    test::FakePlayHead head;
    p->setPlayHead(&head);
    juce::AudioBuffer<float> b(2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    std::int64_t position = 0;
    std::vector<int> states;
    for (int k = 0; k < 160; ++k) {
        worker.serviceRestart();  // the worker's thread, between blocks
        position = k == 120 ? 5 * 44100 : position + kBlock;
        head.info.setIsPlaying(k < 150);
        head.info.setTimeInSamples(position);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                b.setSample(ch, i, source[static_cast<std::size_t>((k * kBlock + i) % source.size())]);
        midi.clear();
        const juce::ScopedLock lock(p->getCallbackLock());
        const test::RealtimeScope scope;
        p->processBlock(b, midi);
        const test::RtCounts seen = scope.counts();
        if (k >= 10) {
            EXPECT_TRUE(seen.clean()) << k << ": " << seen.describe();
        }
        if (states.empty() || states.back() != room.transition.state)
            states.push_back(room.transition.state);
    }
    EXPECT_NE(std::find(states.begin(), states.end(), 3), states.end()) << "the stems came into use";
    p->setPlayHead(nullptr);
    room.pathActive.store(0);
    room.worker = linked;
}

}  // namespace fullkit_block_test
}  // namespace kv6
