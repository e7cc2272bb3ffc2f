#pragma once
// The undoable add and remove of a lane's stacked sample. It keeps the lane's stack
// as it was before and after the edit and finds that stack again, on any lane, at
// every undo and redo before it changes anything; when it cannot, it says so once and
// does nothing from then on. It reads and changes the stacks only through its host.
#include "state/kitload/StackRecordMoves.h"
#include "audio/voices/LaneInstruments.h"
#include "ui/session/StackHost.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv6::core {

// What the undoable stack and class-slot edits reach of the processor: the stacks
// and their cells, whether Kit mode plays now by the input-mode parameter (empty:
// it does), the lane the single-drum modes feed, the session rate (empty: 44,100
// Hz) and the diagnostic sink (empty: the log).
struct StackEditSite {
    state::kit::LaneStackRoom* stacks = nullptr;
    std::function<bool()> kitModeNow;
    std::function<int()> focusLane;
    std::function<double()> sessionRate;
    std::function<void(std::uint16_t, const diag::EventValues&)> event;

    bool kitMode() const { return !kitModeNow || kitModeNow(); }
    int sessionRateInt() const { return static_cast<int>(sessionRate ? sessionRate() : 44100.0); }
    void log(std::uint16_t code, const diag::EventValues& values) const;
};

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

    // The processor's stacks and operations; null: the action reads an empty stack
    // and changes nothing.
    std::unique_ptr<StackHost> host;
    int kind = add;
    int lane = 0;
    int entryIndex = -1;
    int offset = 0;
    bool madeOutsideKitMode = false;
    bool firstPerform = true;
    bool dead = false;
    std::function<void(const juce::String&)> onError;
    std::function<void()> onChanged;
    std::vector<StackEntry> before, after;
    // A new stacked sample's settings.
    state::kit::StackEntryData newSlot{};
    // The record the last removal took off, with its instrument.
    state::kit::TakenStackRecord held;

    StackHistoryAction() = default;
    // Whatever the action still holds goes to the lane's retire list. Message thread.
    ~StackHistoryAction() override;

    // The lane's stacked samples in record order: the in-use records that are not
    // class rows; empty for a lane outside 0..5. Message thread.
    static std::vector<StackEntry> readStack(const state::kit::LaneStack& entries,
                                             const voices::LaneInstruments& cells, int lane);
    // The same through a host. Message thread.
    static std::vector<StackEntry> readStack(const StackHost& host, int lane);

    // Message thread; locks, allocates; the first add decodes the lane's kit.
    bool perform() override;
    bool undo() override;

private:
    std::vector<StackEntry> stackOf(int l) const;
    bool locate(const std::vector<StackEntry>& expected);
    // The records of the bound lane's stack entries, in record order.
    std::vector<int> entryRecords(int lane) const;
    // Record `record` of the bound lane is a stack entry with the expected
    // instrument and path (not a tom or hi-hat row record).
    bool recordIs(int record, const StackEntry& expected) const;
    // The record of stack entry `at` of the bound lane, checked against `expected`;
    // -1 when there is none or it is another one.
    int checkedRecord(std::size_t at, const StackEntry& expected) const;
    void removeEntry(const std::vector<StackEntry>& list);
    void reinsertEntry(const std::vector<StackEntry>& list);
    bool firstAdd();
    void fail();
};

// The texts the action reports.
inline constexpr const char* kStackChangedText =
    "The stack changed since this edit. This undo or redo could not be applied.";

}  // namespace kv6::core
