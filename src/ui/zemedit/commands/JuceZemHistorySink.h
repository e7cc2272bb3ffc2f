#pragma once
// The overlay's history sink: each kit-editor command becomes one undoable action of
// the overlay's juce::UndoManager, so the shell's Undo and Redo step kit edits.
// Message thread only.
#include "ui/zemedit/model/ZemCmd.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace kv6::ui::zemedit {

// One kit command as a juce::UndoableAction: perform applies, undo reverts; one unit
// per KiB of the command's footprint, at least 1. Never coalesces.
class ZemCmdAction : public juce::UndoableAction {
public:
    // The view model must outlive the action. Message thread.
    ZemCmdAction(std::unique_ptr<logic::ZemCmd> command, logic::ZemEditViewModel& viewModel);
    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;
    const logic::ZemCmd* command() const { return cmd.get(); }

    // Units for a footprint in bytes. Any thread.
    static int unitsFor(std::uint64_t footprint);

private:
    std::unique_ptr<logic::ZemCmd> cmd;
    logic::ZemEditViewModel* model;
};

class JuceZemHistorySink : public logic::ZemHistorySink {
public:
    // The overlay's undo manager keeps 16,384 units (about 16 MiB of commands) and at
    // least this many transactions.
    static constexpr int kUnits = 16384;
    static constexpr int kMinTransactions = 60;

    // The undo manager must outlive the sink. Message thread.
    explicit JuceZemHistorySink(juce::UndoManager& undoManager) : undoManager(undoManager) {}

    // Wraps the command and performs it as its own transaction named after it (in the
    // open one while grouping is set): true when it applied. The undo manager owns the
    // action from then on and deletes it when it did not apply. Message thread;
    // allocates.
    bool record(std::unique_ptr<logic::ZemCmd>& command, logic::ZemEditViewModel& viewModel) override;

    juce::UndoManager& undoManager;
    // Set: commands join the transaction the caller opened (one undo step for several).
    bool grouping = false;
};

}  // namespace kv6::ui::zemedit
