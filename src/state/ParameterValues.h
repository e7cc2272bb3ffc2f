#pragma once
// Reading and writing the host parameters as (id, plain value) lists, as the
// state format and the settings seeding do.
#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <utility>
#include <vector>

namespace kv6::state {

using ParameterValue = std::pair<juce::String, float>;

// Under the state's tree lock, flushes pending values into the tree, then sets
// each listed parameter to its plain value (the host is notified). Ids the
// state does not hold are skipped.
void applyParameterValues(juce::AudioProcessorValueTreeState& state, const std::vector<ParameterValue>& values);

// (id, plain value) for every row of the parameter table, in table order; a
// row the state lacks gives its table default.
void snapshotParameters(std::vector<std::pair<std::string, float>>& out, juce::AudioProcessorValueTreeState& state);

}  // namespace kv6::state
