#include "StandaloneSettings.h"

#include "runtime/LeftoverTemporaries.h"
#include "runtime/Paths.h"

namespace kv6::app {

juce::PropertiesFile::Options standaloneSettingsOptions()
{
    // JUCE's standalone wrapper's own settings, with the folder as an absolute path: on
    // Linux JUCE places the file in ~/<folderName>, and an absolute folderName replaces that.
    juce::PropertiesFile::Options options;
    options.applicationName = juce::CharPointer_UTF8(JucePlugin_Name);
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = juce::String::fromUTF8(core::settingsFolder().c_str());
    return options;
}

juce::File standaloneSettingsFile() { return standaloneSettingsOptions().getDefaultFile(); }

void prepareStandaloneSettingsFolder(const juce::PropertiesFile::Options& options)
{
    const juce::File file = options.getDefaultFile();
    (void) file.getParentDirectory().createDirectory();
    (void) core::removeAbandonedJuceTemporaries(file.getFullPathName().toStdString());
}

}  // namespace kv6::app
