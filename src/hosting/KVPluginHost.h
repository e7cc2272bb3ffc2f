#pragma once
// The host of the one plug-in the processor can host. Built in place as a
// processor member with its plug-in formats registered. This holds its
// preparation for the processor's rate and block size and the record the
// block render reads; loading, bus negotiation, state capture and the editor
// window come with the hosting work. On Linux only VST3 exists: JUCE has no
// AudioUnit format here.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6 {

namespace host {
// The audio-side record of a hosted instance: what the block render runs.
// Its first member owns the instance; its buffers and channel routing come
// with the hosting work.
struct HostedChain {
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
}  // namespace host

namespace host::event {
inline constexpr std::uint16_t preparePosted = 0x0918;  // a preparation posted to the message thread
}  // namespace host::event

class KVPluginHost {
public:
    KVPluginHost();
    // Tells posted work the host is gone, then frees the records.
    ~KVPluginHost();
    KVPluginHost(const KVPluginHost&) = delete;
    KVPluginHost& operator=(const KVPluginHost&) = delete;

    // The record the block render reads, the count of blocks that passed the
    // hosted stage, and the records withdrawn while a block may still hold them.
    struct PublishedSlot {
        struct Retired {
            std::unique_ptr<host::HostedChain> record;
            std::int64_t stamp = 0;
        };
        std::atomic<host::HostedChain*> record{nullptr};
        std::atomic<std::int64_t> useCounter{0};
        std::vector<Retired> retired;
    };

    // Prepares the hosted instance for a rate and block size. On the message
    // thread (or with its lock held) at once; from any other thread the work
    // is posted there and only the newest request is carried out. preparePending
    // stays 1 until the newest request has run.
    void prepare(double rate, int block);
    // The message-thread work of prepare: stores the rate and block (at least
    // 16), takes the instance out of the published record and negotiates it
    // again; an instance that cannot be negotiated is deleted.
    void prepareNow(double rate, int block);

    // Tries the instance's bus layouts at the host rate and block; on success
    // takes the instance into a new published record and returns "". On
    // failure the instance stays with the caller and the reason is returned.
    juce::String negotiateBuses(std::unique_ptr<juce::AudioPluginInstance>& instance, const juce::String& stateBase64);
    // Captures the hosted plug-in's state as the latest snapshot.
    void refreshStateSnapshot();
    // Exchanges the slot with null and retires the record it held, stamped
    // with the slot's use counter.
    static void withdrawPublished(PublishedSlot& slot);

    juce::AudioPluginFormatManager formats;
    double hostRate = 44100.0;
    int hostBlock = 512;
    std::mutex prepareMutex;
    std::mutex stateMutex;
    std::mutex snapshotMutex;
    std::int64_t prepareSerial = 0;
    std::atomic<std::uint8_t> preparePending{0};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::array<float, 16> mixGains{};
    std::int32_t busyCount = 0;
    host::HostedChain* current = nullptr;  // the record published now (owned through the slot)
    PublishedSlot published;
};

}  // namespace kv6
