// The settings page's engine record over the host parameters: reads clamp every field,
// writes clamp and skip what is not a number.
#include "ui/shell/EngineFixture.h"

#include "ui/editor/EngineSettingsHooks.h"

#include <cmath>

namespace {

class EngineSettingsHooks : public kv6::test::WidgetTest {
protected:
    kv6::test::FullParamProcessor processor;
};

TEST_F(EngineSettingsHooks, RoundTripAndClamps)
{
    auto& p = processor.state;
    const auto defaults = kv6::readEngineSettings(p);
    EXPECT_FLOAT_EQ(defaults.handTiming, 670.0f);
    EXPECT_FLOAT_EQ(defaults.stealthLevel, 0.030517f);
    EXPECT_FLOAT_EQ(defaults.duckingLevel, -12.0f);
    EXPECT_FLOAT_EQ(defaults.autoHhThreshold, 0.15f);

    kv6::settings::EngineSettings s;
    s.duckingMode = 7;
    s.duckingGroup = -2;
    s.duckingLevel = -400.0f;
    s.bleedMode = 2;
    s.handTiming = 250.0f;
    s.stealthLevel = 2.0f;
    s.stealthFade = std::nanf("");
    s.autoHhThreshold = 0.0f;
    s.autoHhChoke = 0.5f;
    s.resamplerBest = true;
    kv6::applyEngineSettings(p, s);
    const auto back = kv6::readEngineSettings(p);
    EXPECT_EQ(back.duckingMode, 2);
    EXPECT_EQ(back.duckingGroup, 0);
    EXPECT_FLOAT_EQ(back.duckingLevel, -60.0f);
    EXPECT_EQ(back.bleedMode, 2);
    EXPECT_NEAR(back.handTiming, 250.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ(back.stealthLevel, 1.0f);
    EXPECT_FLOAT_EQ(back.stealthFade, defaults.stealthFade);  // NaN left it alone
    EXPECT_NEAR(back.autoHhThreshold, 0.01f, 1.0e-6f);
    EXPECT_NEAR(back.autoHhChoke, 0.5f, 1.0e-6f);
    EXPECT_TRUE(back.resamplerBest);
}

TEST_F(EngineSettingsHooks, MissingParametersKeepDefaults)
{
    juce::AudioProcessorValueTreeState empty(processor, nullptr);
    const auto s = kv6::readEngineSettings(empty);
    EXPECT_FLOAT_EQ(s.handTiming, 670.0f);
    kv6::applyEngineSettings(empty, s);  // nothing to write, nothing fails
}

}  // namespace
