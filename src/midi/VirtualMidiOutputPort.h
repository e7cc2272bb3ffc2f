#pragma once
// The standalone application's virtual MIDI output "KOLVAREN 6", one per
// process and shared by every processor instance. It is created closed; the
// port itself (the ALSA sequencer client and its sender thread "kv6-t08")
// comes with the MIDI output work.
#include "midi/VirtualMidiQueue.h"

#include <cstdint>
#include <mutex>

namespace kv6 {

class VirtualMidiOutputPort {
public:
    // Opens or closes the port; the caller holds `mutex`.
    void setOpen(bool open);
    bool isOpen() const { return opened; }

    std::recursive_mutex mutex;
    std::int32_t userCount = 0;
    bool wantedOpen = true;
    // What the block render sends, with the port's enabled byte; the sender
    // thread comes with the port.
    VirtualMidiQueue sendQueue;

private:
    bool opened = false;
};

}  // namespace kv6
