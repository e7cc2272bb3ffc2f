#pragma once
// The crash-reporting kit's hook table. The standalone application's main
// publishes it in activeCrashHooks before JUCE creates anything; the processor
// reaches the kit only through that slot and runs without crash reporting while
// it is empty (inside a plug-in host it always is).
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace kv6::telem {

// What the processor hands to the kit's init.
struct CrashReportingConfig {
    juce::String version;         // the kit's release is "kolvaren6@" + version
    juce::String databasePath;    // folder of the kit's database
    juce::String handlerPath;     // the kit's handler executable
    bool development = false;     // environment "development" instead of "production"
    juce::String userId;          // the installation id; empty for none
    juce::String attachmentPath;  // a file attached to crash reports; empty for none
    juce::String sourceCommit;
};

// The table, fields in this order. Any entry may be null.
struct CrashSdkHooks {
    bool (*init)(const CrashReportingConfig* options) = nullptr;  // true when the kit runs
    void (*shutdown)() = nullptr;
    bool (*isActive)() = nullptr;
    std::uint64_t reserved = 1;  // read by nobody
    void (*setTag)(const char* name, const char* value) = nullptr;
};

// The application's own table.
extern const CrashSdkHooks crashSdkHooks;

// The process-wide slot: null until the standalone application's main stores
// &crashSdkHooks in it. Any thread, wait-free.
extern std::atomic<const CrashSdkHooks*> activeCrashHooks;

inline constexpr std::uint16_t kNoCrashHooksEvent = 0x0A01;

// The kit's start, once per process: the first caller claims it with an atomic
// exchange and calls the slot's init with the options it makes (made only
// then, and only when there is an init to call); its answer is kept and
// every later caller gets it without calling again. With no table or no init in
// the slot it logs event 0x0A01 (no text) and the answer is false. A caller that
// comes while the first one is still inside init gets false. Message thread;
// locks (the log), allocates.
bool startCrashReportingOnce(const std::function<CrashReportingConfig()>& makeOptions);

// The slot's shutdown, when the slot and the entry are there. Message thread.
void shutDownCrashReporting();

// The slot's isActive answer; false without a table or entry. Any thread, wait-free.
bool crashReportingActive() noexcept;
// One crash-scope tag through the slot's setTag, when the slot and the entry
// are there. Message thread.
void setCrashTag(const char* name, const char* value);

namespace testhooks {
// Forgets the once-per-process start, so a test can start again. Tests only.
void resetCrashReportingStart() noexcept;
}  // namespace testhooks

}  // namespace kv6::telem
