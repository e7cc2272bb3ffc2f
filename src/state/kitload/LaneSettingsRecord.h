#pragma once
// A lane's settings between their two forms: lane parameters and the records of
// the state model. The family that is not live keeps its settings in the mode
// strips and articulation records; the editor edits them there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "state/StateModel.h"
#include "state/kitload/ModeEntries.h"

namespace kv6::state {

// 1 mode strip, 2 articulation record, 3 stack (not kept), 0 kit (not kept).
// Any thread, wait-free.
int modeSuffixKind(std::string_view suffix) noexcept;

// The table default of the lane's parameter with the suffix, 0 without a row.
// Any thread, allocates.
float laneSuffixDefault(int lane, std::string_view suffix);

// A value equal to the default (NaN never is) removes the entry; otherwise the
// entry is set or appended. Any thread, allocates.
void setStripValue(std::vector<StripValue>& values, std::string_view suffix, float value, float defaultValue);

// As setStripValue; with a fit default, an explicit "art.fit" entry is kept while
// any "split" entry is. Any thread, allocates.
void setArticulationValue(ModeArticulation& record, std::string_view suffix, std::optional<float> fitDefault,
                          float value, float defaultValue);

// The strip's stored value, else the lane parameter's default, else 0.
// Any thread, allocates.
float stripValueOrDefault(const ModeStrip& strip, int lane, std::string_view suffix);

// The lane's "art.fit" default. Any thread, allocates.
float artFitDefault(int lane);

// The edit panel's view of a mode strip and articulation record; either may be
// null. Any thread, allocates.
EditPanelLane buildEditPanelLaneFromMode(int lane, const EditPanelLane& templ, const ModeStrip* strip,
                                         const ModeArticulation* articulation);

// Whether the Kit input mode is active: the applied mode, else the restore's,
// else the "input.mode" parameter (missing: active). Any thread, wait-free.
bool kitModeActive(std::int32_t appliedMode, std::int32_t restoreMode, const std::atomic<float>* inputModeParam) noexcept;

// What the mode-parameter edits need of the processor.
struct ModeParameterContext {
    ModeStripSet& strips;
    ModeStackSet& stacks;
    bool kitModeActive = false;
    int singleLane = 1;
    juce::AudioProcessorValueTreeState* parameters = nullptr;  // null: clamp to the table's range
    std::function<void(std::uint16_t, const std::vector<std::int64_t>&)> log;
};

// Stores a value of the family that is not live (1 Kit, 0 single lane): 0 stored,
// 1 not applicable, 2 failed (a value that is not finite, a record not present,
// a stack suffix). Logs 0x0136 for mode, articulation and stack suffixes.
// Message thread; allocates.
int storeModeParameter(ModeParameterContext& c, int family, const std::string& id, float value);

// The stored value or the default; none when not applicable or not present.
// Message thread; allocates.
std::optional<float> readModeParameter(const ModeParameterContext& c, int family, const std::string& id);

// Pushes the synth record into the lane's 34 "synth." parameters, changing only
// those that differ; a lane above 5 does nothing. Message thread; allocates.
void writeLaneSynthState(juce::AudioProcessorValueTreeState& parameters, int lane, const LaneSynthState& synth,
                         kit::QuietParameterScope* scope = nullptr);

// The lane's kit-owned parameter values and articulation strip; an "art.fit" of
// 0.5 or more drops the fit and split entries. Lane above 5: empty.
// Message thread; allocates.
core::favorites::LaneSettings captureLaneSettings(int lane, kit::LaneParamContext& c);

}  // namespace kv6::state
