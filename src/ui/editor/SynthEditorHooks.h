#pragma once
// The synth editor's morph-bank hooks over the processor: the lane's bank path and
// problem text, and loading a bank as one "Morph bank" undo step.
#include <string>

namespace kv6 {
class Kolvaren6AudioProcessor;
}
namespace kv6::ui::shell {
struct UndoHost;
}

namespace kv6::editorhooks {

// The path kept for the lane's morph bank (lane limited to 0..5); empty when none.
// Message thread; allocates.
std::string laneMorphPath(Kolvaren6AudioProcessor& processor, int lane);

// The lane's morph problem text (a missing bank file); empty outside 0..5. Message
// thread; allocates.
std::string laneMorphMissing(Kolvaren6AudioProcessor& processor, int lane);

// Loads the bank at the path (control characters dropped, capped at 4096 bytes) into
// the lane (limited to 0..5). A load that succeeds keeps the path for the state and
// clears the problem text; when that changed the lane, it is one "Morph bank" step on
// the undo host (none when null). A refused load changes nothing and records nothing.
// Returns the loader's text, empty on success. Message thread; allocates, reads the
// file, locks the lane reverb's IR lock when the bank changes.
std::string selectMorphFile(Kolvaren6AudioProcessor& processor, ui::shell::UndoHost* undoHost, int lane,
                            const std::string& path);

}  // namespace kv6::editorhooks
