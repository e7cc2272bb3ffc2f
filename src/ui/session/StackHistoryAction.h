#pragma once
// The undoable add and remove of a lane's stacked sample. It keeps the lane's stack
// as it was before and after the edit and finds that stack again at every undo and
// redo before it changes anything.
#include "state/kitload/LaneStacks.h"
#include "audio/voices/LaneInstruments.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv6::core {

class StackHistoryAction final : public juce::UndoableAction {
public:
    // One stacked sample of a snapshot: its loaded instrument's serial (0: none), its
    // path and its settings word.
    struct StackEntry {
        std::uint64_t identity = 0;
        std::string path;
        std::uint64_t settings = 0;
        bool operator==(const StackEntry&) const = default;
    };
    enum Kind : int { add = 0, remove = 1 };

    int kind = add;
    int lane = 0;
    int entryIndex = -1;
    bool madeOutsideKitMode = false;
    std::function<void(const juce::String&)> onError;
    std::function<void()> onChanged;
    std::vector<StackEntry> before, after;
    // A new stacked sample's settings.
    state::kit::StackEntryData newSlot{};

    // The lane's stacked samples in record order: the in-use records that are not
    // class rows; empty for a lane outside 0..5. Message thread.
    static std::vector<StackEntry> readStack(const state::kit::LaneStack& entries,
                                             const voices::LaneInstruments& cells, int lane);

    // The processor's stack operations the edit needs (loading a kit into a record,
    // taking a record's instrument out, moving records) are not built: perform
    // refuses, so the history keeps nothing. Message thread.
    bool perform() override;
    bool undo() override;
};

}  // namespace kv6::core
