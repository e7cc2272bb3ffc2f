/*
 * Builds the engine settings record from the current host parameter values. A raw value, or the
 * record's default when the tree has no such id, is brought into range before it is stored. The
 * limits match those deriveGlobals applies to the settings file, because a host can change the
 * parameters after they were seeded.
 */
#include "audio/settings/GlobalSettings.h"

#include <algorithm>
#include <cmath>

namespace kv6::settings {
namespace {

float plainOr(const juce::AudioProcessorValueTreeState& p, const char* id, float fallback) noexcept
{
    const std::atomic<float>* v = p.getRawParameterValue(id);
    // Relaxed order is enough for one number, but the reads together are no snapshot of a single
    // moment.
    return v != nullptr ? v->load(std::memory_order_relaxed) : fallback;
}

// Nearest integer (halves away from zero) within lo..hi; NaN gives lo.
std::int32_t roundedWithin(float x, std::int32_t lo, std::int32_t hi) noexcept
{
    if (std::isnan(x))
        return lo;
    // The clamp comes before the cast because converting an out-of-range float to an integer is
    // undefined. Within 0..2, 1.5 gives 2 and 7.2 gives 2.
    return static_cast<std::int32_t>(std::clamp(std::round(x), static_cast<float>(lo), static_cast<float>(hi)));
}

// x within lo..hi; NaN gives lo.
float within(float x, float lo, float hi) noexcept { return std::isnan(x) ? lo : std::clamp(x, lo, hi); }

}  // namespace

EngineSettings readGlobalSettings(const juce::AudioProcessorValueTreeState& p) noexcept
{
    const EngineSettings d;
    EngineSettings s;
    s.duckMode = roundedWithin(plainOr(p, "duck.mode", static_cast<float>(d.duckMode)), 0, 2);
    s.duckGroup = roundedWithin(plainOr(p, "duck.group", static_cast<float>(d.duckGroup)), 0, 3);
    s.duckLevelDb = within(plainOr(p, "duck.level", d.duckLevelDb), -60.0f, 0.0f);
    s.bleedMode = roundedWithin(plainOr(p, "bleed.mode", static_cast<float>(d.bleedMode)), 0, 2);
    s.handTimingMs = within(plainOr(p, "global.handtiming", d.handTimingMs), 0.0f, 1000.0f);
    s.stealthLevel = within(plainOr(p, "global.stealth.level", d.stealthLevel), 0.0f, 1.0f);
    s.stealthCrossfadeMs = within(plainOr(p, "global.stealth.fade", d.stealthCrossfadeMs), 0.0f, 45.0f);
    s.autohhThreshold = within(plainOr(p, "global.autohh.threshold", d.autohhThreshold), 0.01f, 1.0f);
    s.autohhChoke = within(plainOr(p, "global.autohh.choke", d.autohhChoke), 0.0f, 1.0f);
    const float quality = plainOr(p, "global.resamplerquality", 0.0f);
    // 0.5 rounds to 1 and sets the flag; 0.4 does not.
    s.resamplerQuality = !std::isnan(quality) && std::round(quality) > 0.0f ? 1 : 0;
    return s;
}

}  // namespace kv6::settings
