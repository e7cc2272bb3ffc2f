/*
 * Collects facts about the running process from /proc, uname and the support folder and packs them
 * into the structs that the telemetry service and the crash-reporting kit take. describeProcess
 * builds the TelemetryConfig that configureOnce later hands to the service, so the telemetry
 * folder travels between them as a path string. The /proc readers report failure as -1, which
 * processStartMs turns into 0. The one piece of state kept here is an atomic flag that lets the
 * deletion of old log files run once.
 */
#include "services/telemetry/ProcessDescription.h"

#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "services/telemetry/BuildId.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

namespace kv6::telem {
namespace {

std::atomic<bool> oldUiLogRemoved{false};

// Field 22 of /proc/self/stat (the start in clock ticks after boot): the fields after the
// command name, which is in parentheses and may hold blanks.
long long startTicks()
{
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The name may itself hold a ')', so the search runs from the end: in "12 (a) b) S 1" it finds
    // the one before " S 1".
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 1));
    // Twenty reads, f from 3 to 22, each overwrite this string, so the last one leaves the start
    // time in it.
    std::string field;
    // After the name: state is field 3, starttime field 22.
    for (int f = 3; f <= 22; ++f)
        if (!(rest >> field))
            return -1;
    try {
        return std::stoll(field);
    } catch (...) {
        return -1;
    }
}

long long bootSeconds()
{
    std::ifstream in("/proc/stat");
    std::string key;
    long long value = -1;
    while (in >> key) {
        if (key == "btime") {
            in >> value;
            // A malformed number leaves 0 here and an early end of input leaves -1; processStartMs
            // rejects both with boot < 1.
            return value;
        }
        std::string skip;
        std::getline(in, skip);
    }
    return -1;
}

}  // namespace

const char* buildId() noexcept { return KV6_BUILD_ID; }

juce::String wrapperTypeName(int wrapperType)
{
    // JUCE's numeric wrapper type is the index, so the order, the bound 8 below and the constant 6
    // in describeProcess depend on this list.
    static const char* const names[] = {"Undefined", "VST", "VST3", "AU", "AUv3", "AAX", "Standalone", "Unity", "LV2"};
    if (wrapperType < 0 || wrapperType > 8)
        return {};
    return names[wrapperType];
}

std::int64_t processStartMs()
{
    const long long ticks = startTicks();
    const long long boot = bootSeconds();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (ticks < 0 || boot < 1 || hz <= 0)
        return 0;
    // Multiplying before dividing keeps the part below a second: boot 1700000000, ticks 12345 and
    // hz 100 give 1700000000000 + 123450 = 1700000123450.
    return static_cast<std::int64_t>(boot) * 1000 + static_cast<std::int64_t>(ticks) * 1000 / hz;
}

juce::String osDescription()
{
    struct utsname u {};
    if (::uname(&u) != 0)
        return "Linux";
    return juce::String("Linux ") + juce::String(static_cast<const char*>(u.release));
}

juce::File telemetryFolder()
{
    return juce::File(juce::String::fromUTF8(core::supportFolder().c_str())).getChildFile("telemetry");
}

TelemetryConfig describeProcess(int wrapperType, const juce::String& hostDescription, const juce::String& hostPath,
                                bool crashReportingActive, const juce::String& sessionId)
{
    TelemetryConfig d;
    d.version = kProductVersion;
    d.pluginFormat = wrapperTypeName(wrapperType);
    constexpr int standalone = 6;
    d.hostName = wrapperType == standalone ? juce::String("Kolvaren 6 (standalone)")
                 : hostDescription.isNotEmpty() ? hostDescription
                                                : juce::String("Unknown");
    d.hostPath = hostPath;
    d.os = osDescription();
    d.crashReportingActive = crashReportingActive;
    d.processId = static_cast<std::int64_t>(::getpid());
    d.processStartMs = processStartMs();
    d.buildId = buildId();
    // The session id is passed on for the standalone application alone; in a host the field stays
    // empty.
    d.sessionId = wrapperType == standalone ? sessionId : juce::String();
    d.telemetryFolder = telemetryFolder().getFullPathName();
    return d;
}

CrashSdkOptions crashReportingConfig(const juce::String& sessionId, const juce::String& installId)
{
    CrashSdkOptions c;
    c.version = kProductVersion;
    c.databasePath = juce::File(juce::String::fromUTF8(core::supportFolder().c_str())).getChildFile("SentryDB").getFullPathName();
    c.handlerPath = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    c.development = false;
    c.userId = installId;
    c.attachmentPath = telemetryFolder().getChildFile("log-" + sessionId + ".txt").getFullPathName();
    c.sourceCommit = buildId();
    return c;
}

void installMainThreadProbe(TelemetryService6& service, std::function<bool()> probe)
{
    service.setProbeIfUnset(std::move(probe));
}

bool configureOnce(TelemetryService6& service, const TelemetryConfig& description)
{
    // Returning before configure leaves the service unconfigured, so a later processor in another
    // host can still set it up.
    if (isOwnToolHost(description.hostPath))
        return false;
    // The thread starts only when the user opted in and named an endpoint.
    return service.configure(description, juce::File(description.telemetryFolder),
                             [](const juce::String& line) { diag::appendLine(line.toStdString()); },
                             readDeliverySettings());
}

bool removeOldUiLogOnce(const juce::File& folder)
{
    // exchange sets the flag and reads its old value in one step, so of two threads arriving
    // together one does the deletion. The flag is set before the files go, so a failed deletion is
    // not tried again.
    if (oldUiLogRemoved.exchange(true))
        return false;
    folder.getChildFile("ui.log").deleteFile();
    folder.getChildFile("ui.log.old").deleteFile();
    return true;
}

namespace testhooks {
void resetOldUiLogRemoval() { oldUiLogRemoved.store(false); }
}  // namespace testhooks

}  // namespace kv6::telem
