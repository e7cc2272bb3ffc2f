#pragma once
// A lane's articulation settings as they travel with a kit, the layer levels a
// kit seeds, and the parameter operations the kit apply makes. Parameters are
// found by the table's ids (lane word, point, suffix) and walked in table order.
#include "audio/ir/ReverbState.h"
#include "state/kitload/LaneKits.h"
#include "state/kitload/LaneStacks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::state::kit {

// While one thread owns the scope, the parameter changes it makes are counted;
// on leaving with more changes than it found, the changed flag is raised once
// and the poll asks the host for one display refresh.
class QuietParameterScope {
public:
    // Takes the scope when no thread or this thread owns it; `noted` receives the
    // change count. False when another thread owns it (continue without).
    // Any thread, wait-free.
    bool enter(std::uint64_t& noted) noexcept;
    // Only after a successful enter: raises the flag when changes were made and
    // lets go at depth 0. Any thread, wait-free.
    void leave(std::uint64_t noted) noexcept;
    // Counts a change when the calling thread owns the scope. Any thread, wait-free.
    bool noteChange() noexcept;
    // The poll's read-and-clear of the changed flag. Any thread, wait-free.
    bool takeChanged() noexcept { return changed.exchange(false); }
    bool changedRaised() const noexcept { return changed.load(); }
    std::uint64_t changes() const noexcept { return changeCount.load(); }

private:
    std::atomic<std::uint64_t> owner{0};
    int depth = 0;  // touched only by the owner
    std::atomic<std::uint64_t> changeCount{0};
    std::atomic<bool> changed{false};
};

struct ParamValue {
    std::string suffix;
    float value = 0.0f;
};

// The lane record the apply keeps: the layers, the selected articulation and the
// articulation settings after it.
struct LaneLayerTable {
    LayerBlock layers{};
    std::uint8_t articulation = 0;
    float articulationValue = 0.0f;
    std::uint8_t articulationSpare = 0;  // not carried by strips
    std::array<std::uint8_t, 33> articulationBytes{};
};

struct ArticulationStrip {
    bool present = false;
    std::vector<ParamValue> values;
    float articulationValue = 0.0f;
    std::array<std::uint8_t, 33> articulationBytes{};

    const ParamValue* find(std::string_view suffix) const noexcept;
};

enum class SuffixFamily { Ordinary, Articulation, Split, Kit, Stack };

// The text after the first point of an id (the whole id without one). Any thread, wait-free.
std::string_view paramSuffix(std::string_view id) noexcept;
// Any thread, wait-free.
SuffixFamily suffixFamily(std::string_view suffix) noexcept;
// "pitch", "speed", "pitchlock", layerN.trim and layerN.level for N 1-6.
// Any thread, wait-free.
bool isKitOwnedParameter(std::string_view suffix) noexcept;

// The parameter's plain value; the table default when no such parameter exists,
// else 0. Message thread.
float currentParameterValue(juce::AudioProcessorValueTreeState& state, const juce::String& id);

// Sets the parameter (plain value, inside a change gesture, host notified) when it
// exists and its value differs (or either is NaN); the change is counted by the
// scope when this thread owns it. Message thread; allocates.
bool setParameterIfChanged(juce::AudioProcessorValueTreeState& state, const juce::String& id, float value,
                           QuietParameterScope* scope = nullptr);

// One lane's settings of a mode family: the ordinary parameters away from their
// defaults, the IR choice, the morph bank and the layer level state.
struct LaneModeEntry {
    bool present = false;
    std::vector<ParamValue> values;
    std::int32_t irIndex = -1;
    std::string irName;
    std::string irPath;  // the user IR file's path (a factory IR is known by its index)
    std::string morphPath;
    std::uint16_t savedLevelState = 0;  // 0x100 + levelState when captured
};

// What entry and strip operations work on. reverb, kitPaths and loadMorphBank may
// be empty.
struct LaneParamContext {
    juce::AudioProcessorValueTreeState& state;
    std::array<LaneLayerTable, 6>& layerTables;
    QuietParameterScope* scope = nullptr;
    bool changed = false;
    std::array<bool, 6> laneChanged{};
    reverb::ReverbSlots* reverb = nullptr;
    // Whether the lane has a kit path (a level state of 2 then drops to 0).
    std::function<bool(int)> hasKitPath;
    // Loads the morph bank into the lane (the answer is not used).
    std::function<std::string(int, const std::string&)> loadMorphBank;
    // The lanes' IR choices the saved state remembers; an applied entry's choice
    // is stored there too. May be null.
    std::array<IrChoice, 6>* rememberedIr = nullptr;
};

// Message thread; allocates.
LaneModeEntry captureLaneModeEntry(int lane, LaneParamContext& c, bool withLayerMode);
// Restores the level state, every ordinary parameter (saved value or default),
// the IR choice (index, name and user file) and the morph bank.
// Message thread; allocates.
void applyLaneModeEntry(int lane, const LaneModeEntry& entry, LaneParamContext& c);

// The lane's articulation and split parameters away from their defaults ("art.fit"
// joins any split entry) and its articulation settings. Message thread; allocates.
ArticulationStrip captureArticulationStrip(int lane, LaneParamContext& c);
// Sets every articulation and split parameter of the lane to the strip's value or
// the default ("art.fit" 0 when the strip has a split entry), then the settings.
// A strip that is not present does nothing. Message thread; allocates.
void applyArticulationStrip(int lane, const ArticulationStrip& strip, LaneParamContext& c);
// The strip without its "art.sel" entries, plus {"art.sel", min(a, 16)} when a > 0.
// Any thread, allocates.
ArticulationStrip withArticulation(ArticulationStrip&& strip, int articulation);
// The layers' levels from the instrument's direct and room factors, trims 0,
// levelState 1. Any thread, wait-free.
void deriveLayerLevels(LaneLayerTable& table, const Instrument& instrument) noexcept;

// With levels still to be seeded (levelState 2) and an instrument: the kit's levels
// and trims, except where the user moved a layer's parameter more than 0.001 away
// from its default; then the parameters follow. False when nothing was re-derived.
// Message thread; allocates.
bool refreshLaneLayerLevels(int lane, const Instrument* instrument, LaneParamContext& c);

}  // namespace kv6::state::kit

namespace kv6::core::favorites {

// A favorite's saved lane settings: parameter values by suffix and its strip.
struct LaneSettings {
    std::vector<state::kit::ParamValue> values;
    state::kit::ArticulationStrip strip;

    const state::kit::ParamValue* find(std::string_view suffix) const noexcept;
};

}  // namespace kv6::core::favorites
