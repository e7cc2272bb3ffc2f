// The stage driver's block ring, drained by the block history the hit
// editor's live view reads, and its look-ahead of the committed map's hits
// whose voices start before their key; both through a processor in Live mode
// and through the lane chain's synth triggers.
#include "analysis/map/records/BlockHistory.h"
#include "analysis/map/session/MapSession.h"
#include "audio/chain/LaneChain.h"
#include "audio/engine/LaneEngine.h"
#include "audio/engine/RenderEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/pass/LaneMapReplay.h"
#include "audio/pass/MapEvents.h"
#include "audio/stage/StageSegments.h"
#include "audio/synth/SynthVoice.h"
#include "audio/voices/LayerEngine.h"
#include "processor/block/ClickKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

std::vector<BlockRingRecord> drained(BlockHistoryRing& ring)
{
    std::vector<BlockRingRecord> out;
    ring.drainInto(out);
    return out;
}

detect::FrameSummary summary(std::int64_t position, float level)
{
    detect::FrameSummary s;
    s.position = position;
    s.firstLevel = level;
    s.peak = 2.0f * level;
    s.rms = 0.5f * level;
    return s;
}

// Two blocks and their hit marks at decimation 2 (512 frames a block): the
// records carry the levels, the flag byte and the bands; the marks land on the
// stream frames the blocks give the lane's positions; the history drain puts
// both where the live view reads them.
TEST(BlockRing, BlockRecordsAndHitMarksLandOnTheStreamsFrames)
{
    auto ring = std::make_unique<BlockHistoryRing>();
    BlockRingClock clock;
    clock.restart();
    clock.blockTime = 123456;
    std::vector<detect::FrameSummary> blocks{summary(512, 0.1f), summary(1024, 0.3f)};
    blocks[0].code = 1;
    blocks[0].flags = 0b101;
    blocks[0].bins[0] = 0.5f;
    blocks[0].bins[1] = 2.0f;
    blocks[0].bins[2] = -1.0f;
    blocks[0].bins[3] = std::numeric_limits<float>::quiet_NaN();
    std::vector<detect::DetectionRecord> marks(3);
    marks[0].position = 1100;
    marks[0].level = 1.5f;
    marks[0].onsetIndex = 2000;
    marks[0].triggered = 1;
    marks[1].position = 1200;  // a candidate that made no hit
    marks[2].position = -5000;  // before the stream began
    marks[2].triggered = 1;
    const RingLaneBlock lane{blocks.data(), 2, marks.data(), 3, 1000};
    feedBlockRing(*ring, clock, 2, lane);

    EXPECT_EQ(ring->decimation.load(), 2);
    EXPECT_EQ(ring->stream.load(), clock.streamNumber);
    EXPECT_EQ(clock.blockCounter, 2);
    EXPECT_EQ(clock.blockOffset, 2 * 512 - (1024 + 1000));
    EXPECT_EQ(clock.total, 1024);
    const std::vector<BlockRingRecord> r = drained(*ring);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].kind, kBlockRecord);
    EXPECT_EQ(r[0].position, 0);
    EXPECT_EQ(r[1].position, 1);
    EXPECT_EQ(r[0].levels.values, (std::array<float, 3>{0.1f, 0.2f, 0.05f}));
    EXPECT_EQ(r[0].levels.words[0], 0u);
    EXPECT_EQ(r[0].levels.words[1], std::uint32_t{4 + 16 + 32} << 24) << "4 x the first flag byte, bits 0 and 2";
    EXPECT_EQ(r[0].bands[0], 32768);
    EXPECT_EQ(r[0].bands[1], 65535);
    EXPECT_EQ(r[0].bands[2], 0);
    EXPECT_EQ(r[0].bands[3], 0);
    EXPECT_EQ(r[0].markDetail, -1);
    EXPECT_EQ(r[0].time, 123456);
    EXPECT_EQ(r[0].stream, clock.streamNumber);
    EXPECT_EQ(r[2].kind, kMarkRecord);
    EXPECT_EQ(r[2].position, 1100 + 1000 + clock.blockOffset);
    EXPECT_EQ(r[2].markValue, 1.0f);
    EXPECT_EQ(r[2].markDetail, 2000);
    EXPECT_EQ(r[2].time, -1);
    EXPECT_EQ(r[2].levels, BlockLevels{});

    // The same feed drained by the history: block 1 and the mark one block on.
    BlockRingClock again;
    again.restart();
    feedBlockRing(*ring, again, 2, lane);
    BlockHistory history;
    history.drain(*ring, 48000, false, 0, 1000.0);
    ASSERT_EQ(history.blockLength, 512);
    const auto first = static_cast<std::size_t>(history.streamOffset - history.firstBlock);
    ASSERT_EQ(history.levels.size(), first + 2);
    EXPECT_EQ(history.levels[first + 1].values[0], 0.3f);
    ASSERT_EQ(history.marks.size(), 1u);
    EXPECT_EQ(history.marks[0].frame, static_cast<std::int64_t>(first) * 512 + 1100);
    EXPECT_EQ(history.marks[0].detail, 2000);
}

// A full ring drops and counts, while the blocks still count on; blocks of
// another length start a new stream.
TEST(BlockRing, AFullRingCountsItsDropsAndANewDecimationStartsAStream)
{
    auto ring = std::make_unique<BlockHistoryRing>();
    BlockRingClock clock;
    clock.restart();
    std::vector<detect::FrameSummary> blocks;
    for (int i = 0; i < 4100; ++i)
        blocks.push_back(summary(256 * (i + 1), 0.1f));
    feedBlockRing(*ring, clock, 1, RingLaneBlock{blocks.data(), 4100, nullptr, 0, 0});
    EXPECT_EQ(ring->dropCount.load(), 4u);
    EXPECT_EQ(clock.blockCounter, 4100);
    EXPECT_EQ(drained(*ring).size(), 4096u);

    const std::int32_t stream = clock.streamNumber;
    feedBlockRing(*ring, clock, 4, RingLaneBlock{blocks.data(), 1, nullptr, 0, 0});
    EXPECT_EQ(clock.streamNumber, stream + 1);
    EXPECT_EQ(ring->decimation.load(), 4);
    const std::vector<BlockRingRecord> r = drained(*ring);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].position, 0);
    EXPECT_EQ(r[0].stream, stream + 1);
}

map::CommittedHit hit(std::int64_t frame, std::int64_t key)
{
    map::CommittedHit h;
    h.frame = frame;
    h.position = key;
    h.lead = static_cast<std::int32_t>(key - frame);
    h.lane = 0;
    h.sample = 1;
    h.level = h.levelClamped = 0.5f;
    return h;
}

// Lane 0 looks 221 frames ahead (a synth 5 ms early at 44.1 kHz) over the
// segment [900, 1412): a voice starts at its frame, but never more than the
// look-ahead before its key, and only inside the segment.
TEST(LookAhead, VoicesStartUpToTheLookAheadBeforeTheirKeyInsideTheSegment)
{
    std::vector<map::CommittedHit> hits{hit(1000, 1000), hit(1200, 1500), hit(1300, 1300), hit(1450, 1500),
                                        hit(2000, 2000)};
    hits[2].noMapFrame = 1;
    map::CommittedMap m{};
    m.lanes[0].hits = hits.data();
    m.lanes[0].hitCount = static_cast<std::int32_t>(hits.size());
    m.lanes[1] = m.lanes[0];  // the same hits in a lane without look-ahead
    const std::array<std::int64_t, 6> lookAhead{221, 0, 0, 0, 0, 0};
    const MapRangeRecord none;
    MapRangeRecord firstOnly;
    firstOnly.ranges = {{1000, 1001}};
    struct Row {
        const char* name;
        std::int64_t loopEnd, notBefore;
        const MapRangeRecord* ranges;
        std::int32_t capacity;
        std::vector<std::int32_t> offsets;
    } rows[] = {
        {"the window", kNoPosition, kNoPosition, nullptr, kLookAheadEntries, {100, 379, 400}},
        {"a loop end before the late key", 1450, kNoPosition, nullptr, kLookAheadEntries, {100, 400}},
        {"a resumed call's first segment", kNoPosition, 1100, nullptr, kLookAheadEntries, {379, 400}},
        {"a range record without ranges", kNoPosition, kNoPosition, &none, kLookAheadEntries, {}},
        {"a range around the first frame", kNoPosition, kNoPosition, &firstOnly, kLookAheadEntries, {100}},
        {"a full list", kNoPosition, kNoPosition, nullptr, 2, {100, 379}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::array<TransportEvent, kLookAheadEntries> out{};
        const LookAheadWindow w{900, 512, row.loopEnd, row.notBefore};
        const std::int32_t n = lookAheadList(m, lookAhead, row.ranges, w, out.data(), row.capacity);
        std::vector<std::int32_t> offsets;
        for (std::int32_t i = 0; i < n; ++i)
            offsets.push_back(out[static_cast<std::size_t>(i)].value);
        EXPECT_EQ(offsets, row.offsets);
        if (row.offsets.size() == 3u) {
            EXPECT_EQ(out[1].offset, 1500) << "the key on the timeline";
            EXPECT_EQ(out[1].type, 3) << "its map frame is known";
            EXPECT_EQ(out[1].key, 1200);
            EXPECT_EQ(out[1].hit, &hits[1]);
            EXPECT_EQ(out[2].type, 2) << "no map frame: the key stands for it";
            EXPECT_EQ(out[2].key, 1300);
        }
    }
    std::array<TransportEvent, kLookAheadEntries> out{};
    EXPECT_EQ(lookAheadList(m, lookAhead, nullptr, LookAheadWindow{-1, 512}, out.data()), 0) << "no position";
    EXPECT_EQ(lookAheadList(m, {}, nullptr, LookAheadWindow{900, 512}, out.data()), 0) << "no lane looks ahead";

    // A 48 kHz analysis in a 44.1 kHz session: key 48,000 is engine frame 44,100.
    map::CommittedHit late = hit(48000, 48000);
    m.ratioNum = 48000;
    m.ratioDen = 44100;
    m.lanes[0].hits = &late;
    m.lanes[0].hitCount = 1;
    ASSERT_EQ(lookAheadList(m, lookAhead, nullptr, LookAheadWindow{44000, 512}, out.data()), 1);
    EXPECT_EQ(out[0].offset, 44100);
    EXPECT_EQ(out[0].value, 100);
}

// A committed hit looked ahead starts the lane's synth early once: the pass
// turns the list into a synth pre-trigger, and the hit the map replay brings
// later carries its map frame, so the chain does not start the synth again.
TEST(LookAhead, TheSynthStartsEarlyOnceForAReplayedMapHit)
{
    int kitRecord = 0;
    VoiceInstrument played;
    played.sampleCount = 1;
    auto laneEngine = std::make_unique<kv6::LaneEngine>();
    auto inlineEngine = std::make_unique<LayerEngine>();
    inlineEngine->instrument = &played;
    inlineEngine->production = std::make_unique<HitProduction>();
    prepareCapture(*inlineEngine->production, 65536);
    const std::vector<float> silence(40000, 0.0f);
    writeCapture(*inlineEngine->production, silence.data(), 40000);
    map::CommittedHit h = hit(30000, 30300);
    map::CommittedMap m{};
    m.lanes[0].kit = &kitRecord;
    m.lanes[0].hits = &h;
    m.lanes[0].hitCount = 1;

    // The segment [29900, 30412): the voice may start 221 before key 30,300.
    std::array<TransportEvent, kLookAheadEntries> events{};
    const std::int32_t n =
        lookAheadList(m, {221, 0, 0, 0, 0, 0}, nullptr, LookAheadWindow{29900, 512}, events.data());
    ASSERT_EQ(n, 1);
    EXPECT_EQ(events[0].value, 30300 - 221 - 29900);

    std::array<SynthPretrigger, kSynthPretriggers> pre{};
    std::int32_t preCount = 0;
    std::array<TransportSeen, kPassLanes> seen{};
    std::array<MarkerLane, kPassLanes> markers{};
    markers[0] = MarkerLane{pre.data(), &preCount, &seen[0], 221};
    std::array<LanePassState, kPassLanes> lanes{};
    lanes[0].kit = &kitRecord;
    MapPlayInput play;
    play.map = &m;
    play.segmentStart = 29900;
    play.timeline = 29900;
    MapEventCounters counters{};
    addTransportMarkers(markers, lanes, play, events.data(), n, counters);
    ASSERT_EQ(preCount, 1);

    synth::SynthVoice synth;
    SynthTriggerFilter filter;
    queueSynthTriggers(filter, synth, pre.data(), preCount, nullptr, 0, 29900, 44100.0, 0);
    ASSERT_EQ(synth.eventCount, 1);
    EXPECT_EQ(synth.events[0].offset, 30300 - 221 - 29900);

    // The replay queues the hit as a lane event; it carries the hit's map frame.
    CaptureContinuity capture{};
    advanceCapture(capture, 29900, 29900, 512);
    capture.firstValid = 0;
    const LaneMapBinding binding = bindLane(&m, 0, &kitRecord, {});
    ASSERT_EQ(replayMapHits(*laneEngine, *inlineEngine, binding, capture, 29900, 512, false).replayed, 1);
    const auto& queued = laneEngine->handover.events;
    ASSERT_EQ(queued.count, 1) << "too early: " << laneEngine->handover.counters.eventsTooEarly;
    detect::HitEntry due;
    due.hit = queued.entries[0].hit;
    due.offset = static_cast<std::int32_t>(queued.entries[0].due - 29900);
    EXPECT_EQ(due.hit.mapFrame, 30000);
    synth.eventCount = 0;
    queueSynthTriggers(filter, synth, nullptr, 0, &due, 1, 29900, 44100.0, 0);
    EXPECT_EQ(synth.eventCount, 0) << "started already, ahead of the hit";
    EXPECT_EQ(filter.hitsMatched, 1u);
}

// A processor in Live mode with the click kit in lane 0: the clicks it plays
// reach the session's block history as blocks and one hit mark each, as far
// apart as the clicks.
class LiveRing : public kv6::test::ProcessorFixture {};

TEST_F(LiveRing, ALiveProcessorsClicksReachTheBlockHistory)
{
    using namespace kv6::clickkit;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = writeKit(kv6::test::makeTempDir("ring"));
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "input.mode", 0.0f);  // Live
    p->prepareToPlay(kRate, kBlock);
    loadIntoLane(*p, 0, kit);
    map::MapSession& session = kv6::test::ProcessorAccess::services(*p).trackMap;

    const std::vector<std::size_t> clicks{12000, 24000, 36000};
    std::vector<float> in(48000, 0.0f);
    for (const std::size_t at : clicks)
        addClick(in, at);
    juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), kBlock);
    juce::MidiBuffer midi;
    for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, in.data() + at, kBlock);
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
    }
    BlockHistory history;
    history.drain(*session.historyRing, static_cast<std::int32_t>(kRate), false, 0, 1000.0);
    EXPECT_EQ(session.historyRing->dropCount.load(), 0u);
    const auto played = static_cast<std::int64_t>(history.levels.size()) - (history.streamOffset - history.firstBlock);
    EXPECT_NEAR(static_cast<double>(played * history.blockLength), static_cast<double>(in.size()),
                2.0 * static_cast<double>(history.blockLength) + kBlock)
        << "one block record per block the lane analysed";
    ASSERT_EQ(history.marks.size(), clicks.size());
    for (std::size_t i = 1; i < history.marks.size(); ++i)
        EXPECT_NEAR(static_cast<double>(history.marks[i].frame - history.marks[i - 1].frame), 12000.0,
                    static_cast<double>(history.blockLength));
}

}  // namespace
}  // namespace kv6::render
