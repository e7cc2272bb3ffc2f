/*
 * Pushes a settings record into the host parameters: applyEngineSettings hands each field to write
 * with an id and a plain-unit range, and write clamps it, normalises it and sets the parameter.
 */
#include "ui/editor/EngineSettingsHooks.h"

#include <cmath>

namespace kv6 {

namespace {

void write(juce::AudioProcessorValueTreeState& p, const char* id, float plain, float lo, float hi)
{
    if (!std::isfinite(plain))
        return;
    // An id the tree does not know is passed over, and the remaining fields are still written.
    auto* parameter = p.getParameter(id);
    if (parameter == nullptr)
        return;
    // Clamping comes before normalising: a duck.level of -80 becomes -60, then its 0..1 position.
    const float normalised = parameter->convertTo0to1(juce::jlimit(lo, hi, plain));
    // An unchanged value sends the host no notification.
    if (parameter->getValue() != normalised)
        parameter->setValueNotifyingHost(normalised);
}

}  // namespace

void applyEngineSettings(juce::AudioProcessorValueTreeState& p, const settings::EngineSettings& s)
{
    write(p, "duck.mode", static_cast<float>(s.duckMode), 0.0f, 2.0f);
    write(p, "duck.group", static_cast<float>(s.duckGroup), 0.0f, 3.0f);
    write(p, "duck.level", s.duckLevelDb, -60.0f, 0.0f);
    write(p, "bleed.mode", static_cast<float>(s.bleedMode), 0.0f, 2.0f);
    write(p, "global.handtiming", s.handTimingMs, 0.0f, 1000.0f);
    write(p, "global.stealth.level", s.stealthLevel, 0.0f, 1.0f);
    write(p, "global.stealth.fade", s.stealthCrossfadeMs, 0.1f, 45.0f);
    write(p, "global.autohh.threshold", s.autohhThreshold, 0.01f, 1.0f);
    write(p, "global.autohh.choke", s.autohhChoke, 0.0f, 1.0f);
    write(p, "global.resamplerquality", s.highQualityResampling ? 1.0f : 0.0f, 0.0f, 1.0f);
}

}  // namespace kv6
