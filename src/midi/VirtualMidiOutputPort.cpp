#include "midi/VirtualMidiOutputPort.h"

#include "runtime/Pending.h"

namespace kv6 {

void VirtualMidiOutputPort::setOpen(bool open)
{
    // No port is made yet: it stays closed whatever was asked.
    KV6_PENDING("midi");
    if (!open)
        opened = false;
}

}  // namespace kv6
