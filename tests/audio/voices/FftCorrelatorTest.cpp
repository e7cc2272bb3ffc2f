// The correlator's set-up as a correlation voice receives it, and the set-ups it refuses.
#include "audio/voices/FftCorrelator.h"
#include "audio/engine/LaneEngine.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::dsp {
namespace {

TEST(FftCorrelator, PreparedVoicesCarryTheirWindowsAndLastFloor)
{
    auto s = std::make_unique<kv6::LaneEngine::RenderState>();
    voices::RenderSettings settings;  // 44.1 kHz, 0.12 s and 0.03 s windows
    settings.voiceCount = 2;
    s->prepare(settings);
    ASSERT_EQ(s->voices.size(), 2u);
    for (const auto& voice : s->voices) {
        const FftCorrelator& c = *voice->aligner.correlator;
        EXPECT_EQ(c.size(), 6144);
        EXPECT_EQ(c.windowLength(1), 1323);  // ((5292 + 1) / 2 + 1) / 2
        EXPECT_EQ(c.windowLength(1), voice->aligner.size.quarter);
        EXPECT_EQ(c.windowLength(2), 1323);  // the short window, 0.03 s
        EXPECT_EQ(c.windowLength(2), voice->aligner.size.shortWindow);
        EXPECT_EQ(c.resets(), 2);
        EXPECT_FLOAT_EQ(c.floor(), 0.1f);  // 1.0, then 0.1
    }
}

TEST(FftCorrelator, RefusesOtherSlotsAndNegativeLengths)
{
    FftCorrelator c(6144);
    ASSERT_TRUE(c.setUpWindow(100, 1));
    ASSERT_TRUE(c.setUpWindow(50, 2));
    struct Row { std::int32_t length; int slot; };
    for (const Row r : {Row{7, 0}, Row{7, 3}, Row{7, -1}, Row{-1, 1}, Row{-5, 2}}) {
        EXPECT_FALSE(c.setUpWindow(r.length, r.slot)) << r.length << " in slot " << r.slot;
        EXPECT_EQ(c.windowLength(1), 100);
        EXPECT_EQ(c.windowLength(2), 50);
    }
    EXPECT_EQ(c.windowLength(0), 0);
    EXPECT_EQ(c.windowLength(3), 0);
    EXPECT_TRUE(c.setUpWindow(0, 2));  // an empty window is a set-up
    EXPECT_EQ(c.windowLength(2), 0);
}

}  // namespace
}  // namespace kv6::dsp
