/*
 * Resolves which sample a hit's drum band plays and builds the texts of the drum choice button,
 * its AUTO entry and its tooltip. A measured level becomes a band through measuredBand, and
 * pickBandSample turns a band into a sample number: the band's own sample first, then for hi-hats
 * a place on the ladder, then the caller's default. Sample numbers are 1-based, with 0 for none.
 * The functions keep no state.
 */
#include "ui/edit/model/DrumChoice.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

int bandCount(std::uint8_t kind) noexcept { return kind == 1 ? 3 : kind == 2 ? 4 : 0; }

// The range test also covers unknown kinds: their band count is 0, so every band returns the empty
// text.
const char* bandName(std::uint8_t kind, int band) noexcept
{
    static const char* const hat[] = {"CLOSED", "HALF", "OPEN"};
    static const char* const toms[] = {"FLOOR", "LOW", "MID", "HIGH"};
    if (band < 0 || band >= bandCount(kind))
        return "";
    return kind == 1 ? hat[band] : toms[band];
}

bool usableSample(int n, const std::vector<bool>& inUse) noexcept
{
    // The size test must precede the lookup, as inUse may hold fewer than 16 entries; samples
    // beyond its end count as unusable.
    return n >= 1 && n <= 16 && inUse.size() >= static_cast<std::size_t>(n) && inUse[static_cast<std::size_t>(n - 1)];
}

std::vector<int> bandCandidates(const ArticulationMap& map, const std::vector<bool>& inUse, std::uint16_t claimed)
{
    std::vector<int> out;
    const auto take = [&](int n) {
        // usableSample runs first and so keeps the shift from seeing n = 0, which unused ladder
        // places contain.
        if (usableSample(n, inUse) && (claimed & (1u << (n - 1))) == 0 &&
            std::find(out.begin(), out.end(), n) == out.end())
            out.push_back(n);
    };
    // An explicit ladder order wins over the allowed mask, and the mask over all 16 numbers. Only
    // one source is read, even if filtering empties it.
    if (map.ladderOrder[0] != 0) {
        for (const auto n : map.ladderOrder)
            take(n);
    } else if (map.allowedMask != 0) {
        for (int k = 0; k < 16; ++k)
            if ((map.allowedMask & (1u << k)) != 0)
                take(k + 1);
    } else {
        for (int n = 1; n <= 16; ++n)
            take(n);
    }
    return out;
}

int ladderPick(const ArticulationMap& map, double t, const std::vector<int>& c)
{
    if (c.empty())
        return 0;
    const int g = static_cast<int>(c.size()) - 1;
    int position = 0;
    for (int i = 0; i < g; ++i) {
        const int byte = i <= 14 ? map.ladderSplits[static_cast<std::size_t>(i)] : 0;
        // A stored cut of 1 to 99 is a percentage; other values mean evenly spaced cuts. Three
        // candidates give defaults of 0.25 and 0.75, so t = 0.5 picks the middle one. A cut equal
        // to t already counts as passed.
        const double split = byte >= 1 && byte <= 99 ? byte / 100.0 : (i + 0.5) / g;
        if (split <= t)
            position = i + 1;
    }
    return c[static_cast<std::size_t>(std::clamp(position, 0, g))];
}

std::vector<int> hatFallbackCandidates(const ArticulationMap& map, const std::vector<bool>& inUse,
                                       std::uint16_t claimedMask)
{
    std::vector<int> list;
    if (claimedMask != 0 && map.excludeClaimed != 0)
        list = bandCandidates(map, inUse, claimedMask);
    // When every candidate is claimed, a claimed sample is preferred to none.
    if (list.empty())
        list = bandCandidates(map, inUse);
    return list;
}

int measuredBand(const ArticulationMap& map, float level) noexcept
{
    // Written as a negation so that NaN is rejected along with negative levels.
    if (!(level >= 0.0f))
        return -1;
    const auto& th = map.thresholds;
    if (map.kind == 2) {
        // Must precede the thresholds, which would otherwise put a level of 0 in the floor band;
        // it goes to MID instead.
        if (level <= 0.0f)
            return 2;
        return level < th[0] ? 0 : level < th[1] ? 1 : level < th[2] ? 2 : 3;
    }
    return level < th[0] ? 0 : level < th[1] ? 1 : 2;
}

// Toms skip the ladder step and go straight from their own sample to the default.
int pickBandSample(const ArticulationMap& map, int band, const std::vector<bool>& inUse, int defaultSample,
                   std::uint16_t claimedMask)
{
    if (band < 0 || map.enabled == 0 || band >= bandCount(map.kind))
        return defaultSample;
    const int own = map.bandSample[static_cast<std::size_t>(band)];
    if (usableSample(own, inUse))
        return own;
    if (map.kind == 1) {
        const auto list = hatFallbackCandidates(map, inUse, claimedMask);
        double target = 1.0;
        if (band == 0) {
            target = 0.0;
        } else if (band == 1) {
            const double a = std::clamp(static_cast<double>(map.thresholds[0]), 0.0, 1.0);
            const double b = std::clamp(std::max(a, static_cast<double>(map.thresholds[1])), 0.0, 1.0);
            // HALF aims midway between the thresholds: 0.2 and 0.6 give 0.4. Raising b to at least
            // a keeps the target from dropping below the first threshold.
            target = (a + b) / 2.0;
        }
        if (const int n = ladderPick(map, target, list); n != 0)
            return n;
    }
    return defaultSample;
}

std::string drumChoiceButtonText(std::uint8_t kind, const std::string& label)
{
    std::string text = kind == 1 ? "HAT" : "TOM";
    if (!label.empty())
        text += " \xC2\xB7 " + label;
    return text + " \xE2\x96\xBE";
}

std::string autoChoiceText(std::uint8_t kind, int band, const std::string& plays)
{
    std::string text = "AUTO \xC2\xB7 ";
    text += band < 0 ? std::string("not measured yet") : std::string("measured ") + bandName(kind, band);
    if (!plays.empty())
        text += std::string(" \xE2\x86\x92 ") + (band < 0 ? "plays " : "") + plays;
    return text;
}

namespace {

// Removes one whole UTF-8 character, so a shortened label never ends in a partial sequence.
void dropLastCharacter(std::string& s)
{
    if (s.empty())
        return;
    std::size_t i = s.size() - 1;
    // Back over continuation bytes to the lead byte of the last sequence.
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    s.resize(i);
}

}  // namespace

// Shortens the label one character at a time until text plus margin fits 200. Each pass removes
// something, so the loop ends, at worst with the bare kind. Without widthOf the full text counts
// as fitting.
std::string fitDrumChoiceText(std::uint8_t kind, const std::string& label,
                              const std::function<double(const std::string&)>& widthOf, double margin)
{
    const auto fits = [&](const std::string& text) {
        return !widthOf || std::ceil(widthOf(text) + margin) <= 200.0;
    };
    std::string text = drumChoiceButtonText(kind, label);
    if (label.empty() || fits(text))
        return text;
    std::string shortened = label;
    while (true) {
        dropLastCharacter(shortened);
        // Strips dangling separators before the ellipsis, so "Rack (a" shortens to "Rack" plus the
        // ellipsis.
        while (!shortened.empty() && std::string_view(" (,-:").find(shortened.back()) != std::string_view::npos)
            shortened.pop_back();
        if (shortened.empty())
            return drumChoiceButtonText(kind, {});
        text = drumChoiceButtonText(kind, shortened + "\xE2\x80\xA6");
        if (fits(text))
            return text;
    }
}

std::string drumChoiceTooltip(const std::string& shownText, const DrumChoiceRow& row)
{
    const std::string base = "Choose which drum this hit plays, or AUTO";
    // A differing text means the button was shortened, so the tooltip then starts with the row's
    // label.
    return shownText == row.buttonText ? base : row.label + "\n" + base;
}

}  // namespace kv6::ui::edit
