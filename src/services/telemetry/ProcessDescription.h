#pragma once
// What a processor tells the process-wide telemetry service and the crash-reporting kit
// about the running process when it is constructed.
#include "services/telemetry/CrashHooks.h"
#include "runtime/ProductVersion.h"
#include "services/telemetry/TelemetryService6.h"

#include <juce_core/juce_core.h>

namespace kv6::telem {

inline constexpr std::uint16_t kInstallLocationEvent = 0x0A30;

// The build's source commit, 12 lower-case hex digits. Any thread, wait-free.
const char* buildId() noexcept;

// JUCE's name of a wrapper type: "Undefined", "VST", "VST3", "AU", "AUv3", "AAX",
// "Standalone", "Unity", "LV2"; empty above 8. Any thread; allocates.
juce::String wrapperTypeName(int wrapperType);

// The process's start in ms since 1970, from the kernel's record of it (its start in
// clock ticks after boot, and the boot time); 0 when either cannot be read. Any thread;
// reads /proc, allocates.
std::int64_t processStartMs();

// "Linux " and the kernel's release. Any thread; allocates.
juce::String osDescription();

// The telemetry folder: "telemetry" in the product's support folder. Any thread; allocates.
juce::File telemetryFolder();

// The description of this process for a processor of `wrapperType` (a
// juce::AudioProcessor::WrapperType) in the host `hostDescription` (JUCE's description
// of the detected host; empty for none) at `hostPath`. Message thread; allocates.
TelemetryConfig describeProcess(int wrapperType, const juce::String& hostDescription, const juce::String& hostPath,
                                bool crashReportingActive, const juce::String& sessionId);

// The standalone application's crash-layer options for a session, with the
// installation's id. The layer runs in-process, so its handler is this executable. Any thread; allocates.
CrashSdkOptions crashReportingConfig(const juce::String& sessionId, const juce::String& installId);

// Installs `probe` as the service's main-thread probe unless it has one. Locks the
// service's stateLock. Any thread; allocates.
void installMainThreadProbe(TelemetryService6& service, std::function<bool()> probe);

// The first processor whose host is not one of the program's own tools configures the
// service with its description and the delivery settings of the app-wide settings file;
// the thread starts only when those turn telemetry on. Later ones change nothing.
// Returns true when this call configured it. Locks stateLock; reads the settings file.
// Message thread.
bool configureOnce(TelemetryService6& service, const TelemetryConfig& description);

// Once per process: deletes "ui.log" and "ui.log.old" in `folder` (a missing file is
// no error). Returns true for the call that did it. Any thread.
bool removeOldUiLogOnce(const juce::File& folder);

namespace testhooks {
// Lets the next removeOldUiLogOnce run again. Tests only.
void resetOldUiLogRemoval();
}  // namespace testhooks

}  // namespace kv6::telem
