/*
 * Opens the settings file for reading and hands the caller sole ownership of the values.
 */
#include "services/AppSettingsFile.h"

#include "runtime/Paths.h"

namespace kv6::core {

std::unique_ptr<juce::PropertiesFile> readAppSettingsFile()
{
    const juce::File file(juce::String::fromUTF8(pathJoin(settingsFolder(), "Kolvaren6.settings").c_str()));
    if (!file.existsAsFile())
        return nullptr;
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    // Without this, a value changed in memory could be written back on destruction.
    o.doNotSave = true;
    o.ignoreCaseOfKeyNames = false;
    return std::make_unique<juce::PropertiesFile>(file, o);
}

}  // namespace kv6::core
