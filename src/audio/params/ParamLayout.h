#pragma once
// Host parameters made from the parameter table, and their layout: six lane
// groups ("lane.kick" ... "lane.crash"), then the 34 globals at the top level.
#include "audio/params/ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kv6::params {

// The value tree type of the processor's host parameters.
inline constexpr const char* kParamTreeType = "KV6PARAMS";

// Items of a choice row, chosen by its id (empty for a row no rule names).
juce::StringArray choiceItems(std::string_view id);

// Text shown for a ".speed" value (semitones) and the value read back from a text.
juce::String speedToText(float semitones);
float speedFromText(const juce::String& text);

namespace detail {
// A new host parameter for one table row; the caller takes ownership.
std::unique_ptr<juce::RangedAudioParameter> makeParameter(const ParamSpec& row);
}  // namespace detail

// The layout the processor's value tree state is built from, in host order.
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout();

}  // namespace kv6::params
