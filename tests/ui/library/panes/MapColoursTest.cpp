/*
 * Checks the map colour functions against WCAG contrast arithmetic, fixed ramp stops and the
 * entries of the active theme. Expected values are either literals or recomputed in the test, so a
 * changed constant or rounding rule shows up as a failure. The legibility and group tests switch
 * the shared Theme object as they go and read the background from it after each switch, so they
 * rely on a guard to put it back for whatever runs next.
 */
#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/MapColours.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::library::colour_tests {
namespace {

// Alpha is forced to 0xff because the colours compared against are opaque; a bare 0xRRGGBB would
// have alpha 0 and never compare equal.
juce::Colour rgb(std::uint32_t v) { return juce::Colour(0xff000000u | v); }

// Restores fixed defaults, not the values found on entry. Being a destructor, it also runs when an
// ASSERT returns early from the test.
struct ThemeReset {
    ~ThemeReset()
    {
        Theme::get().setColourSafe(false);
        Theme::get().setThemeIndex(0);
    }
};

TEST(MapColours, WcagLuminanceAndContrast)
{
    EXPECT_DOUBLE_EQ(relativeLuminance(juce::Colours::white), 1.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(juce::Colours::black), 0.0);
    // The maximum ratio: (1.0 + 0.05) / (0.0 + 0.05) = 21.
    EXPECT_NEAR(contrastRatio(juce::Colours::white, juce::Colours::black), 21.0, 1e-9);
    EXPECT_NEAR(relativeLuminance(rgb(0x808080)), 0.2158605, 1e-6);
    // The linear part below the 0.04045 threshold.
    EXPECT_NEAR(relativeLuminance(rgb(0x0a0a0a)), (10.0 / 255.0) / 12.92, 1e-12);
}

TEST(MapColours, LegibleColourAndContrastRampAgainstThePlotBackground)
{
    const ThemeReset reset;
    for (int theme : {0, 1}) {
        Theme::get().setThemeIndex(theme);
        const juce::Colour bg = Theme::get().colour(plotBg);
        for (std::uint32_t c : {0xF23B3Bu, 0xFF8A1Cu, 0xF5E043u, 0x2EC486u, 0x101010u, 0xF0F0F0u}) {
            const juce::Colour l = legibleColour(rgb(c), bg);
            EXPECT_GE(contrastRatio(l, bg), 2.0) << theme << " " << std::hex << c;
            EXPECT_TRUE(l.isOpaque());
            // The step before the one taken did not reach 2.
            const juce::Colour toward = relativeLuminance(bg) > 0.18 ? juce::Colours::black : juce::Colours::white;
            // Rebuilds the candidate k/64 of the way to black or white, rounding each channel. For
            // 0x10 toward white, k = 1 gives 16 + 239/64 = 19.73, so 20.
            const auto mixed = [&](int k) {
                const auto ch = [&](juce::uint8 a, juce::uint8 b) {
                    return static_cast<juce::uint8>(std::lround(a + (static_cast<double>(b) - a) * k / 64.0));
                };
                return juce::Colour(ch(rgb(c).getRed(), toward.getRed()), ch(rgb(c).getGreen(), toward.getGreen()),
                                    ch(rgb(c).getBlue(), toward.getBlue()));
            };
            // Takes the first k that matches, since rounding can make neighbouring steps equal; k
            // = 0 means the colour was already legible and came back unchanged.
            int k = 0;
            while (k < 64 && mixed(k) != l)
                ++k;
            ASSERT_EQ(mixed(k), l);
            if (k > 0) {
                EXPECT_LT(contrastRatio(mixed(k - 1), bg), 2.0);
            }
            const ContrastRamp r = contrastRamp(rgb(c), Theme::get().colour(neutral), bg, true);
            EXPECT_EQ(r.a, rgb(c));
            // For 0xF23B3B the red channel is 242 * 0.64618 = 156.4, so 156.
            EXPECT_EQ(r.b.getRed(), static_cast<juce::uint8>(std::lround(((c >> 16) & 0xff) * 0.64618)));
            if (contrastRatio(r.at(1.0f), bg) >= 2.0) {
                for (int step = 0; step <= 64; ++step) {
                    // Walks down from the full end in 1/64 steps to r.mix; the small tolerance
                    // keeps r.mix itself in the check.
                    const float t = 1.0f - step / 64.0f;
                    if (t < r.mix - 1e-6f)
                        break;
                    EXPECT_GE(contrastRatio(r.at(t), bg), 2.0) << t;
                }
                // One step lower must fail, which proves r.mix is the lowest passing point and not
                // merely a passing one.
                if (r.mix > 0.0f) {
                    EXPECT_LT(contrastRatio(r.at(r.mix - 1.0f / 64.0f), bg), 2.0);
                }
            } else {
                EXPECT_EQ(r.mix, 1.0f);
            }
        }
    }
    // Identical colours have a contrast of 1 everywhere, so mix stays at 1.
    const ContrastRamp flat = contrastRamp(rgb(0x202020), rgb(0x202020), rgb(0x202020), false);
    EXPECT_EQ(flat.mix, 1.0f);
}

TEST(MapColours, RampsAtTheirStops)
{
    struct Case {
        int family;
        float at;
        std::uint32_t colour;
    };
    // The last entries pin bad input: family -1 at 2.0 gives the end of family 0, and NaN gives
    // the start of the ramp.
    const Case cases[] = {
        {0, 0.0f, 0xc2379e}, {0, 0.5f, 0xd62550}, {0, 1.0f, 0xf23b3b}, {1, 0.0f, 0x9a5f2e}, {1, 1.0f, 0xff8a1c},
        {2, 0.5f, 0xc6e23a}, {3, 0.25f, 0x3b7fe0}, {3, 0.75f, 0x1fa8a8}, {3, 1.0f, 0x2ec486}, {9, 0.0f, 0x8a5ce0},
        {-1, 2.0f, 0xf23b3b}, {1, NAN, 0x9a5f2e},
    };
    for (const Case& c : cases)
        EXPECT_EQ(familyRampColour(c.family, c.at), rgb(c.colour)) << c.family << " " << c.at;
    // Between stops: linear per channel, rounded.
    EXPECT_EQ(familyRampColour(0, 0.25f), rgb(0xcc2e77));
    for (const auto& [v, c] : {std::pair{0.0f, 0x6E5AB8u}, {0.25f, 0x4A88D8u}, {0.5f, 0x4FBF7Au}, {0.75f, 0xC9CF4Cu},
                               {1.0f, 0xF5B042u}, {-3.0f, 0x6E5AB8u}, {NAN, 0x6E5AB8u}})
        EXPECT_EQ(heatColour(v), rgb(c)) << v;
}

TEST(MapColours, GroupColoursFollowTheContrastRuleOrTheColourSafeEntries)
{
    const ThemeReset reset;
    EXPECT_FALSE(lightInGroupColors(0, false));
    const std::uint32_t ends[] = {0xF23B3B, 0xFF8A1C, 0xF5E043, 0x2EC486};
    // Indexed by group, and not in ascending order: group 2 uses entry 19 and group 3 uses 18.
    const int safe[] = {16, 17, 19, 18};
    for (int theme : {0, 1}) {
        Theme::get().setThemeIndex(theme);
        for (int s = -1; s <= 4; ++s) {
            // Out-of-range groups take the nearest end, so -1 expects group 0 and 4 expects group
            // 3.
            const int k = std::clamp(s, 0, 3);
            const auto g = lightInGroupColors(s, true);
            ASSERT_TRUE(g);
            EXPECT_EQ(g->fill, legibleColour(rgb(ends[k]), Theme::get().colour(plotBg))) << theme << " " << s;
            const juce::Colour a = Theme::get().colour(onAccent), b = Theme::get().colour(textBright);
            // A tie in contrast goes to onAccent.
            EXPECT_EQ(g->text, contrastRatio(a, g->fill) >= contrastRatio(b, g->fill) ? a : b);
        }
    }
    // Either the flag or theme 2 must select the safe entries. The flag pass runs on theme 1, left
    // by the loop above; the other clears the flag first so that the theme alone is responsible.
    for (const bool viaFlag : {true, false}) {
        if (viaFlag)
            Theme::get().setColourSafe(true);
        else {
            Theme::get().setColourSafe(false);
            Theme::get().setThemeIndex(2);
        }
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(lightInGroupColors(s, true)->fill, Theme::get().colour(safe[s])) << s;
    }
}

}  // namespace
}  // namespace kv6::ui::library::colour_tests
