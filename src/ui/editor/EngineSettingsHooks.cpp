#include "ui/editor/EngineSettingsHooks.h"

#include <cmath>

namespace kv6 {

namespace {

float rawOr(juce::AudioProcessorValueTreeState& p, const char* id, float fallback)
{
    if (auto* v = p.getRawParameterValue(id)) {
        const float x = v->load();
        if (std::isfinite(x))
            return x;
    }
    return fallback;
}

void write(juce::AudioProcessorValueTreeState& p, const char* id, float plain, float lo, float hi)
{
    if (!std::isfinite(plain))
        return;
    auto* parameter = p.getParameter(id);
    if (parameter == nullptr)
        return;
    const float normalised = parameter->convertTo0to1(juce::jlimit(lo, hi, plain));
    if (parameter->getValue() != normalised)
        parameter->setValueNotifyingHost(normalised);
}

}  // namespace

settings::EngineSettings readEngineSettings(juce::AudioProcessorValueTreeState& p)
{
    settings::EngineSettings s;
    s.duckingMode = juce::jlimit(0, 2, juce::roundToInt(rawOr(p, "duck.mode", 0.0f)));
    s.duckingGroup = juce::jlimit(0, 3, juce::roundToInt(rawOr(p, "duck.group", 0.0f)));
    s.duckingLevel = juce::jlimit(-60.0f, 0.0f, rawOr(p, "duck.level", s.duckingLevel));
    s.bleedMode = juce::jlimit(0, 2, juce::roundToInt(rawOr(p, "bleed.mode", 0.0f)));
    s.handTiming = juce::jlimit(0.0f, 1000.0f, rawOr(p, "global.handtiming", s.handTiming));
    s.stealthLevel = juce::jlimit(0.0f, 1.0f, rawOr(p, "global.stealth.level", s.stealthLevel));
    s.stealthFade = juce::jlimit(0.1f, 45.0f, rawOr(p, "global.stealth.fade", s.stealthFade));
    s.autoHhThreshold = juce::jlimit(0.01f, 1.0f, rawOr(p, "global.autohh.threshold", s.autoHhThreshold));
    s.autoHhChoke = juce::jlimit(0.0f, 1.0f, rawOr(p, "global.autohh.choke", s.autoHhChoke));
    s.resamplerBest = rawOr(p, "global.resamplerquality", 0.0f) >= 0.5f;
    return s;
}

void applyEngineSettings(juce::AudioProcessorValueTreeState& p, const settings::EngineSettings& s)
{
    write(p, "duck.mode", static_cast<float>(s.duckingMode), 0.0f, 2.0f);
    write(p, "duck.group", static_cast<float>(s.duckingGroup), 0.0f, 3.0f);
    write(p, "duck.level", s.duckingLevel, -60.0f, 0.0f);
    write(p, "bleed.mode", static_cast<float>(s.bleedMode), 0.0f, 2.0f);
    write(p, "global.handtiming", s.handTiming, 0.0f, 1000.0f);
    write(p, "global.stealth.level", s.stealthLevel, 0.0f, 1.0f);
    write(p, "global.stealth.fade", s.stealthFade, 0.1f, 45.0f);
    write(p, "global.autohh.threshold", s.autoHhThreshold, 0.01f, 1.0f);
    write(p, "global.autohh.choke", s.autoHhChoke, 0.0f, 1.0f);
    write(p, "global.resamplerquality", s.resamplerBest ? 1.0f : 0.0f, 0.0f, 1.0f);
}

}  // namespace kv6
