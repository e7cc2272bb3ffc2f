/*
 * Pins the values a lane starts with and the rules that derive working values from settings. The
 * record and engine tests look at fresh objects before any parameter reaches them. The trigger
 * tests feed settings through pure functions that drop, limit and sort values, and check what
 * happens to zeros, duplicates and numbers out of range. The voice tests call prepare, which keeps
 * its results while settings and rate stay the same, so they overwrite a derived value to tell a
 * skipped call from a repeated one.
 */
#include "audio/detect/TriggerRules.h"
#include "audio/lane/LaneEngine.h"
#include "audio/snapshot/LaneSettings.h"
#include "audio/synth/SynthVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace kv6;
using namespace kv6::render;

TEST(LaneSettings, AResetRecordHoldsTheDefaults)
{
    auto r = std::make_unique<LaneSettingsRecord>();
    // A value that is not the default, so the reset has to write the field rather than find it
    // already right.
    r->detection.blendGain = 0.2f;
    resetLaneSettings(*r);
    EXPECT_EQ(r->front.handAlternate, 1);
    EXPECT_EQ(r->front.roundRobin, 1);
    EXPECT_EQ(r->front.handTimingMs, 670.0f);
    EXPECT_EQ(r->front.articulation, 1);
    EXPECT_EQ(r->front.sampleRate, 44100);
    EXPECT_EQ(r->front.curvePower, -1.0f);
    EXPECT_EQ(r->front.levelLo, -1.0f);
    EXPECT_EQ(r->front.levelHi, -1.0f);
    EXPECT_EQ(r->front.inputHi, 1.0f);
    EXPECT_EQ(r->detection.blendGain, 1.0f);
    EXPECT_EQ(r->detection.kitLayerGains[0], 1.0f);
    // Only the first gain is 1; the rest of the array stays 0, as in the default detector record.
    EXPECT_EQ(r->detection.kitLayerGains[12], 0.0f);
    EXPECT_EQ(r->detection.speedRatio, 0.0);
    EXPECT_EQ(r->voice.morphAmount, 0.42f);
    EXPECT_EQ(r->voice.synth.level, 0.62f);
    EXPECT_EQ(r->effects.gateThresholdDb, -40.0f);
    EXPECT_EQ(r->effects.postBands[1].freq, 800.0f);
    EXPECT_EQ(r->effects.preBands[7].on, 0);
    for (int j = 0; j < kLayerSlots; ++j) {
        EXPECT_EQ(r->layers.slotVelHi[j], 127);
        EXPECT_EQ(r->layers.slotLevels[j], 1.0f);
        EXPECT_EQ(r->layers.slots[j].groupC[0], -1.0f);
        EXPECT_EQ(r->layers.slots[j].tail[1], 1.0f);
    }
}

TEST(LaneSettings, ANewLaneEngineAppliesItsFirstSettings)
{
    auto e = std::make_unique<LaneEngine>();
    EXPECT_EQ(e->streamFormat.sampleRate, 44100.0f);
    EXPECT_EQ(e->streamFormat.maximumBlock, 4096);
    // A new engine is marked dirty with all eight mode bits set before anything is applied to it.
    EXPECT_EQ(e->settingsDirty, 1);
    EXPECT_EQ(e->settingsModeBits, 0xff);
    // The random state starts from a fixed value, so two new engines begin alike.
    EXPECT_EQ(e->config.randomState, 0xb0a3e85a992afe5bull);
    EXPECT_EQ(e->config.mode, 6);
    EXPECT_EQ(e->configCopy.lastCount, 0u);
    EXPECT_EQ(e->synthSlots[63][1], -1);
    // The same nine values, in the same order, open the float run of the default aux record.
    const SynthSettings& s = e->synth.settings;
    EXPECT_EQ(s.freq, 174.0f);
    EXPECT_EQ(s.drop, 20.0f);
    EXPECT_EQ(s.decay, 180.0f);
    EXPECT_EQ(s.noise, 34.0f);
    EXPECT_EQ(s.noiseFilterHz, 3500.0f);
    EXPECT_EQ(s.cutoff, 3800.0f);
    EXPECT_EQ(s.resonance, 15.0f);
    EXPECT_EQ(s.driveDb, 1.5f);
    EXPECT_EQ(s.sweep, 25.0f);
}

TEST(TriggerRules, ValidLayerSlotsKeepEachValueOnceInOrder)
{
    // Zeros, the 17 and the second 3 are dropped and the rest move up: 3, 5, 1, then zeros to the
    // end.
    std::array<std::uint8_t, 16> in{3, 3, 0, 17, 5, 1, 0};
    const auto out = detect::validLayerSlots(in);
    const std::array<std::uint8_t, 16> want{3, 5, 1};
    EXPECT_EQ(out, want);
}

TEST(TriggerRules, NormalisationOfColumnsPercentsAndThresholds)
{
    TriggerSettings hat{};
    hat.positionMode = 1;
    hat.threshold1 = 0.9f;
    hat.threshold2 = 0.2f;
    hat.threshold3 = 5.0f;
    // A column past 16 becomes 0 in its place; the others do not move.
    hat.positionColumns = {17, 3, 16, 0};
    // 120 is out of range and becomes 0. The valid percents are then sorted among the places they
    // held, so 50 and 30 swap between index 1 and index 3 while the zeros stay put.
    hat.splitPercents = {0, 50, 120, 30};
    hat.columnMask = 0xBEEF;
    auto n = detect::normalizeTriggerSettings(hat);
    EXPECT_EQ(n.threshold1, 0.2f);
    EXPECT_EQ(n.threshold2, 0.9f);
    EXPECT_EQ(n.threshold3, 0.0f);
    EXPECT_EQ(n.positionColumns, (std::array<std::uint8_t, 4>{0, 3, 16, 0}));
    EXPECT_EQ(n.splitPercents[0], 0);
    EXPECT_EQ(n.splitPercents[1], 30);
    EXPECT_EQ(n.splitPercents[2], 0);
    EXPECT_EQ(n.splitPercents[3], 50);
    EXPECT_EQ(n.columnMask, 0xBEEF);

    // In mode 1 the first two thresholds are limited to 0 to 1 and then ordered: 1.4 becomes 1,
    // -0.3 becomes 0, and the smaller comes first.
    hat.threshold1 = 1.4f;
    hat.threshold2 = -0.3f;
    n = detect::normalizeTriggerSettings(hat);
    EXPECT_EQ(n.threshold1, 0.0f);
    EXPECT_EQ(n.threshold2, 1.0f);

    TriggerSettings toms{};
    // In mode 2 all three are limited to 70 to 320 and sorted together: 400 becomes 320, 50
    // becomes 70, and 150 ends up in the middle.
    toms.positionMode = 2;
    toms.threshold1 = 400.0f;
    toms.threshold2 = 50.0f;
    toms.threshold3 = 150.0f;
    n = detect::normalizeTriggerSettings(toms);
    EXPECT_EQ(n.threshold1, 70.0f);
    EXPECT_EQ(n.threshold2, 150.0f);
    EXPECT_EQ(n.threshold3, 320.0f);

    // With the mode left at its default the thresholds pass through unlimited.
    TriggerSettings other{};
    other.threshold1 = 999.0f;
    EXPECT_EQ(detect::normalizeTriggerSettings(other).threshold1, 999.0f);
}

TEST(TriggerRules, LayerCurveOrderSortsTheCutsAroundTheirZeros)
{
    using Cuts = std::array<std::uint8_t, 15>;
    const auto cuts = [](std::initializer_list<int> head) {
        Cuts c{};
        std::size_t i = 0;
        for (const int v : head)
            c[i++] = static_cast<std::uint8_t>(v);
        return c;
    };
    Cuts reversed{};
    Cuts ascending{};
    for (std::size_t i = 0; i < 15; ++i) {
        // Runs 99, 93 and so on down to 15, so all fifteen cuts are in range and none is zero; the
        // mirror image is the sorted result.
        reversed[i] = static_cast<std::uint8_t>(99 - 6 * i);
        ascending[14 - i] = reversed[i];
    }
    Cuts high{};
    high.fill(255);
    struct Row {
        Cuts in, out;
    };
    // Zeros and cuts of 100 or more leave a 0 in their place and the rest are sorted into the
    // remaining places. In the first row 30, 10 and 20 hold places 0, 2 and 4, which then read 10,
    // 20, 30. Equal cuts are both kept, as the last row shows.
    const Row rows[] = {
        {cuts({30, 0, 10, 120, 20}), cuts({10, 0, 20, 0, 30})},
        {Cuts{}, Cuts{}},
        {high, Cuts{}},  // every cut out of range
        {reversed, ascending},
        {cuts({0, 99, 100, 1}), cuts({0, 1, 0, 99})},  // 100 is out, 99 and 1 stay
        {cuts({50, 0, 0, 50, 40}), cuts({40, 0, 0, 50, 50})},
    };
    // The layer and order bytes of the record do not move a cut, out of range or not.
    const std::array<std::array<std::uint8_t, 4>, 2> layers{{{1, 2, 3, 4}, {17, 200, 0, 16}}};
    std::array<std::uint8_t, 16> order{};
    order.fill(255);
    for (const Row& r : rows)
        for (const auto& l : layers) {
            const Cuts got = detect::layerCurveOrder(l, 0xFFFF, r.in, order);
            EXPECT_EQ(got, r.out) << int(r.in[0]) << " " << int(r.in[1]) << " " << int(r.in[2]);
            for (std::size_t i = 0; i < 15; ++i) {
                EXPECT_LT(got[i], 100);
                // An output place is zero exactly where the input cut was zero or out of range, so
                // sorting never moves a gap.
                EXPECT_EQ(got[i] == 0, r.in[i] == 0 || r.in[i] >= 100);
            }
        }
}

TEST(TriggerRules, ANanThresholdNeverComparesEqual)
{
    TriggerSettings t{};
    t.positionMode = 2;
    EXPECT_TRUE(detect::sameTriggerSettings(t, t));
    t.threshold2 = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(detect::sameTriggerSettings(t, t));
    // The NaN is replaced in u, which leaves the last order byte as the difference the comparison
    // has to find.
    TriggerSettings u = t;
    u.threshold2 = 0.0f;
    u.columnOrder[15] = 1;
    EXPECT_FALSE(detect::sameTriggerSettings(u, TriggerSettings{u.positionMode}));
}

// ---- Synth voice coefficients ------------------------------------------------------------------

TEST(SynthVoice, PreparesOnceForTheSameSettingsAndRate)
{
    synth::SynthVoice v;
    SynthSettings s{};
    v.prepare(s);
    EXPECT_EQ(v.prepared, 1);
    // No preparation gives a negative time, so -1 surviving the next call proves that it returned
    // early.
    v.decayThirdMs = -1.0f;  // a second prepare with the same block must not touch it
    v.prepare(s);
    EXPECT_EQ(v.decayThirdMs, -1.0f);
    s.clickTone = 1.0f;
    v.prepare(s);
    // A third of the default decay: 180 / 3 = 60.
    EXPECT_FLOAT_EQ(v.decayThirdMs, 60.0f);
    v.decayThirdMs = -1.0f;
    // The rate is part of what prepare remembers. The result is again 60 because this value is in
    // milliseconds and does not depend on the rate.
    v.rate = 48000.0;
    v.prepare(s);
    EXPECT_FLOAT_EQ(v.decayThirdMs, 60.0f);
}

TEST(SynthVoice, DerivedValues)
{
    synth::SynthVoice v;
    SynthSettings s{};
    s.decay = 0.0f;
    s.resonance = 100.0f;
    s.driveDb = 12.0f;
    s.noiseDecayMs = 1.0f;
    s.osc2Ratio = 9;
    s.osc2 = 50.0f;
    s.duckMs = 10.0f;
    v.prepare(s);
    // A decay of 0 is raised to 0.01 ms before the division, which keeps the result above zero.
    EXPECT_FLOAT_EQ(v.decayThirdMs, 0.01f / 3.0f);
    EXPECT_NEAR(v.filterQ, 5.0f, 1e-4f);
    // 12 dB as an amplitude factor: 10^(12/20) = 3.981. The norm is the reciprocal of its tanh.
    EXPECT_NEAR(v.driveGain, 3.981072f, 1e-5f);
    EXPECT_NEAR(v.driveNorm, 1.0f / std::tanh(3.981072f), 1e-6f);
    // The noise decay has a floor too: 1 ms is raised to 2 ms, and 2 / 3 = 0.6667.
    EXPECT_NEAR(v.noiseDecayThirdMs, 0.6667f, 1e-4f);
    EXPECT_EQ(v.shortWindowSamples, 265);
    // 0.45 of the sample rate: 0.45 * 44100 = 19845.
    EXPECT_EQ(v.nyquistGuard, 19845.0f);
    EXPECT_EQ(v.osc2Multiplier, 2.0f);
    // The second oscillator at 50 percent adds 0.5 to the sum, so the norm is 1 / (1 + 0.5).
    EXPECT_FLOAT_EQ(v.osc2Norm, 1.0f / 1.5f);
    // 10 ms at 44100 Hz is 441 samples.
    EXPECT_EQ(v.duckSamples, 441);

    s = SynthSettings{};
    s.resonance = 0.0f;
    s.driveDb = 0.0f;
    v.prepare(s);
    EXPECT_NEAR(v.filterQ, 0.70710677f, 1e-6f);
    EXPECT_EQ(v.driveGain, 1.0f);
    // Without drive the norm is exactly 1, not 1 / tanh(1), which is about 1.313.
    EXPECT_EQ(v.driveNorm, 1.0f);
    EXPECT_EQ(v.driveOn, 0);
    // The default high-pass noise filter passes nothing at DC: b0 + b1 + b2 = 0.
    EXPECT_NEAR(v.noiseFilter.b0 + v.noiseFilter.b1 + v.noiseFilter.b2, 0.0f, 1e-6f);
    // At 44100 Hz this comes to about 0.269; the exponent is divided by the rate, so another rate
    // gives another coefficient.
    EXPECT_NEAR(v.smoothCoef, 1.0 - std::exp(-13823.008 / 44100.0), 1e-7);
}
