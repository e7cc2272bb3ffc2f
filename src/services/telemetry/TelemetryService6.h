#pragma once
// The process-wide telemetry service (thread "kv6-telemetry"). The processor
// holds it through a shared pointer; what the thread does (session markers,
// envelopes, heartbeats) comes with the telemetry work.
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kv6::telem {

struct TelemetryConfig {
    juce::String version, pluginFormat, hostName, hostPath, os;
    bool crashReportingActive = false;
    std::int64_t processId = 0, processStartMs = 0;
    juce::String buildId, sessionId, telemetryFolder;
};

class TelemetryService6 : public juce::Thread {
public:
    TelemetryService6();
    ~TelemetryService6() override;

    void run() override;

    std::recursive_mutex stateMutex;
    std::recursive_mutex sendMutex;
    std::recursive_mutex streamMutex;
    bool configured = false;
    TelemetryConfig description;
    std::function<void(const juce::String&)> logSink;
    std::function<bool()> mainThreadProbe;

    // Waits in ms: 30000, 20000, 60000, 45000, 300000, 90000, 5000, 60000, 10000, and a final 1.
    std::array<std::int64_t, 10> timing{30000, 20000, 60000, 45000, 300000, 90000, 5000, 60000, 10000, 1};

    std::atomic<std::int32_t> teardownCount{0};
    std::atomic<std::int64_t> teardownStartMs{0};
    std::atomic<std::uint8_t> markerDirty{0};
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool wakeFlag = false;

    // An error dialog the user saw, waiting for the telemetry thread.
    struct ErrorDialogRecord {
        int code = 0;
        juce::String title, text;
        juce::StringPairArray details;
    };
    static constexpr int kMaxReportedErrorCodes = 8;
    // Under stateMutex.
    std::vector<int> reportedErrorCodes;
    std::vector<ErrorDialogRecord> pendingErrorDialogs;

    // Queues a report of an error dialog once per error number and for at most 8
    // numbers per process, then wakes the thread. Lock order: stateMutex, then
    // wakeMutex. Any thread, locks, allocates.
    void noteErrorDialog(const juce::String& title, const juce::String& text, const juce::StringPairArray& details);

    // An instance's teardown begins or ends. The count is shared by every instance: the
    // start time (wall clock, ms) is set when it goes from 0 to 1 and cleared when it is
    // back at 0, so overlapping teardowns keep the first one's start. Each marks the
    // session marker dirty and wakes the thread. Any thread; locks wakeMutex.
    void markTeardownStart();
    void markTeardownEnd();

    // Marks the session marker dirty and wakes the thread. Any thread; locks wakeMutex.
    void wakeForMarker();
};

// The error number quoted after the word "error" (any case; blanks, '#' and ':'
// skipped; up to 4 digits), 1..999, or 0; at most eight occurrences are read.
// Any thread, allocates.
int parseErrorNumber(const juce::String& text);

// True when the file name after the last "/" or "\" starts with "kv6" or
// "araprobe", in any case: the program's own tools start no telemetry.
bool isOwnToolHost(const juce::String& hostPath);

}  // namespace kv6::telem
