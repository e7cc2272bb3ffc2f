#pragma once
// What a writer killed between creating its temporary file and renaming it over the
// target leaves beside the target, removed at the next start. Only names of the
// product's own writers are touched, only regular files (never through a link), and
// only while no live process can still be writing them. Any thread but the audio
// thread; allocates, reads folders and (for JUCE's names) the process table.
#include <string>

namespace kv6::core {

// Whether no process of that pid runs (never this process, nor a pid of 0 or below).
bool processIsGone(long pid) noexcept;

// The durable writer's temporaries of target (uniqueSiblingName: target + "-<pid>-<hex>-<n>").
// Each one whose writer, the pid in its name, is gone is removed, while target + ".lock" is
// held (a live writer holds it from the temporary's creation to the rename; when the lock is
// busy nothing is removed). Returns how many were removed.
int removeDeadWriterTemporaries(const std::string& target);

// JUCE's temporaries of target (juce::TemporaryFile beside it: the name without its
// extension + "_temp" + hexadecimal digits + the extension), which JUCE's settings files
// write through. Each one that no live process holds open and that was last written at
// least settleSeconds ago (a live writer renames it as soon as it has closed it) is removed.
// Returns how many were removed.
int removeAbandonedJuceTemporaries(const std::string& target, int settleSeconds = 10);

}  // namespace kv6::core
