#pragma once
// Everything the library index hub reaches outside its own data: the clock, the
// message thread, file access, audio measurement, cache upkeep and the log. Every
// member but nowMs may be empty; the hub then does without it.
#include "format/Result.h"
#include "format/instruments/WavData.h"
#include "library/scan/ScanCore.h"

#include <functional>
#include <string>
#include <vector>

namespace kv6::core {

struct LibraryHubEnv {
    // Runs the job later on the message thread (or drops it). Any thread.
    std::function<void(std::function<void()> job)> post;
    // A wrapping millisecond clock; required. Any thread.
    std::function<unsigned()> nowMs;
    // The measurement row of an audio file; the worker's thread.
    lib::ScanCore::MeasureAudio measureAudio;
    // Where the measurement rows lie; empty switches their upkeep off.
    std::string measurementDir;
    // One retirement step of the audio cache; true while work remains. The worker's thread.
    std::function<bool()> retireAudioCache;
    // Every indexed path once per loaded index. The worker's thread.
    std::function<void(const std::vector<std::string>& paths)> noteLibraryPaths;
    // A read-access test of an existing folder; empty counts as readable. The worker's thread.
    std::function<bool(const std::string& path)> canRead;
    // (records, snare records, ms, status). The worker's thread.
    std::function<void(int, int, int, int)> logLoadStats;
    // (records, ms, reason, written). The worker's thread.
    std::function<void(int, int, int, bool)> logSaveStats;
    // (category, code, subject, detail or null). The worker's thread.
    std::function<void(int category, int code, std::string subject, const char* detail)> logIssue;
    // How long teardown waits for the worker before leaving it detached.
    unsigned stopWaitMs = 3000;
};

// What only the audio layer can give the library's measurements: its audio file
// reader and the auto-trim settings at the time of each measurement.
struct LibraryAudioHooks {
    std::function<fmt::Result<lib::WavData>(const std::string& path)> readAudio;
    std::function<void(bool& autoTrim, int& startDb, int& endDb)> trimSettings;
    // The audio cache's upkeep: noteLibraryPaths and retireAudioCache of the record.
    std::function<void(const std::vector<std::string>& paths)> noteLibraryPaths;
    std::function<bool()> retireAudioCache;
};

// The record the application uses: JUCE's message loop and millisecond counter,
// the measurement rows in "Library Measurements" of the app data folder (read,
// or measured through the hooks' reader and written), an access(R_OK) test and
// the diagnostic events 0x0718, 0x0717 and 0x0A10. Without a reader only
// existing rows are used; without trim settings the library's auto-trim flag
// with -60 and -90 dB applies. The audio cache hooks come from the hooks too.
// Any thread; allocates.
LibraryHubEnv juceLibraryHubEnv();
LibraryHubEnv juceLibraryHubEnvWith(LibraryAudioHooks hooks);

}  // namespace kv6::core
