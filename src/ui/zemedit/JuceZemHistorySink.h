#pragma once
// The overlay's history sink: each kit-editor command becomes one undoable action of
// the overlay's juce::UndoManager, so the shell's Undo and Redo step kit edits.
// Message thread only.
#include "ui/zemedit/ZemCmd.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace kv6::ui::zemedit {

// One kit command as a juce::UndoableAction: perform applies, undo reverts.
class ZemCmdAction : public juce::UndoableAction {
public:
    // Message thread.
    ZemCmdAction(std::unique_ptr<logic::ZemCmd> command, logic::ZemEditModel& model);
    bool perform() override;
    bool undo() override;
    const logic::ZemCmd& command() const { return *cmd; }

private:
    std::unique_ptr<logic::ZemCmd> cmd;
    logic::ZemEditModel& model;
};

class JuceZemHistorySink : public logic::ZemHistorySink {
public:
    // The undo manager must outlive the sink. Message thread.
    explicit JuceZemHistorySink(juce::UndoManager& undoManager) : undoManager(undoManager) {}

    // Wraps the command and performs it as its own transaction named after it (in the
    // open one while keepTransaction is set): true when it applied. The undo manager
    // owns the action from then on, also when it did not apply. Message thread.
    bool record(std::unique_ptr<logic::ZemCmd>& command, logic::ZemEditModel& model) override;

    juce::UndoManager& undoManager;
    bool keepTransaction = false;
};

}  // namespace kv6::ui::zemedit
