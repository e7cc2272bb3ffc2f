#pragma once
// Each lane's stack of up to 64 layered kits as the message thread keeps it,
// and the publishing of the two views the render engine reads (gate words and
// mix records, audio/voices/StackViews.h). The state block keeps the same
// entries as StackSlot (state/StateModel.h).
#include "audio/voices/LaneInstruments.h"
#include "audio/voices/StackViews.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kv6::state::kit {

struct LayerSettings {
    float trim = 0.0f;  // dB
    std::uint8_t solo = 0;
    std::uint8_t mute = 0;
    float level = 100.0f;  // percent
    float curve = 1.0f;
    std::array<float, 3> curvePoints{-1.0f, -1.0f, -1.0f};
};

struct LayerBlock {
    std::array<LayerSettings, voices::kStackLayers> layers{};
    std::uint8_t curveLink = 0;
    std::uint8_t levelState = 2;  // 2: still to be seeded from the kit, 1: seeded or set
    std::uint8_t dynLo = 0, dynHi = 127, dynInputLo = 0, dynInputHi = 127;
};

// The plain part of an entry: copied as one block.
struct StackEntryData {
    std::uint64_t value = 0;  // carried along, not interpreted here
    std::uint8_t level = 100;
    LayerBlock layers{};
    std::uint8_t velLo = 0, velHi = 127;
    std::uint8_t classMask = 0;
    std::uint8_t pitchOn = 0;
    float pitch = 0.0f, speed = 0.0f;
    std::uint8_t pitchLock = 0;
    std::uint8_t classMode = 0;  // 0 stacked kit, 1 or 2 classification entry
    std::uint8_t classArticulation = 0;
};

struct StackEntry {
    std::uint8_t present = 0;
    std::string path;
    StackEntryData data{};

    bool isClassEntry() const noexcept { return present != 0 && (data.classMode == 1 || data.classMode == 2); }
};

using LaneStack = std::array<StackEntry, voices::kStackViewEntries>;

// The neutral mix record (empty, instrument-less and classification entries).
// Any thread, wait-free.
voices::StackMix neutralStackMix() noexcept;

// The mix record of one entry with the instrument installed in its cell (or null).
// Any thread, wait-free.
voices::StackMix resolveEntryMix(const StackEntry& entry, const Instrument* instrument) noexcept;

// Recomputes the lane's 64 mix records from the entries and the stack cells and
// publishes them in one hand-over. Lane outside 0..5: nothing.
// Message thread, wait-free.
void resolveStackMix(voices::LaneStackViews& views, const LaneStack& entries,
                     const voices::LaneInstruments& cells, int lane) noexcept;

// Rewrites the 64 gate words, then resolveStackMix. Lane outside 0..5: nothing.
// Message thread, wait-free.
void publishLaneStack(voices::LaneStackViews& views, const LaneStack& entries,
                      const voices::LaneInstruments& cells, int lane) noexcept;

// For one present classification entry: its gate word refreshed, its mix record
// reset to neutral with the entry's class mode and articulation (1..16).
// Message thread, wait-free.
void publishClassEntry(voices::LaneStackViews& views, const LaneStack& entries, int lane, int entry) noexcept;

// Seeds the six layer levels from the instrument's direct and room factors.
// Any thread, wait-free.
void deriveLayerBlockLevels(LayerBlock& block, const Instrument& instrument) noexcept;

// Removes entry i and closes the gap up to the next empty or classification
// entry; returns the number of entries moved. Message thread, allocates.
int removeStackEntry(LaneStack& entries, int i);

// Mirrors entry n (0 or 1) of the lane to "stack<n+1>.level/.lo/.hi" through
// set(id, value); any other n, or a lane outside 0..5, does nothing.
// Message thread.
void setStackLevel(const LaneStack& entries, int lane, int n,
                   const std::function<void(const std::string& id, float value)>& set);

}  // namespace kv6::state::kit
