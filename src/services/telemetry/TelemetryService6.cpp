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

}  // namespace kv6::telem
