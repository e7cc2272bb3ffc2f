// A bound instance plays the fake host document's regions through the
// processor's block road: role 1 straight to the output, role 2 as the input
// of the block render, offline and, after priming, in realtime, without
// allocating on the audio thread.
#include "processor/block/BlockFixture.h"
#include "processor/block/DrumTrackRig.h"
#include "processor/host/HostIdentity.h"
#include "audio/finish/MapFinishing.h"
#include "analysis/map/session/MapRuns.h"
#include "analysis/map/signal/PcmSources.h"
#include "processor/ara/AraLayout.h"
#include "processor/ara/AraPlanner.h"
#include "support/FakeAraDocument.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>

using Access = kv6::test::ProcessorAccess;
using kv6::Kolvaren6AudioProcessor;
using kv6::test::FakeAraDocument;
using kv6::test::FakeHostAudio;
using kv6::test::FakePlayHead;
namespace ara = kv6::ara;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Channel 0 of every block render's input, laid out on the timeline.
struct InputLine {
    std::vector<float> samples;
    std::int64_t at = 0;  // the timeline position of the next render
    static bool call(void* context, juce::AudioBuffer<float>& b)
    {
        auto& self = *static_cast<InputLine*>(context);
        for (int i = 0; i < b.getNumSamples(); ++i) {
            const auto t = static_cast<std::size_t>(self.at + i);
            if (t < self.samples.size())
                self.samples[t] = b.getSample(0, i);
        }
        self.at += b.getNumSamples();  // a block may be rendered in pieces
        return true;
    }
};

class AraPlayback : public kv6::test::BlockTest {
protected:
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    ara::AraPlaybackRenderer6 playback{&controller};
    ara::AraRenderer editor;
    FakePlayHead head;
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    float inputMode = -1.0f;     // set before the instance is prepared when 0 or more
    std::vector<float> output;  // channel 0 of the output of the last play
    // Clicks: at 48 kHz on frames 1000 and 30000, played from 0.5 s; at 44.1 kHz on
    // frames 2000 and 40000, played from 1.0 s.
    std::vector<std::int64_t> expectedSame{24000 + 1000, 24000 + 30000};
    std::vector<double> expectedResampled{48000 + 2000 * kRate / 44100.0, 48000 + 40000 * kRate / 44100.0};

    void SetUp() override
    {
        BlockTest::SetUp();
        auto& same = doc.addClickSource("same", kRate, 2, 48000, {1000, 30000});
        auto& other = doc.addClickSource("other", 44100.0, 1, 44100, {2000, 40000});
        auto& track = doc.addTrack("drums");
        doc.addRegion(same, &track, 0.5, 1.0);
        doc.addRegion(other, &track, 1.0, 1.0);
    }
    void TearDown() override
    {
        if (p != nullptr)
            p->setPlayHead(nullptr);
        kv6::host::setHostIdentityOverride(std::nullopt);
        BlockTest::TearDown();
    }

    void bindAs(int role)
    {
        if (role == 1) {
            kv6::host::setHostIdentityOverride(kv6::host::HostIdentity{"Unknown", "/opt/host/bin/host", false});
            p = make(juce::AudioProcessor::wrapperType_VST3);
            doc.assignAll(playback);
            p->bindToARA(&controller, &playback, nullptr, false);
        } else {
            kv6::host::setHostIdentityOverride(kv6::host::HostIdentity{"Reaper", "/opt/reaper/reaper", true});
            p = make(juce::AudioProcessor::wrapperType_VST3);
            // REAPER before 7: the old gate, under which the editor renderer reads the regions.
            Access::host(*p).reaperFunctions.getAppVersion.store(+[]() -> const char* { return "6.83/linux-x86_64"; });
            doc.assignAll(editor);
            p->bindToARA(&controller, nullptr, &editor, false);
        }
        ASSERT_EQ(Access::blockState(*p).araRole, role);
        if (inputMode >= 0.0f)
            setParameter(*p, "input.mode", inputMode);
        p->prepareToPlay(kRate, kBlock);
        playback.active = true;
        p->setPlayHead(&head);
        Access::araSide(*p).pollRegionWarmUp();  // the poll builds the reader tables
        if (role == 2) {
            // The planner's first pass over the document and its segment jobs, on the poll's ticks.
            const auto& room = Access::araSide(*p);
            const auto& planner = *room.planner;
            const auto& pass = *room.documentPass;
            ASSERT_TRUE(FakeAraDocument::pumpUntil(
                [&] {
                    if (planner.araAnalysedKey == 0 || pass.araQueuedPasses != 0 || room.araJobPending)
                        return false;
                    const float mode = pass.inputMode();
                    for (const auto& [key, status] : planner.araSegmentStatus)
                        if (mode < 1.5f && status.readable && !status.done)
                            return false;
                    return true;
                },
                120000));
        }
    }

    // Plays [0, frames) in blocks; the line holds the output (role 1) or
    // the block render's input (role 2).
    std::vector<float> play(std::int64_t frames, bool offline, kv6::test::RtCounts* counts = nullptr)
    {
        p->setNonRealtime(offline);
        InputLine input;
        input.samples.assign(static_cast<std::size_t>(frames), 0.0f);
        Access::blockState(*p).renderProbe = kv6::block::RenderProbe{&InputLine::call, &input};
        std::vector<float> out(static_cast<std::size_t>(frames), 0.0f);
        juce::AudioBuffer<float> b(2, kBlock);
        juce::MidiBuffer midi;
        const kv6::test::RealtimeScope scope;
        for (std::int64_t at = 0; at + kBlock <= frames; at += kBlock) {
            head.info.setTimeInSamples(at);
            head.info.setIsPlaying(true);
            b.clear();
            input.at = at;
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(b, midi);
            }
            for (int i = 0; i < kBlock; ++i)
                out[static_cast<std::size_t>(at + i)] = b.getSample(0, i);
        }
        if (counts != nullptr)
            *counts = scope.counts();
        Access::blockState(*p).renderProbe = {};
        output = out;
        return Access::blockState(*p).araRole == 1 ? out : input.samples;
    }

    // Primes the readers at 0 and waits until the reader thread stops reading.
    void primeAndSettle()
    {
        Access::araSide(*p).pollRegionWarmUp();
        if (Access::blockState(*p).araRole == 2) {
            auto* table = Access::blockState(*p).readerTable;
            ASSERT_NE(table, nullptr);
            table->prime(controller, 0, 2 * 48000, kRate);
        } else {
            playback.primeAhead(0, 2 * 48000);
        }
        settleReads();
    }

    // Waits until the reader thread stayed quiet for 300 ms (it sleeps up to
    // 100 ms between its rounds, so what it had to read is buffered).
    void settleReads()
    {
        const auto reads = [this] {
            int n = 0;
            for (auto& s : doc.sources)
                n += s->host.reads.load();
            return n;
        };
        int last = -1;
        int quiet = 0;
        ASSERT_TRUE(FakeAraDocument::pumpUntil([&] {
            juce::Thread::sleep(50);
            const int now = reads();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            return quiet >= 6;
        }));
    }

    void expectClicks(const std::vector<float>& line)
    {
        const auto peakNear = [&line](double at) {
            std::size_t best = static_cast<std::size_t>(at);
            for (std::size_t i = static_cast<std::size_t>(at) - 8; i <= static_cast<std::size_t>(at) + 8; ++i)
                if (line[i] > line[best])
                    best = i;
            return best;
        };
        for (std::int64_t at : expectedSame) {
            EXPECT_EQ(line[static_cast<std::size_t>(at)], 1.0f) << at;
            EXPECT_EQ(line[static_cast<std::size_t>(at) - 1], 0.0f) << at;
        }
        for (double at : expectedResampled) {
            const std::size_t peak = peakNear(at);
            EXPECT_NEAR(static_cast<double>(peak), at, 1.0) << at;
            EXPECT_GT(line[peak], 0.5f) << at;
        }
        // Outside the regions: silence.
        EXPECT_EQ(line[1000], 0.0f);
    }
};

// Role 1 plays to the output, role 2 into the block render's input (the old
// REAPER gate): both offline, then after priming in realtime.
TEST_F(AraPlayback, BothRolesPlayTheRegionsOfflineAndInRealtime)
{
    for (int role : {1, 2}) {
        SCOPED_TRACE(role);
        bindAs(role);
        {
            SCOPED_TRACE("offline");
            expectClicks(play(96000, true));
        }
        primeAndSettle();
        kv6::test::RtCounts counts;
        expectClicks(play(96000, false, &counts));
        EXPECT_EQ(counts.allocations(), 0u) << counts.describe();
        p->setPlayHead(nullptr);
        p.reset();
    }
}

// Drum mode with a kit on the input lane: a take of the kit's own samples,
// played by the document at 4 s, comes out as the kit at each hit plus the
// reported latency, once per hit, with the regions as the input (role 2).
TEST_F(AraPlayback, DrumModePlaysTheKitAtTheDocumentsHits)
{
    namespace drumrig = kv6::drumrig;
    const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
    const std::int64_t length = hits.back().frame + 12000;
    const std::vector<float> take = drumrig::makeTrack(hits, static_cast<std::size_t>(length));
    auto& source = doc.addSource("take", kRate, 1, length,
                                 [&](int, std::int64_t i) { return take[static_cast<std::size_t>(i)]; });
    constexpr std::int64_t kAt = 192000;
    doc.addRegion(source, doc.tracks[0].get(), static_cast<double>(kAt) / kRate, static_cast<double>(length) / kRate);
    const std::string kit = drumrig::writeKit(kv6::test::makeTempDir("ara-kit"));
    inputMode = 1.0f;  // Drum
    {
        bindAs(2);
        kv6::clickkit::loadIntoLane(*p, 0, kit);
        const int latency = p->getLatencySamples();
        play((kAt + length + latency) / kBlock * kBlock + kBlock, true);
        // The clicks before 2 s ring out long before the take.
        const std::vector<float> tail(output.begin() + kAt, output.end());
        const std::vector<std::int64_t> onsets =
            drumrig::findOnsets(tail, {drumrig::kickSample(), drumrig::snareSample()});
        // The planner's document pass committed the take's hits first; it
        // holds the soft-then-loud double kick 40 ms apart as one hit within
        // its retrigger hold, the louder stroke.
        std::vector<std::int64_t> expected;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (i > 0 && hits[i].frame - hits[i - 1].frame <= 2048) {
                if (hits[i].gain > hits[i - 1].gain)
                    expected.back() = hits[i].frame + latency;
                continue;
            }
            expected.push_back(hits[i].frame + latency);
        }
        SCOPED_TRACE("found " + drumrig::frameList(onsets) + "expected " + drumrig::frameList(expected));
        ASSERT_EQ(onsets.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(static_cast<double>(onsets[i]), static_cast<double>(expected[i]), 1.0) << "hit " << i;
        p->setPlayHead(nullptr);
        p.reset();
    }
}

// The editor's reads: the channel mean or peak per timeline sample, NaN
// where no region plays; nothing while a source is being analysed.
TEST_F(AraPlayback, TheEditorReadsAnyTimelineRange)
{
    bindAs(2);
    std::vector<float> out;
    ASSERT_TRUE(p->readAraAudioRange(24000 - 10, 2000, out, true));
    ASSERT_EQ(out.size(), 2000u);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(out[10], 0.0f);
    EXPECT_EQ(out[1010], 1.0f);
    ASSERT_TRUE(p->readAraAudioRange(48000, 48000, out, false));
    const auto near = static_cast<std::size_t>(expectedResampled[0] - 48000);
    EXPECT_GT(std::max(out[near], out[near + 1]), 0.5f);  // linear between source frames
    EXPECT_FALSE(p->readAraAudioRange(200000, 100, out, true));
    EXPECT_TRUE(out.empty());
    controller.analysingSource = doc.sources[0]->model.get();
    EXPECT_FALSE(p->readAraAudioRange(0, 100, out, true));
    controller.analysingSource = nullptr;
}

// The two editor reads over a stereo region whose channels differ: the peak
// takes the larger magnitude, the mean keeps the sign.
TEST_F(AraPlayback, AStereoRegionReadsAsItsChannelPeakAndMean)
{
    auto& pair = doc.addSource("pair", kRate, 2, 4800, [](int c, std::int64_t) { return c == 0 ? 0.5f : -0.75f; });
    doc.addRegion(pair, doc.tracks[0].get(), 3.0, 0.1);
    bindAs(2);
    std::vector<float> out;
    for (const auto& [average, value] : {std::pair{false, 0.75f}, std::pair{true, -0.125f}}) {
        SCOPED_TRACE(average);
        ASSERT_TRUE(p->readAraAudioRange(144000, 4800, out, average));
        ASSERT_EQ(out.size(), 4800u);
        EXPECT_EQ(std::count(out.begin(), out.end(), value), 4800);
    }
    EXPECT_FALSE(p->readAraAudioRange(144000, std::int64_t{1} << 40, out, false));
}

// A steady document keeps its readers without entering the gate; a content
// change rebuilds exactly that source's reader; a source whose last region
// goes loses its entry.
TEST_F(AraPlayback, TheReaderTableFollowsTheDocument)
{
    bindAs(2);
    auto& room = Access::araSide(*p);
    const ara::AraReaderTable& table = *Access::blockState(*p).readerTable;
    const ara::AraAudioSource6* same = doc.sources[0]->model.get();
    const ara::AraAudioSource6* other = doc.sources[1]->model.get();
    ASSERT_EQ(table.araSourceReaders.size(), 2u);
    const auto* sameReader = table.araSourceReaders.at(same).reader.get();
    const auto* otherReader = table.araSourceReaders.at(other).reader.get();
    const int writes = controller.modelGate.writeCount.load();
    room.araRefreshSourceReaders();
    EXPECT_EQ(controller.modelGate.writeCount.load(), writes);
    EXPECT_EQ(table.araSourceReaders.at(same).reader.get(), sameReader);

    doc.replaceContent(*doc.sources[1], [](int, std::int64_t) { return 0.5f; });
    EXPECT_EQ(doc.contentChanges, (std::vector<const ara::AraAudioSource6*>{other}));
    room.araRefreshSourceReaders();
    EXPECT_EQ(table.araSourceReaders.at(same).reader.get(), sameReader);
    EXPECT_NE(table.araSourceReaders.at(other).reader.get(), otherReader);
    EXPECT_EQ(controller.modelGate.writeCount.load(), writes + 1);

    editor.regions.pop_back();  // the 44.1 kHz source's only region
    room.araRefreshSourceReaders();
    EXPECT_EQ(table.araSourceReaders.size(), 1u);
    EXPECT_EQ(table.araReaderRegions.size(), 1u);
}

// An instance prepared on the light road has no map session prepared, yet
// its ticks still refill the playback renderer's missing readers; without
// the light road an unprepared session leaves them missing.
TEST_F(AraPlayback, ALightInstancesTicksRefillThePlaybackReaders)
{
    bindAs(1);
    auto& host = Access::host(*p);
    ASSERT_EQ(host.araLightMode & 1, 1) << "role 1 without an editor prepares on the light road";
    ASSERT_EQ(Access::services(*p).trackMap.prepared, 0);
    ASSERT_EQ(playback.readers.size(), 2u);
    const ara::AraAudioSource6* other = doc.sources[1]->model.get();
    const auto dropReader = [&] {
        const ara::ScopedModelWrite write(controller.modelGate);
        playback.readers.erase(other);
    };
    auto& planner = *Access::araSide(*p).planner;

    dropReader();
    planner.araPlanWarmUp();
    EXPECT_EQ(playback.readers.count(other), 1u);

    host.araLightMode = 0;
    dropReader();
    planner.araPlanWarmUp();
    EXPECT_EQ(playback.readers.count(other), 0u);
    host.araLightMode = 1;
}

// The poll's warm-up moves the playback renderer's readers to where its
// range begins: mode 1 from the renderer's position, mode 3 from the last
// start's offset plus the latency, or back from the position by latency and
// lead; nothing with a busy renderer, an unknown position, an inactive set or
// for the source being analysed. A 10 s source plays from 0; its buffered
// reader loads whole 32768-frame blocks (the first four when it is made), so
// the block of its first load after the warm-up shows where the range began.
TEST_F(AraPlayback, ThePollWarmsTheReadersAtItsRange)
{
    auto& longSource = doc.addSource("long", kRate, 1, 480000, [](int, std::int64_t i) { return (i % 97) * 0.01f; });
    doc.addRegion(longSource, doc.tracks[0].get(), 0.0, 10.0);
    enum class Knob { none, busy, inactive, analysing };
    struct Case {
        const char* name;
        int mode;
        std::int64_t position;
        double leadSeconds;
        std::int64_t startLatency;
        std::int64_t startOffset;
        Knob knob;
        std::int64_t firstLoad;  // -1: nothing read
    };
    constexpr std::int64_t kLatency = 4000;
    const Case cases[] = {
        {"mode 1 from the position", 1, 200000, 0.0, -1, -1, Knob::none, 6 * 32768},
        {"mode 3 back by latency and lead", 3, 200000, 0.25, -1, -1, Knob::none, 5 * 32768},
        {"mode 3 lead clamped to half a second", 3, 200000, 3.0, -1, -1, Knob::none, 5 * 32768},
        {"mode 3 at the last start", 3, 200000, 0.25, kLatency, 150000, Knob::none, 4 * 32768},
        {"mode 3 another latency at the last start", 3, 200000, 0.25, kLatency + 1, 150000, Knob::none, 5 * 32768},
        {"negative position", 1, -1, 0.0, -1, -1, Knob::none, -1},
        {"busy renderer", 1, 200000, 0.0, -1, -1, Knob::busy, -1},
        {"inactive set", 1, 200000, 0.0, -1, -1, Knob::inactive, -1},
        {"source being analysed", 1, 200000, 0.0, -1, -1, Knob::analysing, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's readers start loading at 0, and the processor's own poll
        // (its timer runs while the test waits) warms nothing before the case's call.
        playback.readers.clear();
        playback.lastHostPosition.store(-1);
        bindAs(1);
        auto& latencies = Access::engine(*p).renderEngine.latencyTable;
        for (auto& slot : latencies)
            slot = {};
        latencies[3] = {1, kLatency};
        Access::blockState(*p).warmUp.startLatency.store(c.startLatency);
        Access::blockState(*p).warmUp.startOffset.store(c.startOffset);
        Access::araSide(*p).roles.araRole = c.mode;
        settleReads();
        FakeHostAudio& host = doc.sources.back()->host;
        host.firstStart.store(-1);
        playback.lastHostPosition.store(c.position);
        playback.leadSeconds.store(c.leadSeconds);
        playback.busy.store(c.knob == Knob::busy);
        playback.active.store(c.knob != Knob::inactive);
        controller.analysingSource = c.knob == Knob::analysing ? longSource.model.get() : nullptr;
        Access::araSide(*p).pollRegionWarmUp();
        settleReads();
        EXPECT_EQ(host.firstStart.load(), c.firstLoad);
        playback.busy.store(false);
        controller.analysingSource = nullptr;
        p->setPlayHead(nullptr);
        p.reset();
    }
}

// The mode-3 range itself: lead rounded and clamped, the last start taken
// only at an equal latency and a known offset, never before 0, and nothing
// for rates or leads that are not finite.
TEST(AraWarmUpRange, ModeThreeTable)
{
    using kv6::araside::modeThreeWarmUpRange;
    struct Row {
        std::int64_t position, latency;
        double lead, rate;
        std::int64_t startLatency, startOffset, first, last;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {200000, 4000, 0.25, 48000.0, -1, -1, 188000, 188000 + 16000 + 48000},
        {200000, 4000, 0.25, 48000.0, 4000, 100000, 104000, 104000 + 16000 + 48000},
        {200000, 4000, 0.25, 48000.0, 4000, -1, 188000, 188000 + 16000 + 48000},
        {200000, -50, 0.0, 48000.0, 0, 7, 7, 7 + 48000},  // negative latency counts as 0
        {1000, 4000, 0.5, 48000.0, -1, -1, 0, 28000 + 48000},
        {200000, 4000, -1.0, 48000.0, -1, -1, 200000, 200000 + 4000 + 48000},
        {200000, 4000, 0.00001, 48000.0, -1, -1, 200000, 200000 + 4000 + 48000},   // 0.48 frames round to 0
        {200000, 4000, 0.0000105, 48000.0, -1, -1, 199999, 199999 + 4001 + 48000}, // 0.504 frames round to 1
        {200000, 4000, 0.25, nan, -1, -1, 0, 0},
        {200000, 4000, nan, 48000.0, -1, -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.position << " " << row.latency << " " << row.lead);
        const auto [first, last] =
            modeThreeWarmUpRange(row.position, row.latency, row.lead, row.rate, row.startLatency, row.startOffset);
        EXPECT_EQ(first, row.first);
        EXPECT_EQ(last, row.last);
    }
}

// The map finishing jobs' ARA services over the fake document, on an
// instance bound with an editor renderer (a bare playback renderer has no
// analysis runner) in Drum mode: the document's sources and the kick lane's spans, a
// span read and analysed by the analysis runner, the read publishing its
// source where the finishing jobs ask for it, and descriptors that a
// content replacement or a move leaves stale. Handles that left the document
// are never read through.
TEST_F(AraPlayback, TheFinishingJobsReadTheDocumentsSpans)
{
    inputMode = 1.0f;  // DRUM
    bindAs(2);
    kv6::finishing::FinishHost& host = Access::preparation(*p).finishBinding;
    ASSERT_TRUE(host.araReady());
    ASSERT_TRUE(host.araHasDocument());

    const std::vector<kv6::finishing::AraSource> sources = host.araCollectSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].handle, doc.sources[0]->model.get());
    EXPECT_EQ(sources[0].identifier, "same");
    EXPECT_EQ(sources[0].identity, ara::sourceIdentityHash("same", kRate));

    const std::array<std::uint8_t, 6> kickOnly{1, 0, 0, 0, 0, 0};
    const auto spans = host.araDocumentSpans(sources, kickOnly);
    ASSERT_FALSE(spans.empty());
    const kv6::finishing::AraSpanEntry* first = nullptr;
    for (const auto& e : spans) {
        EXPECT_EQ(e.lane, 0);
        ASSERT_GE(e.sourceIndex, 0);
        EXPECT_LT(e.start, e.end);
        if (e.sourceIndex == 0 && e.start == 24000)
            first = &e;
    }
    ASSERT_NE(first, nullptr) << "the first region's span starts where it plays";
    EXPECT_EQ(first->placement[0], 0);
    EXPECT_TRUE(host.araDocumentSpans(sources, {0, 0, 0, 0, 0, 0}).empty());

    const kv6::finishing::AraSpanDescriptor descriptor = host.araSpanDescriptor(*first, sources[0]);
    EXPECT_EQ(descriptor.identifier, "same");
    EXPECT_TRUE(host.araSpanStillCurrent(descriptor));
    ASSERT_TRUE(host.araChangeCounter(sources[0]).has_value());

    // The read, as the finishing jobs make it in Cubase: the source is published while it is read.
    auto read = [&](const kv6::finishing::AraSpanEntry& entry, const kv6::finishing::AraSource& source,
                    std::optional<kv6::finishing::AraAnalysisResult>& result) {
        kv6::finishing::AraReadJob job;
        job.entry = entry;
        job.sessionRate = host.sessionRate();
        host.snapshotLaneSettings(0, job.settings);
        std::atomic<const void*>* slot = host.araReadSourceSlot();
        EXPECT_NE(slot, nullptr);
        job.publishSource = [slot, handle = source.handle](bool on) { slot->exchange(on ? handle : nullptr); };
        if (!host.araPrepareRead(job, source, nullptr))
            return false;
        EXPECT_EQ(job.readerRate, kRate);
        host.araEnqueue(std::move(job), [&result](kv6::finishing::AraAnalysisResult r) { result = std::move(r); },
                        true);
        return true;
    };
    doc.sources[0]->host.delayMs.store(20);
    std::optional<kv6::finishing::AraAnalysisResult> result;
    ASSERT_TRUE(read(*first, sources[0], result));
    EXPECT_TRUE(FakeAraDocument::pumpUntil([&] { return controller.analysingSource.load() == sources[0].handle; }))
        << "the source being read is published";
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return result.has_value(); }, 20000));
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->rerun, 0);
    EXPECT_EQ(controller.analysingSource.load(), nullptr);
    // The click at source frame 1000 plays at timeline frame 25000: the hits
    // are timeline frames inside the span.
    ASSERT_FALSE(result->body.hits.empty());
    for (const auto& hit : result->body.hits) {
        EXPECT_GE(hit.frame, 25000);
        EXPECT_LT(hit.frame, first->end);
    }

    // Through the map finishing's ARA source: the kick lane's spans are the
    // document's, and a span job delivers the hits its analysis found; once
    // the source's content is replaced the same job comes back unfilled.
    const auto finish = kv6::finishing::makeFinishSource(host, 0);
    ASSERT_NE(finish, nullptr);
    ASSERT_TRUE(finish->offersStageRunner());
    EXPECT_EQ(finish->sourceKind, 1);
    std::vector<kv6::map::finish::KeyedSpan> keyed;
    ASSERT_TRUE(finish->listSpans(keyed, kv6::map::MapJob{}, 0));
    const auto span = std::find_if(keyed.begin(), keyed.end(), [&](const auto& k) { return k.start == first->start; });
    ASSERT_NE(span, keyed.end());
    EXPECT_EQ(span->key, kv6::finishing::araSpanKey(host, *first, sources[0]));
    // A span job on the source; `meanwhile` runs while it is queued or read.
    const auto runSpan = [&](const std::function<void()>& meanwhile) -> std::shared_ptr<const kv6::map::finish::Fst6> {
        std::shared_ptr<const kv6::map::finish::Fst6> delivered;
        kv6::map::finish::SpanJob job;
        job.lane = 0;
        job.start = span->start;
        job.end = span->end;
        job.key = span->key;
        job.settings = finish->laneSnapshot;
        job.cancel = std::make_shared<std::atomic<bool>>(false);
        job.progress = std::make_shared<kv6::map::finish::Fwk6>();
        job.sink = [&delivered](std::shared_ptr<const kv6::map::finish::Fst6> r) { delivered = std::move(r); };
        EXPECT_TRUE(finish->analyseSpan(std::move(job)));
        if (meanwhile)
            meanwhile();
        EXPECT_TRUE(FakeAraDocument::pumpUntil([&] { return delivered != nullptr; }, 20000));
        return delivered;
    };
    const auto filled = runSpan({});
    ASSERT_NE(filled, nullptr);
    ASSERT_EQ(filled->hits.size(), result->body.hits.size());
    for (std::size_t i = 0; i < filled->hits.size(); ++i)
        EXPECT_EQ(filled->hits[i].frame, result->body.hits[i].frame);
    // The region moved while its span was analysed: the descriptor is stale, nothing is filled.
    const auto stale = runSpan([&] { doc.moveRegion(*doc.regions[0], 0.25); });
    ASSERT_NE(stale, nullptr);
    EXPECT_TRUE(stale->hits.empty());
    EXPECT_EQ(stale->complete, 0);
    doc.moveRegion(*doc.regions[0], 0.5);

    // An enqueue that no prepared read precedes fails as unread.
    result.reset();
    host.araEnqueue(kv6::finishing::AraReadJob{}, [&result](kv6::finishing::AraAnalysisResult r) { result = r; },
                    true);
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok);

    // A handle the document no longer lists is never read.
    const kv6::finishing::AraSource gone{&result, "same", sources[0].identity};
    EXPECT_FALSE(host.araChangeCounter(gone).has_value());
    EXPECT_FALSE(read(*first, gone, result));

    // Stale: the source's content replaced, then the region moved.
    doc.replaceContent(*doc.sources[0], [](int, std::int64_t) { return 0.0f; });
    EXPECT_FALSE(host.araSpanStillCurrent(descriptor));
    const auto fresh = host.araSpanDescriptor(*first, sources[0]);
    EXPECT_TRUE(host.araSpanStillCurrent(fresh));
    doc.moveRegion(*doc.regions[0], 0.25);
    EXPECT_FALSE(host.araSpanStillCurrent(fresh));

    // Outside Drum and Live mode nothing is current.
    setParameter(*p, "input.mode", 2.0f);
    EXPECT_FALSE(host.araSpanStillCurrent(host.araSpanDescriptor(*first, sources[0])));
}

// The document pass on an instance bound with an editor renderer in Drum
// mode, with the real lane analysis: the re-analyse reason runs a full pass,
// every region's clicks land in the committed map at their timeline frames,
// the gaps and every span end settled, the latency is reported and another
// reader of the track's store gets the published block. A second pass while
// the first runs leaves no span claimed without a job; Kit mode makes no job
// and owes a full pass to the next Drum one.
TEST_F(AraPlayback, TheDocumentPassCommitsTheRegionsHitsAtTheirTimelineFrames)
{
    inputMode = 1.0f;  // DRUM
    bindAs(2);
    kv6::araside::AraInstanceRoom& room = Access::araSide(*p);
    kv6::araside::AraDocumentPass& pass = *room.documentPass;
    kv6::map::MapSession& session = Access::services(*p).trackMap;
    ASSERT_NE(room.araJobRunner, nullptr);
    room.boundTrack = doc.tracks[0].get();  // as the planner binds it
    const auto finished = [&] { return pass.araQueuedPasses == 0; };
    const auto claimed = [&] {
        for (const auto& spans : session.spanSets[0].spans)
            for (const auto& s : spans)
                if (s.tag == kv6::map::SpanTag::Queued)
                    return true;
        return false;
    };

    const std::int64_t before = pass.araPassGeneration;  // the planner's first pass ran
    pass.araRunDocumentPass(true, {5, 0, 0}, false);
    EXPECT_GT(pass.araQueuedPasses, 0);
    EXPECT_EQ(pass.araPendingRanges.size(), static_cast<std::size_t>(pass.araQueuedPasses));
    // The second pass gives the first one's claims back and claims them again.
    pass.araRunDocumentPass(true, {5, 0, 0}, false);
    EXPECT_EQ(pass.araPassGeneration, before + 2);
    ASSERT_TRUE(FakeAraDocument::pumpUntil(finished, 120000));
    EXPECT_FALSE(claimed()) << "no span stays claimed";
    EXPECT_TRUE(kv6::map::allSpansSettled(session.spanSets[0]));
    EXPECT_EQ(session.generation.load(), static_cast<std::uint64_t>(pass.araPassMapGeneration));

    // Region 0 plays "same" [0, 24000) from 24000 (its click at 30000 lies
    // under region 1, which owns the timeline from 48000): its kicks are those
    // the lane pass finds in the same samples in memory, moved to the piece.
    const auto& kicks = session.mapStates[0].lanes[0].hits;
    std::vector<std::int64_t> first, second;
    for (const auto& h : kicks)
        (h.frame < 48000 ? first : second).push_back(h.frame);
    {
        const auto& audio = doc.sources[0]->host.audio;
        kv6::map::BufferPcmSource memory(audio[0].data(), audio[1].data(), 24000);
        kv6::map::LaneScanSettings settings;
        Access::preparation(*p).snapshotLaneSettings(0, settings);
        settings.startFrame = 24000;
        ara::AnalysisRunResult direct;
        ASSERT_TRUE(kv6::map::runAnalysisPass(memory, 0, settings, false, kv6::map::kStandaloneRunBudget, nullptr,
                                              direct, nullptr));
        std::vector<std::int64_t> expected;
        for (const auto& h : direct.output.hits)
            expected.push_back(h.frame);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(first, expected);
        for (const std::int64_t f : first) {
            EXPECT_GE(f, 25000) << "not before the click";
            EXPECT_LT(f, 25000 + 2048);
        }
    }
    // Region 1 plays "other" (44.1 kHz) from 48000: a kick after each of its two clicks.
    ASSERT_EQ(second.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GE(static_cast<double>(second[i]), expectedResampled[i] - 1.0);
        EXPECT_LT(static_cast<double>(second[i]), expectedResampled[i] + 2048.0);
    }
    EXPECT_EQ(session.mapStates[0].length, 96000);
    EXPECT_GT(Access::host(*p).reportedLatency, 0);

    // Another instance of the track reads the block the pass published.
    kv6::ara::TrackStateCursor other;
    std::vector<std::uint8_t> block;
    bool ownerless = false;
    EXPECT_EQ(kv6::ara::fetchTrackState(controller, room.araTrackKey(), other, block, ownerless), 2);
    EXPECT_EQ(block, kv6::araside::mapStateBlob(session));

    // Kit mode: no job, a re-run owed; the next pass without full runs full.
    setParameter(*p, "input.mode", 2.0f);
    const std::int64_t generation = pass.araPassGeneration;
    pass.araRunDocumentPass(true, {0, 0, 0}, false);
    EXPECT_EQ(pass.araQueuedPasses, 0);
    EXPECT_TRUE(pass.araInputModeRerun);
    EXPECT_EQ(pass.araPassGeneration, generation);
    setParameter(*p, "input.mode", 1.0f);
    pass.araRunDocumentPass(false, {0, 0, 0}, true);
    EXPECT_FALSE(pass.araInputModeRerun);
    EXPECT_EQ(pass.araPassGeneration, generation + 1);
    EXPECT_GT(pass.araQueuedPasses, 0);
    EXPECT_FALSE(pass.araRerunPending) << "code 3 runs without settling";
    ASSERT_TRUE(FakeAraDocument::pumpUntil(finished, 120000));
    EXPECT_TRUE(kv6::map::allSpansSettled(session.spanSets[0]));

    // A pass without full and nothing owed claims only what is not settled: nothing here.
    pass.araRunDocumentPass(false, {0, 0, 0}, false);
    EXPECT_FALSE(claimed());
    ASSERT_TRUE(FakeAraDocument::pumpUntil(finished, 120000));
    ASSERT_FALSE(session.mapStates[0].lanes[0].hits.empty()) << "settled spans keep their hits";

    // A user's edit on region 1's first kick follows a move of the region by
    // 48,000 samples; the pass finds the kick there again.
    kv6::map::HitEditEvent edit;
    edit.kind = 3;
    edit.lane = 0;
    edit.frame = second[0];
    edit.level = 0.5f;
    session.mapStates[0].events.push_back(edit);
    doc.moveRegion(*doc.regions[1], 2.0);
    pass.araRunDocumentPass(true, {0, 0, 0}, false);
    ASSERT_TRUE(FakeAraDocument::pumpUntil(finished, 120000));
    ASSERT_EQ(session.mapStates[0].events.size(), 1u);
    const kv6::map::HitEditEvent& moved = session.mapStates[0].events[0];
    EXPECT_EQ(moved.frame, second[0] + 48000);
    EXPECT_EQ(moved.needsRender, 1);
    EXPECT_EQ(moved.sourceHash, ara::sourceHashOf("other", 44100.0));
    EXPECT_EQ(moved.resolvedFrame, second[0] + 48000) << "bound by onset to the kick found there";
    doc.moveRegion(*doc.regions[1], 1.0);
    pass.araRunDocumentPass(true, {0, 0, 0}, false);
    ASSERT_TRUE(FakeAraDocument::pumpUntil(finished, 120000));
    EXPECT_EQ(session.mapStates[0].events[0].frame, second[0]);

    // A source whose every read fails: its spans are given back and it is awaited.
    doc.sources[1]->host.failNext.store(1 << 30);
    pass.araRunDocumentPass(true, {5, 0, 0}, false);
    ASSERT_TRUE(FakeAraDocument::pumpUntil(finished, 120000));
    EXPECT_FALSE(claimed());
    EXPECT_FALSE(kv6::map::allSpansSettled(session.spanSets[0]));
    doc.sources[1]->host.failNext.store(0);
}

// An empty document rebuilds and reports without a job or a finish.
TEST_F(AraPlayback, AnEmptyDocumentPassMakesNoJob)
{
    inputMode = 1.0f;
    for (auto& s : doc.sources)
        s->model->deactivated = true;
    bindAs(2);
    kv6::araside::AraDocumentPass& pass = *Access::araSide(*p).documentPass;
    pass.araRunDocumentPass(true, {5, 0, 0}, false);
    EXPECT_EQ(pass.araQueuedPasses, 0);
    EXPECT_TRUE(pass.araPendingRanges.empty());
    EXPECT_EQ(pass.araPassMapGeneration, 0) << "the finish step did not run";
}

}  // namespace
