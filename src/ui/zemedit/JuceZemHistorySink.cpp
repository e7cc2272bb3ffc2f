/*
 * Runs each recorded command through the undo manager, so the first apply and a later redo share
 * perform, while undo goes through revert.
 */
#include "ui/zemedit/JuceZemHistorySink.h"

namespace kv6::ui::zemedit {

ZemCmdAction::ZemCmdAction(std::unique_ptr<logic::ZemCmd> command, logic::ZemEditModel& m)
    : cmd(std::move(command)), model(m)
{
}

bool ZemCmdAction::perform() { return cmd->apply(model); }

bool ZemCmdAction::undo()
{
    cmd->revert(model);
    return true;
}

bool JuceZemHistorySink::record(std::unique_ptr<logic::ZemCmd>& command, logic::ZemEditModel& model)
{
    if (command == nullptr)
        return false;
    // The name is read before the move below empties the caller's pointer.
    if (!keepTransaction)
        undoManager.beginNewTransaction(juce::String::fromUTF8(command->name()));
    return undoManager.perform(new ZemCmdAction(std::move(command), model));
}

}  // namespace kv6::ui::zemedit
