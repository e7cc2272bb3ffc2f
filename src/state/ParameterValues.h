#pragma once
// The state's meeting point with the host parameters: snapshots of raw values
// by id, and the two ways of writing (id, raw value) lists back. The only JUCE
// code of the state area.
#include "state/StateModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <utility>
#include <vector>

namespace kv6::state {

using ParameterValue = std::pair<juce::String, float>;

// Flushes pending values into the tree under the state's tree lock, then sets
// each listed parameter that differs to its raw value (the host is notified). A value that
// is not finite becomes the table default of its id (0 without a row); ids the
// state does not hold are skipped. Message thread; locks, allocates.
void applyParamTree(juce::AudioProcessorValueTreeState& state, const std::vector<ParameterValue>& values);

// Applies the entries [first, last) to the host parameters, skipping ids the
// state lacks, values that are not finite and values equal to the current raw
// value (no call is made for them). Message thread; allocates.
void applyParameterValues(juce::AudioProcessorValueTreeState& state, const ParamValue* first, const ParamValue* last);

// {id, raw value} for every row of the parameter table the state holds, ids
// ordered by their bytes (a prefix first). Message thread; allocates.
void snapshotParameters(std::vector<ParamValue>& out, juce::AudioProcessorValueTreeState& state);

// The raw value of the lane's parameter "<lane>.<name>", or fallback when the
// state or the parameter is missing. Message thread, wait-free except for the
// id it builds (allocates).
float laneParamValue(juce::AudioProcessorValueTreeState* state, int lane, std::string_view name, float fallback);

// One lane's synth settings from its parameters; lane above 5 or no state
// leaves the defaults. Message thread; allocates.
void readLaneSynthState(LaneSynthState& out, juce::AudioProcessorValueTreeState* state, int lane);

}  // namespace kv6::state
