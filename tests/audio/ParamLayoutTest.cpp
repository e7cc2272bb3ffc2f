/*
 * Builds single JUCE parameters from rows of the parameter table and checks what a host sees of
 * them: curve, step, text, choices, name and default. Each test begins with an id, which the
 * helper turns into a row number and then into a parameter. Values cross between real units and
 * the host's 0 to 1 scale on the way, so a check has to convert before it compares.
 */
#include "audio/params/ParamLayout.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kv6::params;

namespace {

std::unique_ptr<juce::RangedAudioParameter> make(const char* id)
{
    // The id must be one of the table's, since findRow answers -1 for an unknown one and the row
    // number is used as an index.
    const int row = findRow(id);
    EXPECT_GE(row, 0) << id;
    return detail::makeParameter(paramTable()[static_cast<std::size_t>(row)]);
}

}  // namespace

TEST(ParamLayout, LevelsPutZeroDecibelsAtTheCentreOnlyForLaneAndMasterLevels)
{
    for (const char* id : {"kick.level", "master.level", "crash.level"}) {
        auto p = make(id);
        EXPECT_NEAR(p->convertTo0to1(0.0f), 0.5f, 1e-6f) << id;
        // The skew follows from the range -60 to 6 dB: 0 dB lies at 60/66 = 0.909 of it, and 0.909
        // to the power 7.2725 is 0.5.
        EXPECT_NEAR(p->getNormalisableRange().skew, 7.2725f, 1e-3f) << id;
    }
    for (const char* id : {"duck.level", "kick.stack1.level", "kick.layer3.level"}) {
        auto p = make(id);
        EXPECT_EQ(p->getNormalisableRange().skew, 1.0f) << id;
    }
    // With a skew of 1 the centre is simply the middle of the range, here -30 dB.
    EXPECT_NEAR(make("duck.level")->convertTo0to1(-30.0f), 0.5f, 1e-6f);
}

TEST(ParamLayout, DynamicsInputsMoveInWholeSteps)
{
    EXPECT_EQ(make("snare.dyn.inputlo")->getNormalisableRange().interval, 1.0f);
    EXPECT_EQ(make("snare.dyn.inputhi")->getNormalisableRange().interval, 1.0f);
    // An interval of 0 means that JUCE does not snap the value, so the output side stays
    // continuous.
    EXPECT_EQ(make("snare.dyn.lo")->getNormalisableRange().interval, 0.0f);
}

TEST(ParamLayout, SpeedShowsPercent)
{
    auto p = make("kick.speed");
    // The percentage is 100 * 2^(semitones / 12): 6 semitones give 141.42, shown as "141".
    const struct {
        float semitones;
        const char* text;
    } toText[] = {{0, "100"}, {12, "200"}, {-12, "50"}, {6, "141"}};
    for (const auto& c : toText)
        EXPECT_EQ(p->getText(p->convertTo0to1(c.semitones), 16), c.text) << c.semitones;
    EXPECT_EQ(p->getLabel(), "%");
    // Typed values are limited to the range of -12 to 12: 300 % would be about 19 semitones and 10
    // % about -40.
    EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getValueForText("300")), 12.0f);
    EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getValueForText("10")), -12.0f);
    // Text does not bring back the exact value: 6 semitones show as "141", which reads back as
    // about 5.948.
    EXPECT_NEAR(speedFromText("141"), 12.0 * std::log2(1.41), 1e-5);
    // Ties go to the even percent: 2^(v/12) = 1.005 gives 100.5 -> "100".
    EXPECT_EQ(speedToText(static_cast<float>(12.0 * std::log2(1.005))), "100");
}

TEST(ParamLayout, ChoicesStartAtTheirDefaultItems)
{
    const struct {
        const char* id;
        const char* text;
        int items;
    } cases[] = {{"input.midiChannel", "ANY", 17}, {"input.mode", "Drum", 3}, {"kick.synth.wave", "Triangle", 7},
        {"kick.synth.noisemode", "HP", 3}, {"duck.group", "A", 4}, {"bleed.mode", "OFF", 3},
        {"toms.eq.post.b3.type", "High Shelf", 6}, {"ride.det.gauge", "PEAK", 2}, {"hat.align.mode", "PHASE", 2},
        {"snare.synth.osc2ratio", "Sub", 5}};
    for (const auto& c : cases) {
        auto p = make(c.id);
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(p.get());
        // This must stop the test, because the next checks dereference the pointer.
        ASSERT_NE(choice, nullptr) << c.id;
        EXPECT_EQ(choice->getCurrentChoiceName(), c.text) << c.id;
        EXPECT_EQ(choice->choices.size(), c.items) << c.id;
    }
    // Every choice row of the table has items.
    for (const ParamSpec& row : paramTable()) {
        // A choice's value is its item index, counted from 0, so a maximum of 6 needs seven items.
        if (row.kind == ParamKind::Choice) {
            EXPECT_EQ(choiceItems(row.id).size(), static_cast<int>(row.maxValue) + 1) << row.id;
        }
    }
}

TEST(ParamLayout, ParametersCarryIdNameVersionAndDefault)
{
    auto xfade = make("master.xfade");
    EXPECT_EQ(xfade->getName(64), "Kolvaren-Plugin Crossfade");
    EXPECT_EQ(xfade->getParameterID(), "master.xfade");
    EXPECT_EQ(xfade->getVersionHint(), 1);
    EXPECT_EQ(make("toms.art.fit")->getVersionHint(), 12);
    auto hand = make("kick.hand");
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(hand.get()), nullptr);
    EXPECT_EQ(hand->getDefaultValue(), 1.0f);
    EXPECT_EQ(hand->getText(1.0f, 8), "On");
    auto freq = make("kick.eq.freq");
    // getDefaultValue is on the 0 to 1 scale and has to be converted back before it can be
    // compared in Hz.
    EXPECT_FLOAT_EQ(freq->convertFrom0to1(freq->getDefaultValue()), 800.0f);
    EXPECT_EQ(freq->getLabel(), "Hz");
}
