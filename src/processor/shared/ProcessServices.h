#pragma once
// The objects every processor instance of the process shares: the telemetry
// service, the bus between instances, the virtual MIDI port, the ARA reader
// thread (each alive while some processor holds it) and the map cache (alive
// until the process exits and the last processor let go).
#include "analysis/map/session/MapSession.h"
#include "audio/pass/TriggerLink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kv6 {

class VirtualMidiOutputPort;

namespace telem {
class TelemetryService6;
// The live service, or a new one with its thread not started.
std::shared_ptr<TelemetryService6> acquireTelemetryService();
}  // namespace telem

namespace ara {
class SharedTimeSliceThread6;
// The live reader thread, or a new one, started at normal priority.
std::shared_ptr<SharedTimeSliceThread6> acquireAraReader();
}  // namespace ara

// The bus shared between the instances of one process: a head with an
// instance counter (preparation takes ids from it) and 32 slot records whose
// meaning belongs to the render engine. Zero-filled when made.
struct alignas(64) KvSharedBus {
    struct Slot {
        std::array<std::atomic<std::uint64_t>, 8> words{};
    };
    std::atomic<std::uint32_t> instanceCounter{0};
    std::array<Slot, 32> slots{};
    // The trigger link between the instances' six-lane passes.
    render::TriggerLinkRing triggerLink{};
};

std::shared_ptr<KvSharedBus> acquireSharedBus();

// Connects an engine's side of the trigger link to the bus's ring under the
// instance's number; without a bus the link is off (number 0). Reading starts
// at the head the ring has now. Message thread, under the callback lock.
void connectTriggerLink(render::TriggerLinkState& link, KvSharedBus* bus, std::uint32_t number) noexcept;

// The live port, or a new closed one. Its unavailability is said once per process;
// inPluginHost: its lines go to the diagnostic log, else to standard error. Any
// thread; allocates.
std::shared_ptr<VirtualMidiOutputPort> acquireVirtualMidiPort(bool inPluginHost);

// Whether this process has said that its virtual MIDI output is unavailable (it says so once).
// Any thread; neither locks nor allocates.
std::atomic<bool>& virtualMidiUnavailableSaid();

// The process-wide map cache, made on first use.
std::shared_ptr<map::MapSession::Fkp6> mapCacheHolder();

}  // namespace kv6
