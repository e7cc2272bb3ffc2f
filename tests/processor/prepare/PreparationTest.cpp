#include "audio/voices/LaneInstruments.h"
#include "processor/Kolvaren6AudioProcessor.h"

#include <gtest/gtest.h>

#include "audio/Diag.h"

#include "support/ProcessorAccess.h"

#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "audio/sources/KitFixtures.h"
#include "audio/sources/WavWriter.h"
#include "audio/ir/ReverbState.h"
#include "audio/prepare/PassWiring.h"
#include "audio/chain/ConvolutionReverb.h"
#include "audio/sources/AudioFileCache.h"
#include "format/instruments/Legacy.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"
#include "state/StateBlock.h"
#include "state/StateModel.h"

#include <memory>
#include <sstream>
#include <vector>
#include <stdexcept>
#include <thread>

using Access = kv6::test::ProcessorAccess;

using kv6::Kolvaren6AudioProcessor;
using kv6::test::eventLines;

namespace {

class Preparation : public kv6::test::ProcessorFixture {
protected:

    // Whether another thread can take the callback lock now.
    static bool callbackLockFree(Kolvaren6AudioProcessor& p)
    {
        bool free = false;
        std::thread t([&] {
            free = p.getCallbackLock().tryEnter();
            if (free)
                p.getCallbackLock().exit();
        });
        t.join();
        return free;
    }
};

// Value number index (from 0) of an event line "D 0x.... v0 v1 ...".
std::string field(const std::string& line, std::size_t index)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return index + 2 < words.size() ? words[index + 2] : std::string{};
}

class ThrowingNeighbours : public kv6::render::EngineNeighbours {
public:
    void resetKitClassifier(kv6::render::RenderEngine&, std::int32_t, float) override { throw std::runtime_error("classifier reset failed"); }
};

TEST_F(Preparation, ConstructionInstallsTheLegacyFlacDecoderOnlyWhenNoneIs)
{
    kv6::fmt::setLegacyBlobDecoder(nullptr);
    auto p = make();
    EXPECT_TRUE(static_cast<bool>(kv6::fmt::legacyBlobDecoder()));

    bool called = false;
    kv6::fmt::setLegacyBlobDecoder([&](const kv6::zem::Zem4Blob&) {
        called = true;
        return kv6::zem::Zem4DecodeOut{};
    });
    auto q = make();  // an installed decoder is kept
    kv6::fmt::legacyBlobDecoder()(kv6::zem::Zem4Blob{});
    EXPECT_TRUE(called);
}

TEST_F(Preparation, WhileTheExportHoldsTheDeviceRequestsAreOnlyRecorded)
{
    auto p = make();
    Access::preparation(*p).exportDeviceHold.held = true;
    p->prepareToPlay(48000.0, 256);
    p->prepareToPlay(96000.0, 512);
    EXPECT_EQ(Access::preparation(*p).exportDeviceHold.pendingRequest, 1);
    EXPECT_EQ(Access::preparation(*p).exportDeviceHold.pendingRate, 96000.0);
    EXPECT_EQ(Access::preparation(*p).exportDeviceHold.pendingBlock, 512);
    EXPECT_EQ(Access::preparation(*p).exportDeviceHold.deferredPrepares, 2);
    p->releaseResources();
    EXPECT_EQ(Access::preparation(*p).exportDeviceHold.pendingRequest, 2);  // the last request wins
    EXPECT_EQ(Access::preparation(*p).exportDeviceHold.deferredPrepares, 2);
    EXPECT_EQ(Access::preparation(*p).exportDeviceHold.deferredReleases, 1);

    const auto lines = eventLines(kv6::audio::event::deviceDeferred);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "D 0x0A0A 1 48000 256");
    EXPECT_EQ(lines[2], "D 0x0A0A 2 0 0");
    // Nothing was prepared: not the engine, not the hosted plug-in.
    EXPECT_EQ(Access::engine(*p).renderEngine.prepared.load(), 0);
    EXPECT_EQ(Access::services(*p).pluginHost.prepareGeneration, 0u);
    EXPECT_TRUE(eventLines(kv6::audio::event::prepared).empty());
}

TEST_F(Preparation, TheFullRoadSizesForAtLeastSixteenSamples)
{
    auto p = make();
    p->prepareToPlay(48000.0, 8);

    EXPECT_TRUE(Access::engine(*p).prepared.load());
    EXPECT_FALSE(Access::preparation(*p).lightPrepared);
    EXPECT_EQ(Access::engine(*p).sessionRate, 48000.0);
    EXPECT_EQ(Access::engine(*p).preparedBlockSize, 16);
    EXPECT_EQ(Access::engine(*p).renderPreparedBlock, 16);
    EXPECT_EQ(Access::engine(*p).renderEngine.derived.maxBlock, 16);
    EXPECT_EQ(Access::blockState(*p).wrapBuffer.getNumChannels(), 2);
    EXPECT_EQ(Access::blockState(*p).wrapBuffer.getNumSamples(), 16);
    EXPECT_EQ(Access::blockState(*p).bypassDelay[1].size(), 16u + 48000 + 1);
    EXPECT_EQ(Access::blockState(*p).bypassLastDelay, -1);
    EXPECT_EQ(Access::preparation(*p).midiScheduler.defaultNoteLength, 960);
    EXPECT_EQ(Access::preparation(*p).midiScheduler.noteState[63], -1);
    EXPECT_EQ(Access::services(*p).previewPlayer.rate(), 48000);
    EXPECT_EQ(Access::preparation(*p).laneSettingsSets.publications.load(), 2u);
    EXPECT_EQ(Access::preparation(*p).articulationExchange.publications.load(), 2u);
    EXPECT_EQ(Access::preparation(*p).articulationExchange.readCopy(), Access::preparation(*p).articulationSettings);

    // The model worker: made, sized and configured, not started.
    ASSERT_NE(Access::preparation(*p).rtWorker, nullptr);
    EXPECT_EQ(Access::preparation(*p).rtWorker->ringCapacity, Rsc6::kInitialCapacity);
    EXPECT_EQ(Access::preparation(*p).rtWorker->conversion.maxBlock, 8);
    EXPECT_EQ(Access::preparation(*p).rtWorker->conversion.firHalfLength, 48);
    EXPECT_EQ(Access::preparation(*p).kitModelLatency, Rsc6::latencyFor(48000.0, 8, 48, 1024));
    EXPECT_EQ(Access::preparation(*p).workerBuffers.exchange[8].getNumSamples(), 16);
    EXPECT_EQ(Access::preparation(*p).workerBuffers.feed[12].getNumChannels(), 2);
    EXPECT_EQ(Access::preparation(*p).workerBuffers.modelDelay[0].size(), static_cast<std::size_t>(16 + Access::preparation(*p).kitModelLatency + 1));
    EXPECT_EQ(Access::preparation(*p).workerBuffers.gains.size(), 16u);
    EXPECT_EQ(Access::preparation(*p).kitTimingWindows.eightyMs, 3840);
    EXPECT_EQ(Access::preparation(*p).kitFeed.byteBlock.size(), 6152u);

    // The map session, and the latency it reports.
    EXPECT_EQ(Access::services(*p).trackMap.prepared, 1);
    EXPECT_EQ(Access::services(*p).trackMap.committedRate, 48000);
    EXPECT_EQ(Access::services(*p).trackMap.mapLookAhead, 3840);
    EXPECT_EQ(p->getLatencySamples(), 3840);

    // The hosted plug-in was prepared on this (the message) thread.
    EXPECT_EQ(Access::services(*p).pluginHost.prepareGeneration, 1u);
    EXPECT_EQ(Access::services(*p).pluginHost.preparePending.load(), 0);
    EXPECT_EQ(Access::services(*p).pluginHost.sampleRate, 48000.0);
    EXPECT_EQ(Access::services(*p).pluginHost.blockSize, 16);

    const auto done = eventLines(kv6::audio::event::prepared);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].rfind("D 0x0101 48000 8 0 3840 3528 ", 0), 0u) << done[0];
    EXPECT_EQ(field(done[0], 8), "0");  // the map session was not prepared before
    const auto layout = eventLines(kv6::audio::event::busLayout);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].rfind("D 0x0103 2 2 6 0 1 | ", 0), 0u) << layout[0];

    // A second preparation at another rate reports the rate change.
    p->prepareToPlay(44100.0, 512);
    const auto again = eventLines(kv6::audio::event::prepared);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(field(again[1], 8), "2");
    EXPECT_EQ(p->getLatencySamples(), 3528);
}

TEST_F(Preparation, ARateOfZeroFallsBackTo44100ForItsSizes)
{
    auto p = make();
    p->prepareToPlay(0.0, 512);
    EXPECT_EQ(Access::blockState(*p).bypassDelay[0].size(), 512u + 44101);
    EXPECT_EQ(Access::preparation(*p).midiScheduler.defaultNoteLength, 882);
    EXPECT_EQ(Access::preparation(*p).midiScheduler.rate, 44100.0);
    EXPECT_EQ(Access::services(*p).previewPlayer.rate(), 44100);  // trunc(0) is below 1: the player keeps its rate
    // The model worker sizes its scratch as at 44.1 kHz, not for a rate of 1 Hz.
    ASSERT_NE(Access::preparation(*p).rtWorker, nullptr);
    EXPECT_EQ(Access::preparation(*p).rtWorker->conversion.interleave.size(), 2u * 512 + 32);
    EXPECT_TRUE(eventLines(kv6::audio::event::callbackFailed).empty());
    EXPECT_EQ(Access::services(*p).pluginHost.prepareGeneration, 1u);
}

TEST_F(Preparation, APlaybackOnlyAraRendererTakesTheLightRoadOnce)
{
    auto p = make();
    kv6::ara::AraRenderer renderer;
    p->bindToARA(nullptr, &renderer, nullptr, false);
    Access::host(*p).araRole = 1;

    p->prepareToPlay(44100.0, 8);
    EXPECT_TRUE(Access::preparation(*p).lightPrepared);
    EXPECT_EQ(Access::preparation(*p).lightBlock, 8);
    EXPECT_EQ(Access::engine(*p).preparedBlockSize, 16);
    EXPECT_EQ(Access::engine(*p).renderEngine.prepared.load(), 0);  // no engine for a playback-only instance
    EXPECT_EQ(Access::preparation(*p).rtWorker, nullptr);
    EXPECT_TRUE(renderer.prepared);
    EXPECT_EQ(renderer.block, 16);
    EXPECT_EQ(renderer.channels, 2);
    EXPECT_EQ(Access::services(*p).pluginHost.prepareGeneration, 1u);  // the hosted plug-in is still prepared
    const auto light = eventLines(kv6::audio::event::lightPrepared);
    ASSERT_EQ(light.size(), 1u);
    EXPECT_NE(light[0].find(" 44100 8 0 0"), std::string::npos);
    EXPECT_TRUE(eventLines(kv6::audio::event::prepared).empty());

    // The next preparation takes the full road; the instance keeps no model worker.
    p->prepareToPlay(44100.0, 8);
    EXPECT_FALSE(Access::preparation(*p).lightPrepared);
    EXPECT_EQ(Access::engine(*p).renderEngine.prepared.load(), 1);
    EXPECT_EQ(Access::preparation(*p).rtWorker, nullptr);
    EXPECT_EQ(Access::preparation(*p).kitModelLatency, 0);
    ASSERT_EQ(eventLines(kv6::audio::event::prepared).size(), 1u);
    EXPECT_EQ(Access::preparation(*p).araBuffers.render.getNumSamples(), 8192 * 8 + 16);
    EXPECT_EQ(Access::preparation(*p).araBuffers.scratch.getNumSamples(), 16);
    EXPECT_EQ(Access::preparation(*p).araBuffers.samples[1].size(), 16u + 88 * 2 + 1);
    EXPECT_EQ(Access::preparation(*p).araBuffers.indexTable.size(), 131072u);
    EXPECT_EQ(Access::preparation(*p).araBuffers.positions[8191], -1);
    EXPECT_TRUE(Access::host(*p).warmUpAllowed.load());

    p->releaseResources();
    EXPECT_FALSE(Access::host(*p).warmUpAllowed.load());
    EXPECT_FALSE(renderer.prepared);
}

TEST_F(Preparation, EditorRolesOrATrackBoundHostKeepTheFullRoad)
{
    auto p = make();
    kv6::ara::AraRenderer playback, editor;
    p->bindToARA(nullptr, &playback, &editor, false);
    Access::host(*p).araRole = 1;
    p->prepareToPlay(48000.0, 64);
    EXPECT_FALSE(Access::preparation(*p).lightPrepared);
    EXPECT_EQ(Access::engine(*p).renderEngine.prepared.load(), 1);
    EXPECT_TRUE(editor.prepared);

    auto q = make();
    kv6::ara::AraRenderer track;
    q->bindToARA(nullptr, &track, nullptr, true);
    Access::host(*q).trackBoundHost = true;
    Access::host(*q).araRole = 3;
    q->prepareToPlay(48000.0, 64);
    EXPECT_NE(Access::preparation(*q).rtWorker, nullptr);  // a track-bound playback renderer keeps its worker
}

TEST_F(Preparation, SingleLaneOffSelectsTheShortLookAheadAndSurvivesARebuild)
{
    auto p = make();
    setParameter(*p, "input.mode", 0.0f);
    p->prepareToPlay(44100.0, 256);
    EXPECT_TRUE(Access::preparation(*p).singleLaneOff);
    EXPECT_EQ(Access::engine(*p).renderEngine.engineMode, 1);
    EXPECT_EQ(Access::preparation(*p).laneDetectors[0].length, 88);
    EXPECT_EQ(Access::preparation(*p).laneDetectors[5].shortMode, 1);
    EXPECT_EQ(Access::services(*p).trackMap.lookAhead.pending, 0);
    EXPECT_EQ(Access::services(*p).trackMap.engineRebuildRequests, 1u);

    // The rebuild resets the mode byte; preparation restores it.
    p->prepareToPlay(44100.0, 256);
    EXPECT_EQ(Access::engine(*p).renderEngine.engineMode, 1);
    EXPECT_EQ(Access::engine(*p).renderEngine.activeConfig.engineMode, 1);

    setParameter(*p, "input.mode", 1.0f);
    p->prepareToPlay(44100.0, 256);
    EXPECT_FALSE(Access::preparation(*p).singleLaneOff);
    EXPECT_EQ(Access::engine(*p).renderEngine.engineMode, 0);
    EXPECT_EQ(Access::preparation(*p).laneDetectors[0].length, 3528);
}

// With a prepared map, preparation closes what the analysis feed half-collected
// into the rings and drains them into the map before the engine is rebuilt.
TEST_F(Preparation, APreparedMapTakesWhatTheFeedHeldBeforeTheRebuild)
{
    auto p = make();
    p->prepareToPlay(48000.0, 256);
    kv6::render::RenderEngine& engine = Access::engine(*p).renderEngine;
    kv6::map::MapSession& session = Access::services(*p).trackMap;
    ASSERT_EQ(session.prepared, 1);
    ASSERT_NE(engine.passWiring, nullptr);
    EXPECT_EQ(engine.analysisRings->windowRing.capacity(), kv6::map::kWindowRingSlots);
    EXPECT_EQ(engine.analysisRings->profileCaptureRing.capacity(), kv6::map::kProfileCaptureSlots);

    session.liveCapture = 1;
    kv6::render::AnalysisFeed& feed = engine.passWiring->feed;
    feed.pendingInvalidation.start = 480;
    feed.pendingInvalidation.end = 960;
    feed.invalidationPending = 1;
    ASSERT_TRUE(engine.analysisRings->spanMarkRing.push({100, 200, 3}));

    p->prepareToPlay(48000.0, 256);
    ASSERT_EQ(session.rangeInvalidations.size(), 1u);
    EXPECT_EQ(session.rangeInvalidations[0].start, 480);
    EXPECT_EQ(session.rangeInvalidations[0].end, 960);
    EXPECT_EQ(engine.analysisRings->invalidationRing.size(), 0u);
    EXPECT_EQ(engine.analysisRings->spanMarkRing.size(), 0u);
    EXPECT_EQ(feed.invalidationPending, 0);
}

TEST_F(Preparation, AModelWorkerIsKeptWhenNothingItDependsOnChanged)
{
    auto p = make();
    p->prepareToPlay(48000.0, 256);
    Rsc6* worker = Access::preparation(*p).rtWorker.get();
    ASSERT_NE(worker, nullptr);
    worker->state.store(Rsc6::Running);
    const std::int32_t counter = worker->ringResetGeneration.load();

    p->prepareToPlay(48000.0, 256);
    EXPECT_EQ(Access::preparation(*p).rtWorker.get(), worker);
    EXPECT_EQ(worker->ringResetGeneration.load(), counter);
    p->prepareToPlay(48000.8, 256);  // within 1 Hz: the same rate
    EXPECT_EQ(worker->ringResetGeneration.load(), counter);
    EXPECT_EQ(worker->sampleRate.load(), 48000.8);

    p->prepareToPlay(48000.8, 1024);
    EXPECT_EQ(worker->ringResetGeneration.load(), counter + 1);
    EXPECT_EQ(worker->conversion.maxBlock, 1024);
    EXPECT_EQ(worker->state.load(), Rsc6::Idle);  // stopped for the reconfiguration
}

TEST_F(Preparation, LoadedSamplesAreRebuiltAtTheSessionRate)
{
    const std::string dir = kv6::test::makeTempDir();
    kv6::test::KitSpec spec;
    spec.rows.push_back({1, 1, 1, kv6::test::toneAudio(2000, 1, 0.5)});
    const std::string path = kv6::test::writeKit(spec, dir + "/rebuild kit.zem");
    const auto load = [&] {
        auto b = kv6::core::AudioFileCache::acquireSource(44100.0, path);
        EXPECT_NE(b.instrument, nullptr) << b.error;
        return std::move(b.instrument);
    };

    auto p = make();
    auto& h = Access::services(*p).laneSamples;
    auto& cells = *Access::engine(*p).renderEngine.kitCells;
    kv6::voices::publishInstrument(cells.lanes[0], load());
    kv6::voices::publishInstrument(cells.stacks[0][3], load());
    h.kitStore.storeSlots[1].instrument = load();
    h.stacks[2][5] = load();
    h.kitStore.singleStoreSlot.instrument = load();
    const kv6::Instrument* oldLayer = cells.stacks[0][3].load();
    auto bare = std::make_unique<kv6::Instrument>();
    bare->name = "C:\\kits\\old one.zem";
    kv6::voices::publishInstrument(cells.stacks[4][0], std::move(bare));

    p->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(cells.lanes[0].load()->builtFor(48000));
    EXPECT_TRUE(cells.stacks[0][3].load()->builtFor(48000));
    EXPECT_TRUE(h.kitStore.storeSlots[1].instrument->builtFor(48000));
    EXPECT_TRUE(h.stacks[2][5]->builtFor(48000));
    EXPECT_TRUE(h.kitStore.singleStoreSlot.instrument->builtFor(48000));
    // Every replaced instrument waits on a retire list, stamped with the current epoch.
    ASSERT_EQ(cells.stacks[0][3].retired.entries.size(), 1u);
    EXPECT_EQ(cells.stacks[0][3].retired.entries[0].instrument.get(), oldLayer);
    EXPECT_LE(cells.stacks[0][3].retired.entries[0].stamp, Access::engine(*p).renderEngine.worker.epoch.load());
    EXPECT_EQ(cells.stacks[0][3].retired.stamp, cells.stacks[0][3].retired.entries[0].stamp);
    EXPECT_EQ(cells.lanes[0].retired.entries.size(), 1u);
    EXPECT_EQ(cells.lanes[1].retired.entries.size(), 2u);  // the kit store of lane 1, the focused lane's single kit
    EXPECT_EQ(cells.stacks[2][0].retired.entries.size(), 1u);  // the parked stack's entry, on the lane's first entry cell
    // The rebuilt lane kit is bound again: its detector knows it.
    EXPECT_EQ(cells.detectors[0].kitIdentity, kv6::voices::kitIdentity(cells.lanes[0].load()));

    // A sample that cannot be rebuilt keeps its instrument and is named.
    EXPECT_TRUE(cells.stacks[4][0].load()->builtFor(44100));
    const auto failed = eventLines(kv6::audio::event::instrumentRebuildFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "D 0x0140 2 | old one.zem");

    // Nothing is due at the same rate.
    p->prepareToPlay(48000.0, 512);
    EXPECT_EQ(cells.stacks[0][3].retired.entries.size(), 1u);
    EXPECT_EQ(eventLines(kv6::audio::event::instrumentRebuildFailed).size(), 2u);  // the bare one is due again
}

TEST_F(Preparation, AFailingStepNeverLeavesPrepareToPlay)
{
    auto p = make();
    Access::engine(*p).engineNeighbours = std::make_unique<ThrowingNeighbours>();
    EXPECT_NO_THROW(p->prepareToPlay(48000.0, 256));
    EXPECT_FALSE(Access::engine(*p).prepared.load());
    EXPECT_EQ(Access::engine(*p).renderEngine.prepared.load(), 0);
    const auto failed = eventLines(kv6::audio::event::callbackFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "D 0x0106 2 | classifier reset failed");
    EXPECT_TRUE(callbackLockFree(*p));
    EXPECT_TRUE(Access::preparation(*p).stateLock.try_lock());
    Access::preparation(*p).stateLock.unlock();
    EXPECT_EQ(Access::services(*p).pluginHost.prepareGeneration, 1u);  // the failure path still prepares the hosted plug-in

    // Audio passes through while unprepared.
    juce::AudioBuffer<float> buffer(14, 64);
    buffer.clear();
    buffer.setSample(0, 3, 0.5f);
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getSample(0, 3), 0.5f);

    Access::engine(*p).engineNeighbours = std::make_unique<kv6::render::EngineNeighbours>();
    p->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(Access::engine(*p).prepared.load());
}

TEST_F(Preparation, TheStatusWordShowsTheWorkerAndKitMode)
{
    auto p = make();
    EXPECT_EQ(Access::preparation(*p).workerStatusWord(), std::make_pair(std::uint64_t{0x10000}, std::uint64_t{0}));
    p->prepareToPlay(44100.0, 512);
    EXPECT_EQ(Access::preparation(*p).workerStatusWord().first, 0x10001u);  // drum mode (input.mode 1)
    setParameter(*p, "input.mode", 2.0f);
    EXPECT_EQ(Access::preparation(*p).workerStatusWord().first, 0x10101u);
    Access::preparation(*p).rtWorker->state.store(Rsc6::Failed);
    EXPECT_EQ(Access::preparation(*p).workerStatusWord().first, 0x100010101u);

    auto s = make(juce::AudioProcessor::wrapperType_Standalone);
    s->prepareToPlay(44100.0, 512);
    EXPECT_EQ(Access::preparation(*s).workerStatusWord().first, 0x1010001u);  // no file, no analysis, no live input yet
    Access::preparation(*s).inputSignalSeen.store(true);
    EXPECT_EQ(Access::preparation(*s).workerStatusWord().first, 0x10001u);
}

// The session starts in Kit mode; the first preparation brings it to the mode
// "input.mode" holds, before any poll tick: an edit made then goes to the
// bank that plays (a second processor in one process once sent it to the kit
// bank, because its load finished before the poll's first tick).
TEST_F(Preparation, TheFirstPreparationTakesTheSessionToTheParametersMode)
{
    for (const float mode : {1.0f, 2.0f}) {
        auto p = make(juce::AudioProcessor::wrapperType_Standalone);
        setParameter(*p, "input.mode", mode);
        p->prepareToPlay(44100.0, 512);
        EXPECT_EQ(Access::services(*p).trackMap.currentBank(), mode > 1.5f ? 1 : 0) << "input.mode " << mode;
    }
}

// After a restore the latency decision of the preparation runs again: the kit
// routing latency joins the map's look-ahead while the routing is engaged, and
// leaves it again, only on the message thread of a prepared processor.
TEST_F(Preparation, TheReportedLatencyIsDecidedAgainFromTheCurrentFields)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto cold = make();
    Access::preparation(*cold).kitModelLatency = 500;
    Access::preparation(*cold).inputMode.kitRoutingEngaged = true;
    Access::preparation(*cold).refreshReportedLatency();
    EXPECT_EQ(Access::preparation(*cold).kitRoutingLatency, 0) << "not prepared";

    auto p = make();
    p->prepareToPlay(48000.0, 8);
    kv6::prepare::Preparation& prep = Access::preparation(*p);
    ASSERT_GT(prep.kitModelLatency, 0);
    ASSERT_EQ(p->getLatencySamples(), 3840);
    prep.inputMode.kitRoutingEngaged = true;
    std::thread([&prep] { prep.refreshReportedLatency(); }).join();
    EXPECT_EQ(p->getLatencySamples(), 3840) << "off the message thread";
    // Decided at once; the host hears of it from the message loop (the step runs under the
    // callback lock).
    prep.refreshReportedLatency();
    EXPECT_EQ(prep.kitRoutingLatency, prep.kitModelLatency);
    EXPECT_EQ(Access::host(*p).reportedLatency, 3840 + prep.kitModelLatency);
    EXPECT_TRUE(kv6::test::pumpUntil([&] { return p->getLatencySamples() == 3840 + prep.kitModelLatency; }));
    prep.inputMode.kitRoutingEngaged = false;
    prep.refreshReportedLatency();
    EXPECT_TRUE(kv6::test::pumpUntil([&] { return p->getLatencySamples() == 3840; }));
}

TEST_F(Preparation, LayerGainsReachTheRenderTables)
{
    auto p = make();
    Access::preparation(*p).laneLayerState[2].layers[3].envelope = {5.0f, 6.0f, 7.0f};
    Access::preparation(*p).laneLayerState[2].levelMode = 1;
    Access::engine(*p).paramSnapshot.layerGains[2].fill(9.0f);
    Access::preparation(*p).refreshLaneLayerGains(2);
    EXPECT_EQ(Access::engine(*p).paramSnapshot.layerAttack[2][3], 5.0f);
    EXPECT_EQ(Access::engine(*p).paramSnapshot.layerHold[2][3], 6.0f);
    EXPECT_EQ(Access::engine(*p).paramSnapshot.layerRelease[2][3], 7.0f);
    EXPECT_EQ(Access::engine(*p).paramSnapshot.layerMode[2], 1);
    EXPECT_EQ(Access::engine(*p).paramSnapshot.layerCount[2], 0);  // no kit on the lane
    EXPECT_EQ(Access::engine(*p).paramSnapshot.layerGains[2][12], 1.0f);
    EXPECT_EQ(Access::engine(*p).paramSnapshot.layerAttack[2][0], -1.0f);

    Access::preparation(*p).laneLayerState[0].layers[0].envelope[0] = 3.0f;
    Access::preparation(*p).refreshLaneLayerGains(6);  // past the lanes: nothing
    Access::preparation(*p).refreshLaneLayerGains(-1);
    EXPECT_EQ(Access::engine(*p).paramSnapshot.layerAttack[0][0], -1.0f);
}

// ---- Reverb slots and morph banks at preparation ----------------------------------------------

class PreparationReverb : public kv6::test::ProcessorFixture {
protected:
    void SetUp() override
    {
        kv6::test::ProcessorFixture::SetUp();
        dir = kv6::test::makeTempDir();
        lib = dir + "/IR Files";
        juce::File(lib).createDirectory();
        writeIr(lib + "/Drum Room.wav", 44100, 441);
        writeIr(lib + "/Snare Plate.wav", 48000, 480);
    }

    static void writeIr(const std::string& path, std::uint32_t rate, int frames)
    {
        std::vector<double> samples;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                samples.push_back((c == 0 ? 0.5 : -0.25) * (1.0 - static_cast<double>(i) / frames));
        kv6::test::writeFile(path, kv6::test::makeWav({1, 2, rate, 16}, samples));
    }

    // The factory list from the test folder, so no installed or nearby folder is searched.
    void useTestLibrary(Kolvaren6AudioProcessor& p) const
    {
        auto& slots = Access::services(p).reverbSlots;
        kv6::reverb::IrLibrary::scanFolder(slots, lib);
        slots.libraryScanned = true;
    }

    std::string dir, lib;
};

TEST_F(PreparationReverb, EveryLaneIrIsSetUpAgainAtTheSessionRate)
{
    using kv6::reverb::kIrUserFile;
    auto p = make();
    useTestLibrary(*p);
    auto& slots = Access::services(*p).reverbSlots;
    const std::string user = dir + "/user.wav";
    writeIr(user, 44100, 441);
    slots.lanes[3].irIndex = kIrUserFile;
    slots.lanes[3].irPath = user;
    slots.lanes[4].irIndex = 1;  // "Snare Plate" by position
    slots.lanes[5].irIndex = kIrUserFile;
    slots.lanes[5].irPath = dir + "/missing.wav";

    p->prepareToPlay(48000.0, 256);
    EXPECT_EQ(slots.prepared, 1);
    EXPECT_EQ(slots.irSampleRate, 48000.0f);
    for (std::size_t lane = 0; lane < 6; ++lane) {
        SCOPED_TRACE(lane);
        auto& reverb = Access::engine(*p).renderEngine.lanes[lane].laneReverb;
        EXPECT_EQ(slots.laneReverbs[lane], &reverb);
        if (lane == 5) {
            EXPECT_EQ(slots.lanes[lane].ir, nullptr);  // its file is missing: nothing to set up
            continue;
        }
        ASSERT_NE(slots.lanes[lane].ir, nullptr);
        EXPECT_EQ(slots.lanes[lane].ir->left.size(), 480u);  // 441 frames at 44.1 kHz or 480 at 48 kHz
        EXPECT_EQ(reverb.irInputs.staged, slots.lanes[lane].ir);
    }
    EXPECT_LT(slots.lanes[1].ir->right[0], 0.0f);  // lane 1's default, "Snare Plate"
    EXPECT_EQ(slots.lanes[4].irName, "Snare Plate");

    // A new rate resamples every lane again; a lane whose file went away keeps the IR it had.
    const auto userIr = slots.lanes[3].ir;
    juce::File(user).deleteFile();
    p->prepareToPlay(96000.0, 256);
    EXPECT_EQ(slots.irSampleRate, 96000.0f);
    EXPECT_EQ(slots.lanes[0].ir->left.size(), 960u);
    EXPECT_EQ(slots.lanes[4].ir->left.size(), 960u);
    EXPECT_EQ(slots.lanes[3].ir, userIr);

    // Rate 0 sets up for 44.1 kHz, as the rest of the preparation does.
    p->prepareToPlay(0.0, 256);
    EXPECT_EQ(slots.irSampleRate, 44100.0f);
    EXPECT_EQ(slots.lanes[0].ir->left.size(), 441u);
}

TEST_F(PreparationReverb, RequestedAndSavedMorphBanksLoadAndMissingOnesAreReported)
{
    auto p = make();
    useTestLibrary(*p);
    auto& services = Access::services(*p);
    auto& slots = services.reverbSlots;

    // The container signature with a body this build cannot read.
    const std::string container = dir + "/bank.morph";
    kv6::test::writeFile(container, std::string(kv6::reverb::kBlobSignature, sizeof kv6::reverb::kBlobSignature) +
                                        std::string(200, '\0'));
    const std::string notBank = dir + "/notes.morph";
    kv6::test::writeFile(notBank, "plain text");
    const std::string missing = dir + "/missing.morph";
    const std::string refused =
        "morph bank refused: the layout of its MRPH content is not supported in this build: " + container;

    const struct {
        const char* what;
        std::string requested, saved;
        std::string message, requestedAfter;
    } cases[] = {
        {"nothing asked for", "", "", "", ""},
        {"a missing requested bank, none saved", missing, "", "cannot open morph bank: " + missing, ""},
        {"a saved bank this build cannot read", "", container, refused, ""},
        {"the saved bank loads after the requested one", notBank, missing, "cannot open morph bank: " + missing, notBank},
        {"a requested file that is no bank", notBank, "", "not a morph bank (no KV6B container signature): " + notBank, ""},
    };
    for (std::size_t lane = 0; lane < std::size(cases); ++lane) {
        services.requestedMorphBankPaths[lane] = cases[lane].requested;
        slots.lanes[lane].morphBankPath = cases[lane].saved;
        slots.lanes[lane].morphBank = std::make_shared<kv6::reverb::MorphBank>();
        slots.lanes[lane].morphTexts = {"old bank", "old text"};
    }

    p->prepareToPlay(48000.0, 256);
    for (std::size_t lane = 0; lane < std::size(cases); ++lane) {
        const auto& c = cases[lane];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(services.morphBankMessages[lane], c.message);
        EXPECT_EQ(services.requestedMorphBankPaths[lane], c.requestedAfter);
        EXPECT_EQ(slots.lanes[lane].morphBankPath, c.saved);
        EXPECT_EQ(slots.lanes[lane].morphTexts[0], "");  // no bank name survives a failed or absent bank
        if (!c.requested.empty() || !c.saved.empty()) {
            EXPECT_EQ(slots.lanes[lane].morphBank, nullptr);  // a bank that cannot load leaves none behind
        }
    }
}

// Preparation prepares every lane's detector for its block (the preset-based
// kind) and hands the map session's input flag to the lanes.
TEST_F(Preparation, LanesGetTheirDetectorsAndTheInputFlag)
{
    auto p = make();
    for (auto& lane : Access::engine(*p).renderEngine.lanes)
        lane.laneInputFlag = 7;
    p->prepareToPlay(48000.0, 256);
    const auto& engine = Access::engine(*p).renderEngine;
    for (const auto& lane : engine.lanes) {
        EXPECT_EQ(lane.render.detector.config.kind, 1);
        EXPECT_EQ(lane.render.maxBlock, engine.activeConfig.maxBlock);
        EXPECT_EQ(lane.kindFlag, 1);
        EXPECT_EQ(lane.laneInputFlag, Access::services(*p).trackMap.laneInputFlag);
    }
}

// The map session wants detection window results from a plug-in outside an
// ARA host only.
TEST_F(Preparation, WindowResultsAreWantedFromAPlugInOutsideAra)
{
    auto p = make();
    p->prepareToPlay(48000.0, 256);
    const auto& wanted = Access::services(*p).trackMap.windowResultsWanted;
    ASSERT_TRUE(wanted);
    EXPECT_TRUE(wanted());
    Access::host(*p).araBound = true;
    EXPECT_FALSE(wanted());

    auto s = make(juce::AudioProcessor::wrapperType_Standalone);
    s->prepareToPlay(48000.0, 256);
    ASSERT_TRUE(Access::services(*s).trackMap.windowResultsWanted);
    EXPECT_FALSE(Access::services(*s).trackMap.windowResultsWanted());
}

// Each parameter the lane's front group reads changes the detection settings
// the map session compares; a parameter outside it, or another lane's, does not.
TEST_F(Preparation, LaneDetectionSettingsFollowTheFrontGroupsParameters)
{
    struct Case {
        const char* id;
        float value;
        bool changes;
    };
    const Case cases[] = {
        {"kick.hand", 0.0f, true},
        {"kick.rr", 0.0f, true},
        {"kick.det.gauge", 1.0f, true},
        {"kick.align.mode", 1.0f, true},
        {"kick.art.sel", 5.0f, true},
        {"kick.layer1.vcurve", 2.0f, true},
        {"kick.dyn.lo", 20.0f, true},
        {"kick.dyn.hi", 100.0f, true},
        {"kick.dyn.inputlo", 10.0f, true},
        {"kick.dyn.inputhi", 90.0f, true},
        {"global.handtiming", 300.0f, true},
        {"kick.pan", 20.0f, false},
        {"kick.layer2.vcurve", 2.0f, false},
        {"snare.phase", 1.0f, false},
        {"kick.phase", 1.0f, false},  // PHASE flips the lane's output, not the detector
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto p = make();
        kv6::prepare::Preparation& prep = Access::preparation(*p);
        const kv6::map::LaneDetectionSettings before = prep.laneDetectionSettings(0);
        setParameter(*p, c.id, c.value);
        const kv6::map::LaneDetectionSettings after = prep.laneDetectionSettings(0);
        EXPECT_EQ(kv6::map::sameLaneDetectionSettings(before, after), !c.changes);
    }

    // The rate is the map session's.
    auto p = make();
    kv6::prepare::Preparation& prep = Access::preparation(*p);
    Access::services(*p).trackMap.sampleRate = 48000;
    EXPECT_EQ(prep.laneDetectionSettings(4).sampleRate, 48000);
    EXPECT_EQ(prep.laneDetectionSettings(2).triggerSettings.positionMode, 1);
}

// Step 19's two flags: the hi-hat and tom lanes' settings flags are set by a
// preparation, and the lanes' published trigger settings carry them.
TEST_F(Preparation, TheHatAndTomLaneSettingsFlagsAreSetAndPublished)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ(Access::params(*p).hatEnable, 0);
    EXPECT_EQ(Access::params(*p).tomEnable, 0);
    p->prepareToPlay(48000.0, 256);
    EXPECT_EQ(Access::params(*p).hatEnable, 1);
    EXPECT_EQ(Access::params(*p).tomEnable, 1);
    auto& exchange = Access::engine(*p).paramSnapshot.triggerExchange;
    EXPECT_TRUE(exchange[2].readCopy().honourExclusions);
    EXPECT_TRUE(exchange[3].readCopy().missingPitchFallback);
}

// Step 25: a restore before any preparation (no prepared map), then a lane's
// IR choice moved by something else: preparing puts each lane's stored choice back.
TEST_F(Preparation, WithoutAPreparedMapTheStoredIrSelectionsComeBack)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    auto model = kv6::state::makeStateRecord();
    model->irSlots[1] = {2, ""};
    model->irSlots[4] = {kv6::reverb::kIrUserFile, "/ir/none-such.wav"};
    kv6::state::Bytes block;
    kv6::state::writeStateBlock(block, *model);
    ASSERT_EQ(p->restoreState(block.data(), static_cast<int>(block.size())), 0);
    auto& lanes = Access::services(*p).reverbSlots.lanes;
    ASSERT_EQ(lanes[1].irIndex, 2);
    lanes[1].irIndex = 5;
    lanes[4].irIndex = 0;
    lanes[4].irPath.clear();
    ASSERT_EQ(Access::services(*p).trackMap.prepared, 0);
    p->prepareToPlay(44100.0, 512);
    for (int lane = 0; lane < 6; ++lane) {
        EXPECT_EQ(lanes[static_cast<std::size_t>(lane)].irIndex, model->irSlots[static_cast<std::size_t>(lane)].index) << lane;
        EXPECT_EQ(lanes[static_cast<std::size_t>(lane)].irPath, model->irSlots[static_cast<std::size_t>(lane)].path) << lane;
    }
}

}  // namespace
