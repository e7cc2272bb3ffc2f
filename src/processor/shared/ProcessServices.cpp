/*
 * Gives callers in one process access to common objects. The telemetry service, reader thread and
 * bus come from acquireSharedService, each with a lambda that builds it, while the notice flag and
 * map cache are function-local statics created on first call.
 */
#include "processor/shared/ProcessServices.h"

#include "ara/AraSupport.h"
#include "midi/VirtualMidiOutputPort.h"
#include "runtime/DiagLog.h"
#include "runtime/SharedService.h"
#include "services/telemetry/TelemetryService6.h"

#include <atomic>
#include <string_view>

namespace kv6 {

namespace telem {
std::shared_ptr<TelemetryService6> acquireTelemetryService()
{
    return acquireSharedService<TelemetryService6>([] { return std::make_shared<TelemetryService6>(); });
}
}  // namespace telem

namespace ara {
std::shared_ptr<SharedTimeSliceThread6> acquireAraReader()
{
    return acquireSharedService<SharedTimeSliceThread6>([] {
        auto t = std::make_shared<SharedTimeSliceThread6>();
        // Started inside the factory, so a newly built reader is already running when handed out.
        t->startThread(juce::Thread::Priority::normal);
        return t;
    });
}
}  // namespace ara

std::shared_ptr<KvSharedBus> acquireSharedBus()
{
    return acquireSharedService<KvSharedBus>([] { return std::make_shared<KvSharedBus>(); });
}

void connectTriggerLink(render::TriggerLinkState& link, KvSharedBus* bus, std::uint32_t number) noexcept
{
    if (bus == nullptr) {
        link.attach(nullptr, 0);
        return;
    }
    // The link receives a raw address inside the bus, without ownership: the bus must outlive the
    // link's use of it.
    link.attach(&bus->triggerLink, static_cast<std::int32_t>(number));
}

std::atomic<bool>& virtualMidiUnavailableSaid()
{
    // Said once per process: a host makes and drops instances (a scan, each track).
    static std::atomic<bool> said{false};
    return said;
}

std::shared_ptr<VirtualMidiOutputPort> acquireVirtualMidiPort(bool inPluginHost)
{
    VirtualMidiOutputPort::Options options;
    options.unavailableSaid = &virtualMidiUnavailableSaid();
    // A host's console is not ours: inside one the port's lines go to the plug-in's log.
    if (inPluginHost)
        options.writeLine = [](const std::string& text) {
            std::string_view line(text);
            // Strips every trailing newline: "ready\n\n" is logged as "ready", and text of
            // newlines alone as an empty line.
            while (!line.empty() && line.back() == '\n')
                line.remove_suffix(1);
            diag::appendLine(line);
        };
    return VirtualMidiOutputPort::acquire(options);
}

std::shared_ptr<map::MapSession::Fkp6> mapCacheHolder()
{
    // The static holds its own reference, so the cache survives after callers drop theirs.
    static std::shared_ptr<map::MapSession::Fkp6> cache = std::make_shared<map::MapSession::Fkp6>();
    return cache;
}

}  // namespace kv6
