// Group centres and boundaries, both ways: the worked examples, the limits of the
// boundary rules, and the fallback when no exact solution exists.
#include "ui/zemedit/model/BandCentres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kv6::test {
namespace {

using ui::zemedit::logic::bandCentersFromBounds;
using ui::zemedit::logic::boundsFromBandCenters;

TEST(BandCentres, FromBoundariesAndBack)
{
    struct Case {
        std::vector<std::int32_t> bounds;
        std::vector<double> centres;
        bool exact;
        std::vector<std::int32_t> back;
    };
    const Case cases[] = {
        {{34, 68, 100}, {16.0 / 127, 52.0 / 127, 84.0 / 127, 116.0 / 127}, true, {34, 68, 100}},
        {{}, {0.5}, true, {}},
        {{64}, {0.004437, 1.003437}, true, {64}},
        {{5, 120}, {-0.413386, 0.492126, 1.397638}, true, {5, 120}},
        // x would have to be exactly 1/127: the centres are built one by one.
        {{1, 2, 4, 5}, {0.003937, 0.011811, 0.019685, 0.043307, 0.043407}, false, {1, 2, 4, 6}},
    };
    for (const Case& c : cases) {
        const auto r = bandCentersFromBounds(c.bounds);
        ASSERT_EQ(r.centres.size(), c.centres.size());
        for (std::size_t k = 0; k < c.centres.size(); ++k)
            EXPECT_NEAR(r.centres[k], c.centres[k], 5e-7) << k;
        EXPECT_EQ(r.exact, c.exact);
        EXPECT_EQ(r.boundaries, c.back);
    }
    // Exactly, not only to six decimals; and back again.
    const auto r = bandCentersFromBounds({34, 68, 100});
    EXPECT_DOUBLE_EQ(r.centres[0], 16.0 / 127);
    EXPECT_DOUBLE_EQ(r.centres[3], 116.0 / 127);
    EXPECT_EQ(boundsFromBandCenters(r.centres), (std::vector<std::int32_t>{34, 68, 100}));
    // The single boundary sits at the midpoint of its two centres.
    const auto one = bandCentersFromBounds({64});
    EXPECT_DOUBLE_EQ((one.centres[0] + one.centres[1]) / 2.0, 64.0 / 127);
}

TEST(BandCentres, ToBoundaries)
{
    struct Case {
        std::vector<double> centres;
        std::vector<std::int32_t> bounds;
    };
    const Case cases[] = {
        {{}, {}},
        {{0.7}, {}},
        {{0.125, 0.375, 0.625, 0.875}, {32, 64, 95}},  // 31.75, 63.5 (half away from zero), 95.25
        {{0.2, 0.2, 0.2}, {25, 26}},                   // the second pushed one above the first
        {{-0.9, -0.1}, {1}},                           // a negative midpoint: 0, lifted to 1
        {{0.0, 2.0}, {126}},                           // above the scale: at most 126
        {{1.5, 1.5, 1.5}, {125, 126}},                 // one step left for the boundary to come
        {{0.0, 1.0 / 127}, {1}},                       // 0.5 rounds up to 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(boundsFromBandCenters(c.centres), c.bounds);
}

TEST(BandCentres, ManyGroupsStayIncreasingUpTo127)
{
    // 127 equal centres: 126 boundaries 1..126. At 130 the rule runs out of steps.
    const auto b127 = boundsFromBandCenters(std::vector<double>(127, 0.0));
    ASSERT_EQ(b127.size(), 126u);
    for (std::size_t i = 0; i < b127.size(); ++i)
        EXPECT_EQ(b127[i], static_cast<std::int32_t>(i + 1));
    const auto b130 = boundsFromBandCenters(std::vector<double>(130, 0.0));
    EXPECT_EQ((std::vector<std::int32_t>(b130.begin(), b130.begin() + 5)), (std::vector<std::int32_t>{1, 1, 1, 1, 2}));
}

TEST(BandCentres, NotFiniteCentresGiveBoundariesInRange)
{
    const auto b = boundsFromBandCenters({std::nan(""), 0.5, INFINITY});
    ASSERT_EQ(b.size(), 2u);
    EXPECT_GE(b[0], 1);
    EXPECT_LE(b[1], 126);
    EXPECT_LT(b[0], b[1]);
}

}  // namespace
}  // namespace kv6::test
