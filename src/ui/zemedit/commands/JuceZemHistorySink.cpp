/*
 * Runs kit commands through a JUCE undo manager. record wraps the command in an action and hands
 * it over, and the manager performs it at once, so the first apply takes the same path as a redo.
 * Undo goes back through revert.
 */
#include "ui/zemedit/commands/JuceZemHistorySink.h"

#include <limits>

namespace kv6::ui::zemedit {

ZemCmdAction::ZemCmdAction(std::unique_ptr<logic::ZemCmd> command, logic::ZemEditViewModel& viewModel)
    : cmd(std::move(command)), model(&viewModel)
{
}

bool ZemCmdAction::perform() { return cmd != nullptr && cmd->apply(*model); }

bool ZemCmdAction::undo() { return cmd != nullptr && cmd->revert(*model); }

int ZemCmdAction::getSizeInUnits() { return cmd == nullptr ? 1 : unitsFor(cmd->footprint()); }

int ZemCmdAction::unitsFor(std::uint64_t footprint)
{
    // Whole KiB, rounded down: 5000 bytes are 4 units and 500 bytes are raised to 1.
    const std::uint64_t units = footprint / 1024;
    if (units < 1)
        return 1;
    return units > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                 : static_cast<int>(units);
}

bool JuceZemHistorySink::record(std::unique_ptr<logic::ZemCmd>& command, logic::ZemEditViewModel& viewModel)
{
    if (command == nullptr)
        return false;
    if (!grouping) {
        // The label must be read before the command is moved into the action below.
        const char* label = command->name();
        undoManager.beginNewTransaction(label == nullptr ? juce::String() : juce::String::fromUTF8(label));
    }
    // The caller's pointer is empty afterwards, even when the command refuses.
    return undoManager.perform(new ZemCmdAction(std::move(command), viewModel));
}

}  // namespace kv6::ui::zemedit
