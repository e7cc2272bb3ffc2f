#include "audio/params/ParamLayout.h"
#include "state/ParameterValues.h"
#include "support/StubProcessor.h"

#include <gtest/gtest.h>

namespace {

// A bare processor holding the host parameters.
struct Holder : kv6::test::StubProcessor<> {
    juce::AudioProcessorValueTreeState state{*this, nullptr, "KV6PARAMS", kv6::params::makeParameterLayout()};
};

}  // namespace

TEST(ParameterValues, AppliesPlainValuesAndSkipsUnknownIds)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Holder h;
    kv6::state::applyParameterValues(h.state, {{"duck.group", 2.0f}, {"no.such.id", 5.0f}, {"kick.level", -6.0f}, {"global.stealth.fade", 0.0f}});
    EXPECT_EQ(h.state.getRawParameterValue("duck.group")->load(), 2.0f);
    EXPECT_NEAR(h.state.getRawParameterValue("kick.level")->load(), -6.0f, 1e-4f);
    // The parameter's own range limits what is stored.
    EXPECT_FLOAT_EQ(h.state.getRawParameterValue("global.stealth.fade")->load(), 0.1f);

    std::vector<std::pair<std::string, float>> all;
    kv6::state::snapshotParameters(all, h.state);
    ASSERT_EQ(all.size(), 1254u);
    EXPECT_EQ(all[0].first, "kick.blend");
    EXPECT_EQ(all[1251].first, "duck.group");
    EXPECT_EQ(all[1251].second, 2.0f);
}
