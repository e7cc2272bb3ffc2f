// The settings page's engine record over the host parameters: reads clamp every field,
// writes clamp and skip what is not a number.
#include "ui/shell/EngineFixture.h"

#include "audio/settings/GlobalSettings.h"
#include "ui/editor/EngineSettingsHooks.h"

#include <cmath>

namespace {

class EngineSettingsHooks : public kv6::test::WidgetTest {
protected:
    // GoogleTest builds a new fixture for each test, so values one test writes here never reach
    // the other.
    kv6::test::FullParamProcessor processor;
};

TEST_F(EngineSettingsHooks, RoundTripAndClamps)
{
    auto& p = processor.state;
    // Read before anything is written: the NaN check at the end compares against this snapshot.
    const auto defaults = kv6::settings::readGlobalSettings(p);
    EXPECT_FLOAT_EQ(defaults.handTimingMs, 670.0f);
    EXPECT_FLOAT_EQ(defaults.stealthLevel, 0.030517f);
    EXPECT_FLOAT_EQ(defaults.duckLevelDb, -12.0f);
    EXPECT_FLOAT_EQ(defaults.autohhThreshold, 0.15f);

    kv6::settings::EngineSettings s;
    // Out-of-range fields come back at the nearest limit: mode 7 as 2, group -2 as 0, -400 dB as
    // -60, level 2.0 as 1.0, threshold 0.0 as 0.01.
    s.duckMode = 7;
    s.duckGroup = -2;
    s.duckLevelDb = -400.0f;
    s.bleedMode = 2;
    s.handTimingMs = 250.0f;
    s.stealthLevel = 2.0f;
    // NaN has no nearest limit to clamp to, so the write must skip this field and leave the
    // parameter at its earlier value.
    s.stealthCrossfadeMs = std::nanf("");
    s.autohhThreshold = 0.0f;
    s.autohhChoke = 0.5f;
    s.highQualityResampling = true;
    kv6::applyEngineSettings(p, s);
    const auto back = kv6::settings::readGlobalSettings(p);
    EXPECT_EQ(back.duckMode, 2);
    EXPECT_EQ(back.duckGroup, 0);
    EXPECT_FLOAT_EQ(back.duckLevelDb, -60.0f);
    EXPECT_EQ(back.bleedMode, 2);
    EXPECT_NEAR(back.handTimingMs, 250.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ(back.stealthLevel, 1.0f);
    EXPECT_FLOAT_EQ(back.stealthCrossfadeMs, defaults.stealthCrossfadeMs);  // NaN left it alone
    EXPECT_NEAR(back.autohhThreshold, 0.01f, 1.0e-6f);
    EXPECT_NEAR(back.autohhChoke, 0.5f, 1.0e-6f);
    EXPECT_TRUE(back.highQualityResampling);
}

TEST_F(EngineSettingsHooks, MissingParametersKeepDefaults)
{
    // Built without a parameter layout, this state finds no parameter under any ID, so the 670
    // below can only come from the record's own fallback.
    juce::AudioProcessorValueTreeState empty(processor, nullptr);
    const auto s = kv6::settings::readGlobalSettings(empty);
    EXPECT_FLOAT_EQ(s.handTimingMs, 670.0f);
    kv6::applyEngineSettings(empty, s);  // nothing to write, nothing fails
}

}  // namespace
