#include "audio/params/ParamLayout.h"
#include "audio/params/ParamTable.h"
#include "state/ParameterValues.h"
#include "support/StubProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A bare processor holding the host parameters.
struct Holder : kv6::test::StubProcessor<> {
    juce::AudioProcessorValueTreeState state{*this, nullptr, "KV6PARAMS", kv6::params::makeParameterLayout()};
};

// A processor with a few unbounded synth parameters of the kick lane (and no
// "kick.synth.cutoff"), so raw values reach the rules unclamped.
struct SynthHolder : kv6::test::StubProcessor<> {
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        for (const char* n : {"wave", "morphvariation", "vellevel", "velcutoff", "noisemode", "fmode", "osc2ratio", "freq"})
            l.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID(juce::String("kick.synth.") + n, 1), n,
                                                              juce::NormalisableRange<float>(-100.0f, 100.0f), 0.0f));
        return l;
    }
    juce::AudioProcessorValueTreeState state{*this, nullptr, "KV6PARAMS", layout()};

    void set(const char* name, float v)
    {
        auto* p = state.getParameter(juce::String("kick.synth.") + name);
        p->setValueNotifyingHost(p->convertTo0to1(v));
    }
};

struct CallCounter : juce::AudioProcessorParameter::Listener {
    int calls = 0;
    void parameterValueChanged(int, float) override { ++calls; }
    void parameterGestureChanged(int, bool) override {}
};

}  // namespace

TEST(ParameterValues, TreeApplySetsRawValuesAndReplacesNonFiniteOnes)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Holder h;
    kv6::state::applyParamTree(h.state, {{"duck.group", 2.0f}, {"no.such.id", 5.0f}, {"kick.level", -6.0f}, {"global.stealth.fade", 0.0f}});
    EXPECT_EQ(h.state.getRawParameterValue("duck.group")->load(), 2.0f);
    EXPECT_NEAR(h.state.getRawParameterValue("kick.level")->load(), -6.0f, 1e-4f);
    // The parameter's own range limits what is stored.
    EXPECT_FLOAT_EQ(h.state.getRawParameterValue("global.stealth.fade")->load(), 0.1f);
    // A NaN becomes the table default of its row.
    const int row = kv6::params::findRow("kick.level");
    kv6::state::applyParamTree(h.state, {{"kick.level", std::numeric_limits<float>::quiet_NaN()}});
    EXPECT_NEAR(h.state.getRawParameterValue("kick.level")->load(), kv6::params::paramTable()[static_cast<std::size_t>(row)].defaultValue, 1e-4f);
}

TEST(ParameterValues, ValueApplySkipsUnknownEqualAndNonFiniteValues)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Holder h;
    CallCounter counter;
    h.state.getParameter("kick.level")->addListener(&counter);
    const float current = h.state.getRawParameterValue("kick.level")->load();
    const std::vector<kv6::state::ParamValue> same{{"no.such.id", 1.0f}, {"kick.level", current},
                                                   {"kick.level", std::numeric_limits<float>::quiet_NaN()}};
    kv6::state::applyParameterValues(h.state, same.data(), same.data() + same.size());
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(h.state.getRawParameterValue("kick.level")->load(), current);
    const std::vector<kv6::state::ParamValue> change{{"kick.level", -12.0f}};
    kv6::state::applyParameterValues(h.state, change.data(), change.data() + 1);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_NEAR(h.state.getRawParameterValue("kick.level")->load(), -12.0f, 1e-4f);
    h.state.getParameter("kick.level")->removeListener(&counter);
}

// A host may set a switch between its two steps (pluginval does): the plain value is the
// step, yet the switch keeps and reports what the host set. Both appliers put it back on
// the saved step; a choice or a stepped float already snaps to its step itself, and one
// already there makes no call, also on the second cycle.
TEST(ParameterValues, BothAppliersPutASwitchLeftBetweenStepsBackOnItsStep)
{
    juce::ScopedJuceInitialiser_GUI juce;
    struct Case {
        const char* id;
        float between;  // the host's normalised value
        float saved;    // the plain value the apply brings
        int calls;      // host notifications of the two applies
    };
    const Case cases[] = {
        {"kick.mute", 0.43f, 0.0f, 1},             // a switch, off
        {"kick.mute", 0.51f, 1.0f, 1},             // on, just above the middle
        {"kick.mute", 1.0f, 1.0f, 0},              // on its step
        {"duck.group", 0.70f, 2.0f, 0},            // a choice snaps itself
        {"kick.dyn.inputlo", 0.4817f, 61.0f, 0},   // so does a float with whole steps
    };
    for (const bool tree : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.between) + (tree ? ", tree apply" : ", value apply"));
            Holder h;
            juce::RangedAudioParameter* p = h.state.getParameter(c.id);
            ASSERT_NE(p, nullptr);
            p->setValueNotifyingHost(c.between);
            ASSERT_EQ(h.state.getRawParameterValue(c.id)->load(), c.saved) << "the plain value is the step";
            CallCounter counter;
            p->addListener(&counter);
            const std::vector<kv6::state::ParamValue> values{{c.id, c.saved}};
            for (int cycle = 0; cycle < 2; ++cycle) {
                if (tree)
                    kv6::state::applyParamTree(h.state, {{c.id, c.saved}});
                else
                    kv6::state::applyParameterValues(h.state, values.data(), values.data() + 1);
            }
            EXPECT_FLOAT_EQ(p->getValue(), p->convertTo0to1(c.saved));
            EXPECT_EQ(counter.calls, c.calls);
            p->removeListener(&counter);
        }
    }
}

TEST(ParameterValues, SnapshotOrdersIdsByTheirBytes)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Holder h;
    kv6::state::applyParamTree(h.state, {{"duck.group", 2.0f}});
    std::vector<kv6::state::ParamValue> all;
    kv6::state::snapshotParameters(all, h.state);
    ASSERT_EQ(all.size(), 1254u);
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(all[i - 1].id, all[i].id) << i;
    const auto it = std::find_if(all.begin(), all.end(), [](const auto& p) { return p.id == "duck.group"; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->value, 2.0f);
    // A state that lacks rows gives only the rows it holds.
    SynthHolder partial;
    kv6::state::snapshotParameters(all, partial.state);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all.front().id, "kick.synth.fmode");
}

TEST(ParameterValues, LaneSynthStateFollowsTheRoundingRules)
{
    juce::ScopedJuceInitialiser_GUI juce;
    SynthHolder h;
    struct Case {
        const char* name;
        float value;
        std::uint8_t kv6::state::LaneSynthState::*field;
        int want;
    };
    using S = kv6::state::LaneSynthState;
    const Case cases[] = {
        {"wave", 2.5f, &S::wave, 3},          {"wave", -0.4f, &S::wave, 0},
        {"wave", 9.0f, &S::wave, 6},          {"morphvariation", 1.4f, &S::morphvariation, 1},
        {"morphvariation", 8.6f, &S::morphvariation, 8}, {"noisemode", 7.0f, &S::noisemode, 2},
        {"fmode", -3.0f, &S::fmode, 0},       {"osc2ratio", 3.5f, &S::osc2ratio, 4},
        {"vellevel", 0.0f, &S::velLevelOn, 0}, {"velcutoff", 0.5f, &S::velCutoffOn, 1},
    };
    for (const auto& c : cases) {
        h.set(c.name, c.value);
        S s;
        kv6::state::readLaneSynthState(s, &h.state, 0);
        EXPECT_EQ(s.*c.field, c.want) << c.name << " " << c.value;
        EXPECT_EQ(s.cutoff, 3800.0f) << "a parameter the state lacks keeps its default";
    }
    S other;
    other.wave = 99;
    kv6::state::readLaneSynthState(other, &h.state, 6);
    EXPECT_EQ(other.wave, 2);
    EXPECT_EQ(kv6::state::laneParamValue(nullptr, 0, "synth.freq", 5.0f), 5.0f);
}
