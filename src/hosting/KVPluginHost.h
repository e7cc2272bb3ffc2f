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
inline constexpr int kMaxHostedChannels = 24;
// Room in the chain's MIDI buffer: the block's note list (384 three-byte
// events with their headers) and what the plug-in adds, four times over.
inline constexpr int kHostedMidiReserveBytes = 4 * 384 * 9;

// Where a plug-in output channel lands in the stereo bus.
namespace placement {
inline constexpr std::uint8_t both = 0, left = 1, right = 2;
}

// The audio-side record of a hosted instance: what the output stage runs.
// Everything is sized when the record is built; a block only reads the sizes,
// fills the buffers and reads the placements (which the mixer may change).
struct HostedChain {
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> work;  // max(inputs, outputs) channels of maxBlock frames
    juce::MidiBuffer midi;          // reserved: a block's events never grow it
    std::int32_t maxBlock = 0;
    std::int32_t inputChannels = 0;
    std::int32_t outputChannels = 0;
    std::int32_t gainRampLength = 0;  // frames a channel gain change takes
    std::array<std::atomic<std::uint8_t>, kMaxHostedChannels> placement{};
    juce::AudioBuffer<float> bus;  // the stereo mix of the output channels
    // Never reused within a process: an output stage that sees a new serial
    // starts its channel ramps afresh, even at a reused address.
    std::uint64_t serial = 0;
};

// The channel gain ramp length at a rate: 5 ms, at least one frame. Any
// thread, wait-free.
std::int32_t hostedGainRampFrames(double rate) noexcept;

// Sizes a chain's buffers for its instance's channel counts and a maximum
// block, reserves its MIDI buffer and places the outputs: one channel on both
// sides, otherwise even channels left and odd ones right. "" on success, else
// why not (no instance, no output, more than 24 channels, a block below 1).
// Message thread; allocates.
juce::String prepareHostedChain(HostedChain& chain, int maxBlock, std::int32_t gainRampLength);
}  // namespace host

namespace host::event {
inline constexpr std::uint16_t preparePosted = 0x0918;  // a preparation posted to the message thread
inline constexpr std::uint16_t editorFollowed = 0x091B;  // the editor window followed the processor's editor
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
    // Takes a negotiated instance into a new published record: prepares it for
    // the host rate and block, sizes the record (prepareHostedChain), publishes
    // it and retires the record it replaces. "" on success; on failure the
    // instance stays with the caller and the reason is returned. This is what
    // bus negotiation ends with. Message thread; allocates.
    juce::String publishChain(std::unique_ptr<juce::AudioPluginInstance>& instance);
    // Frees the retired records no block can still hold: those stamped before
    // the use counter moved on. Message thread; frees, never allocates.
    static void releaseRetired(PublishedSlot& slot);
    // Captures the hosted plug-in's state as the latest snapshot.
    void refreshStateSnapshot();

    // ---- The hosted editor's window, as the processor's poll follows it ----
    // Opening, the child-window rules and closing come with the editor window
    // work; until then no window is ever open. Message thread only.
    //
    // Opens the window, or raises it when it is open; true when a window is
    // open afterwards. Message thread; allocates.
    bool openEditorWindow(bool takeFocus);
    // Makes the window a child of the processor editor's window when it has
    // one (opening: called by openEditorWindow). Message thread.
    void attachEditorToHostWindow(bool opening);
    // Whether the processor runs inside the out-of-process AudioUnit host,
    // where its editor lives in no window of this process. Linux has none.
    // Any thread; no lock.
    static constexpr bool isAuHostingService() noexcept { return false; }

    std::unique_ptr<juce::DocumentWindow> editorWindow;  // the open window; null when closed
    void* attachedParent = nullptr;                      // the native window it was last attached to
    bool reparentPending = false;                        // the attachment must be made again
    juce::AudioProcessor* reopenFor = nullptr;           // the instance whose window to open again
    juce::Component::SafePointer<juce::Component> hostComponent;  // the editor that asked for the window

    // ---- The state snapshot as the poll refreshes it (message thread) ----
    bool snapshotForced = false;    // a snapshot is wanted whatever changed
    bool snapshotChanged = false;   // the hosted plug-in changed since the last snapshot
    bool snapshotsEnabled = false;  // someone reads the snapshot (saves from another thread)
    double snapshotAtMs = 0.0;      // high-resolution millisecond time of the last snapshot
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
