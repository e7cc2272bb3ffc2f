/*
 * Limits an engine settings record, writes it into the parameters and carries it on to the
 * processor's derived hi-hat values and lane rebuild checks. applyEngineSettings does all three in
 * that order; writeEngineSettings can also be called alone, so it clamps for itself, and clamping
 * twice changes nothing.
 */
#include "ui/editor/hooks/EngineSettingsHooks.h"

#include "audio/params/ParamWrite.h"
#include "processor/Kolvaren6AudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace kv6 {

namespace {

// Limited to lo..hi; NaN gives `nanValue`.
float limited(float v, float lo, float hi, float nanValue) noexcept
{
    // NaN has to be caught first: every comparison with it is false, so std::clamp would hand it
    // back unchanged.
    return std::isnan(v) ? nanValue : std::clamp(v, lo, hi);
}

}  // namespace

settings::EngineSettings clampedEngineSettings(const settings::EngineSettings& in) noexcept
{
    // Starting from a copy lets the fields not limited below, such as the modes and the resampler
    // quality, pass through as given.
    settings::EngineSettings s = in;
    s.duckGroup = std::clamp(s.duckGroup, 0, 3);
    s.duckLevelDb = limited(s.duckLevelDb, -60.0f, 0.0f, -60.0f);
    s.handTimingMs = limited(s.handTimingMs, 0.0f, 1000.0f, 0.0f);
    s.stealthLevel = limited(s.stealthLevel, 0.0f, 1.0f, 0.0f);
    s.stealthCrossfadeMs = limited(s.stealthCrossfadeMs, 0.0f, 45.0f, 0.0f);
    s.autohhThreshold = limited(s.autohhThreshold, 0.01f, 1.0f, 0.01f);
    s.autohhChoke = limited(s.autohhChoke, 0.0f, 1.0f, 0.0f);
    return s;
}

void writeEngineSettings(juce::AudioProcessorValueTreeState& p, const settings::EngineSettings& in)
{
    const settings::EngineSettings s = clampedEngineSettings(in);
    params::setIfChanged(p, "duck.mode", static_cast<float>(s.duckMode));
    params::setIfChanged(p, "duck.group", static_cast<float>(s.duckGroup));
    params::setIfChanged(p, "duck.level", s.duckLevelDb);
    params::setIfChanged(p, "bleed.mode", static_cast<float>(s.bleedMode));
    params::setIfChanged(p, "global.handtiming", s.handTimingMs);
    params::setIfChanged(p, "global.stealth.level", s.stealthLevel);
    params::setIfChanged(p, "global.stealth.fade", s.stealthCrossfadeMs);
    params::setIfChanged(p, "global.autohh.threshold", s.autohhThreshold);
    params::setIfChanged(p, "global.autohh.choke", s.autohhChoke);
    params::setIfChanged(p, "global.resamplerquality", s.resamplerQuality > 0 ? 1.0f : 0.0f);
}

void applyEngineSettings(Kolvaren6AudioProcessor& processor, const settings::EngineSettings& in)
{
    const settings::EngineSettings s = clampedEngineSettings(in);
    ProcessorParameters& room = processor.parameterRoom();
    writeEngineSettings(room.parameters, s);
    // The derived pair, as the parameter sync and the restore derive it.
    room.autoHiHatThreshold = std::clamp(s.autohhThreshold, 0.01f, 0.99f);
    // Very small chokes count as none, so 0.005 ends at the lowest derived value, 0.1, and not at
    // 0.115.
    const float choke = s.autohhChoke < 0.01f ? 0.0f : s.autohhChoke;
    // Maps 0..1 onto 0.1..3.1; a choke of 0.5 gives 1.6.
    room.autoHiHatChoke = std::clamp(3.0f * choke + 0.1f, 0.1f, 3.1f);
    const auto& prepared = processor.engineRoom().prepared;
    // The prepared flag is read again before each lane, so the loop ends early if it is cleared
    // part way.
    for (int lane = 0; lane < 6 && prepared.load(); ++lane)
        room.checkPendingRebuild(lane);
}

}  // namespace kv6
