#pragma once
// The host of the one plug-in the processor can host. Built in place as a
// processor member with its plug-in formats registered; loading, preparing
// and running a hosted plug-in come with the hosting work. On Linux only
// VST3 exists: JUCE has no AudioUnit format here.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kv6 {

class KVPluginHost {
public:
    KVPluginHost();

    juce::AudioPluginFormatManager formats;
    double hostRate = 44100.0;
    int hostBlock = 512;
    std::mutex prepareMutex;
    std::mutex stateMutex;
    std::mutex snapshotMutex;
    std::uint64_t prepareSerial = 0;
    std::atomic<std::uint8_t> preparePending{0};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::array<float, 16> mixGains{};
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

}  // namespace kv6
