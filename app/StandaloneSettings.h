#pragma once
// Where the standalone window keeps its own settings ("Kolvaren 6.settings": audio device,
// MIDI inputs, the last plug-in state). JUCE's wrapper puts them in ~/.config whatever
// XDG_CONFIG_HOME says; ours lie beside the app-wide settings (runtime/Paths.h):
//   $XDG_CONFIG_HOME/QuilloryLabs/Kolvaren6/Kolvaren 6.settings
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace kv6::app {

// The options the standalone application gives its ApplicationProperties; the folder is
// read from the environment on each call. Any thread, allocates.
juce::PropertiesFile::Options standaloneSettingsOptions();

// The file those options name. Any thread, allocates.
juce::File standaloneSettingsFile();

// At the application's start: makes the options' folder (JUCE writes the file but never
// makes its folder, and XDG_CONFIG_HOME may name one that does not exist yet) and removes
// the temporaries that saves killed before their rename left beside the file. Any thread;
// file-system work.
void prepareStandaloneSettingsFolder(const juce::PropertiesFile::Options& options);

}  // namespace kv6::app
