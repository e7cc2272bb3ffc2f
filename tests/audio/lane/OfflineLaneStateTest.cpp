// The lane's live state around an offline render: parked in the pending
// hand-over and reinitialised at the render's first block, given back whole
// afterwards; a hand-over already pending wins; the output gains start snapped;
// a whole export on a standalone processor leaves every lane as it found it,
// and in Live mode drops only the short look-ahead the lanes delay by.
#include "processor/ProcessorFixture.h"
#include "audio/engine/RenderEngine.h"
#include "audio/lane/OfflineLaneState.h"
#include "standalone/OfflineRender.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace kv6::render {
namespace {

using State = LaneEngine::RenderState;

// A running state no reset leaves: every field the render moves has a value of its own.
void scribble(State& s, int seed)
{
    // The seed shifts part of the values, so the lane (seed 0) and its layer state (seed 1) never
    // hold equal states: randomDraws is 40 in one and 41 in the other, and a mix-up between the
    // two shows.
    s.random.state = 0x1234u + static_cast<std::uint64_t>(seed);
    s.random.increment = 7u + static_cast<std::uint64_t>(seed);
    s.randomDraws = 40 + seed;
    s.smoothing[1] = {1, 0.25f, 0.5f + static_cast<float>(seed)};
    s.counters = {1, 2, 3, 4, 5, 6 + seed};
    // Element 0 is 0 here and must be 1 after a reinitialise, so it shows the change whatever the
    // seed; the last element is the seed itself, cut to a byte.
    s.stageFlags = {0, 1, 0, 1, 0, 0, 1, static_cast<std::uint8_t>(seed)};
    s.stateFlags = 3;
    s.lowPassState = {0.125, -0.5};
    s.scratchPositions = {9, 8, 7, seed};
    s.markers = {100 + seed, 200};
    s.level = 0.75f;
    s.peak = 0.5;
    s.tailA = 11;
    s.tailB = 12;
    s.candidates[2] = {5, 6, 7 + seed};
    s.candidateCounters = {3, seed};
    // A slot caught half way: the 0.75 given here is what expectReinitialised wants as the current
    // value, with the 30 steps gone to 0.
    s.channelSlots[4] = {1, 2, 0.25f, 0.75f, 30, 0.01f};
    s.playbackClock = 48000 + seed;
    s.restart = 0;
    s.resetTime = 512 + seed;
}

// The fields the round trip must give back, compared one by one.
void expectSameRunning(const RenderStateRunning& a, const State& b)
{
    // Exact equality is right even for the floating-point fields, because a hand-over copies them
    // and computes nothing.
    EXPECT_EQ(a.random.state, b.random.state);
    EXPECT_EQ(a.random.increment, b.random.increment);
    EXPECT_EQ(a.randomDraws, b.randomDraws);
    for (std::size_t i = 0; i < a.smoothing.size(); ++i) {
        EXPECT_EQ(a.smoothing[i].coefficient, b.smoothing[i].coefficient) << i;
        EXPECT_EQ(a.smoothing[i].value, b.smoothing[i].value) << i;
    }
    EXPECT_EQ(a.counters, b.counters);
    EXPECT_EQ(a.stageFlags, b.stageFlags);
    EXPECT_EQ(a.stateFlags, b.stateFlags);
    EXPECT_EQ(a.lowPassState, b.lowPassState);
    EXPECT_EQ(a.scratchPositions, b.scratchPositions);
    EXPECT_EQ(a.markers, b.markers);
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.peak, b.peak);
    EXPECT_EQ(a.tailA, b.tailA);
    EXPECT_EQ(a.tailB, b.tailB);
    EXPECT_EQ(a.candidates, b.candidates);
    EXPECT_EQ(a.candidateCounters, b.candidateCounters);
    // Slot 4 is the only one scribble writes, so it stands for the whole array.
    EXPECT_EQ(a.channelSlots[4].current, b.channelSlots[4].current);
    EXPECT_EQ(a.channelSlots[4].steps, b.channelSlots[4].steps);
    EXPECT_EQ(a.playbackClock, b.playbackClock);
    EXPECT_EQ(a.restart, b.restart);
    EXPECT_EQ(a.resetTime, b.resetTime);
}

// The snapshot is built here field by field, without the code under test, so a field that code
// forgets still shows up as a difference. A new running field has to be added in scribble, here
// and in expectSameRunning, or the round trip no longer watches it.
RenderStateRunning copyOf(const State& s)
{
    RenderStateRunning r;
    r.random = s.random;
    r.randomDraws = s.randomDraws;
    r.smoothing = s.smoothing;
    r.counters = s.counters;
    r.stageFlags = s.stageFlags;
    r.stateFlags = s.stateFlags;
    r.lowPassState = s.lowPassState;
    r.scratchPositions = s.scratchPositions;
    r.markers = s.markers;
    r.level = s.level;
    r.peak = s.peak;
    r.tailA = s.tailA;
    r.tailB = s.tailB;
    r.candidates = s.candidates;
    r.candidateCounters = s.candidateCounters;
    r.channelSlots = s.channelSlots;
    r.playbackClock = s.playbackClock;
    r.restart = s.restart;
    r.resetTime = s.resetTime;
    return r;
}

// What the first offline block starts from: the template's sentinels, the
// seeded random stream, counters from 0.
void expectReinitialised(const State& s)
{
    // Compared with the state's own randomSeed, which scribble leaves alone, so the check holds
    // for any seed the engine was given.
    EXPECT_EQ(s.random.state, s.randomSeed.state);
    EXPECT_EQ(s.random.increment, s.randomSeed.increment);
    EXPECT_EQ(s.randomDraws, 0);
    EXPECT_EQ(s.counters, (std::array<std::int64_t, 6>{}));
    EXPECT_EQ(s.candidateCounters, (std::array<std::int64_t, 2>{}));
    EXPECT_EQ(s.scratchPositions, (std::array<std::int64_t, 4>{}));
    EXPECT_EQ(s.stageFlags[0], 1);
    EXPECT_EQ(s.stageFlags[7], 0);
    EXPECT_EQ(s.markers, (std::array<std::int64_t, 2>{-1, -1}));
    EXPECT_EQ(s.level, -1.0f);
    EXPECT_EQ(s.peak, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(s.tailA, 0u);
    EXPECT_EQ(s.smoothing[1].value, 0.0f);
    // The two states run at different rates, 48000 for the lane and 96000 for the layer state, so
    // a coefficient computed once and shared by both would fail for one of them.
    EXPECT_EQ(s.smoothing[1].coefficient, voices::smoothingCoefficient(s.settings.rate)) << "follows the rate";
    EXPECT_EQ(s.channelSlots[4].current, 0.75f) << "at its target";
    EXPECT_EQ(s.channelSlots[4].steps, 0);
    EXPECT_EQ(s.playbackClock, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(s.restart, 1);
}

// Each test starts from a lane in the middle of a run: its own state and one layer state are
// scribbled, gain 0 is ramping and gain 1 rests at 0.25.
class OfflineLaneState : public ::testing::Test {
protected:
    // Must stay ahead of lane: members are initialised in the order they are declared, and lane
    // refers into this engine.
    std::unique_ptr<RenderEngine> engine = std::make_unique<RenderEngine>();
    LaneEngine& lane = engine->lanes[2];
    State entry;

    void SetUp() override
    {
        // The slot points at a state the fixture owns, so the tests can look at it directly while
        // the functions under test reach it only through the lane.
        lane.layerStates[5] = &entry;
        lane.render.settings.rate = 48000.0f;
        entry.settings.rate = 96000.0f;
        scribble(lane.render, 0);
        scribble(entry, 1);
        lane.chain.outputRamps[0].rampTo(0.5f, 10);  // a ramp in flight
        lane.chain.outputRamps[1].current = 0.25f;
    }
};

TEST_F(OfflineLaneState, ARoundTripGivesTheLiveStateBack)
{
    // The copies are taken before the keep, which overwrites the live fields with their starting
    // values.
    const RenderStateRunning laneBefore = copyOf(lane.render);
    const RenderStateRunning entryBefore = copyOf(entry);
    const std::array<GainRamp, 2> gainsBefore = lane.chain.outputRamps;

    EXPECT_TRUE(keepLaneStateForOfflineRender(lane));
    EXPECT_EQ(lane.render.pendingHandover.pending, 1);
    EXPECT_EQ(entry.pendingHandover.pending, 1);
    {
        SCOPED_TRACE("the lane");
        expectReinitialised(lane.render);
    }
    {
        SCOPED_TRACE("the entry render state");
        expectReinitialised(entry);
    }

    // The render runs the lane on.
    snapLaneForOfflineRender(lane, 1.0f, 1.0f);
    // Seeds 20 and 30 differ from the 0 and 1 of SetUp, so a state left as the render had it
    // cannot pass for the one given back.
    scribble(lane.render, 20);
    scribble(entry, 30);
    lane.chain.outputRamps[0].rampTo(0.0f, 64);

    // Only the lane is passed, yet the layer state has to come back too: the call must walk
    // layerStates by itself.
    applyPendingLaneState(lane);
    EXPECT_EQ(lane.render.pendingHandover.pending, 0);
    EXPECT_EQ(entry.pendingHandover.pending, 0);
    {
        SCOPED_TRACE("the lane");
        expectSameRunning(laneBefore, lane.render);
    }
    {
        SCOPED_TRACE("the entry render state");
        expectSameRunning(entryBefore, entry);
    }
    // Gain 0 has to return in mid-ramp, with its target of 0.5 and 10 steps to go, not with the
    // 64-step ramp to 0 started during the render.
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(lane.chain.outputRamps[k].current, gainsBefore[k].current) << k;
        EXPECT_EQ(lane.chain.outputRamps[k].target, gainsBefore[k].target) << k;
        EXPECT_EQ(lane.chain.outputRamps[k].remaining, gainsBefore[k].remaining) << k;
    }

    // Applied once: a second application finds nothing pending.
    scribble(lane.render, 40);
    applyPendingLaneState(lane);
    // 40 + 40 from the last scribble; a second application of the parked state would have brought
    // randomDraws back to 40.
    EXPECT_EQ(lane.render.randomDraws, 80);
}

TEST_F(OfflineLaneState, AHandOverAlreadyPendingWins)
{
    ASSERT_TRUE(keepLaneStateForOfflineRender(lane));
    // Held by value, so the later comparison does not depend on what the second keep does to the
    // hand-over.
    const RenderStateRunning laneParked = lane.render.pendingHandover.state;
    const RenderStateRunning entryParked = entry.pendingHandover.state;
    const float parkedGain = lane.pendingOutputGains[1].current;

    // A second keep before any application: the parked states stay, the live
    // ones are reinitialised again.
    scribble(lane.render, 5);
    scribble(entry, 6);
    lane.chain.outputRamps[1].current = 0.9f;
    // The result tells the two cases apart: true when this call parked the state, false when an
    // earlier hand-over was kept instead.
    EXPECT_FALSE(keepLaneStateForOfflineRender(lane));
    expectReinitialised(lane.render);
    expectReinitialised(entry);

    applyPendingLaneState(lane);
    expectSameRunning(laneParked, lane.render);
    expectSameRunning(entryParked, entry);
    EXPECT_EQ(lane.chain.outputRamps[1].current, parkedGain);
    // 40 comes from seed 0, the state before the first keep; 45 would mean that the second keep
    // had replaced the parked state.
    EXPECT_EQ(lane.render.randomDraws, 40);
}

TEST_F(OfflineLaneState, NothingPendingChangesNothing)
{
    const RenderStateRunning before = copyOf(lane.render);
    applyPendingLaneState(lane);
    expectSameRunning(before, lane.render);
    EXPECT_EQ(lane.chain.outputRamps[0].remaining, 10) << "the ramp runs on";
}

TEST_F(OfflineLaneState, TheOutputGainsStartSnappedWithoutARamp)
{
    // -6 dB as a linear factor, about 0.501.
    const float g = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    struct Case {
        float db, pan, left, right;
    };
    // The -60 dB row expects plain 0, although the formula would give 0.001: the bottom of the
    // range counts as silence. At pan -50 the left gain is about 1.414 and the right one is 0.
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f, 1.0f},
        {-6.0f, 0.0f, g, g},  // centre: both gains g
        {-60.0f, 0.0f, 0.0f, 0.0f},
        {0.0f, -50.0f, std::sqrt(2.0f), 0.0f},  // fully left: the chain's +3 dB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.db << " dB, pan " << c.pan);
        // Both gains are disturbed before each case, one by a ramp of 100 steps and one by a new
        // target, so the snap has to clear either kind of movement and no case can pass on the
        // values left by the one before.
        lane.chain.outputRamps[0].rampTo(0.3f, 100);
        lane.chain.outputRamps[1].setTarget(0.6f);
        const standalone::LaneOutputGains gains = standalone::offlineLaneGains(c.db, c.pan);
        snapLaneForOfflineRender(lane, gains.left, gains.right);
        const float want[2] = {c.left, c.right};
        for (std::size_t k = 0; k < 2; ++k) {
            const GainRamp& r = lane.chain.outputRamps[k];
            // The gain itself is computed and gets a tolerance, while target and current must be
            // equal to the bit, or the gain would still have a distance to travel.
            EXPECT_NEAR(r.current, want[k], 2e-6f) << k;
            EXPECT_EQ(r.target, r.current) << k;
            EXPECT_FALSE(r.moving()) << k;
            EXPECT_EQ(r.reset, 1) << k << ": the lane's own gains take over without a ramp";
        }
        // No keep runs in this test, so it is the snap that replaced the coefficient scribbled in
        // SetUp.
        EXPECT_EQ(lane.render.smoothing[1].coefficient, voices::smoothingCoefficient(48000.0f));
    }
}

// A file in the workflow room as a load leaves it: a 220 Hz burst every 4000 frames.
std::shared_ptr<juce::AudioBuffer<float>> putFileInRoom(Kolvaren6AudioProcessor& p, int frames, double rate)
{
    // A burst is written only if it fits whole: with 12000 frames they start at 100, 4100 and
    // 8100, and the next start, 12100, is past the end.
    auto audio = std::make_shared<juce::AudioBuffer<float>>(2, frames);
    audio->clear();
    for (int start = 100; start + 2000 < frames; start += 4000)
        for (int i = 0; i < 2000; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio->setSample(ch, start + i,
                                 0.5f * static_cast<float>(std::exp(-i / 300.0) * std::sin(2.0 * M_PI * 220.0 * i / rate)));
    standalone::StandaloneWorkflow& room = p.standaloneWorkflow();
    room.sfLoadedAudio = audio;
    room.sfLoadedFrames = frames;
    room.sfLoadedRate = rate;
    room.sfFileRate = rate;
    room.sfFileChannels = 2;
    room.sfLoadedName = "Take 5.wav";
    room.sfLoadedFile = "Take 5.wav";
    room.sfMapCommitted = true;
    // The feed holds a bare pointer, so the buffer has to outlive its use there. The room and the
    // returned pointer share ownership, and each test stores nullptr here before it lets the
    // processor go.
    Access::blockState(p).feed.file.store(audio.get());
    return audio;
}

class OfflineLaneExport : public test::ProcessorFixture {};

TEST_F(OfflineLaneExport, AWrittenOrCancelledExportLeavesEveryLaneAsItFoundIt)
{
    using Outcome = Kolvaren6AudioProcessor::ExportOutcome;
    const juce::File destination =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Take 5.wav");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "written");
        auto p = make(juce::AudioProcessor::wrapperType_Standalone);
        p->prepareToPlay(48000.0, 256);
        // The cancelled pass gets 20 seconds of audio so that the render is still busy when the
        // cancel arrives; a quarter of a second is enough for the written one.
        putFileInRoom(*p, cancel ? 48000 * 20 : 12000, 48000.0);
        RenderEngine& engine = Access::engine(*p).renderEngine;
        std::array<RenderStateRunning, kLaneCount> before;
        std::array<std::array<GainRamp, 2>, kLaneCount> gainsBefore;
        {
            // The callback lock keeps the processor's callback out while the states are written
            // and copied, so the snapshot matches what the export will find.
            const juce::ScopedLock lock(p->getCallbackLock());
            for (int k = 0; k < kLaneCount; ++k) {
                LaneEngine& lane = engine.lanes[static_cast<std::size_t>(k)];
                // The lane number is the seed, so every lane has a state of its own and one handed
                // back to the wrong lane is noticed.
                scribble(lane.render, k);
                // Neither the 1.0 expected during the render nor a silent 0, so both the snap and
                // the return are visible.
                lane.chain.outputRamps[1].current = 0.5f;
                before[static_cast<std::size_t>(k)] = copyOf(lane.render);
                gainsBefore[static_cast<std::size_t>(k)] = lane.chain.outputRamps;
            }
        }

        std::optional<Outcome> outcome;
        p->standaloneExport(destination, [&outcome](Outcome o, juce::String) { outcome = o; });
        // The outcome must not be reported from inside the call. The lambda writes to a local by
        // reference, so the test has to wait for it below before the variable goes out of scope.
        ASSERT_FALSE(outcome.has_value());
        if (cancel) {
            // Progress above 0 shows that the render has begun; without this wait the checks could
            // run before the lanes are parked.
            ASSERT_TRUE(test::pumpUntil([&] { return p->standaloneWorkflow().sfJobProgress.load() > 0.01; }));
            {
                // Mid-render, between two blocks: parked, started afresh, the
                // gains snapped to the lane's settings (0 dB, centre).
                const juce::ScopedLock lock(p->getCallbackLock());
                for (const LaneEngine& lane : engine.lanes) {
                    EXPECT_EQ(lane.render.pendingHandover.pending, 1);
                    EXPECT_EQ(lane.render.randomDraws, 0);
                    EXPECT_EQ(lane.chain.outputRamps[1].current, 1.0f);
                }
            }
            p->standaloneWorkflow().sfCancelRequested = true;
            p->standaloneWorkflow().sfJobCancel->store(true);
        }
        ASSERT_TRUE(test::pumpUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, cancel ? Outcome::Cancelled : Outcome::Written);

        // Declared after the processor, so it is released first when the pass ends and the
        // processor never goes away with its lock held.
        const juce::ScopedLock lock(p->getCallbackLock());
        for (int k = 0; k < kLaneCount; ++k) {
            SCOPED_TRACE(k);
            LaneEngine& lane = engine.lanes[static_cast<std::size_t>(k)];
            EXPECT_EQ(lane.render.pendingHandover.pending, 0);
            expectSameRunning(before[static_cast<std::size_t>(k)], lane.render);
            // Current and target are compared here; the remaining steps are covered by the
            // round-trip test.
            for (std::size_t side = 0; side < 2; ++side) {
                EXPECT_EQ(lane.chain.outputRamps[side].current, gainsBefore[static_cast<std::size_t>(k)][side].current);
                EXPECT_EQ(lane.chain.outputRamps[side].target, gainsBefore[static_cast<std::size_t>(k)][side].target);
            }
        }
        Access::blockState(*p).feed.file.store(nullptr);
        destination.deleteFile();
    }
}

// In Live mode the lanes delay by the short look-ahead: the export drops that
// much, no more, so a dry export is the loaded file itself from its first frame.
TEST_F(OfflineLaneExport, ALiveModeExportDropsWhatTheLanesDelay)
{
    using Outcome = Kolvaren6AudioProcessor::ExportOutcome;
    const juce::File destination =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Take 5.wav");
    constexpr int frames = 12000;
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    // Set before prepareToPlay, so that the processor is prepared in this mode and the latency
    // read below belongs to it.
    setParameter(*p, "input.mode", 0.0f);  // Live
    p->prepareToPlay(48000.0, 256);
    const auto audio = putFileInRoom(*p, frames, 48000.0);
    // The division is in integers: 48000 * 88 / 44100 is 95, and with 192 the total is 287
    // samples.
    EXPECT_EQ(p->totalLatencySamples(), 48000 * 88 / 44100 + 192);  // the short window and the 4 ms hold

    std::optional<Outcome> outcome;
    p->standaloneExport(destination, [&outcome](Outcome o, juce::String) { outcome = o; });
    ASSERT_TRUE(test::pumpUntil([&] { return outcome.has_value(); }));
    ASSERT_EQ(*outcome, Outcome::Written);

    juce::WavAudioFormat wav;
    // The reader owns the stream from here on, and the true argument has the stream deleted as
    // well if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(destination), true));
    ASSERT_NE(reader, nullptr);
    // The file may be longer than the source; only the first 12000 frames are compared.
    ASSERT_GE(reader->lengthInSamples, frames);
    juce::AudioBuffer<float> back(2, frames);
    reader->read(&back, 0, frames, 0, true, true);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            worst = std::max(worst, std::abs(back.getSample(ch, i) - audio->getSample(ch, i)));
    // Being off by a single frame would fail clearly, since the 220 Hz burst moves by up to about
    // 0.014 from one sample to the next. Rounding to 16 bits, with steps of about 0.00003, would
    // fail too.
    EXPECT_LT(worst, 1e-6f);
    // Closes the file before it is deleted, as some platforms refuse to delete an open one.
    reader.reset();
    Access::blockState(*p).feed.file.store(nullptr);
    destination.deleteFile();
}

}  // namespace
}  // namespace kv6::render
