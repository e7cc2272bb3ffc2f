#pragma once
// The standalone tempo as an undo step "Change tempo": recording the step applies it.
// Message thread; allocates.
#include <functional>

namespace kv6::ui::shell {
struct UndoHost;
}

namespace kv6::ui::midiview {

// Records "Change tempo" from `before` to `after` and applies it through `write`;
// undo writes `before` back through the same setter. Without a host the tempo is
// written and nothing is recorded.
void performTempoChange(shell::UndoHost* host, double before, double after, const std::function<void(double)>& write);

}  // namespace kv6::ui::midiview
