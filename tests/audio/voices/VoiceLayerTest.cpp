#include "audio/voices/VoiceLayer.h"

#include <gtest/gtest.h>

namespace kv6::render {
namespace {

TEST(VoiceLayer, CategoryLevels)
{
    EXPECT_FLOAT_EQ(categoryLevel(0, 0.2f, 0.8f), 0.0f);
    EXPECT_FLOAT_EQ(categoryLevel(-3, 0.2f, 0.8f), 0.0f);
    EXPECT_FLOAT_EQ(categoryLevel(1, 0.2f, 0.8f), 0.5f);
    EXPECT_FLOAT_EQ(categoryLevel(1, 0.25f, 0.75f), 0.5f);
    EXPECT_FLOAT_EQ(categoryLevel(1, 0.6f, 0.3f), 0.6f);   // levelB below levelA gives levelA
    EXPECT_FLOAT_EQ(categoryLevel(1, -1.0f, 2.0f), 0.5f);  // both clamped into 0..1
    EXPECT_FLOAT_EQ(categoryLevel(2, 0.2f, 0.8f), 1.0f);
    EXPECT_FLOAT_EQ(categoryLevel(3, 0.2f, 0.8f), 1.0f);
}

TEST(VoiceLayer, LevelsRankAmongLayers)
{
    const std::array<std::uint8_t, 15> even{};
    struct Case {
        float v;
        std::int32_t n;
        std::int32_t expect;
    };
    const Case cases[] = {
        // One layer: the two thresholds make three categories.
        {0.2f, 1, 0}, {0.5f, 1, 1}, {0.9f, 1, 2}, {-0.5f, 1, -1},
        // Three layers, no percentages: thresholds 0.25 and 0.75.
        {0.0f, 3, 0}, {0.249f, 3, 0}, {0.25f, 3, 1}, {0.74f, 3, 1}, {0.75f, 3, 2}, {3.0f, 3, 2}, {-1.0f, 3, 0},
        // Four layers: thresholds 1/6, 1/2, 5/6.
        {0.16f, 4, 0}, {0.17f, 4, 1}, {0.5f, 4, 2}, {0.84f, 4, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(voiceLayerForLevel(c.v, c.n, 0.3f, 0.7f, even), c.expect) << c.v << " of " << c.n;

    // Percentages 1..99 set their thresholds; 0 and 100 mean an even split.
    std::array<std::uint8_t, 15> percents{};
    percents[0] = 10;
    percents[1] = 100;
    EXPECT_EQ(voiceLayerForLevel(0.11f, 3, 0.3f, 0.7f, percents), 1);
    EXPECT_EQ(voiceLayerForLevel(0.74f, 3, 0.3f, 0.7f, percents), 1);
    EXPECT_EQ(voiceLayerForLevel(0.75f, 3, 0.3f, 0.7f, percents), 2);
}

}  // namespace
}  // namespace kv6::render
