#include "processor/shared/ProcessServices.h"

#include "ara/AraSupport.h"
#include "midi/VirtualMidiOutputPort.h"
#include "runtime/SharedService.h"
#include "services/telemetry/TelemetryService6.h"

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
    link.attach(&bus->triggerLink, static_cast<std::int32_t>(number));
}

std::shared_ptr<VirtualMidiOutputPort> acquireVirtualMidiPort()
{
    return VirtualMidiOutputPort::acquire();
}

std::shared_ptr<map::MapSession::Fkp6> mapCacheHolder()
{
    static std::shared_ptr<map::MapSession::Fkp6> cache = std::make_shared<map::MapSession::Fkp6>();
    return cache;
}

}  // namespace kv6
