/*
 * Computes colours on 8-bit sRGB channels: channelMix is the step that blends, and the ramps and
 * the contrast searches are built on it. Luminance gives the contrast ratio, which legibleColour
 * and contrastRamp test step by step against a minimum of 2. lightInGroupColors joins these with
 * the theme's palette, which it reads itself, while the other functions work on their arguments
 * alone.
 */
#include "ui/library/panes/MapColours.h"

#include "ui/library/panes/LibraryToggles.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kv6::ui::library {

namespace {

juce::uint8 channelMix(juce::uint8 from, juce::uint8 to, double t) noexcept
{
    // Computed in double, so a falling channel or a t outside 0..1 cannot wrap before the clamp.
    const double v = from + (static_cast<double>(to) - from) * t;
    return static_cast<juce::uint8>(std::clamp(std::lround(v), 0L, 255L));
}

juce::Colour mix(juce::Colour from, juce::Colour to, double t) noexcept
{
    return juce::Colour(channelMix(from.getRed(), to.getRed(), t), channelMix(from.getGreen(), to.getGreen(), t),
                        channelMix(from.getBlue(), to.getBlue(), t));
}

double linear(juce::uint8 c) noexcept
{
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

using Stop = std::pair<float, std::uint32_t>;

juce::Colour rampAt(const Stop* stops, std::size_t n, float position) noexcept
{
    // Needs at least two stops, at rising places. The search ends at the last pair, so i + 1 stays
    // in range. On the heat ramp 0.6 falls between stops 2 and 3 with t = 0.4, and red goes from
    // 79 toward 201 as far as 128.
    const float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
    std::size_t i = 0;
    while (i + 2 < n && p > stops[i + 1].first)
        ++i;
    const float t = (p - stops[i].first) / (stops[i + 1].first - stops[i].first);
    return mix(juce::Colour(0xff000000u | stops[i].second), juce::Colour(0xff000000u | stops[i + 1].second), t);
}

}  // namespace

double relativeLuminance(juce::Colour c) noexcept
{
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

double contrastRatio(juce::Colour a, juce::Colour b) noexcept
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

juce::Colour legibleColour(juce::Colour colour, juce::Colour background) noexcept
{
    // Either target contrasts by more than 4.5 with its backgrounds: white gives at least 1.05 /
    // 0.23, black more than 0.23 / 0.05. So the loop finds a colour at step 64 at the latest, and
    // one that passes at step 0 comes back as it was, but opaque.
    const juce::Colour toward = relativeLuminance(background) > 0.18 ? juce::Colours::black : juce::Colours::white;
    const juce::Colour from = colour.withAlpha(1.0f);
    for (int step = 0; step <= 64; ++step) {
        const juce::Colour c = mix(from, toward, step / 64.0);
        if (contrastRatio(c, background) >= 2.0)
            return c;
    }
    return toward;
}

// The namespace is spelled out because the member mix hides the function.
juce::Colour ContrastRamp::at(float t) const noexcept { return library::mix(b, a, std::isfinite(t) ? t : 0.0f); }

ContrastRamp contrastRamp(juce::Colour colour, juce::Colour alt, juce::Colour background, bool darken) noexcept
{
    ContrastRamp r;
    r.a = colour.withAlpha(1.0f);
    r.b = darken ? juce::Colour(channelMix(0, colour.getRed(), 0.64618), channelMix(0, colour.getGreen(), 0.64618),
                                channelMix(0, colour.getBlue(), 0.64618))
                 : alt.withAlpha(1.0f);
    r.mix = 1.0f;
    // Stops at the first failure instead of looking further down, so each tested step from mix up
    // to 1 passes.
    for (int step = 64; step >= 0; --step) {
        const float t = static_cast<float>(step) / 64.0f;
        if (contrastRatio(r.at(t), background) < 2.0)
            break;
        r.mix = t;
    }
    return r;
}

juce::Colour heatColour(float value)
{
    static constexpr Stop heat[] = {
        {0.0f, 0x6E5AB8}, {0.25f, 0x4A88D8}, {0.5f, 0x4FBF7A}, {0.75f, 0xC9CF4C}, {1.0f, 0xF5B042}};
    return rampAt(heat, 5, value);
}

juce::Colour familyRampColour(int family, float position) noexcept
{
    static constexpr Stop kick[] = {{0.0f, 0xc2379e}, {0.5f, 0xd62550}, {1.0f, 0xf23b3b}};
    static constexpr Stop snare[] = {{0.0f, 0x9a5f2e}, {0.5f, 0xe89a2c}, {1.0f, 0xff8a1c}};
    static constexpr Stop toms[] = {{0.0f, 0x8fd13c}, {0.5f, 0xc6e23a}, {1.0f, 0xf5e043}};
    static constexpr Stop cymbals[] = {
        {0.0f, 0x8a5ce0}, {0.25f, 0x3b7fe0}, {0.5f, 0x3cc4e8}, {0.75f, 0x1fa8a8}, {1.0f, 0x2ec486}};
    switch (std::clamp(family, 0, 3)) {
        case 0: return rampAt(kick, 3, position);
        case 1: return rampAt(snare, 3, position);
        case 2: return rampAt(toms, 3, position);
        default: return rampAt(cymbals, 5, position);
    }
}

std::optional<GroupColours> lightInGroupColors(int segment, bool lit)
{
    if (!lit)
        return std::nullopt;
    // The same colours as the last stops of the four family ramps above, so a lit chip matches the
    // top of its family's ramp; change them together.
    static constexpr std::array<std::uint32_t, 4> kEnds{0xF23B3B, 0xFF8A1C, 0xF5E043, 0x2EC486};
    static constexpr std::array<int, 4> kSafeEntries{16, 17, 19, 18};
    const int s = std::clamp(segment, 0, 3);
    const Theme& theme = Theme::get();
    GroupColours out;
    if (theme.colourSafe() || theme.themeIndex() == 2)
        out.fill = theme.colour(kSafeEntries[static_cast<std::size_t>(s)]);
    else
        out.fill = legibleColour(juce::Colour(0xff000000u | kEnds[static_cast<std::size_t>(s)]), theme.colour(plotBg));
    const juce::Colour first = theme.colour(onAccent), second = theme.colour(textBright);
    out.text = contrastRatio(first, out.fill) >= contrastRatio(second, out.fill) ? first : second;
    return out;
}

}  // namespace kv6::ui::library
