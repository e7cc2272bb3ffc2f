#pragma once
// The virtual MIDI output "KOLVAREN 6": one per process, shared by every
// processor instance. The audio thread hands each block's outgoing MIDI to the
// port without waiting; the sender thread "kv6-t08" sends each message when it
// is due, so a block's MIDI comes out spread over the next block period in the
// shape it had within the block. The port is open while at least one processor
// holds it and the user's "virtualMidiOutput" setting is on; it writes its few
// lines, each prefixed "[midi-port] ", to standard error or where its maker says
// (inside a plug-in host: the plug-in's own log).
#include "midi/VirtualMidiSink.h"
#include "platform/PiRecursiveMutex.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv6 {

class VirtualMidiOutputPort {
public:
    // One queued message; due on the monotonic millisecond clock.
    struct QueuedMidiEvent {
        double dueMs = 0.0;
        std::int32_t length = 0;            // 1 to 16
        std::array<std::uint8_t, 16> data{};  // zero past length
    };

    // What the port is built from. Every field may be left empty for the
    // system's own: the ALSA sink, the monotonic clock, standard error.
    struct Options {
        std::function<std::unique_ptr<midi::VirtualMidiSink>()> makeSink;
        std::function<double()> nowMs;                    // monotonic, milliseconds
        std::function<void(const std::string&)> writeLine;  // one whole line, prefix included
        // Starts the sender; throws std::system_error when no thread can be made.
        std::function<std::thread(std::function<void()>)> startThread;
        // The unavailable line is written only while this flag is clear, and sets
        // it: one flag for the process says it once per process. Null: every time.
        std::atomic<bool>* unavailableSaid = nullptr;
    };

    static constexpr std::size_t kQueueBound = 1024;
    static constexpr std::int32_t kMaxMessageBytes = 16;
    static constexpr double kDueSlackMs = 0.25;

    // Closed, no users, enabled. Any thread; allocates.
    VirtualMidiOutputPort();
    explicit VirtualMidiOutputPort(Options options);
    // Closes the port (joins the sender). Message thread; locks.
    ~VirtualMidiOutputPort();
    VirtualMidiOutputPort(const VirtualMidiOutputPort&) = delete;
    VirtualMidiOutputPort& operator=(const VirtualMidiOutputPort&) = delete;

    // The process-wide port, made when no processor holds one. Any thread;
    // locks a spin lock, allocates.
    static std::shared_ptr<VirtualMidiOutputPort> acquire();
    // The same, a port made with these options when none is held.
    static std::shared_ptr<VirtualMidiOutputPort> acquire(const Options& options);

    // A processor starts holding the port, with the user's setting. Message
    // thread; locks openMutex, may open (allocates, starts the sender).
    void addUser(bool setting);
    // A processor lets go of the port; the last one closes it. Message thread;
    // locks openMutex, may join the sender.
    void removeUser();
    // The user's toggle: open exactly when on and held. Message thread; locks
    // openMutex, may open or close.
    void setEnabled(bool on);
    // Opens or closes; nothing when already so. Caller holds openMutex.
    // Message thread; allocates on open, joins the sender on close.
    void setOpen(bool wanted);

    // The audio thread's hand-over of one block's outgoing MIDI; the offsets
    // are samples at sampleRate from now. Returns the number of messages lost
    // because the sender held the queue (0 otherwise); refusals of a full
    // queue are counted in droppedEvents instead. Audio thread: wait-free, a
    // try-lock only, never allocates.
    int enqueueBlock(const juce::MidiBuffer& buffer, double sampleRate) noexcept;

    // The user's toggle as last set. Any thread; locks openMutex.
    bool enabledSetting();
    // Whether the audio thread may queue. Any thread, wait-free.
    bool isOpen() const noexcept { return open.load(std::memory_order_acquire); }

    // State, in the order the port keeps it. `openMutex` guards users, enabled
    // and every setOpen; `queueMutex` guards pending, sendBatch and running.
    std::vector<QueuedMidiEvent> sendBatch;
    std::unique_ptr<midi::VirtualMidiSink> sink;  // set while open
    std::thread senderThread;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::vector<QueuedMidiEvent> pending;
    bool running = false;
    PiRecursiveMutex openMutex;
    std::int32_t users = 0;
    bool enabled = true;
    std::atomic<bool> open{false};
    std::atomic<bool> everQueued{false};
    std::atomic<bool> firstQueuedNotice{false};
    std::atomic<bool> firstSendLogged{false};
    std::atomic<std::uint32_t> droppedEvents{0};

private:
    void senderLoop();
    void close();
    void line(const std::string& text) const;

    Options options;
};

}  // namespace kv6
