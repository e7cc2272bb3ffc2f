// Where a detected hit's level lands on a kit's dynamics bands: a hit opening
// as a band's samples open plays that band's level, half-way between two
// bands' openings half-way between their levels (so the band nearest a level
// stays the band nearest the opening), and a table without measured
// openings places levels in proportion to its loudest band.
#include "audio/detect/LevelPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6::detect {
namespace {

// Bands of the given levels whose samples open (at every step) at `opening`.
SelectionTable tableOf(const std::vector<float>& levels, const std::vector<float>& opening)
{
    SelectionTable t;
    t.bandCount = static_cast<std::int32_t>(levels.size());
    t.bandLevels = levels;
    t.attackStep = 10;
    for (const float o : opening)
        for (std::int32_t k = 0; k < SelectionTable::kAttackSteps; ++k)
            t.bandAttack.push_back(o);
    return t;
}

TEST(LevelPlacement, HitsLandOnTheBandsTheyOpenLike)
{
    constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> levels, opening;
        std::int32_t window;
        std::vector<std::array<float, 2>> shareToLevel;
    };
    const std::vector<Case> cases{
        {"openings unlike the levels", {0.3f, 0.6f, 0.9f}, {0.1f, 0.4f, 0.5f}, 40,
         {{{0.2f, 0.3f}}, {{0.8f, 0.6f}}, {{1.0f, 0.9f}}, {{0.5f, 0.45f}}, {{0.1f, 0.15f}}, {{1.5f, 0.9f}}, {{0.0f, 0.0f}}}},
        {"bands listed loudest first", {0.9f, 0.3f, 0.6f}, {0.5f, 0.1f, 0.4f}, 40, {{{0.2f, 0.3f}}, {{0.8f, 0.6f}}}},
        // A softer band that opens as sharply as the loudest meets it there.
        {"a soft band opening sharpest", {0.3f, 0.6f, 0.9f}, {0.1f, 0.6f, 0.5f}, 40, {{{0.2f, 0.3f}}, {{1.0f, 0.6f}}}},
        {"a band without a level", {0.3f, kNone, 0.9f}, {0.1f, 0.4f, 0.5f}, 40, {{{0.2f, 0.3f}}, {{1.0f, 0.9f}}}},
        // A snare's medium and hard layers opening alike over a few
        // milliseconds (0.794 and 0.796) though a dB apart at their peaks: a
        // hit opening as both plays the medium one, not whichever the
        // measure's wander picks on the steep stretch between them; the hard
        // band is met half-way to the next.
        {"two bands the window cannot tell apart", {0.5f, 0.794f, 0.891f, 1.0f}, {0.5f, 0.794f, 0.796f, 1.0f}, 40,
         {{{0.799f, 0.799f}}, {{0.7955f, 0.7955f}}, {{0.897f, 0.897f}}, {{1.0f, 1.0f}}}},
        // Openings a quarter of the levels' step apart are told apart.
        {"two bands the window tells apart", {0.5f, 0.708f, 1.0f}, {0.391f, 0.426f, 1.0f}, 40,
         {{{0.426f, 0.708f}}, {{0.391f, 0.5f}}}},
        {"no window: in proportion", {0.3f, 0.6f, 0.9f}, {0.1f, 0.4f, 0.5f}, 0, {{{0.5f, 0.45f}}, {{1.0f, 0.9f}}}},
        {"no openings measured: in proportion", {0.3f, 0.6f, 0.8f}, {}, 40, {{{0.5f, 0.4f}}, {{2.0f, 0.8f}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LevelPlacement p = placementFor(tableOf(c.levels, c.opening), c.window);
        ASSERT_GT(p.count, 0);
        for (const auto& [share, level] : c.shareToLevel)
            EXPECT_NEAR(placeLevel(p, share), level, 1e-5f) << "share " << share;
    }
    // No band with a level: nothing to place onto.
    EXPECT_EQ(placementFor(tableOf({kNone}, {0.5f}), 40).count, 0);
    EXPECT_EQ(placementFor(SelectionTable{}, 40).count, 0);
}

}  // namespace
}  // namespace kv6::detect
