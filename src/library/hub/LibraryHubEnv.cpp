/*
 * Builds the record of callbacks through which the library hub reaches JUCE, the file system,
 * audio measurement and the diagnostic log. The audio layer's hooks are split here: two become
 * members of the record, while the reader and the trim settings live on inside the measuring
 * callback.
 */
#include "library/hub/LibraryHubEnv.h"

#include "runtime/AppDataFolder.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "library/hub/LibraryServices.h"
#include "library/scan/MeasurementRows.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

namespace kv6::core {

LibraryHubEnv juceLibraryHubEnv() { return juceLibraryHubEnvWith(LibraryAudioHooks{}); }

LibraryHubEnv juceLibraryHubEnvWith(LibraryAudioHooks hooks)
{
    LibraryHubEnv env;
    env.post = [](std::function<void()> job) {
        // Without a message manager the job is dropped unrun.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync(std::move(job));
    };
    // The counter wraps, so elapsed time must be taken as an unsigned difference: from 0xFFFFFFF0
    // to 0x10 gives 32 ms.
    env.nowMs = [] { return static_cast<unsigned>(juce::Time::getMillisecondCounter()); };
    env.measurementDir = appDataFolder().getChildFile("Library Measurements").getFullPathName().toStdString();
    // These two members must be moved out before the measuring lambda below takes the rest of
    // hooks; read after that move they could be empty.
    env.noteLibraryPaths = std::move(hooks.noteLibraryPaths);
    env.retireAudioCache = std::move(hooks.retireAudioCache);
    env.measureAudio = [dir = env.measurementDir, hooks = std::move(hooks)](
                           std::string path, std::array<std::uint8_t, 16> digest) {
        juce::File(juce::String(dir)).createDirectory();
        // Read at each measurement, so a changed setting takes effect at the next file.
        lib::AudioMeasureOptions options;
        if (hooks.trimSettings)
            hooks.trimSettings(options.autoTrim, options.trimStartDb, options.trimEndDb);
        else
            options.autoTrim = lib::autoTrimOnImport.load(std::memory_order_relaxed);
        return lib::loadMeasurementRow(path, digest, dir, hooks.readAudio, options);
    };
    // An empty path yields an empty full name and counts as unreadable, without asking access().
    env.canRead = [](const std::string& path) {
        const juce::String full = juce::File(juce::String(path)).getFullPathName();
        return full.isNotEmpty() && ::access(full.toRawUTF8(), R_OK) == 0;
    };
    env.logLoadStats = [](int records, int snares, int ms, int status) {
        diag::dlog(0x0718, diag::EventValues{}.add(records).add(snares).add(ms).add(status));
    };
    env.logSaveStats = [](int records, int ms, int reason, bool written) {
        diag::dlog(0x0717, diag::EventValues{}.add(records).add(ms).add(reason).add(written ? 1 : 0));
    };
    env.logIssue = [](int category, int code, std::string subject, const char*) {
        // Category 2 logs only the last part of the path: /a/b/Kick.wav becomes Kick.wav. The
        // detail argument is not logged.
        const std::string text = category == 2 ? pathFileName(subject) : subject;
        diag::dlog(0x0A10, diag::EventValues{}.add(category).add(code), text.c_str());
    };
    env.stopWaitMs = 3000;
    return env;
}

}  // namespace kv6::core
