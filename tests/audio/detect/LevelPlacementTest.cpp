// Where a detected hit's level lands on a kit's dynamics bands: a hit opening
// as a band's samples open plays that band's level, half-way between two
// bands' openings half-way between their levels (so the band nearest a level
// stays the band nearest the opening), and a table without measured
// openings places levels in proportion to its loudest band. A hit's opening
// is its own, whatever a previous stroke's ring adds under it.
#include "audio/detect/LevelPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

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

// A kick's opening as Live mode measures it at 48 kHz (6 ms from its onset)
// with the previous stroke's low ring still sounding under it: measured
// over the ring, the opening is the stroke's own within 3 %, at any phase
// of the ring. The plain peak moved with the ring's phase by up to its
// level (a ring of a tenth of the stroke's opening flipped a kick's Hard
// and Hardest layers, 1 dB apart). A stretch before it without a ring, or
// too short to learn from, gives the plain peak.
TEST(LevelPlacement, AHitsOpeningIsItsOwnOverAPreviousStrokesRing)
{
    constexpr double rate = 48000.0;
    constexpr std::int32_t window = 287, lead = 287, before = kRingLearnFrames + lead;
    // The stroke: a 60 Hz wave rising over its first milliseconds.
    const auto stroke = [](std::int32_t k) {
        const double t = k / rate;
        return k < 0 ? 0.0 : 0.5 * (1.0 - std::exp(-t / 0.003)) * std::sin(6.283185307 * 60.0 * t);
    };
    float own = 0.0f;
    for (std::int32_t k = 0; k < window; ++k)
        own = std::max(own, static_cast<float>(std::fabs(stroke(k))));
    struct Case {
        const char* what;
        double ring, phase, noise;  // the ring's level and phase, white noise under all
        std::int32_t before;
        float tolerance;  // of the stroke's own opening
    };
    const std::vector<Case> cases{
        {"ring in phase", 0.1, 0.0, 0.0, before, 0.03f},
        {"ring a quarter on", 0.1, 1.5708, 0.0, before, 0.03f},
        {"ring against it", 0.1, 3.1416, 0.0, before, 0.03f},
        {"ring three quarters on", 0.1, 4.7124, 0.0, before, 0.03f},
        {"loud ring", 0.3, 2.0, 0.0, before, 0.03f},
        {"ring over faint noise", 0.1, 1.0, 0.003, before, 0.03f},
        {"silence before", 0.0, 0.0, 0.0, before, 0.0f},
        {"noise before", 0.0, 0.0, 0.01, before, 0.05f},
        {"no stretch to learn from", 0.0, 0.0, 0.0, lead + 16, 0.0f},
    };
    float plainLow = 1.0f, plainHigh = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::minstd_rand random(7u);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<float> x(static_cast<std::size_t>(c.before + window));
        float plain = 0.0f;
        for (std::int32_t k = 0; k < c.before + window; ++k) {
            const double t = k / rate;
            const double ring = c.ring * std::exp(-t / 0.3) * std::sin(6.283185307 * 52.0 * t + c.phase);
            x[static_cast<std::size_t>(k)] = static_cast<float>(ring + stroke(k - c.before) + c.noise * u(random));
            if (k >= c.before)
                plain = std::max(plain, std::fabs(x[static_cast<std::size_t>(k)]));
        }
        if (c.ring == 0.1 && c.noise == 0.0) {
            plainLow = std::min(plainLow, plain);
            plainHigh = std::max(plainHigh, plain);
        }
        const float opening = openingAbove(x.data(), c.before, lead, window);
        if (c.ring > 0.0 || c.noise > 0.0)
            EXPECT_NEAR(opening, own, c.tolerance * own) << "plain peak " << plain;
        else
            EXPECT_EQ(opening, plain);
    }
    // The fault shown: the plain peak moves by over a tenth with the ring's phase.
    EXPECT_GT(plainHigh - plainLow, 0.1f * own);
}

}  // namespace
}  // namespace kv6::detect
