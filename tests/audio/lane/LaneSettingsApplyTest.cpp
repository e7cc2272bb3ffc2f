// The audio-side application of a lane's settings.
#include "audio/lane/LaneSettingsApply.h"
#include "audio/lane/OfflineLaneState.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Each test fills the settings record, sends it through apply() and reads the values the lane
// derived from it. The record is kept between calls within a test, so later changes add to earlier
// ones. The lane runs at 44.1 kHz while its reverb is prepared at 48 kHz, so a time in
// milliseconds gives a different sample count in each: 60 ms of pre-delay is 2880 samples, 10 ms
// of stealth fade is 441.
class ApplySettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        lane->header.config.sampleRate = 44100.0f;
        lane->laneReverb.prepareLaneConvolver(48000.0, 0.05, 0);
        lane->synthMorph.prepareLaneConvolver(44100.0, 0.05, 0);
        // 220 samples are 5 ms at the lane's rate, rounded down from 220.5. The layer level ramps
        // below are expected to take that long.
        for (auto& ramp : lane->layerRamps)
            ramp.resetIdle(220);
    }
    // The flag is raised on every call, so even an unchanged record is applied again; tests that
    // repeat a record rely on this.
    void apply(const LaneSettingsRecord& s)
    {
        lane->incomingSettings = s;
        lane->settingsDirty = 1;
        detect::applyLaneSettings(*lane);
    }
    std::unique_ptr<LaneEngine> lane = std::make_unique<LaneEngine>();
    LaneSettingsRecord settings{};
};

TEST_F(ApplySettings, FreshEngineAppliesWithoutTheDirtyFlag)
{
    settings.voice.reverbMix = 0.5f;
    lane->incomingSettings = settings;
    lane->settingsDirty = 0;
    detect::applyLaneSettings(*lane);
    EXPECT_EQ(lane->appliedSettings.voice.reverbMix, 0.5f);
    // Once the first application has run, the mode bits are no longer 0xff, and from then on the
    // dirty flag decides whether a record is taken.
    EXPECT_NE(lane->settingsModeBits, 0xff);

    settings.voice.reverbMix = 0.9f;
    lane->incomingSettings = settings;  // not dirty: kept back
    detect::applyLaneSettings(*lane);
    EXPECT_EQ(lane->appliedSettings.voice.reverbMix, 0.5f);
}

TEST_F(ApplySettings, ClassicRetriggerLengths)
{
    lane->render.reset(1);
    // The second reset leaves the lane on the classic detector, whose two retrigger lengths are
    // checked here.
    lane->render.reset(0);
    apply(settings);
    EXPECT_EQ(lane->render.detector.classic.retriggerLength[0], 1014);  // 23 ms

    // 10 ms would be 441 samples but is raised to 882, which is 20 ms; 30 ms is above that floor
    // and gives 1323. The row that is not a number also ends at 1323 and not at the 1014 of the
    // untouched record.
    const struct {
        float ms;
        std::int32_t samples;
    } cases[] = {{10.0f, 882}, {30.0f, 1323}, {std::nanf(""), 1323}};
    for (const auto& c : cases) {
        settings.detection.detectOverrides = {-1.0f, c.ms, -1.0f};
        apply(settings);
        EXPECT_EQ(lane->render.detector.classic.retriggerLength[0], c.samples) << c.ms;
        EXPECT_EQ(lane->render.detector.classic.retriggerLength[1], c.samples) << c.ms;
    }
}

TEST_F(ApplySettings, PresetDetectorOverrides)
{
    lane->render.reset(1);  // general preset: 2.5 ms minimum
    settings.detection.detectOverrides = {0.3f, 1.0f, -1.0f};
    settings.front.levelMatch = 1;
    apply(settings);
    EXPECT_EQ(lane->render.detector.workingThreshold, 0.3f);
    EXPECT_EQ(lane->render.detector.preset.retriggerLength, 110);  // max(1, 2.5) ms
    EXPECT_EQ(lane->render.detector.levelMatch, 1);
    // 40 ms lies above the preset's minimum and is used as it is: 40 * 44.1 = 1764 samples. The 1
    // ms before it would have been 44 samples and was raised to 110.
    settings.detection.detectOverrides = {-1.0f, 40.0f, -1.0f};
    apply(settings);
    EXPECT_EQ(lane->render.detector.preset.retriggerLength, 1764);
}

TEST_F(ApplySettings, PreDelayFadesAndDefersTheFourthChange)
{
    settings.voice.reverbPreDelayMs = 60.0f;
    apply(settings);
    ConvolutionReverb& r = lane->laneReverb;
    // The reverb counts at its own 48 kHz: 60 * 48 = 2880.
    EXPECT_EQ(r.delay, 2880);
    EXPECT_EQ(r.fadeTapCount, 1);
    EXPECT_EQ(r.fadeLeft, r.fadeLength);
    // No block is processed between the changes, so the fade never advances and each new delay
    // takes one more tap: one for 60 ms, two for 30, three for 90.
    settings.voice.reverbPreDelayMs = 30.0f;
    apply(settings);
    settings.voice.reverbPreDelayMs = 90.0f;
    apply(settings);
    EXPECT_EQ(r.fadeTapCount, 3);
    EXPECT_EQ(r.delay, 4320);
    // 10 ms would be 480 samples, but all three taps are still fading. The delay therefore stays
    // at the 4320 of 90 ms and the retarget flag keeps the request open.
    settings.voice.reverbPreDelayMs = 10.0f;
    apply(settings);
    EXPECT_EQ(r.delay, 4320);  // deferred, retried at the next application
    EXPECT_EQ(r.retarget, 1);

    settings.voice.reverbPreDelayMs = std::nanf("");
    // Setting this to zero stands for a fade that has run out, so the next application is free to
    // take a new delay. A pre-delay that is not a number becomes none at all.
    r.fadeLeft = 0;
    apply(settings);
    EXPECT_EQ(r.delay, 0);
}

TEST_F(ApplySettings, SynthOffsetLookAhead)
{
    // A negative offset needs look-ahead of the same length, but only with stealth off and
    // kindFlag at zero. -5 ms is -220.5 samples, and lround takes halves away from zero, giving
    // -221 and a look-ahead of 221. Positive offsets need none, and values that are not finite
    // count as zero.
    const struct {
        float ms;
        std::uint8_t stealth;
        std::int32_t kindFlag;
        std::int64_t j, lookAhead;
    } cases[] = {
        {-5.0f, 0, 0, -221, 221},  // lround(-220.5)
        {-5.0f, 1, 0, -221, 0},
        {-5.0f, 0, 1, -221, 0},
        {5.0f, 0, 0, 221, 0},
        {std::nanf(""), 0, 0, 0, 0},
        {-INFINITY, 0, 0, 0, 0},
    };
    // Each row sets all three inputs, so nothing carries over from the row before it.
    for (const auto& c : cases) {
        settings.voice.synth.offsetMs = c.ms;
        settings.voice.stealthOn = c.stealth;
        lane->kindFlag = c.kindFlag;
        apply(settings);
        EXPECT_EQ(lane->synthOffsetSamples, c.j) << c.ms;
        EXPECT_EQ(lane->synthLookAhead, c.lookAhead) << c.ms;
        EXPECT_EQ(lane->render.lookAhead, c.lookAhead) << c.ms;
    }
}

TEST_F(ApplySettings, StealthDelayAndReset)
{
    // While stealth is on its fade is added to the base delay: 100 + 441 = 541.
    lane->baseDelay = 100;
    settings.voice.stealthOn = 1;
    settings.voice.stealthFadeMs = 10.0f;
    apply(settings);
    EXPECT_EQ(lane->stealthFadeSamples, 441);
    EXPECT_EQ(lane->render.totalDelay, 541);
    // The marker is moved off its idle value so that switching stealth off can be seen to reset it
    // to -1.
    lane->stealth.marker = 9;
    settings.voice.stealthOn = 0;
    // A negative fade is held at one sample. That sample is not added to the total, which falls
    // back to the base of 100 because stealth is off.
    settings.voice.stealthFadeMs = -3.0f;
    apply(settings);
    EXPECT_EQ(lane->stealthFadeSamples, 1);
    EXPECT_EQ(lane->render.totalDelay, 100);
    EXPECT_EQ(lane->stealth.marker, -1);
}

TEST_F(ApplySettings, ChannelGainsRampAndBadGainsGoToZero)
{
    auto& slots = lane->render.channelSlots;
    // The second value in a slot names the entry of channelGains it follows: slot 0 reads gain 2
    // and slot 2 reads gain 4. The slots start at a gain of 1.0.
    slots[0] = {1, 2, 1.0f, 1.0f, 0, 0.0f};
    slots[1] = {1, 3, 1.0f, 1.0f, 0, 0.0f};
    slots[2] = {1, 4, 1.0f, 1.0f, 0, 0.0f};
    slots[3] = {0, 5, 1.0f, 1.0f, 0, 0.0f};  // not enabled
    settings.detection.channelGains[2] = std::nanf("");
    settings.detection.channelGains[3] = -2.0f;
    settings.detection.channelGains[4] = 0.5f;
    // This gain belongs to the disabled slot 3, whose target must stay at 1.0.
    settings.detection.channelGains[5] = 0.0f;
    apply(settings);
    EXPECT_EQ(slots[0].target, 0.0f);
    EXPECT_EQ(slots[0].steps, 220);  // 5 ms at 44.1 kHz
    // The step is the distance divided by the length, (0 - 1) / 220, so the ramp arrives at the
    // target as the steps run out.
    EXPECT_FLOAT_EQ(slots[0].step, -1.0f / 220.0f);
    EXPECT_EQ(slots[1].target, 0.0f);
    EXPECT_EQ(slots[2].target, 0.5f);
    EXPECT_EQ(slots[3].target, 1.0f);
}

TEST_F(ApplySettings, ChangeCountersAndLayerRamps)
{
    apply(settings);
    // The counters are read after the first application, so only what later records add is
    // compared; applying the same record again adds nothing.
    const std::uint64_t changes = lane->render.settingsChanges.load();
    const std::uint64_t six = lane->render.sixChanges.load();
    apply(settings);
    EXPECT_EQ(lane->render.settingsChanges.load(), changes);
    settings.detection.tracking = std::nanf("");  // never equal: a change each time
    apply(settings);
    apply(settings);
    // The two applications count twice although the record is the same, because NaN differs even
    // from itself. The tracking field feeds both counters.
    EXPECT_EQ(lane->render.settingsChanges.load(), changes + 2);
    EXPECT_EQ(lane->render.sixChanges.load(), six + 2);

    // The level starts at 1.0, so going to 0.5 takes 220 steps of -0.5 / 220.
    settings.layers.slotLevels[3] = 0.5f;
    apply(settings);
    EXPECT_EQ(lane->layerRamps[3].target, 0.5f);
    EXPECT_EQ(lane->layerRamps[3].count, 220);
    EXPECT_FLOAT_EQ(lane->layerRamps[3].step, -0.5f / 220.0f);
    // With this flag the next application sets the level at once instead of ramping. The flag is
    // used up by that application, so later changes ramp again.
    lane->rampJump = 1;
    settings.layers.slotLevels[3] = 0.25f;
    apply(settings);
    EXPECT_EQ(lane->layerRamps[3].value, 0.25f);
    EXPECT_EQ(lane->layerRamps[3].count, 0);
    EXPECT_EQ(lane->rampJump, 0);
}

TEST_F(ApplySettings, StackedSlotsFollowTheLayerWindows)
{
    // The mode is set ahead of the application to show that copying the velocity window and the
    // group mask into the slot leaves it alone.
    lane->handover.slots[5].mode = 2;
    settings.layers.slotVelLo[5] = 20;
    settings.layers.slotVelHi[5] = 90;
    settings.layers.slotGroups[5] = 0x4;
    apply(settings);
    EXPECT_EQ(lane->handover.slots[5].velocityLow, 20);
    EXPECT_EQ(lane->handover.slots[5].velocityHigh, 90);
    EXPECT_EQ(lane->handover.slots[5].groupMask, 0x4);
    EXPECT_EQ(lane->handover.slots[5].mode, 2) << "the mode belongs to the kit loading";
    // A slot whose window was not changed keeps its upper limit of 127.
    EXPECT_EQ(lane->handover.slots[6].velocityHigh, 127);
}

TEST_F(ApplySettings, MorphStageSwitchedOnOnce)
{
    settings.voice.morphOn = 1;
    settings.voice.morphAmount = 0.5f;
    apply(settings);
    EXPECT_EQ(lane->synthMorph.active, 1);
    // The amount scales only the wet side: 0.5 * 0.8 gives 0.4, while the dry side stays at 0.8.
    EXPECT_FLOAT_EQ(lane->synthMorph.explicitWet, 0.5f * 0.8f);
    EXPECT_FLOAT_EQ(lane->synthMorph.explicitDry, 0.8f);
    // A value is planted in the tone filter's memory. Applying the same settings again must not
    // restart the stage, as clearing that memory while sound runs through it would break the
    // signal.
    lane->morphTone.toneLeft.z1 = 0.5f;
    apply(settings);
    EXPECT_EQ(lane->morphTone.toneLeft.z1, 0.5f);  // the same settings zero nothing
}

TEST_F(ApplySettings, EntryRenderStatesTakeTheLayerPart)
{
    // Both states are attached to the lane, but only the one marked as loaded takes settings; the
    // other must still say that it has none stored.
    LaneEngine::RenderState loaded, empty;
    loaded.loaded = 1;
    lane->layerStates[2] = &loaded;
    lane->layerStates[3] = &empty;
    settings.detection.detectOverrides = {0.2f, 30.0f, 0.4f};
    settings.layers.slots[2].secondFlag = 1;
    apply(settings);
    // The entry does not take over the lane's overrides of 0.2, 30 and 0.4; it stores -1 for all
    // three.
    EXPECT_EQ(loaded.storedDetection.detectOverrides, (std::array<float, 3>{-1.0f, -1.0f, -1.0f}));
    EXPECT_EQ(empty.storedValid, 0);
    // The first byte of a layer's slot record reaches the matching entry's stored front settings
    // as its articulation.
    settings.layers.slots[2].bytes[0] = 3;
    apply(settings);
    EXPECT_EQ(loaded.storedFront.articulation, 3);
}

}  // namespace
// A chain configured through the memo sounds, block after block, as one
// configured from every record: the same record is skipped, a moved field, a
// value that is not a number and a fresh preparation are not.
TEST(EffectsMemo, TheMemoedChainSoundsAsTheChainConfiguredEveryBlock)
{
    // Each variant starts from the same record with gate and shaper on, so two variants differ
    // only in what the passed function changes.
    const auto with = [](auto change) {
        LaneEffectsSettings fx{};
        fx.gateOn = 1;
        fx.gateThresholdDb = -30.0f;
        fx.shaperOn = 1;
        fx.shaperAttack = 35.0f;
        change(fx);
        return fx;
    };
    const LaneEffectsSettings base = with([](LaneEffectsSettings&) {});
    const LaneEffectsSettings quieter = with([](LaneEffectsSettings& fx) { fx.levelDb = -6.0f; });
    // NaN is unequal even to itself, so this record never matches the remembered one and is
    // configured again in both of its steps.
    const LaneEffectsSettings unknownPan = with([](LaneEffectsSettings& fx) { fx.pan = std::nanf(""); });
    const LaneEffectsSettings eq = with([](LaneEffectsSettings& fx) {
        fx.preEqOn = 1;
        fx.preBands[1].on = 1;
        fx.preBands[1].gain = 6.0f;
    });
    // Repeated records test the skip, and moving to another one tests that a change is noticed.
    // The second eq step prepares the chains in between, so the record is the same but must not be
    // skipped. The last step goes back to base, which must undo the eq.
    const struct Step {
        const LaneEffectsSettings* fx;
        bool prepare;
    } steps[] = {{&base, false},       {&base, false},       {&quieter, false}, {&quieter, false},
                 {&unknownPan, false}, {&unknownPan, false}, {&eq, false},      {&eq, true},
                 {&eq, false},         {&base, false}};

    auto memoed = std::make_unique<dsp::LaneFilterChain>();
    auto everyBlock = std::make_unique<dsp::LaneFilterChain>();
    memoed->prepare(48000.0);
    everyBlock->prepare(48000.0);
    EffectsMemo memo;
    std::uint32_t noise = 7;
    for (std::size_t k = 0; k < std::size(steps); ++k) {
        if (steps[k].prepare) {
            memoed->prepare(44100.0);
            everyBlock->prepare(44100.0);
            // The memo compares records only and cannot see that the chain was prepared again.
            // Whoever prepares the chain has to clear it, or an equal record would be skipped and
            // the chain left without its settings.
            memo.valid = 0;
        }
        configureFromEffects(*memoed, memo, *steps[k].fx);
        everyBlock->configure(laneFilterSettings(*steps[k].fx));
        std::vector<float> l(64), r(64);
        for (std::size_t i = 0; i < l.size(); ++i) {
            // The unsigned arithmetic wraps around and gives the same noise on every run. Scaled
            // by 2e-10 the samples stay within about 0.43, and the state carries on from step to
            // step, so no two blocks start alike.
            noise = 1664525u * noise + 1013904223u;
            l[i] = static_cast<float>(static_cast<std::int32_t>(noise)) * 2e-10f;
            r[i] = -0.5f * l[i];
        }
        // The chain processes its buffers in place, so the second chain's input has to be copied
        // before the first one runs.
        std::vector<float> l2 = l, r2 = r;
        memoed->process(l.data(), 64, r.data(), 64, nullptr, 0, nullptr, 0, dsp::LaneFilterChain::NoTap, nullptr, 0,
                        nullptr, 0);
        everyBlock->process(l2.data(), 64, r2.data(), 64, nullptr, 0, nullptr, 0, dsp::LaneFilterChain::NoTap, nullptr,
                            0, nullptr, 0);
        for (std::size_t i = 0; i < l.size(); ++i) {
            // Comparing bits is stricter than comparing values: it tells 0.0 from -0.0, and it
            // accepts equal NaN patterns, which == would reject.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(l[i]), std::bit_cast<std::uint32_t>(l2[i])) << "step " << k << " left " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(r[i]), std::bit_cast<std::uint32_t>(r2[i])) << "step " << k << " right " << i;
        }
        // Equal output in this block is not enough; a ramp with a different length left would
        // drift apart in a later one.
        EXPECT_EQ(memoed->leftRamp.remaining, everyBlock->leftRamp.remaining) << k;
    }
}

}  // namespace kv6::render

namespace kv6::render {
namespace {

// A stable block applies a lane's settings only when something touched the
// lane since the last apply. Each road below changes what the apply derives
// from outside the record; the next stable block must hear it.
TEST_F(ApplySettings, AStableBlockHearsEveryRoadThatTouchedTheLane)
{
    // change disturbs the lane without altering its record, and heard tells whether a derived
    // value agrees with the record again. Two of the roads call touchLaneSettings themselves; the
    // others have to leave the lane unsettled through what they do.
    struct Road {
        const char* name;
        void (*change)(LaneEngine&);
        bool (*heard)(const LaneEngine&);
    };
    const Road roads[] = {
        {"detector preparation resets the working threshold",
         [](LaneEngine& l) {
             l.header.config.maxBlock = 64;
             // A fatal check only leaves the function it stands in, here the lambda, so the loop
             // below goes on to its own checks after a failure.
             ASSERT_TRUE(l.prepareDetector(64, 1));
             ASSERT_NE(l.render.detector.workingThreshold, 0.3f);
         },
         [](const LaneEngine& l) { return l.render.detector.workingThreshold == 0.3f; }},
        {"the chain bypasses the lane reverb",
         [](LaneEngine& l) { l.laneReverb.requested = 0; },
         [](const LaneEngine& l) { return l.laneReverb.active == 0; }},
        {"a pre-delay change waits for the fade",
         [](LaneEngine& l) {
             ConvolutionReverb& r = l.laneReverb;
             // The first three changes take the three taps and the fourth, 40 ms, has to wait,
             // leaving the delay at 20 ms or 960 samples. With the fade over, the next application
             // has to return to the record's 60 ms, which is 2880.
             r.setPreDelayMs(30.0f);
             r.setPreDelayMs(90.0f);
             r.setPreDelayMs(20.0f);
             r.setPreDelayMs(40.0f);
             ASSERT_EQ(r.retarget, 1);
             r.fadeLeft = 0;  // the fade ran out in the block
         },
         [](const LaneEngine& l) { return l.laneReverb.delay == 2880; }},
        {"the wiring sets a stack slot's mode, which touches the lane",
         [](LaneEngine& l) {
             l.handover.slots[5].mode = 2;
             // Writing the mode alone does not mark the lane; this call is what makes the next
             // stable block apply again and carry the mode into the chain.
             detect::touchLaneSettings(l);
         },
         [](const LaneEngine& l) { return l.chain.stackSelect[5].layerMode == 2; }},
        {"a noted change: the synth's rate moved",
         [](LaneEngine& l) {
             // The guard is 0.45 of the synth's rate, so it has to follow to 43200 although
             // nothing in the record changed.
             l.synth.rate = 96000.0;
             detect::touchLaneSettings(l);
         },
         [](const LaneEngine& l) { return l.synth.nyquistGuard == static_cast<float>(0.45 * 96000.0); }},
        {"an offline park reinitialises the lane's state",
         [](LaneEngine& l) {
             keepLaneStateForOfflineRender(l);
             // The record still asks for 0.3, so the wrong threshold is put right only if the park
             // has left the lane unsettled.
             l.render.detector.workingThreshold = 0.0f;  // as a reset would leave it
         },
         [](const LaneEngine& l) { return l.render.detector.workingThreshold == 0.3f; }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        lane = std::make_unique<LaneEngine>();
        // The new lane replaces the one the fixture prepared, so the preparation is repeated by
        // hand. A fresh lane for each road keeps one disturbance from hiding in the next.
        SetUp();
        lane->render.reset(1);
        settings.detection.detectOverrides = {0.3f, -1.0f, -1.0f};
        settings.voice.reverbOn = 1;
        settings.voice.morphOn = 1;
        settings.voice.reverbPreDelayMs = 60.0f;
        apply(settings);
        // No block runs here to use up the fade that the 60 ms pre-delay started. Ending it by
        // hand lets the pre-delay road begin with all taps free.
        lane->laneReverb.fadeLeft = 0;
        // The lane must be settled first, or the application below would run whether or not the
        // road had been noticed.
        ASSERT_TRUE(detect::laneSettingsSettled(*lane));
        road.change(*lane);
        // The road must really have put the derived value out of step, otherwise finding it
        // correct afterwards would show nothing.
        ASSERT_FALSE(road.heard(*lane));
        detect::applyLaneSettingsUnlessSettled(*lane);
        EXPECT_TRUE(road.heard(*lane));
        // After the one application the lane is settled again, so the stable blocks that follow
        // can skip the work.
        EXPECT_TRUE(detect::laneSettingsSettled(*lane));
    }
}

}  // namespace
}  // namespace kv6::render
