// The block render on the direct path: what it refuses or splits, the lane
// inputs, the mono capture ring, MIDI in, the offline wait for the lane
// analysis, and that a block neither allocates nor locks.
#include "processor/block/BlockFixture.h"
#include "processor/block/ClickKit.h"
#include "processor/block/AnalysisWait.h"
#include "processor/block/BlockRender.h"
#include "processor/block/MonoCapture.h"
#include "audio/lane/LaneServices.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LanePass.h"
#include "platform/Clock.h"
#include "support/RealtimeProbe.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>
#include <limits>
#include <memory>
#include <vector>

namespace kv6 {
namespace {

using test::BlockTest;

constexpr double kRate = 48000.0;
constexpr int kPrepared = 64;

void process(Kolvaren6AudioProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& midi)
{
    const juce::ScopedLock lock(p.getCallbackLock());
    p.processBlock(b, midi);
}

// A click every 100 frames over a faint ramp, on both channels.
void fillSignal(juce::AudioBuffer<float>& b, int from)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i) {
            const int at = from + i;
            b.setSample(ch, i, (at % 100 == 0 ? 0.8f : 0.0f) + 0.001f * static_cast<float>(at % 7));
        }
}

struct PlayHead : juce::AudioPlayHead {
    std::int64_t position = 48000;
    bool playing = true;
    juce::Optional<double> bpm;
    juce::Optional<TimeSignature> meter;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setTimeInSamples(position);
        info.setTimeInSeconds(static_cast<double>(position) / kRate);
        info.setBpm(bpm);
        info.setTimeSignature(meter);
        return info;
    }
};

// Records, before the stage driver runs, the MIDI triggers each render (or
// piece) hands it, then empties the list for the next one.
struct TriggerProbe {
    render::RenderEngine* engine = nullptr;
    std::vector<std::vector<std::int32_t>> pieces;
    std::vector<std::int32_t> lengths;
    std::vector<std::int32_t> midiLengths;
    static bool call(void* context, juce::AudioBuffer<float>& buffer)
    {
        auto& self = *static_cast<TriggerProbe*>(context);
        render::StageState& stage = self.engine->stage;
        self.midiLengths.push_back(stage.midiBlockLength);
        std::vector<std::int32_t> offsets;
        for (std::int32_t i = 0; i < stage.midiInput.midiTriggerCount; ++i)
            offsets.push_back(stage.midiInput.midiTriggers[static_cast<std::size_t>(i)].offset);
        stage.midiInput.midiTriggerCount = 0;
        self.pieces.push_back(offsets);
        self.lengths.push_back(buffer.getNumSamples());
        return true;
    }
};

class BlockRender : public BlockTest {
protected:
    // A processor in Drum mode prepared for 64-frame blocks, MIDI triggers on when asked.
    std::unique_ptr<Kolvaren6AudioProcessor> drumProcessor(bool midiTrigger = false)
    {
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", 1.0f);
        if (midiTrigger)
            setParameter(*p, "input.midiTrigger", 1.0f);
        p->prepareToPlay(kRate, kPrepared);
        return p;
    }
};

// 0 frames is refused with nothing touched; a mono buffer goes out silent and
// is counted; a stereo block renders without a status.
TEST_F(BlockRender, RefusedBlocksLeaveNoUntreatedInput)
{
    auto p = drumProcessor();
    block::BlockEngine& e = Access::blocks(*p);
    struct Case {
        int channels;
        int frames;
        int status;          // -1: not written
        std::uint64_t refused;
    };
    std::uint64_t refusedBefore = 0;
    for (const Case c : {Case{2, 0, 2, 0}, Case{1, kPrepared, 2, 1}, Case{1, 17, 2, 1}, Case{2, kPrepared, -1, 0}}) {
        juce::AudioBuffer<float> b(c.channels, c.frames);
        fillSignal(b, 1);
        juce::MidiBuffer midi;
        int status = -1;
        render::RenderInput in;
        in.status = &status;
        in.preparation = e.state.preparation.load();
        const int midiLength = e.engine.renderEngine.stage.midiBlockLength;
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            EXPECT_EQ(render::renderBlock(e, b, midi, in), 0);
        }
        const std::uint64_t refused = e.state.counters.refused.load();
        EXPECT_EQ(status, c.status) << c.channels << " x " << c.frames;
        EXPECT_EQ(refused - refusedBefore, c.refused) << c.channels << " x " << c.frames;
        refusedBefore = refused;
        if (c.status == 2) {
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(b.getMagnitude(ch, 0, c.frames), 0.0f) << c.channels << " x " << c.frames;
            EXPECT_EQ(e.engine.renderEngine.stage.midiBlockLength, midiLength) << "a refused block reads no MIDI";
        }
        if (c.channels == 1) {
            const render::EngineRecord& pass = *e.engine.renderEngine.engineRecord;
            for (const auto& pair : pass.laneOutputs)
                for (const float* channel : pair) {
                    for (int i = 0; channel != nullptr && i < c.frames; ++i)
                        ASSERT_EQ(channel[i], 0.0f);
                }
        }
    }
    pollBlockEvents(e);
    EXPECT_EQ(lines(block::event::blockRefused).size(), 2u);
}

// A host block longer than prepared renders as prepared-size pieces: the
// output (a kit in lane 0 playing the clicks) equals the pieces rendered one by
// one, and each piece sees its MIDI notes at offsets from its own start.
TEST_F(BlockRender, OversizeBlocksRenderAsPreparedPieces)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = clickkit::writeKit(test::makeTempDir("split"));
    const std::vector<int> noteAt{10, 70, 150, 199};
    constexpr int kLong = 200;
    constexpr int kHostBlocks = 40;
    const auto note = [] { return juce::MidiMessage::noteOn(10, 36, static_cast<juce::uint8>(100)); };

    struct Run {
        std::unique_ptr<Kolvaren6AudioProcessor> p;
        PlayHead head;
        TriggerProbe probe;
        std::vector<float> out;
        juce::MidiBuffer firstMidi;
    };
    const auto start = [&](Run& r) {
        r.p = drumProcessor(true);
        clickkit::loadIntoLane(*r.p, 0, kit);
        r.p->setPlayHead(&r.head);
        r.probe.engine = &Access::engine(*r.p).renderEngine;
        Access::blockState(*r.p).renderProbe = block::RenderProbe{&TriggerProbe::call, &r.probe};
    };
    Run whole, pieces;
    start(whole);
    start(pieces);

    for (int host = 0; host < kHostBlocks; ++host) {
        const int at0 = host * kLong;
        // Whole: one 200-frame block.
        {
            juce::AudioBuffer<float> b(2, kLong);
            fillSignal(b, at0);
            juce::MidiBuffer midi;
            if (host == 0)
                for (const int at : noteAt)
                    midi.addEvent(note(), at);
            whole.head.position = 48000 + at0;
            process(*whole.p, b, midi);
            whole.out.insert(whole.out.end(), b.getReadPointer(0), b.getReadPointer(0) + kLong);
            if (host == 0)
                whole.firstMidi = midi;
        }
        // Pieces: the same audio as blocks of 64, 64, 64 and 8 at advancing positions.
        for (int from = 0; from < kLong; from += kPrepared) {
            const int length = std::min(kPrepared, kLong - from);
            juce::AudioBuffer<float> b(2, length);
            fillSignal(b, at0 + from);
            juce::MidiBuffer midi;
            if (host == 0)
                for (const int at : noteAt)
                    if (at >= from && at < from + length)
                        midi.addEvent(note(), at - from);
            pieces.head.position = 48000 + at0 + from;
            process(*pieces.p, b, midi);
            pieces.out.insert(pieces.out.end(), b.getReadPointer(0), b.getReadPointer(0) + length);
        }
    }

    EXPECT_EQ(Access::blockState(*whole.p).counters.splitBlocks.load(), static_cast<std::uint64_t>(kHostBlocks));
    ASSERT_EQ(whole.out.size(), pieces.out.size());
    float peak = 0.0f;
    for (std::size_t i = 0; i < whole.out.size(); ++i) {
        ASSERT_EQ(whole.out[i], pieces.out[i]) << "frame " << i;
        peak = std::max(peak, std::fabs(whole.out[i]));
    }
    EXPECT_GT(peak, 0.05f) << "the kit played";
    ASSERT_GE(whole.probe.lengths.size(), 4u);
    EXPECT_EQ(std::vector<std::int32_t>(whole.probe.lengths.begin(), whole.probe.lengths.begin() + 4),
              (std::vector<std::int32_t>{64, 64, 64, 8}));
    EXPECT_EQ(whole.probe.pieces, pieces.probe.pieces);
    EXPECT_EQ(std::vector<std::vector<std::int32_t>>(whole.probe.pieces.begin(), whole.probe.pieces.begin() + 4),
              (std::vector<std::vector<std::int32_t>>{{10}, {6}, {22}, {7}}));
    // The host's buffer keeps its events at their own frames.
    std::vector<int> kept;
    for (const auto meta : whole.firstMidi)
        kept.push_back(meta.samplePosition);
    EXPECT_EQ(kept, noteAt);
}

// A piece's MIDI past our own buffers' reserve is dropped and counted, never
// grown into.
TEST_F(BlockRender, MidiPastTheSplitReserveIsDroppedAndCounted)
{
    auto p = drumProcessor();
    constexpr int kEvents = 2000;
    constexpr int kFit = block::SplitMidi::kReserveBytes / 9;  // 4-byte time, 2-byte size, 3 bytes
    juce::AudioBuffer<float> b(2, 3 * kPrepared);
    b.clear();
    juce::MidiBuffer midi;
    for (int i = 0; i < kEvents; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, i % 128), 5);
    process(*p, b, midi);
    EXPECT_EQ(Access::blockState(*p).counters.midiDropped.load(), static_cast<std::uint64_t>(kEvents - kFit));
    EXPECT_EQ(midi.getNumEvents(), kFit);
}

// Outside full kit only the input lane reads the input; every other lane reads
// silence of the block's length.
TEST_F(BlockRender, OnlyTheInputLaneReadsTheInput)
{
    auto p = drumProcessor();
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_NE(engine.passWiring, nullptr);
    for (const int inputLane : {3, 0, 5}) {
        prepare::routeLaneInput(engine, inputLane, false);
        juce::AudioBuffer<float> b(2, 48);
        fillSignal(b, 0);
        const render::LaneInputSet set = render::buildLaneInputs(engine, b);
        EXPECT_EQ(set.frames, 48);
        for (int k = 0; k < 6; ++k) {
            const render::StereoInput& lane = set.lanes[static_cast<std::size_t>(k)];
            EXPECT_EQ(lane.frames, 48) << k;
            ASSERT_NE(lane.left, nullptr) << k;
            ASSERT_NE(lane.right, nullptr) << k;
            EXPECT_EQ(set.laneIsInput[static_cast<std::size_t>(k)], k == inputLane ? 1 : 0) << k;
            float peak = 0.0f;
            for (int i = 0; i < 48; ++i)
                peak = std::max({peak, std::fabs(lane.left[i]), std::fabs(lane.right[i])});
            if (k == inputLane)
                EXPECT_EQ(peak, 0.8f) << k;
            else
                EXPECT_EQ(peak, 0.0f) << "lane " << k << " with input lane " << inputLane;
        }
    }
}

// The ring takes what fits, wraps once at the end of storage and never moves
// its write index when full.
TEST(MonoCapture, WritesWhatFitsAndNothingWhenFull)
{
    struct Case {
        std::int32_t read;
        std::int32_t write;
        std::int32_t frames;
        std::int32_t written;
        std::int32_t newWrite;
    };
    const float left[6] = {1, 2, 3, 4, 5, std::numeric_limits<float>::quiet_NaN()};
    const float right[6] = {3, 4, 5, 6, 7, 0};
    for (const Case c : {Case{0, 0, 6, 6, 6},   // room for 7
                         Case{0, 7, 6, 0, 7},   // full: read = write + 1
                         Case{3, 2, 6, 0, 2},   // full after a wrap
                         Case{3, 6, 6, 4, 2},   // 6, 7, 0, 1
                         Case{0, 5, 6, 2, 7}}) {
        block::MonoCaptureRing ring;
        block::prepareMonoCapture(ring, 8);
        ring.enabled = 1;
        ring.readIndex = c.read;
        ring.writeIndex = c.write;
        EXPECT_EQ(block::writeMonoCapture(ring, left, right, c.frames), c.written) << c.read << "/" << c.write;
        EXPECT_EQ(ring.writeIndex.load(), c.newWrite) << c.read << "/" << c.write;
        for (std::int32_t i = 0; i < c.written; ++i)
            EXPECT_EQ(ring.storage[static_cast<std::size_t>((c.write + i) % 8)], i == 5 ? 0.0f : 2.0f + static_cast<float>(i));
    }
    block::MonoCaptureRing off;
    block::prepareMonoCapture(off, 8);
    EXPECT_EQ(block::writeMonoCapture(off, left, right, 6), 0) << "off";
    EXPECT_EQ(off.writeIndex.load(), 0);
}

// A render ahead of playback skips the mono capture and the MIDI flush
// bookkeeping; a host block does both.
TEST_F(BlockRender, AnAheadPassSkipsCaptureAndFlushBookkeeping)
{
    auto p = drumProcessor();
    PlayHead head;
    p->setPlayHead(&head);
    block::BlockEngine& e = Access::blocks(*p);
    e.state.monoCapture.enabled = 1;
    for (const bool ahead : {true, false}) {
        juce::AudioBuffer<float> b(2, kPrepared);
        fillSignal(b, 0);
        juce::MidiBuffer midi;
        render::RenderInput in;
        in.aheadPass = ahead;
        in.preparation = e.state.preparation.load();
        const juce::Optional<juce::AudioPlayHead::PositionInfo> position = head.getPosition();
        in.position = &position;
        const std::int32_t before = e.state.monoCapture.writeIndex.load();
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            render::renderBlock(e, b, midi, in);
        }
        EXPECT_EQ(e.state.monoCapture.writeIndex.load() - before, ahead ? 0 : kPrepared) << ahead;
        EXPECT_EQ(e.state.midiWasPlaying, !ahead) << ahead;
    }
}

// Each host block leaves its tempo (0 when it gives no usable one) and the
// last meter the host gave for the MIDI export; renders ahead of playback
// leave them alone, and a block split into prepared pieces publishes too.
TEST_F(BlockRender, HostBlocksPublishTheirTempoAndMeterForTheMidiExport)
{
    auto p = drumProcessor();
    PlayHead head;
    p->setPlayHead(&head);
    block::BlockEngine& e = Access::blocks(*p);
    const render::PublishedHostTempo& published = e.state.transport.published;
    using Meter = juce::AudioPlayHead::TimeSignature;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        juce::Optional<double> bpm;
        juce::Optional<Meter> meter;
        bool ahead;
        int frames;
        double bpmSeen;
        int numerator, denominator;
    };
    const Case cases[] = {
        {97.5, Meter{7, 8}, false, kPrepared, 97.5, 7, 8},
        {{}, {}, false, kPrepared, 0.0, 7, 8},             // no tempo: 0; the meter stays
        {nan, Meter{0, 4}, false, kPrepared, 0.0, 7, 8},    // NaN and a 0/4 meter are no answers
        {-1.0, Meter{3, 4}, false, kPrepared, 0.0, 3, 4},
        {140.0, Meter{5, 4}, true, kPrepared, 0.0, 3, 4},   // ahead of playback: untouched
        {100.0, Meter{6, 8}, false, 3 * kPrepared, 100.0, 6, 8},
    };
    for (const Case& c : cases) {
        head.bpm = c.bpm;
        head.meter = c.meter;
        juce::AudioBuffer<float> b(2, c.frames);
        b.clear();
        juce::MidiBuffer midi;
        render::RenderInput in;
        in.aheadPass = c.ahead;
        in.preparation = e.state.preparation.load();
        const juce::Optional<juce::AudioPlayHead::PositionInfo> position = head.getPosition();
        in.position = &position;
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            render::renderBlock(e, b, midi, in);
        }
        const double bpm = c.bpm.hasValue() ? *c.bpm : -2.0;
        EXPECT_EQ(published.bpm.load(), c.bpmSeen) << bpm;
        EXPECT_EQ(published.numerator.load(), c.numerator) << bpm;
        EXPECT_EQ(published.denominator.load(), c.denominator) << bpm;
    }
}

// Non-finite input never reaches the lanes or the output.
TEST_F(BlockRender, NonFiniteInputLeavesEveryOutputFinite)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = drumProcessor();
    clickkit::loadIntoLane(*p, 0, clickkit::writeKit(test::makeTempDir("nan")));
    const render::EngineRecord& pass = *Access::engine(*p).renderEngine.engineRecord;
    const float bad[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
    for (int block = 0; block < 40; ++block) {
        juce::AudioBuffer<float> b(2, kPrepared);
        fillSignal(b, block * kPrepared);
        for (int i = 0; i < kPrepared; i += 5)
            b.setSample(i % 2, i, bad[(i / 5) % 3]);
        juce::MidiBuffer midi;
        process(*p, b, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kPrepared; ++i)
                ASSERT_TRUE(std::isfinite(b.getSample(ch, i))) << block << "/" << ch << "/" << i;
        for (std::size_t k = 0; k < pass.laneOutputs.size(); ++k)
            for (const float* channel : pass.laneOutputs[k]) {
                for (int i = 0; channel != nullptr && i < kPrepared; ++i)
                    ASSERT_TRUE(std::isfinite(channel[i])) << "lane " << k << " block " << block;
            }
    }
    EXPECT_GT(Access::engine(*p).renderEngine.passWiring->nonFiniteInput.load(), 0u);
}

// A MIDI note-on reaches the stage driver's trigger list on the input lane in
// Drum mode, at its offset.
TEST_F(BlockRender, AMidiNoteReachesTheStageDriversTriggers)
{
    auto p = drumProcessor(true);
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    prepare::routeLaneInput(engine, 2, false);
    TriggerProbe probe;
    probe.engine = &engine;
    Access::blockState(*p).renderProbe = block::RenderProbe{&TriggerProbe::call, &probe};
    juce::AudioBuffer<float> b(2, kPrepared);
    b.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(127)), 33);
    process(*p, b, midi);
    ASSERT_EQ(probe.pieces.size(), 1u);
    EXPECT_EQ(probe.pieces[0], std::vector<std::int32_t>{33});
    const render::MidiTrigger seen = engine.stage.midiInput.midiTriggers[0];
    EXPECT_EQ(seen.lane, 2);
    EXPECT_FLOAT_EQ(seen.velocity, 1.0f);
    EXPECT_EQ(probe.midiLengths, std::vector<std::int32_t>{kPrepared});
    EXPECT_EQ(engine.stage.midiBlockLength, 0) << "the stage driver takes it";
}

// The analysis feed's time, reported by the stage driver, moves from stage 3
// (MIDI input to the lanes) into stage 4, never more than stage 3 holds.
TEST_F(BlockRender, TheAnalysisFeedTimeMovesIntoItsOwnStage)
{
    // The stage driver starts each call with no feed time, so the feed's time
    // is reported from inside the driver: a lane reset the probe requests
    // sleeps there and reports it.
    struct Feed : render::LaneServices {
        render::RenderEngine* engine = nullptr;
        std::uint32_t sleepMicros = 0;
        std::uint64_t feedNs = 0;
        bool armed = false;
        static bool call(void* context, juce::AudioBuffer<float>&)
        {
            auto& self = *static_cast<Feed*>(context);
            self.armed = true;
            self.engine->resetRequests.fetch_or(1u);
            return true;
        }
        void resetPlayback(LaneEngine::RenderState&) noexcept override
        {
            if (!armed)
                return;
            armed = false;
            if (sleepMicros > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(sleepMicros));
            engine->stage.analysisFeedNs = feedNs;
        }
    };
    auto p = drumProcessor();
    block::BlockState& s = Access::blockState(*p);
    static Feed feed;  // outlives the processor that points at it
    feed.engine = &Access::engine(*p).renderEngine;
    feed.sleepMicros = 0;
    feed.feedNs = 0;
    feed.armed = false;
    render::installLaneServices(&feed);
    s.renderProbe = block::RenderProbe{&Feed::call, &feed};
    struct Case {
        std::uint32_t sleepMicros;
        std::uint64_t feedNs;
        bool wholeStage;  // the feed outlasts stage 3: all of it moves
    };
    for (const Case c : {Case{3000, 1000000, false}, Case{0, 10000000000ull, true}}) {
        feed.sleepMicros = c.sleepMicros;
        feed.feedNs = c.feedNs;
        juce::AudioBuffer<float> b(2, kPrepared);
        fillSignal(b, 0);
        juce::MidiBuffer midi;
        process(*p, b, midi);
        const auto& nanos = s.stage.stageNanos;
        if (c.wholeStage) {
            EXPECT_EQ(nanos[3], 0u);
            EXPECT_GT(nanos[4], 0u);
            EXPECT_LT(nanos[4], c.feedNs);
        } else {
            EXPECT_EQ(nanos[4], c.feedNs);
            EXPECT_GE(nanos[3], 3000000u - c.feedNs);
        }
        EXPECT_GT(nanos[6], 0u) << "the block entry's closing stage";
        EXPECT_EQ(feed.engine->stage.analysisFeedNs, 0u);
    }
    render::installLaneServices(nullptr);
}

// The block's hits go out as MIDI into the host's buffer: a note-on, and its
// note-off after the default length (20 ms), or at the start of the first
// block after the transport stopped.
TEST_F(BlockRender, HitsGoOutAsMidiAndAStopEndsTheirNotes)
{
    struct Case {
        int stopAtBlock;  // -1: keeps playing
        int offBlock;
        int offOffset;
    };
    constexpr int kNoteLength = 960;  // 20 ms at 48 kHz
    for (const Case c : {Case{-1, kNoteLength / kPrepared, kNoteLength % kPrepared}, Case{3, 3, 0}}) {
        auto p = drumProcessor();
        PlayHead head;
        p->setPlayHead(&head);
        block::BlockState& s = Access::blockState(*p);
        // The editor's audition: one kick hit in the next realtime block.
        s.midiOut.auditionTimeNs = static_cast<std::int64_t>(platform::monotonicNanos());
        s.midiOut.auditionRequest = render::auditionWord(0, -1, 1.0f);
        std::vector<std::tuple<int, int, int>> seen;  // block, offset, status
        for (int block = 0; block < 20; ++block) {
            head.playing = c.stopAtBlock < 0 || block < c.stopAtBlock;
            head.position = 48000 + block * kPrepared;
            juce::AudioBuffer<float> b(2, kPrepared);
            b.clear();
            juce::MidiBuffer midi;
            process(*p, b, midi);
            for (const auto meta : midi)
                seen.emplace_back(block, meta.samplePosition, meta.data[0] & 0xF0);
        }
        const std::vector<std::tuple<int, int, int>> expected{{0, 0, 0x90}, {c.offBlock, c.offOffset, 0x80}};
        EXPECT_EQ(seen, expected) << c.stopAtBlock;
    }
}

// ---- The offline wait for the lane analysis ----

struct WaitClockFake {
    static inline std::uint64_t now = 0;
    static inline std::uint64_t sleeps = 0;
    static inline std::uint64_t republishAt = 0;  // 0: never
    static inline map::AnalysisSlot* slot = nullptr;
    static inline std::uint64_t readyAt = 0;      // 0: never
    static std::uint64_t nowMs() noexcept { return now; }
    static void sleepMs(std::uint32_t ms) noexcept
    {
        now += ms;
        ++sleeps;
        // The same object again under a new publication: only the serial moves.
        if (republishAt != 0 && now == republishAt && slot != nullptr)
            slot->serial.fetch_add(1);
    }
    static bool lacks(const map::LaneAnalysis* a, const render::TransportRecord&, std::int64_t,
                      const std::array<std::uint8_t, 6>*) noexcept
    {
        return a != nullptr && (readyAt == 0 || now < readyAt);
    }
};

class AnalysisWait : public ::testing::Test {
protected:
    map::AnalysisSlot slot;
    block::AnalysisWaitRecord record;
    render::TransportRecord transport;
    block::AnalysisWaitCall call;

    void SetUp() override
    {
        slot.publish(std::make_unique<map::LaneAnalysis>());
        WaitClockFake::now = 1000;
        WaitClockFake::sleeps = 0;
        WaitClockFake::republishAt = 0;
        WaitClockFake::readyAt = 0;
        WaitClockFake::slot = &slot;
        block::prepareAnalysisWait(record);
        record.waits = 0;
        record.timeouts = 0;
        record.capped = 0;
        call.onMessageThread = false;
        call.preparation = nullptr;
        record.lacks = &WaitClockFake::lacks;
        transport.playing = 1;
        transport.positionValid = 1;
        call.slot = &slot;
        call.transport = &transport;
        call.frames = 512;
        call.modeWaits = true;
        call.offline = true;
        call.nowMs = &WaitClockFake::nowMs;
        call.sleepMs = &WaitClockFake::sleepMs;
    }
};

TEST_F(AnalysisWait, SkippedUnlessEveryConditionHolds)
{
    struct Case {
        const char* what;
        void (*change)(block::AnalysisWaitCall&, render::TransportRecord&, block::AnalysisWaitRecord&);
    };
    const Case cases[] = {
        {"realtime", [](auto& c, auto&, auto&) { c.offline = false; }},
        {"stopped", [](auto&, auto& t, auto&) { t.playing = 0; }},
        {"Live mode", [](auto& c, auto&, auto&) { c.modeWaits = false; }},
        {"message thread", [](auto& c, auto&, auto&) { c.onMessageThread = true; }},
        {"switched off", [](auto&, auto&, auto& r) { r.enabled = false; }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.change(call, transport, record);
        EXPECT_EQ(block::waitForLaneAnalysis(record, call), block::AnalysisWaitResult::skipped) << c.what;
        EXPECT_EQ(WaitClockFake::sleeps, 0u) << c.what;
        EXPECT_EQ(record.waits.load(), 0u) << c.what;
    }
    SetUp();
    slot.publish(nullptr);
    EXPECT_EQ(block::waitForLaneAnalysis(record, call), block::AnalysisWaitResult::ready) << "no analysis";
    EXPECT_EQ(WaitClockFake::sleeps, 0u);
}

// Waits in 1 ms sleeps until the range is covered, or up to the limit, which a
// new publication restarts; at the limit the publication is remembered and not
// waited for again, until a new one arrives, at the same address or not.
TEST_F(AnalysisWait, WaitsByPublicationSerialUpToTheLimit)
{
    struct Case {
        std::uint64_t readyAfter;   // 0: never
        std::uint64_t republishAfter;
        block::AnalysisWaitResult result;
        std::uint64_t waited;
    };
    for (const Case c : {Case{25, 0, block::AnalysisWaitResult::ready, 25},
                         Case{0, 0, block::AnalysisWaitResult::timedOut, 10000},
                         Case{0, 6000, block::AnalysisWaitResult::timedOut, 16000}}) {
        SetUp();
        WaitClockFake::readyAt = c.readyAfter != 0 ? 1000 + c.readyAfter : 0;
        WaitClockFake::republishAt = c.republishAfter != 0 ? 1000 + c.republishAfter : 0;
        EXPECT_EQ(block::waitForLaneAnalysis(record, call), c.result) << c.readyAfter << "/" << c.republishAfter;
        EXPECT_EQ(WaitClockFake::now - 1000, c.waited) << c.readyAfter << "/" << c.republishAfter;
        EXPECT_EQ(WaitClockFake::sleeps, c.waited);
        EXPECT_EQ(record.waits.load(), 1u);
        EXPECT_EQ(record.timeouts.load(), c.result == block::AnalysisWaitResult::timedOut ? 1u : 0u);
    }

    // Timed out: the same publication is not waited for again.
    const std::uint64_t sleeps = WaitClockFake::sleeps;
    EXPECT_EQ(block::waitForLaneAnalysis(record, call), block::AnalysisWaitResult::skipped);
    EXPECT_EQ(WaitClockFake::sleeps, sleeps);
    // Republished at the very same address: a new publication, waited for again.
    const map::LaneAnalysis* before = slot.read();
    slot.serial.fetch_add(1);
    ASSERT_EQ(slot.read(), before);
    WaitClockFake::republishAt = 0;
    WaitClockFake::readyAt = WaitClockFake::now + 3;
    EXPECT_EQ(block::waitForLaneAnalysis(record, call), block::AnalysisWaitResult::ready);
    EXPECT_EQ(WaitClockFake::sleeps, sleeps + 3);
}

// The whole offline render waits at most the cap, however often the analysis
// is republished; a realtime block starts a new render's allowance.
TEST_F(AnalysisWait, TheRenderWaitsAtMostItsCap)
{
    record.renderCapMs = 25000;
    std::uint64_t total = 0;
    for (int i = 0; i < 4; ++i) {
        slot.serial.fetch_add(1);  // a new publication each block
        const std::uint64_t before = WaitClockFake::now;
        block::waitForLaneAnalysis(record, call);
        total += WaitClockFake::now - before;
    }
    EXPECT_EQ(total, 25000u);
    EXPECT_EQ(record.timeouts.load(), 2u);
    EXPECT_EQ(record.capped.load(), 2u);

    call.offline = false;
    block::waitForLaneAnalysis(record, call);
    call.offline = true;
    slot.serial.fetch_add(1);
    EXPECT_EQ(block::waitForLaneAnalysis(record, call), block::AnalysisWaitResult::timedOut);
}

// A preparation while the lock was released ends the wait at once.
TEST_F(AnalysisWait, APreparationMeanwhileEndsTheWait)
{
    std::atomic<std::uint64_t> preparation{5};
    call.preparation = &preparation;
    call.preparationSeen = 4;
    EXPECT_EQ(block::waitForLaneAnalysis(record, call), block::AnalysisWaitResult::abandoned);
    EXPECT_EQ(WaitClockFake::sleeps, 0u);
}

// Every publication raises the serial, an empty one too.
TEST_F(AnalysisWait, EveryPublicationRaisesTheSerial)
{
    const std::uint64_t first = slot.serial.load();
    slot.publish(std::make_unique<map::LaneAnalysis>());
    slot.publish(nullptr);
    slot.publish(std::make_unique<map::LaneAnalysis>());
    EXPECT_EQ(slot.serial.load(), first + 3);
}

// Through processBlock: an offline block in Drum mode waits for the engine's
// published analysis, up to the limit, unless it runs on the message thread.
TEST_F(BlockRender, OfflineBlocksWaitForTheLaneAnalysisOffTheMessageThreadOnly)
{
    for (const bool messageThread : {false, true}) {
        auto p = drumProcessor();
        PlayHead head;
        p->setPlayHead(&head);
        p->setNonRealtime(true);
        block::BlockState& s = Access::blockState(*p);
        WaitClockFake::now = 1000;
        WaitClockFake::sleeps = 0;
        WaitClockFake::republishAt = 0;
        WaitClockFake::readyAt = 0;
        s.clock = block::WaitClock{&WaitClockFake::nowMs, &WaitClockFake::sleepMs};
        s.analysisWait.lacks = &WaitClockFake::lacks;
        Access::engine(*p).renderEngine.stage.analysisSlot.publish(std::make_unique<map::LaneAnalysis>());
        // The block compares with the thread the message thread recorded.
        static int other = 0;
        s.messageThread.store(messageThread ? juce::Thread::getCurrentThreadId() : static_cast<juce::Thread::ThreadID>(&other));
        juce::AudioBuffer<float> b(2, kPrepared);
        fillSignal(b, 0);
        juce::MidiBuffer midi;
        process(*p, b, midi);
        EXPECT_EQ(s.analysisWait.timeouts.load(), messageThread ? 0u : 1u) << messageThread;
        EXPECT_EQ(WaitClockFake::sleeps, messageThread ? 0u : 10000u) << messageThread;
        // Timed out: the next block does not wait for the same publication.
        process(*p, b, midi);
        EXPECT_EQ(WaitClockFake::sleeps, messageThread ? 0u : 10000u) << messageThread;
        p->setNonRealtime(false);
        process(*p, b, midi);
    }
}

// ---- Real time ----

// Normal and oversize blocks with MIDI in Drum mode with a kit: no allocation,
// no free, no lock on the audio thread.
TEST_F(BlockRender, BlocksNeitherAllocateNorLock)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = drumProcessor(true);
    clickkit::loadIntoLane(*p, 0, clickkit::writeKit(test::makeTempDir("rt")));
    PlayHead head;
    p->setPlayHead(&head);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    const auto once = [&](int frames, int from) {
        juce::AudioBuffer<float> b(2, frames);
        fillSignal(b, from);
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(10, 36, static_cast<juce::uint8>(90)), frames / 2);
        head.position = 48000 + from;
        const juce::ScopedLock lock(p->getCallbackLock());
        const test::RealtimeScope scope;
        p->processBlock(b, midi);
        return scope.counts();
    };
    int from = 0;
    for (int i = 0; i < 20; ++i, from += kPrepared)
        once(kPrepared, from);
    for (const int frames : {kPrepared, 3 * kPrepared + 5, kPrepared, 1, kPrepared}) {
        const test::RtCounts seen = once(frames, from);
        from += frames;
        EXPECT_TRUE(seen.clean()) << frames << ": " << seen.describe();
    }
}

}  // namespace
}  // namespace kv6
