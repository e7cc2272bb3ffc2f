// Detector preparation, the two detector kinds, latency alignment and the
// stage switch of a lane.
#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneDetector.h"
#include "audio/lane/LanePreparation.h"
#include "audio/lane/LaneReset.h"
#include "audio/chain/LaneGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// highRate lands in word16c, the switch for the high-rate mode. Both block fields get the same
// 512, so a test using this config starts from one block size.
LaneConfig configAt(float rate, std::int64_t preset, std::uint16_t highRate = 0)
{
    LaneConfig c;
    c.sampleRate = rate;
    c.mode = preset;
    c.word16c = highRate;
    c.maximumBlock = 512;
    c.block = 512;
    return c;
}

TEST(LaneDetectorPreset, DerivedTimesAndSteps)
{
    // Times are rounded to whole samples: at 44.1 kHz preset 1 gives 0.5 ms = 22.05 -> 22 and 3 ms
    // = 132.3 -> 132, while 8 ms in preset 0 is 352.8 -> 353.
    struct Case {
        float rate;
        std::int64_t preset;
        std::uint16_t highRate;
        std::int32_t timeA, timeB, steps;
    };
    const Case cases[] = {
        {44100.0f, 1, 0, 22, 132, 4},
        {44100.0f, 0, 0, 44, 353, 4},
        {192000.0f, 6, 1, 96, 576, 14},  // round(3 x 192000 / 44100) = 13, plus 1
        {192000.0f, 6, 0, 96, 576, 4},   // without the high-rate mode
        {44100.0f, 9, 0, 22, 132, 4},    // outside 0..6: the general row
        {0.0f, 1, 0, 22, 132, 4},        // no usable rate: sized for 44.1 kHz
        {std::nanf(""), 1, 0, 22, 132, 4},
    };
    for (const Case& c : cases) {
        LaneDetector d;
        // The return value is the kind the detector had before the call, and -1 stands for one
        // that was never set up.
        EXPECT_EQ(resetDetector(d, configAt(c.rate, c.preset, c.highRate), 1), -1);
        EXPECT_EQ(d.config.kind, 1);
        EXPECT_EQ(d.preset.timeA, c.timeA) << c.rate << " preset " << c.preset;
        EXPECT_EQ(d.preset.timeB, c.timeB) << c.rate << " preset " << c.preset;
        EXPECT_EQ(d.preset.stepCount, c.steps) << c.rate << " preset " << c.preset;
        // Preset 9 must not be stored as it came, because the config has to keep a number inside
        // the table.
        EXPECT_LE(d.config.preset, 6);
        // A rate of zero or NaN must not spread into the decay coefficients, where it would poison
        // the running state.
        EXPECT_TRUE(std::isfinite(d.preset.decayE));
        EXPECT_EQ(d.ready, 1);
    }
}

TEST(LaneDetectorPreset, OptionalValuesOverrideTheRow)
{
    // Each optional slot replaces one value of the preset's row, and the slots left alone keep the
    // row's value, as the retrigger length does here.
    LaneConfig c = configAt(44100.0f, 1);
    c.optional[0] = 6.0f;    // gain dB
    c.optional[5] = 10.0f;   // time B ms
    // Zero is a real setting for this ratio and not a sign for "unset".
    c.optional[2] = 0.0f;    // ratio F
    LaneDetector d;
    resetDetector(d, c, 1);
    // Decibels become a linear factor by 10^(dB / 20), so 6 dB is 10^0.3, about 1.995.
    EXPECT_NEAR(d.preset.gain, std::pow(10.0, 0.3), 1e-12);
    EXPECT_EQ(d.preset.timeB, 441);
    EXPECT_EQ(d.preset.ratioF, 0.0);
    EXPECT_EQ(d.preset.retriggerLength, 110);  // column 9, 2.5 ms
    EXPECT_EQ(d.preset.secondBand, 0);

    LaneDetector unset;
    resetDetector(unset, configAt(44100.0f, 0), 1);
    // Without an optional value the row's own gain of 9 dB applies, which is 10^0.45.
    EXPECT_NEAR(unset.preset.gain, std::pow(10.0, 0.45), 1e-12);
    EXPECT_EQ(unset.preset.secondBand, 1);  // 1000..6000 Hz

    // The optional gain counts from exactly 0 dB on; below it the row's default holds.
    const struct {
        float gainDb;
        double gain;
    } gains[] = {{6.0f, std::pow(10.0, 0.3)}, {0.5f, std::pow(10.0, 0.025)}, {0.0f, 1.0},
                 {-0.5f, std::pow(10.0, 0.45)}, {-1.0f, std::pow(10.0, 0.45)}};
    for (const auto& g : gains) {
        LaneConfig config = configAt(44100.0f, 1);
        config.optional[0] = g.gainDb;
        LaneDetector gained;
        resetDetector(gained, config, 1);
        EXPECT_NEAR(gained.preset.gain, g.gain, 1e-6) << g.gainDb;
    }
}

TEST(LaneDetectorClassic, ConstantsWhenSwitchingBack)
{
    LaneDetector d;
    const LaneConfig c = configAt(44100.0f, 1);
    // Kind 0 is only reached from a detector that has been set up before, so the classic tests go
    // through kind 1 first.
    EXPECT_EQ(resetDetector(d, c, 0), -1);  // no kind yet: nothing
    EXPECT_EQ(d.config.kind, -1);
    resetDetector(d, c, 1);
    EXPECT_EQ(resetDetector(d, c, 0), 1);
    EXPECT_EQ(d.config.kind, 0);
    EXPECT_EQ(resetDetector(d, c, 0), 0);  // already classic: nothing

    // The expected section is divided through by 1 + alpha, with b1 twice b0 and b2 equal to b0. A
    // steady input passes at a gain of one: 4 x 0.259310484 = 1.037241936, and the feedback side
    // adds up to 2 - 0.962758124 = 1.037241876.
    const double alpha = 0.87651252746582031 * std::sinh(0.63376922308883521);
    const SecondOrderSection& lp = d.classic.lowPass;
    EXPECT_DOUBLE_EQ(lp.b0, 0.259310484 / (1 + alpha));
    EXPECT_DOUBLE_EQ(lp.b2, lp.b0);
    EXPECT_DOUBLE_EQ(lp.b1, 0.518620968 / (1 + alpha));
    EXPECT_DOUBLE_EQ(lp.a1, -0.962758124 / (1 + alpha));
    EXPECT_DOUBLE_EQ(lp.a2, (1 - alpha) / (1 + alpha));
    EXPECT_EQ(d.classic.lengths, (std::array<std::int32_t, 4>{1014, 1014, 5512, 882}));
    EXPECT_EQ(d.classic.retriggerLength[0], 1014);  // 23 ms at 44.1 kHz
    EXPECT_FALSE(d.classic.frontEnd.inert());
    EXPECT_TRUE(d.preset.entryBuffers.empty());  // the preset detector's buffers are gone
}

TEST(LaneDetectorHistory, ResizeAndClear)
{
    LaneDetector d;
    // 300 samples are rounded up to a ring of 512, a power of two, so that index & 511 wraps
    // without a division. The window is kept apart and not rounded.
    resizeHistory(d, 300, 100);
    for (const HistoryRing& ring : d.history) {
        EXPECT_EQ(ring.data.size(), 512u);
        EXPECT_EQ(ring.mask, 511u);
        EXPECT_EQ(ring.window, 100);
    }
    // Negative sizes count as nothing: the ring shrinks to its smallest size of two and the window
    // to 0.
    resizeHistory(d, -5, -5);
    EXPECT_EQ(d.history[0].data.size(), 2u);
    EXPECT_EQ(d.history[0].window, 0);

    resizeHistory(d, 64, 64);
    d.history[1].data[3] = 0.5f;
    d.historyMarker = 7;
    // clearHistory also works out the lengths again. With decimation on, a block of 64 at a factor
    // of 4 gives 64 / 4 = 16 samples.
    d.config.maxBlock = 64;
    d.config.decimate = 1;
    d.preset.factor = 4;
    clearHistory(d);
    EXPECT_EQ(d.history[1].data[3], 0.0f);
    EXPECT_EQ(d.historyMarker, kHistoryMarkerStart);
    EXPECT_EQ(d.history[1].decimatedLength, 16);
    EXPECT_EQ(d.activeLength, 16);
}

TEST(LaneDetectorClear, EachKindLosesItsRunningStateAndKeepsItsSetUp)
{
    // Preset-based: followers, filters, slots and rings cleared; bands kept.
    LaneDetector b;
    resetDetector(b, configAt(48000.0f, 0), 1);
    resizeHistory(b, 512, 512);
    // The bands come from the set-up, not from the audio, so they are copied here to show that
    // clearing leaves them alone.
    const auto bands = b.preset.bands;
    b.preset.followerStates[0] = 0.3;
    b.preset.filterStates[2] = 0.1;
    b.preset.slotRecords[4] = 99;
    b.history[0].data[1] = 0.5f;
    b.historyMarker = 9;
    clearDetectorState(b, 1);
    EXPECT_EQ(b.preset.followerStates[0], 0.0);
    EXPECT_EQ(b.preset.filterStates[2], 0.0);
    EXPECT_EQ(b.preset.slotRecords[4], 0);
    EXPECT_EQ(b.history[0].data[1], 0.0f);
    EXPECT_EQ(b.historyMarker, kHistoryMarkerStart);
    EXPECT_EQ(b.preset.bands, bands);
    EXPECT_EQ(b.config.kind, 1);

    // Classic: a detection half way through is forgotten; still prepared.
    LaneDetector a;
    const LaneConfig c = configAt(44100.0f, 6);
    resetDetector(a, c, 1);
    resetDetector(a, c, 0);
    kv6::detect::DetectorFrontEnd& fe = a.classic.frontEnd;
    // The front end is put at position 0 first, so that the positions checked later count from a
    // known start.
    fe.seek(0, -1);
    std::vector<float> x(4096, 0.0f);
    // A decaying burst of 800 samples starts at 1000, after silence, so the front end has a clear
    // onset to find.
    for (std::size_t i = 0; i < 800; ++i)
        x[1000 + i] = 0.9f * std::exp(-static_cast<float>(i) / 120.0f) * ((i % 7) < 3 ? 1.0f : -1.0f);
    // Feeds blocks of 64 in place and stops as soon as a detection is pending. Running on to the
    // end could complete it, and there would be nothing left to forget.
    for (std::size_t at = 0; at < x.size() && fe.pendingPosition() < 0; at += 64)
        fe.process(x.data() + at, x.data() + at, 64);
    // Guards the test itself: without a pending detection the check after clearing would pass for
    // no reason.
    ASSERT_GE(fe.pendingPosition(), 0);
    a.classic.peak = 0.7;
    a.classic.markers = {5, 6};
    clearDetectorState(a, 0);
    EXPECT_EQ(fe.pendingPosition(), -1);
    EXPECT_EQ(fe.basePosition(), 0);
    // The peak starts at minus infinity, so that any finite level exceeds it.
    EXPECT_EQ(a.classic.peak, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(a.classic.markers, (std::array<std::int64_t, 2>{-1, -1}));
    EXPECT_FALSE(fe.inert());

    // An unprepared front end and an unknown kind are harmless.
    LaneDetector none;
    clearDetectorState(none, 0);
    none.historyMarker = 3;
    clearDetectorState(none, 7);
    // For an unknown kind clearDetectorState leaves even the shared history marker as it was.
    EXPECT_EQ(none.historyMarker, 3u);
}

TEST(LaneDetectorClear, PlaybackResetClearsEveryLanesDetector)
{
    auto engine = std::make_unique<RenderEngine>();
    for (LaneEngine& lane : engine->lanes) {
        resetDetector(lane.render.detector, configAt(44100.0f, 3), 1);
        lane.render.detector.preset.followerStates[1] = 0.25;
    }
    // The playback reset has to reach the detector of each lane, so a value is planted in all of
    // them beforehand.
    resetLanePlayback(*engine, 1234);
    for (const LaneEngine& lane : engine->lanes)
        EXPECT_EQ(lane.render.detector.preset.followerStates[1], 0.0);
}

class LanePrepare : public ::testing::Test {
protected:
    std::unique_ptr<LaneEngine> lane = std::make_unique<LaneEngine>();
};

TEST_F(LanePrepare, SameBlockTwiceLeavesTheHistory)
{
    ASSERT_TRUE(lane->prepareDetector(512, 0));
    // The reference stays with the ring while its data vector may be given new storage. That is
    // why the address is remembered separately below.
    auto& ring = lane->render.detector.history[0];
    ASSERT_EQ(ring.length, 512);
    ring.data[10] = 0.25f;
    const float* storage = ring.data.data();
    ASSERT_TRUE(lane->prepareDetector(512, 0));
    // Preparing again for an unchanged block must not wipe the history.
    EXPECT_EQ(ring.data[10], 0.25f);
    EXPECT_EQ(ring.data.data(), storage);

    ASSERT_TRUE(lane->prepareDetector(256, 0));  // smaller: only the length
    EXPECT_EQ(ring.data.data(), storage);
    EXPECT_EQ(ring.length, 256);
    ASSERT_TRUE(lane->prepareDetector(1024, 0));  // larger: resized
    EXPECT_EQ(ring.length, 1024);
    // Growing the ring starts it empty; the 0.25 written at the smaller size is not carried over.
    EXPECT_EQ(ring.data[10], 0.0f);
}

TEST_F(LanePrepare, KindFlagAndExtras)
{
    LaneEngine::RenderState extra;
    // The lane is given the address of a local state, so prepareDetector has a second state to
    // size besides its own.
    lane->layerStates[5] = &extra;
    ASSERT_TRUE(lane->prepareDetector(512, 1));
    EXPECT_EQ(lane->render.detector.config.kind, 1);
    EXPECT_EQ(lane->render.detector.config.maxBlock, 512);
    EXPECT_EQ(lane->configCopy.maximumBlock, 512);
    EXPECT_EQ(lane->preparedBlock, 512);
    EXPECT_EQ(extra.maxBlock, 512);
    EXPECT_EQ(extra.detector.history[0].length, 512);
    EXPECT_EQ(extra.detector.config.kind, -1);  // only the main state's kind is reset
    // A rebuild prepares the entry state again; the same block later keeps its history usable.
    extra.prepare(voices::RenderSettings{});
    // The block equals the one already prepared, but the extra state has been through its own
    // prepare since. Its ring must still hold 512 samples, so an unchanged block alone is no
    // reason to pass over the extra states.
    ASSERT_TRUE(lane->prepareDetector(512, 1));
    EXPECT_EQ(extra.detector.history[0].length, 512);
    EXPECT_GE(extra.detector.history[0].data.size(), 512u);
    // A change of the flag takes effect even though the block is the same.
    ASSERT_TRUE(lane->prepareDetector(512, 0));
    EXPECT_EQ(lane->render.detector.config.kind, 0);
    EXPECT_EQ(lane->kindFlag, 0);
}

TEST_F(LanePrepare, RefusesBadBlocksWithNoChange)
{
    ASSERT_TRUE(lane->prepareDetector(512, 1));
    // The upper limit is the lane header's own maxBlock, and one more than that is refused.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{lane->header.config.maxBlock} + 1}) {
        // The call asks for kind 0 while the lane has kind 1, so a refusal that came after the
        // switch would show up in the checks.
        EXPECT_FALSE(lane->prepareDetector(bad, 0)) << bad;
        EXPECT_EQ(lane->preparedBlock, 512);
        EXPECT_EQ(lane->render.detector.config.kind, 1);
    }
}

TEST(PathLatencies, LanesDelayedToTheLargest)
{
    auto engine = std::make_unique<RenderEngine>();
    // Each path is held back by the largest active latency minus its own: lane 0 waits 30 - 10 =
    // 20, lane 1 waits 0 and the idle lanes wait 30.
    const std::int64_t latencies[kLaneCount] = {10, 30, 0, 0, 0, 0};
    for (int k = 0; k < kLaneCount; ++k)
        engine->latencyTable[static_cast<std::size_t>(k)] = {1, latencies[k]};
    engine->latencyTable[7] = {0, 500};  // not active: ignored
    alignPathLatencies(*engine);
    const std::int64_t wanted[kLaneCount] = {20, 0, 30, 30, 30, 30};
    for (int k = 0; k < kLaneCount; ++k) {
        // A lane owns two neighbouring delays, 2k and 2k + 1, and both must move together.
        EXPECT_EQ(engine->pathDelays[static_cast<std::size_t>(2 * k)].applied, wanted[k]) << k;
        EXPECT_EQ(engine->pathDelays[static_cast<std::size_t>(2 * k + 1)].applied, wanted[k]) << k;
    }
    // The entries behind the twelve lane delays have no latency of their own here and wait for the
    // full 30.
    EXPECT_EQ(engine->pathDelays[12].applied, 30);
    EXPECT_EQ(engine->pathDelays[15].applied, 30);

    engine->pathDelays[2].maximum = 5;
    alignPathLatencies(*engine);
    EXPECT_EQ(engine->pathDelays[2].applied, 0);  // wanted 0 for lane 1
    // A delay is cut to its maximum: lane 0 wants 20 but gets 5. The same limit on entry 2 changed
    // nothing, since lane 1 wants no delay.
    engine->pathDelays[0].maximum = 5;
    alignPathLatencies(*engine);
    EXPECT_EQ(engine->pathDelays[0].applied, 5);
}

// The switch-and-blend core of a lane's two stages.
class StageSwitch : public ::testing::Test {
protected:
    // The stage needs its buffers before a test writes into the delay lines; 0.05 s at 44.1 kHz is
    // 2205 samples.
    void SetUp() override { stage->prepareLaneConvolver(44100.0, 0.05, 0); }
    std::unique_ptr<ConvolutionReverb> stage = std::make_unique<ConvolutionReverb>();
};

TEST_F(StageSwitch, EnablingTwiceClearsOnce)
{
    stage->available = 1;
    LaneGate::update(*stage);
    ASSERT_EQ(stage->active, 1);
    // This value acts as a marker: only the step from inactive to active clears the lines, so a
    // second update has to leave it in place.
    stage->delayLines[0].buffer.data()[3] = 0.5f;
    LaneGate::update(*stage);
    EXPECT_EQ(stage->delayLines[0].buffer.data()[3], 0.5f);
}

TEST_F(StageSwitch, BlendPairs)
{
    stage->available = 1;
    LaneGate::update(*stage);
    // The rows fit wet = 0.6 x min(1, 2 x amount) and dry = min(1, 2 x (1 - amount)): 0.25 gives
    // 0.3 and 1, 0.75 gives 0.6 and 0.5. NaN is handled as an amount of 0.
    const struct {
        float amount, wet, dry;
    } cases[] = {{0.25f, 0.3f, 1.0f}, {0.75f, 0.6f, 0.5f}, {1.0f, 0.6f, 0.0f}, {std::nanf(""), 0.0f, 1.0f}};
    for (const auto& c : cases) {
        stage->setMix(c.amount);
        EXPECT_FLOAT_EQ(stage->wetTarget, c.wet) << c.amount;
        EXPECT_FLOAT_EQ(stage->dryTarget, c.dry) << c.amount;
    }
}

TEST_F(StageSwitch, DisablingRampsWithoutClearing)
{
    stage->available = 1;
    LaneGate::update(*stage);
    stage->setMix(0.75f);
    // Finishes the ramps at once, so that the fade-out starts from a wet level of exactly 0.6.
    // Otherwise the step checked below would depend on how far the ramp had come.
    LaneGate::settleRamps(*stage);
    stage->delayLines[1].buffer.data()[7] = 0.25f;
    stage->available = 0;
    LaneGate::update(*stage);
    EXPECT_EQ(stage->active, 0);
    EXPECT_EQ(stage->wetTarget, 0.0f);
    EXPECT_EQ(stage->dryTarget, 1.0f);
    // Disabling starts a full-length ramp, and its step of -0.6 / length brings the wet level to 0
    // at the end, while active already reads 0.
    EXPECT_EQ(stage->wetRampLeft, stage->wetRampLength);
    EXPECT_FLOAT_EQ(stage->wetStep, -0.6f / static_cast<float>(stage->wetRampLength));
    EXPECT_EQ(stage->delayLines[1].buffer.data()[7], 0.25f);  // state kept for the next switch-on
}

}  // namespace
}  // namespace kv6::render
