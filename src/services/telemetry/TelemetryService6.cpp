#include "services/telemetry/TelemetryService6.h"

#include "runtime/Pending.h"

namespace kv6::telem {

TelemetryService6::TelemetryService6() : juce::Thread("kv6-telemetry") {}

TelemetryService6::~TelemetryService6() { stopThread(2000); }

void TelemetryService6::run()
{
    // Session markers, envelopes and the heartbeat watch belong to the telemetry work.
    KV6_PENDING("services");
}

bool isOwnToolHost(const juce::String& hostPath)
{
    const int cut = juce::jmax(hostPath.lastIndexOfChar('/'), hostPath.lastIndexOfChar('\\'));
    const juce::String name = hostPath.substring(cut + 1);
    return name.startsWithIgnoreCase("kv6") || name.startsWithIgnoreCase("araprobe");
}

int parseErrorNumber(const juce::String& text)
{
    const juce::String lower = text.toLowerCase();
    int from = 0;
    for (int occurrence = 0; occurrence < 8; ++occurrence) {
        const int at = lower.indexOf(from, "error");
        if (at < 0)
            return 0;
        int i = at + 5;
        while (i < lower.length() && (lower[i] == ' ' || lower[i] == '#' || lower[i] == ':'))
            ++i;
        int number = 0, digits = 0;
        while (digits < 4 && i < lower.length() && lower[i] >= '0' && lower[i] <= '9') {
            number = number * 10 + static_cast<int>(lower[i] - '0');
            ++digits;
            ++i;
        }
        if (digits > 0 && number >= 1 && number <= 999)
            return number;
        from = at + 5;
    }
    return 0;
}

void TelemetryService6::noteErrorDialog(const juce::String& title, const juce::String& text,
                                        const juce::StringPairArray& details)
{
    const int code = parseErrorNumber(title + " " + text);
    if (code <= 0)
        return;
    const std::lock_guard<std::recursive_mutex> state(stateMutex);
    if (static_cast<int>(reportedErrorCodes.size()) >= kMaxReportedErrorCodes)
        return;
    for (int seen : reportedErrorCodes)
        if (seen == code)
            return;
    reportedErrorCodes.push_back(code);
    pendingErrorDialogs.push_back({code, title, text, details});
    const std::lock_guard<std::mutex> w(wakeMutex);
    wakeFlag = true;
    wake.notify_all();
}

void TelemetryService6::wakeForMarker()
{
    markerDirty.store(1);
    const std::lock_guard<std::mutex> w(wakeMutex);
    wakeFlag = true;
    wake.notify_all();
}

void TelemetryService6::markTeardownStart()
{
    if (teardownCount.fetch_add(1) == 0) {
        const juce::Time now = juce::Time::getCurrentTime();
        teardownStartMs.store(now.toMilliseconds());
    }
    wakeForMarker();
}

void TelemetryService6::markTeardownEnd()
{
    if (teardownCount.fetch_sub(1) == 1)
        teardownStartMs.store(0);
    wakeForMarker();
}

}  // namespace kv6::telem
