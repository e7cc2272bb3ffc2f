#pragma once
// The crash-reporting hook table. The standalone application's main publishes its
// table in crashSdkHooks before JUCE creates anything; the processor reaches the crash
// layer only through that pointer and runs without crash reporting while it is null
// (inside a plug-in host it always is).
//
// On Linux the table's layer is our own, in-process: signal handlers on an alternate
// stack write a minimal minidump into "<databasePath>/completed" from buffers built
// beforehand, and the next session's dead-session scan reports it. The layer uploads
// nothing itself and starts only while the user's telemetry opt-in is on.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv6::telem {

// What the processor hands to the layer's init.
struct CrashSdkOptions {
    juce::String version;         // the release is "kolvaren6@" + version
    juce::String databasePath;    // folder of the crash database
    juce::String handlerPath;     // the handler executable: the application itself here
    bool development = false;     // environment "development" instead of "production"
    juce::String userId;          // the installation id; empty for none
    juce::String attachmentPath;  // a file attached to crash reports; empty for none
    juce::String sourceCommit;
};

// The table, entries in this order. Any entry may be null.
struct CrashSdkHookTable {
    bool (*init)(const CrashSdkOptions* options) = nullptr;  // true when the layer runs
    void (*shutdown)() = nullptr;
    bool (*isActive)() = nullptr;
    void (*setTag)(const char* key, const char* value) = nullptr;
};

// The application's own table (the Linux crash layer).
extern const CrashSdkHookTable applicationCrashHookTable;

// The process-wide pointer: null until the standalone application's main stores
// &applicationCrashHookTable in it. Any thread, wait-free.
extern std::atomic<const CrashSdkHookTable*> crashSdkHooks;

inline constexpr std::uint16_t kNoCrashHooksEvent = 0x0A01;

// The layer's entries. crashSdkInit: returns false at once, logging nothing, unless
// the telemetry opt-in and endpoint are on; then checks the handler path (0x0A02),
// installs the handlers (0x0A03 when it cannot), logs 0x0A04 and arms the test crash
// when "KV6_SENTRY_TEST_CRASH" is set. Message thread; locks the log, allocates.
bool crashSdkInit(const CrashSdkOptions* options);
// Clears the log forwarder under the log's line lock, then restores the previous
// signal handlers. A second call does nothing. Message thread.
void crashSdkShutdown();
// Any thread, wait-free.
bool crashSdkIsActive();
// Stores a tag in the layer's fixed table (32 tags; keys cut at 63 bytes, values at
// 255). Ignored with a null key or value, or while the layer is not running. Any
// thread; locks the tag table's mutex.
void crashSdkSetTag(const char* key, const char* value);
// The log's line hook while the layer runs: every line without a routine code becomes
// a breadcrumb, scrubbed of user names; the newest 200 are kept. Any thread that logs,
// inside the log's line lock; locks the breadcrumb mutex, allocates.
void crashSdkForwardLogLine(const std::string& line);

// Rebuilds the module list the handler writes (from /proc/self/maps) into the buffer
// the handler does not read, then publishes it. Nothing while the layer is not
// running. The telemetry thread at each marker write; reads /proc, allocates.
void refreshCrashModuleList();

// What the layer holds, for tests: the tags and breadcrumbs, the dump path the handler
// writes, and the handlers installed. Any thread; locks, allocates.
struct CrashLayerState {
    bool active = false;
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::string> breadcrumbs;
    std::string dumpPath, release, environment, userId, attachmentPath, transaction;
};
CrashLayerState crashLayerState();

// The layer's start, once per process: the first caller claims it with an atomic
// exchange and calls the table's init with the options it makes (made only then, and
// only when there is an init to call); its answer is kept and every later caller gets
// it without calling again. With no table or no init it logs event 0x0A01 (no text)
// and the answer is false. A caller that comes while the first one is still inside
// init gets false. Message thread; locks (the log), allocates.
bool startCrashReportingOnce(const std::function<CrashSdkOptions()>& makeOptions);

// The table's shutdown, when the table and the entry are there. Message thread.
void shutDownCrashReporting();

// The table's isActive answer; false without a table or entry. Any thread, wait-free.
bool crashReportingActive() noexcept;
// One crash-scope tag through the table's setTag, when the table and the entry
// are there. Message thread.
void setCrashTag(const char* name, const char* value);

namespace testhooks {
// Forgets the once-per-process start, so a test can start again. Tests only.
void resetCrashReportingStart() noexcept;
}  // namespace testhooks

}  // namespace kv6::telem
