/*
 * Applies a tempo through a setter and, given a host, wraps that in an undoable action whose undo
 * sends the old value through the same setter.
 */
#include "ui/midiview/TempoChange.h"

#include "ui/shell/UndoHost.h"

namespace kv6::ui::midiview {

namespace {

class TempoAction final : public juce::UndoableAction {
public:
    TempoAction(double from, double to, std::function<void(double)> write)
        : before(from), after(to), setter(std::move(write))
    {
    }
    bool perform() override
    {
        if (setter)
            setter(after);
        return true;
    }
    bool undo() override
    {
        if (setter)
            setter(before);
        return true;
    }

private:
    double before, after;
    // An own copy, as undo and redo come after performTempoChange() has returned.
    std::function<void(double)> setter;
};

}  // namespace

void performTempoChange(shell::UndoHost* host, double before, double after, const std::function<void(double)>& write)
{
    if (host == nullptr) {
        if (write)
            write(after);
        return;
    }
    host->history.beginNewTransaction("Change tempo");
    if (host->history.perform(new TempoAction(before, after, write)))
        host->history.runNote();
    // Opens an unnamed transaction so that later actions don't join the tempo step.
    host->history.beginNewTransaction(juce::String());
}

}  // namespace kv6::ui::midiview
