#pragma once
// Where the virtual MIDI output's messages go: a named output other programs
// on the machine can subscribe to. On Linux that is an ALSA sequencer port.
#include <cstdint>
#include <memory>
#include <string>

namespace kv6::midi {

class VirtualMidiSink {
public:
    virtual ~VirtualMidiSink() = default;
    // Publishes the output under the name; false when the system has none to
    // offer. Message thread (the port's open mutex held); allocates.
    virtual bool open(const std::string& name) = 0;
    // Sends one complete message at once. Only between a successful open and
    // the next close; the port's sender thread; may allocate.
    virtual void send(const std::uint8_t* bytes, int length) = 0;
    // Withdraws the output; nothing happens when it is not open. Message
    // thread, after the sender has been joined; may free.
    virtual void close() = 0;
};

// The ALSA sequencer sink through JUCE: a client and a readable, subscribable
// port both named as opened. Without a sequencer device its open fails before
// JUCE is asked, so nothing half-made is left behind. Any thread; allocates.
std::unique_ptr<VirtualMidiSink> makeAlsaMidiSink();

}  // namespace kv6::midi
