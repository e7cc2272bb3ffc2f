/*
 * Reads the user's settings from a JUCE properties file, turns the stored texts and numbers into
 * limited floats for the global parameters, and holds the library's auto-trim thresholds. The file
 * path and options feed openSettings, which openAppSettings wraps with a validity check.
 * readProcessingSettings takes stored values without range checks; deriveGlobals applies the
 * limits, and parameterList pairs the results with parameter ids. The trim thresholds are
 * process-wide and reached only through their own functions.
 */
#include "audio/settings/AppSettings.h"

#include "runtime/LeftoverTemporaries.h"
#include "runtime/Paths.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace kv6::settings {
namespace {

float limited(double v, double lo, double hi, double nanValue)
{
    // NaN has to be caught before the clamp: its comparisons are all false for NaN, so std::clamp
    // would hand the NaN on.
    if (std::isnan(v))
        return static_cast<float>(nanValue);
    return static_cast<float>(std::clamp(v, lo, hi));
}

}  // namespace

juce::PropertiesFile::Options makeSettingsOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Kolvaren6";
    o.filenameSuffix = "settings";
    o.folderName = core::kProductFolder;
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    // Each change restarts a three-second timer, so a burst of edits ends in one write;
    // closeAppSettings saves what is still waiting.
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File settingsFile()
{
    const auto o = makeSettingsOptions();
    return juce::File(juce::String::fromUTF8(core::settingsFolder().c_str()))
        .getChildFile(o.applicationName + "." + o.filenameSuffix);
}

std::unique_ptr<juce::PropertiesFile> openSettings()
{
    // Once a process, before its first save: what a save killed before its rename left.
    static std::once_flag swept;
    // A thread that arrives during the sweep waits in call_once until it is over, so no file is
    // opened here while leftovers are being removed.
    std::call_once(swept, [] { (void) core::removeAbandonedJuceTemporaries(settingsFile().getFullPathName().toStdString()); });
    return std::make_unique<juce::PropertiesFile>(settingsFile(), makeSettingsOptions());
}

void openAppSettings(OpenedSettings& settings)
{
    // Closing first writes pending changes to disk; otherwise the file opened next would load the
    // older contents.
    closeAppSettings(settings);
    auto file = openSettings();
    if (file->isValidFile())
        settings.file = std::move(file);
}

void closeAppSettings(OpenedSettings& settings)
{
    if (settings.file != nullptr)
        settings.file->saveIfNeeded();
    // A reference taken from values() while the file was open ends here, so callers fetch values()
    // again after an open or a close.
    settings.file.reset();
    settings.fallback.clear();
}

ProcessingSettings readProcessingSettings(const juce::PropertySet& f)
{
    // Each read passes the field's own initial value as the fallback, so the defaults stand in the
    // struct alone. A key that is present but holds no number reads as 0, not as the default.
    ProcessingSettings s;
    s.duckMode = f.getValue("duck.mode", s.duckMode);
    s.duckGroup = f.getValue("duck.group", s.duckGroup);
    s.duckDepthDb = f.getDoubleValue("duck.depthDb", s.duckDepthDb);
    s.bleedMode = f.getValue("bleed.mode", s.bleedMode);
    s.handTimingMs = f.getDoubleValue("trigger.handTimingMs", s.handTimingMs);
    s.stealthLevel = f.getDoubleValue("stealth.level", s.stealthLevel);
    s.stealthCrossfadeMs = f.getDoubleValue("stealth.crossfadeMs", s.stealthCrossfadeMs);
    s.autoHhThreshold = f.getDoubleValue("autohh.threshold", s.autoHhThreshold);
    s.autoHhChoke = f.getDoubleValue("autohh.choke", s.autoHhChoke);
    s.resamplerQuality = f.getIntValue("audio.resamplerQuality", s.resamplerQuality);
    return s;
}

int modeFromText(const juce::String& text)
{
    if (text == "send")
        return 1;
    if (text == "receive")
        return 2;
    return 0;
}

int groupFromText(const juce::String& text)
{
    // Only the first byte matters: every multi-byte (or malformed) UTF-8 start
    // lies above "Z" and counts as 25 like "Z" itself.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.toRawUTF8());
    int group = 0;
    if (bytes[0] != 0) {
        // Unsigned, because a signed char would make bytes above 127 negative and send them to
        // group 0 instead of 25.
        const unsigned c = bytes[0];
        if (c < 'A')
            group = 0;
        else if (c <= 'Y')
            group = static_cast<int>(c - 'A');
        else
            group = 25;
    }
    // "D" is 68 - 65 = 3 and "K" is 10, limited to 3. An empty text or a digit gives 0; a
    // lower-case "b" lies above "Z" and so ends at 3, not at 1.
    return std::clamp(group, 0, 3);
}

SeededGlobals deriveGlobals(const ProcessingSettings& s)
{
    SeededGlobals g;
    g.duckMode = static_cast<float>(modeFromText(s.duckMode));
    g.bleedMode = static_cast<float>(modeFromText(s.bleedMode));
    g.duckGroup = static_cast<float>(groupFromText(s.duckGroup));
    g.duckLevel = limited(s.duckDepthDb, -60.0, 0.0, -60.0);
    g.handTiming = limited(s.handTimingMs, 0.0, 1000.0, 0.0);
    g.stealthLevel = limited(s.stealthLevel, 0.0, 1.0, 0.0);
    g.stealthFade = limited(s.stealthCrossfadeMs, 0.0, 45.0, 0.0);
    g.autoHhThreshold = limited(s.autoHhThreshold, 0.01, 1.0, 0.01);
    g.autoHhChoke = limited(s.autoHhChoke, 0.0, 1.0, 0.0);
    g.resamplerQuality = s.resamplerQuality > 0 ? 1.0f : 0.0f;
    // Works on the value limited above, so no NaN arrives here. A stored 1.0 stays 1.0 for the
    // parameter but becomes 0.99 in this field.
    g.autoHiHatThreshold = std::clamp(g.autoHhThreshold, 0.01f, 0.99f);
    // A choke of 0 gives 0.1, 0.5 gives 1.6 and 1 gives 3.1; the clamp keeps float rounding inside
    // those ends.
    g.autoHiHatChoke = std::clamp(g.autoHhChoke * 3.0f + 0.1f, 0.1f, 3.1f);
    return g;
}

std::vector<std::pair<juce::String, float>> SeededGlobals::parameterList() const
{
    // These are the ids readGlobalSettings looks up, so a rename has to reach both places. The two
    // autoHiHat fields are not parameters and stay out.
    return {{"global.handtiming", handTiming}, {"global.stealth.level", stealthLevel},
        {"global.stealth.fade", stealthFade}, {"global.autohh.threshold", autoHhThreshold},
        {"global.autohh.choke", autoHhChoke}, {"global.resamplerquality", resamplerQuality},
        {"duck.mode", duckMode}, {"duck.group", duckGroup}, {"duck.level", duckLevel}, {"bleed.mode", bleedMode}};
}

bool readVirtualMidiOutput(const juce::PropertySet& f) { return f.getBoolValue("virtualMidiOutput", true); }

AutoTrimSettings readAutoTrimSettings(const juce::PropertySet& f)
{
    AutoTrimSettings a;
    a.trimOnImport = f.getBoolValue("ui.library.autoTrimOnImport", a.trimOnImport);
    a.startDb = f.getIntValue("ui.library.autoTrimStartDb", a.startDb);
    a.endDb = f.getIntValue("ui.library.autoTrimEndDb", a.endDb);
    return a;
}

}  // namespace kv6::settings

namespace kv6::lib {
namespace {

// Each threshold is atomic by itself; the two are not published as a pair.
std::atomic<int> trimStart{-60};
std::atomic<int> trimEnd{-90};

// Candidates from the highest down; a later one wins only when strictly nearer.
int snap(int value, int highest, int lowest)
{
    int best = highest;
    // For a start value of -50, -48 is 2 away and beats -54; -27 is 3 from both -24 and -30 and
    // keeps -24. Values beyond either end get that end. The subtraction is done in long long
    // because an extreme int would overflow it.
    for (int c = highest; c >= lowest; c -= 6)
        if (std::abs(static_cast<long long>(value) - c) < std::abs(static_cast<long long>(value) - best))
            best = c;
    return best;
}

}  // namespace

void setAutoTrimThresholds(int startDb, int endDb)
{
    trimStart.store(snap(startDb, -24, -72));
    trimEnd.store(snap(endDb, -60, -120));
}

int autoTrimStartDb() { return trimStart.load(); }
int autoTrimEndDb() { return trimEnd.load(); }

}  // namespace kv6::lib
