#pragma once
// The app-wide settings file and the processing settings a new processor takes
// from it. The file is a JUCE properties file (XML) at
// $XDG_CONFIG_HOME/QuilloryLabs/Kolvaren6/Kolvaren6.settings: the Linux place of
// the user's Application Support folder, not JUCE's default under HOME.
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <utility>
#include <vector>

namespace kv6::settings {

// The options alone would place the file where JUCE puts it on Linux (under
// HOME); open the file through openSettings(), which gives it its XDG place.
juce::PropertiesFile::Options makeSettingsOptions();

// Where the settings file lives (nothing is created).
juce::File settingsFile();

// Opens the file freshly (a missing or unreadable file gives an empty set).
std::unique_ptr<juce::PropertiesFile> openSettings();

// The app-wide settings as an opened file, at their XDG place (JUCE's
// ApplicationProperties would put them under HOME). A file that exists but
// cannot be read is not opened: an empty set in memory takes its place, every
// read gives its default and nothing is written over the file.
class OpenedSettings {
public:
    // The values to read and write. Message thread.
    juce::PropertySet& values() noexcept { return file != nullptr ? *file : fallback; }
    // True when the values are the empty in-memory set. Message thread.
    bool inMemory() const noexcept { return file == nullptr; }

private:
    friend void openAppSettings(OpenedSettings&);
    friend void closeAppSettings(OpenedSettings&);
    std::unique_ptr<juce::PropertiesFile> file;
    juce::PropertySet fallback;
};

// Opens the settings file (a missing file is an empty one to be created on the
// first save). Message thread; reads the file, allocates.
void openAppSettings(OpenedSettings& settings);
// Saves pending changes to the file and lets it go; the in-memory set is only
// emptied. Message thread; writes the file, allocates.
void closeAppSettings(OpenedSettings& settings);

// The processing keys as stored, with their defaults for missing keys.
struct ProcessingSettings {
    juce::String duckMode = "off";
    juce::String duckGroup = "A";
    double duckDepthDb = -12.0;
    juce::String bleedMode = "off";
    double handTimingMs = 670.0;
    double stealthLevel = 0.030517;
    double stealthCrossfadeMs = 34.0136;
    double autoHhThreshold = 0.15;
    double autoHhChoke = 0.0;
    int resamplerQuality = 0;
};

ProcessingSettings readProcessingSettings(const juce::PropertySet& file);

// The values the global parameters get, limited, and the auto hi-hat fields.
struct SeededGlobals {
    float handTiming = 0, stealthLevel = 0, stealthFade = 0, autoHhThreshold = 0, autoHhChoke = 0;
    float resamplerQuality = 0, duckMode = 0, duckGroup = 0, duckLevel = 0, bleedMode = 0;
    float autoHiHatThreshold = 0.15f;  // the processor's own field, 0.01..0.99
    float autoHiHatChoke = 0.1f;       // choke x 3 + 0.1, 0.1..3.1

    // (parameter id, plain value) in the order they are applied.
    std::vector<std::pair<juce::String, float>> parameterList() const;
};

SeededGlobals deriveGlobals(const ProcessingSettings& s);

// "send" 1, "receive" 2, any other text 0 (exact comparison).
int modeFromText(const juce::String& text);
// First character of the text: "A" 0 ... "Y" 24, "Z" and above 25, then limited to 0..3.
int groupFromText(const juce::String& text);

// "virtualMidiOutput"; true when missing.
bool readVirtualMidiOutput(const juce::PropertySet& file);

// The library's auto-trim keys.
struct AutoTrimSettings {
    bool trimOnImport = true;
    int startDb = -60;
    int endDb = -90;
};
AutoTrimSettings readAutoTrimSettings(const juce::PropertySet& file);

}  // namespace kv6::settings

namespace kv6::lib {

// Snaps the start threshold to -24, -30 ... -72 and the end threshold to -60,
// -66 ... -120 (the nearest step; a tie keeps the higher) and stores both
// process-wide.
void setAutoTrimThresholds(int startDb, int endDb);
int autoTrimStartDb();
int autoTrimEndDb();

namespace trim {
// The auto-trim levels an import cuts at, in dBFS: where a sample starts and where it ends.
struct Thresholds {
    int startDb = 0;
    int endDb = 0;
};
}  // namespace trim

}  // namespace kv6::lib
