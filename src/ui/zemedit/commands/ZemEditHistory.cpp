/*
 * Keeps applied commands in an undo and a redo stack, both emptied newest first, and bounds the
 * undo stack by entry count and total bytes.
 */
#include "ui/zemedit/model/ZemCmd.h"

#include <cstdint>

namespace kv6::ui::zemedit::logic {

ZemEditHistory::~ZemEditHistory() { clear(); }

void ZemEditHistory::destroyNewestFirst(std::vector<Entry>& stack)
{
    while (!stack.empty())
        stack.pop_back();
}

void ZemEditHistory::clear()
{
    destroyNewestFirst(undoStack);
    destroyNewestFirst(redoStack);
}

bool ZemEditHistory::record(std::unique_ptr<ZemCmd>& command, ZemEditViewModel& viewModel)
{
    // A refused command stays with the caller and leaves both stacks alone, redo included.
    if (command == nullptr || !command->apply(viewModel))
        return false;
    const std::uint64_t bytes = command->footprint();
    undoStack.push_back({std::move(command), bytes});
    destroyNewestFirst(redoStack);
    // Oldest entries go first. The byte limit never drops the last one, so a single oversized
    // command stays undoable, and the sum saturates because a wrapped total would look small.
    for (;;) {
        std::uint64_t sum = 0;
        for (const auto& e : undoStack)
            sum = e.footprint > UINT64_MAX - sum ? UINT64_MAX : sum + e.footprint;
        if (undoStack.size() > kMaxEntries || (undoStack.size() >= 2 && sum > kMaxBytes))
            undoStack.erase(undoStack.begin());
        else
            break;
    }
    return true;
}

}  // namespace kv6::ui::zemedit::logic
