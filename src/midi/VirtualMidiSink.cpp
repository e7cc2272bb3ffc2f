#include "midi/VirtualMidiSink.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <unistd.h>

namespace kv6::midi {
namespace {

constexpr const char* kSequencerDevice = "/dev/snd/seq";

class AlsaMidiSink final : public VirtualMidiSink {
public:
    ~AlsaMidiSink() override { close(); }

    bool open(const std::string& name) override
    {
        close();
        // JUCE's sequencer client asserts and keeps a half-made port when the
        // device cannot be opened: ask the system first.
        if (::access(kSequencerDevice, R_OK | W_OK) != 0)
            return false;
        output = juce::MidiOutput::createNewDevice(juce::String::fromUTF8(name.c_str()));
        return output != nullptr;
    }

    void send(const std::uint8_t* bytes, int length) override
    {
        if (output == nullptr || bytes == nullptr || length < 1)
            return;
        output->sendMessageNow(juce::MidiMessage(bytes, length));
    }

    void close() override { output.reset(); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

}  // namespace

std::unique_ptr<VirtualMidiSink> makeAlsaMidiSink()
{
    return std::make_unique<AlsaMidiSink>();
}

}  // namespace kv6::midi
