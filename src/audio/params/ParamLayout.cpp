/*
 * Builds the plugin's parameters from the rows of paramTable. makeParameterLayout puts each lane's
 * rows in a group and the rows without a lane after them; makeParameter turns a row into a choice,
 * on/off or float parameter. Choice texts, skew, whole-number steps and the speed's text form are
 * picked by the id's name, so renaming an id can change how its parameter behaves.
 */
#include "audio/params/ParamLayout.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kv6::params {
namespace {

bool endsWith(std::string_view s, std::string_view tail)
{
    // The size test comes first because the unsigned subtraction would wrap for an s shorter than
    // tail.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "master.level" and the lane levels ("kick.level") put 0 dB at the middle of the range.
bool hasCentredSkew(std::string_view id)
{
    if (id == "master.level")
        return true;
    // The dot count keeps out deeper ids, so a.b.level stays linear.
    return id != "duck.level" && endsWith(id, ".level") && std::count(id.begin(), id.end(), '.') == 1;
}

}  // namespace

// The position in a list is the parameter's value, so reordering items changes what an index
// means: in input.mode Kit is 2, which collectMidiTriggers tests against 1.5. An id that matches
// no rule gets an empty list.
juce::StringArray choiceItems(std::string_view id)
{
    if (id == "duck.mode" || id == "bleed.mode")
        return {"OFF", "SEND", "RECEIVE"};
    if (id == "input.midiChannel") {
        juce::StringArray items{"ANY"};
        for (int n = 1; n <= 16; ++n)
            items.add(juce::String(n));
        return items;
    }
    if (endsWith(id, ".synth.wave"))
        return {"Exponential", "Trapezoid", "Triangle", "Saw", "Sine", "Square", "Cluster"};
    if (endsWith(id, ".synth.noisemode") || endsWith(id, ".synth.fmode"))
        return {"LP", "BP", "HP"};
    if (endsWith(id, ".synth.osc2ratio"))
        return {"Sub", "Unison", "Fifth", "Snare", "Octave"};
    if (id == "input.mode")
        return {"Live", "Drum", "Kit"};
    if (id == "duck.group")
        return {"A", "B", "C", "D"};
    if (endsWith(id, ".det.gauge"))
        return {"PEAK", "RMS"};
    if (endsWith(id, ".align.mode"))
        return {"PHASE", "TRANSIENT"};
    if (endsWith(id, ".type"))
        return {"Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch"};
    return {};
}

juce::String speedToText(float semitones)
{
    // Nearest whole percent, ties to even (the default rounding mode).
    const double percent = std::nearbyint(100.0 * std::exp2(static_cast<double>(semitones) / 12.0));
    return juce::String(static_cast<long long>(percent));
}

float speedFromText(const juce::String& text)
{
    // Text without a number reads as 0 and becomes 50, which also keeps the logarithm's argument
    // above 0. The round trip is not exact: 7 semitones show as 150, which reads back as about
    // 7.02.
    const double p = std::clamp(text.trim().getDoubleValue(), 50.0, 200.0);
    return static_cast<float>(std::clamp(12.0 * std::log2(p / 100.0), -12.0, 12.0));
}

namespace detail {

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const ParamSpec& row)
{
    const juce::ParameterID pid{row.id, row.versionHint};
    const juce::String name = juce::String::fromUTF8(row.name);

    if (row.kind == ParamKind::Choice) {
        const juce::StringArray items = choiceItems(row.id);
        int index = static_cast<int>(row.defaultValue);
        // With an empty list this gives -1, which the max below turns into 0.
        if (index >= items.size())
            index = items.size() - 1;
        return std::make_unique<juce::AudioParameterChoice>(pid, name, items, std::max(index, 0));
    }
    if (row.kind == ParamKind::Bool)
        return std::make_unique<juce::AudioParameterBool>(pid, name, row.defaultValue != 0.0f);

    const std::string_view id(row.id);
    juce::NormalisableRange<float> range(row.minValue, row.maxValue, 0.0f, 1.0f, false);
    if (endsWith(id, ".dyn.inputlo") || endsWith(id, ".dyn.inputhi"))
        range.interval = 1.0f;
    // The range raises the position to the skew, so this solves for 0 dB landing at 0.5. For
    // -60..12 dB, 0 lies at 0.833 and the skew is about 3.8. The range has to have 0 strictly
    // inside it.
    if (hasCentredSkew(id))
        range.skew = static_cast<float>(std::log(0.5) / std::log((0.0 - row.minValue) / (row.maxValue - row.minValue)));

    auto attributes = juce::AudioParameterFloatAttributes().withLabel(juce::String::fromUTF8(row.unit));
    if (endsWith(id, ".speed")) {
        attributes = attributes.withStringFromValueFunction([](float v, int) { return speedToText(v); })
                         .withValueFromStringFunction([](const juce::String& t) { return speedFromText(t); });
    }
    return std::make_unique<juce::AudioParameterFloat>(pid, name, range, row.defaultValue, attributes);
}

}  // namespace detail

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const auto rows = paramTable();
    for (int lane = 0; lane < kLaneCount; ++lane) {
        auto group = std::make_unique<juce::AudioProcessorParameterGroup>(
            juce::String("lane.") + kLaneIds[static_cast<std::size_t>(lane)],
            kLaneNames[static_cast<std::size_t>(lane)], "|");
        // Slots 0 to kLaneCount - 1 are added here and negative ones below; a larger slot would be
        // in neither loop.
        for (const ParamSpec& row : rows)
            if (row.slot == lane)
                group->addChild(detail::makeParameter(row));
        layout.add(std::move(group));
    }
    for (const ParamSpec& row : rows)
        if (row.slot < 0)
            layout.add(detail::makeParameter(row));
    return layout;
}

}  // namespace kv6::params
