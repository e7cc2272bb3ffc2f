// processBlock must not allocate, free, lock or wait: this program counts every
// allocation form (operator new, the malloc family, exception objects), every
// free and every lock or wait made by the calling thread between a block's
// start and its end.
#include "processor/block/BlockFixture.h"
#include "processor/block/ClickKit.h"
#include "processor/block/DrumTrackRig.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/prepare/PassWiring.h"
#include "audio/voices/LaneInstruments.h"
#include "support/RealtimeProbe.h"

#include <thread>

using Access = kv6::test::ProcessorAccess;

using kv6::Kolvaren6AudioProcessor;
using kv6::test::BlockTest;
using kv6::test::FakePlayHead;
using kv6::test::RealtimeScope;
using kv6::test::RtCounts;

// Nothing a real-time thread must not do; the message names what was seen.
#define EXPECT_REALTIME_SAFE(counts)                                         \
    do {                                                                     \
        const RtCounts& seen_ = (counts);                                    \
        EXPECT_EQ(seen_.allocations(), 0u) << seen_.describe();              \
        EXPECT_EQ(seen_.frees(), 0u) << seen_.describe();                    \
        EXPECT_EQ(seen_.locks() + seen_.tryLocks(), 0u) << seen_.describe(); \
    } while (false)

namespace {

class NoAllocationTest : public BlockTest {
protected:
    // Runs warm-up blocks, then counts what `blocks` more do on this thread.
    // The test takes the callback lock as a host does, before the counted span
    // opens, and releases it after the span is read: only what the block
    // itself does is counted. A real-time block never releases it; a
    // non-realtime one releases and re-takes it around its bounded wait.
    static RtCounts callsOf(Kolvaren6AudioProcessor& p, juce::AudioBuffer<float>& b, int blocks,
                            void (*between)(Kolvaren6AudioProcessor&, int) = nullptr, bool bypassed = false)
    {
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        const auto once = [&](int i) -> RtCounts {
            if (between != nullptr)
                between(p, i);  // outside the counted span
            fill(b);
            const juce::ScopedLock lock(p.getCallbackLock());
            const RealtimeScope scope;
            if (bypassed)
                p.processBlockBypassed(b, midi);
            else
                p.processBlock(b, midi);
            return scope.counts();
        };
        for (int i = 0; i < 20; ++i)
            once(i);
        RtCounts total;
        for (int i = 20; i < 20 + blocks; ++i)
            total += once(i);
        return total;
    }
};

void playOn(Kolvaren6AudioProcessor& p, int i)
{
    auto* head = static_cast<FakePlayHead*>(p.getPlayHead());
    head->info.setIsPlaying(i % 40 < 30);  // starts, stops and restarts
    head->info.setTimeInSamples(i * 256);
    head->info.setPpqPosition(i * 256 * 120.0 / (60.0 * 48000.0));
    head->info.setBpm(120.0 + (i % 7));
    head->info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    if (i % 25 == 0)
        Access::params(p).parameters.getParameter("kick.level")->setValueNotifyingHost(static_cast<float>(i % 10) / 10.0f);
}

// Plays `blocks` blocks of 256 with a click every ninth block on a moving
// transport, and counts what all but the first 20 do on this thread.
RtCounts playClicks(Kolvaren6AudioProcessor& p, int blocks)
{
    FakePlayHead head;
    p.setPlayHead(&head);
    juce::AudioBuffer<float> b(14, 256);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    std::vector<float> click(256, 0.0f);
    kv6::clickkit::addClick(click, 17);
    RtCounts total;
    for (int i = 0; i < blocks; ++i) {
        playOn(p, i);  // outside the counted span
        b.clear();
        if (i % 9 == 0)
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom(ch, 0, click.data(), 256);
        const juce::ScopedLock lock(p.getCallbackLock());
        const RealtimeScope scope;
        p.processBlock(b, midi);
        if (i >= 20)
            total += scope.counts();
    }
    p.setPlayHead(nullptr);
    return total;
}

TEST_F(NoAllocationTest, PluginBlocksWithAMovingTransport)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    FakePlayHead head;
    p->setPlayHead(&head);
    Access::blockState(*p).diagLoggingOn = 1;
    juce::AudioBuffer<float> b(14, 256);
    EXPECT_REALTIME_SAFE(callsOf(*p, b, 300, &playOn));
    EXPECT_GT(Access::blockState(*p).hostFeed.ring.write.load(), 0u);
    EXPECT_GT(Access::blockState(*p).hostFeed.traceCounter.load(), 0u);
    EXPECT_GT(Access::engine(*p).settingsSignature.snapshots, 1u);
    // The call records and the diagnostic capture ran inside the counted span.
    EXPECT_GT(Access::blockState(*p).calls.written(), 0u);
    EXPECT_GT(Access::blockState(*p).capture.diagRingWrite.load(), 0u);
    p->setPlayHead(nullptr);
}

// A kit in the input lane plays a click track through the real six-lane pass
// while the transport starts, stops and moves: hits, voices, the sample's
// streamed tail and the analysis feed, all without allocating or locking.
TEST_F(NoAllocationTest, KitLanePlaysClicksWithStreamedTails)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = kv6::clickkit::writeKit(kv6::test::makeTempDir("rtkit"), 4800, 36000);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    p->prepareToPlay(48000.0, 256);
    kv6::clickkit::loadIntoLane(*p, 0, kit);
    const kv6::Instrument* inst = Access::engine(*p).renderEngine.kitCells->lanes[0].load();
    ASSERT_NE(inst, nullptr);
    EXPECT_REALTIME_SAFE(playClicks(*p, 420));
    const kv6::render::LayerEngine& layer = *Access::engine(*p).renderEngine.passWiring->lanes[0].engine;
    EXPECT_GT(layer.hitsTriggered, 20u);
    // The sample's tail streams: only its head is resident.
    EXPECT_LT(inst->samples[0].residentFrames, inst->samples[0].frames);
    EXPECT_GT(layer.streamRequests, 0u);
    // The analysis feed ran after the pass while the transport played.
    EXPECT_GT(Access::engine(*p).renderEngine.passWiring->feed.frames.frameRing.size(), 50u);
}

// The trigger-range card's taps held active while a kit in the tom lane plays clicks:
// the writer copies the lane history and the measured hits, fills the rings and then
// drops what does not fit, all without allocating or locking.
TEST_F(NoAllocationTest, TheTomTapFillsAndDropsWhileActive)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = kv6::clickkit::writeKit(kv6::test::makeTempDir("rttap"));
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    p->prepareToPlay(48000.0, 256);
    kv6::clickkit::loadIntoLane(*p, 3, kit);
    auto& taps = Access::engine(*p).renderEngine.engineRecord->vizTaps;
    for (auto& tap : taps)
        tap.active = true;
    EXPECT_REALTIME_SAFE(playClicks(*p, 420));
    EXPECT_EQ(taps[1].audioWrite.load(), kv6::ClassVizTap::kAudioSize - kv6::ClassVizTap::kAudioSize % 256)
        << "blocks up to the ring's size, then none";
    EXPECT_GT(taps[1].eventWrite.load(), 0);
    EXPECT_LE(taps[1].eventWrite.load(), kv6::ClassVizTap::kEventSize);
}

// A lane whose synth plays early: hit production announces each hit ahead of
// its sound, the lane chain pre-triggers the synth and recognises the hit when
// it arrives, while the transport moves; nothing allocates or locks.
TEST_F(NoAllocationTest, ASynthPlayingEarlyPreTriggersEachHit)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = kv6::clickkit::writeKit(kv6::test::makeTempDir("rtearly"));
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    p->prepareToPlay(48000.0, 256);
    kv6::clickkit::loadIntoLane(*p, 0, kit);
    kv6::LaneEngine& lane = Access::engine(*p).renderEngine.lanes[0];
    // The first block's snapshot hands the synth settings to the lane.
    setParameter(*p, "kick.synth.on", 1.0f);
    setParameter(*p, "kick.synth.offset", -5.0f);
    EXPECT_REALTIME_SAFE(playClicks(*p, 300));
    const kv6::render::SynthTriggerFilter& filter = lane.chain.synthFilter;
    EXPECT_GT(filter.pretriggersQueued, 20u);
    EXPECT_EQ(filter.hitsMatched, filter.pretriggersQueued);
    EXPECT_EQ(filter.hitsQueued, 0u) << "no hit triggered the synth a second time";
}

TEST_F(NoAllocationTest, StandaloneFileFeedAndBypass)
{
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    p->prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> file(2, 44100 * 2);
    Access::blockState(*p).feed.file.store(&file);
    Access::blockState(*p).feed.word.store(kv6::block::StandaloneFeed::pack(0, true, 0));
    juce::AudioBuffer<float> b(14, 512);
    EXPECT_REALTIME_SAFE(callsOf(*p, b, 200));
    p->setReportedLatency(1000, 1);
    EXPECT_REALTIME_SAFE(callsOf(*p, b, 100, nullptr, true));
    Access::blockState(*p).feed.file.store(nullptr);
}

TEST_F(NoAllocationTest, MonoWrapAndAFailedRender)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(juce::AudioChannelSet::mono());
    for (int i = 0; i < 7; ++i)
        l.outputBuses.add(i == 0 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    ASSERT_TRUE(p->setBusesLayout(l));
    p->prepareToPlay(48000.0, 128);
    juce::AudioBuffer<float> b(13, 128);
    EXPECT_REALTIME_SAFE(callsOf(*p, b, 100));

    // The block whose render fails allocates nothing either.
    static bool armed = false;
    Access::blockState(*p).renderProbe = kv6::block::RenderProbe{[](void*, juce::AudioBuffer<float>&) {
        return !armed;
    }, nullptr};
    EXPECT_REALTIME_SAFE(callsOf(*p, b, 10, [](Kolvaren6AudioProcessor&, int i) { armed = i == 25; }));
    EXPECT_EQ(Access::engine(*p).audioExceptions.load(), 1u);
}

TEST_F(NoAllocationTest, EditorPairAndTransportOnlyRoles)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    FakePlayHead head;
    p->setPlayHead(&head);
    kv6::ara::AraDocumentController6 controller;
    kv6::ara::AraRenderer6 renderer;
    kv6::ara::AraPlaybackRegion6 region{0.0, 10.0, 0.0, 10.0, nullptr, nullptr};
    renderer.regions = {&region};
    renderer.active = true;
    Access::host(*p).araBound = true;
    Access::blockState(*p).araController = &controller;
    Access::blockState(*p).playbackRenderer = &renderer;
    p->hostLoopChanged(true, 0, 48000);
    juce::AudioBuffer<float> b(14, 256);
    for (const std::uint8_t role : {3, 4, 1}) {
        Access::blockState(*p).araRole = role;
        Access::blockState(*p).editorPair = role == 3;
        SCOPED_TRACE(int(role));
        EXPECT_REALTIME_SAFE(callsOf(*p, b, 200, &playOn));
    }
    p->setPlayHead(nullptr);
}

// A non-realtime render waits for the model worker with the callback lock
// released; taking it back is the one lock such a block may take, once per
// wait. The wait is never made on the message thread, so these blocks run on
// a thread of their own.
TEST_F(NoAllocationTest, NonRealtimeModelWaitRetakesOnlyTheCallbackLock)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    setParameter(*p, "input.mode", 2.0f);
    kv6::test::FakeModel model;
    Access::blockState(*p).model = &model;
    Access::blockState(*p).clock = kv6::test::FakeClock::clock();
    Access::blockState(*p).waitLimitMs = 5;
    p->setNonRealtime(true);
    juce::AudioBuffer<float> b(14, 256);
    const auto waitsBefore = Access::blockState(*p).counters.modelWaits.load();
    RtCounts seen;
    std::thread audio([&] {
        // Every block waits to the limit: the latch it leaves is cleared between blocks.
        seen = callsOf(*p, b, 50, [](Kolvaren6AudioProcessor& q, int) { Access::blockState(q).waitTimeoutLatched = false; });
    });
    audio.join();
    const auto waits = Access::blockState(*p).counters.modelWaits.load() - waitsBefore;
    ASSERT_EQ(waits, 70u);  // 20 warm-up blocks and 50 counted ones
    EXPECT_EQ(seen.allocations(), 0u) << seen.describe();
    EXPECT_EQ(seen.frees(), 0u) << seen.describe();
    EXPECT_EQ(seen[kv6::test::RtCall::mutexLock], 50u) << seen.describe();
    EXPECT_EQ(seen.locks() + seen.tryLocks(), 50u) << seen.describe();
    Access::blockState(*p).model = nullptr;
}

// The drum track of the end-to-end run, in Drum mode at 48 kHz in 64-frame
// blocks with a kit in every lane, the input lane's synth and reverb on, and
// lane levels, the crossfade, the master level and a synth level moved before
// every block: every block stays free of allocations, frees and locks, in
// both bus layouts. The standalone's virtual MIDI queue is the one lock a
// block may attempt, and only by try-lock.
TEST_F(NoAllocationTest, DrumTrackWithAutomationEveryBlock)
{
    struct Case {
        const char* name;
        juce::AudioProcessor::WrapperType type;
        bool virtualMidi;
    };
    const Case cases[] = {{"standalone", juce::AudioProcessor::wrapperType_Standalone, true},
                          {"plug-in", juce::AudioProcessor::wrapperType_VST3, false}};
    constexpr int block = 64;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("rtdrums");
    const std::string kit = kv6::drumrig::writeKit(dir);
    const std::vector<float> track = kv6::drumrig::makeTrack(kv6::drumrig::defaultHits(), 48000 * 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = make(c.type);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        setParameter(*p, "kick.synth.on", 1.0f);
        setParameter(*p, "kick.verb.on", 1.0f);
        p->prepareToPlay(48000.0, block);
        for (int lane = 0; lane < 6; ++lane)
            kv6::clickkit::loadIntoLane(*p, lane, kit);
        FakePlayHead head;
        head.info.setIsPlaying(true);
        head.info.setBpm(120.0);
        p->setPlayHead(&head);
        auto& parameters = Access::params(*p).parameters;
        juce::RangedAudioParameter* moved[] = {parameters.getParameter("kick.level"), parameters.getParameter("snare.level"),
                                               parameters.getParameter("master.xfade"), parameters.getParameter("master.level"),
                                               parameters.getParameter("kick.synth.level")};
        for (auto* m : moved)
            ASSERT_NE(m, nullptr);
        juce::AudioBuffer<float> b(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        const auto snapshotsBefore = Access::engine(*p).settingsSignature.snapshots;
        RtCounts total;
        int counted = 0;
        for (std::size_t at = 0, i = 0; at + block <= track.size(); at += block, ++i) {
            // The host's automation writes, outside the counted span.
            for (std::size_t k = 0; k < std::size(moved); ++k)
                moved[k]->setValueNotifyingHost(0.3f + 0.4f * static_cast<float>((i + k) % 9) / 8.0f);
            head.info.setTimeInSamples(static_cast<std::int64_t>(at));
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom(ch, 0, track.data() + at, block);
            for (int ch = 2; ch < b.getNumChannels(); ++ch)
                b.clear(ch, 0, block);
            const juce::ScopedLock lock(p->getCallbackLock());
            const RealtimeScope scope;
            p->processBlock(b, midi);
            if (i >= 20) {
                total += scope.counts();
                ++counted;
            }
        }
        EXPECT_EQ(total.allocations(), 0u) << total.describe();
        EXPECT_EQ(total.frees(), 0u) << total.describe();
        EXPECT_EQ(total.locks(), 0u) << total.describe();
        if (c.virtualMidi) {
            EXPECT_EQ(total.tryLocks(), total[kv6::test::RtCall::mutexTryLock]) << total.describe();
            EXPECT_LE(total.tryLocks(), static_cast<std::uint64_t>(counted)) << total.describe();
        } else {
            EXPECT_EQ(total.tryLocks(), 0u) << total.describe();
        }
        // The automation reached the blocks: the snapshot was retaken.
        EXPECT_GT(Access::engine(*p).settingsSignature.snapshots, snapshotsBefore + static_cast<std::uint64_t>(counted) / 2);
        const kv6::prepare::PassWiring& wiring = *Access::engine(*p).renderEngine.passWiring;
        EXPECT_GT(wiring.lanes[static_cast<std::size_t>(wiring.inputLane.load())].engine->hitsTriggered, 5u) << "the input lane played";
        p->setPlayHead(nullptr);
    }
}

// The map session's ring producers: a drum track plays in Drum mode while the
// transport runs, then stops, with nothing draining the rings. The input lane's
// detections (with its kit, or without one: the kit-free detector), windows,
// profiles, hit captures, block values and live stretches are handed to the
// map rings inside processBlock; with the window ring already full the record
// is dropped, counted and reported through the block's event queue.
// Nothing of it allocates or locks.
TEST_F(NoAllocationTest, MapRingProducersWhilePlayingAndAtTheStop)
{
    constexpr int block = 64;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = kv6::drumrig::writeKit(kv6::test::makeTempDir("rtrings"));
    const std::vector<float> track = kv6::drumrig::makeTrack(kv6::drumrig::defaultHits(), 48000 * 3);
    struct Case {
        const char* name;
        bool withKit;
        int lane;  // the input lane: the kit's, or the default one
    };
    for (const Case& c : {Case{"a kit on lane 0", true, 0}, Case{"no kit on any lane", false, 1}}) {
        SCOPED_TRACE(c.name);
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        p->stopTimer();  // no poll drains the rings
        setParameter(*p, "input.mode", 1.0f);  // Drum
        p->prepareToPlay(48000.0, block);
        if (c.withKit)
            kv6::clickkit::loadIntoLane(*p, 0, kit);
        ASSERT_EQ(Access::engine(*p).renderEngine.passWiring->inputLane.load(), c.lane);
        kv6::map::AnalysisRings& rings = *Access::engine(*p).renderEngine.analysisRings;
        // The refinement's window ring is full from the start: its records drop.
        rings.windowRing.resetIndices(rings.windowRing.capacity(), 0);
        const kv6::render::MapRingFeed& producer = Access::engine(*p).renderEngine.passWiring->mapRings;
        const std::uint64_t eventsBefore = Access::blockState(*p).events.pushedCount();

        FakePlayHead head;
        p->setPlayHead(&head);
        juce::AudioBuffer<float> b(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        RtCounts total;
        const std::size_t blocks = track.size() / block;
        for (std::size_t i = 0; i <= blocks; ++i) {
            const bool playing = i < blocks;  // the last block stops the transport
            head.info.setIsPlaying(playing);
            head.info.setTimeInSamples(static_cast<std::int64_t>(i * block));
            b.clear();
            if (playing)
                for (int ch = 0; ch < 2; ++ch)
                    b.copyFrom(ch, 0, track.data() + i * block, block);
            const juce::ScopedLock lock(p->getCallbackLock());
            const RealtimeScope scope;
            p->processBlock(b, midi);
            if (i >= 20)
                total += scope.counts();
        }
        p->setPlayHead(nullptr);
        EXPECT_REALTIME_SAFE(total);

        // Every producer wrote: candidates, profiles, lane events, the hit
        // classifier's requests, block values and the live stretches the stop
        // closed.
        EXPECT_GE(rings.hitRing.size(), 5u);
        EXPECT_EQ(rings.profileCaptureRing.size(), rings.hitRing.size());
        EXPECT_EQ(rings.analysisRequestRing.size(), rings.hitRing.size());
        EXPECT_EQ(rings.laneEventRings[static_cast<std::size_t>(c.lane)].size(), rings.hitRing.size());
        EXPECT_GT(rings.blockValueRing.size(), 100u);
        EXPECT_GE(rings.spanMarkRing.size(), 2u);
        EXPECT_EQ(producer.dropped[static_cast<std::size_t>(kv6::render::MapRing::Windows)].load(), rings.hitRing.size());
        EXPECT_GT(Access::blockState(*p).events.pushedCount(), eventsBefore) << "the drops were reported";
    }
}

}  // namespace
