#pragma once
// The per-user folder under which other areas keep their files (caches,
// downloads, the library index): core::dataFolder() of runtime/Paths.h.
#include <juce_core/juce_core.h>

namespace kv6 {

// Creates the folder and any missing parent on every call; a failure to create
// it is ignored and the path is returned anyway.
juce::File appDataFolder();

// The user's kit folder, dataFolder + "/Zem Files", and the synth layer's morph files,
// dataFolder + "/Morph Files". Any thread; allocates; never creates either folder.
juce::File zemFilesFolder();
juce::File morphFilesFolder();

}  // namespace kv6
