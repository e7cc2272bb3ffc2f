/*
 * Builds the strings, widths and dot lists the page draws from plain values, with no state kept
 * between calls. sampleCaptionSuffix starts its result with a space, so composeSampleCaption can
 * append a suffix straight to the kit name.
 */
#include "ui/edit/view/ViewTexts.h"

#include "ui/widgets/Fonts.h"

#include <array>
#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

constexpr const char* kDash = "\xE2\x80\x94";

// Narrows a half-open range [a, b) from both ends: " A " ends with a = 1 and b = 2 and gives "A".
// A text of blanks alone stops at a == b and gives an empty string.
std::string trimmed(const std::string& s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t a = 0, b = s.size();
    while (a < b && blank(s[a]))
        ++a;
    while (b > a && blank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

}  // namespace

const char* laneDisplayName(int lane) noexcept
{
    static const char* const names[] = {"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};
    return lane >= 0 && lane < kEditLanes ? names[lane] : "";
}

const char* laneCaption(int lane) noexcept
{
    static const char* const names[] = {"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
    return lane >= 0 && lane < kEditLanes ? names[lane] : "";
}

SampleCaption composeSampleCaption(const std::string& kitName, const std::string& suffix,
                                   const std::vector<std::string>& stackNames, const std::string& editedStackName,
                                   bool fits)
{
    SampleCaption c;
    if (stackNames.empty()) {
        c.primary = kitName;
        c.secondary = suffix;
        if (!fits)
            c.hoverText = kitName + suffix;
        return c;
    }
    c.stackMode = true;
    c.primary = editedStackName.empty() ? std::string("Stack") : "Stack (editing: " + editedStackName + ")";
    c.hoverText = c.primary + " " + kDash + " ";
    for (std::size_t i = 0; i < stackNames.size(); ++i) {
        if (i > 0)
            c.hoverText += " \xC2\xB7 ";
        c.hoverText += stackNames[i];
    }
    return c;
}

std::string sampleCaptionSuffix(const LaneZemInfo& info)
{
    return info.sampleCount >= 2 ? " (" + trimmed(info.activeSampleName) + ")" : std::string();
}

std::string velocityText(float velocity)
{
    const double v = static_cast<double>(velocity) * 127.0;
    // An infinite or NaN product has no integer value, so it shows as 0. The clamp below keeps
    // finite products inside the range of long long before the cast; 0.5 gives 63.5, which rounds
    // to 64.
    if (!std::isfinite(v))
        return "0";
    return std::to_string(static_cast<long long>(std::nearbyint(std::clamp(v, -1.0e15, 1.0e15))));
}

int statusBadgeWidth()
{
    const juce::Font font = widgets::makeFont({12.0f, 700, 1.9f});
    int sum = 18;
    for (const char* text : {"REMOVED", "\xE2\x9C\x95", "DETECTED", "\xE2\x96\xBC"})
        sum += static_cast<int>(std::ceil(widgets::textWidth(font, text).width));
    return sum;
}

std::vector<float> thinVelocityDots(const std::vector<float>& values)
{
    if (values.size() <= 128)
        return values;
    std::array<double, 128> sums{};
    std::array<std::uint32_t, 128> counts{};
    for (const float v : values) {
        // The range checks run on the double, so only 1 to 126 is ever cast. 0.25 gives 32 and bin
        // 32; 1.0 gives 128 and joins bin 127; values below 1/128, negative ones included, fall in
        // bin 0.
        const double scaled = std::floor(static_cast<double>(v) * 128.0);
        int bin = 0;
        if (scaled > 126.0)
            bin = 127;
        else if (scaled >= 1.0)
            bin = static_cast<int>(scaled);
        sums[static_cast<std::size_t>(bin)] += v;
        ++counts[static_cast<std::size_t>(bin)];
    }
    std::vector<float> dots;
    for (std::size_t i = 0; i < 128; ++i)
        if (counts[i] > 0)
            dots.push_back(static_cast<float>(sums[i] / counts[i]));
    return dots;
}

}  // namespace kv6::ui::edit
