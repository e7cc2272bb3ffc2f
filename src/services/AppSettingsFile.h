#pragma once
// The app-wide settings file ("Kolvaren6.settings" in the settings folder), as the
// services read their keys from it: read only, key names compared exactly.
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace kv6::core {

// The file's values, or null when there is no settings file. Any thread; reads the file.
std::unique_ptr<juce::PropertiesFile> readAppSettingsFile();

}  // namespace kv6::core
